// Running queries: CQHelper's query side and the query runner against the
// fake q server. Synchronous, wrapped and asynchronous sends; abandoning a
// running query; a broken connection with its one reconnect and re-run;
// results freed on the worker that made them; an interface thread that
// never waits on the network.
#include "kdb/query_runner.h"

#include "base/settings.h"
#include "kdb/cq_helper.h"
#include "kdb/format_k.h"
#include "kdb/format_roundtrip.h"
#include "support/fake_q_server.h"
#include "support/temp_home.h"
#include "support/wait_for.h"
#include "ui/prompt.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace tolvex;
using tolvex::test::FakeQServer;

namespace {

// The wrapped function the server must receive when WrapSyncQueries is on and no SyncLambda has
// been written in this fresh home. It is compared character for character, so any change to the
// runner's default lambda has to be mirrored here.
const char *const DefaultSyncLambda = "{r:z sublist value x;$[(y*1000000) >= -22!r; r; '\"Result exceeds "
                                      "\",string[y],\" MB, adjust or turn off "
                                      "wrap lambda or hold SHIFT while querying\"]}[; 200; 1024]";
// The sendback function the server must receive for an asynchronous send when no
// AsyncSendbackLambda has been written. It is compared verbatim, like the sync lambda above.
const char *const DefaultAsyncLambda =
    "{neg[.z.w] {$[(::)~x;\"Async success\";x]} {@[{-8!x;x};x;{\"Async - Result can't be IPCed: '\",x}]} "
    "@[value;x;{\"Async error: '\",x}]}";
// The exact prompt text expected when a query is started while another is still running. It is
// checked against Prompt::recorded().
const char *const AnotherQueryText =
    "Another query is still running\nDo you want to abort it and run this one?\nWARNING: Proceed at your own "
    "risk!\n(Experiences may vary widely depending on your luck and karma)";

using tolvex::test::waitFor;

// Builds a KLong vector holding the values in the order given. The caller owns the new value and
// must release it with r0, or pass it to something that consumes it, such as consoleText or a
// scripted reply.
kdb::K longs(std::initializer_list<int64_t> v) {
    kdb::K x = kdb::ktn(kdb::KLong, static_cast<int64_t>(v.size()));
    int64_t i = 0;
    for (int64_t j : v) kdb::kJ(x)[i++] = j;
    return x;
}

// The console text of a value (consumed), as the renderer gives it now.
QString consoleText(kdb::K x) {
    // The expected text comes from the renderer itself, so these tests follow the console format
    // rather than fixing literal strings.
    const QString t = FormatK(x, {.console = true});
    // Releases the value, so callers may pass freshly built values like longs({...}) straight in
    // without leaking.
    kdb::r0(x);
    return t;
}

// What a runner reported, in order.
struct Recorder {
    // queryFinished codes, appended in the order the signals arrived. Tests never clear this list
    // between runs, except one that does so explicitly.
    std::vector<int> finished;
    QStringList console;
    int connectionErrors = 0;
    int reconnectFailures = 0;
    // The value each reconnected signal carried: a handle above zero on success, or a code such as
    // CQHelper::ConnectTimedOut.
    std::vector<int> reconnects;
    QStringList echoes;
    // Guards echoes and echoThread, because the echo slot runs on whichever thread emits it while
    // the test thread reads both.
    std::mutex echoMutex;
    std::thread::id echoThread;

    void attach(QueryRunner &r) {
        QObject::connect(&r, &QueryRunner::queryFinished, [this](int code) { finished.push_back(code); });
        QObject::connect(&r, &QueryRunner::consoleText, [this](const QString &t) { console << t; });
        QObject::connect(&r, &QueryRunner::connectionError, [this] { ++connectionErrors; });
        QObject::connect(&r, &QueryRunner::reconnectFailed, [this] { ++reconnectFailures; });
        QObject::connect(&r, &QueryRunner::reconnected, [this](int result) { reconnects.push_back(result); });
        // A direct connection runs the slot on the emitting thread. That lets echoThread record
        // which thread emitted echo, and tests use it to identify a query's worker.
        QObject::connect(
            &r, &QueryRunner::echo, &r,
            [this](const QString &t) {
                std::lock_guard l(echoMutex);
                echoes << t;
                echoThread = std::this_thread::get_id();
            },
            Qt::DirectConnection);
    }
};

class QueryRunnerTest : public ::testing::Test {
  protected:
    // The fixture connects once before creating the runner. The prompt handler answers every
    // prompt with the fixture's answer field, which a test sets before runQuery. activeConnection
    // reads connString on each call, so reassigning connString redirects the next reconnect.
    void SetUp() override {
        // A short connect time-out keeps tests that reach an unreachable port from hanging for
        // long.
        WriteSettingInt(key::ConnectTimeoutSec, 2);
        Prompt::setHandler([this](const PromptRequest &) {
            PromptAnswer a;
            a.button = answer;
            return a;
        });
        connString = QStringLiteral("`:127.0.0.1:%1").arg(server.port());
        // Connect returns a handle; a value above zero means a live link.
        ASSERT_GT(conn.Connect(connString), 0);
        runner = std::make_unique<QueryRunner>(&conn);
        runner->activeConnection = [this] { return connString; };
        rec.attach(*runner);
    }
    void TearDown() override {
        // The runner is destroyed first so its workers end before the static free hook and parking
        // time are reset.
        runner.reset();
        // The hook, the parking time and the async allowance are process-wide. Restoring them here
        // keeps one test's settings from leaking into the next.
        QueryRunner::setResultFreeHook(nullptr);
        QueryRunner::setParkMs(5000);
        settings::setAsyncAllowed(false);
        // Release messages posted while the runner shut down.
        QCoreApplication::processEvents();
        // Every result a worker made must have been released by now; a count above zero means a
        // value was left in the owner table.
        EXPECT_EQ(ResultOwners::instance()->count(), 0);
    }
    // Runs a query and waits until it has finished n queries in all.
    void runAndWait(const QString &q, bool runAsIs = false, size_t n = 1) {
        // runAsIs true sends the text without the wrap lambda (see WrapOnceUnlessRunAsTyped).
        ASSERT_TRUE(runner->runQuery(q, 1, runAsIs));
        // Both conditions matter. A broken-link run reports finished and then may still be busy
        // reconnecting or re-running, so the finish count alone is not enough.
        ASSERT_TRUE(waitFor([&] { return rec.finished.size() >= n && !runner->isRunning(); }));
    }

