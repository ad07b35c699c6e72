// The results history, the stash, result properties and Send to Instance:
// the lists without widgets, the real pane and dialogs under the offscreen
// platform, the assignment as the fake q server receives it, and a history
// entry holding a query worker's result.
#include "results/history/dlg_result_props.h"
#include "results/history/dlg_results.h"
#include "results/history/history_pane.h"
#include "results/history/send_to_instance.h"

#include "base/settings.h"
#include "kdb/cq_helper.h"
#include "kdb/query_runner.h"
#include "results/compare_window.h"
#include "results/grid_fixtures.h"
#include "results/kt_view.h"
#include "results/output_table.h"
#include "results/output_table_hooks.h"
#include "support/fake_q_server.h"
#include "support/temp_home.h"
#include "support/wait_for.h"
#include "ui/empty_placeholder.h"
#include "ui/prompt.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

using namespace tolvex;
using namespace tolvex::test;
using kdb::K;

namespace {

using tolvex::test::waitFor;

// replyBytes: the reply's size on the wire; the memory figure is another.
CResultInfo info(const QString &received, int64_t replyBytes = 0,
                 const QString &query = QStringLiteral("q")) {
    // Every result gets the same size 7, server `:h:5001 and roundtrip 12, so only the arrival
    // text, the reply size and the query vary between tests; the properties test below reads
    // "Size: 7 bytes" and "Roundtrip: 012ms" from these fixed values.
    CResultInfo i;
    i.received = received;
    i.replyBytes = replyBytes;
    i.size = 7;
    i.query = query;
    i.server = QStringLiteral("`:h:5001");
    i.roundtrip = 12;
    return i;
}

// A value of our own; the test keeps one reference and reads the count.
struct Owned {
    // Owned keeps one reference from construction and returns it in the destructor, so the value
    // outlives every list that shares it.
    K x;
    explicit Owned(K v) : x(v) {}
    ~Owned() { kdb::r0(x); }
    // share() gives the list a reference of its own, which extraRefs() then counts.
    KResult handle() const { return KResult::share(x); }
    // In k a count r of 0 means a single reference, so x->r is the number held beyond Owned's own:
    // 1 means a list keeps exactly one, 0 means all were given back.
    int extraRefs() const { return x->r; }
};

// Each add passes c.max, so the list trims while adding as well as at trim(); for {3, 4, 3}, four
// adds under a cap of 3 keep 4 3 2, and for {5, 5, 2} all five are kept until trim(2) leaves 5 4.
TEST(HistoryList, NewestFirstAndTrimmedFromTheTail) {
    struct Case {
        int max;
        int added;
        int loweredTo;
        std::vector<int> kept; // the numbers of the adds kept, newest first
    } cases[] = {
        {3, 4, 3, {4, 3, 2}}, {3, 2, 3, {2, 1}}, {5, 5, 2, {5, 4}},
        {100, 7, 1, {7}},     {0, 3, 0, {3}}, // the setting never goes under 1
        {1, 3, 1, {3}},
    };
    for (const Case &c : cases) {
        // values is declared before h, so h is destroyed first and gives its references back
        // before any Owned releases its own.
        std::vector<std::unique_ptr<Owned>> values;
        HistoryList h;
        for (int n = 1; n <= c.added; ++n) {
            // Add n stores the long n, which is how the loop below recovers which adds were kept.
            values.push_back(std::make_unique<Owned>(kdb::kj(n)));
            h.add(values.back()->handle(), info(QString::number(n)), c.max);
        }
        h.trim(c.loweredTo);
        std::vector<int> kept;
        for (const auto &e : h.entries()) kept.push_back(static_cast<int>(e.result.value->j));
        EXPECT_EQ(kept, c.kept) << c.max << " " << c.added << " " << c.loweredTo;
        // Dropped entries gave their reference back; kept ones hold one each.
        for (int n = 1; n <= c.added; ++n) {
            const bool isKept = std::find(c.kept.begin(), c.kept.end(), n) != c.kept.end();
            // values[n - 1] belongs to add n.
            EXPECT_EQ(values[n - 1]->extraRefs(), isKept ? 1 : 0) << n;
        }
    }
}

TEST(StashList, SameReceivedTextGetsALabelOfItsOwn) {
    Owned a(kdb::kj(1)), b(kdb::kj(2)), c(kdb::kj(3)), d(kdb::kj(4));
    StashList s;
    const uint64_t ia = s.add(a.handle(), info("12:00:01"));
    const uint64_t ib = s.add(b.handle(), info("12:00:01"));
    const uint64_t ic = s.add(c.handle(), info("12:00:02"));
    const uint64_t id = s.add(d.handle(), info("12:00:01"));
    // The fourth add is the third one received at 12:00:01, so it gets "(3)" even though 12:00:02
    // came in between.
    EXPECT_EQ(s.labels(), (QStringList{"12:00:01", "12:00:01 (2)", "12:00:02", "12:00:01 (3)"}));
    // An empty result is refused with id 0, the value every call here uses for "no entry".
    EXPECT_EQ(s.add(KResult(), info("x")), 0u);
    // Removing goes by entry: the same position next, or the one before.
    EXPECT_EQ(s.remove(ib), ic);
    EXPECT_EQ(b.extraRefs(), 0);
    EXPECT_EQ(a.extraRefs(), 1);
    // id was last in [a, c, d], so nothing follows it and the entry before it, c, is returned.
    EXPECT_EQ(s.remove(id), ic);
    // Removing a at position 0 of [a, c] returns c, which now sits at position 0.
    EXPECT_EQ(s.remove(ia), ic);
    // Removing the last entry leaves nothing to return, and an id already gone is also answered
    // with 0.
    EXPECT_EQ(s.remove(ic), 0u);
    EXPECT_EQ(s.remove(ic), 0u);
    EXPECT_EQ(a.extraRefs() + c.extraRefs() + d.extraRefs(), 0);
    // A label freed can be taken again.
    const uint64_t again = s.add(a.handle(), info("12:00:01"));
    // The earlier holders of "12:00:01" are gone, so the new entry takes the plain label with no
    // suffix.
    EXPECT_EQ(s.labels(), QStringList{"12:00:01"});

    // A name the user typed: trimmed, made unique, never blank.
    const uint64_t other = s.add(b.handle(), info("12:00:05"));
    EXPECT_TRUE(s.rename(again, QStringLiteral("  before fix ")));
    // A name that another entry already has gets " (2)", just as a repeated arrival time does.
    EXPECT_TRUE(s.rename(other, QStringLiteral("before fix")));
    // Blank once trimmed, so it is refused and "before fix (2)" stays.
    EXPECT_FALSE(s.rename(other, QStringLiteral("   ")));
    // An id that was never handed out is refused.
    EXPECT_FALSE(s.rename(12345, QStringLiteral("x")));
    EXPECT_EQ(s.labels(), (QStringList{"before fix", "before fix (2)"}));
    // An entry does not clash with its own name: the rename succeeds and no suffix is added.
    EXPECT_TRUE(s.rename(again, QStringLiteral("before fix")));
    EXPECT_EQ(s.labels(), (QStringList{"before fix", "before fix (2)"}));
}

TEST(ResultInfo, ArrivalAsAShortLocalTime) {
    CResultInfo i;
    i.received = QStringLiteral("Sunday, 13 December 2026 10:00:00 GMT");
    EXPECT_EQ(ShortReceivedText(i), i.received); // no time known
    const QDateTime now = QDateTime::currentDateTime();
    i.receivedMs = now.toMSecsSinceEpoch();
    // Arrival today is shown as the time alone.
    EXPECT_EQ(ShortReceivedText(i), now.toString(QStringLiteral("HH:mm:ss")));
    const QDateTime before = now.addDays(-3);
    i.receivedMs = before.toMSecsSinceEpoch();
    // An earlier day adds the month and day; the expected text is built with QLocale::c(), so the
    // month abbreviation does not depend on the machine's language.
    EXPECT_EQ(ShortReceivedText(i), QLocale::c().toString(before, QStringLiteral("MMM d HH:mm:ss")));
}

class HistoryPaneTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Written before the pane is built; the first test relies on this cap of 3 to drop the
        // oldest of four results.
        WriteSettingInt(key::QMaxHistoryResults, 3);
        actions.showInGridView = [this](const CResultWithInfo &r) {
            shown.push_back(r.value);
            // Besides recording the value, the result is put into gridView's grid, so tests can
            // check which K it now shows.
            gridView.grid()->SetResult(r.value.get(), &r.info);
        };
        actions.showGridViewPane = [this] { ++paneShown; };
        actions.showProperties = [this](const CResultInfo &i) { properties.push_back(i); };
        actions.sendToInstance = [this](const KResult &v) { sent.push_back(v); };
        actions.addToStash = [this](const CResultWithInfo &r) { stashed.push_back(r.value); };
        pane = std::make_unique<CHistoryPane>(actions);
        // gridHooks() is shared by every grid, and TearDown clears it so no later grid calls into
        // a pane that has been destroyed.
        gridHooks().addToHistory = [this](COutputTable *g) { pane->AddToHistory(g); };
        // With history recording on, each SetResult on this grid goes through the addToHistory
        // hook into the pane.
        output.setRecordsHistory(true);
    }
    void TearDown() override { gridHooks().addToHistory = nullptr; }
    // The output grid shows a one-column table of n rows.
    K show(int rows, const CResultInfo &i) {
        K col = kdb::ktn(kdb::KLong, rows);
        // Column v holds 0 .. rows-1, for example 0 1 2 for three rows.
        for (int r = 0; r < rows; ++r) kdb::kJ(col)[r] = r;
        K t = table({"v"}, {col});
        output.SetResult(t, &i);
        // This drops the local reference; the pointer returned is the grid's own value, which
        // tests compare by identity.
        kdb::r0(t);
        return output.keyTable();
    }
    void select(std::initializer_list<int> rows) {
        // The first row listed becomes current, then the selection is rebuilt to exactly the
        // listed rows, because setCurrentItem can also change the selection.
        if (rows.size()) pane->list()->setCurrentItem(pane->list()->topLevelItem(*rows.begin()));
        pane->list()->clearSelection();
        for (int r : rows) pane->list()->topLevelItem(r)->setSelected(true);
    }

    TempHome home;
    KeptResultActions actions;
    std::unique_ptr<CHistoryPane> pane;
    COutputTable output;
    CKTableView gridView;
    std::vector<KResult> shown, sent, stashed;
    std::vector<CResultInfo> properties;
    int paneShown = 0;
};

