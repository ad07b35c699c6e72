// A fake q server for tests: speaks the real kdb+ wire protocol on the
// loopback interface, answers queries from a script, and records what every
// client sent.
//
//   tolvex::test::FakeQServer server;                       // plain, anyone may log in
//   server.script("1+1", FakeQServer::Reply::value(kdb::kj(2)));
//   server.script("bad", FakeQServer::Reply::error("type"));
//   int h = kdb::khpunc("127.0.0.1", server.port(), "", 1000, 0);
//   K r = kdb::k(h, "1+1", (K)nullptr);                       // 2
//   server.received()[0].query == "1+1"
//
// Matching a message to the script: the "query" of a message is
//   - its text, when the body is a char vector ("1+1");
//   - for a general list whose first item is a char vector (a function or
//     lambda text with arguments): the second item's text when that is a
//     char vector (the wrapped query of (lambda; "query")), otherwise the
//     first item's text;
//   - empty otherwise.
// Unscripted queries get the default reply (the generic null (::) unless
// setDefaultReply changed it).
//
// A responder computes replies instead of the script: it sees every message
// that expects an answer (with its decoded value through Message::value())
// and returns the reply, or nothing to fall back on the script. Calls are
// made one at a time, so the responder may keep state of its own:
//   server.setResponder([n = 0](const FakeQServer::Message &m) mutable
//                           -> std::optional<FakeQServer::Reply> {
//       if (m.query.rfind("count", 0) != 0) return std::nullopt;
//       return FakeQServer::Reply::value(kdb::kj(++n));
//   });
//
// Synchronous messages get a response message. An asynchronous message of
// the send-back form (a two-item list of char vectors: lambda and query) is
// answered with the scripted reply for the query, sent as an asynchronous
// message; a scripted error goes back as the char vector
// "Async error: '<text>", as the usual send-back lambda reports it. Other
// asynchronous messages are only recorded.
//
// K values handed to the server are serialised at once on the caller's
// thread (and consumed); the server's threads never share K objects with the
// test. Everything is thread-safe; the destructor closes every connection
// and joins the server's threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kdb/core/k.h"

namespace tolvex::test {

class FakeQServer {
  public:
    struct Options {
        std::vector<std::string> users; // accepted "user:password" texts; empty = anyone
        int capability = 6;             // highest capability agreed: answers min(client's, this)
        bool answerHandshake = true;    // false: accept TCP, answer nothing (neither TLS nor the login)
        bool tls = false;               // TLS only, with the test certificate (caFile())
        bool compress = false;          // compress replies over 2000 bytes, even on loopback
        bool asyncSendBack = true;      // answer the asynchronous send-back form

        // Chained setters: FakeQServer server(FakeQServer::Options().tlsOnly().maxCapability(3));
        Options &acceptUsers(std::vector<std::string> v) {
            users = std::move(v);
            return *this;
        }
        Options &maxCapability(int v) {
            capability = v;
            return *this;
        }
        Options &neverAnswerHandshake() {
            answerHandshake = false;
            return *this;
        }
        Options &tlsOnly() {
            tls = true;
            return *this;
        }
        Options &compressReplies() {
            compress = true;
            return *this;
        }
        Options &noAsyncSendBack() {
            asyncSendBack = false;
            return *this;
        }
    };

    // How the server answers one query.
    class Reply {
      public:
        // A K value (consumed), after an optional delay.
        static Reply value(kdb::K x, int delayMs = 0);
        // A q error: the client's k() returns an error object with this text.
        static Reply error(const std::string &text, int delayMs = 0);
        // The header and part of the body, then the connection is closed.
        static Reply cutOff(int delayMs = 0);
        // The same with the message of x (consumed) cut in half.
        static Reply cutOffValue(kdb::K x, int delayMs = 0);
        // No answer at all: a synchronous client stays blocked.
        static Reply none();
        // The query is taken (and recorded, as if it ran), then the
        // connection is closed without an answer: a server that applied an
        // update and lost the link before it could answer.
        static Reply drop(int delayMs = 0);
        // A whole pre-serialised message (header included, uncompressed). The
        // bytes are shared, never copied per client: for very large replies.
        static Reply raw(std::shared_ptr<const std::string> message, int delayMs = 0);
        // The first `sent` bytes of a whole message (header included), then a
        // stall: nothing more, or with trickleMs > 0 one more byte every
        // trickleMs. The connection stays open until the client goes away.
        static Reply stall(std::shared_ptr<const std::string> message, size_t sent, int trickleMs = 0);

