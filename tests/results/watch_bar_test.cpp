// The Watch pane with real widgets against the fake q server: the exact
// query a watch file gives, one failing watch and the colours, a slow
// server that never stalls the interface, one connect per server, watch
// files that cannot be written or read, and the list's commands.
#include "results/watch_bar.h"

#include "base/settings.h"
#include "kdb/server_job.h"
#include "results/watch_model.h"
#include "support/fake_q_server.h"
#include "support/temp_home.h"
#include "ui/fonts_colors.h"
#include "ui/prompt.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <cstring>

#include <gtest/gtest.h>

using namespace tolvex;
using tolvex::test::FakeQServer;

namespace {

QString elem(const QString &escaped) {
    // A one-character expression is enlisted: "a" alone is a character atom.
    const QString head =
        escaped.size() == 1 ? QStringLiteral("@[value;enlist\"") : QStringLiteral("@[value;\"");
    return head + escaped + QStringLiteral("\";`$\"!SIGNAL!\",]");
}

kdb::K reply(std::initializer_list<kdb::K> items) {
    kdb::K r = kdb::ktn(kdb::KMixed, 0);
    for (kdb::K x : items) kdb::jk(&r, x);
    kdb::jk(&r, kdb::kj(1));
    kdb::jk(&r, kdb::kh(0));
    return r;
}

void writeFile(const QString &path, const QByteArray &data) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

QByteArray readFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class WatchBarTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Prompt::setHandler([](const PromptRequest &) { return PromptAnswer{QMessageBox::Ok, {}}; });
    }
    QString conn(const FakeQServer &s) const { return QStringLiteral("`:127.0.0.1:%1").arg(s.port()); }
    // Waits for the next end of an evaluation.
    static bool waitEvaluated(CWatchBar &bar, int ms = 10000) {
        QSignalSpy spy(&bar, &CWatchBar::evaluated);
        return spy.wait(ms);
    }
    QVariant colour(CWatchBar &bar, int row, int column) const {
        return bar.model()->data(bar.model()->index(row, column), Qt::ForegroundRole);
    }
    test::TempHome home;
};

} // namespace

TEST_F(WatchBarTest, AnEmptyListSaysHowToAddAWatch) {
    CWatchBar bar;
    EXPECT_EQ(bar.model()->rowCount(), 0);
    EXPECT_TRUE(bar.serverLine()->text().startsWith("No watches: "))
        << bar.serverLine()->text().toStdString();
    bar.AddWatch(QStringLiteral("count trade"));
    EXPECT_EQ(bar.serverLine()->text(), "Not evaluated: connect to a server");
}

