// The debugger's session against the fake q server: the texts it sends
// (escaped), recognising the script, installing it, commands on the worker
// with the refresh after them, q errors versus a lost link, and Stop.
#include "debugger/debug_session.h"
#include "debugger/debugger_script.h"
#include "debugger/fake_debugger.h"
#include "kdb/format_k.h"
#include "support/temp_home.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace tolvex;
using namespace tolvex::debugger;
using tolvex::test::FakeDebugger;
using tolvex::test::FakeQServer;

namespace {

QString Conn(const FakeQServer &server) {
    return QStringLiteral("`:127.0.0.1:%1").arg(server.port());
}

// Waits for the job's reply while the event loop runs.
DebugSession::Reply Wait(DebugSession &s) {
    // The spy runs the event loop for up to ten seconds; after a timeout it is empty and a default
    // Reply comes back, so the test fails on its expectations instead of on first().
    QSignalSpy spy(&s, &DebugSession::finished);
    EXPECT_TRUE(spy.wait(10000));
    EXPECT_FALSE(s.busy());
    return spy.isEmpty() ? DebugSession::Reply{} : spy.first().first().value<DebugSession::Reply>();
}

// A char vector's text ("" for anything else).
QString Chars(kdb::K x) {
    // The length comes from n because a q char vector carries no terminating null.
    return x && x->t == kdb::KChar ? QString::fromUtf8(kdb::kC(x), int(x->n)) : QString();
}

// A general list of n long atoms 0..n-1; with n = 9 it is one item short of the ten refresh parts.
kdb::K Longs(int n) {
    kdb::K x = kdb::ktn(kdb::KMixed, n);
    for (int i = 0; i < n; ++i) kdb::kK(x)[i] = kdb::kj(i);
    return x;
}

// The q string literals of a text, unescaped, in order.
QStringList QStrings(const QString &q) {
    // Each double quote opens a literal that runs to the next unescaped quote.
    QStringList out;
    for (int i = 0; i < q.size(); ++i) {
        if (q[i] != u'"') continue;
        QString s;
        for (++i; i < q.size() && q[i] != u'"'; ++i) {
            // Backslash-n, -t and -r become the control characters and any other escaped character
            // is kept as it stands, so the text a\"b inside quotes yields a"b and two backslashes
            // yield one.
            if (q[i] == u'\\') {
                ++i;
                s += q[i] == u'n'   ? QChar(u'\n')
                     : q[i] == u't' ? QChar(u'\t')
                     : q[i] == u'r' ? QChar(u'\r')
                                    : q[i];
            } else {
                s += q[i];
            }
        }
        out << s;
    }
    return out;
}

// Each test gets its own temporary home, a fake q server and a session; SetUp makes FakeDebugger
// answer everything the server receives.
struct SessionFixture : ::testing::Test {
    test::TempHome home;
    FakeQServer server;
    FakeDebugger fake;
    DebugSession session;
    void SetUp() override { server.setResponder(fake.responder()); }
    // The query texts the server has received, in arrival order, so tests can check both what was
    // sent and its order.
    std::vector<std::string> sent() const {
        std::vector<std::string> q;
        for (const auto &m : server.received()) q.push_back(m.query);
        return q;
    }
    // Starts connecting, expects the session to accept the job, then blocks until its reply.
    DebugSession::Reply open() {
        EXPECT_TRUE(session.open(Conn(server)));
        return Wait(session);
    }
    // Refresh defaults to true, so a command is followed by the ten-part refresh unless a test
    // turns it off.
    DebugSession::Reply run(const QString &expr, bool refresh = true) {
        EXPECT_TRUE(session.command(expr, refresh));
        return Wait(session);
    }
};

} // namespace

