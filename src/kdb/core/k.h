// Tolvex's own kdb+ interface layer: K objects, serialisation and IPC.
// Plain C++20; no Qt. Every other subsystem reaches q processes through
// this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kdb {

// ---------------------------------------------------------------------------
// Type codes
// ---------------------------------------------------------------------------
enum : int8_t {
    KMixed = 0,
    KBool = 1,
    KGuid = 2,
    KByte = 4,
    KShort = 5,
    KInt = 6,
    KLong = 7,
    KReal = 8,
    KFloat = 9,
    KChar = 10,
    KSym = 11,
    KTimestamp = 12,
    KMonth = 13,
    KDate = 14,
    KDatetime = 15,
    KTimespan = 16,
    KMinute = 17,
    KSecond = 18,
    KTime = 19,
    KTable = 98,
    KDict = 99,
    KLambda = 100,
    KUnary = 101,   // unary primitive; code 0 is the generic null (::)
    KBinary = 102,  // binary primitive
    KTernary = 103, // ternary operator
    KProjection = 104,
    KComposition = 105,
    KEach = 106,      // f'
    KOver = 107,      // f/
    KScan = 108,      // f\  (backslash)
    KEachPrior = 109, // f':
    KEachRight = 110, // f/:
    KEachLeft = 111,  // f\: (backslash-colon)
    KDynLoad = 112,
    KError = -128,
};
// A dictionary whose keys are sorted (s#) arrives with this type; it is kept
// as a plain dictionary (t = 99) with attribute 1 on the dictionary itself.
inline constexpr int KSortedDictWire = 127;

// Attribute codes (the low bits of the attribute byte).
enum : uint8_t { AttrNone = 0, AttrSorted = 1, AttrUnique = 2, AttrParted = 3, AttrGrouped = 4 };

// Null and infinity values of the integral widths.
inline constexpr int16_t NullShort = INT16_MIN;
inline constexpr int16_t InfShort = INT16_MAX;
inline constexpr int32_t NullInt = INT32_MIN;
inline constexpr int32_t InfInt = INT32_MAX;
inline constexpr int64_t NullLong = INT64_MIN;
inline constexpr int64_t InfLong = INT64_MAX;

struct Guid {
    uint8_t b[16];
};

// ---------------------------------------------------------------------------
// The K object
// ---------------------------------------------------------------------------
// Layout: a 16-byte header followed, for vectors, lists and guid atoms, by the
// payload. Atoms keep their value in the union; vectors keep their count in
// `n` and their items in the payload.
//
//   t   type code (negative: atom)
//   u   attribute (vectors, lists, tables, dictionaries)
//   m   allocation flags, private to the library
//   r   extra references: 0 means a single owner
//
// Dictionaries (t = 99) are two-item lists: keys at kK(x)[0], values at
// kK(x)[1]. A table (t = 98) holds its column dictionary in `k`. A lambda
// (t = 100) is a two-item list: its context as a symbol atom and its source as
// a char vector. Projections and compositions are lists of their parts; the
// iterated functions 106..111 are one-item lists of the function they iterate.
// Primitives 101..103 keep their code in `g`. An error (-128) keeps its text
// in `s`. A symbol atom keeps its text in `s`.
struct k0 {
    int8_t t;
    uint8_t u;
    uint8_t m;
    uint8_t pad_;
    int32_t r;
    union {
        uint8_t g;
        int16_t h;
        int32_t i;
        int64_t j;
        float e;
        double f;
        char *s;
        k0 *k;
        int64_t n;
    };
};
static_assert(sizeof(k0) == 16, "K object header must be 16 bytes");
using K = k0 *;

