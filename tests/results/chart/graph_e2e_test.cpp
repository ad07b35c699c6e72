// "&Chart grid content" in the real program: a query's table from the fake
// q server is plotted and the Graph dialog answers the chart dump.
#include "support/workbench_process.h"

#include <gtest/gtest.h>

using tolvex::test::FakeQProcess;
using tolvex::test::WorkbenchHome;

TEST(GraphEndToEnd, ChartGridContentPlotsTheQueryResultAtOnce) {
    FakeQProcess server(QStringLiteral(FAKEQ_EXE));
    ASSERT_GT(server.port, 0) << "fake q server did not start";
    WorkbenchHome tmp({});
    const QString dump = tmp.file("chart.txt"), script = tmp.file("script.txt");
    {
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("type-box 127.0.0.1:%1\n"
                               "key Return\n"
                               "wait-connected 5000\n"
                               "type-editor ([] x:1 2 3 4; px:1.5 0n 2.5 3.5)\n"
                               "key Ctrl+Return\n"
                               "wait-idle 10000\n"
                               "wait 200\n"
                               "command Chart grid content\n"
                               "wait 200\n"
                               "dump chart %2\n"
                               "quit\n")
                    .arg(server.port)
                    .arg(dump)
                    .toUtf8());
    }
    QProcess tolvex;
    tolvex.setProcessEnvironment(tmp.environment(script));
    tolvex.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tolvex.start(QStringLiteral(TOLVEX_EXE), {"--homedir:" + tmp.home});
    ASSERT_TRUE(tolvex.waitForStarted(5000));
    ASSERT_TRUE(tolvex.waitForFinished(60000)) << "tolvex did not finish its script";
    EXPECT_EQ(tolvex.exitCode(), 0);
    // The dialog opens drawn, with the first chartable column as X and the
    // numeric one ticked, over the data's range; the null px is no point.
    const QString text = tolvex::test::ReadAll(dump);
    EXPECT_TRUE(text.startsWith("x\tx (long)\ndrawn\t1\nview\t1\t4\t1.5\t3.5\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("zoom\t0\nseries\tpx\t3\n")) << text.toStdString();
}
