// Serialisation of K objects to and from kdb+ IPC messages (b9 / d9).
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kdb/core/k.h"
#include "kdb/core/kinternal.h"

#if defined(__unix__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace kdb {

namespace {

constexpr bool HostLittle = std::endian::native == std::endian::little;

inline uint16_t bswap(uint16_t v) {
    return __builtin_bswap16(v);
}
inline uint32_t bswap(uint32_t v) {
    return __builtin_bswap32(v);
}
inline uint64_t bswap(uint64_t v) {
    return __builtin_bswap64(v);
}

template <typename T> void swapCopy(void *dst, const uint8_t *src, size_t n) {
    T *d = static_cast<T *>(dst);
    for (size_t i = 0; i < n; ++i) {
        T v;
        std::memcpy(&v, src + i * sizeof(T), sizeof(T));
        d[i] = bswap(v);
    }
}

// Copies n items of width w from the message, swapping when the message's
// byte order is not the host's.
void copyItems(void *dst, const uint8_t *src, size_t n, size_t w, bool swap) {
    if (!swap || w == 1 || w == 16) {
        std::memcpy(dst, src, n * w);
        return;
    }
    switch (w) {
    case 2:
        swapCopy<uint16_t>(dst, src, n);
        break;
    case 4:
        swapCopy<uint32_t>(dst, src, n);
        break;
    case 8:
        swapCopy<uint64_t>(dst, src, n);
        break;
    }
}

// Width of an atom's value on the wire (types -1..-19); 0 when unknown.
size_t atomWidth(int t) {
    if (t == -KSym || t == -3 || t < -KTime || t >= 0) return 0;
    return itemSize(-t);
}

// ---------------------------------------------------------------------------
// Decoding
// ---------------------------------------------------------------------------
class Decoder {
  public:
    Decoder(const uint8_t *p, size_t len, bool littleEndian, bool large)
        : p_(p), end_(p + len), swap_(littleEndian != HostLittle), large_(large), kept_(p) {}

    // The bytes are the decoder's to drop: the pages already decoded go back
    // to the system as decoding goes on, so that a big message and the value
    // made of it are not held in full at once. The decoder reads forward
    // only and never returns to bytes it has passed.
    Decoder &discardingRead() {
        discard_ = true;
        return *this;
    }

    // The value; null on bad input (`why` then says what is wrong) or
    // when memory ran out (`why` stays empty).
    K run(std::string &why) {
        K x = object(0);
        if (x && p_ != end_) {
            r0(x);
            x = fail("badmsg: bytes left after the value");
        }
        if (!x && !outOfMemory_) why = error_;
        return x;
    }

  private:
    // Gives back the whole pages between the last one given back and the
    // read position, a few megabytes at a time.
    void discardRead() {
#if defined(__unix__) && defined(MADV_DONTNEED)
        constexpr size_t Step = size_t(4) << 20;
        if (!discard_ || static_cast<size_t>(p_ - kept_) < Step) return;
        static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
        const uintptr_t from = (reinterpret_cast<uintptr_t>(kept_) + page - 1) & ~(page - 1);
        const uintptr_t to = reinterpret_cast<uintptr_t>(p_) & ~(page - 1);
        if (to > from) madvise(reinterpret_cast<void *>(from), to - from, MADV_DONTNEED);
        kept_ = p_;
#endif
    }

    K fail(const char *why) {
        if (error_.empty()) error_ = why;
        return nullptr;
    }
    K noMemory(size_t bytes) {
        reportAllocFailure(bytes);
        outOfMemory_ = true;
        return fail("wsfull");
    }
    size_t left() const {
        return static_cast<size_t>(end_ - p_);
    }

    template <typename T> bool read(T &v) {
        if (left() < sizeof(T)) return false;
        std::memcpy(&v, p_, sizeof(T));
        p_ += sizeof(T);
        if constexpr (sizeof(T) > 1) {
            if (swap_) {
                using U = std::conditional_t<sizeof(T) == 2, uint16_t,
                                             std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>;
                U u;
                std::memcpy(&u, &v, sizeof(T));
                u = bswap(u);
                std::memcpy(&v, &u, sizeof(T));
            }
        }
        return true;
    }

