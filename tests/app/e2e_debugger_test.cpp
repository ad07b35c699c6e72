// The real tolvex program's "Debugger..." (Ctrl+Alt+D): reachable through
// the end-to-end hook while connected, and its "debugger" dump. The fake q
// program answers every query with (::), so the debugger does not
// recognise a script there, says so, and leaves the main connection alone.
#include "support/workbench_process.h"

#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

using tolvex::test::BuiltProgram;
using tolvex::test::FakeQProcess;
using tolvex::test::WorkbenchHome;

// The debugger dump is taken twice: first before any connection, when no debugger window has been
// made, then after the command has opened the debugger, failed to recognise the script and left
// its window closed.
TEST(EndToEndDebugger, CommandAndDumpWithAServerWithoutTheScript) {
    const QString tolvexExe = BuiltProgram(QStringLiteral("../src/tolvex"));
    ASSERT_TRUE(QFileInfo(tolvexExe).isExecutable()) << tolvexExe.toStdString();
    FakeQProcess server(BuiltProgram(QStringLiteral("fakeq")));
    ASSERT_GT(server.port, 0) << "fake q server did not start";

    WorkbenchHome tmp({});
    // box.txt receives the status dump (%4), not a connect-box dump; before and after take %2 and
    // %3 because the port takes %1.
    const QString before = tmp.file("before.txt"), after = tmp.file("after.txt"), box = tmp.file("box.txt");
    const QString script = tmp.file("script.txt");
    // answer OK is queued before Debugger... so the prompt service has its reply when the command
    // asks. The wait for state: idle, plus 300 ms more, lets the debugger settle before the second
    // dump.
    const tolvex::test::WorkbenchRun run =
        tolvex::test::RunWorkbench(tmp,
                                   QStringLiteral("dump debugger %2\n"
                                                  "type-box 127.0.0.1:%1\n"
                                                  "key Return\n"
                                                  "wait-connected 5000\n"
                                                  "answer OK\n"
                                                  "command Debugger...\n"
                                                  "wait-for debugger state: idle 10000\n"
                                                  "wait 300\n"
                                                  "dump debugger %3\n"
                                                  "dump status %4\n"
                                                  "quit\n")
                                       .arg(server.port)
                                       .arg(before, after, box),
                                   60000);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0);

    EXPECT_EQ(tolvex::test::ReadAll(before), QStringLiteral("window: none"));
    const QString d = tolvex::test::ReadAll(after);
    // startsWith allows further lines after the connection line. The debugger's own connection is
    // closed, while the main one, checked below, stays up.
    EXPECT_TRUE(d.startsWith(QStringLiteral("window: closed\nstate: idle\nconnection: closed\n")))
        << d.toStdString();
    const QString status = tolvex::test::ReadAll(box);
    EXPECT_TRUE(status.contains(QStringLiteral("Connected to `:127.0.0.1:%1").arg(server.port)))
        << "the main connection stays: " << status.toStdString();
}