    test::TempHome home;
    FakeQServer server;
    CQHelper conn;
    QString connString;
    std::unique_ptr<QueryRunner> runner;
    Recorder rec;
    // Yes lets a new query abandon the running one; No keeps the running query and refuses the new
    // one.
    QMessageBox::StandardButton answer = QMessageBox::Yes;
};

TEST_F(QueryRunnerTest, SynchronousQueryKeepsItsResultAndEchoes) {
    // The 30 ms reply delay is what makes Roundtrip at least 30 below.
    server.script("til 3", FakeQServer::Reply::value(longs({0, 1, 2}), 30));
    runAndWait("til 3");
    ASSERT_EQ(rec.finished, std::vector<int>{CQHelper::RunResult});
    EXPECT_EQ(conn.ResultText(true), consoleText(longs({0, 1, 2})));
    EXPECT_EQ(rec.echoes, QStringList{"q) til 3"});
    EXPECT_NE(rec.echoThread, std::this_thread::get_id()) << "the echo comes from the worker";
    EXPECT_EQ(runner->lastQuery(), "til 3");
    EXPECT_TRUE(runner->pendingQuery().isEmpty());
    EXPECT_GE(conn.Roundtrip(), 30);
    EXPECT_TRUE(FormatRoundtrip(conn.Roundtrip()).endsWith("ms"));

    const auto got = server.received();
    ASSERT_EQ(got.size(), 1u);
    // In kdb IPC, message type 1 is a synchronous request and type 0 is asynchronous.
    EXPECT_EQ(got[0].type, 1);
    EXPECT_EQ(got[0].query, "til 3");
    // No wrap is expected here, since WrapSyncQueries has not been written in this home.
    EXPECT_TRUE(got[0].function.empty()) << "sent as typed: " << got[0].function;
}

TEST_F(QueryRunnerTest, QErrorGivesErrorCodeAndConsoleText) {
    server.script("1+`a", FakeQServer::Reply::error("type"));
    runAndWait("1+`a");
    ASSERT_EQ(rec.finished, std::vector<int>{CQHelper::RunError});
    EXPECT_TRUE(conn.ResultText(true).startsWith("ERROR: 'type")) << conn.ResultText(true).toStdString();
    // A q error is still an answer over a working link, so the reconnect state is left at
    // MayReconnect.
    EXPECT_EQ(runner->reconnectState(), QueryRunner::MayReconnect);
}

TEST_F(QueryRunnerTest, WrapOnceUnlessRunAsTyped) {
    // Four runs trace each case. Wrap on with the default lambda gives a wrapped send. Run as
    // typed gives no function. A custom SyncLambda is used as written. Wrap off gives no function
    // again. Every run finishes with code 0.
    WriteSettingInt(key::WrapSyncQueries, 1);
    server.script("x", FakeQServer::Reply::value(kdb::kj(1)));
    runAndWait("x", false, 1);
    runAndWait("x", true, 2); // Shift held: as typed
    WriteSettingString(key::SyncLambda, "{[q] value q}");
    runAndWait("x", false, 3);
    WriteSettingInt(key::WrapSyncQueries, 0);
    runAndWait("x", false, 4);

    const auto got = server.received();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].function, DefaultSyncLambda);
    EXPECT_EQ(got[0].query, "x");
    EXPECT_TRUE(got[1].function.empty());
    EXPECT_EQ(got[2].function, "{[q] value q}");
    EXPECT_TRUE(got[3].function.empty());
    for (const auto &m : got) EXPECT_EQ(m.type, 1);
    EXPECT_EQ(rec.finished, (std::vector<int>{0, 0, 0, 0}));
    // WrapOnce reads false once the queries have run.
    EXPECT_FALSE(conn.WrapOnce()) << "the flag is used up by one query";
}