TEST_F(HistoryPaneTest, GridResultsGoToTheHeadAndTheTailFallsOff) {
    // Four results under the cap of 3, so t1 falls off; t4's reply is 1536 bytes and the others
    // are 1024.
    for (int n = 1; n <= 4; ++n) show(n, info(QStringLiteral("t%1").arg(n), n == 4 ? 1536 : 1024));
    const QStringList lines = pane->DumpText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4);
    // The query second; Size is the reply's.
    EXPECT_EQ(lines[0], QStringLiteral("Time\tQuery\tSize\tServer\tRoundtrip"));
    // 1536 bytes shows as ~1.5KB, while 1024 stays as a byte count on the next line.
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("t4\tq\t~1.5KB\t`:h:5001\t"))) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("t3\tq\t1024 bytes\t")));
    EXPECT_TRUE(lines[3].startsWith(QStringLiteral("t2\t")));
    // The entry holds the grid's own value, not a copy.
    EXPECT_EQ(pane->history().entries()[0].result.value.get(), output.keyTable());
    // In a narrow pane the query is in sight without scrolling.
    pane->resize(360, 200);
    pane->show();
    QCoreApplication::processEvents();
    // The x position of column 1, the Query, inside the viewport; a negative value would mean it
    // is not laid out there.
    const int queryAt = pane->list()->header()->sectionViewportPosition(1);
    EXPECT_GE(queryAt, 0);
    // At least 40 pixels of query text must fit in the 360-wide pane.
    EXPECT_LT(queryAt + 40, pane->list()->viewport()->width());
    pane->hide();

    // Lowering the setting trims at once, from the tail.
    WriteSettingInt(key::QMaxHistoryResults, 1);
    // The setting is read again here, and the list drops t3 and t2 at once.
    pane->ApplyMaxResults();
    EXPECT_EQ(pane->list()->topLevelItemCount(), 1);
    EXPECT_EQ(pane->list()->topLevelItem(0)->text(0), QStringLiteral("t4"));
}

