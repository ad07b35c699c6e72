// The real tolvex program end to end: a temporary home folder and settings
// file, the fake q server as a program of its own, and a script that types
// a connection string into the quick-connect box, a query into the editor
// and presses Ctrl+Enter as a user would (TOLVEX_AUTOMATION).
#include "support/workbench_process.h"

#include <gtest/gtest.h>

using tolvex::test::FakeQProcess;
using tolvex::test::WorkbenchHome;

// The settings turn on the roundtrip time in the console and the query log. The script connects,
// runs a table and then 1+1, dumps the console and takes a screenshot.
TEST(EndToEnd, QuickConnectRunAQueryAndSeeItInTheConsole) {
    // FAKEQ_EXE and TOLVEX_EXE are macros holding the programs' paths.
    FakeQProcess server(QStringLiteral(FAKEQ_EXE));
    ASSERT_GT(server.port, 0) << "fake q server did not start";

    WorkbenchHome tmp({{"Settings/QIncludeRoundtrip", 1}, {"Settings/LogQueries", 1}});
    const QString &home = tmp.home;
    const QString console = tmp.file("console.txt"), picture = tmp.file("window.png");
    const QString script = tmp.file("script.txt");
    {
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("type-box 127.0.0.1:%1\n"
                               "key Return\n"
                               "wait-connected 5000\n"
                               "type-editor ([] sym:`a`b`c; px:1.5 2.5 3.5)\n"
                               "key Ctrl+Return\n"
                               "wait-idle 10000\n"
                               "type-editor \\n1+1\n"
                               "key Ctrl+Return\n"
                               "wait-idle 10000\n"
                               "wait 200\n"
                               "dump-console %2\n"
                               "screenshot %3\n"
                               "quit\n")
                    .arg(server.port)
                    .arg(console, picture)
                    .toUtf8());
    }

    QProcess tolvex;
    tolvex.setProcessEnvironment(tmp.environment(script));
    tolvex.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // --homedir points the program at the temporary home, where its settings and query log go.
    tolvex.start(QStringLiteral(TOLVEX_EXE), {"--homedir:" + home});
    ASSERT_TRUE(tolvex.waitForStarted(5000));
    // The script must reach quit within 60 seconds.
    ASSERT_TRUE(tolvex.waitForFinished(60000)) << "tolvex did not finish its script";
    EXPECT_EQ(tolvex.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tolvex.exitCode(), 0);

    const QString conn = QStringLiteral("`:127.0.0.1:%1").arg(server.port);
    const QString text = tolvex::test::ReadAll(console);
    // Exactly one server change is logged: the quick connect, not one per query.
    EXPECT_EQ(text.count("! Server changed to " + conn), 1) << text.toStdString();
    // Each query is echoed after q) and followed by the roundtrip line that QIncludeRoundtrip
    // turns on.
    EXPECT_TRUE(text.contains("q) ([] sym:`a`b`c; px:1.5 2.5 3.5)\r\n(Roundtrip: ")) << text.toStdString();
    EXPECT_TRUE(text.contains("q) 1+1\r\n(Roundtrip: ")) << text.toStdString();
    // The roundtrip line ends in ms), and 1+1's result 2 follows on the next line.
    EXPECT_TRUE(text.contains("ms)\r\n2")) << text.toStdString();
    // The table's text is the flip of a dictionary from column names to columns.
    EXPECT_TRUE(text.contains("(`sym`px)!(`a`b`c;1.5 2.5 3.5)"))
        << "the table as text: " << text.toStdString();
    EXPECT_TRUE(QFile::exists(picture));

    // What the program keeps: the active server for the next start, the
    // query log in the home folder.
    QSettings s(tmp.settingsFile(), QSettings::IniFormat);
    // The server connected last is kept as the active server.
    EXPECT_EQ(s.value("Custom/ActiveServer").toString(), conn);
    // There is one query log file, named queries_ with a suffix and .log.
    const QStringList logs = QDir(home).entryList({"queries_*.log"});
    ASSERT_EQ(logs.size(), 1);
    // Each query is logged on a line indented by two spaces.
    EXPECT_TRUE(tolvex::test::ReadAll(home + "/" + logs[0]).contains("  1+1\n"));
}

// --log makes the fake server write each query it receives to the given file, one per line. The
// file is read once the server has finished.
TEST(EndToEnd, AQueryWhoseReplyIsLostReachesTheServerOnce) {
    WorkbenchHome tmp({});
    const QString log = tmp.file("server.log");
    FakeQProcess server(QStringLiteral(FAKEQ_EXE), {QStringLiteral("--log"), log});
    ASSERT_GT(server.port, 0) << "fake q server did not start";
    const QString console = tmp.file("console.txt"), status = tmp.file("status.txt");
    const QString script = tmp.file("script.txt");
    {
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The server takes the insert and drops the link before answering.
        f.write(QStringLiteral("type-box 127.0.0.1:%1\n"
                               "key Return\n"
                               "wait-connected 5000\n"
                               "type-editor `t insert 1\n"
                               "key Ctrl+Return\n"
                               "wait-for console was not run again 10000\n"
                               "wait-connected 5000\n"
                               "wait-idle 10000\n"
                               "wait 300\n"
                               "dump-console %2\n"
                               "dump status %3\n"
                               "quit\n")
                    .arg(server.port)
                    .arg(console, status)
                    .toUtf8());
    }
    QProcess tolvex;
    tolvex.setProcessEnvironment(tmp.environment(script));
    tolvex.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tolvex.start(QStringLiteral(TOLVEX_EXE), {"--homedir:" + tmp.home});
    ASSERT_TRUE(tolvex.waitForStarted(5000));
    ASSERT_TRUE(tolvex.waitForFinished(60000)) << "tolvex did not finish its script";
    EXPECT_EQ(tolvex.exitCode(), 0);

    // The log is read only after the server process has finished, with its input closed first.
    server.process.closeWriteChannel();
    ASSERT_TRUE(server.process.waitForFinished(5000));
    const QStringList received = tolvex::test::ReadAll(log).split('\n');
    // The insert must appear exactly once: the reconnect does not send it again.
    EXPECT_EQ(received.count(QStringLiteral("`t insert 1")), 1) << received.join(" | ").toStdString();

    const QString conn = QStringLiteral("`:127.0.0.1:%1").arg(server.port);
    const QString text = tolvex::test::ReadAll(console);
    // The console and status are printed to the test's output to show the recovery text.
    std::printf("console after the lost reply:\n%s\nstatus:\n%s\n", qPrintable(text),
                qPrintable(tolvex::test::ReadAll(status)));
    // The query is echoed once, not again after the reconnect.
    EXPECT_EQ(text.count("q) `t insert 1"), 1) << text.toStdString();
    // The console gives the events in order: the break, the reconnect to the same connection, and
    // a note that the query was not run again.
    EXPECT_TRUE(text.contains("The connection broke: the server closed the connection\r\n"
                              "Connection handle invalid, reconnecting...\r\n"
                              "Reconnected to " +
                              conn + "\r\n" +
                              "The connection broke after the query was sent, so the server may have run "
                              "it. It was not run again: run it again yourself if it should run."))
        << text.toStdString();
}
