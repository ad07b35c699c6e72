// End-to-end tests of the real tolvex program: the fake q server as a
// program of its own, a temporary home folder with its settings file, and
// the environment that runs tolvex offscreen on a script of steps
// (TOLVEX_AUTOMATION).
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QVariant>

#include <initializer_list>
#include <utility>

#include <gtest/gtest.h>

namespace tolvex::test {

// The fake q server program; port is 0 when it did not start.
struct FakeQProcess {
    QProcess process;
    int port = 0;
    explicit FakeQProcess(const QString &program, const QStringList &options = {}) {
        process.start(program, QStringList{QStringLiteral("--stdin")} + options);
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

// A program of the build, relative to the running test's folder
// ("../src/tolvex", "fakeq").
inline QString BuiltProgram(const QString &relative) {
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + u'/' + relative);
}

inline QString ReadAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// A temporary folder holding the home folder (with an empty Servers.cfg) and
// the configuration folder whose settings file tolvex reads ("Version" 119
// and the given values).
class WorkbenchHome {
  public:
    explicit WorkbenchHome(std::initializer_list<std::pair<const char *, QVariant>> values) {
        QDir().mkpath(home);
        QFile(home + "/Servers.cfg").open(QIODevice::WriteOnly);
        QSettings s(settingsFile(), QSettings::IniFormat);
        s.setValue("Version", 119);
        for (const auto &[key, value] : values) s.setValue(key, value);
    }
    QString file(const QString &name) const { return tmp_.filePath(name); }
    QString settingsFile() const { return config + "/Tamzor/yxTolvex.ini"; }
    // tolvex's environment: offscreen, these settings, the script of steps.
    QProcessEnvironment environment(const QString &script) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_CONFIG_HOME", config);
        env.insert("TOLVEX_AUTOMATION", script);
        return env;
    }

  private:
    QTemporaryDir tmp_;

  public:
    const QString home = tmp_.filePath("home");
    const QString config = tmp_.filePath("config");
};

// How a run of tolvex ended.
struct WorkbenchRun {
    bool finished = false; // within the time allowed (else it was killed)
    int exitCode = -1;     // 0: the script ran to its quit; 3: a step failed
};

// Runs the real tolvex on the script of steps in home's settings (its home
// folder, --homedir), forwarding its standard error, and waits up to ms for
// it to end; the steps' dumps are then in the files they name (home.file()).
// Fails the test when tolvex is missing or does not start.
inline WorkbenchRun RunWorkbench(const WorkbenchHome &home, const QString &steps, int ms = 60000,
                                 const QStringList &arguments = {}) {
    WorkbenchRun run;
    const QString program = BuiltProgram(QStringLiteral("../src/tolvex"));
    const QString script = home.file(QStringLiteral("script.txt"));
    {
        QFile f(script);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(steps.toUtf8()) >= 0);
    }
    QProcess tolvex;
    tolvex.setProcessEnvironment(home.environment(script));
    tolvex.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tolvex.start(program, QStringList{QStringLiteral("--homedir:") + home.home} + arguments);
    EXPECT_TRUE(tolvex.waitForStarted(5000)) << program.toStdString();
    run.finished = tolvex.waitForFinished(ms);
    EXPECT_TRUE(run.finished) << "tolvex did not finish its script";
    if (!run.finished) {
        tolvex.kill();
        tolvex.waitForFinished(3000);
        return run;
    }
    run.exitCode = tolvex.exitStatus() == QProcess::NormalExit ? tolvex.exitCode() : -1;
    return run;
}

// Runs a program of the build ("../src/tolvexq") with arguments and waits
// for it; its standard output, standard error and exit code.
struct ProgramRun {
    int exitCode = -1;
    QString out, err;
};
inline ProgramRun RunBuiltProgram(const QString &relative, const QStringList &arguments,
                                  const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment()) {
    ProgramRun run;
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(BuiltProgram(relative), arguments);
    EXPECT_TRUE(p.waitForStarted(5000)) << relative.toStdString();
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(20000));
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.out = QString::fromUtf8(p.readAllStandardOutput());
    run.err = QString::fromUtf8(p.readAllStandardError());
    return run;
}

} // namespace tolvex::test
