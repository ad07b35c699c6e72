// TLS client sessions over the socket seam, with OpenSSL 3.
#include "kdb/core/tls.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <strings.h>

namespace kdb::tls {

namespace {

// The last TLS failure text is shared by every thread through setLastTlsError and lastTlsError, so
// the mutex guards it.
std::mutex lastErrorMutex;
std::string lastErrorText;

// A socket BIO of our own: it reads and writes through the socket seam, so
// that a peer that went away never raises SIGPIPE in the process.
struct BioState {
    // The socket the BIO reads and writes. bioDestroy frees only this state and never closes the
    // socket.
    net::Socket socket;
    // Set when a read returns 0 (the peer closed TCP). read and probe use it to tell a close
    // without a TLS close_notify from a failure.
    bool eof = false;
    // Raw bytes received before decryption. connect uses the count to tell a peer that answered in
    // something other than TLS from one that stayed silent.
    uint64_t bytesRead = 0;
};

// Maps sendSome onto BIO rules: -2 (would block) sets the write-retry flag so SSL_get_error
// reports WANT_WRITE, and -1 passes through as an error. The flags are cleared first so that a
// stale retry flag cannot turn an error into a retry.
int bioWrite(BIO *b, const char *data, int len) {
    auto *st = static_cast<BioState *>(BIO_get_data(b));
    BIO_clear_retry_flags(b);
    int64_t n = net::sendSome(st->socket, data, static_cast<size_t>(len));
    if (n == -2) {
        BIO_set_retry_write(b);
        return -1;
    }
    return static_cast<int>(n);
}

// Uses the same mapping for reads. A 0 return is end of stream and records eof.
int bioRead(BIO *b, char *data, int len) {
    auto *st = static_cast<BioState *>(BIO_get_data(b));
    BIO_clear_retry_flags(b);
    int64_t n = net::recvSome(st->socket, data, static_cast<size_t>(len));
    if (n == -2) {
        BIO_set_retry_read(b);
        return -1;
    }
    if (n == 0) st->eof = true;
    if (n > 0) st->bytesRead += static_cast<uint64_t>(n);
    return static_cast<int>(n);
}

// Answers only flush and eof. Flush has nothing to do because writes go straight to the socket;
// every other command returns 0.
long bioCtrl(BIO *b, int cmd, long, void *) {
    auto *st = static_cast<BioState *>(BIO_get_data(b));
    switch (cmd) {
    case BIO_CTRL_FLUSH:
        return 1;
    case BIO_CTRL_EOF:
        return st && st->eof ? 1 : 0;
    default:
        return 0;
    }
}

// Marks the BIO ready at once. Its state is attached afterwards by Session::connect through
// BIO_set_data.
int bioCreate(BIO *b) {
    BIO_set_init(b, 1);
    return 1;
}

// Runs when SSL_free releases the BIO handed over by SSL_set_bio, and frees the BioState allocated
// in connect.
int bioDestroy(BIO *b) {
    delete static_cast<BioState *>(BIO_get_data(b));
    BIO_set_data(b, nullptr);
    return 1;
}

// Builds the method table once, on first use, through a function-local static. It is never freed,
// and the BIO of every session shares it. BIO_TYPE_SOURCE_SINK marks it as an end point rather
// than a filter.
BIO_METHOD *socketMethod() {
    static BIO_METHOD *method = [] {
        BIO_METHOD *m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tolvex socket");
        BIO_meth_set_write(m, bioWrite);
        BIO_meth_set_read(m, bioRead);
        BIO_meth_set_ctrl(m, bioCtrl);
        BIO_meth_set_create(m, bioCreate);
        BIO_meth_set_destroy(m, bioDestroy);
        return m;
    }();
    return method;
}

// Notes whether the peer sent anything that parsed as TLS (a handshake
// message or an alert): a peer that never did is not a TLS server.
void messageCallback(int writeP, int, int contentType, const void *, size_t, SSL *, void *arg) {
    // Only received records (writeP 0) count. arg points at a local bool in connect, so connect
    // removes the callback before it returns.
    if (!writeP && (contentType == SSL3_RT_HANDSHAKE || contentType == SSL3_RT_ALERT))
        *static_cast<bool *>(arg) = true;
}

// The server-name extension must carry a DNS name, so literal IPv4 and IPv6 addresses are detected
// here and left out of it. 16 bytes fits an IPv6 address.
bool isIpLiteral(const std::string &host) {
    unsigned char buf[16];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

} // namespace

ClientSettings ClientSettings::fromEnvironment() {
    ClientSettings s;
    if (const char *v = std::getenv("SSL_CA_CERT_FILE")) s.caFile = v;
    if (const char *v = std::getenv("SSL_CA_CERT_PATH")) s.caPath = v;
    // Verification is off only when SSL_VERIFY_SERVER equals NO in any letter case. Any other
    // value, even an empty one, keeps it on, and unset variables keep the defaults.
    if (const char *v = std::getenv("SSL_VERIFY_SERVER")) s.verifyServer = strcasecmp(v, "NO") != 0;
    return s;
}

// Drains the thread's OpenSSL error queue oldest first, joining the entries with "; ".
std::string takeOpenSslErrors() {
    std::string text;
    while (unsigned long e = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        if (!text.empty()) text += "; ";
        text += buf;
    }
    return text;
}

void setLastTlsError(const std::string &text) {
    std::lock_guard lock(lastErrorMutex);
    lastErrorText = text;
}

std::string lastTlsError() {
    std::lock_guard lock(lastErrorMutex);
    return lastErrorText;
}

// SSL_free also releases the BIO set with SSL_set_bio, and through bioDestroy its BioState.
Session::~Session() {
    if (ssl_) SSL_free(ssl_);
    if (ctx_) SSL_CTX_free(ctx_);
}

// Builds a context and a session, then drives the handshake over the socket, which is now
// non-blocking, polling between steps under the caller's deadline. Failures are sorted for the
// caller. A peer that sent at least one TLS handshake or alert record gives Failed or TimedOut. A
// peer that sent none gives NotTls, or TimedOut when it sent no bytes at all. ctx_ and ssl_ are
// assigned directly, so each Session is connected once.
SetupResult Session::connect(net::Socket s, const std::string &host, const ClientSettings &settings,
                             const net::Deadline &deadline, std::string &error) {
    socket_ = s;
    // Empties the queue so that fail() reports only errors from this set-up.
    ERR_clear_error();
    auto fail = [&](const std::string &what) {
        std::string detail = takeOpenSslErrors();
        error = detail.empty() ? what : what + ": " + detail;
        return SetupResult::Failed;
    };
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (!ctx_) return fail("cannot create the TLS context");
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    if (settings.verifyServer) {
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
        // Given locations replace the system store: with either variable set, the default paths
        // are not loaded.
        if (!settings.caFile.empty() || !settings.caPath.empty()) {
            if (SSL_CTX_load_verify_locations(
                    ctx_, settings.caFile.empty() ? nullptr : settings.caFile.c_str(),
                    settings.caPath.empty() ? nullptr : settings.caPath.c_str()) != 1)
                return fail("cannot load the trusted certificates (SSL_CA_CERT_FILE=" + settings.caFile +
                            ", SSL_CA_CERT_PATH=" + settings.caPath + ")");
        } else if (SSL_CTX_set_default_verify_paths(ctx_) != 1) {
            return fail("cannot load the system's trusted certificates");
        }
    } else {
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_NONE, nullptr);
    }
    ssl_ = SSL_new(ctx_);
    if (!ssl_) return fail("cannot create the TLS session");
    BIO *bio = BIO_new(socketMethod());
    if (!bio) return fail("cannot create the TLS socket layer");
    BIO_set_data(bio, new BioState{s});
    SSL_set_bio(ssl_, bio, bio);

