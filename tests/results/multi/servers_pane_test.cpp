// The Servers pane against several fake q servers: each server's state and
// the combined rows; abandoning; comparing two servers' tables.
#include "base/settings.h"
#include "kdb/core/k.h"
#include "results/compare_window.h"
#include "results/grid_fixtures.h"
#include "results/multi/servers_pane.h"
#include "support/connect_wait.h"
#include "support/fake_q_server.h"
#include "support/temp_home.h"
#include "ui/prompt.h"

#include <QTableView>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tolvex;
using namespace tolvex::test;

namespace {

QString local(const FakeQServer &s) {
    return QStringLiteral("`:127.0.0.1:%1").arg(s.port());
}

K trades(std::initializer_list<const char *> s, std::initializer_list<int64_t> n) {
    return table({"sym", "n"}, {syms(s), longs(n)});
}

// The size of the message that carries x over the wire.
int64_t wireBytes(K x) {
    K bytes = kdb::b9(3, x);
    const int64_t n = bytes ? bytes->n : -1;
    kdb::r0(bytes);
    kdb::r0(x);
    return n;
}

QStringList lines(const QString &text) {
    return text.split(QLatin1Char('\n'));
}

} // namespace

TEST(ServersPane, MixedOutcomesAndTheUnionOfTheTables) {
    TempHome home;
    WriteSettingInt(key::ConnectTimeoutSec, 1);
    FakeQServer rdb, hdb, bad, other;
    FakeQServer silent(FakeQServer::Options().neverAnswerHandshake());
    rdb.script("select from t", FakeQServer::Reply::value(trades({"a", "b"}, {1, 2})));
    hdb.script("select from t", FakeQServer::Reply::value(trades({"c"}, {3})));
    bad.script("select from t", FakeQServer::Reply::error("t"));
    other.script("select from t", FakeQServer::Reply::value(table({"x"}, {longs({9})})));

    std::vector<std::pair<KResult, CResultInfo>> history;
    CServersPane pane;
    CServersPane::Actions actions;
    actions.addToHistory = [&](const KResult &v, const CResultInfo &i) { history.emplace_back(v, i); };
    pane.setActions(actions);

    pane.start({{"rdb", local(rdb)},
                {"hdb", local(hdb)},
                {"bad", local(bad)},
                {"gone", "`:127.0.0.1:1"},
                {"silent", local(silent)}},
               "select from t");
    ASSERT_TRUE(waitFor([&] { return !pane.running(); }, 15000));
    const QStringList dump = lines(pane.DumpText());
    EXPECT_EQ(dump[0], "5 servers: 2 done, 1 q error, 1 failed to connect, 1 timed out");
    EXPECT_TRUE(dump[3].startsWith("rdb\tdone\t")) << dump[3].toStdString();
    EXPECT_TRUE(dump[3].endsWith("\t2\t")) << dump[3].toStdString();
    EXPECT_TRUE(dump[5].startsWith("bad\tq error\t")) << dump[5].toStdString();
    EXPECT_TRUE(dump[5].endsWith("\tt")) << dump[5].toStdString();
    EXPECT_TRUE(dump[6].startsWith("gone\tfailed to connect\t")) << dump[6].toStdString();
    EXPECT_TRUE(dump[7].startsWith("silent\ttimed out\t")) << dump[7].toStdString();
    const int at = static_cast<int>(dump.indexOf("server\tsym\tn"));
    ASSERT_GT(at, 0) << pane.DumpText().toStdString();
    EXPECT_EQ(dump.mid(at + 1, 3), (QStringList{"rdb\ta\t1", "rdb\tb\t2", "hdb\tc\t3"}));
    EXPECT_EQ(dump[at - 1], "Combined: 3 rows from 2 servers");
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].second.server, "rdb");
    EXPECT_EQ(history[0].second.query, "select from t");
    // Size: each server's reply as it came over the wire.
    for (const auto &[value, info] : history)
        EXPECT_EQ(info.replyBytes, info.server == "rdb" ? wireBytes(trades({"a", "b"}, {1, 2}))
                                                        : wireBytes(trades({"c"}, {3})))
            << info.server.toStdString();

    // Sorting the union by n, descending, on a worker.
    pane.unionModel()->clickSort(2);
    pane.unionModel()->clickSort(2);
    ASSERT_TRUE(
        waitFor([&] { return !pane.unionModel()->sorting() && pane.unionModel()->sortColumn() == 2; }));
    ASSERT_TRUE(waitFor([&] { return pane.unionModel()->cellText(0, 2) == "3"; }));
    EXPECT_EQ(pane.unionModel()->cellText(0, 0), "hdb");

    // A table with other columns: one row per server with its text.
    pane.start({{"rdb", local(rdb)}, {"other", local(other)}}, "select from t");
    ASSERT_TRUE(waitFor([&] { return !pane.running(); }, 15000));
    const QString text = pane.DumpText();
    EXPECT_TRUE(text.contains("The tables of rdb and other have different columns")) << text.toStdString();
    EXPECT_TRUE(text.contains("server\tresult\nrdb\t")) << text.toStdString();

    // Export of the combined rows.
    pane.start({{"rdb", local(rdb)}, {"hdb", local(hdb)}}, "select from t");
    ASSERT_TRUE(waitFor([&] { return !pane.running(); }, 15000));
    QTemporaryDir dir;
    bool done = false, ok = false;
    pane.exportCsv(dir.filePath("all.csv"), [&](bool r, const QString &) {
        ok = r;
        done = true;
    });
    ASSERT_TRUE(waitFor([&] { return done; }));
    EXPECT_TRUE(ok);
    QFile f(dir.filePath("all.csv"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("server,sym,n\nrdb,a,1\nrdb,b,2\nhdb,c,3\n"));
}