// Empty, the list says what fills it; the text goes with the first result
// and comes back when the last is removed.
TEST_F(HistoryPaneTest, EmptyListSaysWhatFillsIt) {
    const QString hint = QStringLiteral("Results of the queries you run appear here.");
    EXPECT_EQ(EmptyPlaceholderShown(pane->list()), hint);
    show(2, info(QStringLiteral("t1"), 64));
    EXPECT_EQ(EmptyPlaceholderShown(pane->list()), QString());
    select({0});
    // Removing the only row must bring the placeholder text back.
    pane->RemoveSelected();
    EXPECT_EQ(pane->list()->topLevelItemCount(), 0);
    EXPECT_EQ(EmptyPlaceholderShown(pane->list()), hint);
}

TEST_F(HistoryPaneTest, EnterShowsTheRowInGridViewAndDeleteRemoves) {
    show(1, info("t1"));
    K second = show(2, info("t2"));
    select({0});
    pane->list()->setFocus();
    // Return on the focused list sends the current row, the newest result, to the grid view.
    QTest::keyClick(pane->list(), Qt::Key_Return);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].get(), second);
    EXPECT_EQ(gridView.grid()->keyTable(), second);
    // With two rows selected the one-row commands do nothing (Send to Grid
    // View only brings the pane forward).
    select({0, 1});
    // With two rows selected only showGridViewPane fires; showInGridView is left alone.
    pane->SendSelectedToGridView();
    EXPECT_EQ(paneShown, 1);
    pane->ShowSelectedProperties();
    pane->SendSelectedToInstance();
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_TRUE(properties.empty());
    EXPECT_TRUE(sent.empty());
    // Send to Stash takes every selected row, from the last to the first.
    pane->SendSelectedToStash();
    ASSERT_EQ(stashed.size(), 2u);
    // The pane pushes row 1 (t1) and then row 0, so the newest result lands last.
    EXPECT_EQ(stashed[1].get(), second);
    // Delete drops the selected rows and their references.
    select({1});
    // Delete removes row 1, the older t1, and leaves t2.
    QTest::keyClick(pane->list(), Qt::Key_Delete);
    ASSERT_EQ(pane->history().size(), 1);
    EXPECT_EQ(pane->list()->topLevelItem(0)->text(0), QStringLiteral("t2"));
    select({0});
    // The caller owns the returned menu, so it is held here and freed when replaced or when the
    // test ends.
    std::unique_ptr<QMenu> menu(pane->createContextMenu());
    const QStringList texts = [&] {
        QStringList t;
        // Disabled actions are marked " (off)" so one comparison checks both the texts and their
        // states.
        for (QAction *a : menu->actions()) t << a->text() + (a->isEnabled() ? "" : " (off)");
        return t;
    }();
    EXPECT_EQ(texts, (QStringList{"Properties", "Remove", "Send to Instance...", "Send to Stash...",
                                  "Send to Grid View", "Compare (off)"}));
    pane->list()->clearSelection();
    menu.reset(pane->createContextMenu());
    // The Remove action is found by its object name and is off when nothing is selected.
    EXPECT_FALSE(menu->findChild<QAction *>(QStringLiteral("historyRemove"))->isEnabled());
}