    // A NUL-ended string; returns its length (without the NUL) or -1.
    int64_t text(const char *&s) {
        const void *z = std::memchr(p_, 0, left());
        if (!z) return -1;
        s = reinterpret_cast<const char *>(p_);
        int64_t n = static_cast<const uint8_t *>(z) - p_;
        p_ += n + 1;
        return n;
    }

    // Attribute byte and count of a vector or list. Every item takes at least
    // minItem bytes, so the count can be checked before anything is made.
    bool header(uint8_t &attr, int64_t &n, size_t minItem) {
        if (!read(attr)) return fail("badmsg: truncated"), false;
        if (attr & 0x80) {
            if (!large_) return fail("badmsg: 64-bit count outside a large message"), false;
            attr &= 0x7f;
            if (!read(n)) return fail("badmsg: truncated"), false;
        } else {
            int32_t c;
            if (!read(c)) return fail("badmsg: truncated"), false;
            n = c;
        }
        if (attr > AttrGrouped) return fail("badmsg: bad attribute"), false;
        if (n < 0) return fail("badmsg: negative count"), false;
        if (minItem && static_cast<uint64_t>(n) > left() / minItem)
            return fail("badmsg: count exceeds the message"), false;
        return true;
    }

    K atom(int t) {
        if (t == KError || t == -KSym) {
            const char *s;
            int64_t n = text(s);
            if (n < 0) return fail("badmsg: unterminated text");
            K x = detail::textAtom(t, s, static_cast<size_t>(n));
            return x ? x : noMemory(static_cast<size_t>(n) + 17);
        }
        size_t w = atomWidth(t);
        if (!w) return fail(("badmsg: unknown type " + std::to_string(t)).c_str());
        if (left() < w) return fail("badmsg: truncated");
        if (t == -KGuid) {
            K x = detail::allocObject(t, 16);
            if (!x) return noMemory(32);
            std::memcpy(kG(x), p_, 16);
            p_ += 16;
            return x;
        }
        K x = detail::allocObject(t, 0);
        if (!x) return noMemory(16);
        copyItems(&x->j, p_, 1, w, swap_);
        p_ += w;
        return x;
    }

    K vector(int t) {
        uint8_t attr;
        int64_t n;
        size_t w = itemSize(t);
        if (!header(attr, n, t == KSym ? 1 : w)) return nullptr;
        if (t == KSym) return symbols(attr, n);
        K x = detail::allocVector(t, n);
        if (!x) return noMemory(static_cast<size_t>(n) * w + 16);
        x->u = attr;
        copyItems(kG(x), p_, static_cast<size_t>(n), w, swap_);
        p_ += static_cast<size_t>(n) * w;
        discardRead();
        return x;
    }

    // Symbol vectors keep their strings in one block after the pointers, so
    // that decoding needs neither the symbol pool nor one allocation each.
    // A text that repeats (a column of a few tickers over many rows) is kept
    // once, and the block is cut to what it holds. Never inlined: its locals
    // would widen every level of the recursive decode.
    [[gnu::noinline]] K symbols(uint8_t attr, int64_t n) {
        constexpr size_t MaxDistinct = 65536;
        const uint8_t *start = p_;
        const uint8_t *q = symbolsEnd(static_cast<uint64_t>(n));
        if (!q) return fail("badmsg: unterminated symbol");
        size_t bytes = static_cast<size_t>(q - start);
        K x = detail::allocVector(KSym, n, bytes);
        if (!x) return noMemory(static_cast<size_t>(n) * 8 + bytes + 16);
        x->u = attr;
        x->m = detail::MSymBlob;
        const size_t pointers = static_cast<size_t>(n) * sizeof(char *);
        char *blob = reinterpret_cast<char *>(kG(x) + pointers);
        // Offsets into the block first: the block may move when it is cut.
        std::vector<size_t> offsets(static_cast<size_t>(n));
        std::unordered_map<std::string_view, size_t> seen;
        size_t used = 0;
        const char *c = reinterpret_cast<const char *>(start);
        for (int64_t i = 0; i < n; ++i) {
            const size_t len = std::strlen(c);
            const std::string_view text(c, len);
            auto at = seen.find(text);
            if (at == seen.end()) {
                // Texts that hardly repeat stop being remembered past a
                // bound: the table of them stays small.
                if (seen.size() < MaxDistinct) seen.emplace(text, used);
                offsets[static_cast<size_t>(i)] = used;
                std::memcpy(blob + used, c, len + 1);
                used += len + 1;
            } else {
                offsets[static_cast<size_t>(i)] = at->second;
            }
            c += len + 1;
        }
        if (used < bytes) {
            if (K y = static_cast<K>(std::realloc(x, sizeof(k0) + pointers + used))) x = y;
            blob = reinterpret_cast<char *>(kG(x) + pointers);
        }
        char **s = kS(x);
        for (int64_t i = 0; i < n; ++i) s[i] = blob + offsets[static_cast<size_t>(i)];
        p_ = q;
        discardRead();
        return x;
    }

