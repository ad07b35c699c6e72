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
    QString s = QStringLiteral("wait-for title Tolvex 5000\n"
                               "type-box 127.0.0.1:%1\n"
                               "key Return\n"
                               "wait-connected 5000\n")
                    .arg(server.port());
    auto run = [&](const QString &query, const QString &name) {
        s += QStringLiteral("type-editor \\n%1\n"
                            "wait 100\n"
                            "max-stall %2\n"
                            "key Ctrl+Return\n"
                            "wait-idle 120000\n"
                            "wait 300\n"
                            "max-stall %3\n")
                 .arg(query, out(name + ".before"), out(name + ".stall"));
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        run(cases[i].query, QStringLiteral("case%1").arg(i));
        if (i == 0)
            s += QStringLiteral("dump console %1\ndump results %2\ndump grid %3\n")
                     .arg(out("til.console"), out("til.results"), out("til.grid"));
    }
    s += QStringLiteral("type-box 127.0.0.1:%1\n"
                        "key Return\n"
                        "wait-for status Connected to `:127.0.0.1:%1 10000\n")
             .arg(packing.port());
    run(QStringLiteral("packed"), QStringLiteral("packed"));
    s += QStringLiteral("dump results %1\nquit\n").arg(out("packed.results"));
    const QString script = out("script.txt");
    {
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(s.toUtf8());
    }

    QProcess tolvex;
    tolvex.setProcessEnvironment(tmp.environment(script));
    tolvex.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tolvex.start(BuiltProgram(QStringLiteral("../src/tolvex")), {"--homedir:" + tmp.home});
    ASSERT_TRUE(tolvex.waitForStarted(5000));
    ASSERT_TRUE(tolvex.waitForFinished(600000)) << "tolvex did not finish its script";
    ASSERT_EQ(tolvex.exitCode(), 0) << "a step failed";

    auto stallOf = [&](const QString &name) {
        bool ok = false;
        const int ms = ReadAll(out(name + ".stall")).trimmed().toInt(&ok);
        return ok ? ms : -1;
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const int ms = stallOf(QStringLiteral("case%1").arg(i));
        std::printf("max-stall %-24s %10lld items: %4d ms\n", qPrintable(cases[i].label),
                    static_cast<long long>(cases[i].items), ms);
        EXPECT_GE(ms, 0) << cases[i].query.toStdString();
        EXPECT_LT(ms, 100) << cases[i].query.toStdString();
    }
    const int packed = stallOf(QStringLiteral("packed"));
    std::printf("max-stall %-24s %10d bytes: %4d ms\n", "compressed string", 104'000'000, packed);
    EXPECT_GE(packed, 0);
    EXPECT_LT(packed, 100);

    // The text is the whole value's text up to where it is cut, and says so.
    const QString console = ReadAll(out("til.console"));
    EXPECT_TRUE(console.contains(QStringLiteral("\r\n0j, 1j, 2j, 3j, 4j, ")));
    EXPECT_TRUE(console.contains(QStringLiteral("<...>\r\n"))) << "the console cuts at 5000 characters";
    const QString results = ReadAll(out("til.results"));
    EXPECT_TRUE(results.startsWith(QStringLiteral("(Roundtrip: "))) << results.left(80).toStdString();
    EXPECT_TRUE(results.contains(QStringLiteral("\r\n0j, 1j, 2j, 3j, 4j, ")));
    EXPECT_LT(results.size(), 1'000'000) << "a bounded text, not the whole vector's";
    EXPECT_TRUE(results.contains(QStringLiteral("<... the Results tab shows the first")))
        << results.right(200).toStdString();
    EXPECT_TRUE(ReadAll(out("til.grid")).startsWith(QStringLiteral("index\tvalue\n0\t0\n1\t1\n")));
    const QString packedText = ReadAll(out("packed.results"));
    EXPECT_TRUE(packedText.contains(QStringLiteral("\"the quick brown fox jumps over the lazy dog")));
    EXPECT_LT(packedText.size(), 1'000'000);
}
