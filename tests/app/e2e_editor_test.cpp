// The real tolvex program with a q script from disk: it opens the file named
// on the command line, connects to the fake q server (a program of its
// own), and a script (TOLVEX_AUTOMATION) puts the caret on the second line
// and presses Ctrl+Enter as a user would. The result shows in the console
// and the query in the day's query log.
#include "support/workbench_process.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <cstdio>

#include <gtest/gtest.h>

using tolvex::test::BuiltProgram;
using tolvex::test::FakeQProcess;
using tolvex::test::WorkbenchHome;

TEST(EndToEndEditor, OpenAScriptAndRunItsSecondLine) {
    const QString tolvexExe = BuiltProgram(QStringLiteral("../src/tolvex"));
    ASSERT_TRUE(QFileInfo(tolvexExe).isExecutable()) << tolvexExe.toStdString();
    FakeQProcess server(BuiltProgram(QStringLiteral("fakeq")));
    ASSERT_GT(server.port, 0) << "fake q server did not start";

    WorkbenchHome tmp({{"Settings/LogQueries", 1}});
    const QString &home = tmp.home;
    // A script with Windows line ends and a byte-order mark, as files from
    // other editors come.
    const QString source = tmp.file("trades.q");
    {
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("\xEF\xBB\xBF/ a demo script\r\ntil 5\r\n1+1\r\n");
    }
    const QString console = tmp.file("console.txt");
    const QString script = tmp.file("script.txt");
    {
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("wait-connected 5000\n"
                               "type-editor\n"
                               "key Ctrl+Home\n"
                               "key Down\n"
                               "key Ctrl+Return\n"
                               "wait-idle 10000\n"
                               "wait 200\n"
                               "dump-console %1\n"
                               "quit\n")
                    .arg(console)
                    .toUtf8());
    }

    QProcess tolvex;
    tolvex.setProcessEnvironment(tmp.environment(script));
    tolvex.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QString conn = QStringLiteral("`:127.0.0.1:%1").arg(server.port);
    tolvex.start(tolvexExe, {"--homedir:" + home, "--server:" + conn, source});
    ASSERT_TRUE(tolvex.waitForStarted(5000));
    ASSERT_TRUE(tolvex.waitForFinished(60000)) << "tolvex did not finish its script";
    EXPECT_EQ(tolvex.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tolvex.exitCode(), 0);

    const QString text = tolvex::test::ReadAll(console);
    const QRegularExpression result(
        QStringLiteral("q\\) til 5\r\n\\(Roundtrip: \\d+ms\\)\r\n[^\r\n]*0[^\r\n]*4"));
    EXPECT_TRUE(text.contains(result)) << text.toStdString();
    EXPECT_FALSE(text.contains("q) 1+1")) << "only the second line runs: " << text.toStdString();

    const QStringList logs = QDir(home).entryList({"queries_*.log"});
    ASSERT_EQ(logs.size(), 1);
    const QString log = tolvex::test::ReadAll(home + "/" + logs[0]);
    EXPECT_TRUE(log.contains(" on " + conn + " from trades.q\n  til 5\n")) << log.toStdString();
    // The script on disk is untouched.
    QFile f(source);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("\xEF\xBB\xBF/ a demo script\r\ntil 5\r\n1+1\r\n"));
}

// Two scripts from disk, one with LF line ends and one in Latin-1, each
// opened, edited on one line and saved through the menus: every byte
// outside the edited lines stays as it was.
TEST(EndToEndEditor, SavedScriptsKeepTheirBytesOutsideTheEditedLine) {
    const QString tolvexExe = BuiltProgram(QStringLiteral("../src/tolvex"));
    ASSERT_TRUE(QFileInfo(tolvexExe).isExecutable()) << tolvexExe.toStdString();
    WorkbenchHome tmp({{"Settings/LineFormat", 0}});
    struct Script {
        const char *name;
        QByteArray before, after;
    } scripts[] = {
        {"lf.q", "a:1\nb:2\n/ note\nc:3\n", "a:1\nb:29\n/ note\nc:3\n"},
        {"latin.q", "s:\"caf\xE9\"\r\nb:2\nu:\"\xE9t\xE9\"", "s:\"caf\xE9\"\r\nb:29\nu:\"\xE9t\xE9\""},
    };
    QString steps;
    for (const Script &s : scripts) {
        const QString path = tmp.file(QString::fromLatin1(s.name));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(s.before);
        steps += QStringLiteral("answer %1\n"
                                "command Open...\n"
                                "type-editor\n"
                                "key Ctrl+Home\n"
                                "key Down\n"
                                "key End\n"
                                "type-editor 9\n"
                                "command Save\n")
                     .arg(path);
    }
    steps += QStringLiteral("quit\n");
    const QString script = tmp.file("script.txt");
    {
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(steps.toUtf8());
    }
    QProcess tolvex;
    tolvex.setProcessEnvironment(tmp.environment(script));
    tolvex.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tolvex.start(tolvexExe, {"--homedir:" + tmp.home});
    ASSERT_TRUE(tolvex.waitForStarted(5000));
    ASSERT_TRUE(tolvex.waitForFinished(60000)) << "tolvex did not finish its script";
    EXPECT_EQ(tolvex.exitCode(), 0);
    for (const Script &s : scripts) {
        QFile f(tmp.file(QString::fromLatin1(s.name)));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), s.after) << s.name;
    }
}

