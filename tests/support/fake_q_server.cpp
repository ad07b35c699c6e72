#include "support/fake_q_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

#include "support/test_certs.h"

namespace tolvex::test {

using namespace kdb;

namespace {

// Replies whose framed size exceeds this many bytes are compressed by sendBytes when
// options_.compress is set.
constexpr size_t CompressThreshold = 2000;
// Cap on login text length: 1 << 16 = 65536 bytes; handshake refuses a longer login before its NUL
// arrives.
constexpr size_t MaxLogin = 1 << 16;

// Returns the framed bytes behind a shared pointer, so one copy can be queued to many connections
// without duplicating it. x is passed to r0 on every path, the failure path included, so callers
// must not use x afterwards.
std::shared_ptr<const std::string> serialise(K x) {
    K bytes = b9(3, x);
    r0(x);
    // The error text comes from lastError() right after b9 returns null.
    if (!bytes) throw std::runtime_error("FakeQServer: value cannot be serialised: " + lastError());
    auto s = std::make_shared<const std::string>(kC(bytes), static_cast<size_t>(bytes->n));
    r0(bytes);
    return s;
}

// The message carrying a q error: type -128 and the NUL-ended text.
std::string errorMessage(const std::string &text) {
    // Header bytes 0..7 start zeroed; byte 0 set to 1 marks the frame little-endian, and sendBytes
    // later rewrites byte 1 with the message type. For text "x" the frame is 8 + 1 + 1 + 1 = 11
    // bytes, and 11 is stored at bytes 4..7.
    std::string m(8, '\0');
    m[0] = 1;
    m.push_back(static_cast<char>(0x80));
    m += text;
    m.push_back('\0');
    uint32_t len = static_cast<uint32_t>(m.size());
    std::memcpy(&m[4], &len, 4); // little-endian host
    return m;
}

// Total frame length from an 8-byte header: byte 0 picks the byte order of the 32-bit length in
// bytes 4..7, and byte 3 supplies bits 32..39. Example: {1,1,0,0,0x10,0,0,0} gives 16; with byte 3
// set to 2 and a zero low word it gives 2 << 32 = 8589934592.
uint64_t messageLength(const uint8_t *h) {
    uint32_t low = h[0] == 1
                       ? (uint32_t(h[4]) | uint32_t(h[5]) << 8 | uint32_t(h[6]) << 16 | uint32_t(h[7]) << 24)
                       : (uint32_t(h[7]) | uint32_t(h[6]) << 8 | uint32_t(h[5]) << 16 | uint32_t(h[4]) << 24);
    return uint64_t(h[3]) << 32 | low;
}

// Yields the empty string for null or non-KChar input, so callers can pass list elements
// unchecked.
std::string charText(K x) {
    return x && x->t == KChar ? std::string(kC(x), static_cast<size_t>(x->n)) : std::string();
}

} // namespace

// ---------------------------------------------------------------------------
// Replies
// ---------------------------------------------------------------------------
FakeQServer::Reply FakeQServer::Reply::value(K x, int delayMs) {
    Reply r;
    // Serialised at construction, so later changes to x cannot alter the reply; x itself goes to
    // r0 inside serialise.
    r.message_ = serialise(x);
    r.delayMs_ = delayMs;
    return r;
}

FakeQServer::Reply FakeQServer::Reply::error(const std::string &text, int delayMs) {
    Reply r;
    r.kind_ = Kind::Error;
    r.errorText_ = text;
    r.delayMs_ = delayMs;
    return r;
}

FakeQServer::Reply FakeQServer::Reply::cutOff(int delayMs) {
    // Builds a 1000-element KLong vector holding 0..999, large enough that half of it is a visible
    // partial frame.
    K v = ktn(KLong, 1000);
    for (int i = 0; i < 1000; ++i) kJ(v)[i] = i;
    return cutOffValue(v, delayMs);
}

FakeQServer::Reply FakeQServer::Reply::cutOffValue(K x, int delayMs) {
    Reply r;
    r.kind_ = Kind::CutOff;
    r.message_ = serialise(x);
    r.delayMs_ = delayMs;
    return r;
}

FakeQServer::Reply FakeQServer::Reply::none() {
    Reply r;
    r.kind_ = Kind::None;
    return r;
}

FakeQServer::Reply FakeQServer::Reply::drop(int delayMs) {
    Reply r;
    r.kind_ = Kind::Drop;
    r.delayMs_ = delayMs;
    return r;
}

FakeQServer::Reply &FakeQServer::Reply::followedBy(K x) {
    extra_ = serialise(x);
    return *this;
}

FakeQServer::Reply FakeQServer::Reply::raw(std::shared_ptr<const std::string> message, int delayMs) {
    Reply r;
    r.message_ = std::move(message);
    r.delayMs_ = delayMs;
    return r;
}

FakeQServer::Reply FakeQServer::Reply::stall(std::shared_ptr<const std::string> message, size_t sent,
                                             int trickleMs) {
    Reply r;
    r.kind_ = Kind::Stall;
    r.message_ = std::move(message);
    // Clamped so a byte count past the end sends the whole message and then stalls. message must
    // be non-null, because it is dereferenced here.
    r.stallAt_ = std::min(sent, r.message_->size());
    r.trickleMs_ = trickleMs;
    return r;
}

K FakeQServer::Message::value() const {
    return d9(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

// ---------------------------------------------------------------------------
// One client connection. Only its own thread reads or writes it; other
// threads hand it asynchronous messages through the outbox and wake it with
// a byte on its pipe.
// ---------------------------------------------------------------------------
struct FakeQServer::Conn {
    // Set non-blocking by accept4, which is why the read and write loops handle EAGAIN by polling.
    int fd = -1;
    // Pipe: other threads write a byte to [1], and waitInput polls [0] beside the socket.
    int wake[2] = {-1, -1};
    SSL *ssl = nullptr;
    // Assigned from nextConnection_ only once login succeeds, and copied into every Message from
    // this connection.
    int number = 0;
    // Capability byte agreed in the handshake; serve uses it to pick the maximum frame length.
    int capability = 0;
    bool loggedIn = false;
    std::mutex mutex; // guards fd against closing while another thread shuts it down, and the outbox
    bool closed = false;
    std::vector<std::shared_ptr<const std::string>> outbox;

    // Releases only what close() has not already released: close() nulls ssl and sets fd to -1, so
    // nothing is freed twice.
    ~Conn() {
        if (ssl) SSL_free(ssl);
        if (fd >= 0) ::close(fd);
        if (wake[0] >= 0) ::close(wake[0]);
        if (wake[1] >= 0) ::close(wake[1]);
    }

    // Unlike close(), this leaves the descriptor open: shutdown makes the owner thread's pending
    // reads and writes fail, and the wake byte gets it out of waitInput. Holding the mutex keeps
    // close() from freeing fd in between.
    void shutdownSocket() {
        std::lock_guard lock(mutex);
        if (!closed) ::shutdown(fd, SHUT_RDWR);
        if (wake[1] >= 0) (void)!::write(wake[1], "x", 1);
    }

    // Idempotent through closed; the fd is released under the mutex so shutdownSocket never acts
    // on a reused descriptor number.
    void close() {
        std::lock_guard lock(mutex);
        if (closed) return;
        closed = true;
        if (ssl) {
            SSL_free(ssl);
            ssl = nullptr;
        }
        ::close(fd);
        fd = -1;
    }

    // Blocks with no timeout until any event, error and hangup included; callers then retry the
    // I/O call, which reports the failure.
    bool waitFd(short events) {
        pollfd p{fd, events, 0};
        for (;;) {
            int rc = poll(&p, 1, -1);
            if (rc > 0) return true;
            if (rc < 0 && errno != EINTR) return false;
        }
    }

    // Reads up to n bytes; 0 on close or error.
    size_t readSome(void *p, size_t n) {
        for (;;) {
            // With TLS, WANT_READ or WANT_WRITE can come from renegotiation or record buffering,
            // so either direction may need waiting for before the read can proceed.
            if (ssl) {
                size_t got = 0;
                ERR_clear_error();
                int rc = SSL_read_ex(ssl, p, n, &got);
                if (rc > 0) return got;
                int err = SSL_get_error(ssl, rc);
                if (err == SSL_ERROR_WANT_READ && waitFd(POLLIN)) continue;
                if (err == SSL_ERROR_WANT_WRITE && waitFd(POLLOUT)) continue;
                return 0;
            }
            // A return of 0 from recv is orderly close and ends the loop with 0, like any hard
            // error.
            ssize_t got = ::recv(fd, p, n, 0);
            if (got > 0) return static_cast<size_t>(got);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitFd(POLLIN)) continue;
            return 0;
        }
    }

    // Fails as soon as any partial read returns 0, leaving the bytes already read in the buffer.
    bool readExact(void *p, size_t n) {
        auto *c = static_cast<char *>(p);
        while (n > 0) {
            size_t got = readSome(c, n);
            if (got == 0) return false;
            c += got;
            n -= got;
        }
        return true;
    }

    bool writeAll(const void *p, size_t n) {
        auto *c = static_cast<const char *>(p);
        while (n > 0) {
            // Each send call is capped at 1 << 24 = 16777216 bytes.
            size_t step = std::min<size_t>(n, size_t(1) << 24);
            if (ssl) {
                size_t put = 0;
                ERR_clear_error();
                int rc = SSL_write_ex(ssl, c, step, &put);
                if (rc <= 0) {
                    int err = SSL_get_error(ssl, rc);
                    if (err == SSL_ERROR_WANT_WRITE && waitFd(POLLOUT)) continue;
                    if (err == SSL_ERROR_WANT_READ && waitFd(POLLIN)) continue;
                    return false;
                }
                c += put;
                n -= put;
                continue;
            }
            // MSG_NOSIGNAL keeps a peer that vanished from raising SIGPIPE on plain sockets; a
            // return of 0 falls through to failure.
            ssize_t put = ::send(fd, c, step, MSG_NOSIGNAL);
            if (put > 0) {
                c += put;
                n -= static_cast<size_t>(put);
                continue;
            }
            if (put < 0 && errno == EINTR) continue;
            if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitFd(POLLOUT)) continue;
            return false;
        }
        return true;
    }

    // 1: input ready; 2: woken (outbox or shutdown); 0: failure.
    int waitInput() {
        {
            std::lock_guard lock(mutex);
            // Queued pushes are reported before any input, so they are sent even while the client
            // keeps sending.
            if (!outbox.empty()) return 2;
        }
        // Decrypted bytes already held by SSL do not show up on the socket's poll, so they must be
        // checked first.
        if (ssl && SSL_pending(ssl) > 0) return 1;
        pollfd p[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
        for (;;) {
            int rc = poll(p, 2, -1);
            if (rc < 0 && errno == EINTR) continue;
            if (rc < 0) return 0;
            // A wake takes precedence when both are ready. Draining up to 64 bytes collapses
            // several wake bytes into one return of 2.
            if (p[1].revents) {
                char buf[64];
                (void)!::read(wake[0], buf, sizeof buf);
                return 2;
            }
            // Also reached on POLLHUP or POLLERR; the following read then fails and serve's loop
            // ends.
            return 1;
        }
    }
};

// ---------------------------------------------------------------------------
// Server
// ---------------------------------------------------------------------------
FakeQServer::FakeQServer() : FakeQServer(Options{}) {}

FakeQServer::FakeQServer(Options options) : options_(std::move(options)) {
    // A client that vanished must not end the test process.
    std::signal(SIGPIPE, SIG_IGN);
    // The default reply when neither the responder nor the script answers a query.
    defaultReply_ = Reply::value(kprim(KUnary, 0));
    if (options_.tls) {
        const TestPki &pki = testPki();
        SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
        // Clients offering anything below TLS 1.2 fail the handshake.
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        if (!ctx || SSL_CTX_use_certificate(ctx, pki.serverCert) != 1 ||
            SSL_CTX_use_PrivateKey(ctx, pki.serverKey) != 1)
            throw std::runtime_error("FakeQServer: cannot set up TLS");
        sslCtx_ = ctx;
    }
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port; getsockname below reads it back into port_.
    addr.sin_port = 0;
    if (::bind(listenFd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 64) != 0)
        throw std::runtime_error(std::string("FakeQServer: cannot listen: ") + std::strerror(errno));
    socklen_t len = sizeof addr;
    getsockname(listenFd_, reinterpret_cast<sockaddr *>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // This pipe exists only to break acceptLoop out of poll during destruction.
    if (::pipe2(wakeFds_, O_CLOEXEC) != 0) throw std::runtime_error("FakeQServer: pipe");
    // Started last, so every member the accept thread reads is already set.
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

FakeQServer::~FakeQServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // Ends any waitDelay in progress, so delayed or stalled replies stop early.
    changed_.notify_all();
    (void)!::write(wakeFds_[1], "x", 1);
    // Joined before the connection list is touched, so conns_ and threads_ no longer grow.
    acceptThread_.join();
    for (auto &c : conns_) c->shutdownSocket();
    for (auto &t : threads_) t.join();
    conns_.clear();
    ::close(listenFd_);
    ::close(wakeFds_[0]);
    ::close(wakeFds_[1]);
    if (sslCtx_) SSL_CTX_free(static_cast<SSL_CTX *>(sslCtx_));
}

std::string FakeQServer::caFile() {
    return testPki().caFile;
}

// Matched against the whole query text exactly; scripting the same query again replaces the
// earlier reply.
void FakeQServer::script(const std::string &query, Reply reply) {
    std::lock_guard lock(mutex_);
    script_[query] = std::move(reply);
}

void FakeQServer::setDefaultReply(Reply reply) {
    std::lock_guard lock(mutex_);
    defaultReply_ = std::move(reply);
}

void FakeQServer::setResponder(Responder responder) {
    std::lock_guard lock(mutex_);
    // An empty function clears the responder. It is held by shared_ptr so answer can copy it under
    // mutex_ and call it with mutex_ released.
    responder_ = responder ? std::make_shared<Responder>(std::move(responder)) : nullptr;
}

// The responder runs first; a std::nullopt from it falls back to the script and then the default.
// responderMutex_ keeps calls from different connection threads from overlapping.
FakeQServer::Reply FakeQServer::answer(const Message &message) {
    std::shared_ptr<Responder> responder;
    {
        std::lock_guard lock(mutex_);
        responder = responder_;
    }
    if (responder) {
        std::lock_guard one(responderMutex_);
        if (std::optional<Reply> r = (*responder)(message)) return std::move(*r);
    }
    return lookup(message.query);
}

FakeQServer::Reply FakeQServer::lookup(const std::string &query) const {
    std::lock_guard lock(mutex_);
    auto it = script_.find(query);
    return it == script_.end() ? defaultReply_ : it->second;
}

void FakeQServer::publishRaw(std::string bytes) {
    // Padded with zero bytes to at least 8, because sendBytes always copies an 8-byte header.
    bytes.resize(std::max<size_t>(bytes.size(), 8));
    publishMessage(std::make_shared<const std::string>(std::move(bytes)));
}

void FakeQServer::publish(K x) {
    publishMessage(serialise(x));
}

// Only connections that are logged in and open at this moment get the message; later connections
// never see it. Lock order is mutex_ then the connection's mutex, as in handshake.
void FakeQServer::publishMessage(std::shared_ptr<const std::string> message) {
    std::lock_guard lock(mutex_);
    for (auto &c : conns_) {
        std::lock_guard cl(c->mutex);
        if (c->closed || !c->loggedIn) continue;
        c->outbox.push_back(message);
        (void)!::write(c->wake[1], "x", 1);
    }
}

void FakeQServer::dropConnections() {
    std::vector<std::shared_ptr<Conn>> conns;
    {
        std::lock_guard lock(mutex_);
        conns = conns_;
    }
    for (auto &c : conns) c->shutdownSocket();
}

std::vector<FakeQServer::Message> FakeQServer::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

void FakeQServer::clearReceived() {
    std::lock_guard lock(mutex_);
    received_.clear();
}

// Waits for at least count recorded messages; messages received earlier and not cleared count too.
bool FakeQServer::waitForMessages(size_t count, int timeoutMs) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return received_.size() >= count; });
}

