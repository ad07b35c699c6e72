// The active connection without any window: switching servers, back and
// forward, the status texts, the critical check, the title text and the
// query log, all followed through the object's signals.
#include "workbench/active_connection.h"

#include "base/settings.h"
#include "kdb/query_runner.h"
#include "support/connect_wait.h"
#include "support/fake_q_server.h"
#include "support/temp_home.h"
#include "ui/prompt.h"

#include <QApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

using namespace tolvex;
using tolvex::test::connectAndWait;
using tolvex::test::FakeQServer;
using tolvex::test::settle;

namespace {

QString connOf(const FakeQServer &s) {
    return QString("`:127.0.0.1:%1").arg(s.port());
}

// Each test gets its own fixture: a temporary home, a new ActiveConnection, and a record of every
// prompt, status text, finished connect and piece of console text the object emits.
class ActiveConnectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Stands in for the confirmation dialogs. It records each question text and answers Yes or
        // No according to answerYes, so tests can drive the TLS-toggle and running-query paths
        // with no window.
        Prompt::setHandler([this](const PromptRequest &r) {
            asked << r.text;
            return PromptAnswer{answerYes ? QMessageBox::Yes : QMessageBox::No, {}};
        });
        // A status flagged as an error is stored with a leading "!". So "!Disconnected" means the
        // disconnected status was sent as an error.
        QObject::connect(&conn, &ActiveConnection::statusChanged,
                         [this](const QString &text, bool error) { status << (error ? "!" : "") + text; });
        // Each connect outcome is kept as a (connection text, result) pair. The tests read a
        // positive result as connected, a negative one as failed, and 0 for empty text.
        QObject::connect(&conn, &ActiveConnection::connectFinished,
                         [this](const QString &text, int result) { finished << qMakePair(text, result); });
        // All console output is joined into one string, so tests can look for whole lines such as
        // "\n! ...\n".
        QObject::connect(&conn, &ActiveConnection::consoleText, [this](const QString &t) { console += t; });
    }

    // Declared before conn, so members are built in this order. The temporary home therefore
    // exists before the ActiveConnection is constructed and outlives it.
    test::TempHome home;
    ActiveConnection conn;
    QStringList asked, status;
    QString console;
    QList<QPair<QString, int>> finished;
    // Defaults to Yes; tests set it to false to exercise the refusal path of a confirmation.
    bool answerYes = true;
};

} // namespace

TEST_F(ActiveConnectionTest, SwitchingServersKeepsBackAndForwardLists) {
    FakeQServer a, b, c;
    QSignalSpy changed(&conn, &ActiveConnection::activeChanged);
    // The typed text has no backtick and no leading colon. Active() still reports the normalised
    // connOf(a) form.
    EXPECT_GT(connectAndWait(conn, "127.0.0.1:" + QString::number(a.port())), 0);
    EXPECT_EQ(conn.Active(), connOf(a)) << "the typed text is normalised";
    EXPECT_EQ(status.last(), "Connected to " + connOf(a));
    EXPECT_TRUE(console.contains("\n! Server changed to " + connOf(a) + "\n"));
    // Connecting again to the server that is already active adds nothing to the back list and does
    // not fire activeChanged, so the count checked next stays 1.
    connectAndWait(conn, connOf(a));
    EXPECT_TRUE(conn.BackList().isEmpty()) << "the active server again adds nothing";
    EXPECT_EQ(changed.count(), 1);
    connectAndWait(conn, connOf(b));
    // Going back from b to a moves b onto the forward list. a was the only back entry, so the back
    // list ends up empty. settle waits for this connect, which starts aside, to finish.
    conn.ConnectPrevious();
    ASSERT_TRUE(settle(conn));
    EXPECT_EQ(conn.Active(), connOf(a));
    EXPECT_EQ(conn.ForwardList(), QStringList{connOf(b)});
    EXPECT_TRUE(conn.BackList().isEmpty());
    // A newly typed server (c) clears the forward list and pushes the previous active server (a)
    // onto the back list.
    connectAndWait(conn, connOf(c));
    EXPECT_TRUE(conn.ForwardList().isEmpty()) << "a new server empties the forward list";
    EXPECT_EQ(conn.BackList(), QStringList{connOf(a)});
    // Disconnect pushes the active server c onto the front of the back list, newest first: [c, a].
    conn.Disconnect();
    EXPECT_FALSE(conn.IsConnected());
    EXPECT_EQ(conn.BackList(), QStringList({connOf(c), connOf(a)}));
    EXPECT_EQ(status.last(), "!Disconnected");
    // Every connect reported its outcome by signal as well.
    EXPECT_EQ(finished.size(), 5);
    // Only the text of the first outcome is compared here; its result code is checked on the next
    // line.
    EXPECT_EQ(finished.first(), qMakePair(connOf(a), finished.first().second));
    EXPECT_GT(finished.first().second, 0);
}