TEST(ServersPane, AbandonGivesUpWhatStillRunsAndAtOnceBoundsTheServersQueried) {
    TempHome home;
    WriteSettingInt(key::ServersAtOnce, 1);
    FakeQServer slow, fast;
    slow.script("x", FakeQServer::Reply::value(kdb::kj(1), 5000));
    fast.script("x", FakeQServer::Reply::value(kdb::kj(2)));
    CServersPane pane;
    pane.start({{"slow", local(slow)}, {"fast", local(fast)}}, "x");
    // One at a time: the second waits while the first runs.
    ASSERT_TRUE(waitFor([&] { return slow.received().size() == 1; }));
    EXPECT_EQ(pane.run().rows()[1].state, MultiServerRun::State::Waiting);
    pane.abandon();
    EXPECT_FALSE(pane.running());
    EXPECT_EQ(pane.run().rows()[0].state, MultiServerRun::State::Abandoned);
    EXPECT_EQ(pane.run().rows()[1].state, MultiServerRun::State::Abandoned);
    QTest::qWait(300);
    EXPECT_TRUE(fast.received().empty()) << "a waiting server is never queried";
}

TEST(CompareWindow, TwoServersTablesComparedOnAWorkerWithChangedCellsMarked) {
    TempHome home;
    FakeQServer a, b;
    a.script("q", FakeQServer::Reply::value(
                      keyed(table({"sym"}, {syms({"x", "y", "z"})}), table({"px"}, {floats({1, 2, 3})}))));
    b.script("q", FakeQServer::Reply::value(
                      keyed(table({"sym"}, {syms({"y", "z", "w"})}), table({"px"}, {floats({2, 3.5, 4})}))));
    CServersPane pane;
    CServersPane::Actions actions;
    actions.compare = [](const QString &n1, const KResult &x, const QString &n2, const KResult &y) {
        CompareWindow::open(n1, x, n2, y, nullptr);
    };
    pane.setActions(actions);
    pane.start({{"a", local(a)}, {"b", local(b)}}, "q");
    ASSERT_TRUE(waitFor([&] { return !pane.running(); }, 15000));
    pane.serverTable()->selectAll();
    ASSERT_TRUE(pane.compareSelected());
    CompareWindow *w = CompareWindow::current();
    ASSERT_TRUE(w);
    ASSERT_TRUE(waitFor([&] { return !w->busy(); }));
    const QStringList dump = lines(w->DumpText());
    EXPECT_EQ(dump[0], "Only in first: 1, only in second: 1, changed: 1, same: 1");
    EXPECT_EQ(dump[1], "\tsym (match)\tpx");
    EXPECT_EQ(dump[2], "only in first\tx\t1");
    EXPECT_EQ(dump[3], "only in second\tw\t4");
    EXPECT_EQ(dump[4], "changed: first\tz\t*3");
    EXPECT_EQ(dump[5], "changed: second\tz\t*3.5");
    w->close();
}
