// The real tolvex program with files that are not what they seem: Save As
// under a file-size limit is reported and the window goes on (no SIGXFSZ
// death, no "~tmp" left behind), and opening a named pipe is refused at once
// instead of hanging.
#include "support/workbench_process.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

using tolvex::test::BuiltProgram;
using tolvex::test::WorkbenchHome;

namespace {

void writeFile(const QString &path, const QByteArray &data) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

} // namespace

TEST(EndToEndSpecialFiles, SaveAsPastTheFileSizeLimitIsReportedAndPipesAreRefused) {
    const QString tolvexExe = BuiltProgram(QStringLiteral("../src/tolvex"));
    ASSERT_TRUE(QFileInfo(tolvexExe).isExecutable()) << tolvexExe.toStdString();
    WorkbenchHome tmp({});
    // A script larger than the limit the program runs under.
    const QString source = tmp.file("big.q");
    QByteArray text;
    for (int i = 0; i < 2000; ++i) text += "x" + QByteArray::number(i) + ":til 10;\n";
    writeFile(source, text);
    const QString copy = tmp.file("copy.q"), fifo = tmp.file("pipe.q");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString script = tmp.file("script.txt");
    writeFile(script, QStringLiteral("answer %1\n"
                                     "answer OK\n"
                                     "command Save As...\n"
                                     "answer %2\n"
                                     "answer OK\n"
                                     "command Open...\n"
                                     "quit\n")
                          .arg(copy, fifo)
                          .toUtf8());

    QProcess tolvex;
    tolvex.setProcessEnvironment(tmp.environment(script));
    tolvex.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tolvex.setChildProcessModifier([] {
        struct rlimit limit {};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 16 * 1024;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    tolvex.start(tolvexExe, {"--homedir:" + tmp.home, source});
    ASSERT_TRUE(tolvex.waitForStarted(5000));
    ASSERT_TRUE(tolvex.waitForFinished(60000)) << "tolvex hung (a named pipe opened?)";
    EXPECT_EQ(tolvex.exitStatus(), QProcess::NormalExit) << "killed by a signal";
    EXPECT_EQ(tolvex.exitCode(), 0);

    // The window lived through the failed Save As, which left no half file
    // and no temporary one; the script on disk is untouched.
    EXPECT_FALSE(QFile::exists(copy + "~tmp"));
    EXPECT_FALSE(QFile::exists(copy));
    QFile f(source);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), text);
}