TEST_F(WatchBarTest, WatchFileGivesTheExactQueryAndOneFailingWatchFailsAlone) {
    // Active a, inactive b, a watch with quotes and backslashes, a line that
    // is only a tab, a failing watch; CR LF lines.
    writeFile(home.file("Watches.cfg"), "\ta\r\nb\r\n\tcount \"x\\\"y\\\\\"\r\n\t\r\n\tbad\r\n");
    CWatchBar bar;
    bar.show();
    ASSERT_EQ(bar.model()->list().count(), 5);
    EXPECT_EQ(bar.model()->list().at(2).expression, "count \"x\\\"y\\\\\"");
    EXPECT_EQ(bar.model()->list().at(3).expression, "");
    EXPECT_TRUE(bar.model()->list().at(3).checked);

    const QString query = "(" + elem("a") + ";" + elem(R"(count \"x\\\"y\\\\\")") + ";" + elem("") + ";" +
                          elem("bad") + ";1;0h)";
    FakeQServer server;
    server.script(query.toStdString(),
                  FakeQServer::Reply::value(
                      reply({kdb::kj(1), kdb::kj(4), kdb::kprim(101, 0), kdb::ks("!SIGNAL!type")})));
    bar.RefreshWatches(conn(server));
    ASSERT_TRUE(waitEvaluated(bar));
    ASSERT_EQ(server.received().size(), 1u);
    EXPECT_EQ(QString::fromStdString(server.received()[0].query), query);

    const WatchList &l = bar.model()->list();
    EXPECT_EQ(l.at(0).value, "1j");
    EXPECT_EQ(l.at(2).value, "4j");
    EXPECT_EQ(l.at(4).value, "ERROR: 'type");
    EXPECT_TRUE(l.at(4).failed);
    EXPECT_FALSE(l.at(0).failed);
    const QColor error = FontsColors().qcolor(ceUndefinedErrorWatch);
    const QColor changed = FontsColors().qcolor(ceChangedValue);
    const QColor inactive = FontsColors().qcolor(ceInactiveWatch);
    EXPECT_EQ(colour(bar, 4, 0), error);
    EXPECT_EQ(colour(bar, 4, 1), error);
    EXPECT_EQ(colour(bar, 1, 0), inactive);
    EXPECT_EQ(colour(bar, 1, 1), inactive);
    EXPECT_FALSE(colour(bar, 0, 0).isValid());
    EXPECT_EQ(colour(bar, 0, 1), changed);

    // The line above the list names the server the values came from, and
    // says when that is no longer the active one.
    bar.ActiveConnectionChanged(conn(server));
    EXPECT_EQ(bar.serverLine()->text(), "Values from " + conn(server));
    bar.ActiveConnectionChanged(QStringLiteral("`:127.0.0.1:1"));
    EXPECT_EQ(bar.serverLine()->text(), "Values from " + conn(server) + ", not the active server");
    bar.ActiveConnectionChanged(conn(server));

    // The same values again: the normal colour; one connection for both.
    bar.RefreshWatches(conn(server));
    ASSERT_TRUE(waitEvaluated(bar));
    EXPECT_FALSE(colour(bar, 0, 1).isValid());
    EXPECT_EQ(colour(bar, 4, 1), error);
    EXPECT_EQ(server.logins().size(), 1u);
    EXPECT_EQ(bar.link()->connectCount(), 1);

    // A reply of another shape changes nothing and says so.
    FakeQServer odd;
    odd.setDefaultReply(FakeQServer::Reply::value(kdb::kj(7)));
    bar.RefreshWatches(conn(odd));
    ASSERT_TRUE(waitEvaluated(bar));
    EXPECT_EQ(l.at(0).value, "1j");
    EXPECT_TRUE(bar.statusLine()->text().contains("not a list")) << bar.statusLine()->text().toStdString();

    // A reply that does not decode is reported as such, and the watch
    // connection stays open (it is no broken link).
    std::string bad("\x01\x02\x00\x00\x16\x00\x00\x00\x07\x00\xff\xff\xff\x7f", 14);
    bad.append(8, '\0');
    odd.setDefaultReply(FakeQServer::Reply::raw(std::make_shared<std::string>(bad)));
    const int connects = bar.link()->connectCount();
    bar.RefreshWatches(conn(odd));
    ASSERT_TRUE(waitEvaluated(bar));
    EXPECT_TRUE(bar.statusLine()->text().contains("is malformed: malformed reply: count exceeds the message"))
        << bar.statusLine()->text().toStdString();
    odd.setDefaultReply(FakeQServer::Reply::value(kdb::kj(7)));
    bar.RefreshWatches(conn(odd));
    ASSERT_TRUE(waitEvaluated(bar));
    EXPECT_EQ(bar.link()->connectCount(), connects);
    EXPECT_EQ(odd.logins().size(), 1u);
}