TEST_F(QueryRunnerTest, AsynchronousSendBackOnlyWithAsyncSwitch) {
    server.script("2*3", FakeQServer::Reply::value(kdb::kj(6)));
    server.script("oops", FakeQServer::Reply::error("oops"));

    // Switched on, but the program was started without "--async".
    settings::setAsyncAllowed(true);
    WriteSettingInt(key::AsyncQuerying, 1);
    settings::setAsyncAllowed(false);
    runAndWait("2*3", false, 1);
    ASSERT_EQ(server.received().size(), 1u);
    EXPECT_EQ(server.received()[0].type, 1);

    settings::setAsyncAllowed(true);
    WriteSettingInt(key::AsyncQuerying, 1);
    // Now allowed, so the query is sent as type 0 inside DefaultAsyncLambda. The server's sendback
    // still surfaces the result as an ordinary console result.
    runAndWait("2*3", false, 2);
    EXPECT_EQ(conn.ResultText(true), consoleText(kdb::kj(6)));
    runAndWait("oops", false, 3);
    // The lambda's error trap turns the q error into a string value, so this run still finishes
    // with code 0 (see the finished check below).
    EXPECT_EQ(conn.ResultText(false), "\"Async error: 'oops\"");
    // A custom sendback lambda replaces the default for the fourth send only.
    WriteSettingString(key::AsyncSendbackLambda, "{neg[.z.w] value x}");
    runAndWait("2*3", false, 4);

    const auto got = server.received();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[1].type, 0);
    EXPECT_EQ(got[1].function, DefaultAsyncLambda);
    EXPECT_EQ(got[1].query, "2*3");
    EXPECT_EQ(got[3].function, "{neg[.z.w] value x}");
    EXPECT_EQ(rec.finished, (std::vector<int>{0, 0, 0, 0}));
}

TEST_F(QueryRunnerTest, AbandoningARunningQuery) {
    server.script("slow", FakeQServer::Reply::value(kdb::kj(1), 1500));
    server.script("fast", FakeQServer::Reply::value(kdb::kj(2)));

    // No: the first query goes on and nothing else starts.
    answer = QMessageBox::No;
    // The reply is delayed 1500 ms, so the slow query is still running when "fast" is tried.
    ASSERT_TRUE(runner->runQuery("slow", 1, false));
    // Waiting for the server to receive the query makes sure it is really in flight before the
    // second runQuery.
    ASSERT_TRUE(server.waitForMessages(1, 2000));
    // Answering No makes runQuery return false and leaves the slow query as the pending one.
    EXPECT_FALSE(runner->runQuery("fast", 0, false));
    ASSERT_EQ(Prompt::recorded().size(), 1);
    EXPECT_EQ(Prompt::recorded()[0].text, AnotherQueryText);
    EXPECT_EQ(Prompt::recorded()[0].caption, "Warning");
    EXPECT_EQ(Prompt::recorded()[0].icon, QMessageBox::Warning);
    EXPECT_EQ(runner->pendingQuery(), "slow");
    ASSERT_TRUE(waitFor([&] { return !rec.finished.empty(); }));
    EXPECT_EQ(conn.ResultText(true), consoleText(kdb::kj(1)));
    // The refused "fast" query was never sent.
    EXPECT_EQ(server.received().size(), 1u);

    // Yes: the running query is abandoned (its answer never shown), the
    // handle closed, the connection made again and the new query run.
    answer = QMessageBox::Yes;
    rec.finished.clear();
    ASSERT_TRUE(runner->runQuery("slow", 1, false));
    // waitForMessages counts cumulatively, so 2 means the second "slow" has arrived.
    ASSERT_TRUE(server.waitForMessages(2, 2000));
    ASSERT_TRUE(runner->runQuery("fast", 1, false));
    ASSERT_TRUE(waitFor([&] { return !rec.finished.empty(); }));
    EXPECT_EQ(rec.finished, std::vector<int>{CQHelper::RunResult});
    EXPECT_EQ(conn.ResultText(true), consoleText(kdb::kj(2)));
    EXPECT_EQ(runner->lastQuery(), "fast");
    // Two logins: the fixture's connection, plus the reconnect made after abandoning the running
    // query.
    EXPECT_EQ(server.logins().size(), 2u);
    // The abandoned worker ends by itself once its call returns; nothing of
    // it is ever reported.
    ASSERT_TRUE(waitFor([&] { return runner->workerCount() == 1; }, 4000)); // the parked "fast" worker
    // The pause and event pass give any late report from the abandoned worker time to be
    // delivered, so the finished count of one proves nothing came.
    QThread::msleep(100);
    QCoreApplication::processEvents();
    EXPECT_EQ(rec.finished.size(), 1u);
}

TEST(CQHelperRun, GivenUpSignalGivesAbandoned) {
    test::TempHome home;
    FakeQServer server;
    server.script("slow", FakeQServer::Reply::value(kdb::kj(1), 600));
    CQHelper conn;
    ASSERT_GT(conn.Connect(QStringLiteral("`:127.0.0.1:%1").arg(server.port())), 0);
    // CQHelper is used directly here on a plain thread, with no runner involved.
    auto signal = std::make_shared<AbortSignal>();
    std::atomic<int> code{1};
    std::thread worker([&] {
        code = conn.Run("slow", signal);
        // m9 is the kdb C API call that releases the memory this thread's kdb allocations hold.
        kdb::m9();
    });
    ASSERT_TRUE(server.waitForMessages(1, 2000));
    // abandon returns true when the signal is given up before any answer was kept, and Run then
    // returns RunAbandoned with no result.
    EXPECT_TRUE(signal->abandon());
    worker.join();
    EXPECT_EQ(code.load(), CQHelper::RunAbandoned);
    EXPECT_EQ(conn.LastResult().get(), nullptr);
    EXPECT_EQ(ResultOwners::instance()->count(), 0);

    // Once an answer is kept, abandoning no longer gives the signal up: the
    // result belongs to the owner table.
    auto kept = std::make_shared<AbortSignal>();
    server.script("now", FakeQServer::Reply::value(kdb::kj(5)));
    // This Run happens synchronously on the test thread, and the answer is kept under the kept
    // signal.
    EXPECT_EQ(conn.Run("now", kept), CQHelper::RunResult);
    EXPECT_FALSE(kept->abandon());
    EXPECT_TRUE(kept->isHeld());
    EXPECT_TRUE(ResultOwners::instance()->contains(conn.LastResult().get()));
    // Removes the owner-table entry tied to kept, since no runner exists here to clear it.
    ResultOwners::instance()->forgetSignal(kept.get());
}

