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

} // namespace tolvex::test