    // An empty host means the local host, as in connectTcp, so the server-name extension and the
    // name check both use "localhost".
    const std::string name = host.empty() ? std::string("localhost") : host;
    if (!isIpLiteral(name)) SSL_set_tlsext_host_name(ssl_, name.c_str());
    // With SSL_set1_host, verification also checks the certificate's names against this host name
    // or address.
    if (settings.verifyServer && SSL_set1_host(ssl_, name.c_str()) != 1)
        return fail("invalid host name " + name);

    bool peerSpokeTls = false;
    SSL_set_msg_callback(ssl_, messageCallback);
    SSL_set_msg_callback_arg(ssl_, &peerSpokeTls);

    // The socket stays non-blocking for the life of the session. read and write wait in poll, so
    // shutdownSocket from another thread wakes them.
    net::setBlocking(s, false);
    for (;;) {
        int rc = SSL_connect(ssl_);
        if (rc == 1) break;
        int err = SSL_get_error(ssl_, rc);
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
            net::NetResult w = net::waitReady(s, err == SSL_ERROR_WANT_WRITE, deadline);
            if (w == net::NetResult::TimedOut) {
                SSL_set_msg_callback(ssl_, nullptr);
                if (peerSpokeTls) {
                    error = "TLS handshake timed out";
                    return SetupResult::TimedOut;
                }
                // A plain kdb+ server takes the TLS hello for a login: it
                // answers a byte or two, or nothing, and waits.
                auto *st = static_cast<BioState *>(BIO_get_data(bio));
                // If bytes arrived but none parsed as a TLS record, the peer spoke something else.
                // If no bytes arrived at all, the case stays a plain time-out.
                if (st && st->bytesRead > 0) {
                    error = "the server did not answer in TLS: it may not speak TLS";
                    return SetupResult::NotTls;
                }
                error = "no TLS answer from the server in time: it may not speak TLS";
                return SetupResult::TimedOut;
            }
            // A Failed wait falls through to the error report below.
            if (w == net::NetResult::Ok) continue;
        }
        std::string detail = takeOpenSslErrors();
        // The verify result is added because a certificate failure may leave only a generic
        // handshake error in the queue.
        long verify = SSL_get_verify_result(ssl_);
        if (verify != X509_V_OK) {
            if (!detail.empty()) detail += "; ";
            detail += std::string("certificate verification: ") + X509_verify_cert_error_string(verify);
        }
        // Without any OpenSSL text the cause was at the socket level, such as a reset or a close,
        // so the errno text from the socket seam is used.
        if (detail.empty()) detail = net::lastSocketError();
        SSL_set_msg_callback(ssl_, nullptr);
        // Any failure before a single TLS record came back, a plain close included, is reported as
        // the server not speaking TLS.
        if (!peerSpokeTls) {
            error = "the server did not answer in TLS: it may not speak TLS (" + detail + ")";
            return SetupResult::NotTls;
        }
        error = "TLS handshake failed: " + detail;
        return SetupResult::Failed;
    }
    SSL_set_msg_callback(ssl_, nullptr);
    return SetupResult::Ok;
}