std::vector<FakeQServer::Login> FakeQServer::logins() const {
    std::lock_guard lock(mutex_);
    return logins_;
}

size_t FakeQServer::connectionCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(loggedIn_);
}

// Waits for exactly count logged-in connections, so it can also wait for the count to fall, for
// example to 0 after dropConnections.
bool FakeQServer::waitForConnections(size_t count, int timeoutMs) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return static_cast<size_t>(loggedIn_) == count; });
}

void FakeQServer::acceptLoop() {
    for (;;) {
        pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
        int rc = poll(p, 2, -1);
        if (rc < 0 && errno == EINTR) continue;
        {
            std::lock_guard lock(mutex_);
            // stopping_ is checked after every wake, so the destructor's pipe byte ends the loop;
            // a poll failure other than EINTR also ends it.
            if (stopping_ || rc < 0) return;
        }
        if (!(p[0].revents & POLLIN)) continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) continue;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto c = std::make_shared<Conn>();
        c->fd = fd;
        // On failure c goes out of scope and its destructor closes fd.
        if (::pipe2(c->wake, O_CLOEXEC | O_NONBLOCK) != 0) continue;
        std::lock_guard lock(mutex_);
        conns_.push_back(c);
        // Threads stay in threads_ until the destructor joins them, even after their connection
        // ends.
        threads_.emplace_back([this, c] { serve(c); });
    }
}

