// TLS client sessions for the kdb+ layer (OpenSSL 3).
#pragma once

#include "kdb/core/socket.h"

#include <mutex>
#include <string>

struct ssl_st;
struct ssl_ctx_st;

namespace kdb::tls {

// The settings a TLS client reads from the environment at connect time:
// SSL_CA_CERT_FILE, SSL_CA_CERT_PATH and SSL_VERIFY_SERVER (NO switches
// verification off).
struct ClientSettings {
    std::string caFile; // empty: not set
    std::string caPath; // empty: not set
    bool verifyServer = true;
    static ClientSettings fromEnvironment();
};

// Outcome of set-up: Ok; NotTls (the peer never answered in TLS: it closed
// the connection or sent something else); TimedOut; Failed (the TLS set-up
// itself failed: certificate, protocol, trust store).
enum class SetupResult { Ok, NotTls, TimedOut, Failed };

// One TLS session over a connected socket. The socket is switched to
// non-blocking mode; reads and writes wait with poll, so that shutting the
// socket down from another thread ends them. Reads and writes may run on
// different threads at once.
class Session {
  public:
    Session() = default;
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    SetupResult connect(net::Socket s, const std::string &host, const ClientSettings &settings,
                        const net::Deadline &deadline, std::string &error);
    // Same results as the socket seam: bytes moved, 0 on orderly close, -1 on
    // error, -2 on time-out.
    int64_t read(void *data, size_t len, const net::Deadline &deadline);
    int64_t write(const void *data, size_t len, const net::Deadline &deadline);
    // Looks, without waiting, for application data waiting to be read: the
    // results of net::probe (TLS records that carry no data, such as session
    // tickets, are taken and count as nothing).
    net::NetResult probe();
    std::string describe() const; // protocol and cipher, for diagnostics

  private:
    ssl_ctx_st *ctx_ = nullptr;
    ssl_st *ssl_ = nullptr;
    net::Socket socket_ = net::InvalidSocket;
    mutable std::mutex mutex_; // OpenSSL calls on one session never overlap
};

// Text of the pending OpenSSL errors (clears the queue), "" when none.
std::string takeOpenSslErrors();

// The last TLS failure of the process, for sslInfo.
void setLastTlsError(const std::string &text);
std::string lastTlsError();

} // namespace kdb::tls
