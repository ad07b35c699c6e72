// The real tolvex program with watches: Watches.cfg in the home folder is
// loaded at start, Ctrl+W in the editor adds the selection as a watch, a
// query refreshes the watches on a connection of their own (one failing),
// Ctrl+Q opens Quick Watch on the selection, and the list goes back to
// Watches.cfg when the program closes.
#include "support/workbench_process.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

using tolvex::test::BuiltProgram;
using tolvex::test::FakeQProcess;
using tolvex::test::WorkbenchHome;

TEST(EndToEndWatch, WatchesFromFileAndEditorRefreshAfterAQueryAndQuickWatch) {
    const QString tolvexExe = BuiltProgram(QStringLiteral("../src/tolvex"));
    ASSERT_TRUE(QFileInfo(tolvexExe).isExecutable()) << tolvexExe.toStdString();
    FakeQProcess server(BuiltProgram(QStringLiteral("fakeq")));
    ASSERT_GT(server.port, 0) << "fake q server did not start";

    // Watches stay checked when the server changes.
    WorkbenchHome tmp({{"Settings/QUncheckWatches", 0}});
    const QString watchesFile = tmp.home + "/Watches.cfg";
    {
        QFile f(watchesFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("\tnope\r\n");
    }
    const QString watchDump = tmp.file("watch.txt"), quickDump = tmp.file("quickwatch.txt");
    const QString stallFile = tmp.file("stall.txt");
    const QString script = tmp.file("script.txt");
    {
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("type-box 127.0.0.1:%1\n"
                               "key Return\n"
                               "wait-connected 5000\n"
                               "type-editor 1+1\n"
                               "key Ctrl+A\n"
                               "key Ctrl+W\n"
                               "max-stall %4\n"
                               "key Ctrl+Return\n"
                               "wait-idle 10000\n"
                               "wait-for watch 2j 10000\n"
                               "dump watch %2\n"
                               "key Ctrl+A\n"
                               "key Ctrl+Q\n"
                               "wait-for quickwatch state: idle 10000\n"
                               "dump quickwatch %3\n"
                               "quit\n")
                    .arg(server.port)
                    .arg(watchDump, quickDump, stallFile)
                    .toUtf8());
    }

    QProcess tolvex;
    tolvex.setProcessEnvironment(tmp.environment(script));
    tolvex.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tolvex.start(tolvexExe, {"--homedir:" + tmp.home});
    ASSERT_TRUE(tolvex.waitForStarted(5000));
    ASSERT_TRUE(tolvex.waitForFinished(60000)) << "tolvex did not finish its script";
    EXPECT_EQ(tolvex.exitCode(), 0);

    EXPECT_EQ(tolvex::test::ReadAll(watchDump), "[x]\tnope\tERROR: 'nope\terror\n"
                                                "[x]\t1+1\t2j\tchanged\n");
    const QString quick = tolvex::test::ReadAll(quickDump);
    EXPECT_TRUE(quick.contains("queried: 1+1\n")) << quick.toStdString();
    EXPECT_TRUE(quick.contains("nodes:\n  long atom\n")) << quick.toStdString();
    EXPECT_TRUE(quick.contains("path: p->j\n")) << quick.toStdString();
    EXPECT_TRUE(quick.contains("detail: 2j\n")) << quick.toStdString();
    EXPECT_EQ(tolvex::test::ReadAll(watchesFile), "\tnope\r\n\t1+1\r\n");
}

TEST(EndToEndWatch, AWatchThatTakesFiveSecondsNeverStallsTheWindow) {
    const QString tolvexExe = BuiltProgram(QStringLiteral("../src/tolvex"));
    ASSERT_TRUE(QFileInfo(tolvexExe).isExecutable()) << tolvexExe.toStdString();
    FakeQProcess server(BuiltProgram(QStringLiteral("fakeq")));
    ASSERT_GT(server.port, 0) << "fake q server did not start";

    WorkbenchHome tmp({{"Settings/QUncheckWatches", 0}});
    {
        QFile f(tmp.home + "/Watches.cfg");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("\tslow\r\n");
    }
    const QString before = tmp.file("before.txt"), during = tmp.file("during.txt");
    const QString watchDump = tmp.file("watch.txt"), script = tmp.file("script.txt");
    {
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The query 1+1 refreshes the watch; while the server takes 5 s over
        // it, a second query runs and the window keeps turning.
        f.write(QStringLiteral("type-box 127.0.0.1:%1\n"
                               "key Return\n"
                               "wait-connected 5000\n"
                               "max-stall %2\n"
                               "type-editor 1+1\n"
                               "key Ctrl+Return\n"
                               "wait-idle 10000\n"
                               "wait-for watch Evaluating 5000\n"
                               "key Ctrl+Return\n"
                               "wait-idle 10000\n"
                               "wait-for watch 42j 15000\n"
                               "max-stall %3\n"
                               "dump watch %4\n"
                               "quit\n")
                    .arg(server.port)
                    .arg(before, during, watchDump)
                    .toUtf8());
    }
    QProcess tolvex;
    tolvex.setProcessEnvironment(tmp.environment(script));
    tolvex.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tolvex.start(tolvexExe, {"--homedir:" + tmp.home});
    ASSERT_TRUE(tolvex.waitForStarted(5000));
    ASSERT_TRUE(tolvex.waitForFinished(60000)) << "tolvex did not finish its script";
    EXPECT_EQ(tolvex.exitCode(), 0);
    // The second query's refresh waited for the first and runs now.
    const QString dump = tolvex::test::ReadAll(watchDump);
    EXPECT_TRUE(dump.startsWith("[x]\tslow\t42j\tchanged\n")) << dump.toStdString();
    const int stall = tolvex::test::ReadAll(during).trimmed().toInt();
    std::printf("max-stall over the 5 s watch: %d ms\n", stall);
    // A window that waited for the watch would stall the whole 5 s.
    EXPECT_LT(stall, 1000);
}