// Two stash entries, or one and the output grid's result, compared on a
// worker by the window of the comparison.
TEST_F(HistoryPaneTest, StashComparesTwoEntriesOrOneWithTheGrid) {
    // The second argument gives the dialog the output grid, which it uses when only one stash
    // entry is selected.
    CDlgResults stash(actions, [this] { return &output; });
    // a holds 0 1 2 9 and b holds 0 1 5: 0 and 1 are shared, 2 and 9 are only in a, 5 only in b,
    // which gives the 2, 1, 0, 2 counts below.
    Owned a(table({"v"}, {longs({0, 1, 2, 9})})), b(table({"v"}, {longs({0, 1, 5})}));
    stash.AddToStash(a.handle(), info("12:00:01"));
    stash.AddToStash(b.handle(), info("12:00:02"));
    stash.names()->selectAll();
    ASSERT_TRUE(stash.button(QStringLiteral("Compare..."))) << "the button is there";
    ASSERT_TRUE(stash.CompareSelected());
    CompareWindow *w = CompareWindow::current();
    ASSERT_TRUE(w);
    // The comparison runs on a worker, so the test waits up to 8 s for the window to stop being
    // busy.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->busy(); }, 8000));
    EXPECT_TRUE(w->DumpText().startsWith("Only in first: 2, only in second: 1, changed: 0, same: 2"))
        << w->DumpText().toStdString();
    w->close();

    show(3, info("12:00:03")); // 0 1 2 in the grid
    stash.names()->clearSelection();
    stash.names()->setCurrentRow(0);
    ASSERT_TRUE(stash.CompareSelected());
    w = CompareWindow::current();
    ASSERT_TRUE(w);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->busy(); }, 8000));
    // The grid holds 0 1 2 and row 0 (a) holds 0 1 2 9: counts of 0, 1 and 3 mean the grid's table
    // is first and the entry second.
    EXPECT_TRUE(w->DumpText().startsWith("Only in first: 0, only in second: 1, changed: 0, same: 3"))
        << w->DumpText().toStdString();
    w->close();
    stash.names()->clearSelection();
    // With no stash entry selected there is nothing to compare, and no window is opened.
    EXPECT_FALSE(stash.CompareSelected());
}

