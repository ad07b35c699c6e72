// tolvexq, the built program, run as a user runs it from a shell: with a
// settings folder of the test's own (XDG_CONFIG_HOME), a home folder of its
// own (--homedir:), no display, and what it prints and its exit status
// collected.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace tolvex::test {

struct CliOutcome {
    int exitCode = -1; // -1: it crashed or was killed
    QString out;
    QString err;
};

struct CliRun {
    QString configFolder; // XDG_CONFIG_HOME
    QString homeFolder;   // --homedir:
    QByteArray input;     // standard input; closed after it
    // > 0: the program runs under that limit of bytes per file written
    // (ulimit -f).
    rlim_t fileSizeLimit = 0;
    // Standard output goes to that file (a terminal, /dev/full), appended,
    // instead of a pipe.
    QString stdoutFile;
    int timeoutMs = 20000;
};

inline CliOutcome RunCli(const QString &program, QStringList args, const CliRun &how) {
    QProcess p;
    if (!how.stdoutFile.isEmpty()) p.setStandardOutputFile(how.stdoutFile, QIODevice::Append);
    if (how.fileSizeLimit > 0)
        p.setChildProcessModifier([limit = how.fileSizeLimit] {
            const rlimit r{limit, limit};
            setrlimit(RLIMIT_FSIZE, &r);
        });
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), how.configFolder);
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    p.setProcessEnvironment(env);
    args.prepend(QStringLiteral("--homedir:") + how.homeFolder);
    p.start(program, args);
    EXPECT_TRUE(p.waitForStarted(5000));
    if (!how.input.isEmpty()) p.write(how.input);
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(how.timeoutMs));
    CliOutcome o;
    o.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    o.out = QString::fromUtf8(p.readAllStandardOutput());
    o.err = QString::fromUtf8(p.readAllStandardError());
    return o;
}

} // namespace tolvex::test
