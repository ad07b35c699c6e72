// kdb+ IPC: connecting (handshake, capability, TLS), the handle table, and
// sending and receiving messages.
//
// Handles index a table of connection objects with shared ownership. A call
// on a handle holds its own reference to the connection for as long as it
// runs, so kclose from another thread only shuts the socket down (the
// blocked call wakes up and returns null); the socket is closed when the
// last user lets go, so its descriptor cannot be reused under a reader.
//
// A synchronous call waits for the response message. Asynchronous messages
// that arrive in the meantime (a publisher's updates) are skipped, as kdb+
// clients do; a synchronous request from the server is answered with an
// error, since this client evaluates nothing and the server would otherwise
// wait for ever. The reading form k(h, nullptr) returns the next message of
// any type.
#include <atomic>
#include <bit>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <openssl/crypto.h>
#include <openssl/x509.h>
#include <string>
#include <unordered_map>
#include <vector>
#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "kdb/core/k.h"
#include "kdb/core/kinternal.h"
#include "kdb/core/socket.h"
#include "kdb/core/tls.h"

namespace kdb {

namespace {

// Messages larger than this are compressed before sending to a remote peer
// (when the compressed form is under half the size).
constexpr size_t CompressThreshold = 2000;

enum : uint8_t { MsgAsync = 0, MsgSync = 1, MsgResponse = 2 };

constexpr bool HostLittle = std::endian::native == std::endian::little;
// Messages from this size on that carry one simple vector are read straight
// into the vector.
constexpr uint64_t DirectReadMin = uint64_t(1) << 20;

struct Connection {
    net::Socket socket = net::InvalidSocket;
    std::unique_ptr<tls::Session> tls;
    int capability = 0;            // agreed with the server in the handshake
    int64_t lastMessageBytes = -1; // the length of the last message read (under readMutex)
    bool local = false;            // the peer is on this host: never compress
    std::atomic<bool> broken{false};
    std::mutex readMutex;  // one reader (or synchronous call) at a time
    std::mutex writeMutex; // one message being written at a time

    ~Connection() {
        tls.reset();
        net::closeSocket(socket);
    }

    uint64_t messageLimit() const { return capability >= 6 ? MaxMessageLarge : MaxMessageSmall; }

    // Marks the connection unusable: the stream is no longer in step.
    void breakOff() {
        broken = true;
        net::shutdownSocket(socket);
    }

    bool writeAll(const uint8_t *p, size_t n) {
        if (!tls) return net::sendAll(socket, p, n) == net::NetResult::Ok;
        net::Deadline none(0);
        while (n > 0) {
            int64_t put = tls->write(p, n, none);
            if (put <= 0) return false;
            p += put;
            n -= static_cast<size_t>(put);
        }
        return true;
    }

    // What waits to be read, without waiting: Ok, Closed, Failed or
    // TimedOut (nothing).
    net::NetResult probe() { return tls ? tls->probe() : net::probe(socket); }