    // The end of n NUL-ended strings from the read position, or null when
    // the message ends first. Counts NULs a block at a time.
    const uint8_t *symbolsEnd(uint64_t n) const {
        const uint8_t *q = p_;
        if (n == 0) return q;
        constexpr size_t Block = 256;
        while (true) {
            size_t avail = static_cast<size_t>(end_ - q);
            if (avail == 0) return nullptr;
            size_t len = avail < Block ? avail : Block;
            size_t zeros = 0;
            for (size_t i = 0; i < len; ++i) zeros += q[i] == 0;
            if (zeros < n) {
                n -= zeros;
                q += len;
                continue;
            }
            for (size_t i = 0;; ++i)
                if (q[i] == 0 && --n == 0) return q + i + 1;
        }
    }

    // A list-like object of n items decoded one after the other.
    K items(int t, int64_t n, int depth) {
        K x = detail::allocVector(KMixed, n);
        if (!x) return noMemory(static_cast<size_t>(n) * 8 + 16);
        x->t = static_cast<int8_t>(t);
        for (int64_t i = 0; i < n; ++i) {
            K y = object(depth + 1);
            if (!y) {
                x->n = i;
                r0(x);
                return nullptr;
            }
            kK(x)[i] = y;
            discardRead();
        }
        return x;
    }

    K object(int depth) {
        if (depth > detail::MaxDepth) return fail("badmsg: nesting too deep");
        int8_t t;
        if (!read(t)) return fail("badmsg: truncated");
        if (t < 0) return atom(t);
        if (t == KMixed) {
            uint8_t attr;
            int64_t n;
            if (!header(attr, n, 2)) return nullptr;
            K x = items(KMixed, n, depth);
            if (x) x->u = attr;
            return x;
        }
        if (t <= KTime) {
            if (t == 3) return fail("badmsg: unknown type 3");
            return vector(t);
        }
        if (t >= 20 && t <= 76)
            return fail(("badmsg: enumeration (type " + std::to_string(t) + ") not supported").c_str());
        switch (t) {
        case KTable: {
            uint8_t attr;
            if (!read(attr)) return fail("badmsg: truncated");
            K d = object(depth + 1);
            if (!d) return nullptr;
            if (!detail::validTableDict(d)) {
                r0(d);
                return fail("badmsg: invalid table");
            }
            K x = detail::allocObject(KTable, 0);
            if (!x) {
                r0(d);
                return noMemory(16);
            }
            x->u = attr;
            x->k = d;
            return x;
        }
        case KDict:
        case KSortedDictWire: {
            K x = items(KDict, 2, depth);
            if (!x) return nullptr;
            int64_t nk = detail::countOf(kK(x)[0]), nv = detail::countOf(kK(x)[1]);
            if (nk < 0 || nk != nv) {
                r0(x);
                return fail("badmsg: invalid dictionary");
            }
            if (t == KSortedDictWire) x->u = AttrSorted;
            return x;
        }
        case KLambda: {
            const char *s;
            int64_t n = text(s);
            if (n < 0) return fail("badmsg: unterminated text");
            K ctx = detail::textAtom(-KSym, s, static_cast<size_t>(n));
            if (!ctx) return noMemory(static_cast<size_t>(n) + 17);
            K src = object(depth + 1);
            if (!src || src->t != KChar) {
                r0(ctx);
                r0(src);
                return fail("badmsg: lambda without source text");
            }
            K x = detail::allocVector(KMixed, 2);
            if (!x) {
                r0(ctx);
                r0(src);
                return noMemory(32);
            }
            x->t = KLambda;
            kK(x)[0] = ctx;
            kK(x)[1] = src;
            return x;
        }
        case KUnary:
        case KBinary:
        case KTernary: {
            uint8_t code;
            if (!read(code)) return fail("badmsg: truncated");
            K x = detail::allocObject(t, 0);
            if (!x) return noMemory(16);
            x->g = code;
            return x;
        }
        case KProjection:
        case KComposition: {
            int32_t n;
            if (!read(n)) return fail("badmsg: truncated");
            if (n < 0 || static_cast<size_t>(n) > left() / 2)
                return fail("badmsg: count exceeds the message");
            return items(t, n, depth);
        }
        case KEach:
        case KOver:
        case KScan:
        case KEachPrior:
        case KEachRight:
        case KEachLeft:
            return items(t, 1, depth);
        default:
            return fail(("badmsg: unknown type " + std::to_string(t)).c_str());
        }
    }