TEST_F(HistoryPaneTest, StashListsEveryEntryAndRemovesTheOneSelected) {
    CDlgResults stash(actions, [this] { return &output; });
    K first = show(3, info("12:00:01"));
    // AddCurrent stashes what the output grid shows; the second one arrived at the same time, so
    // it is labeled "(2)".
    stash.AddCurrent();
    K second = show(4, info("12:00:01"));
    stash.AddCurrent();
    Owned third(table({"w"}, {longs({7})}));
    stash.AddToStash(third.handle(), info("12:00:02"));
    ASSERT_EQ(stash.names()->count(), 3);
    EXPECT_EQ(stash.names()->item(1)->text(), QStringLiteral("12:00:01 (2)"));
    // The newest entry's name is open for typing; what is typed names it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QLineEdit *nameEditor = stash.names()->findChild<QLineEdit *>();
    ASSERT_NE(nameEditor, nullptr);
    EXPECT_EQ(nameEditor->text(), QStringLiteral("12:00:02"));
    nameEditor->setText(QStringLiteral("wide table"));
    // Return commits the typed text as the entry's name.
    QTest::keyClick(nameEditor, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(stash.stash().labels(), (QStringList{"12:00:01", "12:00:01 (2)", "wide table"}));
    EXPECT_EQ(stash.names()->item(2)->text(), QStringLiteral("wide table"));
    EXPECT_EQ(stash.names()->currentRow(), 2);
    // The stash's own grid shows the current entry, the one just renamed.
    EXPECT_EQ(stash.grid()->keyTable(), third.x);

    stash.names()->setCurrentRow(0);
    EXPECT_EQ(stash.grid()->keyTable(), first);
    stash.button(QStringLiteral("Send to Grid"))->click();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].get(), first);
    // Row 0 is removed, and the entry that moves into position 0 is selected and shown.
    stash.button(QStringLiteral("Remove"))->click();
    // The entry at the same position is selected and shown.
    EXPECT_EQ(stash.names()->count(), 2);
    EXPECT_EQ(stash.names()->currentRow(), 0);
    EXPECT_EQ(stash.grid()->keyTable(), second);
    EXPECT_EQ(stash.stash().entries()[0].result.value.get(), second);

    stash.names()->setCurrentRow(1);
    stash.button(QStringLiteral("Remove"))->click();
    // Row 1 was the last one, so the row before it becomes current, and no list or grid keeps
    // third.
    EXPECT_EQ(third.extraRefs(), 0); // neither the list nor the grid keeps it
    EXPECT_EQ(stash.names()->currentRow(), 0);
    stash.button(QStringLiteral("Properties"))->click();
    ASSERT_EQ(properties.size(), 1u);
    // Properties carry the entry's own arrival text, not its stash label "12:00:01 (2)".
    EXPECT_EQ(properties[0].received, QStringLiteral("12:00:01"));
    stash.button(QStringLiteral("Remove"))->click();
    EXPECT_EQ(stash.names()->count(), 0);
    EXPECT_EQ(stash.grid()->keyTable(), nullptr);
    // An empty stash dumps a single newline and its grid shows nothing.
    EXPECT_EQ(stash.DumpText(), QStringLiteral("\n"));
}