// PrepareText trims the blanks and wraps the expression in a lambda with no arguments; names
// become `$"..." so text such as "f]; exit 0; [" stays inside a string; a text starting with "{"
// goes through value of a string where each quote becomes \" and each backslash is doubled, and a
// newline becomes \n.
TEST(DebugSessionTexts, NamesAndTextsAreEscaped) {
    struct Case {
        QString text, expected;
    } cases[] = {
        {DebugSession::PrepareText(QStringLiteral("  .app.f[1;2] ")),
         QStringLiteral(".z.deb.i[{.app.f[1;2]};()]")},
        {DebugSession::ListingText(QStringLiteral(".app.f")), QStringLiteral(".z.deb.pf[`$\".app.f\"]")},
        {DebugSession::ListingText(QStringLiteral("f]; exit 0; [")),
         QStringLiteral(".z.deb.pf[`$\"f]; exit 0; [\"]")},
        {DebugSession::ListingText(QStringLiteral("{x,\"\\\\\"}")),
         QStringLiteral(".z.deb.pf[value \"{x,\\\"\\\\\\\\\\\"}\"]")},
        {DebugSession::BreakpointText(true, QStringLiteral(".app.f"), 3),
         QStringLiteral(".z.deb.ba[`$\".app.f\";3]")},
        {DebugSession::BreakpointText(false, QStringLiteral("a\"b"), 0),
         QStringLiteral(".z.deb.bd[`$\"a\\\"b\";0]")},
        {DebugSession::SlotText(4), QStringLiteral(".z.deb.st[4]")},
        {DebugSession::LocalText(QStringLiteral("x")), QStringLiteral(".z.deb.a[`$\"x\"]")},
        {DebugSession::LocalText(QStringLiteral("x];exit[0")), QStringLiteral(".z.deb.a[`$\"x];exit[0\"]")},
        {DebugSession::SavedLocalText(2, QStringLiteral("a\nb")),
         QStringLiteral(".z.deb.st[2][3][`$\"a\\nb\"]")},
    };
    // Each built text must equal its expected q text exactly.
    for (const Case &c : cases) EXPECT_EQ(c.text, c.expected);
}

// The wrapper evaluates each part under protected eval and turns a failure into "ERROR: '" plus
// the message, so one failing part does not fail the whole refresh.
TEST(DebugSessionTexts, RefreshQueryCarriesTheTenPartsAsQStrings) {
    const QString q = DebugSession::RefreshQuery();
    EXPECT_TRUE(q.startsWith(QStringLiteral("{@[eval;parse x; {\"ERROR: '\",x}]}each(\"")));
    QStringList strings = QStrings(q);
    // The first literal belongs to the wrapper; the ten that follow must be the parts in order.
    strings.removeFirst(); // "ERROR: '" of the wrapper
    EXPECT_EQ(strings, DebugSession::RefreshParts());
    EXPECT_EQ(strings.size(), 10);
    EXPECT_EQ(strings[4], QStringLiteral(".z.deb.pl[]"));
    // No part may reach into the .d namespace, which a server may own for itself.
    EXPECT_FALSE(q.contains(QStringLiteral(".d.")));
}

// The version marker decides the probe: the current version is Present, versions 1 and 2 are
// Outdated, and an uninstalled script is Missing.
TEST_F(SessionFixture, RecognisesTheScriptByItsMarkerAndNames) {
    struct Case {
        bool installed;
        const char *version;
        DebugSession::Probe probe;
    } cases[] = {
        {true, "tolvex-debugger 3", DebugSession::Probe::Present},
        // The byte-code debugger, and the stepper without sliced runs, are
        // replaced.
        {true, "tolvex-debugger 1", DebugSession::Probe::Outdated},
        {true, "tolvex-debugger 2", DebugSession::Probe::Outdated},
        // A server with a .d namespace of its own is no debugger.
        {false, "", DebugSession::Probe::Missing},
    };
    for (const Case &c : cases) {
        fake.installed = c.installed;
        fake.version = c.version;
        // Closing first makes each case connect anew, so every probe starts fresh.
        session.close();
        auto r = open();
        EXPECT_GT(r.connectResult, 0);
        EXPECT_EQ(r.probe, c.probe) << c.version;
        EXPECT_TRUE(r.fresh);
    }
    // Neither the probe nor anything else sent here may touch .d.
    for (const std::string &q : sent()) EXPECT_EQ(q.find(".d."), std::string::npos) << q;
}

