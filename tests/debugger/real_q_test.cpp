// The debugger script on a real q process. Opt-in: runs only when a `q`
// binary is on the PATH (with its licence set up as q needs it); skipped
// otherwise. It installs the script through the program's own session, the
// way the window does, and runs the script's edge cases.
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
    DebugSession::Reply wait() {
        QSignalSpy spy(&session, &DebugSession::finished);
        EXPECT_TRUE(spy.wait(60000));
        return spy.isEmpty() ? DebugSession::Reply{} : spy.first().first().value<DebugSession::Reply>();
    }
    static std::string FormatReply(const DebugSession::Reply &r) {
        return ValueText(r.value.get()).toStdString();
    }
    QString text(const QString &expr) {
        EXPECT_TRUE(session.command(expr, false));
        auto r = wait();
        kdb::K v = r.value.get();
        return v && v->t == kdb::KChar ? QString::fromUtf8(kdb::kC(v), int(v->n)) : ValueText(v);
    }
};

} // namespace

TEST_F(RealQ, RecognisedAfterInstall) {
    ASSERT_TRUE(session.open(session.connection()));
    EXPECT_EQ(wait().probe, DebugSession::Probe::Present);
}

TEST_F(RealQ, ANullArgumentFailsInsideTheFunction) {
    text(QStringLiteral(".z.deb.i[{x+1};()]"));
    EXPECT_TRUE(text(QStringLiteral(".z.deb.cont[]")).startsWith(QStringLiteral("Exception: ")));
}

TEST_F(RealQ, ABreakpointOnLineTwoStopsThere) {
    text(QStringLiteral(".tst.f:{[a] b:a+1; c:b*2; c+3}"));
    text(QStringLiteral(".z.deb.i[.tst.f;enlist 1]"));
    text(QStringLiteral(".z.deb.ba[`.tst.f;2]"));
    const QString out = text(QStringLiteral(".z.deb.cont[]"));
    EXPECT_TRUE(out.startsWith(QStringLiteral("Breakpoint"))) << out.toStdString();
    EXPECT_TRUE(text(QStringLiteral(".z.deb.pl[]")).startsWith(QStringLiteral("Current line: 2: ")));
    EXPECT_EQ(text(QStringLiteral(".z.deb.cont[]")), QStringLiteral("7j"));
}

TEST_F(RealQ, ALongLoopStopsAtTheTimeOut) {
    text(QStringLiteral(".z.deb.timeout:`second$1"));
    text(QStringLiteral(".z.deb.i[{i:0; while[1b; i+:1]};()]"));
    EXPECT_TRUE(text(QStringLiteral(".z.deb.cont[]"))
                    .startsWith(QStringLiteral(
                        "Exception: Debugger internal timeout, current value .z.deb.timeout:")));
}

TEST_F(RealQ, WithoutSignalsToIgnoreATrappedErrorStops) {
    text(QStringLiteral(".z.deb.e:0"));
    text(QStringLiteral(".z.deb.i[{@[{'x};`boom;{`caught}]};()]"));
    EXPECT_TRUE(text(QStringLiteral(".z.deb.cont[]")).startsWith(QStringLiteral("Exception: ")));
}

TEST_F(RealQ, TheRefreshQueryAnswersItsTenParts) {
    text(QStringLiteral(".z.deb.i[{[a] b:a+1; b}; enlist 5]"));
    text(QStringLiteral(".z.deb.l[]"));
    ASSERT_TRUE(session.refresh());
    auto r = wait();
    EXPECT_TRUE(r.state.error.isEmpty()) << r.state.error.toStdString();
    EXPECT_TRUE(r.state.partErrors.isEmpty()) << r.state.partErrors.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(r.state.stack.has_value());
}