    // Ok, Closed or Failed.
    net::NetResult readAll(uint8_t *p, size_t n) {
        if (!tls) return net::recvAll(socket, p, n);
        net::Deadline none(0);
        while (n > 0) {
            int64_t got = tls->read(p, n, none);
            if (got == 0) return net::NetResult::Closed;
            if (got < 0) return net::NetResult::Failed;
            p += got;
            n -= static_cast<size_t>(got);
        }
        return net::NetResult::Ok;
    }
};

thread_local CallFailure t_callFailure = CallFailure::None;
thread_local int t_droppedResponses = 0;
thread_local int64_t t_replyBytes = -1;

std::mutex tableMutex;
std::unordered_map<int, std::shared_ptr<Connection>> table;
int nextHandle = 3;

int addConnection(std::shared_ptr<Connection> c) {
    std::lock_guard lock(tableMutex);
    for (;;) {
        int h = nextHandle;
        nextHandle = nextHandle == INT_MAX ? 3 : nextHandle + 1;
        if (table.find(h) == table.end()) {
            table.emplace(h, std::move(c));
            return h;
        }
    }
}

std::shared_ptr<Connection> findConnection(int h) {
    std::lock_guard lock(tableMutex);
    auto it = table.find(h);
    return it == table.end() ? nullptr : it->second;
}

// Handshake I/O under the connect deadline. Returns bytes moved, 0 on an
// orderly close, -1 on error, -2 on time-out.
int64_t handshakeWrite(Connection &c, const uint8_t *p, size_t n, const net::Deadline &deadline) {
    size_t done = 0;
    while (done < n) {
        int64_t put;
        if (c.tls) {
            put = c.tls->write(p + done, n - done, deadline);
        } else {
            net::NetResult w = net::waitReady(c.socket, true, deadline);
            if (w == net::NetResult::TimedOut) return -2;
            if (w != net::NetResult::Ok) return -1;
            put = net::sendSome(c.socket, p + done, n - done);
            if (put == -2) continue;
        }
        if (put < 0) return put;
        done += static_cast<size_t>(put);
    }
    return static_cast<int64_t>(done);
}

int64_t handshakeRead(Connection &c, uint8_t *p, size_t n, const net::Deadline &deadline) {
    if (c.tls) return c.tls->read(p, n, deadline);
    for (;;) {
        net::NetResult w = net::waitReady(c.socket, false, deadline);
        if (w == net::NetResult::TimedOut) return -2;
        if (w != net::NetResult::Ok) return -1;
        int64_t got = net::recvSome(c.socket, p, n);
        if (got != -2) return got;
    }
}

uint64_t readLength(const uint8_t *hdr) {
    const bool little = hdr[0] == 1;
    uint32_t low =
        little ? (uint32_t(hdr[4]) | uint32_t(hdr[5]) << 8 | uint32_t(hdr[6]) << 16 | uint32_t(hdr[7]) << 24)
               : (uint32_t(hdr[7]) | uint32_t(hdr[6]) << 8 | uint32_t(hdr[5]) << 16 | uint32_t(hdr[4]) << 24);
    return uint64_t(hdr[3]) << 32 | low;
}

K readFailed(Connection &c, net::NetResult r) {
    setLastError(r == net::NetResult::Closed ? "the server closed the connection in the middle of a message"
                                             : "connection broken: " + net::lastSocketError());
    c.breakOff();
    return nullptr;
}

std::string hexBytes(const uint8_t *p, size_t n) {
    static const char *digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// What is wrong with a message header, "" when nothing is. Past such a
// header the stream cannot be read any further.
std::string headerProblem(const uint8_t *hdr, uint64_t len, const Connection &c) {
    if (hdr[0] > 1 || hdr[1] > MsgResponse || hdr[2] > 2)
        return "the server sent bytes that are not a kdb+ message (header " + hexBytes(hdr, 8) + ")";
    if (len < 9)
        return "the server sent a message of " + std::to_string(len) + " bytes, too short to hold a value";
    if (hdr[2] == 2 && c.capability < 6)
        return "the server sent a message over 2 GB on a connection that did not agree on them";
    if (len > c.messageLimit())
        return "the server announced a message of " + std::to_string(len) + " bytes, over the limit of " +
               std::to_string(c.messageLimit()) + " bytes of this connection";
    return {};
}

// A reply that arrived whole but did not decode: the reason for ee, the
// kind for lastCallFailure. The stream is still in step.
K malformed(const std::string &why) {
    std::string reason = why.rfind("badmsg: ", 0) == 0 ? why.substr(8) : why;
    setLastError("malformed reply: " + reason);
    t_callFailure = CallFailure::Malformed;
    return nullptr;
}

// Asks for large pages behind a big buffer: fewer page faults while a large
// reply streams in.
void adviseLargePages(void *p, size_t n) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr size_t Huge = size_t(2) << 20;
    if (n < 32 * Huge) return;
    auto start = (reinterpret_cast<uintptr_t>(p) + Huge - 1) & ~(Huge - 1);
    auto end = (reinterpret_cast<uintptr_t>(p) + n) & ~(Huge - 1);
    if (end > start) madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
#else
    (void)p;
    (void)n;
#endif
}

// The body of a message whose first 6 bytes (type, attribute, count) are in
// `head`: when it is exactly one simple vector (not symbols), the buffer is
// freed, the vector allocated and its items read into it. direct is false
// (and nothing more read) when the message has another shape.
K readVectorDirect(Connection &c, const uint8_t *head, uint64_t len, bool &direct, uint8_t *buf) {
    direct = false;
    const auto t = static_cast<int8_t>(head[0]);
    if (t < KBool || t > KTime || t == KSym || head[1] > AttrGrouped) return nullptr;
    const size_t width = itemSize(t);
    uint32_t count;
    std::memcpy(&count, head + 2, 4);
    if (width == 0 || len != 8 + 6 + uint64_t(count) * width) return nullptr;
    direct = true;
    const uint8_t attr = head[1];
    std::free(buf);
    K x = detail::allocVector(t, count);
    if (!x) {
        reportAllocFailure(static_cast<size_t>(len));
        setLastError("wsfull: cannot allocate " + std::to_string(len) + " bytes for an incoming message");
        c.breakOff();
        return nullptr;
    }
    x->u = attr;
    adviseLargePages(kG(x), size_t(count) * width);
    net::NetResult r = c.readAll(kG(x), size_t(count) * width);
    if (r != net::NetResult::Ok) {
        r0(x);
        return readFailed(c, r);
    }
    return x;
}

// Reads one whole message and decodes it. Null when the connection broke or
// sent something that is not a message (the connection is then unusable).
K readMessage(Connection &c, int &type) {
    uint8_t hdr[8];
    net::NetResult r = c.readAll(hdr, sizeof hdr);
    if (r != net::NetResult::Ok) {
        setLastError(r == net::NetResult::Closed ? "the server closed the connection"
                                                 : "connection broken: " + net::lastSocketError());
        c.breakOff();
        return nullptr;
    }
    const uint64_t len = readLength(hdr);
    c.lastMessageBytes = static_cast<int64_t>(len);
    // Messages over 2 GB (header byte 2 set to 2 for compressed ones) only on
    // a connection that agreed on them.
    if (std::string problem = headerProblem(hdr, len, c); !problem.empty()) {
        setLastError(problem);
        c.breakOff();
        return nullptr;
    }
    type = hdr[1];
    // The message is read straight into one buffer of its size, allocated
    // before anything of the body is read and freed as soon as the message
    // has been decoded.
    auto *buf = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(len)));
    if (!buf) {
        reportAllocFailure(static_cast<size_t>(len));
        setLastError("wsfull: cannot allocate " + std::to_string(len) + " bytes for an incoming message");
        c.breakOff();
        return nullptr;
    }
    std::memcpy(buf, hdr, 8);
    size_t have = 8;
    if (hdr[2] == 0 && hdr[0] == (HostLittle ? 1 : 0) && len >= DirectReadMin) {
        // A big plain message in our byte order that carries one simple
        // vector (the usual shape of a big reply) is read straight into the
        // vector; the buffer, barely touched, goes back at once.
        r = c.readAll(buf + 8, 6);
        if (r != net::NetResult::Ok) {
            std::free(buf);
            return readFailed(c, r);
        }
        have += 6;
        bool direct = false;
        K x = readVectorDirect(c, buf + 8, len, direct, buf);
        if (direct) return x;
    }
    adviseLargePages(buf + have, static_cast<size_t>(len) - have);
    r = c.readAll(buf + have, static_cast<size_t>(len) - have);
    if (r != net::NetResult::Ok) {
        std::free(buf);
        return readFailed(c, r);
    }
    std::string why;
    // The buffer shrinks while the value grows: what was decoded goes back.
    K x = detail::decodeMessage(buf, static_cast<size_t>(len), why, true);
    std::free(buf);
    return x || why.empty() ? x : malformed(why);
}

