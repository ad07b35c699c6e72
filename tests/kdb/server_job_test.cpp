// The server-job facility against the fake q server: one connect per
// server, the same codes as the user's queries (a malformed reply keeps the
// link, a broken one reconnects), arguments sent as arguments, both
// policies, cancel under a blocked call, and a job dropped while its server
// never answers.
#include "kdb/server_job.h"

#include "support/fake_q_server.h"
#include "support/temp_home.h"
#include "ui/prompt.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

using namespace tolvex;
using tolvex::test::FakeQServer;

namespace {

class ServerJobTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Every prompt is answered No at once, so a dialog raised during a job never blocks a
        // test.
        Prompt::setHandler([](const PromptRequest &) { return PromptAnswer{QMessageBox::No, {}}; });
    }
    // Connection text for the fake server, which listens on a local port of its own.
    static QString conn(const FakeQServer &s) { return QStringLiteral("`:127.0.0.1:%1").arg(s.port()); }
    // Collects replies until n have come.
    static std::vector<ServerJob::Reply> collect(ServerJob &job, size_t n, int ms = 10000) {
        // Replies are gathered in arrival order; the events pumped here are what deliver the job's
        // finished signal to this thread.
        std::vector<ServerJob::Reply> out;
        QObject::connect(&job, &ServerJob::finished, &job,
                         [&out](const ServerJob::Reply &r) { out.push_back(r); });
        QElapsedTimer t;
        t.start();
        while (out.size() < n && t.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(2);
        }
        // The lambda captures out by reference, so it must be disconnected before out goes away;
        // otherwise a later reply would write into a dead vector.
        QObject::disconnect(&job, &ServerJob::finished, &job, nullptr);
        return out;
    }
    static std::string malformedLongs() {
        // A vector of longs claiming far more items than its message holds.
        std::string m("\x01\x02\x00\x00\x16\x00\x00\x00\x07\x00\xff\xff\xff\x7f", 14);
        m.append(8, '\0');
        return m;
    }
    test::TempHome home;
};

TEST_F(ServerJobTest, ConnectsOncePerServerAndAnswersInOrderWithRunCodes) {
    FakeQServer a, b;
    a.script("1+1", FakeQServer::Reply::value(kdb::kj(2)));
    a.script("bad", FakeQServer::Reply::error("type"));
    a.script("mal", FakeQServer::Reply::raw(std::make_shared<std::string>(malformedLongs())));
    a.script("cut", FakeQServer::Reply::cutOff());
    b.script("1+1", FakeQServer::Reply::value(kdb::kj(3)));

    ServerJob job(ServerJob::Policy::OneAtATime);
    struct Case {
        const FakeQServer *server;
        const char *query;
        int code;
        const char *failure;
        int connects; // after the request
    };
    // connects counts every connect so far. A malformed reply keeps the link, so the count stays
    // at 1. After "cut", the broken link is dropped and the next "1+1" connects again, giving 2.
    // Server b then adds its own connect, giving 3.
    const Case cases[] = {
        {&a, "1+1", CQHelper::RunResult, "", 1},
        {&a, "bad", CQHelper::RunError, "type", 1},
        // Malformed: reported, and the link stays.
        {&a, "mal", CQHelper::RunMalformed, "malformed reply: count exceeds the message", 1},
        {&a, "1+1", CQHelper::RunResult, "", 1},
        // Broken: the next request connects again.
        {&a, "cut", CQHelper::RunBroken, "", 1},
        {&a, "1+1", CQHelper::RunResult, "", 2},
        // Another server: a connect of its own.
        {&b, "1+1", CQHelper::RunResult, "", 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query);
        // The prepare function runs on each good reply value, and its QVariant comes back as
        // prepared; here it returns the type code, which for a long atom is -KLong.
        const quint64 ticket = job.query(conn(*c.server), QString::fromLatin1(c.query),
                                         [](kdb::K x) { return QVariant(int(x->t)); });
        // A ticket of 0 means the request was refused; none are here, as each request waits for
        // the previous reply.
        ASSERT_NE(ticket, 0u);
        const auto replies = collect(job, 1);
        ASSERT_EQ(replies.size(), 1u);
        const ServerJob::Reply &r = replies[0];
        EXPECT_EQ(r.ticket, ticket);
        EXPECT_EQ(r.code, c.code);
        if (c.code == CQHelper::RunBroken) {
            // The text for a broken link is not fixed, so only its presence is checked.
            EXPECT_FALSE(r.failure.isEmpty());
        } else {
            EXPECT_EQ(r.failure, QString::fromLatin1(c.failure));
        }
        EXPECT_EQ(job.connectCount(), c.connects);
        if (c.code == CQHelper::RunResult) {
            ASSERT_TRUE(r.value);
            EXPECT_EQ(r.value->j, c.server == &a ? 2 : 3);
            EXPECT_EQ(r.prepared.toInt(), -kdb::KLong);
        } else {
            // prepared is set only for a good result; errors, malformed and broken replies leave
            // it invalid.
            EXPECT_FALSE(r.prepared.isValid());
        }
    }
    // Server a saw two logins, the first connect and the reconnect after "cut".
    EXPECT_EQ(a.logins().size(), 2u);
    EXPECT_EQ(b.logins().size(), 1u);
}