TEST_F(ActiveConnectionTest, ARefusedOrUnansweredLoginSaysWhy) {
    // One server accepts only user ann with password "right"; the other accepts the connection but
    // never answers the handshake.
    FakeQServer guarded(FakeQServer::Options().acceptUsers({"ann:right"}));
    FakeQServer mute(FakeQServer::Options().neverAnswerHandshake());
    // A one-second timeout keeps the silent server's case short.
    WriteSettingInt(key::ConnectTimeoutSec, 1);
    const struct {
        QString conn;
        QString shown;
    } cases[] = {
        {QStringLiteral("127.0.0.1:%1:ann:wrong").arg(guarded.port()),
         QStringLiteral("Login refused by `:127.0.0.1:%1:ann:***: wrong user name or password")
             .arg(guarded.port())},
        {QStringLiteral("127.0.0.1:%1:ann:wrong").arg(mute.port()),
         QStringLiteral(
             "Can't connect to `:127.0.0.1:%1:ann:***: timed out (timeout: no answer to the handshake "
             "(the server may require TLS))")
             .arg(mute.port())},
    };
    // For each case, the error-form status and the whole console output must carry the same text,
    // with the password shown as "***". The console is cleared first so only this attempt's output
    // is compared.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.conn.toStdString());
        console.clear();
        connectAndWait(conn, c.conn);
        EXPECT_EQ(status.last(), "!" + c.shown);
        EXPECT_EQ(console, "\n! " + c.shown + "\n");
    }
}

TEST_F(ActiveConnectionTest, FailedConnectClearsTheActiveStringAndMasksThePassword) {
    FakeQServer a;
    connectAndWait(conn, connOf(a));
    // Nothing is expected to listen on port 1, so this connect fails with a negative result while
    // a is active.
    const int r = connectAndWait(conn, "127.0.0.1:1:ann:secret");
    EXPECT_LT(r, 0);
    EXPECT_FALSE(conn.IsConnected());
    // Why, in the status bar and on the console; never the password.
    EXPECT_TRUE(status.last().startsWith("!Can't connect to `:127.0.0.1:1:ann:***: "))
        << status.last().toStdString();
    EXPECT_GT(status.last().size(), 40) << "the reason follows";
    // mid(1) drops the leading "!" so the console line can be compared with the status text.
    EXPECT_TRUE(console.contains("\n! " + status.last().mid(1) + "\n")) << console.toStdString();
    EXPECT_FALSE(console.contains("secret"));
    EXPECT_EQ(finished.last().second, r);
    // The failed attempt leaves a as the previous entry, ready to go back to.
    EXPECT_EQ(conn.BackList(), QStringList{connOf(a)});
    // Empty text: only the status.
    EXPECT_EQ(connectAndWait(conn, QString()), 0);
    EXPECT_EQ(status.last(), "!Disconnected");
}

TEST_F(ActiveConnectionTest, CriticalMasksMatchTheConnectionOrTheServerPath) {
    FakeQServer a;
    // A semicolon-separated list of masks. The connection strings below show that "prod" and
    // "live" are the entries doing the matching.
    WriteSettingString(key::CriticalMasks, "prod;;live");
    QSignalSpy critical(&conn, &ActiveConnection::criticalChanged);
    // User "prod" with an empty password. The connection string then contains the mask "prod", so
    // the connection counts as critical.
    connectAndWait(conn, QString("127.0.0.1:%1:prod:").arg(a.port()));
    EXPECT_TRUE(conn.IsCritical());
    conn.Disconnect();
    EXPECT_FALSE(conn.IsCritical());
    connectAndWait(conn, connOf(a));
    EXPECT_FALSE(conn.IsCritical());
    // The masks are also tried against the server path. "Live" with a capital L does not match
    // "live".
    conn.SetActiveServerPath("Live\\Trade");
    EXPECT_FALSE(conn.IsCritical()) << "case matters";
    conn.SetActiveServerPath("live\\Trade");
    EXPECT_TRUE(conn.IsCritical());
    // Three changes: on at the first connect, off at Disconnect, and on at the lower-case path.
    // The plain connect and the capitalised path leave it false, so they add nothing.
    EXPECT_EQ(critical.count(), 3);
}