// SSL_read_ex runs under the mutex while the poll wait runs outside it, so a writer on another
// thread can go on while this one waits. A read may need the socket to be writable, hence the
// WANT_WRITE case. A time-out gives -2 and a failed wait gives -1.
int64_t Session::read(void *data, size_t len, const net::Deadline &deadline) {
    for (;;) {
        size_t got = 0;
        int rc, err = 0;
        {
            std::lock_guard lock(mutex_);
            ERR_clear_error();
            rc = SSL_read_ex(ssl_, data, len, &got);
            if (rc <= 0) err = SSL_get_error(ssl_, rc);
        }
        if (rc > 0) return static_cast<int64_t>(got);
        // The peer sent close_notify, an orderly end.
        if (err == SSL_ERROR_ZERO_RETURN) return 0;
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
            net::NetResult w = net::waitReady(socket_, err == SSL_ERROR_WANT_WRITE, deadline);
            if (w == net::NetResult::Ok) continue;
            return w == net::NetResult::TimedOut ? -2 : -1;
        }
        ERR_clear_error();
        // A peer that closed without a TLS goodbye still closed the
        // connection in order.
        auto *st = static_cast<BioState *>(BIO_get_data(SSL_get_rbio(ssl_)));
        // End of stream at the TCP level without close_notify still returns 0, the same as an
        // orderly close.
        return st && st->eof ? 0 : -1;
    }
}

// Data already decrypted and buffered (SSL_pending) counts at once without touching the socket.
// Otherwise the raw socket is probed, and only when bytes are waiting does a peek run.
net::NetResult Session::probe() {
    std::lock_guard lock(mutex_);
    if (SSL_pending(ssl_) > 0) return net::NetResult::Ok;
    const net::NetResult waiting = net::probe(socket_);
    if (waiting != net::NetResult::Ok) return waiting;
    // The socket is non-blocking: the peek takes what records are there and
    // returns at once.
    ERR_clear_error();
    char byte;
    size_t got = 0;
    const int rc = SSL_peek_ex(ssl_, &byte, 1, &got);
    if (rc > 0) return net::NetResult::Ok;
    const int err = SSL_get_error(ssl_, rc);
    ERR_clear_error();
    if (err == SSL_ERROR_ZERO_RETURN) return net::NetResult::Closed;
    // A record that carried no data was taken and left nothing to read, which reports as TimedOut.
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) return net::NetResult::TimedOut;
    auto *st = static_cast<BioState *>(BIO_get_data(SSL_get_rbio(ssl_)));
    return st && st->eof ? net::NetResult::Closed : net::NetResult::Failed;
}

// Works like read. On a retry the same data and len are passed again, which OpenSSL requires after
// WANT_READ or WANT_WRITE. Without partial-write mode a success means all len bytes went.
int64_t Session::write(const void *data, size_t len, const net::Deadline &deadline) {
    for (;;) {
        size_t put = 0;
        int rc, err = 0;
        {
            std::lock_guard lock(mutex_);
            ERR_clear_error();
            rc = SSL_write_ex(ssl_, data, len, &put);
            if (rc <= 0) err = SSL_get_error(ssl_, rc);
        }
        if (rc > 0) return static_cast<int64_t>(put);
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
            net::NetResult w = net::waitReady(socket_, err == SSL_ERROR_WANT_WRITE, deadline);
            if (w == net::NetResult::Ok) continue;
            return w == net::NetResult::TimedOut ? -2 : -1;
        }
        ERR_clear_error();
        return -1;
    }
}

std::string Session::describe() const {
    std::lock_guard lock(mutex_);
    // Returns empty before connect has created the session.
    if (!ssl_) return {};
    return std::string(SSL_get_version(ssl_)) + " " + SSL_get_cipher_name(ssl_);
}

} // namespace kdb::tls