TEST(ResultProps, FieldsAndSizes) {
    struct Case {
        int64_t size;
        const char *text;
    } cases[] = {{1024, "1024 bytes"}, {1536, "~1.5KB"}, {3 * 1024 * 1024, "~3MB"}, {-1, "Unknown"}};
    for (const Case &c : cases) {
        CResultInfo i = info("Sun Dec 13 04:00:00 2026 GMT", c.size, "select from trade");
        CDlgResultProps dlg(i);
        // current() points at the dialog while it lives; once the loop's last dialog is destroyed
        // it is null again.
        EXPECT_EQ(CDlgResultProps::current(), &dlg);
        EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Result properties"));
        EXPECT_EQ(
            dlg.DumpText(),
            QStringLiteral("Instance: `:h:5001\nReceived: Sun Dec 13 04:00:00 2026 GMT\n"
                           "Query: select from trade\nRoundtrip: 012ms\nSize: 7 bytes\nReply size: %1\n")
                .arg(QString::fromLatin1(c.text)));
    }
    EXPECT_EQ(CDlgResultProps::current(), nullptr);
}

TEST(SetResultsDialog, ProposesANameAndRefusesABlankOne) {
    CDlgSetResults dlg;
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Set Results to"));
    // The name is proposed already selected, so typing replaces it.
    EXPECT_EQ(dlg.edit()->text(), QStringLiteral(".tolvex.test"));
    EXPECT_EQ(dlg.edit()->selectedText(), QStringLiteral(".tolvex.test"));
    EXPECT_EQ(dlg.edit()->maxLength(), 128);
    EXPECT_TRUE(dlg.okButton()->isEnabled());
    dlg.edit()->setText(QStringLiteral("   "));
    // A name that is blank once trimmed disables OK.
    EXPECT_FALSE(dlg.okButton()->isEnabled());
    dlg.edit()->setText(QStringLiteral(" .a.b "));
    // name() returns the text trimmed.
    EXPECT_EQ(dlg.name(), QStringLiteral(".a.b"));
}

class SendToInstanceTest : public ::testing::Test {
  protected:
    // The connection string for the fake server's port on the local host.
    QString instance() const { return QStringLiteral("`:127.0.0.1:%1").arg(server.port()); }
    struct Outcome {
        QString name;
        bool ok = false;
        QString message;
    };
    Outcome sendAndWait(const QString &connection, const QString &name, KResult value) {
        Outcome out;
        bool done = false;
        // The lambda captures out and done by reference, so it is disconnected before they go out
        // of scope.
        auto c = QObject::connect(&sender, &ResultSender::finished,
                                  [&](const QString &n, bool ok, const QString &m) {
                                      out = {n, ok, m};
                                      done = true;
                                  });
        sender.send(connection, name, std::move(value));
        // On a timeout out stays at its defaults, so ok reads false.
        EXPECT_TRUE(waitFor([&] { return done; }, 10000));
        QObject::disconnect(c);
        return out;
    }

    TempHome home;
    FakeQServer server;
    ResultSender sender;
};

TEST_F(SendToInstanceTest, TheAssignmentArrivesWithNameAndValueAsArguments) {
    Owned value(table({"sym", "px"}, {syms({"a", "b"}), floats({1.5, 2})}));
    const Outcome o = sendAndWait(instance(), QStringLiteral(".tolvex.test"), value.handle());
    EXPECT_TRUE(o.ok) << o.message.toStdString();
    EXPECT_EQ(o.name, QStringLiteral(".tolvex.test"));
    // Once finished, the sender has released the reference it took.
    EXPECT_EQ(value.extraRefs(), 0); // the send gave its reference back
    const auto received = server.received();
    ASSERT_EQ(received.size(), 1u);
    // type is the message kind taken from the header the server received.
    EXPECT_EQ(received[0].type, 1);
    // The exact message: ("{(`$x) set y}"; ".tolvex.test"; value), sent
    // synchronously.
    K expected = mixed({kdb::kp("{(`$x) set y}"), kdb::kp(".tolvex.test"), kdb::r1(value.x)});
    // b9 serializes the list into an IPC message, header included.
    K bytes = kdb::b9(3, expected);
    ASSERT_TRUE(bytes);
    std::string want(reinterpret_cast<const char *>(kdb::kG(bytes)), static_cast<size_t>(bytes->n));
    // Byte 1 of the header holds the message kind, and it is set to 1, the synchronous kind, to
    // match the message the sender wrote.
    want[1] = 1;
    EXPECT_EQ(received[0].bytes, want);
    kdb::r0(bytes);
    kdb::r0(expected);
    // A name with q in it is still only a name.
    sendAndWait(instance(), QStringLiteral("a;system\"rm x\""), value.handle());
    // value() decodes the message, and the caller releases the result.
    K v = server.received()[1].value();
    EXPECT_EQ(charView(kK(v)[0]), "{(`$x) set y}");
    EXPECT_EQ(charView(kK(v)[1]), "a;system\"rm x\"");
    kdb::r0(v);
}