TEST_F(QueryRunnerTest, InterfaceThreadNeverWaitsOnTheNetwork) {
    // A server that accepts connections but never answers the login: a
    // Connect to it blocks until the time-out.
    FakeQServer mute(FakeQServer::Options().neverAnswerHandshake());
    // Five seconds is longer than the 2500 ms bound checked below. Any connect done on the
    // interface thread would therefore break that bound.
    WriteSettingInt(key::ConnectTimeoutSec, 5);
    server.script("slow", FakeQServer::Reply::value(kdb::kj(1), 3000));

    // The event loop turns while the runner is still busy.
    auto eventLoopRunsWhile = [&](auto busy) {
        // The 20 ms single-shot timer can only fire if the event loop turns. After it fires, busy
        // confirms the runner was still occupied at that moment.
        bool fired = false;
        QTimer::singleShot(20, [&] { fired = true; });
        return waitFor([&] { return fired; }, 1000) && busy();
    };

    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(runner->runQuery("slow", 1, false));
    EXPECT_TRUE(eventLoopRunsWhile([&] { return runner->isRunning(); }));
    // Abandoning reconnects on the new query's worker, here to the mute server.
    connString = QStringLiteral("`:127.0.0.1:%1").arg(mute.port());
    ASSERT_TRUE(runner->runQuery("fast", 1, false));
    EXPECT_TRUE(eventLoopRunsWhile([&] { return runner->isRunning() && rec.finished.empty(); }));
    // So does the stop-worker request.
    runner->stopWorker();
    // stopWorker's reconnect also blocks on the mute server until the time-out, so no reconnected
    // signal has arrived yet.
    EXPECT_TRUE(eventLoopRunsWhile([&] { return runner->isRunning() && rec.reconnects.empty(); }));
    EXPECT_LT(t.elapsed(), 2500) << "none of this waited for the 3 s reply or the 5 s connect time-out";

    ASSERT_TRUE(waitFor([&] { return !rec.reconnects.empty(); }, 8000));
    // The reconnect reports the time-out code instead of a handle.
    EXPECT_EQ(rec.reconnects[0], CQHelper::ConnectTimedOut);
    // Neither the abandoned "slow" query nor the "fast" one reports a finish.
    EXPECT_TRUE(rec.finished.empty());
}

TEST_F(QueryRunnerTest, StopWorkerAbandonsAndReconnects) {
    server.script("slow", FakeQServer::Reply::value(kdb::kj(1), 1000));
    ASSERT_TRUE(runner->runQuery("slow", 1, false));
    ASSERT_TRUE(server.waitForMessages(1, 2000));
    runner->stopWorker();
    // pendingQuery is cleared at once by stopWorker, before the reconnect ends.
    EXPECT_TRUE(runner->pendingQuery().isEmpty());
    ASSERT_TRUE(waitFor([&] { return !rec.reconnects.empty(); }));
    // The reconnect gives a handle above zero, and the connection now uses it.
    EXPECT_GT(rec.reconnects[0], 0);
    EXPECT_EQ(conn.handle(), rec.reconnects[0]);
    EXPECT_FALSE(runner->isRunning());
    // 1200 ms outlasts the 1000 ms reply delay, so a late answer to the stopped query would have
    // arrived by now.
    QThread::msleep(1200);
    QCoreApplication::processEvents();
    EXPECT_TRUE(rec.finished.empty()) << "a stopped query reports nothing";
}

TEST_F(QueryRunnerTest, AQueryThatReachedTheServerIsNeverSentAgain) {
    // The connection string carries credentials. The console line below expects the password
    // masked, and the reconnect must log in with the same credentials.
    connString = QStringLiteral("`:127.0.0.1:%1:bob:pw-secret").arg(server.port());
    const struct {
        const char *what;
        FakeQServer::Reply reply;
        const char *why;
    } cases[] = {
        {"applied, then the link dropped", FakeQServer::Reply::drop(), "the server closed the connection"},
        {"the answer cut off", FakeQServer::Reply::cutOffValue(longs({1, 2, 3, 4, 5, 6, 7, 8})),
         "the server closed the connection in the middle of a message"},
    };
    QStringList notRun;
    QObject::connect(runner.get(), &QueryRunner::notRunAgain, [&](const QString &q) { notRun << q; });
    size_t finished = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        server.clearReceived();
        rec.console.clear();
        // Each case starts from MayReconnect, whatever state the previous case's reconnect left.
        runner->setReconnectState(QueryRunner::MayReconnect);
        server.script("`t insert 1", c.reply);
        runAndWait("`t insert 1", false, ++finished);
        // The reconnect goes on after queryFinished, so the test also waits until it ends and a
        // live handle is installed.
        ASSERT_TRUE(waitFor([&] { return !runner->isReconnecting() && conn.handle() > 0; }));
        EXPECT_EQ(rec.finished.back(), CQHelper::RunBroken);
        EXPECT_EQ(rec.console,
                  (QStringList{QStringLiteral("The connection broke: ") + c.why,
                               "Connection handle invalid, reconnecting...",
                               QStringLiteral("Reconnected to `:127.0.0.1:%1:bob:***").arg(server.port()),
                               QString::fromUtf8(QueryRunner::NotRunAgainText)}));
        QThread::msleep(100);
        QCoreApplication::processEvents();
        // The insert reached the server, so the runner does not re-send it after reconnecting; it
        // only emits notRunAgain.
        EXPECT_EQ(server.received().size(), 1u) << "the server got the insert once";
        EXPECT_EQ(rec.finished.size(), finished) << "nothing ran after the reconnect";
        EXPECT_FALSE(runner->isRunning());
    }
    EXPECT_EQ(notRun, (QStringList{"`t insert 1", "`t insert 1"}));
    // Three logins: the fixture's connection and one reconnect per case.
    ASSERT_EQ(server.logins().size(), 3u);
    EXPECT_EQ(server.logins()[2].credentials, "bob:pw-secret");
    // Both reconnects succeeded, so no connection error was reported.
    EXPECT_EQ(rec.connectionErrors, 0);

    // The user runs it again on the new link.
    server.script("`t insert 1", FakeQServer::Reply::value(kdb::kj(1)));
    runAndWait("`t insert 1", false, ++finished);
    EXPECT_EQ(rec.finished.back(), CQHelper::RunResult);
    EXPECT_EQ(runner->reconnectState(), QueryRunner::MayReconnect);
}