TEST_F(WatchBarTest, SlowWatchNeverStallsTheInterfaceAndConnectsOncePerServer) {
    writeFile(home.file("Watches.cfg"), "\tslow\r\n");
    CWatchBar bar;
    bar.show();
    const QString query = "(" + elem("slow") + ";1;0h)";
    FakeQServer server;
    server.script(query.toStdString(), FakeQServer::Reply::value(reply({kdb::kj(42)}), 5000));

    // The longest gap between two turns of the event loop while the watch
    // takes 5 s, with refreshes asked for meanwhile (as queries do).
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, longest = 0;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    ticker.start();
    // The same measure over 2 s of nothing, for comparison: on a busy
    // machine the scheduler alone makes gaps.
    QTest::qWait(2000);
    const qint64 idle = longest;
    longest = 0;
    last = clock.elapsed();
    QSignalSpy evaluated(&bar, &CWatchBar::evaluated);
    bar.RefreshWatches(conn(server));
    for (int i = 0; i < 3; ++i) {
        QTest::qWait(200);
        bar.RefreshAfterQuery(conn(server));
    }
    EXPECT_TRUE(bar.evaluating());
    EXPECT_TRUE(bar.statusLine()->isVisible());
    // The first answer, then the one waiting request (the others were
    // replaced while they waited).
    ASSERT_TRUE(evaluated.wait(15000));
    if (evaluated.size() < 2) {
        ASSERT_TRUE(evaluated.wait(15000));
    }
    ticker.stop();
    EXPECT_EQ(bar.model()->list().at(0).value, "42j");
    EXPECT_EQ(server.received().size(), 2u);
    EXPECT_EQ(server.logins().size(), 1u);
    EXPECT_FALSE(bar.evaluating());
    std::printf("longest event-loop stall during a 5 s watch: %lld ms (2 s with nothing running: %lld ms)\n",
                static_cast<long long>(longest), static_cast<long long>(idle));
    RecordProperty("longest_stall_ms", static_cast<int>(longest));
    RecordProperty("longest_idle_gap_ms", static_cast<int>(idle));
    // The stall a synchronous evaluation would cause is the whole 5 s.
    EXPECT_LT(longest, 1000);

    // A server change connects once to the new server; an unreachable one is
    // tried once, and again only when the user asks.
    FakeQServer other;
    other.setDefaultReply(FakeQServer::Reply::value(reply({kdb::kj(7)})));
    bar.RefreshAfterQuery(conn(other));
    ASSERT_TRUE(waitEvaluated(bar));
    EXPECT_EQ(other.logins().size(), 1u);
    EXPECT_EQ(bar.model()->list().at(0).value, "7j");
    const int connects = bar.link()->connectCount();
    QString gone;
    {
        FakeQServer closed;
        gone = conn(closed);
    }
    bar.RefreshAfterQuery(gone);
    ASSERT_TRUE(waitEvaluated(bar));
    EXPECT_EQ(bar.link()->connectCount(), connects + 1);
    EXPECT_TRUE(bar.statusLine()->text().contains("can't connect")) << bar.statusLine()->text().toStdString();
    bar.RefreshAfterQuery(gone);
    ASSERT_TRUE(waitEvaluated(bar));
    EXPECT_EQ(bar.link()->connectCount(), connects + 1);
    bar.RefreshWatches(gone, true);
    ASSERT_TRUE(waitEvaluated(bar));
    EXPECT_EQ(bar.link()->connectCount(), connects + 2);
    EXPECT_EQ(bar.model()->list().at(0).value, "7j");
}

TEST_F(WatchBarTest, ReadOnlyWatchFileIsLoadedAndNeverOverwritten) {
    const QString path = home.file("Watches.cfg");
    writeFile(path, "\ta\r\nb\r\n");
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    CWatchBar bar;
    ASSERT_EQ(bar.model()->list().count(), 2);
    EXPECT_TRUE(Prompt::recorded().isEmpty());

    // Saving on change fails quietly on the status line...
    bar.AddWatch("c");
    QTest::qWait(600);
    EXPECT_EQ(readFile(path), QByteArray("\ta\r\nb\r\n"));
    EXPECT_TRUE(bar.statusLine()->text().startsWith("Can't save watches to " + path));
    EXPECT_TRUE(Prompt::recorded().isEmpty());
    // ...and at close with a message; the file stays.
    EXPECT_FALSE(bar.SaveIfChanged());
    ASSERT_EQ(Prompt::recorded().size(), 1);
    EXPECT_EQ(Prompt::recorded()[0].caption, "Error");
    EXPECT_EQ(readFile(path), QByteArray("\ta\r\nb\r\n"));
    EXPECT_FALSE(QFile::exists(path + "~tmp"));

    // Another file takes the list, through a new file.
    const QString other = home.file("other.cfg");
    writeFile(other, "old\r\n");
    EXPECT_TRUE(bar.SaveWatches(other));
    EXPECT_EQ(readFile(other), QByteArray("\ta\r\nb\r\n\tc\r\n"));
}