// True when the full delay passed, or at once for ms <= 0; false as soon as the server starts
// stopping.
bool FakeQServer::waitDelay(int ms) {
    if (ms <= 0) return true;
    std::unique_lock lock(mutex_);
    return !changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping_; });
}

bool FakeQServer::handshake(Conn &c) {
    // False here leads serve straight to closing the connection, so no reply byte is ever sent.
    if (!options_.answerHandshake) {
        // Takes whatever the client sends (a login, a TLS hello) and answers
        // nothing until the client goes away.
        char buf[256];
        while (c.readSome(buf, sizeof buf) > 0) {
        }
        return false;
    }
    if (sslCtx_) {
        c.ssl = SSL_new(static_cast<SSL_CTX *>(sslCtx_));
        SSL_set_fd(c.ssl, c.fd);
        for (;;) {
            ERR_clear_error();
            int rc = SSL_accept(c.ssl);
            if (rc == 1) break;
            int err = SSL_get_error(c.ssl, rc);
            if (err == SSL_ERROR_WANT_READ && c.waitFd(POLLIN)) continue;
            if (err == SSL_ERROR_WANT_WRITE && c.waitFd(POLLOUT)) continue;
            ERR_clear_error();
            return false;
        }
    }
    // "user:password", the capability byte and a NUL; read byte by byte so
    // that nothing after the NUL is taken.
    std::string login;
    for (;;) {
        char ch;
        if (!c.readExact(&ch, 1)) return false;
        if (ch == '\0') break;
        login.push_back(ch);
        if (login.size() > MaxLogin) return false;
    }
    int clientCap = 0;
    // A trailing byte below 32 is taken as the capability: "user:pw\x06" gives clientCap 6 and
    // login "user:pw"; "user:pw" gives clientCap 0 and keeps its last character.
    if (!login.empty() && static_cast<unsigned char>(login.back()) < 32) {
        clientCap = static_cast<unsigned char>(login.back());
        login.pop_back();
    }
    {
        std::lock_guard lock(mutex_);
        // Recorded before the user check, so refused logins also appear in logins().
        logins_.push_back({login, clientCap});
    }
    changed_.notify_all();
    // An empty user list accepts any login.
    if (!options_.users.empty() &&
        std::find(options_.users.begin(), options_.users.end(), login) == options_.users.end()) {
        if (c.ssl) SSL_shutdown(c.ssl);
        return false; // refused: closed without a byte
    }
    if (const int delay = handshakeDelayMs_.load(); delay > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    // The smaller of the two capabilities: a client offering 6 to a server configured with 3 gets
    // 3.
    const auto answer = static_cast<uint8_t>(std::min(clientCap, options_.capability));
    if (!c.writeAll(&answer, 1)) return false;
    c.capability = answer;
    {
        std::lock_guard lock(mutex_);
        std::lock_guard cl(c.mutex);
        // Set last, so loggedIn_ is only counted for connections that got their capability byte;
        // serve decrements it on that same condition.
        c.loggedIn = true;
        c.number = nextConnection_++;
        ++loggedIn_;
    }
    changed_.notify_all();
    return true;
}

void FakeQServer::serve(std::shared_ptr<Conn> cp) {
    Conn &c = *cp;
    if (handshake(c)) {
        // Connections agreeing capability 6 or higher may send frames up to MaxMessageLarge.
        const uint64_t limit = c.capability >= 6 ? kdb::MaxMessageLarge : kdb::MaxMessageSmall;
        for (bool open = true; open;) {
            int w = c.waitInput();
            if (w == 0) break;
            if (w == 2) {
                std::vector<std::shared_ptr<const std::string>> out;
                {
                    std::lock_guard lock(c.mutex);
                    out.swap(c.outbox);
                }
                // Pushes go out as type 0; once one send fails, open stays false and the rest are
                // skipped.
                for (auto &m : out) open = open && sendBytes(c, *m, 0);
                std::lock_guard lock(mutex_);
                if (stopping_) break;
                continue;
            }
            uint8_t hdr[8];
            if (!c.readExact(hdr, sizeof hdr)) break;
            const uint64_t len = messageLength(hdr);
            // Rejects byte-order flags above 1, type or compression bytes above 2, and frames
            // shorter than 9 or longer than the limit; the connection then closes.
            if (hdr[0] > 1 || hdr[1] > 2 || hdr[2] > 2 || len < 9 || len > limit) break; // not a kdb+ client
            std::string bytes(static_cast<size_t>(len), '\0');
            std::memcpy(bytes.data(), hdr, sizeof hdr);
            // The buffer keeps the header, so the stored bytes form the whole frame as received.
            if (!c.readExact(bytes.data() + 8, bytes.size() - 8)) break;
            const bool compressed = hdr[2] != 0;
            if (compressed) {
                std::string plain;
                if (!decompressMessage(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), plain))
                    break;
                bytes.swap(plain);
            }
            handleMessage(c, hdr[1], std::move(bytes), compressed);
            {
                std::lock_guard lock(c.mutex);
                // handleMessage closes the connection when a reply fails, which ends this loop.
                open = !c.closed;
            }
        }
        std::lock_guard lock(mutex_);
        --loggedIn_;
    }
    c.close();
    changed_.notify_all();
}

