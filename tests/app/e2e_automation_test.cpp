// The end-to-end hook's language on the real program: commands by their
// menu text, answers to the program's questions and file dialogs, what each
// pane shows ("dump"), waiting for a pane to show a text, and the longest
// stall of the interface thread while a slow query runs.
#include "support/workbench_process.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>

#include <gtest/gtest.h>

using tolvex::test::FakeQProcess;
using tolvex::test::ReadAll;
using tolvex::test::WorkbenchHome;

TEST(EndToEndAutomation, CommandsAnswersDumpsWaitsAndStalls) {
    FakeQProcess server(QStringLiteral(FAKEQ_EXE));
    ASSERT_GT(server.port, 0) << "fake q server did not start";
    WorkbenchHome tmp({{"Settings/QIncludeRoundtrip", 1}});
    const QString conn = QStringLiteral("`:127.0.0.1:%1").arg(server.port);
    {
        QFile f(tmp.home + "/Servers.cfg");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write((conn + "::`Local`Fake\r\n").toLatin1());
    }
    auto out = [&](const char *name) { return tmp.file(QString::fromLatin1(name)); };
    const QString saved = out("saved.q");
    const QString script = out("script.txt");
    {
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QString s = QStringLiteral("wait-for title Tolvex 5000\n"
                                   "type-box 127.0.0.1:%1\n"
                                   "key Return\n"
                                   "wait-connected 5000\n"
                                   "wait-for status Connected to %2 5000\n"
                                   "type-editor ([] sym:`a`b`c; px:1.5 2.5 3.5)\n"
                                   "key Ctrl+Return\n"
                                   "wait-for grid 2.5 10000\n"
                                   "wait-for console (`sym`px)! 10000\n"
                                   // A pane shown by its title, as the View menu would.
                                   "show-pane Results History\n");
        for (const char *name :
             {"grid", "console", "results", "server-tree", "connect-box", "title", "status", "editor"})
            s += QStringLiteral("dump %1 %2\n").arg(QLatin1String(name), out(name));
        s += QStringLiteral(
                 // Cancel keeps the modified document open; the file dialog
                 // of Save As takes the answer as its path.
                 "answer Cancel\n"
                 "command Close\n"
                 "dump editor %1\n"
                 "answer %2\n"
                 "command Save As...\n"
                 "max-stall %3\n"
                 "type-editor \\nslow\n"
                 "key Ctrl+Return\n"
                 "wait-for status Running query: slow 5000\n"
                 "wait-idle 10000\n"
                 "max-stall %4\n"
                 "command Disconnect\n"
                 "wait-for status Disconnected 5000\n"
                 "wait 700\n"
                 "dump title %5\n"
                 "quit\n")
                 .arg(out("editor-after-cancel"), saved, out("stall-idle"), out("stall-slow"),
                      out("title-after"));
        f.write(s.arg(server.port).arg(conn).toUtf8());
    }

    QProcess tolvex;
    tolvex.setProcessEnvironment(tmp.environment(script));
    tolvex.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tolvex.start(QStringLiteral(TOLVEX_EXE), {"--homedir:" + tmp.home});
    ASSERT_TRUE(tolvex.waitForStarted(5000));
    ASSERT_TRUE(tolvex.waitForFinished(60000)) << "tolvex did not finish its script";
    EXPECT_EQ(tolvex.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(tolvex.exitCode(), 0) << "a step failed";

    const QString port = QString::number(server.port);
    EXPECT_EQ(ReadAll(out("grid")), "sym\tpx\na\t1.5\nb\t2.5\nc\t3.5\n");
    EXPECT_TRUE(ReadAll(out("console")).contains("q) ([] sym:`a`b`c; px:1.5 2.5 3.5)\r\n(Roundtrip: "));
    EXPECT_TRUE(ReadAll(out("results")).contains("(`sym`px)!(`a`b`c;1.5 2.5 3.5)"))
        << ReadAll(out("results")).toStdString();
    EXPECT_EQ(ReadAll(out("server-tree")), "KDB+ Servers\n  Local\n    Fake(" + conn + "::)\n");
    EXPECT_TRUE(ReadAll(out("connect-box")).startsWith(conn + "\n"))
        << ReadAll(out("connect-box")).toStdString();
    EXPECT_EQ(ReadAll(out("title")), "Tolvex - 127.0.0.1:" + port + " (\\Local\\Fake)\n");
    const QStringList status = ReadAll(out("status")).split('\n');
    ASSERT_GE(status.size(), 4);
    EXPECT_EQ(status[0], "Ready");
    EXPECT_EQ(status[1], "Connected to " + conn);
    EXPECT_TRUE(status[2].endsWith("ms")) << status[2].toStdString();
    EXPECT_TRUE(status[3].startsWith("Ln 1  Ch ")) << status[3].toStdString();
    EXPECT_EQ(ReadAll(out("editor")), "([] sym:`a`b`c; px:1.5 2.5 3.5)\n");
    EXPECT_EQ(ReadAll(out("editor-after-cancel")), "([] sym:`a`b`c; px:1.5 2.5 3.5)\n");
    EXPECT_EQ(ReadAll(saved).trimmed(), "([] sym:`a`b`c; px:1.5 2.5 3.5)");
    EXPECT_EQ(ReadAll(out("title-after")), "Tolvex\n");

    // The stall files hold a number alone; the slow query (3 s) ran on its
    // worker while the interface thread kept turning.
    for (const char *name : {"stall-idle", "stall-slow"}) {
        const QString text = ReadAll(out(name));
        bool ok = false;
        const int ms = text.trimmed().toInt(&ok);
        EXPECT_TRUE(ok && ms >= 0 && text.endsWith('\n') && text.count('\n') == 1)
            << name << ": " << text.toStdString();
        EXPECT_LT(ms, 3000) << name;
    }
}
