// The debugger script on a real q process. Opt-in: runs only when a `q`
// binary is on the PATH (with its licence set up as q needs it); skipped
// otherwise. It installs the script through the program's own session, the
// way the window does, runs small functions through the stepper's commands
// and compares what they return with what the same q gives when it applies
// them itself (the expected values are never typed in here).
#include "debugger/debug_session.h"
#include "debugger/debugger_script.h"
#include "support/temp_home.h"

#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tolvex;
using namespace tolvex::debugger;

namespace {

// A port that was free a moment ago.
int FreePort() {
    // Binding to port 0 (the zeroed address) lets the kernel choose a free loopback port, which
    // getsockname then reads back. Closing the socket releases the port, so another process may
    // take it before q binds it. The result is 0 if bind or getsockname fails.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// SetUp skips the whole fixture when no q is found. Otherwise it starts q listening on a fresh
// port, connects the session and installs the script. Every test then talks to that one q, and
// TearDown closes the session before killing the process.
struct RealQ : ::testing::Test {
    test::TempHome home;
    QProcess q;
    DebugSession session;
    int port = 0;

    void SetUp() override {
        const QString exe = QStandardPaths::findExecutable(QStringLiteral("q"));
        if (exe.isEmpty()) GTEST_SKIP() << "no q binary on the PATH";
        port = FreePort();
        q.start(exe, {QStringLiteral("-p"), QString::number(port)});
        ASSERT_TRUE(q.waitForStarted(5000));
        // q may not be listening yet, so the connection is retried up to 50 times with a 100 ms
        // pause each, about five seconds in all. After each open that is accepted, wait() takes
        // that open's finished reply before isConnected is checked again.
        for (int i = 0; i < 50 && !session.isConnected(); ++i) {
            QTest::qWait(100);
            if (session.open(QStringLiteral("`:127.0.0.1:%1").arg(port))) wait();
        }
        ASSERT_TRUE(session.isConnected()) << "q did not accept a connection";
        ASSERT_TRUE(session.install());
        auto r = wait();
        ASSERT_TRUE(r.installed) << FormatReply(r);
    }
    void TearDown() override {
        session.close();
        if (q.state() != QProcess::NotRunning) {
            q.kill();
            q.waitForFinished(5000);
        }
    }
    // Waits up to 60 s for the session's finished signal and returns the Reply it carried. If
    // nothing arrived, the expectation fails and a default Reply is returned, so the callers still
    // get a value to inspect.
    DebugSession::Reply wait() {
        QSignalSpy spy(&session, &DebugSession::finished);
        EXPECT_TRUE(spy.wait(60000));
        return spy.isEmpty() ? DebugSession::Reply{} : spy.first().first().value<DebugSession::Reply>();
    }
    static std::string FormatReply(const DebugSession::Reply &r) {
        return ValueText(r.value.get()).toStdString();
    }
    // Runs a q expression and turns its result into text. A char vector becomes its own
    // characters, so "string .z.deb.state" reads as a bare letter such as "s". Any other value is
    // rendered by ValueText.
    QString text(const QString &expr) {
        EXPECT_TRUE(session.command(expr, false));
        auto r = wait();
        kdb::K v = r.value.get();
        return v && v->t == kdb::KChar ? QString::fromUtf8(kdb::kC(v), int(v->n)) : ValueText(v);
    }
};

} // namespace

// Opening the same connection again after install makes the probe report the script as present.
TEST_F(RealQ, RecognisedAfterInstall) {
    ASSERT_TRUE(session.open(session.connection()));
    EXPECT_EQ(wait().probe, DebugSession::Probe::Present);
}

namespace {

// Small functions, each run through the stepper and natively.
struct Row {
    const char *name;
    const char *setup; // q run first ("" for none)
    const char *call;  // the debug call, as typed in the window
};
// Rows that share a setup, such as .tst.add and .tst.h, redefine the same function each time, so
// every row starts from its own definition.
const Row Rows[] = {
    {"completion", "", "{x+1} 1"},
    {"locals and amend", ".tst.la:{[n] a:til n; a[1]:10; a+:1; d:`k`v!(n;a); d[`w]:2; (a;d)}", ".tst.la 3"},
    {"a new global", "delete tstNew from `.", "{[v] tstNew::v; tstNew+1} 41"},
    {"a nullary function", ".tst.n0:{[] 42}", ".tst.n0[]"},
    {"a dictionary argument", ".tst.d:{[d] (key d; d`b; type d)}", ".tst.d `a`b!1 2"},
    {"each-both", ".tst.eb:{[a;b] a*b}", "1 2 3 .tst.eb' 4 5 6"},
    {"each of a dictionary", ".tst.e1:{x*10}", ".tst.e1 each `a`b!1 2"},
    {"seeded over", ".tst.add:{x+y}", ".tst.add/[10;1 2 3]"},
    {"seeded scan", ".tst.add:{x+y}", ".tst.add\\[10;1 2 3]"},
    {"converge", ".tst.h:{x div 2}", ".tst.h/[100]"},
    {"converge scan", ".tst.h:{x div 2}", ".tst.h\\[100]"},
    {"each-prior", ".tst.dp:{x-y}", ".tst.dp':[1 4 9]"},
    {"a trapped signal", "", "@[{'x};\"boom\";{\"caught: \",x}]"},
    {"control forms",
     ".tst.cf:{[n] r:(); i:0; while[i<n; $[0=i mod 2; r,:i; r,:neg i]; i+:1]; do[2; r,:100]; if[n>2; r,:-1]; "
     "r}",
     ".tst.cf 5"},
    {"a return and a local function", ".tst.rt:{[x] f:{x*2}; if[x>0; :f x]; 0}", ".tst.rt 21"},
    {"a query on locals", "", "{[lim] t:([]a:1 2 3;b:`x`y`z); select b from t where a>lim} 1"},
    {"a large value", "", "{[n] a:til n; b:sum a; b} 1000000"},
};

} // namespace

// Each row is run once per step mode: the setup, the prepared call, then the mode's command
// repeated until the state reads "s". The stepper's result .z.deb.st[0] is then matched with (~)
// against q evaluating the same call inside a lambda.
TEST_F(RealQ, SmallFunctionsGiveWhatQGivesThemInEveryStepMode) {
    for (const Row &row : Rows) {
        for (const char *mode : {"cont", "l", "next", "s"}) {
            SCOPED_TRACE(std::string(row.name) + " by " + mode);
            if (*row.setup) text(QString::fromLatin1(row.setup));
            const QString call = QString::fromLatin1(row.call);
            // PrepareText turns the call as typed into the command that prepares it. The reply
            // must begin with "Prepared" before any stepping.
            const QString prepared = text(DebugSession::PrepareText(call));
            ASSERT_TRUE(prepared.startsWith(QStringLiteral("Prepared"))) << prepared.toStdString();
            QString reply;
            int steps = 0;
            // The cap of 5000 steps keeps a stepper that never finishes from hanging the test; the
            // check after the loop turns that case into a failure.
            for (; steps < 5000 && text(QStringLiteral("string .z.deb.state")) != QStringLiteral("s");
                 ++steps) {
                reply = text(QStringLiteral(".z.deb.%1[]").arg(QLatin1String(mode)));
                ASSERT_FALSE(reply.startsWith(QStringLiteral("Exception"))) << reply.toStdString();
                ASSERT_FALSE(reply.contains(QStringLiteral("Debugger failure"))) << reply.toStdString();
                // Values are shown capped, never whole.
                ASSERT_LT(reply.size(), 20000);
            }
            ASSERT_EQ(text(QStringLiteral("string .z.deb.state")), QStringLiteral("s"));
            // "cont" may finish in a single command, so only the stepping modes are required to
            // take more than one.
            if (QLatin1String(mode) != QLatin1String("cont")) {
                EXPECT_GT(steps, 1) << "stepped at all";
            }
            // The same call applied by q itself, on the same q.
            EXPECT_EQ(text(QStringLiteral(".z.deb.st[0]~{") + call + QStringLiteral("}[]")),
                      QStringLiteral("1b"))
                << text(QStringLiteral(".Q.s1 .z.deb.st 0")).toStdString() << " natively "
                << text(QStringLiteral(".Q.s1 {") + call + QStringLiteral("}[]")).toStdString();
        }
    }
}

// The listing from .z.deb.pf must have exactly the lines of the function's source text (the last
// item of value on a lambda). Each line is prefixed by its index, a colon and two spaces.
TEST_F(RealQ, AListingIsTheSourceAndStepOverWalksItsLines) {
    text(QStringLiteral(".tst.ls:{[a]\n b:a+1;\n c:b*2;\n c}"));
    const QStringList source = text(QStringLiteral("last value .tst.ls")).split(QLatin1Char('\n'));
    const QStringList listing = text(QStringLiteral(".z.deb.pf[`.tst.ls]")).split(QLatin1Char('\n'));
    ASSERT_EQ(listing.size(), source.size()) << "no line more, none less";
    for (int i = 0; i < listing.size(); ++i)
        EXPECT_EQ(listing[i], QStringLiteral("%1:  ").arg(i) + source[i]);

    text(QStringLiteral(".z.deb.i[{.tst.ls 5};()]"));
    text(QStringLiteral(".z.deb.l[]")); // the debug call's line
    text(QStringLiteral(".z.deb.l[]")); // into .tst.ls
    EXPECT_TRUE(text(QStringLiteral(".z.deb.pl[]")).startsWith(QStringLiteral("Current line: 1:  b:a+1;")));
    for (int line : {2, 3}) {
        text(QStringLiteral(".z.deb.next[]"));
        EXPECT_TRUE(
            text(QStringLiteral(".z.deb.pl[]")).startsWith(QStringLiteral("Current line: %1:").arg(line)));
    }
    EXPECT_EQ(text(QStringLiteral("`s`b!(.z.deb.a`b;.z.deb.a`c)")), text(QStringLiteral("`s`b!6 12")));
    // At most ten further next steps are allowed for the run to reach state "s".
    for (int i = 0; i < 10 && text(QStringLiteral("string .z.deb.state")) != QStringLiteral("s"); ++i)
        text(QStringLiteral(".z.deb.next[]"));
    EXPECT_EQ(text(QStringLiteral(".z.deb.st[0]~.tst.ls 5")), QStringLiteral("1b"));
}

// .z.deb.i is given an empty argument list, so {x+1} fails inside with a type error. A second cont
// must report the same exception.
TEST_F(RealQ, ANullArgumentFailsInsideTheFunctionAndIsNotRunAgain) {
    text(QStringLiteral(".z.deb.i[{x+1};()]"));
    const QString out = text(QStringLiteral(".z.deb.cont[]"));
    EXPECT_TRUE(out.startsWith(QStringLiteral("Exception: type"))) << out.toStdString();
    // Continuing answers the same exception without running anything.
    EXPECT_TRUE(text(QStringLiteral(".z.deb.cont[]")).startsWith(QStringLiteral("Exception: type")));
}

TEST_F(RealQ, ABreakpointOnLineTwoStopsThere) {
    text(QStringLiteral(".tst.f:{[a]\n b:a+1;\n c:b*2;\n c+3}"));
    text(QStringLiteral(".z.deb.i[.tst.f;enlist 1]"));
    text(QStringLiteral(".z.deb.ba[`.tst.f;2]"));
    const QString out = text(QStringLiteral(".z.deb.cont[]"));
    EXPECT_TRUE(out.startsWith(QStringLiteral("Breakpoint"))) << out.toStdString();
    EXPECT_TRUE(text(QStringLiteral(".z.deb.pl[]")).startsWith(QStringLiteral("Current line: 2: ")));
    EXPECT_EQ(text(QStringLiteral(".z.deb.cont[]")), text(QStringLiteral(".tst.f 1")));
}

// The timeout is one second, while the loop counts to a hundred million. cont returns the timeout
// exception, and the state reads "n", not "s", so the run can still go on.
TEST_F(RealQ, ALongLoopStopsAtTheTimeOutAndCanGoOn) {
    text(QStringLiteral(".z.deb.timeout:`second$1"));
    text(QStringLiteral(".z.deb.i[{i:0; while[i<100000000; i+:1]; i};()]"));
    EXPECT_TRUE(text(QStringLiteral(".z.deb.cont[]"))
                    .startsWith(QStringLiteral(
                        "Exception: Debugger internal timeout, current value .z.deb.timeout:")));
    EXPECT_EQ(text(QStringLiteral("string .z.deb.state")), QStringLiteral("n"));
}

// With .z.deb.e set to 0, the error signalled inside the trap stops the run instead of reaching
// the trap's handler.
TEST_F(RealQ, WithoutSignalsToIgnoreATrappedErrorStops) {
    text(QStringLiteral(".z.deb.e:0"));
    text(QStringLiteral(".z.deb.i[{@[{'x};`boom;{`caught}]};()]"));
    EXPECT_TRUE(text(QStringLiteral(".z.deb.cont[]")).startsWith(QStringLiteral("Exception: boom")));
}

// After one l step the refresh reply must carry no errors, overall or per part. It must include a
// stack, and the current code must be "b:a+1".
TEST_F(RealQ, TheRefreshQueryAnswersItsTenParts) {
    text(QStringLiteral(".z.deb.i[{[a] b:a+1; b}; enlist 5]"));
    text(QStringLiteral(".z.deb.l[]"));
    ASSERT_TRUE(session.refresh());
    auto r = wait();
    EXPECT_TRUE(r.state.error.isEmpty()) << r.state.error.toStdString();
    EXPECT_TRUE(r.state.partErrors.isEmpty()) << r.state.partErrors.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(r.state.stack.has_value());
    EXPECT_EQ(r.state.code.value_or(QString()), QStringLiteral("b:a+1"));
}

TEST_F(RealQ, SlicesOfAFewStepsGiveWhatQGivesAndARunPausesBetweenThem) {
    // Budgets of two steps: every row takes several slices.
    auto slice = [this](const QString &cmd) {
        return text(QStringLiteral(".tst.R:.z.deb.sl[`%1;2]; string first .tst.R").arg(cmd));
    };
    for (const Row &row : Rows) {
        for (const char *mode : {"cont", "next", "l"}) {
            SCOPED_TRACE(std::string(row.name) + " sliced by " + mode);
            if (*row.setup) text(QString::fromLatin1(row.setup));
            const QString call = QString::fromLatin1(row.call);
            ASSERT_TRUE(text(DebugSession::PrepareText(call)).startsWith(QStringLiteral("Prepared")));
            QString tag = slice(QLatin1String(mode));
            int slices = 0;
            // The cap of 20000 slices only bounds a run that never ends; the assertion after the
            // loop requires state "s".
            for (; slices < 20000 && text(QStringLiteral("string .z.deb.state")) != QStringLiteral("s");
                 ++slices) {
                // "more" carries on the same command from where the last slice stopped. While it
                // is pending, the state must read "n".
                if (tag == QLatin1String("more")) {
                    // Between slices the run is paused, not running.
                    ASSERT_EQ(text(QStringLiteral("string .z.deb.state")), QStringLiteral("n"));
                    tag = slice(QStringLiteral("more"));
                    continue;
                }
                // A finished slice must have a non-exception answer in .tst.R 1 before the mode's
                // next command is sliced.
                ASSERT_EQ(tag, QStringLiteral("done"));
                const QString answer = text(QStringLiteral(".tst.R 1"));
                ASSERT_FALSE(answer.startsWith(QStringLiteral("Exception"))) << answer.toStdString();
                tag = slice(QLatin1String(mode));
            }
            ASSERT_EQ(text(QStringLiteral("string .z.deb.state")), QStringLiteral("s"));
            EXPECT_EQ(text(QStringLiteral(".z.deb.st[0]~{") + call + QStringLiteral("}[]")),
                      QStringLiteral("1b"));
        }
    }
    // A run left between two slices (the window's Stop) goes on with any
    // command, and "more" after another command has nothing to go on with.
    text(QStringLiteral(".z.deb.i[{i:0; while[i<1000; i+:1]; i};()]"));
    // A thousand increments take more than two steps, so the first slice ends with "more". A plain
    // cont then finishes the run and gives q's own result. A later "more" has nothing to resume,
    // so it answers "done" with "Not running".
    ASSERT_EQ(slice(QStringLiteral("cont")), QStringLiteral("more"));
    EXPECT_EQ(text(QStringLiteral(".z.deb.cont[]")), text(QStringLiteral("{i:0; while[i<1000; i+:1]; i}[]")));
    EXPECT_EQ(slice(QStringLiteral("more")), QStringLiteral("done"));
    EXPECT_EQ(text(QStringLiteral(".tst.R 1")), QStringLiteral("Not running"));
}