TEST_F(WatchBarTest, UnreadableWatchFileIsReportedAndTheListKept) {
    // A folder where the file should be: it cannot be read (even by root).
    ASSERT_TRUE(QDir(home.path()).mkdir("Watches.cfg"));
    CWatchBar bar;
    ASSERT_EQ(Prompt::recorded().size(), 1);
    EXPECT_TRUE(Prompt::recorded()[0].text.startsWith("Can't read watches from " + home.file("Watches.cfg")));
    EXPECT_TRUE(bar.model()->list().isEmpty());
    EXPECT_TRUE(bar.SaveIfChanged()); // nothing changed: nothing written over it

    bar.AddWatch("x");
    bar.AddWatch("y");
    Prompt::clearRecorded();
    EXPECT_FALSE(bar.LoadWatches(home.file("missing.cfg")));
    EXPECT_EQ(Prompt::recorded().size(), 1);
    EXPECT_EQ(bar.model()->list().count(), 2);

    // "Load watches from..." with a good file replaces the list and keeps
    // it in Watches.cfg later.
    writeFile(home.file("good.cfg"), "\tp\r\nq\n");
    Prompt::setHandler([&](const PromptRequest &r) {
        return PromptAnswer{QMessageBox::Ok, r.kind == PromptRequest::OpenFile
                                                 ? QStringList{home.file("good.cfg")}
                                                 : QStringList{}};
    });
    bar.LoadWatchesFrom();
    ASSERT_EQ(bar.model()->list().count(), 2);
    EXPECT_EQ(bar.model()->list().at(0).expression, "p");
    EXPECT_FALSE(bar.model()->list().at(1).checked);
}

TEST_F(WatchBarTest, CommandsKeysAndMenu) {
    CWatchBar bar(nullptr, false);
    bar.show();
    QStringList ran;
    bool canRun = true;
    bar.canRunQuery = [&] { return canRun; };
    bar.runQuery = [&](const QString &q) { ran << q; };

    std::unique_ptr<QMenu> menu(bar.createContextMenu(nullptr));
    QStringList texts;
    for (QAction *a : menu->actions())
        texts << (a->isSeparator() ? "-" : a->text() + (a->isEnabled() ? "" : " (off)"));
    EXPECT_EQ(texts, QStringList({"Update values", "Query to output (off)", "-", "Check All (off)",
                                  "Uncheck All (off)", "Reverse Checked (off)", "-", "Add Watch",
                                  "Delete Watch (off)", "Remove All Watches (off)", "-",
                                  "Save watches to... (off)", "Load watches from..."}));

    // Insert: "watch value", checked, being edited.
    QTest::keyClick(bar.list(), Qt::Key_Insert);
    ASSERT_EQ(bar.model()->list().count(), 1);
    EXPECT_EQ(bar.model()->list().at(0).expression, "watch value");
    auto *editor = bar.list()->findChild<QLineEdit *>();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->isVisible());
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor, "x+1");
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(bar.model()->list().at(0).expression, "x+1");

    // Enter on one selected watch runs it as a user query, when the main
    // connection may run one.
    bar.AddWatch("y");
    bar.list()->selectRow(0);
    QTest::keyClick(bar.list(), Qt::Key_Return);
    EXPECT_EQ(ran, QStringList({"x+1"}));
    canRun = false;
    QTest::keyClick(bar.list(), Qt::Key_Return);
    EXPECT_EQ(ran.size(), 1);

    // A click on the Expression header reverses the checks.
    bar.model()->setData(bar.model()->index(1, 0), Qt::Unchecked, Qt::CheckStateRole);
    const QRect header = bar.list()->horizontalHeader()->rect();
    QTest::mouseClick(bar.list()->horizontalHeader()->viewport(), Qt::LeftButton, {},
                      QPoint(bar.list()->horizontalHeader()->sectionPosition(0) + 5, header.center().y()));
    EXPECT_FALSE(bar.model()->list().at(0).checked);
    EXPECT_TRUE(bar.model()->list().at(1).checked);

    // Delete removes the selection; toggling with QToggleWatches.
    bar.list()->selectRow(0);
    QTest::keyClick(bar.list(), Qt::Key_Delete);
    ASSERT_EQ(bar.model()->list().count(), 1);
    EXPECT_EQ(bar.AddWatch("  y \r\n"), -2);
    EXPECT_TRUE(bar.model()->list().isEmpty());
    WriteSettingInt(key::QToggleWatches, 0);
    EXPECT_EQ(bar.AddWatch("y"), 1);
    EXPECT_EQ(bar.AddWatch("y"), 0);
    EXPECT_EQ(bar.model()->list().count(), 1);

    // Changes reach Watches.cfg.
    QTest::qWait(600);
    EXPECT_EQ(readFile(home.file("Watches.cfg")), QByteArray("\ty\r\n"));
}