TEST_F(QueryRunnerTest, AQueryThatNeverLeftRunsAgainAsTyped) {
    WriteSettingInt(key::WrapSyncQueries, 1);
    server.script("x", FakeQServer::Reply::value(kdb::kj(7)));
    // The query runs as typed, with wrapping on.
    runAndWait("x", true, 1);
    // The server restarts while the link is idle.
    server.dropConnections();
    ASSERT_TRUE(server.waitForConnections(0, 2000));
    QThread::msleep(50);
    server.clearReceived();
    // Two more finishes are expected: RunBroken for the failed send, then the result of the re-run
    // on the new link, for a total of 3.
    runAndWait("x", true, 3);
    EXPECT_EQ(rec.finished,
              (std::vector<int>{CQHelper::RunResult, CQHelper::RunBroken, CQHelper::RunResult}));
    EXPECT_EQ(
        rec.console,
        (QStringList{"The connection broke: the server had closed the connection before the query was sent",
                     "Connection handle invalid, reconnecting...",
                     QStringLiteral("Reconnected to `:127.0.0.1:%1").arg(server.port())}));
    const auto got = server.received();
    ASSERT_EQ(got.size(), 1u) << "sent once: on the new link";
    // The re-run keeps the run-as-typed choice of the original.
    EXPECT_TRUE(got[0].function.empty()) << "still as typed, not wrapped: " << got[0].function;
    EXPECT_EQ(got[0].query, "x");
    EXPECT_EQ(conn.ResultText(true), consoleText(kdb::kj(7)));
    EXPECT_EQ(runner->reconnectState(), QueryRunner::MayReconnect);
}

// Trace of this test. The first send finds the link closed and finishes RunBroken. A reconnect
// succeeds and the query is re-sent. The server drops that link too, giving a second RunBroken. No
// further reconnect follows, and connectionError is raised once.
TEST_F(QueryRunnerTest, SecondFailureInARowOnlyReportsConnectionError) {
    // The link is found closed, the query re-sent after the reconnect, and
    // the server drops that link too.
    server.script("q", FakeQServer::Reply::drop());
    server.dropConnections();
    ASSERT_TRUE(server.waitForConnections(0, 2000));
    QThread::msleep(50);
    runAndWait("q", false, 2);
    QThread::msleep(100);
    QCoreApplication::processEvents();
    EXPECT_EQ(rec.finished, (std::vector<int>{CQHelper::RunBroken, CQHelper::RunBroken}));
    EXPECT_EQ(rec.connectionErrors, 1);
    EXPECT_EQ(rec.reconnectFailures, 0);
    // The four console lines are: why, reconnecting, reconnected, why.
    EXPECT_EQ(rec.console.size(), 4) << "why, reconnecting, reconnected, why";
    EXPECT_TRUE(rec.console.last().startsWith("The connection broke: "))
        << rec.console.join('|').toStdString();
    // Only the re-run reached the server, and it is not sent a third time.
    EXPECT_EQ(server.received().size(), 1u) << "one re-run of a query that never left, no more";
    // A handle of -1 means the connection is left without a link.
    EXPECT_EQ(conn.handle(), -1);
    EXPECT_EQ(runner->reconnectState(), QueryRunner::MayReconnect);
}

TEST_F(QueryRunnerTest, AnExtraResponseIsDroppedNotShownUnderTheNextQuery) {
    // After the first answer the server sends a second, unrequested message.
    server.script("a", FakeQServer::Reply::value(kdb::kj(1)).followedBy(kdb::kj(99)));
    server.script("b", FakeQServer::Reply::value(kdb::kj(2)));
    server.script("c", FakeQServer::Reply::value(kdb::kj(3)));
    runAndWait("a", false, 1);
    EXPECT_EQ(conn.ResultText(true), consoleText(kdb::kj(1)));
    // The pause lets the extra message arrive while the link is idle.
    QThread::msleep(50);
    runAndWait("b", false, 2);
    EXPECT_EQ(conn.ResultText(true), consoleText(kdb::kj(2)));
    // When "b" runs, the stray message is counted and reported once. b shows its own value, not
    // 99.
    EXPECT_EQ(rec.console, QStringList{QueryRunner::droppedResponsesText(1)});
    runAndWait("c", false, 3);
    EXPECT_EQ(conn.ResultText(true), consoleText(kdb::kj(3)));
    // "c" reports no further dropped messages.
    EXPECT_EQ(rec.console.size(), 1);
    EXPECT_EQ(rec.finished, (std::vector<int>{0, 0, 0}));
}