// Sends x (consumed) as a message of the given type. False when it could not
// be serialised or sent; the reason is kept for ee.
bool sendMessage(Connection &c, uint8_t type, K x) {
    K bytes = b9(3, x);
    r0(x);
    if (!bytes) return false;
    const auto len = static_cast<size_t>(bytes->n);
    uint8_t *msg = kG(bytes);
    if (len > c.messageLimit()) {
        r0(bytes);
        setLastError("limit: message of " + std::to_string(len) +
                     " bytes is over what the connection allows");
        return false;
    }
    msg[1] = type;
    std::string packed;
    if (!c.local && len > CompressThreshold) {
        packed = compressMessage(msg, len);
        if (!packed.empty()) packed[1] = static_cast<char>(type);
    }
    bool ok;
    {
        std::lock_guard lock(c.writeMutex);
        ok = packed.empty() ? c.writeAll(msg, len)
                            : c.writeAll(reinterpret_cast<const uint8_t *>(packed.data()), packed.size());
    }
    r0(bytes);
    if (!ok) {
        setLastError("connection broken while sending: " + net::lastSocketError());
        c.breakOff();
    }
    return ok;
}

K buildQuery(const char *text, K *args, int nargs) {
    if (nargs == 0) return kp(text);
    K list = ktn(KMixed, nargs + 1);
    kK(list)[0] = kp(text);
    for (int i = 0; i < nargs; ++i) kK(list)[i + 1] = args[i];
    return list;
}

