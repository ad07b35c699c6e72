// The real tolvex program reaching context-menu commands through the
// automation hook: "Save to Binary..." from the Results tab's menu writes the
// last result to the file the prompt service was given, and tolvexq loads
// that file; "Clear" from the console's menu empties the console alone; a
// pane's own menu (the Server View's) is reached the same way.
#include "support/workbench_process.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using tolvex::test::FakeQProcess;
using tolvex::test::ReadAll;
using tolvex::test::RunBuiltProgram;
using tolvex::test::RunWorkbench;
using tolvex::test::WorkbenchHome;

TEST(EndToEndContextCommands, SaveToBinaryFromTheResultsTabLoadsInTolvexq) {
    FakeQProcess server(tolvex::test::BuiltProgram(QStringLiteral("fakeq")));
    ASSERT_GT(server.port, 0) << "fake q server did not start";
    WorkbenchHome home({});
    const QString binary = home.file(QStringLiteral("result.bin"));
    const QString console = home.file(QStringLiteral("console.txt"));
    const QString results = home.file(QStringLiteral("results.txt"));
    const QString servers = home.file(QStringLiteral("servers-copy.cfg"));
    const tolvex::test::WorkbenchRun run =
        RunWorkbench(home, QStringLiteral("type-box 127.0.0.1:%1\n"
                                          "key Return\n"
                                          "wait-connected 5000\n"
                                          "type-editor ([] sym:`a`b`c; px:1.5 2.5 3.5)\n"
                                          "key Ctrl+Return\n"
                                          "wait-idle 10000\n"
                                          "wait-for results px 5000\n"
                                          "context results\n"
                                          "answer %2\n"
                                          "command Save to Binary...\n"
                                          "context console\n"
                                          "command Clear\n"
                                          "dump console %3\n"
                                          "dump results %4\n"
                                          // The Server View's own menu.
                                          "context server-tree\n"
                                          "answer %5\n"
                                          "command Save to...\n"
                                          "quit\n")
                               .arg(server.port)
                               .arg(binary, console, results, servers));
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0);

    ASSERT_TRUE(QFileInfo(binary).isFile()) << "nothing saved";
    const tolvex::test::ProgramRun loaded =
        RunBuiltProgram(QStringLiteral("../src/tolvexq"), {QStringLiteral("--load"), binary});
    EXPECT_EQ(loaded.exitCode, 0) << loaded.err.toStdString();
    EXPECT_EQ(loaded.out, QStringLiteral("flip (`sym`px)!(`a`b`c;1.5 2.5 3.5)\n"))
        << loaded.out.toStdString();

    EXPECT_EQ(ReadAll(console), QString()) << "the console's Clear empties it";
    EXPECT_TRUE(ReadAll(results).contains(QStringLiteral("`a`b`c")))
        << "and leaves the Results tab: " << ReadAll(results).toStdString();
    EXPECT_TRUE(QFileInfo(servers).isFile()) << "the server list saved from the Server View's menu";
}