TEST_F(QueryRunnerTest, FailedReconnectDisconnects) {
    server.script("q", FakeQServer::Reply::cutOff());
    {
        // A port that nobody listens on any more.
        FakeQServer gone;
        connString = QStringLiteral("`:127.0.0.1:%1").arg(gone.port());
    }
    runAndWait("q");
    ASSERT_TRUE(waitFor([&] { return rec.connectionErrors == 1; }));
    EXPECT_EQ(rec.console,
              (QStringList{"The connection broke: the server closed the connection in the middle of "
                           "a message",
                           "Connection handle invalid, reconnecting...", "Failed to reconnect.\r\n"}));
    EXPECT_EQ(rec.reconnectFailures, 1);
    // A failed reconnect leaves the state at ReconnectDone.
    EXPECT_EQ(runner->reconnectState(), QueryRunner::ReconnectDone);
}

TEST_F(QueryRunnerTest, MalformedReplyIsReportedNotRetried) {
    // A vector of longs claiming far more items than its message holds.
    std::string m("\x01\x02\x00\x00\x16\x00\x00\x00\x07\x00\xff\xff\xff\x7f", 14);
    m.append(8, '\0');
    server.script("bad", FakeQServer::Reply::raw(std::make_shared<std::string>(m)));
    server.script("1+1", FakeQServer::Reply::value(kdb::kj(2)));
    // The handle is saved so the test can check later that the link was kept.
    const int handle = conn.handle();
    runAndWait("bad");
    QThread::msleep(100);
    QCoreApplication::processEvents();
    EXPECT_EQ(rec.finished, std::vector<int>{CQHelper::RunMalformed});
    EXPECT_EQ(rec.console, QStringList{"Malformed reply: count exceeds the message"});
    EXPECT_EQ(conn.LastResult().get(), nullptr);
    // The malformed reply is reported as RunMalformed. Since the server did run the query, it is
    // never re-sent.
    EXPECT_EQ(server.received().size(), 1u) << "the server ran it: never re-run";
    EXPECT_EQ(rec.connectionErrors, 0);
    // The link stays and answers the next query.
    EXPECT_EQ(conn.handle(), handle);
    runAndWait("1+1", false, 2);
    EXPECT_EQ(rec.finished.back(), CQHelper::RunResult);
    // One login only: a malformed reply triggers no reconnect.
    EXPECT_EQ(server.logins().size(), 1u);
}

TEST_F(QueryRunnerTest, UserDisconnectedMeansNoReconnect) {
    server.script("q", FakeQServer::Reply::cutOff());
    // With the state set to UserDisconnected, the broken link is reported but nothing reconnects
    // and nothing goes to the console.
    runner->setReconnectState(QueryRunner::UserDisconnected);
    runAndWait("q");
    QThread::msleep(100);
    QCoreApplication::processEvents();
    EXPECT_EQ(rec.finished, std::vector<int>{CQHelper::RunBroken});
    EXPECT_TRUE(rec.console.isEmpty());
    EXPECT_EQ(server.logins().size(), 1u);
}

TEST_F(QueryRunnerTest, ResultIsFreedOnItsWorkerAfterTheLastRelease) {
    // Records the value, the thread that freed it and its reference count at free time.
    struct Freed {
        kdb::K x;
        std::thread::id thread;
        int refs;
    };
    std::mutex m;
    std::vector<Freed> freed;
    // The hook runs whenever a result made by a worker is freed.
    QueryRunner::setResultFreeHook([&](kdb::K x) {
        std::lock_guard l(m);
        freed.push_back({x, std::this_thread::get_id(), x->r});
    });
    auto freedCount = [&] {
        std::lock_guard l(m);
        return freed.size();
    };

    server.script("a", FakeQServer::Reply::value(longs({1, 2, 3})));
    server.script("b", FakeQServer::Reply::value(kdb::kj(7)));
    runAndWait("a");
    std::thread::id workerA;
    {
        std::lock_guard l(rec.echoMutex);
        workerA = rec.echoThread;
    }
    kdb::K a = conn.LastResult().get();
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(ResultOwners::instance()->contains(a));
    // Worker A stays alive, parked, while its result is still referenced.
    EXPECT_EQ(runner->workerCount(), 1) << "the worker is parked on its result";

    // The grid takes a reference of its own; the connection lets go of its
    // one when the next query runs.
    kdb::r1(a);
    runAndWait("b", false, 2);
    QThread::msleep(50);
    QCoreApplication::processEvents();
    EXPECT_EQ(freedCount(), 0u) << "still referenced by the grid";
    // Worker B is now parked on b's result, and worker A still waits on a.
    EXPECT_EQ(runner->workerCount(), 2);

    // The grid's release is the last one: the worker frees it and ends.
    ReleaseResult(a);
    ASSERT_TRUE(waitFor([&] { return freedCount() == 1 && runner->workerCount() == 1; }));
    {
        std::lock_guard l(m);
        EXPECT_EQ(freed[0].x, a);
        EXPECT_EQ(freed[0].thread, workerA);
        EXPECT_NE(freed[0].thread, std::this_thread::get_id());
        // A kdb r of 0 means one reference remains, so the value was freed at its final reference.
        EXPECT_EQ(freed[0].refs, 0) << "freed at its last reference";
    }
    EXPECT_FALSE(ResultOwners::instance()->contains(a));

    // Values that no worker made are dropped at once; null is ignored.
    kdb::K local = kdb::kj(1);
    ReleaseResult(local);
    ReleaseResult(nullptr);
    conn.ReleaseLastResult();
    // Waits until two frees are recorded and no worker remains.
    ASSERT_TRUE(waitFor([&] { return freedCount() == 2 && runner->workerCount() == 0; }));
}

