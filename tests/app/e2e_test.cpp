// The real tolvex program end to end: a temporary home folder and settings
// file, the fake q server as a program of its own, and a script that types
// a connection string into the quick-connect box, a query into the editor
// and presses Ctrl+Enter as a user would (TOLVEX_AUTOMATION).
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct FakeQProcess {
    QProcess process;
    int port = 0;
    FakeQProcess() {
        process.start(QStringLiteral(FAKEQ_EXE), {QStringLiteral("--stdin")});
        if (!process.waitForStarted(5000) || !process.waitForReadyRead(5000)) return;
        const QByteArray line = process.readLine().trimmed();
        if (line.startsWith("PORT ")) port = line.mid(5).toInt();
    }
    ~FakeQProcess() {
        process.closeWriteChannel();
        if (!process.waitForFinished(3000)) {
            process.kill();
            process.waitForFinished(3000);
        }
    }
};

QString readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

TEST(EndToEnd, QuickConnectRunAQueryAndSeeItInTheConsole) {
    FakeQProcess server;
    ASSERT_GT(server.port, 0) << "fake q server did not start";

    QTemporaryDir tmp;
    const QString home = tmp.filePath("home"), config = tmp.filePath("config");
    QDir().mkpath(home);
    QFile(home + "/Servers.cfg").open(QIODevice::WriteOnly);
    {
        QSettings s(config + "/Tamzor/yxTolvex.ini", QSettings::IniFormat);
        s.setValue("Version", 119);
        s.setValue("Settings/QIncludeRoundtrip", 1);
        s.setValue("Settings/LogQueries", 1);
    }
    const QString console = tmp.filePath("console.txt"), picture = tmp.filePath("window.png");
    const QString script = tmp.filePath("script.txt");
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
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", config);
    env.insert("TOLVEX_AUTOMATION", script);
    tolvex.setProcessEnvironment(env);
    tolvex.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tolvex.start(QStringLiteral(TOLVEX_EXE), {"--homedir:" + home});
    ASSERT_TRUE(tolvex.waitForStarted(5000));
    ASSERT_TRUE(tolvex.waitForFinished(60000)) << "tolvex did not finish its script";
    EXPECT_EQ(tolvex.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tolvex.exitCode(), 0);

    const QString conn = QStringLiteral("`:127.0.0.1:%1").arg(server.port);
    const QString text = readAll(console);
    EXPECT_EQ(text.count("! Server changed to " + conn), 1) << text.toStdString();
    EXPECT_TRUE(text.contains("q) ([] sym:`a`b`c; px:1.5 2.5 3.5)\r\n(Roundtrip: ")) << text.toStdString();
    EXPECT_TRUE(text.contains("q) 1+1\r\n(Roundtrip: ")) << text.toStdString();
    EXPECT_TRUE(text.contains("ms)\r\n2")) << text.toStdString();
    EXPECT_TRUE(text.contains("(`sym`px)!(`a`b`c;1.5 2.5 3.5)"))
        << "the table as text: " << text.toStdString();
    EXPECT_TRUE(QFile::exists(picture));

    // What the program keeps: the active server for the next start, the
    // query log in the home folder.
    QSettings s(config + "/Tamzor/yxTolvex.ini", QSettings::IniFormat);
    EXPECT_EQ(s.value("Custom/ActiveServer").toString(), conn);
    const QStringList logs = QDir(home).entryList({"queries_*.log"});
    ASSERT_EQ(logs.size(), 1);
    EXPECT_TRUE(readAll(home + "/" + logs[0]).contains("  1+1\n"));
}