// Installing sends the whole script as one query and trusts the install only when the answer is
// the marker.
TEST_F(SessionFixture, InstallSendsTheWholeScriptAndChecksItsAnswer) {
    fake.installed = false;
    EXPECT_EQ(open().probe, DebugSession::Probe::Missing);
    ASSERT_TRUE(session.install());
    auto r = Wait(session);
    EXPECT_EQ(r.code, CQHelper::RunResult);
    EXPECT_TRUE(r.installed);
    EXPECT_EQ(QString::fromStdString(sent().back()), debugger::ScriptText());

    // An answer other than the marker is a failed install.
    server.setResponder({});
    server.script(debugger::ScriptText().toStdString(), FakeQServer::Reply::value(kdb::kj(1)));
    ASSERT_TRUE(session.install());
    EXPECT_FALSE(Wait(session).installed);
}

// After Prepare, the refresh shows four stack entries: the frame on top with no slot (-1), the
// call in slot 2, then the argument values 1 and 2.
TEST_F(SessionFixture, PrepareStepAndRefreshReadTheServerState) {
    open();
    auto r = run(DebugSession::PrepareText(QStringLiteral(".app.f[1;2]")));
    ASSERT_EQ(r.code, CQHelper::RunResult);
    ASSERT_TRUE(r.refreshed);
    const DebugState &s = r.state;
    EXPECT_TRUE(s.error.isEmpty());
    EXPECT_TRUE(s.partErrors.isEmpty()) << s.partErrors.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(s.function.value_or(QString()), QString::fromLatin1(FakeDebugger::Source));
    EXPECT_EQ(s.currentLine.value_or(-2), 0);
    ASSERT_TRUE(s.stack.has_value());
    ASSERT_EQ(s.stack->size(), 4);
    EXPECT_TRUE((*s.stack)[0].frame);
    EXPECT_EQ((*s.stack)[0].slot, -1);
    EXPECT_EQ((*s.stack)[1].function, QString::fromLatin1(FakeDebugger::Call));
    EXPECT_EQ((*s.stack)[1].slot, 2);
    EXPECT_EQ((*s.stack)[2].text, QStringLiteral("1"));
    EXPECT_EQ((*s.stack)[3].text, QStringLiteral("2"));
    EXPECT_EQ(s.code.value_or(QString()), QStringLiteral("c:a+b"));
    EXPECT_EQ(s.position.value_or(-1), 7);
    EXPECT_EQ(s.timeoutSec.value_or(-1), 300);
    EXPECT_EQ(s.noInterpret.value_or(true), false);

    // Step: c gets its value; the tracker marks it within the same frame.
    ChangeTracker tracker;
    tracker.update(LocalsOf(s.locals.get()));
    // Stepping moves the current line from 0 to 1, which gives c its value.
    r = run(QStringLiteral(".z.deb.l[]"));
    ASSERT_TRUE(r.refreshed);
    EXPECT_EQ(r.state.currentLine.value_or(-2), 1);
    EXPECT_EQ(tracker.update(LocalsOf(r.state.locals.get())), QStringList{QStringLiteral("c")});
    // A new frame (new .id) clears the marks.
    run(DebugSession::PrepareText(QStringLiteral(".app.f[1;2]")));
    // The same step would change c again, yet nothing is marked because the locals belong to
    // another frame.
    r = run(QStringLiteral(".z.deb.l[]"), true);
    EXPECT_EQ(tracker.update(LocalsOf(r.state.locals.get())), QStringList{});

    // The prepared text reached the server as PrepareText built it, with the blanks trimmed.
    const auto q = sent();
    EXPECT_NE(std::find(q.begin(), q.end(), ".z.deb.i[{.app.f[1;2]};()]"), q.end());
}