// Typed payload access. Callers never compute offsets themselves.
// clang-format off
inline uint8_t *kG(K x) { return reinterpret_cast<uint8_t *>(x) + sizeof(k0); }
inline char *kC(K x) { return reinterpret_cast<char *>(kG(x)); }
inline int16_t *kH(K x) { return reinterpret_cast<int16_t *>(kG(x)); }
inline int32_t *kI(K x) { return reinterpret_cast<int32_t *>(kG(x)); }
inline int64_t *kJ(K x) { return reinterpret_cast<int64_t *>(kG(x)); }
inline float *kE(K x) { return reinterpret_cast<float *>(kG(x)); }
inline double *kF(K x) { return reinterpret_cast<double *>(kG(x)); }
inline char **kS(K x) { return reinterpret_cast<char **>(kG(x)); }
inline K *kK(K x) { return reinterpret_cast<K *>(kG(x)); }
inline Guid *kU(K x) { return reinterpret_cast<Guid *>(kG(x)); }
// clang-format on

// Convenience views of the common shapes.
inline K dictKeys(K d) {
    return kK(d)[0];
}
inline K dictValues(K d) {
    return kK(d)[1];
}
inline K tableDict(K t) {
    return t->k;
}
inline K tableColumnNames(K t) {
    return kK(t->k)[0];
}
inline K tableColumns(K t) {
    return kK(t->k)[1];
}
inline std::string_view charView(K x) {
    return {kC(x), static_cast<size_t>(x->n)};
}

// Size in bytes of one item of a vector of type t (1..19); 0 for others.
// Symbols count as a pointer; general lists as a K pointer.
size_t itemSize(int t);

// An object is at its last reference when r is 0, or r is 1 and it is a
// primitive (101..103).
inline bool isLastReference(K x) {
    return x->r == 0 || (x->r == 1 && x->t >= 101 && x->t <= 103);
}

// ---------------------------------------------------------------------------
// Construction. Every new object has one reference (r = 0).
// ---------------------------------------------------------------------------
K ka(int t);                     // atom of type t (t < 0), value zeroed
K kb(int x);                     // boolean atom
K ku(Guid x);                    // guid atom
K kg(int x);                     // byte atom
K kh(int x);                     // short atom
K ki(int x);                     // int atom
K kj(int64_t x);                 // long atom
K ke(double x);                  // real atom
K kf(double x);                  // float atom
K kc(int x);                     // char atom
K ks(const char *x);             // symbol atom (text copied)
K kd(int x);                     // date atom
K kz(double x);                  // datetime atom
K kt(int x);                     // time atom
K ktj(int t, int64_t x);         // timestamp (-12) or timespan (-16) atom
K kp(const char *x);             // char vector from a NUL-ended string
K kpn(const char *x, int64_t n); // char vector of n bytes
K ktn(int t, int64_t n);         // vector (t 1..19) or general list (t 0) of n items;
                                 // items zeroed, symbols "", list items null
K knk(int n, ...);               // general list of n items (consumed)
K xD(K keys, K values);          // dictionary (both consumed); null if counts differ
K xT(K dict);                    // table from a column dictionary (consumed); null if invalid
K krr(const char *text);         // error object (-128)
K kprim(int t, int code);        // primitive 101..103; kprim(101, 0) is (::)
K kfn(int t, int n);             // function-like list (100, 104..111) of n null parts

// Interned symbol text: the returned pointer stays valid for the life of the
// process. Use it to fill symbol vectors made with ktn(KSym, n).
char *ss(const char *x);
char *sn(const char *x, int64_t n);

// Appending to vectors and lists; *x may be reallocated.
K ja(K *x, const void *item); // one item of the vector's own width
K js(K *x, char *sym);        // symbol (must come from ss or sn)
K jk(K *x, K item);           // general list item (consumed)

// ---------------------------------------------------------------------------
// References
// ---------------------------------------------------------------------------
K r1(K x);    // add a reference; returns x
void r0(K x); // drop a reference; frees at the last one (null is ignored)

