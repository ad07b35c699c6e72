// The real tolvex program with the results history, the stash and the
// subscription window: two grid results go to the "Results History" pane
// newest first, "Results Stash..." and "Test Subscription..." open from the
// menus and answer their dump names.
#include "support/workbench_process.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

using tolvex::test::BuiltProgram;
using tolvex::test::FakeQProcess;
using tolvex::test::WorkbenchHome;

// The script connects through the quick-connect box, runs til 5 and then a table, waits until the
// grid shows the table's px column, and dumps the history, stash and subscription windows to files
// that the checks below read.
TEST(EndToEndHistory, GridResultsInTheHistoryStashAndSubscriptionWindows) {
    const QString tolvexExe = BuiltProgram(QStringLiteral("../src/tolvex"));
    ASSERT_TRUE(QFileInfo(tolvexExe).isExecutable()) << tolvexExe.toStdString();
    // FakeQProcess runs the fake q server as its own program; a port that is not above zero means
    // it did not come up.
    FakeQProcess server(BuiltProgram(QStringLiteral("fakeq")));
    ASSERT_GT(server.port, 0) << "fake q server did not start";

    WorkbenchHome tmp({});
    const QString history = tmp.file("history.txt"), stash = tmp.file("stash.txt");
    const QString subscription = tmp.file("subscription.txt"), script = tmp.file("script.txt");
    const tolvex::test::WorkbenchRun run =
        tolvex::test::RunWorkbench(tmp,
                                   QStringLiteral("type-box 127.0.0.1:%1\n"
                                                  "key Return\n"
                                                  "wait-connected 5000\n"
                                                  "type-editor til 5\n"
                                                  "key Ctrl+Return\n"
                                                  "wait-idle 10000\n"
                                                  "type-editor \\n([] sym:`a`b`c; px:1.5 2.5 3.5)\n"
                                                  "key Ctrl+Return\n"
                                                  "wait-idle 10000\n"
                                                  "wait-for grid px 5000\n"
                                                  "dump history %2\n"
                                                  "command Results Stash...\n"
                                                  "dump stash %3\n"
                                                  "command Test Subscription...\n"
                                                  "wait-for subscription state: idle 5000\n"
                                                  "dump subscription %4\n"
                                                  "quit\n")
                                       .arg(server.port)
                                       .arg(history, stash, subscription),
                                   60000);
    // Without a finished run the dump files may be missing, so the checks stop here.
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0);

    // SkipEmptyParts drops the empty piece after the final newline, so three rows are the header
    // and one row per query.
    const QStringList rows = tolvex::test::ReadAll(history).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), 3) << rows.join('\n').toStdString();
    EXPECT_EQ(rows[0], QStringLiteral("Time\tQuery\tSize\tServer\tRoundtrip"));
    // The table query ran second but is on the first data row, because the newest entry comes
    // first. The tabs on both sides make the match cover the whole Query cell.
    EXPECT_TRUE(rows[1].contains(QStringLiteral("\t([] sym:`a`b`c; px:1.5 2.5 3.5)\t")))
        << rows[1].toStdString();
    // Size: the reply's bytes on the wire (til 5: header 8, type,
    // attribute and count 6, five longs 40).
    EXPECT_TRUE(rows[2].contains(QStringLiteral("\ttil 5\t54 bytes\t"))) << rows[2].toStdString();
    // The Server cell names the connection as `:host:port, with the fake server's port.
    EXPECT_TRUE(rows[2].contains(QStringLiteral("\t`:127.0.0.1:%1\t").arg(server.port)))
        << rows[2].toStdString();
    // Nothing was stashed, so the stash dump is a single newline.
    EXPECT_EQ(tolvex::test::ReadAll(stash), QStringLiteral("\n"));
    const QString sub = tolvex::test::ReadAll(subscription);
    // The subscription window opens with the active connection already in its instance field.
    EXPECT_TRUE(
        sub.startsWith(QStringLiteral("caption: Subscription\nbutton: Subscribe\ninstance: `:127.0.0.1:%1\n")
                           .arg(server.port)))
        << sub.toStdString();
}