    const uint8_t *p_;
    const uint8_t *end_;
    bool swap_;
    bool large_;
    bool outOfMemory_ = false;
    std::string error_;
    bool discard_ = false;
    const uint8_t *kept_; // the pages before it have been given back
};

// ---------------------------------------------------------------------------
// Encoding
// ---------------------------------------------------------------------------
// Two passes over the value: the exact size, then the bytes.
class Encoder {
  public:
    // Size of x on the wire; 0 with error() set when x cannot be sent.
    uint64_t size(K x, int depth) {
        if (!x) return bad("nyi: null item");
        if (depth > detail::MaxDepth) return bad("nesting too deep");
        int t = x->t;
        if (t == KError || t == -KSym) return 2 + std::strlen(x->s ? x->s : "");
        if (t < 0) {
            size_t w = atomWidth(t);
            return w ? 1 + w : bad("type");
        }
        if (t == KSym) {
            uint64_t s = vectorHeader(x->n);
            char **v = kS(x);
            for (int64_t i = 0; i < x->n; ++i) s += std::strlen(v[i] ? v[i] : "") + 1;
            return s;
        }
        if (t > KMixed && t <= KTime) {
            size_t w = itemSize(t);
            return w ? vectorHeader(x->n) + static_cast<uint64_t>(x->n) * w : bad("type");
        }
        switch (t) {
        case KMixed:
            return sum(x, vectorHeader(x->n), depth);
        case KTable:
            return detail::validTableDict(x->k) ? add(2, size(x->k, depth + 1)) : bad("type");
        case KDict:
            return x->n == 2 ? sum(x, 1, depth) : bad("type");
        case KLambda: {
            if (x->n != 2 || !kK(x)[1] || kK(x)[1]->t != KChar) return bad("type");
            K ctx = kK(x)[0];
            const char *c = ctx && ctx->t == -KSym && ctx->s ? ctx->s : "";
            return add(2 + std::strlen(c), size(kK(x)[1], depth + 1));
        }
        case KUnary:
        case KBinary:
        case KTernary:
            return 2;
        case KProjection:
        case KComposition:
            return x->n <= INT32_MAX ? sum(x, 5, depth) : bad("limit");
        case KEach:
        case KOver:
        case KScan:
        case KEachPrior:
        case KEachRight:
        case KEachLeft:
            return x->n == 1 ? sum(x, 1, depth) : bad("type");
        default:
            return bad("type");
        }
    }

