// End to end: the real program connecting to a server that takes the
// connection and never answers the login, with no connect time-out. The
// window stays live while it waits (typing, a menu), says that it is
// connecting, and closes without waiting for the connect.
#include "support/workbench_process.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstdio>

using tolvex::test::BuiltProgram;
using tolvex::test::FakeQProcess;
using tolvex::test::WorkbenchHome;

TEST(EndToEndConnect, AServerThatNeverAnswersTheLoginNeverStallsTheWindow) {
    const QString tolvexExe = BuiltProgram(QStringLiteral("../src/tolvex"));
    ASSERT_TRUE(QFileInfo(tolvexExe).isExecutable()) << tolvexExe.toStdString();
    // fakeq runs as a separate process, and a port of zero or less means it never started
    // listening, so nothing below could connect.
    FakeQProcess mute(BuiltProgram(QStringLiteral("fakeq")), {QStringLiteral("--mute")});
    ASSERT_GT(mute.port, 0) << "fake q server did not start";

    // A ConnectTimeoutSec of 0 keeps the connect pending through the whole script, so the status,
    // editor and box dumps all see the connecting state.
    WorkbenchHome tmp({{"Settings/ConnectTimeoutSec", 0}});
    const QString before = tmp.file("before.txt"), during = tmp.file("during.txt");
    const QString status = tmp.file("status.txt"), editor = tmp.file("editor.txt");
    const QString box = tmp.file("box.txt"), script = tmp.file("script.txt");
    {
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The port fills %1 first, so the five files fill %2 to %6 in order: before, during,
        // status, editor, box. Typing til 10, opening and closing the Server menu, then typing
        // ;2+2 checks that keys and menus still reach the window mid-connect; both pieces must end
        // up in the editor as til 10;2+2.
        f.write(QStringLiteral("wait 500\n"
                               "max-stall %2\n"
                               "type-box 127.0.0.1:%1:ann:secret\n"
                               "key Return\n"
                               "wait 200\n"
                               "type-editor til 10\n"
                               "menu Server\n"
                               "wait 300\n"
                               "menu\n"
                               "type-editor ;2+2\n"
                               "wait 500\n"
                               "max-stall %3\n"
                               "dump status %4\n"
                               "dump editor %5\n"
                               "dump connect-box %6\n"
                               "quit\n")
                    .arg(mute.port)
                    .arg(before, during, status, editor, box)
                    .toUtf8());
    }
    QProcess tolvex;
    tolvex.setProcessEnvironment(tmp.environment(script));
    tolvex.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tolvex.start(tolvexExe, {"--homedir:" + tmp.home});
    ASSERT_TRUE(tolvex.waitForStarted(5000));
    // The connect never ends: the window closes without waiting for it.
    ASSERT_TRUE(tolvex.waitForFinished(30000)) << "tolvex did not finish its script";
    EXPECT_EQ(tolvex.exitCode(), 0);

    // The file holds the stall in milliseconds as text, and trimmed() drops the line end before
    // toInt() reads it.
    const int stall = tolvex::test::ReadAll(during).trimmed().toInt();
    std::printf("max-stall while connecting to a server that never answers: %d ms\n", stall);
    EXPECT_LT(stall, 100);
    const QString shown = tolvex::test::ReadAll(status);
    EXPECT_TRUE(shown.contains(QStringLiteral("Connecting to `:127.0.0.1:%1:ann:***...").arg(mute.port)))
        << shown.toStdString();
    EXPECT_TRUE(tolvex::test::ReadAll(editor).startsWith("til 10;2+2"))
        << tolvex::test::ReadAll(editor).toStdString();
    const QString boxText = tolvex::test::ReadAll(box);
    EXPECT_TRUE(boxText.startsWith(QStringLiteral("`:127.0.0.1:%1:ann:***\n").arg(mute.port)))
        << boxText.toStdString();
    EXPECT_FALSE(boxText.contains("secret"));
}