void dropArgs(K *args, int nargs) {
    for (int i = 0; i < nargs; ++i) r0(args[i]);
}

} // namespace

int khpunc(const char *host, int port, const char *credentials, int timeoutMs, int capability) {
    const std::string hostName = host ? host : "";
    net::Deadline deadline(timeoutMs);
    auto c = std::make_shared<Connection>();
    std::string error;
    net::NetResult r = net::connectTcp(hostName, port, deadline, c->socket, error);
    if (r != net::NetResult::Ok) {
        setLastError(error);
        return r == net::NetResult::TimedOut ? -2 : -1;
    }
    c->local = net::peerIsLocal(c->socket);

    if (capability & CapTls) {
        c->tls = std::make_unique<tls::Session>();
        tls::SetupResult t =
            c->tls->connect(c->socket, hostName, tls::ClientSettings::fromEnvironment(), deadline, error);
        if (t != tls::SetupResult::Ok) {
            setLastError(error);
            if (t == tls::SetupResult::TimedOut) return -2;
            tls::setLastTlsError(error);
            // A peer that does not speak TLS is a plain kdb+ server: that is a
            // connection failure, not a TLS set-up failure.
            return t == tls::SetupResult::NotTls ? -1 : -3;
        }
    } else {
        net::setBlocking(c->socket, false);
    }

    // "user:password", the capability byte and a NUL.
    const uint8_t asked = (capability & CapLargeMessages) ? 6 : 3;
    std::string hello = credentials ? credentials : "";
    hello.push_back(static_cast<char>(asked));
    hello.push_back('\0');
    // A TLS-only server takes a plain login for a broken TLS hello and
    // waits for the rest of it.
    const std::string noAnswer = c->tls ? "timeout: no answer to the handshake"
                                        : "timeout: no answer to the handshake (the server may require TLS)";
    int64_t n = handshakeWrite(*c, reinterpret_cast<const uint8_t *>(hello.data()), hello.size(), deadline);
    if (n < 0) {
        setLastError(n == -2 ? noAnswer : "handshake failed: " + net::lastSocketError());
        return n == -2 ? -2 : -1;
    }
    uint8_t answer = 0;
    n = handshakeRead(*c, &answer, 1, deadline);
    if (n == 0) {
        setLastError("access: the server refused the credentials");
        return 0;
    }
    if (n < 0) {
        setLastError(n == -2 ? noAnswer : "handshake failed: " + net::lastSocketError());
        return n == -2 ? -2 : -1;
    }
    if (answer > asked) {
        // Not a kdb+ answer: typically a TLS-only server's alert.
        setLastError("handshake failed: unexpected answer " + std::to_string(answer) +
                     " (the server may accept TLS connections only)");
        return -1;
    }
    c->capability = answer;
    if (!c->tls) net::setBlocking(c->socket, true);
    return addConnection(std::move(c));
}

int khp(const char *host, int port) {
    return khpunc(host, port, "", 0, 0);
}

void kclose(int handle) {
    std::shared_ptr<Connection> c;
    {
        std::lock_guard lock(tableMutex);
        auto it = table.find(handle);
        if (it == table.end()) return;
        c = std::move(it->second);
        table.erase(it);
    }
    // Wakes any thread blocked on the connection; the socket itself is
    // closed when the last user drops its reference.
    c->breakOff();
}