void FakeQServer::handleMessage(Conn &c, int type, std::string &&bytes, bool compressed) {
    Message m;
    m.type = type;
    m.compressed = compressed;
    m.connection = c.number;
    bool sendBack = false;
    K x = d9(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    // A char vector is a plain query; a mixed list starting with a char vector gives a function
    // name, and its second element is the query only when that is also a char vector.
    if (x && x->t == KChar) {
        m.query = charText(x);
    } else if (x && x->t == KMixed && x->n >= 1 && kK(x)[0]->t == KChar) {
        m.function = charText(kK(x)[0]);
        m.query = x->n >= 2 && kK(x)[1]->t == KChar ? charText(kK(x)[1]) : m.function;
        // Only an async message of exactly two elements, the second a char vector, gets an answer
        // when asyncSendBack is set.
        sendBack = type == 0 && options_.asyncSendBack && x->n == 2 && kK(x)[1]->t == KChar;
    }
    r0(x);
    m.bytes = std::move(bytes);
    const bool answers = type == 1 || sendBack;
    // The reply is chosen before the message is recorded, but waiters are woken before it is sent,
    // so received() can list a message whose reply is not yet written.
    Reply reply = answers ? answer(m) : Reply();
    {
        std::lock_guard lock(mutex_);
        received_.push_back(std::move(m));
    }
    changed_.notify_all();
    if (answers) {
        // Synchronous queries are answered with type 2, send-back answers with type 0.
        if (!sendReply(c, reply, type == 1 ? 2 : 0, sendBack)) c.close();
    }
}

bool FakeQServer::sendReply(Conn &c, const Reply &reply, int type, bool sendBack) {
    // None skips the delay as well, so it never waits.
    if (reply.kind_ == Reply::Kind::None) return true;
    if (!waitDelay(reply.delayMs_)) return false;
    switch (reply.kind_) {
    case Reply::Kind::Message:
        if (!sendBytes(c, *reply.message_, type)) return false;
        return !reply.extra_ || sendBytes(c, *reply.extra_, type);
    case Reply::Kind::Error:
        if (sendBack)
            return sendBytes(c, *serialise(kp(("Async error: '" + reply.errorText_).c_str())), type);
        if (!sendBytes(c, errorMessage(reply.errorText_), type)) return false;
        return !reply.extra_ || sendBytes(c, *reply.extra_, type);
    case Reply::Kind::Drop:
        // Returning false makes handleMessage close the connection without a byte.
        return false;
    case Reply::Kind::CutOff: {
        const std::string &m = *reply.message_;
        // Header plus half the body: a 108-byte message sends 8 + 50 = 58 bytes. The header still
        // states the full length, so the client waits for bytes that never come before the close;
        // compression is bypassed.
        std::string part = m.substr(0, 8 + (m.size() - 8) / 2);
        part[1] = static_cast<char>(type);
        c.writeAll(part.data(), part.size());
        return false;
    }
    case Reply::Kind::Stall:
        return stall(c, reply, type);
    case Reply::Kind::None:
        break;
    }
    return true;
}

bool FakeQServer::stall(Conn &c, const Reply &reply, int type) {
    std::string m = *reply.message_;
    if (m.size() > 1) m[1] = static_cast<char>(type);
    size_t sent = reply.stallAt_;
    if (!c.writeAll(m.data(), sent)) return false;
    for (;;) {
        // Without trickling, this polls every 50 ms until the server stops or the client acts.
        if (!waitDelay(reply.trickleMs_ > 0 ? reply.trickleMs_ : 50)) return false;
        // The client went away (or sent more): the stall ends.
        pollfd p{c.fd, POLLIN, 0};
        // Polls the raw socket, so with TLS any incoming record ends the stall too.
        if (::poll(&p, 1, 0) > 0) return false;
        // One more byte per interval; once the whole message is sent, it keeps waiting, so every
        // path ends by returning false and closing.
        if (reply.trickleMs_ > 0 && sent < m.size()) {
            if (!c.writeAll(m.data() + sent, 1)) return false;
            ++sent;
        }
    }
}

bool FakeQServer::sendBytes(Conn &c, const std::string &message, int type) {
    // The type byte is set before compressing so the compressed frame carries it; an empty result
    // from compressMessage falls back to sending uncompressed.
    if (options_.compress && message.size() > CompressThreshold) {
        std::string plain = message;
        plain[1] = static_cast<char>(type);
        std::string packed = compressMessage(reinterpret_cast<const uint8_t *>(plain.data()), plain.size());
        if (!packed.empty()) return c.writeAll(packed.data(), packed.size());
    }
    char hdr[8];
    // The header is rewritten in a copy, because the message is shared and const and may also be
    // queued for other connections. message must be at least 8 bytes long.
    std::memcpy(hdr, message.data(), 8);
    hdr[1] = static_cast<char>(type);
    return c.writeAll(hdr, 8) && c.writeAll(message.data() + 8, message.size() - 8);
}

} // namespace tolvex::test