TEST_F(ActiveConnectionTest, TitleTextShowsHostPortAndPathsNeverThePassword) {
    FakeQServer a;
    // With no connection, the title is just the product name.
    EXPECT_EQ(conn.TitleText(), "Tolvex");
    connectAndWait(conn, QString("127.0.0.1:%1:user:secret").arg(a.port()));
    EXPECT_EQ(conn.TitleText(), QString("Tolvex - 127.0.0.1:%1").arg(a.port()));
    // Paths given one per line are joined with " | " inside parentheses after the host and port.
    conn.SetActiveServerPath("Prod\\Trade\nDev\\Trade");
    EXPECT_EQ(conn.TitleText(), QString("Tolvex - 127.0.0.1:%1 (Prod\\Trade | Dev\\Trade)").arg(a.port()));
    // TitleHostPort strips the backtick, an optional leading colon, and the user and password
    // fields. A bare host such as "`:h" stays "h".
    const std::pair<const char *, const char *> cases[] = {{"`:host:5001::", "host:5001"},
                                                           {"`host:5001", "host:5001"},
                                                           {"`:h:5001:u:p", "h:5001"},
                                                           {"`:h", "h"}};
    for (const auto &[in, out] : cases) EXPECT_EQ(ActiveConnection::TitleHostPort(in), out) << in;
}

TEST_F(ActiveConnectionTest, QueryLogGoesToTheDaysFileWithoutThePassword) {
    // Worked example of the name format: 9 February 2023 gives queries_2023.02.09.log.
    EXPECT_EQ(ActiveConnection::QueryLogName(QDate(2023, 2, 9)), "queries_2023.02.09.log");
    // A successful write returns 1. The log file lands in the home folder under today's name.
    ASSERT_EQ(conn.LogQuery("`:h:5001:user:secret", "q1", "select from t"), 1);
    QFile f(home.file(ActiveConnection::QueryLogName(QDate::currentDate())));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
    ASSERT_GE(lines.size(), 2);
    // Each entry is a header line that starts with "/ " and ends with the masked connection and
    // the source ("q1"), followed by the query indented by two spaces.
    EXPECT_TRUE(lines[0].startsWith("/ "));
    EXPECT_TRUE(lines[0].endsWith(" on `:h:5001:user:*** from q1")) << lines[0].toStdString();
    EXPECT_EQ(lines[1], "  select from t");
    // A log that cannot be written is reported.
    settings::setHomeFolder(home.file("missing/folder"));
    EXPECT_EQ(conn.LogQuery("`:h:5001", "q1", "1+1"), 0);
    EXPECT_EQ(Prompt::recorded().size(), 1);
    EXPECT_EQ(Prompt::recorded().last().caption, "Error");
}

TEST_F(ActiveConnectionTest, TlsToggleAsksWhileConnectedAndARunningQueryIsKeptOnNo) {
    FakeQServer a, b;
    // While disconnected, toggling only changes the setting and asks nothing. The second toggle
    // below returns the setting to 0 before connecting.
    conn.ToggleTls();
    EXPECT_EQ(GetSettingInt(key::EnableTLS), 1);
    EXPECT_TRUE(asked.isEmpty()) << "disconnected: only the setting";
    conn.ToggleTls();
    ASSERT_GT(connectAndWait(conn, connOf(a)), 0);
    answerYes = false;
    // While connected, the question is asked. Answering No leaves the setting at 0.
    conn.ToggleTls();
    EXPECT_EQ(GetSettingInt(key::EnableTLS), 0);
    EXPECT_TRUE(asked.last().startsWith("You are currently connected to the instance."));

    // A scripted slow reply keeps the query running when the switch to b is requested.
    a.script("slow", FakeQServer::Reply::value(kdb::kj(1), 3000));
    ASSERT_TRUE(conn.Runner().runQuery("slow", 1, false));
    // With a query running and the answer No, the switch returns 1 and a stays active. The retry
    // answered Yes stops the query and connects to b.
    EXPECT_EQ(connectAndWait(conn, connOf(b)), 1);
    EXPECT_TRUE(asked.last().startsWith("Query is still running!"));
    EXPECT_EQ(conn.Active(), connOf(a));
    answerYes = true;
    EXPECT_GT(connectAndWait(conn, connOf(b)), 0);
    EXPECT_EQ(conn.Active(), connOf(b));
    EXPECT_FALSE(conn.Runner().isRunning());
}