TEST_F(SendToInstanceTest, ErrorsAndFailuresAreReported) {
    Owned value(longs({1, 2}));
    for (const char *error : {"noupdate", "access", "type"}) {
        server.script(".tolvex.test", FakeQServer::Reply::error(error));
        const Outcome o = sendAndWait(instance(), QStringLiteral(".tolvex.test"), value.handle());
        EXPECT_FALSE(o.ok);
        // Each q error comes back as the prefix followed by a quote and the error text, for
        // example "'noupdate".
        EXPECT_EQ(o.message, QStringLiteral("Send to Instance failed: '%1").arg(QString::fromLatin1(error)));
    }
    server.script(".tolvex.test", FakeQServer::Reply::cutOff());
    Outcome o = sendAndWait(instance(), QStringLiteral(".tolvex.test"), value.handle());
    EXPECT_FALSE(o.ok);
    // The text after the prefix for a cut-off reply is not checked, only the prefix.
    EXPECT_TRUE(o.message.startsWith(QStringLiteral("Send to Instance failed: "))) << o.message.toStdString();

    // A 1 second connect timeout keeps the refused connection below short.
    WriteSettingInt(key::ConnectTimeoutSec, 1);
    // This server accepts only u:right, and the connection string below offers u:secret.
    FakeQServer refusing(FakeQServer::Options().acceptUsers({"u:right"}));
    o = sendAndWait(QStringLiteral("`:127.0.0.1:%1:u:secret").arg(refusing.port()), QStringLiteral("x"),
                    value.handle());
    EXPECT_FALSE(o.ok);
    EXPECT_TRUE(o.message.startsWith(QStringLiteral("Send to Instance failed: can't connect to ")));
    // The password in the connection string must not appear in the message.
    EXPECT_FALSE(o.message.contains(QStringLiteral("secret"))) << o.message.toStdString();
    EXPECT_EQ(value.extraRefs(), 0);
    // Every send's worker must finish, not just report its outcome.
    EXPECT_TRUE(waitFor([&] { return sender.running() == 0; }));
}

TEST(HistoryOfQueryResults, DroppingTheEntryEndsItsWorker) {
    TempHome home;
    FakeQServer server;
    K big = kdb::ktn(kdb::KLong, 1000);
    server.script("til 1000", FakeQServer::Reply::value(big));
    CQHelper conn;
    // A positive return means the connection is up.
    ASSERT_GT(conn.Connect(QStringLiteral("`:127.0.0.1:%1").arg(server.port())), 0);
    HistoryList history;
    {
        QueryRunner runner(&conn);
        KResult result;
        QObject::connect(&runner, &QueryRunner::queryFinished, [&](int, const KResult &r) { result = r; });
        ASSERT_TRUE(runner.runQuery(QStringLiteral("til 1000"), 0, true));
        ASSERT_TRUE(waitFor([&] { return bool(result); }));
        const uint64_t id = history.add(result, CResultInfo(), 3);
        // The test's own reference is dropped.
        result.reset();
        // The connection's reference is released too, so only the history holds the result.
        conn.ReleaseLastResult();
        QCoreApplication::processEvents();
        // The history alone holds it: its worker is parked on it.
        EXPECT_EQ(runner.workerCount(), 1);
        EXPECT_EQ(ResultOwners::instance()->count(), 1);
        // Removing the last holder lets the worker end; that happens asynchronously, hence the
        // wait.
        history.remove({id});
        EXPECT_TRUE(waitFor([&] { return runner.workerCount() == 0; }));
        EXPECT_EQ(ResultOwners::instance()->count(), 0);
    }
}

} // namespace