TEST_F(QueryRunnerTest, FinishedCarriesTheResultAndAHeldResultOutlivesItsWorker) {
    // Workers park only 50 ms here, so they end soon after their result is handed off.
    QueryRunner::setParkMs(50);
    struct Freed {
        kdb::K x;
        std::thread::id thread;
    };
    std::mutex m;
    std::vector<Freed> freed;
    QueryRunner::setResultFreeHook([&](kdb::K x) {
        std::lock_guard l(m);
        freed.push_back({x, std::this_thread::get_id()});
    });
    auto freedCount = [&] {
        std::lock_guard l(m);
        return freed.size();
    };
    KResult carried;
    // This is the overload of queryFinished that also carries the result.
    QObject::connect(runner.get(), &QueryRunner::queryFinished,
                     [&](int, const KResult &result) { carried = result; });

    server.script("a", FakeQServer::Reply::value(longs({1, 2, 3})));
    server.script("b", FakeQServer::Reply::value(kdb::kj(7)));
    runAndWait("a");
    std::thread::id workerA;
    {
        std::lock_guard l(rec.echoMutex);
        workerA = rec.echoThread;
    }
    ASSERT_TRUE(carried);
    EXPECT_EQ(carried.get(), conn.LastResult().get()) << "the signal carries the connection's last result";
    EXPECT_EQ(carried->n, 3);
    // Copying a KResult shares the same value; it does not duplicate it.
    KResult heldA = carried; // a pane keeps it
    const kdb::K a = heldA.get();

    // The connection lets go of a when b runs. Past the parking time both
    // workers end without freeing what is still held.
    runAndWait("b", false, 2);
    // Both workers end within the parking time even though a is still held through heldA.
    ASSERT_TRUE(waitFor([&] { return runner->workerCount() == 0; }, 4000))
        << "no thread parks on a held result";
    EXPECT_EQ(freedCount(), 0u);
    EXPECT_TRUE(ResultOwners::instance()->contains(a));

    // The last handle on a goes: the release thread frees it, once.
    heldA.reset();
    ASSERT_TRUE(waitFor([&] { return freedCount() == 1; }));
    {
        std::lock_guard l(m);
        EXPECT_EQ(freed[0].x, a);
        EXPECT_NE(freed[0].thread, workerA);
        EXPECT_NE(freed[0].thread, std::this_thread::get_id());
    }
    EXPECT_FALSE(ResultOwners::instance()->contains(a));

    // carried now holds b. Releasing both of b's holders must free b exactly once, and the count
    // staying at 2 afterwards shows that.
    carried.reset();
    conn.ReleaseLastResult();
    ASSERT_TRUE(waitFor([&] { return freedCount() == 2; }));
    QThread::msleep(50);
    QCoreApplication::processEvents();
    EXPECT_EQ(freedCount(), 2u);
}

TEST_F(QueryRunnerTest, NotConnectedGivesBroken) {
    conn.Close();
    // A CQHelper that never connected returns RunBroken and has no result text.
    CQHelper idle;
    EXPECT_EQ(idle.Run("1+1"), CQHelper::RunBroken);
    EXPECT_EQ(idle.ResultText(true), "");
}

TEST_F(QueryRunnerTest, ClosingBeforeTheWindowTookTheAnswerFreesItOnceAfterItsHolder) {
    std::mutex m;
    std::vector<kdb::K> freed;
    QueryRunner::setResultFreeHook([&](kdb::K x) {
        std::lock_guard l(m);
        freed.push_back(x);
    });
    auto freedCount = [&] {
        std::lock_guard l(m);
        return freed.size();
    };
    server.script("a", FakeQServer::Reply::value(longs({1, 2, 3})));
    ASSERT_TRUE(runner->runQuery("a", 1, false));
    // The worker has its answer and parks; the window has not taken it yet
    // (no event is handled here).
    QElapsedTimer t;
    t.start();
    while (ResultOwners::instance()->count() == 0 && t.elapsed() < 5000) QThread::msleep(1);
    ASSERT_EQ(ResultOwners::instance()->count(), 1);
    QThread::msleep(50);
    // The window closes: the answer still waiting for it is dropped with the
    // runner, after the runner's workers ended.
    runner.reset();
    // This check runs straight after the reset, before anything could free the value.
    EXPECT_EQ(freedCount(), 0u) << "nothing is freed under a holder";
    ASSERT_TRUE(waitFor([&] { return freedCount() == 1; }));
    QThread::msleep(50);
    QCoreApplication::processEvents();
    EXPECT_EQ(freedCount(), 1u) << "freed once";
}

