// POSIX implementation of the socket seam (Linux, macOS).
#include "kdb/core/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#ifndef MSG_NOSIGNAL
// Where MSG_NOSIGNAL is not defined the flag becomes 0 so the send calls still compile; there
// SO_NOSIGPIPE, set in connectTcp where the platform has it, keeps a write to a closed peer from
// raising SIGPIPE.
#define MSG_NOSIGNAL 0
#endif

namespace kdb::net {

namespace {

// Uses the steady clock, which does not jump when the wall clock is reset, so deadlines measured
// with it keep their length.
int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// errno of the last failing socket call on this thread, read by lastSocketError. It stays 0 until
// the first failure, and an orderly close (a zero-byte read) leaves any earlier value in place.
thread_local int lastErrno = 0;

// Socket is an intptr_t; here it carries the int descriptor returned by socket().
int fd(Socket s) {
    return static_cast<int>(s);
}

// Keep-alive probes after a minute of silence, every 10 s, 6 unanswered
// ones end the connection: a path that died (a cable, a dropped NAT entry, a
// server host that vanished) fails a blocked read within about two minutes
// instead of never.
constexpr int KeepAliveIdleSec = 60;
// Worst case for a dead path: 60 s of silence, then 6 probes 10 s apart, 60 + 6 × 10 = 120 s
// before the kernel fails the socket.
constexpr int KeepAliveIntervalSec = 10;
constexpr int KeepAliveProbes = 6;

// Turns keep-alive on, then tunes it with whichever options the platform defines: TCP_KEEPIDLE, or
// TCP_KEEPALIVE (the idle time) where that is the name. Interval and count are set only where both
// exist. Return values are ignored, so an option the system rejects leaves the kernel default in
// place.
void setKeepAlive(int f) {
    int v = 1;
    setsockopt(f, SOL_SOCKET, SO_KEEPALIVE, &v, sizeof v);
#if defined(TCP_KEEPIDLE)
    v = KeepAliveIdleSec;
    setsockopt(f, IPPROTO_TCP, TCP_KEEPIDLE, &v, sizeof v);
#elif defined(TCP_KEEPALIVE)
    v = KeepAliveIdleSec;
    setsockopt(f, IPPROTO_TCP, TCP_KEEPALIVE, &v, sizeof v);
#endif
#if defined(TCP_KEEPINTVL) && defined(TCP_KEEPCNT)
    v = KeepAliveIntervalSec;
    setsockopt(f, IPPROTO_TCP, TCP_KEEPINTVL, &v, sizeof v);
    v = KeepAliveProbes;
    setsockopt(f, IPPROTO_TCP, TCP_KEEPCNT, &v, sizeof v);
#endif
}

} // namespace

// A timeout of zero or below means no deadline, not an expired one: remaining() then gives -1,
// which poll takes as waiting for ever. Deadline(5000) made at steady time 1000 ms ends at 6000.
Deadline::Deadline(int timeoutMs) : end_(timeoutMs > 0 ? nowMs() + timeoutMs : -1) {}

// Clamped at 0 so that a passed deadline makes poll return at once. left cannot exceed the int
// timeout it started from, so the cast keeps its value.
int Deadline::remaining() const {
    if (end_ < 0) return -1;
    int64_t left = end_ - nowMs();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Reads the flags first so that only O_NONBLOCK changes. If F_GETFL fails the socket is left as it
// was, and nothing is reported.
void setBlocking(Socket s, bool blocking) {
    int flags = fcntl(fd(s), F_GETFL, 0);
    if (flags < 0) return;
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    fcntl(fd(s), F_SETFL, flags);
}

// Retries on EINTR and calls remaining() again on each pass, so a signal does not stretch the
// total wait beyond the deadline.
NetResult waitReady(Socket s, bool forWrite, const Deadline &deadline) {
    for (;;) {
        pollfd p{fd(s), static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
        int rc = poll(&p, 1, deadline.remaining());
        if (rc > 0) return NetResult::Ok; // errors and hang-ups surface in the next call
        if (rc == 0) return NetResult::TimedOut;
        if (errno == EINTR) continue;
        lastErrno = errno;
        return NetResult::Failed;
    }
}

// Tries the resolved addresses in getaddrinfo order. Each connect is non-blocking so the shared
// deadline bounds it, and the socket goes back to blocking afterwards. A time-out ends the whole
// walk because the deadline is shared, while a refusal moves on to the next address. error keeps
// the text of the last failure.
NetResult connectTcp(const std::string &host, int port, const Deadline &deadline, Socket &out,
                     std::string &error) {
    out = InvalidSocket;
    if (port <= 0 || port > 65535) {
        error = "invalid port " + std::to_string(port);
        return NetResult::Failed;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The service is always the decimal port, so no lookup in the services database is made.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *list = nullptr;
    std::string service = std::to_string(port);
    int rc = getaddrinfo(host.empty() ? "localhost" : host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) {
        error = std::string("host not found: ") + gai_strerror(rc);
        return NetResult::Failed;
    }
    NetResult result = NetResult::Failed;
    error = "connection refused";
    for (addrinfo *a = list; a; a = a->ai_next) {
        // SOCK_CLOEXEC keeps the descriptor out of any child process started with exec.
        int f = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (f < 0) {
            error = std::strerror(errno);
            continue;
        }
        setBlocking(f, false);
        rc = connect(f, a->ai_addr, a->ai_addrlen);
        // A non-blocking connect normally reports EINPROGRESS, and its outcome shows when the
        // socket turns writable. SO_ERROR then holds the real result, which is copied into errno
        // so the failure path below can report it.
        if (rc != 0 && errno == EINPROGRESS) {
            NetResult w = waitReady(f, true, deadline);
            if (w == NetResult::TimedOut) {
                close(f);
                error = "connect timed out";
                result = NetResult::TimedOut;
                break;
            }
            int soErr = 0;
            socklen_t len = sizeof soErr;
            getsockopt(f, SOL_SOCKET, SO_ERROR, &soErr, &len);
            rc = soErr ? -1 : 0;
            errno = soErr;
        }
        if (rc != 0) {
            error = std::strerror(errno);
            close(f);
            continue;
        }
        // Small IPC messages go out at once instead of being held back and coalesced by Nagle's
        // algorithm.
        int one = 1;
        setsockopt(f, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        setKeepAlive(f);
#ifdef SO_NOSIGPIPE
        setsockopt(f, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
        // Back to blocking, because recvAll relies on MSG_WAITALL and sendAll loops without
        // waiting.
        setBlocking(f, true);
        out = f;
        result = NetResult::Ok;
        break;
    }
    freeaddrinfo(list);
    return result;
}

bool peerIsLocal(Socket s) {
    sockaddr_storage peer{}, self{};
    socklen_t pl = sizeof peer, sl = sizeof self;
    if (getpeername(fd(s), reinterpret_cast<sockaddr *>(&peer), &pl) != 0) return false;
    if (getsockname(fd(s), reinterpret_cast<sockaddr *>(&self), &sl) != 0) return false;
    if (peer.ss_family == AF_INET) {
        auto *p = reinterpret_cast<sockaddr_in *>(&peer);
        auto *m = reinterpret_cast<sockaddr_in *>(&self);
        if ((ntohl(p->sin_addr.s_addr) >> 24) == 127) return true;
        return self.ss_family == AF_INET && p->sin_addr.s_addr == m->sin_addr.s_addr;
    }
    if (peer.ss_family == AF_INET6) {
        auto *p = reinterpret_cast<sockaddr_in6 *>(&peer);
        auto *m = reinterpret_cast<sockaddr_in6 *>(&self);
        if (IN6_IS_ADDR_LOOPBACK(&p->sin6_addr)) return true;
        // An IPv4-mapped address (::ffff:a.b.c.d) keeps the IPv4 bytes in s6_addr[12..15], so byte
        // 12 is the first IPv4 octet.
        if (IN6_IS_ADDR_V4MAPPED(&p->sin6_addr) && p->sin6_addr.s6_addr[12] == 127) return true;
        return self.ss_family == AF_INET6 &&
               std::memcmp(&p->sin6_addr, &m->sin6_addr, sizeof p->sin6_addr) == 0;
    }
    return false;
}

// EINTR is retried. -2 separates a full buffer on a non-blocking socket, which the TLS BIO turns
// into a retry, from a real error (-1).
int64_t sendSome(Socket s, const void *data, size_t len) {
    for (;;) {
        ssize_t n = send(fd(s), data, len, MSG_NOSIGNAL);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        lastErrno = errno;
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? -2 : -1;
    }
}

int64_t recvSome(Socket s, void *data, size_t len) {
    for (;;) {
        ssize_t n = recv(fd(s), data, len, 0);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        lastErrno = errno;
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? -2 : -1;
    }
}

// Works in two steps. A zero-timeout poll sees whether anything is there, then a one-byte MSG_PEEK
// tells data from end of stream without consuming it, so the next recv still gets that byte.
// MSG_DONTWAIT keeps the peek from blocking even on a blocking socket.
NetResult probe(Socket s) {
    pollfd p{fd(s), POLLIN, 0};
    int rc;
    do {
        rc = poll(&p, 1, 0);
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) return NetResult::TimedOut;
    if (rc < 0) {
        lastErrno = errno;
        return NetResult::Failed;
    }
    char byte;
    for (;;) {
        ssize_t n = recv(fd(s), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n > 0) return NetResult::Ok;
        if (n == 0) return NetResult::Closed;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return NetResult::TimedOut;
        lastErrno = errno;
        return NetResult::Failed;
    }
}

NetResult recvAll(Socket s, void *data, size_t len) {
    auto *p = static_cast<char *>(data);
    while (len > 0) {
        // Large reads go straight into the caller's buffer in big steps.
        size_t step = len < (size_t(1) << 30) ? len : (size_t(1) << 30);
        // MSG_WAITALL lets the kernel fill a whole step in one call. A short return, after a
        // signal or a close part-way, is handled by the loop: a 3 GiB read takes at least three
        // calls.
        ssize_t n = recv(fd(s), p, step, MSG_WAITALL);
        if (n > 0) {
            p += n;
            len -= static_cast<size_t>(n);
            continue;
        }
        // Closed when the peer ends the stream before len bytes arrived. The bytes already copied
        // stay in the buffer, but their count is not returned.
        if (n == 0) return NetResult::Closed;
        if (errno == EINTR) continue;
        lastErrno = errno;
        return NetResult::Failed;
    }
    return NetResult::Ok;
}

// Loops over sendSome until every byte has gone. Both -1 and -2 end the loop as Failed, so a full
// buffer on a non-blocking socket counts as a failure. A len of 0 returns Ok without any call.
NetResult sendAll(Socket s, const void *data, size_t len) {
    auto *p = static_cast<const char *>(data);
    while (len > 0) {
        int64_t n = sendSome(s, p, len);
        if (n < 0) return NetResult::Failed;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return NetResult::Ok;
}

// Uses shutdown rather than close so the descriptor number stays taken while another thread may
// still be blocked on it. That thread's call then returns end of stream or an error.
void shutdownSocket(Socket s) {
    if (s != InvalidSocket) shutdown(fd(s), SHUT_RDWR);
}

void closeSocket(Socket s) {
    if (s != InvalidSocket) close(fd(s));
}

// Without a recorded errno on this thread, the text is "connection closed".
std::string lastSocketError() {
    return lastErrno ? std::strerror(lastErrno) : std::string("connection closed");
}

} // namespace kdb::net
