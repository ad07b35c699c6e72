// The real tolvex program on a server whose functions form a chain 10,000
// deep (c0 calls c1 calls ... c9999): "Show Dependencies" of the head and
// "Show Callers" of the tail end neither in a crash nor in a frozen window;
// each graph is cut where it says so.
#include "support/fake_namespace.h"
#include "support/fake_q_server.h"
#include "support/workbench_process.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstdio>

using tolvex::test::BuiltProgram;
using tolvex::test::FakeNamespace;
using tolvex::test::FakeQServer;
using tolvex::test::WorkbenchHome;

TEST(EndToEndCallGraph, ChainTenThousandDeepNeitherCrashesNorStalls) {
    const QString tolvexExe = BuiltProgram(QStringLiteral("../src/tolvex"));
    ASSERT_TRUE(QFileInfo(tolvexExe).isExecutable()) << tolvexExe.toStdString();

    const int n = 10000;
    FakeNamespace ns;
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) names.push_back(std::string("c").append(std::to_string(i)));
    ns.space("", {{".Tables", {}}, {".Functions", names}, {".Variables", {}}});
    for (int i = 0; i < n; ++i) {
        FakeNamespace::Lambda l;
        l.params = {"x"};
        l.globals = {""};
        if (i + 1 < n) l.globals.push_back(names[size_t(i + 1)]);
        l.source = i + 1 < n ? "{" + names[size_t(i + 1)] + " x}" : "{x}";
        ns.function(names[size_t(i)], FakeNamespace::lambda(l));
    }
    FakeQServer server;
    server.setResponder(ns.responder());

    WorkbenchHome tmp({});
    const QString deps = tmp.file("deps.txt"), callers = tmp.file("callers.txt");
    const QString stallDeps = tmp.file("stall-deps.txt"), stallCallers = tmp.file("stall-callers.txt");
    const QString ignored = tmp.file("ignored.txt"), script = tmp.file("script.txt");
    {
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("type-box 127.0.0.1:%1\n"
                               "key Return\n"
                               "wait-connected 5000\n"
                               "command Refresh\n"
                               "wait-for namespace-tree c9999 120000\n"
                               "type-editor c0\n"
                               "key Ctrl+D\n"
                               "wait 300\n"
                               // The window is made once, by a graph of nothing (c0 has no
                               // callers), so that the stall measured is the walk's.
                               "command Show Callers\n"
                               "wait-for dependency Dependency: c0 60000\n"
                               "key Escape\n"
                               "wait 300\n"
                               "max-stall %2\n"
                               "command Show Dependencies\n"
                               "wait-for dependency more 60000\n"
                               "wait 300\n"
                               "max-stall %3\n"
                               "dump dependency %4\n"
                               "key Escape\n"
                               "wait 300\n"
                               // The tail, on a line of its own so that it is the word
                               // looked up.
                               "type-editor \\nc9999\n"
                               "key Ctrl+D\n"
                               "wait-for namespace-tree selected: c9999 60000\n"
                               "max-stall %2\n"
                               "command Show Callers\n"
                               "wait-for dependency more 60000\n"
                               "wait 300\n"
                               "max-stall %5\n"
                               "dump dependency %6\n"
                               "quit\n")
                    .arg(server.port())
                    .arg(ignored, stallDeps, deps, stallCallers, callers)
                    .toUtf8());
    }
    QProcess tolvex;
    tolvex.setProcessEnvironment(tmp.environment(script));
    tolvex.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tolvex.start(tolvexExe, {"--homedir:" + tmp.home});
    ASSERT_TRUE(tolvex.waitForStarted(5000));
    ASSERT_TRUE(tolvex.waitForFinished(300000)) << "tolvex did not finish its script";
    EXPECT_EQ(tolvex.exitStatus(), QProcess::NormalExit) << "crashed";
    EXPECT_EQ(tolvex.exitCode(), 0);

    const int depsStall = tolvex::test::ReadAll(stallDeps).trimmed().toInt();
    std::printf("max-stall of Show Dependencies on a 10,000-deep chain: %d ms\n", depsStall);
    EXPECT_LT(depsStall, 100);

    // The graph starts at its entity, goes down the chain level by level
    // and says where it stops.
    const QString d = tolvex::test::ReadAll(deps);
    EXPECT_TRUE(d.startsWith("c0\n  c1\n    c2\n      c3\n")) << d.left(200).toStdString();
    EXPECT_TRUE(d.contains(QStringLiteral(" more\n"))) << d.right(400).toStdString();

    const int callersStall = tolvex::test::ReadAll(stallCallers).trimmed().toInt();
    std::printf("max-stall of Show Callers on a 10,000-deep chain: %d ms\n", callersStall);
    EXPECT_LT(callersStall, 100);
    // Up the chain from its tail, cut the same way.
    const QString c = tolvex::test::ReadAll(callers);
    EXPECT_TRUE(c.startsWith("c9999\n  c9998\n    c9997\n      c9996\n")) << c.left(200).toStdString();
    EXPECT_TRUE(c.contains(QStringLiteral(" more\n"))) << c.right(400).toStdString();
}