    void write(K x) {
        int t = x->t;
        put8(static_cast<uint8_t>(t == KDict && x->u == AttrSorted ? KSortedDictWire : t));
        if (t == KError || t == -KSym) {
            putText(x->s ? x->s : "");
            return;
        }
        if (t < 0) {
            size_t w = atomWidth(t);
            if (t == -KGuid)
                putBytes(kG(x), 16);
            else
                putItems(&x->j, 1, w);
            return;
        }
        if (t <= KTime) {
            putVectorHeader(x->u, x->n);
            if (t == KSym) {
                char **v = kS(x);
                for (int64_t i = 0; i < x->n; ++i) putText(v[i] ? v[i] : "");
            } else if (t == KMixed) {
                for (int64_t i = 0; i < x->n; ++i) write(kK(x)[i]);
            } else {
                putItems(kG(x), static_cast<size_t>(x->n), itemSize(t));
            }
            return;
        }
        switch (t) {
        case KTable:
            put8(x->u);
            write(x->k);
            return;
        case KLambda: {
            K ctx = kK(x)[0];
            putText(ctx && ctx->t == -KSym && ctx->s ? ctx->s : "");
            write(kK(x)[1]);
            return;
        }
        case KUnary:
        case KBinary:
        case KTernary:
            put8(x->g);
            return;
        case KProjection:
        case KComposition: {
            int32_t n = static_cast<int32_t>(x->n);
            putItems(&n, 1, 4);
            break;
        }
        default:
            break;
        }
        for (int64_t i = 0; i < x->n; ++i) write(kK(x)[i]);
    }

    const char *error() const { return error_; }
    void start(uint8_t *out) { o_ = out; }

  private:
    uint64_t bad(const char *why) {
        if (!error_) error_ = why;
        return 0;
    }
    uint64_t add(uint64_t a, uint64_t b) { return b ? a + b : 0; }
    uint64_t sum(K x, uint64_t base, int depth) {
        uint64_t s = base;
        for (int64_t i = 0; i < x->n; ++i) {
            uint64_t c = size(kK(x)[i], depth + 1);
            if (!c) return 0;
            s += c;
        }
        return s;
    }
    static uint64_t vectorHeader(int64_t n) { return n > INT32_MAX ? 10 : 6; }

    void put8(uint8_t v) { *o_++ = v; }
    void putBytes(const void *p, size_t n) {
        std::memcpy(o_, p, n);
        o_ += n;
    }
    void putText(const char *s) { putBytes(s, std::strlen(s) + 1); }
    // Items are written little-endian.
    void putItems(const void *p, size_t n, size_t w) {
        copyItems(o_, static_cast<const uint8_t *>(p), n, w, !HostLittle);
        o_ += n * w;
    }
    void putVectorHeader(uint8_t attr, int64_t n) {
        if (n > INT32_MAX) {
            put8(static_cast<uint8_t>(attr | 0x80));
            putItems(&n, 1, 8);
        } else {
            put8(attr);
            int32_t c = static_cast<int32_t>(n);
            putItems(&c, 1, 4);
        }
    }

    uint8_t *o_ = nullptr;
    const char *error_ = nullptr;
};

uint64_t readLen(const uint8_t *msg, bool little) {
    uint32_t v;
    std::memcpy(&v, msg + 4, 4);
    if (little != HostLittle) v = bswap(v);
    return (static_cast<uint64_t>(msg[3]) << 32) | v;
}

// The message expanded at block + 2 (total bytes, header included) as a K
// vector made of the block itself, when it is exactly one simple vector
// other than symbols in this host's byte order; null otherwise (nothing is
// changed then).
K vectorInPlace(uint8_t *block, size_t total, bool little) {
    static_assert(sizeof(k0) == 16, "the vector's items follow a 16-byte header");
    if (total < 8 + 6 || little != HostLittle) return nullptr;
    const uint8_t *body = block + 2 + 8;
    const auto t = static_cast<int8_t>(body[0]);
    if (t < KBool || t > KTime || t == KSym) return nullptr;
    const size_t width = itemSize(t);
    if (width == 0) return nullptr;
    uint8_t attr = body[1];
    int64_t count;
    size_t head = 6;
    if (attr & 0x80) {
        if (total <= MaxMessageSmall || total < 8 + 10) return nullptr;
        std::memcpy(&count, body + 2, 8);
        attr &= 0x7f;
        head = 10;
    } else {
        int32_t c;
        std::memcpy(&c, body + 2, 4);
        count = c;
    }
    if (attr > AttrGrouped || count < 0 || static_cast<uint64_t>(count) > (total - 8 - head) / width ||
        8 + head + static_cast<uint64_t>(count) * width != total)
        return nullptr;
    // The items start at block + 2 + 8 + head: right behind the header for
    // the 4-byte count; the 8-byte one moves them down.
    uint8_t *items = block + sizeof(k0);
    if (head != 6) std::memmove(items, block + 2 + 8 + head, static_cast<size_t>(count) * width);
    K x = reinterpret_cast<K>(block);
    x->t = t;
    x->u = attr;
    x->m = 0;
    x->pad_ = 0;
    x->r = 0;
    x->n = count;
    return x;
}

} // namespace

