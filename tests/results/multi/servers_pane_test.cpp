// The Servers pane against several fake q servers: each server's state and
// the combined rows; abandoning; comparing two servers' tables.
#include "base/settings.h"
#include "kdb/core/k.h"
#include "results/compare_window.h"
#include "results/grid_export.h"
#include "results/grid_fixtures.h"
#include "results/multi/servers_pane.h"
#include "results/output_table.h"
#include "support/connect_wait.h"
#include "support/fake_q_server.h"
#include "support/temp_home.h"
#include "ui/prompt.h"

#include <QSet>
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
    // n is the whole message, header included, or -1 if serializing failed; x is consumed, so
    // callers pass a freshly built value.
    K bytes = kdb::b9(3, x);
    const int64_t n = bytes ? bytes->n : -1;
    kdb::r0(bytes);
    kdb::r0(x);
    return n;
}

QStringList lines(const QString &text) {
    // Empty parts are kept, so every index below counts every line of the dump.
    return text.split(QLatin1Char('\n'));
}

} // namespace

TEST(ServersPane, MixedOutcomesAndTheUnionOfTheTables) {
    TempHome home;
    // A 1 second timeout lets the unreachable and silent servers settle quickly.
    WriteSettingInt(key::ConnectTimeoutSec, 1);
    FakeQServer rdb, hdb, bad, other;
    // This server never completes the handshake, so its row ends as timed out.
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

    // Nothing is expected on port 1; the row "gone" must end as failed to connect.
    pane.start({{"rdb", local(rdb)},
                {"hdb", local(hdb)},
                {"bad", local(bad)},
                {"gone", "`:127.0.0.1:1"},
                {"silent", local(silent)}},
               "select from t");
    ASSERT_TRUE(waitFor([&] { return !pane.running(); }, 15000));
    const QStringList dump = lines(pane.DumpText());
    // Five servers: two tables, the q error 't', one refused connection and one timeout.
    EXPECT_EQ(dump[0], "5 servers: 2 done, 1 q error, 1 failed to connect, 1 timed out");
    EXPECT_TRUE(dump[3].startsWith("rdb\tdone\t")) << dump[3].toStdString();
    // rdb's line ends with its 2 rows and an empty last field; bad's line ends with the error text
    // t.
    EXPECT_TRUE(dump[3].endsWith("\t2\t")) << dump[3].toStdString();
    EXPECT_TRUE(dump[5].startsWith("bad\tq error\t")) << dump[5].toStdString();
    EXPECT_TRUE(dump[5].endsWith("\tt")) << dump[5].toStdString();
    EXPECT_TRUE(dump[6].startsWith("gone\tfailed to connect\t")) << dump[6].toStdString();
    EXPECT_TRUE(dump[7].startsWith("silent\ttimed out\t")) << dump[7].toStdString();
    // The combined table gains a leading server column.
    const int at = static_cast<int>(dump.indexOf("server\tsym\tn"));
    ASSERT_GT(at, 0) << pane.DumpText().toStdString();
    EXPECT_EQ(dump.mid(at + 1, 3), (QStringList{"rdb\ta\t1", "rdb\tb\t2", "hdb\tc\t3"}));
    EXPECT_EQ(dump[at - 1], "Combined: 3 rows from 2 servers");
    // In the history as they answered, in either order.
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ((QSet<QString>{history[0].second.server, history[1].second.server}),
              (QSet<QString>{"rdb", "hdb"}));
    EXPECT_EQ(history[0].second.query, "select from t");
    // Size: each server's reply as it came over the wire.
    for (const auto &[value, info] : history)
        EXPECT_EQ(info.replyBytes, info.server == "rdb" ? wireBytes(trades({"a", "b"}, {1, 2}))
                                                        : wireBytes(trades({"c"}, {3})))
            << info.server.toStdString();

    // The combined rows are the result grid's: sorted by a header click
    // across the servers (n descending, then by server ascending, stable).
    COutputTable *grid = pane.combinedGrid();
    const CKTableRenderer &cells = *grid->renderer();
    auto column = [&](const QString &title) { return static_cast<int>(cells.titles().indexOf(title)); };
    ASSERT_EQ(cells.rows(), 3);
    grid->clickHeader(column("n"));
    // The first click sorts n ascending and the second descending: 3 (hdb), 2, 1.
    grid->clickHeader(column("n"));
    EXPECT_EQ(cells.cellText(0, column("n")), "3");
    EXPECT_EQ(cells.cellText(0, column("server")), "hdb");
    EXPECT_EQ(cells.cellText(2, column("n")), "1");
    // Sorting by server ascending is stable: hdb comes first, and rdb's rows keep their earlier n
    // order, 2 then 1.
    grid->clickHeader(column("server"));
    EXPECT_EQ(cells.cellText(0, column("server")), "hdb");
    EXPECT_EQ(cells.cellText(1, column("n")), "2") << "rdb's rows keep the order of the sort before";
    EXPECT_EQ(cells.cellText(2, column("n")), "1");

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
    // As the grid's own CSV export writes it: CR LF after each line.
    EXPECT_EQ(f.readAll(), QByteArray("server,sym,n\r\nrdb,a,1\r\nrdb,b,2\r\nhdb,c,3\r\n"));
}