// ---------------------------------------------------------------------------
// Serialisation
// ---------------------------------------------------------------------------
// b9(3, x): the message that carries x, as a byte vector whose first 8 bytes
// are the message header (little-endian, message type 0). Never compressed:
// the binary result files depend on the plain form. Null when x cannot be
// serialised (an error object is returned in that case, see ee).
K b9(int mode, K x);
// d9(bytes): the object carried by a whole message (header included),
// compressed or not, in either byte order. Returns an error object for bad
// input, never crashes and never allocates more than the message justifies.
// Null when memory for the value cannot be allocated: the alloc-failure
// handler has then been called and ee reports "wsfull".
K d9(K bytes);
K d9(const uint8_t *msg, size_t len);

// Compression of a whole message (header included). compressMessage returns
// an empty string when the compressed form is not under half the size.
std::string compressMessage(const uint8_t *msg, size_t len);
// Decompresses a compressed message into a plain one; false on a corrupt
// stream. out receives the whole uncompressed message, header included.
bool decompressMessage(const uint8_t *msg, size_t len, std::string &out);

// ---------------------------------------------------------------------------
// IPC
// ---------------------------------------------------------------------------
// Capability bits of khpunc.
enum : int { CapLargeMessages = 1, CapTls = 2 };

// > 0 handle; 0 credentials refused; -1 failure; -2 time-out; -3 TLS set-up failed.
int khpunc(const char *host, int port, const char *credentials, int timeoutMs, int capability);
int khp(const char *host, int port);
void kclose(int handle);
// k(h, text, args..., (K)nullptr)
//   h > 0: synchronous; the result belongs to the caller; null when the
//          connection broke.
//   h < 0: asynchronous send on -h; returns the generic null (::) once sent
//          (the caller drops it), null when the send failed.
//   text null: blocks for the next incoming message on h; null when broken.
K k(int handle, const char *text, ...);
// The same with an argument array (args consumed).
K kv(int handle, const char *text, K *args, int nargs);

// Why the last k or kv call of this thread returned null; lastError has the
// reason in words.
//   Broken     the connection broke or is closed, or the server sent bytes
//              that are not a kdb+ message; the connection is unusable.
//   Malformed  a whole reply arrived but does not decode (a count beyond
//              the message, an unknown type, corrupt compression, ...).
//              The stream is still in step: the connection stays open.
//   NotSent    the request never reached the server whole: the connection
//              was found closed (already closed here, or closed by the
//              peer) before anything was written, or the write failed
//              before the whole message was out. The server cannot have
//              run it. Broken, on the other hand, may come after the server
//              got the request.
enum class CallFailure { None, Broken, Malformed, NotSent };
CallFailure lastCallFailure();
// Responses that were waiting on the connection before the last synchronous
// k or kv call of this thread wrote its request: no request was awaiting
// them, so they were read and dropped rather than taken for this call's
// answer (0 mostly).
int lastCallDroppedResponses();
// The size in bytes of the reply message that answered the last
// synchronous k or kv call of this thread, as it came over the wire (header
// included; a compressed reply counts compressed); -1 when no reply came.
int64_t lastCallReplyBytes();

// ee(x): x when it is not null; otherwise an error object carrying the text
// of the last failure on this thread.
K ee(K x);
// TLS state and last TLS error as a dictionary; null (with the error kept for
// ee) when there is nothing to report.
K sslInfo(K x);
// Releases the calling thread's memory back to the system.
void m9();

// Called when memory for an incoming message cannot be allocated. The read
// then fails as on a broken connection. The program registers its
// process-termination guard here. The argument is the number of bytes asked.
using AllocFailureHandler = void (*)(size_t bytes);
void setAllocFailureHandler(AllocFailureHandler handler);
// Calls the registered handler (if any) for a failed allocation of `bytes`
// while reading a message; the caller then fails the read.
void reportAllocFailure(size_t bytes);

// The text of the last failure on this thread, as ee reports it. Every part
// of the layer that fails (serialisation, IPC, TLS) records its reason here.
void setLastError(const std::string &text);
std::string lastError();

// Largest message accepted without the large-message capability, and with it.
inline constexpr uint64_t MaxMessageSmall = (uint64_t(1) << 31) - 1;
inline constexpr uint64_t MaxMessageLarge = uint64_t(1) << 40;

} // namespace kdb