TEST_F(WatchBarTest, LabelEditRefreshesWhenAskedAndNoConnectionClosesTheWatchConnection) {
    FakeQServer server;
    server.setDefaultReply(FakeQServer::Reply::value(reply({kdb::kj(3)})));
    CWatchBar bar(nullptr, false);
    bar.show();
    bar.activeConnection = [&] { return conn(server); };
    bar.AddWatch("a");

    // Off (the default): ending an edit sends nothing.
    bar.list()->edit(bar.model()->index(0, 0));
    auto *editor = bar.list()->findChild<QLineEdit *>();
    ASSERT_NE(editor, nullptr);
    QTest::keyClick(editor, Qt::Key_Escape);
    QTest::qWait(100);
    EXPECT_TRUE(server.received().empty());

    // On: even a cancelled edit refreshes.
    WriteSettingInt(key::RefreshWatchOnNewOne, 1);
    bar.list()->edit(bar.model()->index(0, 0));
    editor = bar.list()->findChild<QLineEdit *>();
    ASSERT_NE(editor, nullptr);
    QSignalSpy evaluated(&bar, &CWatchBar::evaluated);
    QTest::keyClick(editor, Qt::Key_Escape);
    ASSERT_TRUE(evaluated.wait(10000));
    ASSERT_EQ(server.received().size(), 1u);
    EXPECT_EQ(QString::fromStdString(server.received()[0].query), "(" + elem("a") + ";1;0h)");
    EXPECT_EQ(bar.model()->list().at(0).value, "3j");
    EXPECT_EQ(server.connectionCount(), 1u);

    bar.ActiveConnectionChanged(QString());
    EXPECT_TRUE(server.waitForConnections(0, 5000));
}

// A megabyte watch expression and a megabyte value: the list shows them cut
// with an ellipsis and sizes its column from what it shows, while the
// query, the dump and the file keep them whole.
TEST_F(WatchBarTest, HugeExpressionsAndValuesAreShownCutAndKeptWhole) {
    const QByteArray big = "count \"" + QByteArray(1000000, 'a') + "\"";
    writeFile(home.file("Watches.cfg"), "\t" + big + "\r\n\tv\r\n");
    CWatchBar bar;
    bar.resize(600, 300);
    bar.show();
    ASSERT_EQ(bar.model()->list().count(), 2);

    FakeQServer server;
    const QString query =
        "(" + elem(QString::fromLatin1(big).replace("\"", "\\\"")) + ";" + elem("v") + ";1;0h)";
    kdb::K value = kdb::ktn(kdb::KChar, 1000000);
    std::memset(kdb::kC(value), 'b', 1000000);
    server.script(query.toStdString(), FakeQServer::Reply::value(reply({kdb::kj(1000000), value})));
    bar.RefreshWatches(conn(server));
    ASSERT_TRUE(waitEvaluated(bar));
    // The value text itself stops at its limit; the list shows less of it.
    ASSERT_GT(bar.model()->list().at(1).value.size(), WatchModel::kShownChars);

    const QModelIndex expr = bar.model()->index(0, WatchModel::ExpressionColumn);
    const QModelIndex val = bar.model()->index(1, WatchModel::ValueColumn);
    for (const QModelIndex &i : {expr, val}) {
        const QString shown = i.data(Qt::DisplayRole).toString();
        EXPECT_EQ(shown.size(), WatchModel::kShownChars + 1);
        EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
        EXPECT_LE(i.data(Qt::ToolTipRole).toString().size(), WatchModel::kTipChars + 1);
    }
    EXPECT_EQ(expr.data(Qt::EditRole).toString().toLatin1(), big);
    // The value column keeps a third of the list.
    EXPECT_LE(bar.list()->columnWidth(WatchModel::ExpressionColumn), bar.list()->viewport()->width() * 2 / 3);
    EXPECT_TRUE(bar.DumpText().contains(QString::fromLatin1(big)));
    ASSERT_TRUE(bar.SaveWatches(QString()));
    EXPECT_EQ(readFile(home.file("Watches.cfg")), "\t" + big + "\r\n\tv\r\n");
}