// The breakpoint read back names the function by its source text, not by .app.f.
TEST_F(SessionFixture, RunStopsAtABreakpointAndOnAnException) {
    open();
    run(DebugSession::PrepareText(QStringLiteral(".app.f[1;2]")));
    auto r = run(DebugSession::BreakpointText(true, QStringLiteral(".app.f"), 1));
    ASSERT_TRUE(r.state.breakpoints.has_value());
    ASSERT_EQ(r.state.breakpoints->size(), 1);
    EXPECT_EQ(r.state.breakpoints->at(0).function, QString::fromLatin1(FakeDebugger::Source));
    EXPECT_EQ(r.state.breakpoints->at(0).line, 1);

    r = run(QStringLiteral(".z.deb.cont[]"));
    ASSERT_EQ(r.code, CQHelper::RunResult);
    EXPECT_TRUE(Chars(r.value.get()).startsWith(QStringLiteral("Breakpoint\n")));
    EXPECT_EQ(r.state.currentLine.value_or(-2), 1);

    // With throws set, the next continue ends on the exception, whose text names the q error.
    fake.throws = true;
    r = run(QStringLiteral(".z.deb.cont[]"));
    EXPECT_TRUE(Chars(r.value.get()).startsWith(QStringLiteral("Exception: type\n")));
}

// A q error in the debug call is RunError, not a lost link: the connection stays up, the panes
// still refresh, and the value is the KError itself.
TEST_F(SessionFixture, AQErrorInTheDebugCallKeepsTheLink) {
    open();
    auto r = run(DebugSession::PrepareText(QStringLiteral(".app.f[1;")));
    EXPECT_EQ(r.code, CQHelper::RunError);
    EXPECT_TRUE(session.isConnected());
    EXPECT_TRUE(r.refreshed) << "the panes still refresh after a q error";
    ASSERT_TRUE(r.value);
    EXPECT_EQ(r.value->t, kdb::KError);
    EXPECT_TRUE(FormatK(r.value.get()).contains(QStringLiteral("'type")));
}

// Only queries starting with "{@[eval" (the refresh) get the case's reply; anything else returns
// nullopt. A text, nine items and a long atom must each set state.error and leave the stack unset.
TEST_F(SessionFixture, MalformedRefreshIsReportedNotUsed) {
    open();
    struct Case {
        kdb::K reply;
        const char *error;
    } cases[] = {
        {kdb::kp("Async error: 'type"), "The refresh returned text instead of its ten parts"},
        {Longs(9), "The refresh returned 9 items instead of its ten parts."},
        {kdb::kj(1), "The refresh returned"},
    };
    for (const Case &c : cases) {
        server.setResponder(
            [reply = kdb::r1(c.reply)](const FakeQServer::Message &m) -> std::optional<FakeQServer::Reply> {
                // rfind with position 0 is a starts-with test.
                if (m.query.rfind("{@[eval", 0) == 0) return FakeQServer::Reply::value(kdb::r1(reply));
                return std::nullopt;
            });
        ASSERT_TRUE(session.refresh());
        auto r = Wait(session);
        EXPECT_TRUE(r.state.error.startsWith(QLatin1String(c.error))) << r.state.error.toStdString();
        EXPECT_FALSE(r.state.stack.has_value());
        // Releases the reference held by the case table.
        kdb::r0(c.reply);
    }
}

// The fake never answers this continue, so only Stop can end the run.
TEST_F(SessionFixture, StopEndsALongRunWithoutWaitingForIt) {
    open();
    run(DebugSession::PrepareText(QStringLiteral(".app.f[1;2]")));
    fake.hangOnCont = true;
    QSignalSpy spy(&session, &DebugSession::finished);
    const size_t before = server.received().size();
    ASSERT_TRUE(session.command(QStringLiteral(".z.deb.cont[]")));
    // The continue has reached the server before the test goes on.
    ASSERT_TRUE(server.waitForMessages(before + 1, 5000)); // the run is on the server
    QTest::qWait(200);                                     // the interface thread turns while the run goes on
    EXPECT_TRUE(session.busy());
    // A second command is refused while one is running.
    EXPECT_FALSE(session.command(QStringLiteral(".z.deb.l[]"))) << "one command at a time";
    session.stop();
    ASSERT_TRUE(spy.wait(5000));
    auto r = spy.first().first().value<DebugSession::Reply>();
    // Stop ends the job as RunBroken without a refresh and drops the connection.
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.code, CQHelper::RunBroken);
    EXPECT_FALSE(r.refreshed);
    EXPECT_FALSE(session.isConnected());
}

