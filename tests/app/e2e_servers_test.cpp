// End to end: a Server View folder of three servers selected, "Execute on
// Selected Servers" run from the editor's line, and the Servers pane
// showing each server's state and the combined rows; the active connection
// is not touched.
#include "support/workbench_process.h"

#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

using tolvex::test::BuiltProgram;
using tolvex::test::FakeQProcess;
using tolvex::test::ReadAll;
using tolvex::test::WorkbenchHome;

// Three fake servers sit in folder Estate, and a fourth entry in folder Other points at port 1.
// Selecting Estate and running the editor's table on it must give one table with each server's
// three rows, while the window title shows no connection to them.
TEST(EndToEndServers, AFolderOfThreeServersRunsAtOnceIntoOneTable) {
    const QString tolvexExe = BuiltProgram(QStringLiteral("../src/tolvex"));
    ASSERT_TRUE(QFileInfo(tolvexExe).isExecutable()) << tolvexExe.toStdString();
    FakeQProcess a(BuiltProgram(QStringLiteral("fakeq"))), b(BuiltProgram(QStringLiteral("fakeq"))),
        c(BuiltProgram(QStringLiteral("fakeq")));
    // All three ports must be above zero, since each server is a program of its own.
    ASSERT_TRUE(a.port > 0 && b.port > 0 && c.port > 0) << "fake q servers did not start";

    WorkbenchHome tmp({});
    {
        // Servers.cfg is written before the program starts. Each line holds a connection, a folder
        // and a name as backquoted symbols, ended by \r\n.
        QFile f(tmp.home + "/Servers.cfg");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("`:127.0.0.1:%1`Estate`rdb1\r\n`:127.0.0.1:%2`Estate`rdb2\r\n"
                               "`:127.0.0.1:%3`Estate`hdb\r\n`:127.0.0.1:1`Other`down\r\n")
                    .arg(a.port)
                    .arg(b.port)
                    .arg(c.port)
                    .toLatin1());
    }
    // Both max-stall steps name the same stall file: one comes before the command and one after
    // the combined result is shown. The check at the end reads the file as one number of
    // milliseconds.
    const QString servers = tmp.file("servers.txt"), title = tmp.file("title.txt"),
                  stall = tmp.file("stall.txt");
    const QString script = tmp.file("script.txt");
    // The wait text follows from the setup: three servers times the table's three rows gives 9
    // combined rows.
    const tolvex::test::WorkbenchRun run =
        tolvex::test::RunWorkbench(tmp,
                                   QStringLiteral("wait 300\n"
                                                  "select server-tree Estate\n"
                                                  "type-editor ([] sym:`a`b`c; px:1.5 2.5 3.5)\n"
                                                  "max-stall %3\n"
                                                  "command Execute on Selected Servers\n"
                                                  "wait-for servers Combined: 9 rows from 3 servers 15000\n"
                                                  "max-stall %3\n"
                                                  "dump servers %1\n"
                                                  "dump title %2\n"
                                                  "quit\n")
                                       .arg(servers, title, stall),
                                   60000);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0);

    const QStringList dump = ReadAll(servers).split(QLatin1Char('\n'));
    ASSERT_GT(dump.size(), 12) << ReadAll(servers).toStdString();
    EXPECT_EQ(dump[0], "3 servers: 3 done");
    EXPECT_EQ(dump[1], "Query: ([] sym:`a`b`c; px:1.5 2.5 3.5)");
    EXPECT_TRUE(dump[3].startsWith("Estate/rdb1\tdone\t")) << dump[3].toStdString();
    // A server's line ends with its row count, 3, then a tab.
    EXPECT_TRUE(dump[3].endsWith("\t3\t")) << dump[3].toStdString();
    EXPECT_TRUE(dump[4].startsWith("Estate/rdb2\tdone\t")) << dump[4].toStdString();
    EXPECT_TRUE(dump[5].startsWith("Estate/hdb\tdone\t")) << dump[5].toStdString();
    // The combined table puts a server column, folder/name, before the query's own columns.
    EXPECT_EQ(dump[8], "server\tsym\tpx");
    EXPECT_EQ(dump[9], "Estate/rdb1\ta\t1.5");
    EXPECT_EQ(dump[17], "Estate/hdb\tc\t3.5");
    // The entry in folder Other, named down, must not appear at all.
    EXPECT_FALSE(ReadAll(servers).contains("down")) << "the other folder is not run";
    EXPECT_FALSE(ReadAll(title).contains(QString::number(a.port))) << "the active connection is not touched";
    // The interface thread stalled for less than 100 ms while the three queries ran.
    EXPECT_LT(ReadAll(stall).trimmed().toInt(), 100);
}

// With prod-rdb critical, a No leaves nothing run and a Yes runs both servers. Each answer step
// comes before the command whose question it answers.
TEST(EndToEndServers, ServersMarkedCriticalAreNamedInOneQuestionBeforeAnythingIsSent) {
    const QString tolvexExe = BuiltProgram(QStringLiteral("../src/tolvex"));
    FakeQProcess a(BuiltProgram(QStringLiteral("fakeq"))), b(BuiltProgram(QStringLiteral("fakeq")));
    ASSERT_TRUE(a.port > 0 && b.port > 0) << "fake q servers did not start";
    // The setting holds the mask prod; of the two servers, only prod-rdb has prod in its name.
    WorkbenchHome tmp({{"Settings/CriticalMasks", "prod"}});
    {
        QFile f(tmp.home + "/Servers.cfg");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("`:127.0.0.1:%1`Estate`prod-rdb\r\n`:127.0.0.1:%2`Estate`test-rdb\r\n")
                    .arg(a.port)
                    .arg(b.port)
                    .toLatin1());
    }
    const QString declined = tmp.file("declined.txt"), accepted = tmp.file("accepted.txt");
    const QString script = tmp.file("script.txt");
    const tolvex::test::WorkbenchRun run =
        tolvex::test::RunWorkbench(tmp,
                                   QStringLiteral("wait 300\n"
                                                  "select server-tree Estate\n"
                                                  "type-editor 1+1\n"
                                                  "answer No\n"
                                                  "command Execute on Selected Servers\n"
                                                  "wait 500\n"
                                                  "dump servers %1\n"
                                                  "answer Yes\n"
                                                  "command Execute on Selected Servers\n"
                                                  "wait-for servers 2 servers: 2 done 15000\n"
                                                  "dump servers %2\n"
                                                  "quit\n")
                                       .arg(declined, accepted),
                                   60000);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0);
    // After the No, the pane still shows its opening prompt, so neither server ran.
    EXPECT_TRUE(ReadAll(declined).startsWith("Select servers or folders")) << ReadAll(declined).toStdString();
    // After the Yes, both servers finished, the critical one included.
    EXPECT_TRUE(ReadAll(accepted).startsWith("2 servers: 2 done")) << ReadAll(accepted).toStdString();
}