// A script whose one line is a megabyte (generated data, a pasted reply)
// opens, takes a key at the end of that line and saves, without freezing
// the window; the line is shown wrapped and stays one line in the file.
TEST(EndToEndEditor, AOneMegabyteLineOpensTypesAndSavesWhole) {
    const QString tolvexExe = BuiltProgram(QStringLiteral("../src/tolvex"));
    ASSERT_TRUE(QFileInfo(tolvexExe).isExecutable()) << tolvexExe.toStdString();
    WorkbenchHome tmp({{"Settings/TypingDelayMS", 0}});
    QByteArray line = "data:(";
    for (int i = 0; line.size() < 1000000; ++i)
        line += "`sym" + QByteArray::number(i) + ";\"str " + QByteArray::number(i) + "\";" +
                QByteArray::number(i) + "j;";
    line += "0)";
    const QString source = tmp.file("long.q");
    {
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(line + "\r\nb:2\r\n");
    }
    const QString opening = tmp.file("opening.txt"), typing = tmp.file("typing.txt");
    const QString editor = tmp.file("editor.txt"), script = tmp.file("script.txt");
    {
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("wait 300\n"
                               "max-stall %1\n"
                               "answer %2\n"
                               "command Open...\n"
                               "wait 1500\n"
                               "max-stall %1\n"
                               "type-editor\n"
                               "key Ctrl+End\n"
                               "key Left\n"
                               "key Left\n"
                               "key Left\n"
                               "key Left\n"
                               "key Left\n"
                               "max-stall %3\n"
                               "type-editor x\n"
                               "wait 300\n"
                               "max-stall %3\n"
                               "command Save\n"
                               "dump editor %4\n"
                               "quit\n")
                    .arg(opening, source, typing, editor)
                    .toUtf8());
    }
    QProcess tolvex;
    tolvex.setProcessEnvironment(tmp.environment(script));
    tolvex.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tolvex.start(tolvexExe, {"--homedir:" + tmp.home});
    ASSERT_TRUE(tolvex.waitForStarted(5000));
    ASSERT_TRUE(tolvex.waitForFinished(60000)) << "tolvex did not finish its script";
    EXPECT_EQ(tolvex.exitCode(), 0);

    // The key went to the end of the long line, which stayed one line.
    EXPECT_EQ(tolvex::test::ReadAll(editor).toUtf8(), line + "x\nb:2\n\n");
    QFile f(source);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), line + "x\r\nb:2\r\n");
    const int opened = tolvex::test::ReadAll(opening).trimmed().toInt();
    const int typed = tolvex::test::ReadAll(typing).trimmed().toInt();
    std::printf("max-stall opening a 1 MB line: %d ms, typing at its end: %d ms\n", opened, typed);
    // A window that laid out the whole line would stall for seconds.
    EXPECT_LT(opened, 1000);
    EXPECT_LT(typed, 1000);
}

// A script of 60,000 lines and 20 MB opens while the window keeps turning
// (the text goes in by slices), takes a key at its end without copying the
// script, and saves with only that line changed.
TEST(EndToEndEditor, ATwentyMegabyteScriptOpensAndTypesWithoutFreezing) {
    const QString tolvexExe = BuiltProgram(QStringLiteral("../src/tolvex"));
    ASSERT_TRUE(QFileInfo(tolvexExe).isExecutable()) << tolvexExe.toStdString();
    WorkbenchHome tmp({{"Settings/TypingDelayMS", 0}});
    QByteArray line =
        "vwap:{[t;s] select vwap:size wavg price by sym, 1 xbar time.minute from t where sym in s}";
    while (line.size() < 330) line += " ; msg:\"order \",string[id],\" filled\"; / note";
    QByteArray bytes;
    bytes.reserve(60001 * (line.size() + 2));
    for (int i = 0; i < 60000; ++i) bytes += line + "\r\n";
    bytes += "lastLine:1";
    const QString source = tmp.file("big.q");
    {
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    const QString opening = tmp.file("opening.txt"), typing = tmp.file("typing.txt");
    const QString script = tmp.file("script.txt");
    {
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("wait 300\n"
                               "max-stall %1\n"
                               "answer %2\n"
                               "command Open...\n"
                               "wait-for editor lastLine:1 60000\n"
                               "wait 1000\n"
                               "max-stall %1\n"
                               "type-editor\n"
                               "key Ctrl+End\n"
                               "wait 300\n"
                               "max-stall %3\n"
                               "type-editor x\n"
                               "wait 300\n"
                               "max-stall %3\n"
                               "command Save\n"
                               "quit\n")
                    .arg(opening, source, typing)
                    .toUtf8());
    }
    QProcess tolvex;
    tolvex.setProcessEnvironment(tmp.environment(script));
    tolvex.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tolvex.start(tolvexExe, {"--homedir:" + tmp.home});
    ASSERT_TRUE(tolvex.waitForStarted(5000));
    ASSERT_TRUE(tolvex.waitForFinished(120000)) << "tolvex did not finish its script";
    EXPECT_EQ(tolvex.exitCode(), 0);

    QFile f(source);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll() == bytes + "x") << "the saved file differs beyond the typed key";
    const int opened = tolvex::test::ReadAll(opening).trimmed().toInt();
    const int typed = tolvex::test::ReadAll(typing).trimmed().toInt();
    std::printf("max-stall opening a 20 MB script: %d ms, typing at its end: %d ms\n", opened, typed);
    // Reading the script whole on the interface thread took seconds, and so
    // did the first key after it.
    EXPECT_LT(opened, 1000);
    EXPECT_LT(typed, 1000);
}