namespace detail {
K decodeBody(const uint8_t *body, size_t len, bool littleEndian, bool largeCounts) {
    std::string why;
    K x = Decoder(body, len, littleEndian, largeCounts).run(why);
    return x || why.empty() ? x : krr(why.c_str());
}

K decodeMessage(const uint8_t *msg, size_t len, std::string &why, bool discardRead) {
    why.clear();
    if (!msg || len < 9) return why = "badmsg: truncated", nullptr;
    if (msg[0] > 1 || msg[2] > 2) return why = "badmsg: bad header", nullptr;
    bool little = msg[0] == 1;
    if (readLen(msg, little) != len) return why = "badmsg: length does not match the message", nullptr;
    if (msg[2] == 0) {
        Decoder d(msg + 8, len - 8, little, len > MaxMessageSmall);
        if (discardRead) d.discardingRead();
        return d.run(why);
    }

    CompressedInfo info;
    if (!compressedInfo(msg, len, info)) return why = "badmsg: corrupt compressed message", nullptr;
    size_t total = static_cast<size_t>(info.uncompressedLen);
    // Expanded two bytes into the block: when the message is one simple
    // vector (a long string, the usual shape of a big compressed reply), its
    // items then sit where a K vector made of this very block keeps them,
    // and the block becomes the value without a copy.
    std::unique_ptr<uint8_t, decltype(&std::free)> buf(static_cast<uint8_t *>(std::malloc(total + 2)),
                                                       &std::free);
    if (!buf) {
        reportAllocFailure(total);
        return nullptr;
    }
    uint8_t *out = buf.get() + 2;
    if (!decompressInto(msg, len, info, out)) return why = "badmsg: corrupt compressed message", nullptr;
    if (total < 9) return why = "badmsg: truncated", nullptr;
    if (K x = vectorInPlace(buf.get(), total, little)) {
        buf.release();
        return x;
    }
    // The expanded block is this function's own.
    return Decoder(out + 8, total - 8, little, total > MaxMessageSmall).discardingRead().run(why);
}
} // namespace detail

K b9(int mode, K x) {
    (void)mode; // every mode we speak carries the full type set
    Encoder enc;
    uint64_t body = enc.size(x, 0);
    if (!body) {
        setLastError(enc.error() ? enc.error() : "type");
        return nullptr;
    }
    uint64_t total = body + 8;
    if (total > MaxMessageLarge) {
        setLastError("limit");
        return nullptr;
    }
    K out = detail::allocVector(KByte, static_cast<int64_t>(total));
    if (!out) {
        setLastError("wsfull");
        return nullptr;
    }
    uint8_t *p = kG(out);
    p[0] = 1;
    p[1] = 0;
    p[2] = 0;
    p[3] = static_cast<uint8_t>(total >> 32);
    uint32_t low = static_cast<uint32_t>(total);
    if (!HostLittle) low = bswap(low);
    std::memcpy(p + 4, &low, 4);
    enc.start(p + 8);
    enc.write(x);
    return out;
}

K d9(K bytes) {
    if (!bytes || bytes->t != KByte) return krr("type");
    return d9(kG(bytes), static_cast<size_t>(bytes->n));
}

K d9(const uint8_t *msg, size_t len) {
    std::string why;
    K x = detail::decodeMessage(msg, len, why);
    return x || why.empty() ? x : krr(why.c_str());
}

} // namespace kdb
