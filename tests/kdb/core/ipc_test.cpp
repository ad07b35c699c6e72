// IPC against the fake q server: connecting (results, capability, TLS),
// synchronous, asynchronous and reading calls, errors, broken connections.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "kdb/core/k.h"
#include "kdb/core/ktest_util.h"
#include "kdb/core/socket.h"
#include "support/fake_q_server.h"
#include "support/test_certs.h"

// A reply of about 1 TB must make malloc fail (and not end the process)
// under ASan as well.
extern "C" const char *__asan_default_options() {
    return "allocator_may_return_null=1";
}

using namespace kdb;
using ktest::KPtr;
using tolvex::test::FakeQServer;
using Reply = FakeQServer::Reply;
using Clock = std::chrono::steady_clock;

namespace {

// Sets (or with a null value, removes) an environment variable for the life
// of the object.
class EnvVar {
  public:
    // The old value is saved before the change, so the destructor can put it back. A null value
    // unsets the variable.
    EnvVar(const char *name, const char *value) : name_(name) {
        if (const char *old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // Restores the saved value, or unsets the variable if it had none before.
    ~EnvVar() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

  private:
    // Kept as a pointer, not a copy; every caller here passes a string literal, which outlives the
    // object.
    const char *name_;
    // Empty when the variable was unset before the object was made.
    std::optional<std::string> old_;
};

// Clears the TLS variables so that the system trust store applies.
struct CleanTlsEnv {
    // Each member removes its variable on construction and restores it on destruction.
    EnvVar file{"SSL_CA_CERT_FILE", nullptr};
    EnvVar path{"SSL_CA_CERT_PATH", nullptr};
    EnvVar verify{"SSL_VERIFY_SERVER", nullptr};
};

// A port with nothing listening on it.
int closedPort() {
    // Binding with port 0 lets the system choose a free loopback port. The port is read back, and
    // the socket is closed so that nothing listens on it.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

std::string errorText() {
    // Reads the pending error through ee(nullptr). An empty string means no error object came
    // back.
    KPtr e(ee(nullptr));
    return e && e->t == KError ? e->s : "";
}

long long msSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Gives 0, step, 2 * step and so on; for example, longs(3, 1) is 0 1 2.
K longs(int64_t n, int64_t step) {
    K v = ktn(KLong, n);
    for (int64_t i = 0; i < n; ++i) kJ(v)[i] = i * step;
    return v;
}

// A whole message (little-endian, response) around a body given in hex.
std::shared_ptr<std::string> message(const std::string &bodyHex) {
    std::vector<uint8_t> body = ktest::hex(bodyHex);
    std::string m(8, '\0');
    m[0] = 1;
    m[1] = 2;
    const uint32_t len = static_cast<uint32_t>(8 + body.size());
    std::memcpy(m.data() + 4, &len, 4);
    m.append(body.begin(), body.end());
    return std::make_shared<std::string>(m);
}

std::string repeat(const std::string &s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// A fatal assertion here returns from this helper only, so a null result skips the comparison but
// not the rest of the test.
void expectSame(K expected, K actual) {
    ASSERT_NE(actual, nullptr);
    std::string why;
    EXPECT_TRUE(ktest::equal(expected, actual, why)) << why;
}

} // namespace

// ---------------------------------------------------------------------------
// Connection results
// ---------------------------------------------------------------------------
TEST(IpcConnect, ResultCodes) {
    CleanTlsEnv env;
    FakeQServer open;
    FakeQServer guarded(FakeQServer::Options().acceptUsers({"alice:secret"}));
    FakeQServer silent(FakeQServer::Options().neverAnswerHandshake());
    FakeQServer tlsServer(FakeQServer::Options().tlsOnly());
    FakeQServer tlsSilent(FakeQServer::Options().neverAnswerHandshake().tlsOnly());
    const int nowhere = closedPort();
    struct Case {
        const char *name;
        const char *host;
        int port;
        const char *credentials;
        int capability;
        int expected; // 1 stands for "a handle"
    } cases[] = {
        {"anyone accepted", "127.0.0.1", open.port(), "bob:pw", 0, 1},
        {"empty host is the local host", "", open.port(), "", 0, 1},
        {"known user", "localhost", guarded.port(), "alice:secret", 0, 1},
        {"wrong password", "127.0.0.1", guarded.port(), "alice:wrong", 0, 0},
        {"no credentials", "127.0.0.1", guarded.port(), "", 0, 0},
        {"connection refused", "127.0.0.1", nowhere, "", 0, -1},
        {"unknown host", "no-such-host.invalid", open.port(), "", 0, -1},
        {"handshake never answered", "127.0.0.1", silent.port(), "", 0, -2},
        {"TLS to a plain server", "127.0.0.1", open.port(), "", CapTls, -1},
        {"plain to a TLS server", "127.0.0.1", tlsServer.port(), "bob:pw", 0, -1},
        {"TLS, unknown authority", "localhost", tlsServer.port(), "", CapTls, -3},
        {"TLS server that never answers", "127.0.0.1", tlsSilent.port(), "", CapTls, -2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A short time-out where one is expected, a generous one elsewhere
        // (a loaded machine must not turn a refusal into a time-out).
        const bool timeout = c.expected == -2;
        auto start = Clock::now();
        int h = khpunc(c.host, c.port, c.credentials, timeout ? 300 : 5000, c.capability);
        if (timeout) {
            // With a 300 ms limit the call must return well within 2500 ms.
            EXPECT_LT(msSince(start), 2500);
        }
        if (c.expected == 1) {
            EXPECT_GT(h, 0);
            // A handle counts as good only if it also answers a query.
            KPtr r(k(h, "1+1", (K) nullptr));
            EXPECT_NE(r, nullptr);
        } else {
            EXPECT_EQ(h, c.expected);
            // Every failing case must leave an error text.
            EXPECT_FALSE(errorText().empty());
        }
        if (h > 0) kclose(h);
    }
    // What the server saw of the logins.
    auto logins = guarded.logins();
    ASSERT_EQ(logins.size(), 3u);
    EXPECT_EQ(logins[0].credentials, "alice:secret");
    EXPECT_EQ(logins[1].credentials, "alice:wrong");
    EXPECT_EQ(logins[0].capability, 3);
}

// Asking for large messages sends capability 6 to both servers, even the one whose maximum is 3.
// Asking for capability 0 sends 3.
TEST(IpcConnect, CapabilityNegotiation) {
    FakeQServer large(FakeQServer::Options().maxCapability(6));
    FakeQServer small(FakeQServer::Options().maxCapability(3));
    int h1 = khpunc("127.0.0.1", large.port(), "", 1000, CapLargeMessages);
    int h2 = khpunc("127.0.0.1", small.port(), "", 1000, CapLargeMessages);
    int h3 = khpunc("127.0.0.1", large.port(), "", 1000, 0);
    ASSERT_GT(h1, 0);
    ASSERT_GT(h2, 0);
    ASSERT_GT(h3, 0);
    EXPECT_EQ(large.logins()[0].capability, 6);
    EXPECT_EQ(small.logins()[0].capability, 6);
    EXPECT_EQ(large.logins()[1].capability, 3);

    // A message header over 2 GB is refused at once on a connection that
    // agreed on capability 3 (nothing is allocated, nothing waited for).
    auto huge = std::make_shared<std::string>(std::string("\x01\x02\x00\x01\x00\x00\x00\xc0", 8) + "\xf9");
    // The handle h2 is on the server with a maximum of 3; the error text and a return within 2000
    // ms show the header was refused at once.
    small.script("big", Reply::raw(huge));
    auto start = Clock::now();
    EXPECT_EQ(k(h2, "big", (K) nullptr), nullptr);
    EXPECT_LT(msSince(start), 2000);
    EXPECT_NE(errorText().find("over the limit of 2147483647 bytes"), std::string::npos);
    kclose(h1);
    kclose(h2);
    kclose(h3);
}

// ---------------------------------------------------------------------------
// TLS
// ---------------------------------------------------------------------------
TEST(IpcTls, VerificationFollowsTheEnvironment) {
    // For each case, the three TLS variables are set for that pass only; the EnvVar objects
    // restore them at the end of the pass.
    FakeQServer server(FakeQServer::Options().tlsOnly());
    server.script("til 3", Reply::value(longs(3, 1)));
    const std::string otherCa = tolvex::test::otherCaFile();
    const std::string testCa = FakeQServer::caFile();
    struct Case {
        const char *name;
        const char *caFile;
        const char *caPath;
        const char *verify;
        const char *host;
        int expected;
    } cases[] = {
        {"test CA trusted", testCa.c_str(), nullptr, nullptr, "localhost", 1},
        {"test CA trusted, IP address", testCa.c_str(), nullptr, nullptr, "127.0.0.1", 1},
        {"test CA folder trusted", nullptr, tolvex::test::testPki().caDir.c_str(), nullptr, "localhost", 1},
        {"another CA trusted", otherCa.c_str(), nullptr, nullptr, "localhost", -3},
        {"system store only", nullptr, nullptr, nullptr, "localhost", -3},
        {"verification off", nullptr, nullptr, "NO", "localhost", 1},
        {"verification off, case ignored", otherCa.c_str(), nullptr, "no", "127.0.0.1", 1},
        {"missing CA file", "/nonexistent/ca.pem", nullptr, nullptr, "localhost", -3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EnvVar file("SSL_CA_CERT_FILE", c.caFile);
        EnvVar path("SSL_CA_CERT_PATH", c.caPath);
        EnvVar verify("SSL_VERIFY_SERVER", c.verify);
        int h = khpunc(c.host, server.port(), "", 2000, CapTls);
        if (c.expected == 1) {
            ASSERT_GT(h, 0);
            KPtr r(k(h, "til 3", (K) nullptr));
            KPtr want(longs(3, 1));
            expectSame(want.get(), r.get());
            kclose(h);
        } else {
            EXPECT_EQ(h, c.expected);
        }
    }
}

TEST(IpcTls, FailureIsReportedThroughSslInfoAndEe) {
    CleanTlsEnv env;
    FakeQServer server(FakeQServer::Options().tlsOnly());
    // Without a trusted CA, the test certificate fails verification and the call gives -3.
    ASSERT_EQ(khpunc("localhost", server.port(), "", 2000, CapTls), -3);
    EXPECT_NE(errorText().find("certificate verify failed"), std::string::npos) << errorText();

    KPtr info(ee(sslInfo(nullptr)));
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(info->t, KDict);
    K keys = dictKeys(info.get());
    K vals = dictValues(info.get());
    ASSERT_EQ(keys->t, KSym);
    std::map<std::string, std::string> m;
    // Collects the keys of the sslInfo dictionary with their string values, for lookup by name.
    for (int64_t i = 0; i < keys->n; ++i) m[kS(keys)[i]] = std::string(charView(kK(vals)[i]));
    EXPECT_NE(m["SSLEAY_VERSION"].find("OpenSSL 3"), std::string::npos);
    EXPECT_EQ(m["SSL_VERIFY_SERVER"], "YES");
    EXPECT_NE(m["SSL_LAST_ERROR"].find("certificate verify failed"), std::string::npos)
        << m["SSL_LAST_ERROR"];
    {
        EnvVar file("SSL_CA_CERT_FILE", "/some/ca.pem");
        EnvVar verify("SSL_VERIFY_SERVER", "NO");
        KPtr again(sslInfo(nullptr));
        K v = dictValues(again.get());
        EXPECT_EQ(charView(kK(v)[1]), "/some/ca.pem");
        EXPECT_EQ(charView(kK(v)[3]), "NO");
    }
}

TEST(IpcTls, RefusedLoginInsideTlsGivesZero) {
    EnvVar file("SSL_CA_CERT_FILE", FakeQServer::caFile().c_str());
    FakeQServer server(FakeQServer::Options().acceptUsers({"u:p"}).tlsOnly());
    // A refused login inside TLS gives 0, as it does over plain TCP.
    EXPECT_EQ(khpunc("localhost", server.port(), "u:x", 2000, CapTls), 0);
    int h = khpunc("localhost", server.port(), "u:p", 2000, CapTls | CapLargeMessages);
    EXPECT_GT(h, 0);
    // Asking for TLS and large messages together sends capability 6, the same as asking for large
    // messages alone.
    EXPECT_EQ(server.logins().back().capability, 6);
    kclose(h);
}

// ---------------------------------------------------------------------------
// Queries
// ---------------------------------------------------------------------------
class IpcQuery : public ::testing::Test {
  protected:
    // Each test gets a fresh server and handle; a failed connection stops the test before it runs.
    void SetUp() override {
        h = khpunc("127.0.0.1", server.port(), "", 2000, 0);
        ASSERT_GT(h, 0);
    }
    void TearDown() override { kclose(h); }
    FakeQServer server;
    int h = 0;
};

// An unscripted query gives the generic null, and a scripted error comes back as an error object.
// The raw reply in the other byte order must decode to the same 1i.
TEST_F(IpcQuery, SynchronousReplies) {
    // Big-endian bytes of 1i, as a big-endian server would send them.
    auto bigEndian = std::make_shared<std::string>(
        std::string("\x00\x02\x00\x00\x00\x00\x00\x0d\xfa\x00\x00\x00\x01", 13));
    server.script("1+1", Reply::value(kj(2)));
    server.script("`a`b!1 2", Reply::value(xD(ktest::syms({"a", "b"}), longs(2, 1))));
    server.script("be", Reply::raw(bigEndian));
    server.script("slow", Reply::value(ki(7), 200));
    server.script("bad", Reply::error("type"));
    struct Case {
        const char *query;
        K expected;
    } cases[] = {
        {"1+1", kj(2)},
        {"`a`b!1 2", xD(ktest::syms({"a", "b"}), longs(2, 1))},
        {"be", ki(1)},
        {"slow", ki(7)},
        {"unscripted", kprim(KUnary, 0)},
        {"bad", krr("type")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query);
        KPtr want(c.expected);
        KPtr got(k(h, c.query, (K) nullptr));
        expectSame(want.get(), got.get());
    }
    // One message per query, the first synchronous (type 1) and uncompressed.
    auto got = server.received();
    ASSERT_EQ(got.size(), std::size(cases));
    EXPECT_EQ(got[0].type, 1);
    EXPECT_EQ(got[0].query, "1+1");
    EXPECT_FALSE(got[0].compressed);
}

TEST_F(IpcQuery, ArgumentsAreSentAsAList) {
    server.script("{x+y}", Reply::value(kj(3)));
    // Extra arguments go out with the function text as one general list: ("{x+y}"; 1; 2).
    KPtr r(k(h, "{x+y}", kj(1), kj(2), (K) nullptr));
    KPtr want(kj(3));
    expectSame(want.get(), r.get());
    K args[] = {kp("select from t"), ki(5)};
    KPtr r2(kv(h, "{[q;n] n sublist value q}", args, 2));
    // kv waits for its reply, but the server may still be recording the message, so the test waits
    // for two messages.
    ASSERT_TRUE(server.waitForMessages(2, 2000));
    auto got = server.received();
    EXPECT_EQ(got[0].function, "{x+y}");
    KPtr sent(got[0].value());
    KPtr expected(knk(3, kp("{x+y}"), kj(1), kj(2)));
    expectSame(expected.get(), sent.get());
    EXPECT_EQ(got[1].function, "{[q;n] n sublist value q}");
    EXPECT_EQ(got[1].query, "select from t");
}

TEST_F(IpcQuery, AsynchronousSendAndSendBack) {
    server.script("2+2", Reply::value(kj(4)));
    server.script("oops", Reply::error("length"));
    // An asynchronous send with -h returns the generic null at once, without waiting for any
    // reply.
    KPtr sent(k(-h, "a:1", (K) nullptr));
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(sent->t, KUnary);

    // The send-back form: (lambda; query) goes out asynchronously and the
    // answer comes back as an asynchronous message, read with a null text.
    const char *lambda = "{neg[.z.w] value x}";
    KPtr s1(k(-h, lambda, kp("2+2"), (K) nullptr));
    // A null text sends nothing and only reads the next incoming message.
    KPtr back(k(h, (const char *)nullptr));
    KPtr four(kj(4));
    expectSame(four.get(), back.get());
    KPtr s2(k(-h, lambda, kp("oops"), (K) nullptr));
    KPtr err(k(h, (const char *)nullptr));
    ASSERT_NE(err, nullptr);
    ASSERT_EQ(err->t, KChar);
    // An error in the sent-back message arrives as a char vector prefixed "Async error: ", not as
    // an error object.
    EXPECT_EQ(charView(err.get()), "Async error: 'length");

    auto got = server.received();
    ASSERT_EQ(got.size(), 3u);
    // Asynchronous messages are recorded as type 0.
    EXPECT_EQ(got[0].type, 0);
    EXPECT_EQ(got[0].query, "a:1");
    EXPECT_EQ(got[1].type, 0);
    EXPECT_EQ(got[1].function, lambda);
    EXPECT_EQ(got[1].query, "2+2");
}

TEST_F(IpcQuery, ResponderComputesRepliesWithStateAndFallsBackToTheScript) {
    server.script("1+1", Reply::value(kj(2)));
    // Answers "{x+y}" calls from their arguments, counting the calls; says
    // nothing about other messages.
    server.setResponder([calls = 0](const FakeQServer::Message &m) mutable -> std::optional<Reply> {
        if (m.function != "{x+y}") return std::nullopt;
        KPtr v(m.value());
        // Adds both arguments plus 100 times the call count: 1 + 2 + 100 gives 103 for the first
        // call, and 3 + 4 + 200 gives 207 for the second.
        return Reply::value(kj(kK(v.get())[1]->j + kK(v.get())[2]->j + 100 * ++calls));
    });
    KPtr a(k(h, "{x+y}", kj(1), kj(2), (K) nullptr));
    KPtr b(k(h, "{x+y}", kj(3), kj(4), (K) nullptr));
    KPtr c(k(h, "1+1", (K) nullptr));
    KPtr d(k(h, "unscripted", (K) nullptr));
    ASSERT_TRUE(a && b && c && d);
    EXPECT_EQ(a->j, 103);
    EXPECT_EQ(b->j, 207);
    EXPECT_EQ(c->j, 2) << "the script answers what the responder leaves";
    EXPECT_EQ(d->t, KUnary);

    // The send-back form goes through the responder too.
    server.setResponder([](const FakeQServer::Message &m) -> std::optional<Reply> {
        return m.query == "2+2" ? std::optional<Reply>(Reply::value(kj(5))) : std::nullopt;
    });
    KPtr s(k(-h, "{neg[.z.w] value x}", kp("2+2"), (K) nullptr));
    KPtr back(k(h, (const char *)nullptr));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->j, 5);
    // Removing the responder leaves only the script, which answers "1+1" again.
    server.setResponder(nullptr);
    KPtr e(k(h, "1+1", (K) nullptr));
    EXPECT_EQ(e->j, 2);
    // Six messages arrived: a, b, c, d, the send-back and the last "1+1".
    EXPECT_EQ(server.received().size(), 6u);
}

TEST_F(IpcQuery, PublishedMessagesAreReadAndSkippedBySyncCalls) {
    // The server must have the connection before it can publish to it.
    ASSERT_TRUE(server.waitForConnections(1, 2000));
    server.publish(knk(3, kp("upd"), ks("trade"), longs(3, 2)));
    // A null text reads the published update as it arrives: a three-item list.
    KPtr msg(k(h, (const char *)nullptr));
    ASSERT_NE(msg, nullptr);
    ASSERT_EQ(msg->t, KMixed);
    ASSERT_EQ(msg->n, 3);
    EXPECT_STREQ(kK(msg.get())[1]->s, "trade");

    // An update published before a synchronous call is skipped by it.
    server.script("x", Reply::value(kj(42)));
    server.publish(ks("update"));
    // The update published just before is not taken for this call's answer.
    KPtr r(k(h, "x", (K) nullptr));
    KPtr want(kj(42));
    expectSame(want.get(), r.get());
}

TEST_F(IpcQuery, CompressedRepliesDecode) {
    FakeQServer packing(FakeQServer::Options().compressReplies());
    int h2 = khpunc("127.0.0.1", packing.port(), "", 2000, 0);
    ASSERT_GT(h2, 0);
    KPtr value(longs(20000, 0)); // all zeros: compresses well
    KPtr bytes(b9(3, value.get()));
    // Checks first that the value does compress, or the reply could go out plain and the test
    // would show nothing.
    ASSERT_FALSE(compressMessage(kG(bytes.get()), static_cast<size_t>(bytes->n)).empty());
    packing.script("zeros", Reply::value(r1(value.get())));
    KPtr r(k(h2, "zeros", (K) nullptr));
    expectSame(value.get(), r.get());
    // Sends on the local host stay uncompressed.
    KPtr big(k(h2, "zeros", r1(value.get()), (K) nullptr));
    ASSERT_TRUE(packing.waitForMessages(2, 2000));
    EXPECT_FALSE(packing.received()[1].compressed);
    kclose(h2);
}

TEST_F(IpcQuery, LargeRepliesDecode) {
    // Big simple vectors are read straight into the vector; other shapes
    // and the other byte order go through the whole-message decoder.
    K sorted = longs(300000, 3);
    sorted->u = AttrSorted;
    // 3 << 20 gives 3145728 chars.
    K text = ktn(KChar, 3 << 20);
    for (int64_t i = 0; i < text->n; ++i) kC(text)[i] = static_cast<char>('a' + i % 26);
    K table = xT(xD(ktest::syms({"a", "b"}), knk(2, longs(100000, 1), longs(100000, 2))));
    K nested = knk(2, longs(200000, 5), kp("tail"));
    std::string bigEndian("\x00\x02\x00\x00\x00\x20\x00\x0e\x06\x00\x00\x08\x00\x00", 14);
    // 0x80000 gives 524288 ints, written one by one in the other byte order to match the hand-made
    // reply.
    K beInts = ktn(KInt, 0x80000);
    for (int i = 0; i < 0x80000; ++i) {
        uint32_t v = static_cast<uint32_t>(i);
        char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        bigEndian.append(b, 4);
        kI(beInts)[i] = i;
    }
    server.script("be", Reply::raw(std::make_shared<std::string>(bigEndian)));
    struct Case {
        const char *query;
        K value;
    } cases[] = {{"sorted", sorted}, {"text", text}, {"table", table}, {"nested", nested}, {"be", beInts}};
    for (const Case &c : cases) {
        // The "be" case has its raw reply scripted above. The others are scripted with an extra
        // reference, so both the script and want own one.
        if (std::string(c.query) != "be") server.script(c.query, Reply::value(r1(c.value)));
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query);
        KPtr want(c.value);
        KPtr got(k(h, c.query, (K) nullptr));
        expectSame(want.get(), got.get());
        if (got) {
            // The sorted attribute must come through on the large path as well.
            EXPECT_EQ(got->u, want->u);
        }
    }
    // After the large replies, the connection still answers a small query.
    KPtr small(k(h, "1+1", (K) nullptr));
    EXPECT_NE(small, nullptr);
}

TEST_F(IpcQuery, ReplyCutOffInTheMiddleGivesNull) {
    server.script("cut", Reply::cutOff());
    server.script("bigcut", Reply::cutOffValue(longs(1 << 20, 1)));
    // The cut-off large reply is tried on a second handle, so h stays unbroken until the "cut"
    // case.
    int h2 = khpunc("127.0.0.1", server.port(), "", 2000, 0);
    EXPECT_EQ(k(h2, "bigcut", (K) nullptr), nullptr);
    kclose(h2);
    EXPECT_EQ(k(h, "cut", (K) nullptr), nullptr);
    EXPECT_FALSE(errorText().empty());
    // The connection stays broken until it is closed.
    EXPECT_EQ(k(h, "1+1", (K) nullptr), nullptr);
    // Both the synchronous and the asynchronous form fail on the broken handle.
    EXPECT_EQ(k(-h, "1+1", (K) nullptr), nullptr);
}

TEST_F(IpcQuery, ServerClosingGivesNull) {
    // The server must have the connection before dropping it, or nothing would be closed.
    ASSERT_TRUE(server.waitForConnections(1, 2000));
    server.dropConnections();
    EXPECT_EQ(k(h, (const char *)nullptr), nullptr);
}

// Whether a failed request may have reached the server: only a request that
// was certainly never written may be sent again.
TEST(IpcSent, AFailureSaysWhetherTheRequestWasWritten) {
    EnvVar file("SSL_CA_CERT_FILE", FakeQServer::caFile().c_str());
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        FakeQServer server(tls ? FakeQServer::Options().tlsOnly() : FakeQServer::Options());
        server.script("upd", Reply::drop());
        server.script("1+1", Reply::value(kj(2)));
        const int caps = tls ? CapTls : 0;

        // The server takes the update and drops the link before answering.
        int h = khpunc("localhost", server.port(), "", 2000, caps);
        ASSERT_GT(h, 0);
        KPtr two(k(h, "1+1", (K) nullptr));
        ASSERT_NE(two, nullptr);
        EXPECT_EQ(k(h, "upd", (K) nullptr), nullptr);
        EXPECT_EQ(lastCallFailure(), CallFailure::Broken) << errorText();
        // The server received both "1+1" and "upd", so the update may have taken effect.
        EXPECT_EQ(server.received().size(), 2u);
        // Once broken, nothing more is written.
        EXPECT_EQ(k(h, "upd", (K) nullptr), nullptr);
        EXPECT_EQ(lastCallFailure(), CallFailure::NotSent);
        EXPECT_EQ(k(-h, "upd", (K) nullptr), nullptr);
        EXPECT_EQ(lastCallFailure(), CallFailure::NotSent);
        kclose(h);

        // The server went away while the link was idle (a restart
        // overnight): the next request finds it closed before writing.
        h = khpunc("localhost", server.port(), "", 2000, caps);
        ASSERT_GT(h, 0);
        KPtr again(k(h, "1+1", (K) nullptr));
        ASSERT_NE(again, nullptr);
        server.dropConnections();
        ASSERT_TRUE(server.waitForConnections(0, 2000));
        // Gives the close time to reach the client socket before the next write is tried.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(k(h, "upd", (K) nullptr), nullptr);
        EXPECT_EQ(lastCallFailure(), CallFailure::NotSent);
        EXPECT_NE(errorText().find("the server had closed the connection before the query was sent"),
                  std::string::npos)
            << errorText();
        // Only the first "1+1", the first "upd" and the second "1+1" arrived.
        EXPECT_EQ(server.received().size(), 3u) << "the update never arrived";
        kclose(h);
    }
}

TEST_F(IpcQuery, AResponseNoRequestAwaitsIsDroppedBeforeTheNextRequest) {
    // A server that answers "a" twice.
    server.script("a", Reply::value(kj(1)).followedBy(kj(99)));
    server.script("b", Reply::value(kj(2)));
    server.script("c", Reply::value(kj(3)));
    KPtr a(k(h, "a", (K) nullptr));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->j, 1);
    // Nothing extra was pending when "a" was answered.
    EXPECT_EQ(lastCallDroppedResponses(), 0);
    ASSERT_TRUE(server.waitForMessages(1, 2000));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // An update published meanwhile is skipped without a word, as always.
    server.publish(ks("update"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    KPtr b(k(h, "b", (K) nullptr));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->j, 2) << "the extra response is not taken for b's answer";
    // The value 1 counts the extra response dropped before "b". The published update is skipped
    // without being counted.
    EXPECT_EQ(lastCallDroppedResponses(), 1);
    KPtr c(k(h, "c", (K) nullptr));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->j, 3);
    // The count is per call and goes back to 0 for "c".
    EXPECT_EQ(lastCallDroppedResponses(), 0);
}

TEST_F(IpcQuery, InvalidHandles) {
    // The handle h + 1000 was never opened.
    EXPECT_EQ(k(h + 1000, "1", (K) nullptr), nullptr);
    EXPECT_NE(errorText().find("invalid handle"), std::string::npos);
    // Arguments are consumed even when the handle is invalid (ASan checks leaks).
    EXPECT_EQ(k(-(h + 1000), "f", kp("abc"), (K) nullptr), nullptr);
    // Closing a handle that was never opened is accepted without effect.
    kclose(h + 1000); // harmless
}

// The loop tries both a blocked query and a blocked plain read (null text).
TEST(IpcClose, CloseFromAnotherThreadEndsABlockedCall) {
    FakeQServer server;
    server.script("forever", Reply::none());
    for (const char *query : {"forever", (const char *)nullptr}) {
        SCOPED_TRACE(query ? query : "read");
        int h = khpunc("127.0.0.1", server.port(), "", 2000, 0);
        ASSERT_GT(h, 0);
        // The flag makes sure the call has started before it is timed.
        std::atomic<bool> started{false};
        auto blocked = std::async(std::launch::async, [&] {
            started = true;
            return k(h, query, (K) nullptr);
        });
        while (!started) std::this_thread::yield();
        // Still running after 200 ms shows the call is blocked, with the server never answering.
        EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
        kclose(h);
        // After kclose, the blocked call must return null within 5 seconds, and the handle is no
        // longer usable.
        ASSERT_EQ(blocked.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        EXPECT_EQ(blocked.get(), nullptr);
        EXPECT_EQ(k(h, "1", (K) nullptr), nullptr);
    }
}

// ---------------------------------------------------------------------------
// Hostile replies
// ---------------------------------------------------------------------------
TEST_F(IpcQuery, MalformedRepliesAreNamedAndTheConnectionStays) {
    // A compressed reply whose uncompressed length is absurd for its stream.
    K big = longs(4000, 0);
    KPtr bigBytes(b9(3, big));
    r0(big);
    std::string packed = compressMessage(kG(bigBytes.get()), static_cast<size_t>(bigBytes->n));
    ASSERT_FALSE(packed.empty());
    // Byte 1 is set to 2, the response type. Bytes 8 to 11 are the stream's uncompressed length,
    // as in the hand-made stream of the compression tests, and are set to all ones.
    packed[1] = 2;
    for (int i = 8; i < 12; ++i) packed[i] = '\xff';
    struct Case {
        const char *what;
        std::shared_ptr<std::string> reply;
        const char *reason;
    } cases[] = {
        {"count beyond the message", message("0700ffffff7f0100000000000000"), "count exceeds the message"},
        {"unknown type", message("4d00"), "unknown type 77"},
        {"bad attribute", message("06090100000001000000"), "bad attribute"},
        {"unterminated text", message("f5616263"), "unterminated text"},
        {"trailing bytes", message("fa0100000000"), "bytes left after the value"},
        {"nesting too deep", message(repeat("000001000000", 4200) + "fa01000000"), "nesting too deep"},
        {"corrupt compression", std::make_shared<std::string>(packed), "corrupt compressed message"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        server.script(c.what, Reply::raw(c.reply));
        EXPECT_EQ(k(h, c.what, (K) nullptr), nullptr);
        EXPECT_EQ(lastCallFailure(), CallFailure::Malformed);
        // Each malformed body is named by its reason after a common prefix, and the failure is
        // Malformed rather than Broken.
        EXPECT_EQ(errorText(), std::string("malformed reply: ") + c.reason);
        // The whole message was read: the next query is answered.
        KPtr next(k(h, "1+1", (K) nullptr));
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(lastCallFailure(), CallFailure::None);
    }
    // A server's own error stays an error object, whatever its text says.
    server.script("says badmsg", Reply::error("badmsg: count exceeds the message"));
    KPtr e(k(h, "says badmsg", (K) nullptr));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->t, KError);
    EXPECT_EQ(lastCallFailure(), CallFailure::None);
}

// These problems are in the message header or the stream itself, so the failure is Broken rather
// than Malformed.
TEST(IpcHostile, BrokenStreamsSayWhy) {
    FakeQServer server;
    struct Case {
        const char *what;
        std::string reply;
        const char *reason;
    } cases[] = {
        {"a 1 TB length", std::string("\x01\x02\x00\xff\xff\xff\xff\xff", 8),
         "the server announced a message of 1099511627775 bytes, over the limit of 2147483647 bytes"},
        // (The fake server puts the message type in the second byte.)
        {"garbage", "HTTP/1.1 400 Bad Request\r\n\r\n",
         "the server sent bytes that are not a kdb+ message (header 480254502f312e31)"},
        {"an empty body", std::string("\x01\x02\x00\x00\x08\x00\x00\x00", 8),
         "the server sent a message of 8 bytes, too short to hold a value"},
        {"cut off", "", "the server closed the connection in the middle of a message"},
    };
    server.script("cut off", Reply::cutOff());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // An empty reply marks the case scripted before the loop as a cut-off.
        if (!c.reply.empty()) server.script(c.what, Reply::raw(std::make_shared<std::string>(c.reply)));
        int h = khpunc("127.0.0.1", server.port(), "", 2000, 0);
        ASSERT_GT(h, 0);
        EXPECT_EQ(k(h, c.what, (K) nullptr), nullptr);
        EXPECT_EQ(lastCallFailure(), CallFailure::Broken);
        EXPECT_NE(errorText().find(c.reason), std::string::npos) << errorText();
        // The stream is out of step: the connection is given up, and a
        // later request is never written.
        EXPECT_EQ(k(h, "1+1", (K) nullptr), nullptr);
        EXPECT_EQ(lastCallFailure(), CallFailure::NotSent);
        kclose(h);
    }
}

// Checks the socket options right after connecting: keep-alive on and, where the platform defines
// TCP_KEEPIDLE, 60 seconds idle before probes.
TEST(IpcHostile, ConnectionsUseTcpKeepAlive) {
    FakeQServer server;
    net::Socket s = net::InvalidSocket;
    std::string error;
    ASSERT_EQ(net::connectTcp("127.0.0.1", server.port(), net::Deadline(2000), s, error), net::NetResult::Ok);
    int on = 0, idle = 0;
    socklen_t len = sizeof on;
    EXPECT_EQ(getsockopt(static_cast<int>(s), SOL_SOCKET, SO_KEEPALIVE, &on, &len), 0);
    EXPECT_EQ(on, 1);
#ifdef TCP_KEEPIDLE
    len = sizeof idle;
    EXPECT_EQ(getsockopt(static_cast<int>(s), IPPROTO_TCP, TCP_KEEPIDLE, &idle, &len), 0);
    EXPECT_EQ(idle, 60);
#endif
    net::closeSocket(s);
}

namespace {
// A plain kdb+ server as a TLS client meets it: it takes the TLS hello for a
// login, answers with one capability byte and waits for more.
class LoginOnlyPeer {
  public:
    // Binds a free loopback port and lets one thread accept one client. The thread reads single
    // bytes until a zero byte or the end of input, sends one capability byte, then drains
    // everything until the client closes.
    LoginOnlyPeer() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
        listen(fd_, 1);
        thread_ = std::thread([this] {
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            char ch = 1;
            while (ch != 0 && recv(c, &ch, 1, 0) == 1) {
            }
            (void)!send(c, "\x03", 1, MSG_NOSIGNAL);
            char buf[512];
            while (recv(c, buf, sizeof buf, 0) > 0) {
            }
            close(c);
        });
    }
    // The listening socket is shut down before the join, so a thread still blocked in accept gets
    // an error and returns.
    ~LoginOnlyPeer() {
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
        close(fd_);
    }
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};
} // namespace

// The error text must say which side may not speak TLS. Only the case with an answering peer gets
// a long time-out.
TEST(IpcTls, MismatchSaysWhichSideMaySpeakTls) {
    CleanTlsEnv env;
    LoginOnlyPeer plainPeer;
    FakeQServer silentPlain(FakeQServer::Options().neverAnswerHandshake());
    FakeQServer tlsServer(FakeQServer::Options().tlsOnly());
    struct Case {
        const char *what;
        int port;
        int capability;
        int expected;
        const char *reason;
        // The peer that answers gets a generous time-out, so that a loaded
        // machine cannot turn its answer into a time-out.
        int timeoutMs;
    } cases[] = {
        {"TLS to a server that answers the hello as a login", plainPeer.port(), CapTls, -1,
         "the server did not answer in TLS: it may not speak TLS", 10000},
        {"TLS to a plain server that stays silent", silentPlain.port(), CapTls, -2,
         "no TLS answer from the server in time: it may not speak TLS", 500},
        {"a plain login to a TLS server", tlsServer.port(), 0, -2,
         "no answer to the handshake (the server may require TLS)", 500},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(khpunc("127.0.0.1", c.port, "", c.timeoutMs, c.capability), c.expected);
        EXPECT_NE(errorText().find(c.reason), std::string::npos) << errorText();
    }
}

// ---------------------------------------------------------------------------
// Memory for an incoming message
// ---------------------------------------------------------------------------
namespace {
std::atomic<size_t> failedBytes{0};
// Stores the size of the failed allocation, so the test can check what the handler was given.
void recordFailure(size_t bytes) {
    failedBytes = bytes;
}
} // namespace

// The reply header announces a message of almost 1 TB. The handler must receive that size and the
// error text must contain wsfull.
TEST(IpcMemory, AllocationFailureCallsTheHandlerAndBreaksTheConnection) {
    {
        std::ifstream f("/proc/sys/vm/overcommit_memory");
        int mode = 0;
        // With overcommit mode 1 the allocation would succeed, so the test cannot fail it and is
        // skipped.
        if (f >> mode && mode == 1) GTEST_SKIP() << "the system grants any allocation";
    }
    FakeQServer server(FakeQServer::Options().maxCapability(6));
    // Only a header, announcing a message of almost 1 TB: the body is
    // allocated before any of it is read.
    auto huge = std::make_shared<std::string>(std::string("\x01\x02\x00\xff\xf0\xff\xff\xff", 8));
    server.script("huge", Reply::raw(huge));
    int h = khpunc("127.0.0.1", server.port(), "", 2000, CapLargeMessages);
    ASSERT_GT(h, 0);
    // The handler is set only around this call and cleared right after, so later tests run without
    // it.
    setAllocFailureHandler(recordFailure);
    EXPECT_EQ(k(h, "huge", (K) nullptr), nullptr);
    setAllocFailureHandler(nullptr);
    EXPECT_EQ(failedBytes.load(), 0xfffffffff0ull);
    EXPECT_NE(errorText().find("wsfull"), std::string::npos);
    kclose(h);
}
