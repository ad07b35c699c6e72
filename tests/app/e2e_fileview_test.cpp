// End-to-end: the File View of the real program. "Show in File View"
// reveals the open script (a name with spaces and non-ASCII letters), the
// pane answers its dump, a LastTreePath that is gone holds up nothing, and
// "--dummyfileview" lists no folder.
#include "support/workbench_process.h"

#include <gtest/gtest.h>

#include <QFileInfo>

using tolvex::test::BuiltProgram;
using tolvex::test::WorkbenchHome;

namespace {

// Runs tolvex on the steps with the given arguments; its exit code, or -1
// when it did not finish.
int runTolvex(const WorkbenchHome &tmp, const QString &steps, QStringList args) {
    const QString script = tmp.file("script.txt");
    QFile f(script);
    if (!f.open(QIODevice::WriteOnly)) return -1;
    f.write(steps.toUtf8());
    f.close();
    QProcess tolvex;
    tolvex.setProcessEnvironment(tmp.environment(script));
    tolvex.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    args.prepend("--homedir:" + tmp.home);
    tolvex.start(BuiltProgram(QStringLiteral("../src/tolvex")), args);
    if (!tolvex.waitForStarted(5000) || !tolvex.waitForFinished(60000)) return -1;
    return tolvex.exitCode();
}

} // namespace

TEST(EndToEndFileView, ShowInFileViewRevealsTheScriptAndAGoneLastPathHoldsUpNothing) {
    ASSERT_TRUE(QFileInfo(BuiltProgram(QStringLiteral("../src/tolvex"))).isExecutable());
    QTemporaryDir project;
    const QString folder = project.filePath(QStringLiteral("q scripts ü"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString script = folder + QStringLiteral("/Tick Plant.Q");
    {
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("1+1\n");
    }
    WorkbenchHome tmp({{"Settings/LastTreePath", project.filePath(QStringLiteral("gone/nowhere.q"))}});
    const QString dump = tmp.file("file-view.txt");
    EXPECT_EQ(runTolvex(tmp,
                        QStringLiteral("wait 300\n"
                                       "command Show in File View\n"
                                       "wait-for file-view selected: %1 5000\n"
                                       "dump file-view %2\n"
                                       "quit\n")
                            .arg(script, dump),
                        {script}),
              0);
    const QString text = tolvex::test::ReadAll(dump);
    EXPECT_TRUE(text.endsWith("selected: " + script + "\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("q scripts ü\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("  Tick Plant.Q\n")) << text.toStdString();
}

TEST(EndToEndFileView, DummyFileViewListsNoFolder) {
    WorkbenchHome tmp({{"Settings/LastTreePath", "/tmp"}});
    const QString dump = tmp.file("file-view.txt");
    EXPECT_EQ(runTolvex(tmp, QStringLiteral("dump file-view %1\nquit\n").arg(dump), {"--dummyfileview"}), 0);
    EXPECT_EQ(tolvex::test::ReadAll(dump), "dummy\n");
}