TEST(ServersPane, TheUnionSortsAcrossServersAsAGridColumnDoes) {
    // Servers that disagree on a column's type (long and int), symbols,
    // strings (a general list) and a server name that needs CSV quotes.
    TempHome home;
    // Two tables that disagree: n is long on rdb and int on hdb, and the columns come in another
    // order.
    std::vector<ServerValue> parts;
    parts.push_back(
        {"rdb", KResult::adopt(table({"sym", "n", "note"}, {syms({"b", "a", "c"}), longs({30, 10, 20}),
                                                            strings({"xx", "say \"hi\"", "zz"})}))});
    parts.push_back(
        {"hdb, old", KResult::adopt(table({"note", "sym", "n"}, // another column order
                                          {strings({"ww", "vv"}), syms({"a", "d"}), ints({15, 5})}))});
    // The union lines up columns by name, so hdb's note, sym, n rows land under rdb's sym, n,
    // note.
    auto u = std::make_shared<const ResultUnion>(std::move(parts));
    ASSERT_TRUE(u->isTable());
    COutputTable grid;
    grid.SetSource(std::make_shared<const UnionGridSource>(u), "Table", CResultInfo());
    const CKTableRenderer &cells = *grid.renderer();
    auto column = [&](const QString &title) { return static_cast<int>(cells.titles().indexOf(title)); };
    auto columnTexts = [&](const QString &title) {
        QStringList out;
        for (int r = 0; r < cells.rows(); ++r) out << cells.cellText(r, column(title));
        return out;
    };
    ASSERT_EQ(cells.rows(), 5);
    // Before any sort, rdb's rows come first in their own order, then hdb's.
    EXPECT_EQ(columnTexts("n"), (QStringList{"30", "10", "20", "15", "5"}));
    EXPECT_FALSE(cells.isNumberColumn(column("n"))) << "no one type: aligned as text";

    grid.clickHeader(column("n"));
    // n sorts by value even though it is aligned as text: 5 comes before 10, where text order
    // would put "10" first.
    EXPECT_EQ(columnTexts("n"), (QStringList{"5", "10", "15", "20", "30"}));
    EXPECT_EQ(columnTexts("server"), (QStringList{"hdb, old", "rdb", "hdb, old", "rdb", "rdb"}));
    grid.clickHeader(column("sym"));
    EXPECT_EQ(columnTexts("sym"), (QStringList{"a", "a", "b", "c", "d"}));
    // Within sym a, the 10 and 15 rows keep the order of the n sort.
    EXPECT_EQ(columnTexts("n"), (QStringList{"10", "15", "30", "20", "5"}))
        << "stable: n's order kept within a";
    grid.clickHeader(column("note"));
    // Strings are shown in quotes, and sorting by that text puts "say..." before "vv".
    EXPECT_EQ(columnTexts("note"), (QStringList{"\"say \"hi\"\"", "\"vv\"", "\"ww\"", "\"xx\"", "\"zz\""}));
    // A general-list cell is a value of its own (double-click, Send Cell).
    const K note = grid.CellValue(0, column("note"));
    ASSERT_TRUE(note);
    // The cell's value is the string itself, a char vector.
    EXPECT_EQ(note->t, kdb::KChar);

    // The grid's CSV writer, the union's shared field quoting.
    QTemporaryDir dir;
    QString error;
    // The range covers every row, written with a comma separator.
    ASSERT_TRUE(WriteCsvFile(dir.filePath("u.csv"), cells, {{0, cells.rows() - 1}}, ",", &error))
        << error.toStdString();
    QFile f(dir.filePath("u.csv"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray csv = f.readAll();
    // "hdb, old" is quoted for its comma, and the cell text "ww" keeps its own quotes, doubled
    // inside a quoted field.
    EXPECT_TRUE(csv.contains("\r\n\"hdb, old\",a,15,\"\"\"ww\"\"\"\r\n")) << csv.toStdString();
    EXPECT_TRUE(csv.contains("\r\nrdb,a,10,\"\"\"say \"\"hi\"\"\"\"\"\r\n")) << csv.toStdString();

    // The grid's own "Export All to CSV...": the same file, written on a
    // worker, the outcome told when it is done.
    QStringList told;
    // The handler answers the save dialog with a path and records every message box, which is how
    // the test learns the export is done.
    Prompt::setHandler([&](const PromptRequest &r) {
        PromptAnswer answer;
        if (r.kind == PromptRequest::SaveFile) answer.paths << dir.filePath("menu.csv");
        if (r.kind == PromptRequest::MessageBox) told << r.caption + ": " + r.text;
        return answer;
    });
    grid.ExportCsv(false);
    ASSERT_TRUE(waitFor([&] { return !told.isEmpty(); }));
    // The handler is cleared before the checks, so a failing check does not leave it installed.
    Prompt::clearHandler();
    EXPECT_TRUE(told[0].startsWith("Export to CSV: 5 rows exported to")) << told[0].toStdString();
    QFile menu(dir.filePath("menu.csv"));
    ASSERT_TRUE(menu.open(QIODevice::ReadOnly));
    // The menu export writes the same bytes as the direct WriteCsvFile call.
    EXPECT_EQ(menu.readAll(), csv);
}

TEST(ServersPane, AbandonGivesUpWhatStillRunsAndAtOnceBoundsTheServersQueried) {
    TempHome home;
    // Only one server is queried at a time.
    WriteSettingInt(key::ServersAtOnce, 1);
    FakeQServer slow, fast;
    // slow's reply is scripted to come late, so it is still running when abandon() is called.
    slow.script("x", FakeQServer::Reply::value(kdb::kj(1), 5000));
    fast.script("x", FakeQServer::Reply::value(kdb::kj(2)));
    CServersPane pane;
    pane.start({{"slow", local(slow)}, {"fast", local(fast)}}, "x");
    // One at a time: the second waits while the first runs.
    ASSERT_TRUE(waitFor([&] { return slow.received().size() == 1; }));
    // fast waits for a free slot while slow runs.
    EXPECT_EQ(pane.run().rows()[1].state, MultiServerRun::State::Waiting);
    // abandon() takes effect at once: the pane stops running and every row, running or waiting, is
    // marked Abandoned.
    pane.abandon();
    EXPECT_FALSE(pane.running());
    EXPECT_EQ(pane.run().rows()[0].state, MultiServerRun::State::Abandoned);
    EXPECT_EQ(pane.run().rows()[1].state, MultiServerRun::State::Abandoned);
    // The pause gives any queued start time to happen before the check that none did.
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
    // Both servers' rows are selected, and their results are handed to the compare action.
    ASSERT_TRUE(pane.compareSelected());
    CompareWindow *w = CompareWindow::current();
    ASSERT_TRUE(w);
    ASSERT_TRUE(waitFor([&] { return !w->busy(); }));
    const QStringList dump = lines(w->DumpText());
    EXPECT_EQ(dump[0], "Only in first: 1, only in second: 1, changed: 1, same: 1");
    // The key column is marked "(match)"; the rows below list only the differences, so y does not
    // appear.
    EXPECT_EQ(dump[1], "\tsym (match)\tpx");
    EXPECT_EQ(dump[2], "only in first\tx\t1");
    EXPECT_EQ(dump[3], "only in second\tw\t4");
    EXPECT_EQ(dump[4], "changed: first\tz\t*3");
    // A changed cell is marked with * in both versions.
    EXPECT_EQ(dump[5], "changed: second\tz\t*3.5");

    // The rows are the result grid's: by px descending, a changed row's two
    // versions stay together, the first's value placing them.
    COutputTable *grid = w->grid();
    const int px = static_cast<int>(grid->renderer()->titles().indexOf("px"));
    // px is after index 0, which holds the row's kind.
    ASSERT_GT(px, 0);
    grid->clickHeader(px);
    // Two clicks sort px descending: w 4 first, then z's pair placed by the first value, 3, and x
    // 1 last.
    grid->clickHeader(px);
    EXPECT_EQ(lines(w->DumpText()).mid(2, 4),
              (QStringList{"only in second\tw\t4", "changed: first\tz\t*3", "changed: second\tz\t*3.5",
                           "only in first\tx\t1"}));
    w->close();
}