TEST(ResultRelease, TwoHoldersLettingGoAtOnceHandTheValueBackOnce) {
    // A value in the result-owner table with two references, dropped by two
    // threads at the same moment: exactly one of them hands it back, and
    // nobody frees it past its owner.
    for (int round = 0; round < 300; ++round) {
        // longs gives one reference, and r1 adds a second, so two holders exist.
        kdb::K x = longs({1, 2, 3});
        kdb::r1(x);
        auto signal = std::make_shared<AbortSignal>();
        // Registering the value with a signal makes ReleaseResult treat it as a worker-made
        // result.
        ResultOwners::instance()->add(x, signal);
        std::atomic<int> ready{0};
        auto drop = [&] {
            // A spin barrier: both threads call ReleaseResult as close together as possible.
            ++ready;
            while (ready.load() < 2) {
            }
            ReleaseResult(x);
        };
        std::thread a(drop), b(drop);
        a.join();
        b.join();
        // isHeld turns false once the value is handed back to its owner.
        ASSERT_TRUE(waitFor([&] { return !signal->isHeld(); })) << "round " << round;
        EXPECT_FALSE(ResultOwners::instance()->contains(x));
        // One reference remains, the owner's, and r0 below frees it. The 300 rounds raise the
        // chance of hitting the race.
        EXPECT_EQ(x->r, 0) << "round " << round << ": the owner's reference is left";
        kdb::r0(x);
    }
}

TEST_F(QueryRunnerTest, AReconnectGivenUpIsNeverAdopted) {
    server.script("q", FakeQServer::Reply::cutOff());
    QObject::connect(runner.get(), &QueryRunner::consoleText, [&](const QString &text) {
        // Only the reconnecting line triggers the cancel.
        if (text != "Connection handle invalid, reconnecting...") return;
        // The reconnect is slow; the user disconnects meanwhile.
        QTimer::singleShot(50, runner.get(), [&] {
            EXPECT_TRUE(runner->isReconnecting());
            runner->cancelReconnect();
        });
    });
    server.setHandshakeDelay(600);
    runAndWait("q");
    EXPECT_FALSE(runner->isRunning());
    // The second login shows the reconnect did reach the server.
    ASSERT_TRUE(waitFor([&] { return server.logins().size() == 2; }));
    // 900 ms outlasts the 600 ms handshake delay, so the late link has completed by now.
    QThread::msleep(900);
    QCoreApplication::processEvents();
    EXPECT_EQ(conn.handle(), -1) << "the late link was dropped, not installed";
    EXPECT_EQ(rec.finished, std::vector<int>{CQHelper::RunBroken});
    EXPECT_TRUE(server.waitForConnections(0, 3000)) << "and closed";
}

TEST_F(QueryRunnerTest, LoadFromBinaryIsShownAsAQueryResult) {
    QStringList loading;
    QObject::connect(runner.get(), &QueryRunner::loading, [&](const QString &t) { loading << t; });
    KResult carried;
    QObject::connect(runner.get(), &QueryRunner::queryFinished,
                     [&](int, const KResult &result) { carried = result; });
    const QString path = home.file("r.bin");
    kdb::K saved = longs({4, 5, 6});
    // Writes saved to a file that loadBinary will read.
    ASSERT_TRUE(CQHelper::SaveBinary(path, saved));
    QStringList failed;
    QObject::connect(runner.get(), &QueryRunner::loadFailed, [&](const QString &e) { failed << e; });
    QString error;
    // loadBinary returns true when the load starts; its result arrives later through
    // queryFinished.
    ASSERT_TRUE(runner->loadBinary(path, &error)) << error.toStdString();
    const QString text = "LOADING " + path + " local binary file...";
    EXPECT_EQ(loading, QStringList{text});
    // The file is read on a worker: the load runs like a query meanwhile.
    EXPECT_TRUE(runner->isRunning());
    EXPECT_EQ(runner->pendingQuery(), text);
    // A second load is refused while the first is still running.
    EXPECT_FALSE(runner->loadBinary(path, &error)) << "one at a time";
    ASSERT_TRUE(waitFor([&] { return !runner->isRunning(); }));
    EXPECT_EQ(rec.finished, std::vector<int>{CQHelper::RunResult});
    ASSERT_TRUE(carried);
    // consoleText consumes one reference, so r1 keeps carried's own. saved is consumed here as
    // well.
    EXPECT_EQ(consoleText(kdb::r1(carried.get())), consoleText(saved));
    EXPECT_EQ(runner->lastQuery(), text);
    EXPECT_TRUE(runner->pendingQuery().isEmpty());

    // Not a binary result file: refused, nothing shown, nothing pending.
    QFile two(home.file("two.bin"));
    ASSERT_TRUE(two.open(QIODevice::WriteOnly));
    // Two bytes that do not form a binary result file.
    two.write("\xff\x01", 2);
    two.close();
    // The load still starts. The refusal arrives later, through loadFailed.
    ASSERT_TRUE(runner->loadBinary(two.fileName(), &error));
    ASSERT_TRUE(waitFor([&] { return !runner->isRunning(); }));
    EXPECT_EQ(failed, QStringList{CQHelper::BinaryRefusedText});
    // The loading notice is cleared with empty text.
    EXPECT_EQ(loading.last(), "");
    EXPECT_EQ(rec.finished.size(), 1u);
    EXPECT_TRUE(runner->pendingQuery().isEmpty());
    EXPECT_EQ(conn.LastResult().get(), carried.get()) << "the last result stays";

    // A load given up (Abandon Query) shows nothing when it arrives.
    ASSERT_TRUE(runner->loadBinary(path, &error));
    // stopWorker abandons the load, so its result is never shown and the last result stays as it
    // was.
    runner->stopWorker();
    EXPECT_FALSE(runner->isRunning());
    QThread::msleep(200);
    QCoreApplication::processEvents();
    EXPECT_EQ(rec.finished.size(), 1u);
    EXPECT_EQ(conn.LastResult().get(), carried.get());
}

} // namespace