TEST_F(ActiveConnectionTest, ConnectingRunsAsideAndTheLastRequestWins) {
    // A server that takes the connection and never answers the login, with
    // no time-out at all: only a newer request or Disconnect ends the wait.
    FakeQServer mute(FakeQServer::Options().neverAnswerHandshake()), a;
    // A value of 0 means no timeout at all, so only a newer request or Disconnect can end the wait
    // on the silent server.
    WriteSettingInt(key::ConnectTimeoutSec, 0);
    const QString muteConn = QString("`:127.0.0.1:%1:u:pw").arg(mute.port());
    // The call returns Started at once. The status shows the masked "Connecting to ..." text while
    // the attempt runs aside.
    EXPECT_EQ(conn.ConnectToServer(muteConn), ActiveConnection::ConnectRequest::Started);
    EXPECT_TRUE(conn.IsConnecting());
    EXPECT_EQ(status.last(), QString("Connecting to `:127.0.0.1:%1:u:***...").arg(mute.port()));
    bool fired = false;
    // The timer firing shows that the event loop keeps turning while the connect is pending.
    QTimer::singleShot(20, [&] { fired = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return fired; }, 2000)) << "the event loop turns meanwhile";
    EXPECT_TRUE(conn.IsConnecting());

    // A second request supersedes the first.
    EXPECT_GT(connectAndWait(conn, connOf(a)), 0);
    EXPECT_EQ(conn.Active(), connOf(a));
    EXPECT_FALSE(conn.IsConnecting());

    // Disconnect supersedes a pending connect as well.
    conn.ConnectToServer(muteConn);
    conn.Disconnect();
    EXPECT_FALSE(conn.IsConnecting());
    EXPECT_EQ(status.last(), "!Disconnected");
    EXPECT_EQ(finished.size(), 2) << "a's connect and the disconnect's end of the pending one";
    EXPECT_EQ(finished.last().second, CQHelper::ConnectFailed);

    // A connect still pending when its owner goes is not waited for.
    const int before = ConnectJobs::runningInProcess();
    auto *gone = new ActiveConnection;
    gone->ConnectToServer(muteConn);
    delete gone;
    EXPECT_EQ(ConnectJobs::runningInProcess(), before + 1) << "left running, not joined";
}

TEST_F(ActiveConnectionTest, ALateReconnectNeverTakesOverAfterTheUserSwitched) {
    // A cut-off reply on A, then a slow reconnect to A while the user
    // switches to B: the queries go to B and the window says B.
    FakeQServer a, b;
    ASSERT_GT(connectAndWait(conn, connOf(a)), 0);
    a.script("q", FakeQServer::Reply::cutOff());
    b.script("next", FakeQServer::Reply::value(kdb::kj(2)));
    // An 800 ms handshake delay makes the reconnect after the cut-off slow enough for the switch
    // to b to happen first.
    a.setHandshakeDelay(800);
    ASSERT_TRUE(conn.Runner().runQuery("q", 1, false));
    ASSERT_TRUE(QTest::qWaitFor([&] { return conn.Runner().isReconnecting(); }, 5000));
    // The switch finds the query's reconnect still running, asks, and gets Yes from the default
    // answerYes.
    EXPECT_GT(connectAndWait(conn, connOf(b)), 0);
    EXPECT_TRUE(asked.last().startsWith("Query is still running!"));
    EXPECT_EQ(conn.Active(), connOf(b));
    // 1200 ms is more than the 800 ms delay, so the late reconnect to A has completed by now and
    // must not have replaced b.
    QTest::qWait(1200); // the reconnect to A has finished by now
    EXPECT_EQ(conn.Active(), connOf(b));
    ASSERT_TRUE(conn.Runner().runQuery("next", 1, false));
    ASSERT_TRUE(b.waitForMessages(1, 5000));
    EXPECT_EQ(b.received().back().query, "next");
    EXPECT_EQ(a.received().size(), 1u) << "only the query that broke reached A";

    // The same with Disconnect: no link is left behind.
    a.setHandshakeDelay(0);
    ASSERT_GT(connectAndWait(conn, connOf(a)), 0);
    a.setHandshakeDelay(800);
    ASSERT_TRUE(conn.Runner().runQuery("q", 1, false));
    ASSERT_TRUE(QTest::qWaitFor([&] { return conn.Runner().isReconnecting(); }, 5000));
    conn.Disconnect();
    QTest::qWait(1200);
    EXPECT_FALSE(conn.Link().isConnected());
    EXPECT_FALSE(conn.IsConnected());
    // A ends up with no open connections, so the late reconnect did not leave a link behind after
    // Disconnect.
    EXPECT_TRUE(a.waitForConnections(0, 3000));
}