TEST_F(ServerJobTest, ArgumentsGoAsArgumentsAndWorkRunsSeveralQueries) {
    FakeQServer s;
    s.script("{(`$x) set y}", FakeQServer::Reply::value(kdb::ks(".x")));
    s.script("a", FakeQServer::Reply::value(kdb::kj(1)));
    s.script("b", FakeQServer::Reply::value(kdb::kj(2)));
    ServerJob job(ServerJob::Policy::LatestWins);

    // The name holds quotes and a semicolon. Getting it back byte for byte, as the second item of
    // the received list, shows it travelled as an argument and was not spliced into the query
    // text.
    const QByteArray name("x\";exit 0;\"");
    job.call(conn(s), QStringLiteral("{(`$x) set y}"),
             {KResult::adopt(kdb::kpn(name.constData(), name.size())), KResult::adopt(kdb::kj(42))});
    auto replies = collect(job, 1);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].code, CQHelper::RunResult);
    const auto got = s.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].function, "{(`$x) set y}");
    kdb::K v = got[0].value();
    ASSERT_TRUE(v);
    ASSERT_EQ(v->t, kdb::KMixed);
    ASSERT_EQ(v->n, 3);
    // The char vector is read with its stored length, as its bytes need not end in a zero.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(kdb::kC(kdb::kK(v)[1])), kdb::kK(v)[1]->n),
              name.toStdString());
    EXPECT_EQ(kdb::kK(v)[2]->j, 42);
    kdb::r0(v);

    // A work function: two queries on one link, its own verdict.
    job.run(conn(s), [](ServerJob::Context &ctx) {
        ctx.run(QStringLiteral("a"));
        const long long first = ctx.reply().value->j;
        ctx.run(QStringLiteral("b"));
        ctx.reply().prepared = QVariant(first * 10 + ctx.reply().value->j);
    });
    replies = collect(job, 1);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].code, CQHelper::RunResult);
    EXPECT_EQ(replies[0].prepared.toLongLong(), 12);
    EXPECT_EQ(job.connectCount(), 1);
}

TEST_F(ServerJobTest, PoliciesLatestWinsAndOneAtATime) {
    FakeQServer s;
    // "slow" answers after a delay, long enough for the next two queries to arrive while it is
    // still running.
    s.script("slow", FakeQServer::Reply::value(kdb::kj(1), 300));
    s.script("a", FakeQServer::Reply::value(kdb::kj(2)));
    s.script("b", FakeQServer::Reply::value(kdb::kj(3)));

    ServerJob latest(ServerJob::Policy::LatestWins);
    QSignalSpy started(&latest, &ServerJob::started);
    const quint64 t1 = latest.query(conn(s), QStringLiteral("slow"));
    ASSERT_TRUE(started.wait(5000));
    const quint64 t2 = latest.query(conn(s), QStringLiteral("a"));
    const quint64 t3 = latest.query(conn(s), QStringLiteral("b"));
    EXPECT_TRUE(t1 && t2 && t3);
    // Under LatestWins, queries that arrive while one runs replace each other: "a" still got a
    // ticket but never runs, so only t1 and t3 are answered.
    const auto replies = collect(latest, 2);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].ticket, t1);
    EXPECT_EQ(replies[1].ticket, t3); // "a" was replaced while waiting
    EXPECT_EQ(replies[1].value->j, 3);
    // One more event pass lets events still pending from the finished run be handled before busy
    // is checked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(latest.busy());

    ServerJob single(ServerJob::Policy::OneAtATime);
    EXPECT_NE(single.query(conn(s), QStringLiteral("slow")), 0u);
    // Under OneAtATime, a query sent while another runs is refused with ticket 0 rather than
    // queued; after the reply the same query is accepted.
    EXPECT_EQ(single.query(conn(s), QStringLiteral("a")), 0u);
    EXPECT_EQ(collect(single, 1).size(), 1u);
    QCoreApplication::processEvents();
    EXPECT_NE(single.query(conn(s), QStringLiteral("a")), 0u);
    EXPECT_EQ(collect(single, 1).size(), 1u);
}

