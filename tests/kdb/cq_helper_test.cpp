// CQHelper's connection side against the fake q server: credentials from
// the defaults, the cache and plug-ins, the result codes of connecting, the
// TLS questions and TLS trust.
#include "kdb/cq_helper.h"

#include "base/settings.h"
#include "support/fake_q_server.h"
#include "support/temp_home.h"
#include "support/test_certs.h"
#include "ui/prompt.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLibrary>
#include <gtest/gtest.h>

#include <algorithm>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tolvex;
using tolvex::test::FakeQServer;

namespace {

// The default password; TearDown checks that no recorded prompt text or caption contains it.
const QString Secret = QStringLiteral("s3cr3t-Pw");

// Sets an environment variable for the life of the object.
class ScopedEnv {
  public:
    // Records whether the variable was set and its old value. A null value unsets it and anything
    // else sets it, for the object's lifetime.
    ScopedEnv(const char *name, const QByteArray &value) : name_(name) {
        had_ = qEnvironmentVariableIsSet(name);
        old_ = qgetenv(name);
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    // Restores the earlier state: the old value if there was one, otherwise the variable is
    // removed.
    ~ScopedEnv() {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

  private:
    // Kept as a pointer, so the name must outlive the object; every use here passes a string
    // literal.
    const char *name_;
    bool had_;
    QByteArray old_;
};

// A temporary home with recorded prompts answered by `answer`, and the TLS
// environment cleared.
class CQHelperTest : public ::testing::Test {
  protected:
    // Each test starts with an empty credential cache and a 2-second connect timeout. Prompts are
    // answered from answer, which is read when the prompt comes, so a test can change it between
    // connects.
    void SetUp() override {
        CQHelper::ClearCredentialCache();
        Prompt::setHandler([this](const PromptRequest &) {
            PromptAnswer a;
            a.button = answer;
            return a;
        });
        WriteSettingInt(key::ConnectTimeoutSec, 2);
    }
    void TearDown() override {
        // No message of any test may show the default password.
        for (const PromptRequest &r : Prompt::recorded()) {
            EXPECT_FALSE(r.text.contains(Secret)) << r.text.toStdString();
            EXPECT_FALSE(r.caption.contains(Secret));
        }
        // Clearing the cache again keeps credentials from reaching the next test.
        CQHelper::ClearCredentialCache();
    }

    QString local(const FakeQServer &s, const QString &rest = QString()) const {
        return QStringLiteral("`:127.0.0.1:%1").arg(s.port()) + rest;
    }
    // Copies the built test plug-in of that kind into the temporary home as auth_test_<kind>.so,
    // where LoadAuthPlugins finds it in these tests; a failed copy ends the test.
    void installPlugin(const char *kind) {
        const QString from = QStringLiteral(TOLVEX_AUTH_PLUGIN_DIR "/auth_test_%1.so").arg(kind);
        ASSERT_TRUE(QFile::copy(from, home.file(QStringLiteral("auth_test_%1.so").arg(kind))));
    }
    // Loads the library CQHelper gives for the method "testauth" and returns a symbol from it.
    // QLibrary leaves the library loaded when the object goes away, so the returned pointer stays
    // usable.
    template <typename T> T pluginExport(const char *name) {
        QLibrary lib(CQHelper::AuthPluginPath("testauth"));
        EXPECT_TRUE(lib.load());
        return reinterpret_cast<T>(lib.resolve(name));
    }
    // The number of times the plug-in made credentials, as counted by the plug-in itself.
    int credentialsMade() { return pluginExport<int (*)()>("TestCredentialsMade")(); }
    QStringList messages() const {
        QStringList out;
        for (const PromptRequest &r : Prompt::recorded()) out << r.text;
        return out;
    }

    // Declared before the environment guards, so the home exists first and is removed only after
    // they restore the variables.
    test::TempHome home;
    // All three TLS variables are cleared for every test and restored afterwards.
    ScopedEnv caFile{"SSL_CA_CERT_FILE", QByteArray()};
    ScopedEnv caPath{"SSL_CA_CERT_PATH", QByteArray()};
    ScopedEnv verify{"SSL_VERIFY_SERVER", QByteArray()};
    // No by default, so a TLS question is declined unless a test says otherwise.
    QMessageBox::StandardButton answer = QMessageBox::No;
};

// A port on which nothing listens.
int closedPort() {
    // Binds a loopback TCP socket to port 0 so the system picks a free port, reads which one it
    // was, and closes the socket; nothing listens there afterwards.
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

} // namespace

TEST_F(CQHelperTest, CredentialsFromTheConnectionStringOrTheDefaults) {
    struct Case {
        const char *user;
        const char *pass;
        const char *rest; // after "`:127.0.0.1:<port>"
        QString login;
    };
    const Case cases[] = {
        {"alice", "s3cr3t-Pw", "", "alice:" + Secret},
        {"alice", "s3cr3t-Pw", "::", "alice:" + Secret},
        {"alice", "s3cr3t-Pw", ":", "alice:" + Secret},
        {"alice", "s3cr3t-Pw", ":::", "alice:" + Secret},
        {"alice", "", "", "alice"},
        {"", "s3cr3t-Pw", "", ""}, // no default user: nothing is sent
        {"alice", "s3cr3t-Pw", ":bob:pw", "bob:pw"},
        {"alice", "s3cr3t-Pw", ":bob:p:w", "bob:p:w"}, // a colon in the password is kept
        {"alice", "s3cr3t-Pw", ":bob", "bob"},
    };
    FakeQServer server;
    for (const Case &c : cases) {
        WriteSettingString(key::DefUser, c.user);
        WriteSettingString(key::DefPass, c.pass);
        server.clearReceived();
        // Counting from the size before lets one server serve every case; each connect must add
        // exactly one login.
        const size_t before = server.logins().size();
        CQHelper q;
        // A positive result is the handle, which handle() also returns.
        const int h = q.Connect(local(server, c.rest));
        EXPECT_GT(h, 0) << c.rest;
        EXPECT_EQ(q.handle(), h);
        ASSERT_EQ(server.logins().size(), before + 1);
        EXPECT_EQ(QString::fromStdString(server.logins().back().credentials), c.login) << c.rest;
    }
    // No case may raise a prompt.
    EXPECT_TRUE(messages().isEmpty());
}

TEST_F(CQHelperTest, ShortFormsAndTheEmptyHost) {
    FakeQServer server;
    // Each of these must connect: no backquote-colon, a single backquote, an empty host before
    // "::", and doubled backquotes.
    for (const QString &s : {QStringLiteral("127.0.0.1:%1"), QStringLiteral("`127.0.0.1:%1"),
                             QStringLiteral("`::%1"), QStringLiteral("``127.0.0.1``:%1")}) {
        CQHelper q;
        EXPECT_GT(q.Connect(s.arg(server.port())), 0) << s.toStdString();
    }
    // Not normalised, ":127.0.0.1" is no host name.
    CQHelper q;
    EXPECT_EQ(q.Connect(QStringLiteral(":127.0.0.1:%1").arg(server.port())), -1);
}

// Logins report capability 3 by default and 6 once UseCapability is 1; b connects after the
// setting changes.
TEST_F(CQHelperTest, CapabilityFollowsUseCapability) {
    FakeQServer server;
    CQHelper a;
    ASSERT_GT(a.Connect(local(server)), 0);
    WriteSettingInt(key::UseCapability, 1);
    CQHelper b;
    ASSERT_GT(b.Connect(local(server)), 0);
    ASSERT_EQ(server.logins().size(), 2u);
    EXPECT_EQ(server.logins()[0].capability, 3);
    EXPECT_EQ(server.logins()[1].capability, 6);
}

// TLS is on and answer is Yes, so any TLS question would flip EnableTLS. The three failures must
// return -1 within 1.5 s, prompt nothing and leave TLS on.
TEST_F(CQHelperTest, UnreachableGivesMinusOneWithoutAMessage) {
    WriteSettingInt(key::EnableTLS, 1);
    answer = QMessageBox::Yes; // would flip TLS if anything asked
    CQHelper q;
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(q.Connect(QStringLiteral("`:127.0.0.1:%1:u:p").arg(closedPort())), -1);
    EXPECT_EQ(q.Connect(QStringLiteral("`:127.0.0.1")), -1); // port 0
    EXPECT_EQ(q.Connect(QStringLiteral("`:no-such-host.invalid:5001")), -1);
    EXPECT_LT(t.elapsed(), 1500);
    EXPECT_EQ(q.handle(), -1);
    EXPECT_TRUE(Prompt::recorded().isEmpty());
    EXPECT_EQ(GetSettingInt(key::EnableTLS), 1);
}

// With a 1-second timeout and a server that never finishes the handshake, Connect returns -2 after
// about a second.
TEST_F(CQHelperTest, SilentServerTimesOut) {
    WriteSettingInt(key::ConnectTimeoutSec, 1);
    FakeQServer server(FakeQServer::Options().neverAnswerHandshake());
    CQHelper q;
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(q.Connect(local(server)), -2);
    // The wait must lie between 0.9 and 4 seconds.
    EXPECT_GE(t.elapsed(), 900);
    EXPECT_LT(t.elapsed(), 4000);
    EXPECT_EQ(q.handle(), -1);
    EXPECT_TRUE(Prompt::recorded().isEmpty());
}

// 0 means the login was refused and -1 that the server is unreachable; neither replaces the handle
// already held.
TEST_F(CQHelperTest, RefusedLoginGivesZeroAndKeepsThePreviousHandle) {
    FakeQServer open;
    FakeQServer strict(FakeQServer::Options().acceptUsers({"alice:pw"}));
    CQHelper q;
    const int h = q.Connect(local(open));
    ASSERT_GT(h, 0);
    EXPECT_EQ(q.Connect(local(strict, ":bob:pw")), 0);
    EXPECT_EQ(q.handle(), h);
    EXPECT_EQ(q.Connect(QStringLiteral("`:127.0.0.1:%1").arg(closedPort())), -1);
    EXPECT_EQ(q.handle(), h);
    EXPECT_EQ(strict.logins().size(), 1u); // no retry without cached credentials
    // A new handle replaces (and closes) the old one.
    const int h2 = q.Connect(local(strict, ":alice:pw"));
    ASSERT_GT(h2, 0);
    EXPECT_EQ(q.handle(), h2);
    // Once h2 replaces h, the connection to open is closed, and strict keeps one connection.
    EXPECT_TRUE(open.waitForConnections(0, 2000));
    EXPECT_TRUE(strict.waitForConnections(1, 2000));
}

// A helper built from a handle borrows it: its Close forgets the handle without closing the
// connection. A helper that connected itself closes on Close and on destruction.
TEST_F(CQHelperTest, OwnedHandlesCloseAndBorrowedOnesDoNot) {
    FakeQServer server;
    auto owner = std::make_unique<CQHelper>();
    const int h = owner->Connect(local(server));
    ASSERT_GT(h, 0);
    EXPECT_TRUE(owner->ownsHandle());
    ASSERT_TRUE(server.waitForConnections(1, 2000));
    {
        CQHelper borrowed(h);
        EXPECT_FALSE(borrowed.ownsHandle());
        EXPECT_EQ(borrowed.handle(), h);
        borrowed.Close();
        EXPECT_EQ(borrowed.handle(), -1);
    }
    // The owner's handle still works.
    server.script("1+1", FakeQServer::Reply::value(kdb::kj(2)));
    // The query still works on h after the borrower's Close, and the server still counts one
    // connection.
    kdb::K r = kdb::k(h, "1+1", static_cast<kdb::K>(nullptr));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->j, 2);
    kdb::r0(r);
    EXPECT_EQ(server.connectionCount(), 1u);
    {
        // A handle it opened itself is its own to close.
        CQHelper borrowed(h);
        // Connect on a borrower opens a new connection, which that borrower then owns.
        const int own = borrowed.Connect(local(server));
        ASSERT_GT(own, 0);
        EXPECT_NE(own, h);
        EXPECT_TRUE(borrowed.ownsHandle());
        EXPECT_TRUE(server.waitForConnections(2, 2000));
    }
    // Leaving the block closes only the borrower's own connection.
    EXPECT_TRUE(server.waitForConnections(1, 2000));
    owner->Close();
    EXPECT_EQ(owner->handle(), -1);
    EXPECT_TRUE(server.waitForConnections(0, 2000));
    owner->Close(); // twice is harmless
    ASSERT_GT(owner->Connect(local(server)), 0);
    owner.reset(); // destruction closes
    EXPECT_TRUE(server.waitForConnections(0, 2000));
}

// The good test plug-in loads as "testauth", and the text "::testauth?alice" sends the credential
// to it.
TEST_F(CQHelperTest, CredentialsFromAPlugin) {
    installPlugin("good");
    CQHelper::LoadAuthPlugins();
    ASSERT_EQ(CQHelper::AuthMethodNames(), QStringList{"testauth"});
    FakeQServer server;

    CQHelper q;
    ASSERT_GT(q.Connect(local(server, "::testauth?alice")), 0);
    EXPECT_EQ(server.logins().back().credentials, "alice:tok1");
    // The plug-in gets the whole credential text, method name and "?" included,
    // first with a buffer of 4096 units, then with its answer's length + 2.
    EXPECT_EQ(QString::fromUtf16(pluginExport<const char16_t *(*)()>("TestLastInput")()), "testauth?alice");
    // The second call's buffer is the answer's length + 2: "alice:tok1" has 10 characters, giving
    // 12.
    EXPECT_EQ(pluginExport<int (*)()>("TestLastBufferSize")(), 12);
    EXPECT_TRUE(CQHelper::CredentialCacheContains("testauth?alice"));

    // The second time the cache answers; the plug-in is not asked.
    CQHelper q2;
    ASSERT_GT(q2.Connect(local(server, "::testauth?alice")), 0);
    EXPECT_EQ(server.logins().back().credentials, "alice:tok1");
    EXPECT_EQ(credentialsMade(), 1);
    EXPECT_TRUE(CQHelper::CredentialCacheContains("testauth?alice"));

    // A credential longer than the first buffer.
    ASSERT_GT(q2.Connect(local(server, "::testauth?long")), 0);
    // "long:" plus 5000 x's is 5005 units, past the first buffer of 4096.
    EXPECT_EQ(server.logins().back().credentials, "long:" + std::string(5000, 'x'));

    // The AuthMethod setting selects the plug-in for texts without "?"; an
    // empty text becomes the default credentials first.
    WriteSettingString(key::AuthMethod, "testauth");
    WriteSettingString(key::DefUser, "carol");
    WriteSettingString(key::DefPass, Secret);
    ASSERT_GT(q2.Connect(local(server)), 0);
    EXPECT_EQ(QString::fromUtf16(pluginExport<const char16_t *(*)()>("TestLastInput")()), "carol:" + Secret);
    // The plug-in receives the default credentials, "carol:" + Secret, and the login is that text
    // with ":tok3" after it.
    EXPECT_EQ(server.logins().back().credentials, "carol:" + Secret.toStdString() + ":tok3");
    EXPECT_TRUE(messages().isEmpty());
}

// The first connect caches alice:tok1. strict accepts only alice:tok2, so the cached answer is
// refused and the plug-in is asked once more.
TEST_F(CQHelperTest, RefusedCachedCredentialsAreResolvedAfreshOnce) {
    installPlugin("good");
    CQHelper::LoadAuthPlugins();
    FakeQServer open;
    FakeQServer strict(FakeQServer::Options().acceptUsers({"alice:tok2"}));
    CQHelper q;
    ASSERT_GT(q.Connect(local(open, "::testauth?alice")), 0); // caches alice:tok1
    const int h = q.Connect(local(strict, "::testauth?alice"));
    EXPECT_GT(h, 0);
    ASSERT_EQ(strict.logins().size(), 2u);
    EXPECT_EQ(strict.logins()[0].credentials, "alice:tok1"); // from the cache: refused
    EXPECT_EQ(strict.logins()[1].credentials, "alice:tok2"); // afresh: accepted
    EXPECT_EQ(credentialsMade(), 2);

    // Fresh credentials that are refused are not tried again.
    FakeQServer nobody(FakeQServer::Options().acceptUsers({"nobody:x"}));
    // With the cache cleared, the fresh answer is the only try; its refusal gives 0 and removes
    // the cache entry.
    CQHelper::ClearCredentialCache();
    EXPECT_EQ(q.Connect(local(nobody, "::testauth?alice")), 0);
    EXPECT_EQ(nobody.logins().size(), 1u);
    EXPECT_FALSE(CQHelper::CredentialCacheContains("testauth?alice"));
    // Cached and fresh both refused: two tries, then 0.
    ASSERT_GT(q.Connect(local(open, "::testauth?alice")), 0);
    EXPECT_EQ(q.Connect(local(nobody, "::testauth?alice")), 0);
    EXPECT_EQ(nobody.logins().size(), 3u);
}

// Of the four candidates, only the two test libraries load: the empty file and the directory named
// like a library are skipped.
TEST_F(CQHelperTest, BrokenPluginsGiveTheirMessages) {
    installPlugin("error");
    installPlugin("noproc");
    ASSERT_TRUE(QFile(home.file("auth_junk.so")).open(QIODevice::WriteOnly)); // not a library
    QDir().mkdir(home.file("authdir.so"));                                    // not a file
    CQHelper::LoadAuthPlugins();
    EXPECT_EQ(CQHelper::AuthMethodNames(), (QStringList{"errauth", "noproc"}));
    FakeQServer server;
    CQHelper q;

    // The erroring plug-in leads to a login with empty credentials and the first message; the
    // plug-in without the export leads to the second.
    EXPECT_GT(q.Connect(local(server, "::errauth?x")), 0); // empty credentials after the failure
    EXPECT_EQ(server.logins().back().credentials, "");
    EXPECT_GT(q.Connect(local(server, "::noproc?x")), 0);
    ASSERT_EQ(messages().size(), 2);
    EXPECT_EQ(messages()[0], "Selected Auth method returned ERROR: token service down");
    EXPECT_EQ(messages()[1], "Can't get proc address for GetCredentialString for selected Auth method ");
    // The empty answer is remembered like any other, until a server refuses it.
    EXPECT_TRUE(CQHelper::CredentialCacheContains("errauth?x"));

    // An unknown method falls back to the defaults, without a message.
    WriteSettingString(key::DefUser, "dave");
    // An unknown method name uses the default user, here plain "dave", and adds no message.
    EXPECT_GT(q.Connect(local(server, "::nosuch?x")), 0);
    EXPECT_EQ(server.logins().back().credentials, "dave");
    EXPECT_EQ(messages().size(), 2);
}

// The CA file is the fake server's authority. Answering No keeps TLS off and fails with -1 after
// one warning with Yes and No.
TEST_F(CQHelperTest, TlsOnlyServerAsksToTurnTlsOn) {
    ScopedEnv ca("SSL_CA_CERT_FILE", QByteArray::fromStdString(FakeQServer::caFile()));
    FakeQServer server(FakeQServer::Options().tlsOnly());
    WriteSettingString(key::DefUser, "alice");
    CQHelper q;
    answer = QMessageBox::No;
    EXPECT_EQ(q.Connect(local(server)), -1);
    EXPECT_EQ(GetSettingInt(key::EnableTLS), 0);
    ASSERT_EQ(Prompt::recorded().size(), 1);
    const PromptRequest r = Prompt::recorded()[0];
    EXPECT_EQ(
        r.text,
        "This instance only supports TLS connections, do you want to turn on TLS and try re-connecting?");
    EXPECT_EQ(r.buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(r.icon, QMessageBox::Warning);

    // Answering Yes turns TLS on and the connect succeeds. The reload shows the setting was
    // written, and only one prompt is raised.
    Prompt::clearRecorded();
    answer = QMessageBox::Yes;
    EXPECT_GT(q.Connect(local(server)), 0);
    EXPECT_EQ(GetSettingInt(key::EnableTLS), 1);
    settings::reload();
    EXPECT_EQ(GetSettingInt(key::EnableTLS), 1); // saved
    EXPECT_EQ(Prompt::recorded().size(), 1);
}

// With TLS on against a plain server, the question is to turn TLS off, and Yes does that before
// the connection succeeds.
TEST_F(CQHelperTest, PlainServerAsksToTurnTlsOff) {
    WriteSettingInt(key::EnableTLS, 1);
    FakeQServer server;
    CQHelper q;
    answer = QMessageBox::Yes;
    EXPECT_GT(q.Connect(local(server)), 0);
    ASSERT_EQ(Prompt::recorded().size(), 1);
    EXPECT_EQ(Prompt::recorded()[0].text,
              "This instance is not supporting TLS, do you want to turn off TLS and try re-connecting?");
    EXPECT_EQ(GetSettingInt(key::EnableTLS), 0);
}

// Three scopes, each with its own CA variable. The right authority connects; another authority
// gives -3 with two messages naming SSL_LAST_ERROR and the CA file; SSL_VERIFY_SERVER=NO accepts
// the other authority.
TEST_F(CQHelperTest, TlsTrustsTheConfiguredAuthorityOnly) {
    WriteSettingInt(key::EnableTLS, 1);
    WriteSettingString(key::DefUser, "alice");
    WriteSettingString(key::DefPass, Secret);
    FakeQServer server(FakeQServer::Options().tlsOnly());
    {
        ScopedEnv ca("SSL_CA_CERT_FILE", QByteArray::fromStdString(FakeQServer::caFile()));
        CQHelper q;
        EXPECT_GT(q.Connect(local(server)), 0);
        EXPECT_EQ(server.logins().back().credentials, "alice:" + Secret.toStdString());
        EXPECT_TRUE(Prompt::recorded().isEmpty());
    }
    {
        // An unknown authority: -3 and the TLS state in two messages.
        ScopedEnv ca("SSL_CA_CERT_FILE", QByteArray::fromStdString(test::otherCaFile()));
        CQHelper q;
        EXPECT_EQ(q.Connect(local(server)), -3);
        EXPECT_EQ(q.handle(), -1);
        ASSERT_EQ(Prompt::recorded().size(), 2);
        for (const PromptRequest &r : Prompt::recorded()) {
            EXPECT_TRUE(r.text.contains("SSL_LAST_ERROR")) << r.text.toStdString();
            EXPECT_TRUE(r.text.contains(QString::fromStdString(test::otherCaFile())));
        }
        EXPECT_EQ(GetSettingInt(key::EnableTLS), 1); // not a mismatch: nothing flipped
    }
    {
        // Unless verification is switched off.
        ScopedEnv ca("SSL_CA_CERT_FILE", QByteArray::fromStdString(test::otherCaFile()));
        ScopedEnv off("SSL_VERIFY_SERVER", "NO");
        CQHelper q;
        EXPECT_GT(q.Connect(local(server)), 0);
    }
}

// The size of a reply is that of its message on the wire: a compressed
// reply counts compressed; a q error is a reply too; a query that got no
// reply has none.
TEST_F(CQHelperTest, ReplyBytesAreTheMessageAsItCame) {
    // 100,000 zero longs, so a compressed reply shrinks far below the plain one.
    auto zeros = [] {
        kdb::K v = kdb::ktn(kdb::KLong, 100000);
        std::fill_n(kdb::kJ(v), 100000, 0);
        return v;
    };
    kdb::K plainMessage = kdb::b9(3, zeros());
    ASSERT_NE(plainMessage, nullptr);
    // plainBytes is the byte count of the plain encoded message, header included.
    const int64_t plainBytes = plainMessage->n;
    kdb::r0(plainMessage);

    FakeQServer plain;
    FakeQServer packed(FakeQServer::Options().compressReplies());
    for (FakeQServer *s : {&plain, &packed}) {
        s->script("zeros", FakeQServer::Reply::value(zeros()));
        s->script("bad", FakeQServer::Reply::error("type"));
        s->script("gone", FakeQServer::Reply::drop());
    }
    CQHelper q;
    ASSERT_GT(q.Connect(local(plain)), 0);
    // -1 before any query has had a reply.
    EXPECT_EQ(q.ReplyBytes(), -1);
    ASSERT_EQ(q.Run("zeros"), CQHelper::RunResult);
    EXPECT_EQ(q.ReplyBytes(), plainBytes);
    ASSERT_EQ(q.Run("bad"), CQHelper::RunError);
    EXPECT_EQ(q.ReplyBytes(), 8 + 1 + 5); // header, type, "type" and its NUL

    CQHelper c;
    ASSERT_GT(c.Connect(local(packed)), 0);
    ASSERT_EQ(c.Run("zeros"), CQHelper::RunResult);
    EXPECT_GT(c.ReplyBytes(), 8);
    // The compressed reply must be under a tenth of the plain size, while LastResult still holds
    // all 100,000 items.
    EXPECT_LT(c.ReplyBytes(), plainBytes / 10);
    EXPECT_EQ(c.LastResult()->n, 100000);

    // A dropped connection gives RunBroken and resets ReplyBytes to -1, even though the previous
    // query had a 14-byte reply.
    EXPECT_EQ(q.Run("gone"), CQHelper::RunBroken);
    EXPECT_EQ(q.ReplyBytes(), -1);
}