TEST_F(ActiveConnectionTest, BrokenConnectionsEndInTheDisconnectedState) {
    FakeQServer a;
    WriteSettingInt(key::ConnectTimeoutSec, 1);
    // The runner's own console text goes into the same string, so "Failed to reconnect." can be
    // seen.
    QObject::connect(&conn.Runner(), &QueryRunner::consoleText, [this](const QString &t) { console += t; });
    // Two breaks in a row (the link found closed, then the re-sent query's
    // answer cut off): "Connection error", and the window is not left
    // looking connected to a closed link.
    ASSERT_GT(connectAndWait(conn, connOf(a)), 0);
    a.script("q", FakeQServer::Reply::cutOff());
    // The server drops the link, then waits until it sees no connections, so the next query finds
    // the link closed.
    a.dropConnections();
    ASSERT_TRUE(a.waitForConnections(0, 3000));
    QTest::qWait(50);
    ASSERT_TRUE(conn.Runner().runQuery("q", 1, false));
    ASSERT_TRUE(QTest::qWaitFor([&] { return status.last() == "!Connection error"; }, 5000));
    EXPECT_FALSE(conn.IsConnected());
    // After the error, a is the newest back entry, ready to reconnect from.
    EXPECT_EQ(conn.BackList().first(), connOf(a)) << "connect again from the history";

    // A reconnect that fails: disconnected, and the one reconnect is spent.
    ASSERT_GT(connectAndWait(conn, connOf(a)), 0);
    // A 3000 ms handshake delay exceeds the one-second timeout, so the reconnect after the cut-off
    // fails.
    a.setHandshakeDelay(3000);
    ASSERT_TRUE(conn.Runner().runQuery("q", 1, false));
    ASSERT_TRUE(QTest::qWaitFor([&] { return console.contains("Failed to reconnect."); }, 8000));
    EXPECT_FALSE(conn.IsConnected());
    EXPECT_EQ(status.last(), "!Connection error");
    // ReconnectDone: the single reconnect has been spent.
    EXPECT_EQ(conn.Runner().reconnectState(), QueryRunner::ReconnectDone);

    // The stop-worker reconnect's outcome is shown.
    a.setHandshakeDelay(0);
    ASSERT_GT(connectAndWait(conn, connOf(a)), 0);
    a.script("slow", FakeQServer::Reply::value(kdb::kj(1), 3000));
    ASSERT_TRUE(conn.Runner().runQuery("slow", 1, false));
    ASSERT_TRUE(a.waitForMessages(3, 5000));
    // The delay outlasts the timeout, so the reconnect that stopWorker makes fails. Its outcome
    // shows as a "Can't connect to" status.
    a.setHandshakeDelay(3000);
    conn.Runner().stopWorker();
    ASSERT_TRUE(QTest::qWaitFor([&] { return status.last().startsWith("!Can't connect to"); }, 8000));
    EXPECT_FALSE(conn.IsConnected());
}

TEST_F(ActiveConnectionTest, AQueryLogThatCannotBeWrittenIsToldOnce) {
    // Writes to /dev/full fail with "no space", so every LogQuery call here fails.
    ASSERT_TRUE(QFile::link("/dev/full", home.file(ActiveConnection::QueryLogName(QDate::currentDate()))));
    QStringList messages;
    QObject::connect(&conn, &ActiveConnection::messageText, [&](const QString &t) { messages << t; });
    EXPECT_EQ(conn.LogQuery("`:h:5001", "q1", "1+1"), 0);
    EXPECT_EQ(conn.LogQuery("`:h:5001", "q1", "2+2"), 0);
    // Two failed writes produce a single messageText and no prompt.
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith("The query log cannot be written: ")) << messages[0].toStdString();
    EXPECT_TRUE(Prompt::recorded().isEmpty()) << "no message box for every query";
}