        // After this reply, one more response message carrying x
        // (consumed): a server that answers twice.
        Reply &followedBy(kdb::K x);

        Reply() = default;

      private:
        friend class FakeQServer;
        enum class Kind { Message, Error, CutOff, None, Stall, Drop };
        Kind kind_ = Kind::Message;
        std::shared_ptr<const std::string> message_; // whole message (Message, CutOff)
        std::string errorText_;
        int delayMs_ = 0;
        size_t stallAt_ = 0;                       // Stall: bytes sent before stalling
        int trickleMs_ = 0;                        // Stall: one more byte every this many ms (0: none)
        std::shared_ptr<const std::string> extra_; // a second response after this one
    };

    // One message received from a client.
    struct Message {
        int type = 0;            // 0 asynchronous, 1 synchronous, 2 response
        std::string query;       // see "Matching" above
        std::string function;    // first item of a (function; args) list, when a char vector
        bool compressed = false; // it arrived compressed
        std::string bytes;       // the whole message, uncompressed, header included
        int connection = 0;      // number of the client connection (1, 2, ... in login order)
        // The value, decoded now on the calling thread; the caller owns it.
        kdb::K value() const;
    };

    FakeQServer();
    explicit FakeQServer(Options options);
    ~FakeQServer();
    FakeQServer(const FakeQServer &) = delete;
    FakeQServer &operator=(const FakeQServer &) = delete;

    int port() const { return port_; }
    // PEM file of the CA that signed the TLS server's certificate (for
    // SSL_CA_CERT_FILE). The certificate names "localhost" and 127.0.0.1.
    static std::string caFile();

    void script(const std::string &query, Reply reply);
    void setDefaultReply(Reply reply);
    // Replaces the responder (an empty function removes it).
    using Responder = std::function<std::optional<Reply>(const Message &message)>;
    void setResponder(Responder responder);
    // Sends x (consumed) as an asynchronous message to every logged-in client.
    void publish(kdb::K x);
    // Sends these bytes (at least 8; the second is set to 0, asynchronous)
    // to every logged-in client: a publisher that sends garbage.
    void publishRaw(std::string bytes);
    // Closes every client connection (the clients see a broken connection).
    void dropConnections();
    // Logins from now on are answered only after ms (a slow server).
    void setHandshakeDelay(int ms) { handshakeDelayMs_.store(ms); }

    std::vector<Message> received() const;
    void clearReceived();
    // Waits until at least `count` messages were received; false on time-out.
    bool waitForMessages(size_t count, int timeoutMs) const;
    // Every login attempt, accepted or not, in order.
    struct Login {
        std::string credentials; // "user:password" as sent
        int capability = 0;      // the capability byte the client asked for
    };
    std::vector<Login> logins() const;
    // Clients logged in and still connected.
    size_t connectionCount() const;
    // Waits until exactly `count` clients are connected; false on time-out.
    bool waitForConnections(size_t count, int timeoutMs) const;

  private:
    std::atomic<int> handshakeDelayMs_{0};
    struct Conn;
    void acceptLoop();
    void publishMessage(std::shared_ptr<const std::string> message);
    void serve(std::shared_ptr<Conn> c);
    bool handshake(Conn &c);
    void handleMessage(Conn &c, int type, std::string &&bytes, bool compressed);
    bool sendReply(Conn &c, const Reply &reply, int type, bool sendBack);
    bool sendBytes(Conn &c, const std::string &message, int type);
    bool stall(Conn &c, const Reply &reply, int type);
    bool waitDelay(int ms);
    Reply lookup(const std::string &query) const;
    Reply answer(const Message &message);

    Options options_;
    int port_ = 0;
    int listenFd_ = -1;
    int wakeFds_[2] = {-1, -1};
    void *sslCtx_ = nullptr;
    std::thread acceptThread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    std::map<std::string, Reply> script_;
    Reply defaultReply_;
    std::shared_ptr<Responder> responder_;
    std::mutex responderMutex_; // one responder call at a time
    std::vector<Message> received_;
    std::vector<Login> logins_;
    std::vector<std::shared_ptr<Conn>> conns_;
    std::vector<std::thread> threads_;
    int loggedIn_ = 0;
    int nextConnection_ = 1;
};

} // namespace tolvex::test