namespace {

// Before a request is written: whatever the server sent since the last
// answer was read belongs to no request of ours. A response (a server that
// answered twice, a late answer of a call given up) would otherwise be
// taken for this request's answer and every later answer would be one
// behind: it is read and dropped, and counted. Asynchronous messages are
// skipped as they are while an answer is awaited; a request is answered
// with an error. False, with the reason kept, when the connection turns
// out closed or broken: nothing has been written then.
bool drainBeforeSend(Connection &c) {
    for (;;) {
        const net::NetResult waiting = c.probe();
        if (waiting == net::NetResult::TimedOut) return true;
        if (waiting != net::NetResult::Ok) {
            setLastError(waiting == net::NetResult::Closed
                             ? "the server had closed the connection before the query was sent"
                             : "the connection had broken before the query was sent: " +
                                   net::lastSocketError());
            c.breakOff();
            return false;
        }
        int type = 0;
        K x = readMessage(c, type);
        const bool malformedMessage = !x && t_callFailure == CallFailure::Malformed;
        if (!x && !malformedMessage) return false;
        t_callFailure = CallFailure::None;
        r0(x);
        if (type == MsgResponse) ++t_droppedResponses;
        if (type == MsgSync && !sendMessage(c, MsgResponse, krr("nyi: this client serves no requests")))
            return false;
    }
}

// kv without the bookkeeping of why it failed.
K call(int handle, const char *text, K *args, int nargs) {
    const bool async = handle < 0;
    std::shared_ptr<Connection> c = findConnection(async ? -handle : handle);
    if (!c || (!text && async)) {
        dropArgs(args, nargs);
        setLastError(c ? "a null text cannot be sent" : "invalid handle " + std::to_string(handle));
        return nullptr;
    }
    if (c->broken) {
        dropArgs(args, nargs);
        setLastError("connection closed");
        if (text) t_callFailure = CallFailure::NotSent;
        return nullptr;
    }
    // A message that could not be written whole never reached the server as
    // a request: q acts only on whole messages.
    if (async) {
        if (!sendMessage(*c, MsgAsync, buildQuery(text, args, nargs))) {
            t_callFailure = CallFailure::NotSent;
            return nullptr;
        }
        return kprim(KUnary, 0);
    }
    std::lock_guard lock(c->readMutex);
    int type = 0;
    if (!text) {
        K x = readMessage(*c, type);
        if (x) t_replyBytes = c->lastMessageBytes;
        return x;
    }
    if (!drainBeforeSend(*c)) {
        dropArgs(args, nargs);
        t_callFailure = CallFailure::NotSent;
        return nullptr;
    }
    if (!sendMessage(*c, MsgSync, buildQuery(text, args, nargs))) {
        t_callFailure = CallFailure::NotSent;
        return nullptr;
    }
    for (;;) {
        K x = readMessage(*c, type);
        if (type == MsgResponse || (!x && t_callFailure != CallFailure::Malformed)) {
            if (type == MsgResponse) t_replyBytes = c->lastMessageBytes;
            return x;
        }
        // Another message while the response is awaited (a malformed one
        // included): skipped, the stream is still in step.
        r0(x);
        t_callFailure = CallFailure::None;
        if (type == MsgSync && !sendMessage(*c, MsgResponse, krr("nyi: this client serves no requests")))
            return nullptr;
    }
}

} // namespace

K kv(int handle, const char *text, K *args, int nargs) {
    t_callFailure = CallFailure::None;
    t_droppedResponses = 0;
    t_replyBytes = -1;
    K x = call(handle, text, args, nargs);
    if (!x && t_callFailure == CallFailure::None) t_callFailure = CallFailure::Broken;
    return x;
}

CallFailure lastCallFailure() {
    return t_callFailure;
}

int lastCallDroppedResponses() {
    return t_droppedResponses;
}

int64_t lastCallReplyBytes() {
    return t_replyBytes;
}

K k(int handle, const char *text, ...) {
    std::vector<K> args;
    if (text) {
        va_list ap;
        va_start(ap, text);
        while (K a = va_arg(ap, K)) args.push_back(a);
        va_end(ap);
    }
    return kv(handle, text, args.data(), static_cast<int>(args.size()));
}

K sslInfo(K) {
    const tls::ClientSettings s = tls::ClientSettings::fromEnvironment();
    const std::string caFile = s.caFile.empty() ? X509_get_default_cert_file() : s.caFile;
    const std::string caPath = s.caPath.empty() ? X509_get_default_cert_dir() : s.caPath;
    const std::string lastTls = tls::lastTlsError();
    const char *names[] = {"SSLEAY_VERSION", "SSL_CA_CERT_FILE", "SSL_CA_CERT_PATH", "SSL_VERIFY_SERVER",
                           "SSL_LAST_ERROR"};
    const std::string values[] = {OpenSSL_version(OPENSSL_VERSION), caFile, caPath,
                                  s.verifyServer ? "YES" : "NO", lastTls};
    constexpr int n = 5;
    K keys = ktn(KSym, n);
    K vals = ktn(KMixed, n);
    if (!keys || !vals) {
        r0(keys);
        r0(vals);
        return nullptr;
    }
    for (int i = 0; i < n; ++i) {
        kS(keys)[i] = ss(names[i]);
        kK(vals)[i] = kpn(values[i].data(), static_cast<int64_t>(values[i].size()));
    }
    return xD(keys, vals);
}

} // namespace kdb