// A sliced command opens with .z.deb.sl[`cont;2000] and sends `more after each slice that does not
// finish; with two slices before the end that is one cont, two more and then the refresh.
TEST_F(SessionFixture, ALongCommandGoesAsSlicesUntilItIsDoneOrAskedToStop) {
    open();
    run(DebugSession::PrepareText(QStringLiteral(".app.f[1;2]")));
    // Two slices go by before the run ends: the reply is the run's own.
    fake.slicesBefore = 2;
    size_t before = sent().size();
    ASSERT_TRUE(session.sliced(QStringLiteral("cont")));
    auto r = Wait(session);
    ASSERT_EQ(r.code, CQHelper::RunResult);
    ASSERT_TRUE(r.value);
    EXPECT_EQ(r.value->t, -kdb::KLong);
    // The long 6 is the run's own result, not a slice's.
    EXPECT_EQ(r.value->j, 6);
    EXPECT_EQ(r.slices, 2);
    EXPECT_FALSE(r.paused);
    EXPECT_TRUE(r.refreshed);
    auto q = sent();
    EXPECT_EQ(
        std::vector<std::string>(q.begin() + long(before), q.end()),
        (std::vector<std::string>{".z.deb.sl[`cont;2000]", ".z.deb.sl[`more;2000]", ".z.deb.sl[`more;2000]",
                                  DebugSession::RefreshQuery().toStdString()}));

    // A run without end: asked to stop, no slice follows the one under way.
    run(DebugSession::PrepareText(QStringLiteral(".app.f[1;2]")));
    // With no end and 30 ms per answer, the run is still slicing when progress fires, so
    // stopAfterSlice can ask it to stop.
    fake.slicesBefore = -1;
    fake.answerDelayMs = 30;
    QSignalSpy progress(&session, &DebugSession::progress);
    ASSERT_TRUE(session.sliced(QStringLiteral("next")));
    ASSERT_TRUE(progress.wait(5000));
    EXPECT_TRUE(session.slicing());
    EXPECT_TRUE(session.stopAfterSlice());
    EXPECT_TRUE(session.stopping());
    // The run ends paused rather than stopped, keeps the link and refreshes, and the stopping flag
    // clears.
    r = Wait(session);
    EXPECT_TRUE(r.paused);
    EXPECT_FALSE(r.stopped);
    EXPECT_TRUE(r.refreshed);
    EXPECT_TRUE(session.isConnected());
    EXPECT_FALSE(session.stopping());
    q = sent();
    EXPECT_EQ(q.back(), DebugSession::RefreshQuery().toStdString());
    // The first run sent two `more; this one sends one for each slice after the first, e.g. three
    // slices make four in all.
    EXPECT_EQ(std::count(q.begin(), q.end(), std::string(".z.deb.sl[`more;2000]")), 2 + r.slices - 1);
    // Nothing slices now: stopAfterSlice has nothing to stop.
    EXPECT_FALSE(session.stopAfterSlice());

    // A slice answering something else is a malformed reply, not a result.
    server.setResponder([](const FakeQServer::Message &m) -> std::optional<FakeQServer::Reply> {
        if (m.query.rfind(".z.deb.sl[", 0) == 0) return FakeQServer::Reply::value(kdb::kp("Not running"));
        return std::nullopt;
    });
    ASSERT_TRUE(session.sliced(QStringLiteral("l")));
    r = Wait(session);
    EXPECT_EQ(r.code, CQHelper::RunMalformed);
    EXPECT_TRUE(session.isConnected());
}