TEST_F(ServerJobTest, CancelEndsABlockedCallAndDroppingTheJobWaitsForNobody) {
    FakeQServer s;
    s.script("never", FakeQServer::Reply::value(kdb::kj(1), 60000));
    s.script("1+1", FakeQServer::Reply::value(kdb::kj(2)));

    ServerJob job(ServerJob::Policy::LatestWins);
    QSignalSpy started(&job, &ServerJob::started);
    job.query(conn(s), QStringLiteral("never"));
    ASSERT_TRUE(started.wait(5000));
    // The server must already hold the "never" message, so the cancel below hits a call blocked
    // waiting for a reply.
    ASSERT_TRUE(s.waitForMessages(1, 5000));
    job.query(conn(s), QStringLiteral("1+1")); // waiting: dropped by the cancel
    job.cancel();
    auto replies = collect(job, 1);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].code, ServerJob::Cancelled);
    QCoreApplication::processEvents();
    EXPECT_FALSE(job.busy());
    // The link was cut: the next request connects again and works.
    job.query(conn(s), QStringLiteral("1+1"));
    replies = collect(job, 1);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].code, CQHelper::RunResult);
    // The cancel cut the link, so the second query's connect makes the count 2.
    EXPECT_EQ(job.connectCount(), 2);

    // A job dropped under a call that never ends: the destructor does not
    // wait for the server, and the worker ends by itself.
    const int before = ServerJob::runningInProcess();
    {
        // The job is destroyed while its worker is blocked on a reply due a minute later. Its
        // destructor must return quickly, and runningInProcess shows the detached worker ending on
        // its own afterwards.
        auto dropped = std::make_unique<ServerJob>(ServerJob::Policy::OneAtATime);
        QSignalSpy st(dropped.get(), &ServerJob::started);
        dropped->query(conn(s), QStringLiteral("never"));
        ASSERT_TRUE(st.wait(5000));
        EXPECT_EQ(ServerJob::runningInProcess(), before + 1);
        QElapsedTimer t;
        t.start();
        dropped.reset();
        EXPECT_LT(t.elapsed(), 5000);
    }
    QElapsedTimer t;
    t.start();
    while (ServerJob::runningInProcess() > before && t.elapsed() < 10000) QThread::msleep(5);
    EXPECT_EQ(ServerJob::runningInProcess(), before);
}

TEST_F(ServerJobTest, FailedConnectIsReportedAndNotRetriedWhenAskedNot) {
    QString gone;
    {
        FakeQServer s;
        // The server is gone once this block ends, so connecting to its port fails.
        gone = conn(s);
    }
    ServerJob job(ServerJob::Policy::LatestWins);
    job.query(gone, QStringLiteral("1+1"));
    auto replies = collect(job, 1);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].code, ServerJob::NotConnected);
    EXPECT_EQ(replies[0].connectResult, CQHelper::ConnectFailed);
    ServerJob::Request again;
    again.connection = gone;
    again.query = QStringLiteral("1+1");
    // With retryFailedConnect off, the job does not try again after the failed connect and reports
    // NoConnectAttempt; connectCount shows only the first attempt was made.
    again.retryFailedConnect = false;
    job.request(again);
    replies = collect(job, 1);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].code, ServerJob::NotConnected);
    EXPECT_EQ(replies[0].connectResult, ServerJob::NoConnectAttempt);
    EXPECT_EQ(job.connectCount(), 1);
}

} // namespace
