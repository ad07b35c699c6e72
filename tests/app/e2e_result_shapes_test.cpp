// Results of every shape reach the real program's window without a stall:
// each shape of tests/support/result_shapes.h at a million items, strings of
// 20 and 100 MB, and a small compressed reply that expands to over 100 MB,
// run from the editor against the fake q server. The end-to-end hook's
// max-stall measures the interface thread from the run key until the result
// is shown; the console and the Results tab say where they cut the text.
#include "support/fake_q_server.h"
#include "support/result_shapes.h"
#include "support/workbench_process.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

using tolvex::test::BuiltProgram;
using tolvex::test::FakeQServer;
using tolvex::test::ReadAll;
using tolvex::test::ResultShape;
using tolvex::test::WorkbenchHome;

namespace {

struct Case {
    QString query;
    QString label;
    int64_t items;
};

} // namespace

TEST(EndToEndResultShapes, EveryShapeIsShownWithoutAStallAndTheTextSaysWhereItIsCut) {
    std::vector<Case> cases;
    FakeQServer server;
    for (const auto &info : tolvex::test::AllResultShapes()) {
        std::vector<int64_t> sizes{1'000'000};
        if (info.shape == ResultShape::String) sizes = {20'000'000, 100'000'000};
        for (int64_t n : sizes) {
            const std::string query = std::string(info.name) + "_" + std::to_string(n);
            auto msg = tolvex::test::ResultShapeMessage(info.shape, n);
            ASSERT_TRUE(msg) << query;
            server.script(query, FakeQServer::Reply::raw(msg));
            cases.push_back({QString::fromStdString(query), QString::fromLatin1(info.label), n});
        }
    }
    // A reply that arrives compressed to a fraction of a megabyte and
    // expands to over 100 MB.
    FakeQServer packing(FakeQServer::Options().compressReplies());
    packing.script(
        "packed", FakeQServer::Reply::value(tolvex::test::MakeResultShape(ResultShape::String, 104'000'000)));

    WorkbenchHome tmp({});
    auto out = [&](const QString &name) { return tmp.file(name); };
    // One run of the program on a script: connect to the server, then each
    // query from the editor, with the longest stall from the run key until
    // the result was shown (and a moment after, for what follows it).
    auto runProgram = [&](const QString &run, const WorkbenchHome &home, int port,
                          const std::vector<std::pair<QString, QString>> &queries, const QString &extra) {
        QString s = QStringLiteral("wait-for title Tolvex 5000\n"
                                   "type-box 127.0.0.1:%1\n"
                                   "key Return\n"
                                   "wait-connected 5000\n"
                                   "wait 500\n"
                                   "max-stall %2\n"
                                   "wait 1500\n"
                                   "max-stall %3\n")
                        .arg(port)
                        .arg(out(run + ".idle.before"), out(run + ".idle.stall"));
        for (const auto &[query, name] : queries) {
            s += QStringLiteral("type-editor \\n%1\n"
                                "wait 100\n"
                                "max-stall %2\n"
                                "key Ctrl+Return\n"
                                "wait-idle 120000\n"
                                "wait 300\n"
                                "max-stall %3\n")
                     .arg(query, out(name + ".before"), out(name + ".stall"));
            if (name == QLatin1String("case0"))
                s += QStringLiteral("dump console %1\ndump results %2\ndump grid %3\n")
                         .arg(out("til.console"), out("til.results"), out("til.grid"));
        }
        s += extra + QStringLiteral("quit\n");
        const QString script = out("script.txt");
        QFile f(script);
        if (!f.open(QIODevice::WriteOnly)) return -1;
        f.write(s.toUtf8());
        f.close();
        QProcess tolvex;
        tolvex.setProcessEnvironment(home.environment(script));
        tolvex.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        tolvex.start(BuiltProgram(QStringLiteral("../src/tolvex")), {"--homedir:" + home.home});
        if (!tolvex.waitForStarted(5000) || !tolvex.waitForFinished(600000)) return -1;
        return tolvex.exitCode();
    };
    std::vector<std::pair<QString, QString>> queries;
    for (size_t i = 0; i < cases.size(); ++i)
        queries.emplace_back(cases[i].query, QStringLiteral("case%1").arg(i));
    ASSERT_EQ(runProgram(QStringLiteral("shapes"), tmp, server.port(), queries, QString()), 0)
        << "a step failed";
    WorkbenchHome packingHome({});
    ASSERT_EQ(runProgram(QStringLiteral("packing"), packingHome, packing.port(),
                         {{QStringLiteral("packed"), QStringLiteral("packed")}},
                         QStringLiteral("dump results %1\n").arg(out("packed.results"))),
              0)
        << "a step failed";

    auto stallOf = [&](const QString &name) {
        bool ok = false;
        const int ms = ReadAll(out(name + ".stall")).trimmed().toInt(&ok);
        return ok ? ms : -1;
    };
    // The target is 100 ms on an idle machine. A machine shared with other
    // work delays the interface thread even while it waits for nothing: the
    // longest such delay of an idle second and a half is allowed on top.
    const int idle =
        std::max(stallOf(QStringLiteral("shapes.idle")), stallOf(QStringLiteral("packing.idle")));
    ASSERT_GE(idle, 0);
    const int allowed = 100 + idle;
    std::printf("max-stall while idle: %d ms\n", idle);
    for (size_t i = 0; i < cases.size(); ++i) {
        const int ms = stallOf(QStringLiteral("case%1").arg(i));
        std::printf("max-stall %-24s %10lld items: %4d ms\n", qPrintable(cases[i].label),
                    static_cast<long long>(cases[i].items), ms);
        EXPECT_GE(ms, 0) << cases[i].query.toStdString();
        EXPECT_LE(ms, allowed) << cases[i].query.toStdString();
    }
    const int packed = stallOf(QStringLiteral("packed"));
    std::printf("max-stall %-24s %10d bytes: %4d ms\n", "compressed string", 104'000'000, packed);
    EXPECT_GE(packed, 0);
    EXPECT_LE(packed, allowed);

    // The text is the whole value's text up to where it is cut, and says so.
    const QString console = ReadAll(out("til.console"));
    EXPECT_TRUE(console.contains(QStringLiteral("\r\n0j, 1j, 2j, 3j, 4j, ")));
    EXPECT_TRUE(console.contains(QStringLiteral("<...>\r\n"))) << "the console cuts at 5000 characters";
    const QString results = ReadAll(out("til.results"));
    EXPECT_TRUE(results.startsWith(QStringLiteral("(Roundtrip: "))) << results.left(80).toStdString();
    EXPECT_TRUE(results.contains(QStringLiteral("\r\n0j, 1j, 2j, 3j, 4j, ")));
    EXPECT_LT(results.size(), 1'000'000) << "a bounded text, not the whole vector's";
    EXPECT_TRUE(results.endsWith(QStringLiteral("...\r\n"))) << results.right(200).toStdString();
    EXPECT_TRUE(ReadAll(out("til.grid")).startsWith(QStringLiteral("index\tvalue\n0\t0\n1\t1\n")));
    const QString packedText = ReadAll(out("packed.results"));
    EXPECT_TRUE(packedText.contains(QStringLiteral("\"the quick brown fox jumps over the lazy dog")));
    EXPECT_LT(packedText.size(), 1'000'000);
}
