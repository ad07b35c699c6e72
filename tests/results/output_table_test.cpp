// The result grid on real widgets: how each kind of value becomes columns,
// labels and colours, sorting, the Grid View commands, the context menu and
// the release of what the grid held.
#include "grid_fixtures.h"
#include "kdb/render_settings.h"
#include "results/kt_view.h"
#include "results/output_table.h"
#include "results/output_table_hooks.h"
#include "support/connect_wait.h"
#include "support/temp_home.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <gtest/gtest.h>

using namespace tolvex;
using namespace tolvex::test;
using namespace kdb;

namespace {

// Prefix that the renderer puts before key-column titles when a value table is shown; tests add it
// to expected titles or strip it from the shown ones.
const QString kPrefix = QStringLiteral("\u00a9\u00ac ");

// Each test gets a shown COutputTable with default hooks and pinned settings, so no test depends
// on what an earlier one left behind.
class GridTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Hooks are reset before any are installed, so a hook from an earlier test cannot fire
        // here. TearDown resets them again because the release lambda captures this fixture.
        gridHooks() = GridHooks{};
        // Every reference the grid lets go passes through here. It is counted and still released
        // with r0, so the reference counts checked later stay true.
        gridHooks().release = [this](K x) {
            ++released;
            r0(x);
        };
        // The defaults are no index column, display-order numbering, a 150-character cell limit,
        // copies without headers and HTML copying on. Tests that need otherwise write their own
        // value before SetResult.
        WriteSettingInt(key::AddHashColumn, 0);
        WriteSettingInt(key::QColNI, 0);
        WriteSettingInt(key::QCellCharsLimit, 150);
        WriteSettingInt(key::QCopyHeaders, 0);
        WriteSettingInt(key::CopyInHTML, 1);
        // A real size and a shown widget are needed for header clicks, visualRect, indexAt and
        // painting to work.
        grid.resize(600, 400);
        grid.show();
    }
    void TearDown() override { gridHooks() = GridHooks{}; }

    QStringList titles() const { return grid.renderer()->titles(); }
    // Reads column c top to bottom in displayed order, so after a sort it gives the sorted order.
    QStringList column(int c) const {
        QStringList out;
        for (int r = 0; r < grid.renderer()->rows(); ++r) out << grid.renderer()->cellText(r, c);
        return out;
    }
    // The spy starts before the pending events run, so it catches only reports queued by the last
    // SetResult. An empty string means none arrived; with several reports, the last one wins.
    QString reportedLabel() {
        QSignalSpy spy(&grid, &COutputTable::rowCountReported);
        QCoreApplication::processEvents();
        return spy.isEmpty() ? QString() : spy.last().at(0).toString();
    }
    // Looks the action up by object name and returns null when the menu has none of that name.
    QAction *menuAction(QMenu *menu, const char *name) {
        return menu->findChild<QAction *>(QLatin1String(name));
    }

    // Declared before grid so that the temporary home and render settings exist when the grid is
    // built and outlive it, since members are destroyed in reverse order.
    TempHome home;
    ScopedRenderSettings render{RenderSettings{}};
    // Tests zero this just before the step whose releases they count.
    int released = 0;
    COutputTable grid;
};

TEST_F(GridTest, KeyedTableShowsIndexKeyAndValueColumnsWithTheirColours) {
    // Turns on the index column, whose title is "#".
    WriteSettingInt(key::AddHashColumn, 1);
    // Key table k holds 10 20 30 and value table v holds `a`b`c. The key title carries the prefix
    // because a value table is shown.
    K kt = keyed(table({"k"}, {longs({10, 20, 30})}), table({"v"}, {syms({"a", "b", "c"})}));
    grid.SetResult(kt, nullptr);
    EXPECT_EQ(titles(), (QStringList{"#", kPrefix + "k", "v"}));
    EXPECT_EQ(column(1), (QStringList{"10", "20", "30"}));
    EXPECT_EQ(column(2), (QStringList{"a", "b", "c"}));
    // label() gives the bare kind, while the reported label adds the row count: "Table" and
    // "Table:3" here.
    EXPECT_EQ(grid.label(), "Table");
    EXPECT_EQ(reportedLabel(), "Table:3");
    const CKTableRenderer &m = *grid.renderer();
    // On odd rows such as row 1, the key cell takes the key odd colour and the value cell the odd
    // colour. The index column takes the even colour on every row.
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(m.cellColour(r, 0), GridColour(kEvenRowsBackground)) << r;
        EXPECT_EQ(m.cellColour(r, 1), GridColour(r % 2 ? kKeyOddRowsBackground : kKeyEvenRowsBackground))
            << r;
        EXPECT_EQ(m.cellColour(r, 2), GridColour(r % 2 ? kOddRowsBackground : kEvenRowsBackground)) << r;
    }
    // The colours come from the colour schema when it is installed.
    gridHooks().colour = [](const QString &name) {
        return name == kKeyOddRowsBackground ? QColor(1, 2, 3) : QColor();
    };
    // The renderer is told to read its colours again before the check, so the new hook takes
    // effect.
    grid.renderer()->refreshSettings();
    EXPECT_EQ(m.cellColour(1, 1), QColor(1, 2, 3));
    EXPECT_EQ(m.cellColour(1, 2), QColor(222, 220, 255));
    // Drops the test's reference; the grid keeps its own until it is cleared or replaced.
    r0(kt);
}

TEST_F(GridTest, DictionariesListsAndTablesBecomeColumnsWithTheirLabels) {
    // name labels a failing case, titles are compared with the key prefix removed, and label is
    // the reported one with its row count.
    struct Case {
        const char *name;
        K value;
        QStringList titles;
        QStringList firstColumn;
        QString label;
    };
    std::vector<Case> cases;
    cases.push_back({"dict", keyed(syms({"a", "b"}), longs({1, 2})), {"key", "value"}, {"a", "b"}, "Dict:2"});
    // For ten longs 100..109, a list shows an index column numbered 0..9 and its items under
    // "value".
    K list = ktn(KLong, 10);
    for (int i = 0; i < 10; ++i) kJ(list)[i] = 100 + i;
    cases.push_back(
        {"list", list, {"index", "value"}, {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}, "List:10"});
    cases.push_back({"table",
                     table({"a", "b"}, {longs({1, 2, 3}), floats({1.5, 2, 3})}),
                     {"a", "b"},
                     {"1", "2", "3"},
                     "Table:3"});
    // A table key with plain values is shown as a dictionary, so the label reads "Dict:2" and the
    // values sit under "value".
    cases.push_back({"table keys, plain values",
                     keyed(table({"k"}, {longs({1, 2})}), longs({7, 8})),
                     {"k", "value"},
                     {"1", "2"},
                     "Dict:2"});
    cases.push_back({"plain keys, table values",
                     keyed(syms({"x", "y"}), table({"v"}, {longs({7, 8})})),
                     {"key", "v"},
                     {"x", "y"},
                     "Dict:2"});
    // Items of a general list are shown in their typed text: 1j, the quoted string and the
    // backquoted symbol.
    cases.push_back(
        {"mixed list", mixed({kj(1), kp("ab"), ks("s")}), {"index", "value"}, {"0", "1", "2"}, "List:3"});
    for (Case &c : cases) {
        // Each SetResult replaces the previous case, whose reference the test has already
        // released.
        grid.SetResult(c.value, nullptr);
        // Key columns carry the prefix only when a value table is shown.
        QStringList shown = titles();
        for (QString &t : shown) t.remove(kPrefix);
        EXPECT_EQ(shown, c.titles) << c.name;
        EXPECT_EQ(column(0), c.firstColumn) << c.name;
        EXPECT_EQ(reportedLabel(), c.label) << c.name;
        // The value passed in becomes the owner, even when the grid builds a table of its own for
        // it.
        EXPECT_EQ(grid.owner(), c.value) << c.name;
        // Only the test's reference goes here. The grid still holds the value while it is shown,
        // so reading it through the grid stays valid until the next case.
        r0(c.value);
    }
    // The list's values and the mixed list's items.
    EXPECT_EQ(column(1), (QStringList{"1j", "\"ab\"", "`s"}));
}

TEST_F(GridTest, ValuesTheGridCannotLayOutLeaveItAsItIs) {
    K t = table({"a"}, {longs({1, 2})});
    grid.SetResult(t, nullptr);
    // A spy on modelReset proves that none of the values below touched the model.
    QSignalSpy reset(grid.renderer(), &QAbstractItemModel::modelReset);
    K atom = kj(5);
    K fn = kprim(KUnary, 0);
    // A table that lives on disk: its columns are a symbol atom.
    K disk = table({"x"}, {longs({1})});
    // The table's old column list is released before its slot is overwritten, so the swap leaks
    // nothing.
    r0(dictValues(tableDict(disk)));
    kK(tableDict(disk))[1] = ks(":/db/trade/");
    // A dictionary whose values are dictionaries cannot become a table.
    K nested = keyed(syms({"a"}), mixed({keyed(syms({"b"}), longs({1}))}));
    // The same swap for the nested dictionary: its list of dictionaries is replaced by one
    // dictionary.
    r0(dictValues(nested));
    kK(nested)[1] = keyed(syms({"b"}), longs({1}));
    // Each value is offered in turn; none is taken, so the grid ends as it began.
    for (K v : {atom, fn, disk, nested}) grid.SetResult(v, nullptr);
    // nested is released here because the loop at the end covers only the other values.
    r0(nested);
    EXPECT_EQ(reset.count(), 0);
    // The grid still shows t, with its rows in arrival order.
    EXPECT_EQ(grid.keyTable(), t);
    EXPECT_EQ(column(0), (QStringList{"1", "2"}));
    for (K v : {atom, fn, disk, t}) r0(v);
}

TEST_F(GridTest, SendingTheSameObjectTwiceDoesNotRebuild) {
    K t = table({"a"}, {longs({3, 1, 2})});
    grid.SetResult(t, nullptr);
    // One click sorts ascending, to 1 2 3.
    grid.clickHeader(0);
    QSignalSpy reset(grid.renderer(), &QAbstractItemModel::modelReset);
    // The same pointer again keeps the model, so the sort and its direction survive.
    grid.SetResult(t, nullptr);
    EXPECT_EQ(reset.count(), 0);
    // Direction 1 is ascending, as the other sort tests also show.
    EXPECT_EQ(grid.renderer()->sortDirection(), 1);
    EXPECT_EQ(column(0), (QStringList{"1", "2", "3"}));
    r0(t);
}

TEST_F(GridTest, FirstColumnThatIsNoListGivesOneQuirkedRow) {
    K t = table({"a", "b"}, {longs({1, 2}), longs({3, 4})});
    // The first column is replaced by the long atom 42, releasing the list it held.
    r0(kK(tableColumns(t))[0]);
    kK(tableColumns(t))[0] = kj(42);
    grid.SetResult(t, nullptr);
    // With no list to count, the row count comes out as one and the label is marked Quirked.
    EXPECT_EQ(grid.renderer()->rows(), 1);
    EXPECT_EQ(reportedLabel(), "Table(Quirked):1");
    // Column b still shows its first item for that single row.
    EXPECT_EQ(column(1), QStringList{"3"});
    r0(t);
}

TEST_F(GridTest, SortingFloatsPutsNullsFirstAndCyclesBackToArrivalOrder) {
    K t = table({"f"}, {floats({2.5, kNaN, -1, kInf, kNaN, 0})});
    grid.SetResult(t, nullptr);
    const QStringList arrival = column(0);
    // A click on the header sorts.
    QTest::mouseClick(grid.header()->viewport(), Qt::LeftButton, {},
                      QPoint(grid.header()->sectionViewportPosition(0) + 5, grid.header()->height() / 2));
    // Ascending puts the nulls before -1, 0 and 2.5, and infinity last.
    EXPECT_EQ(column(0), (QStringList{"0n", "0n", "-1", "0", "2.5", "0w"}));
    EXPECT_EQ(grid.header()->sortIndicatorOrder(), Qt::AscendingOrder);
    // The two nulls are equal: they keep their arrival order (rows 1, 4).
    EXPECT_EQ(grid.renderer()->underlyingRow(0), 1);
    EXPECT_EQ(grid.renderer()->underlyingRow(1), 4);
    // A second click reverses the order: infinity first, nulls last.
    grid.clickHeader(0);
    EXPECT_EQ(column(0), (QStringList{"0w", "2.5", "0", "-1", "0n", "0n"}));
    EXPECT_EQ(grid.header()->sortIndicatorOrder(), Qt::DescendingOrder);
    // A third click returns to arrival order and hides the indicator, so each header cycles
    // ascending, descending, none.
    grid.clickHeader(0);
    EXPECT_EQ(column(0), arrival);
    EXPECT_FALSE(grid.header()->isSortIndicatorShown());
    r0(t);
}

TEST_F(GridTest, SortingByOneColumnThenAnotherKeepsTheFirstAsTieBreak) {
    // The rows are (3,y) (1,x) (2,y) (1,y) (3,x).
    K t = table({"a", "b"}, {longs({3, 1, 2, 1, 3}), syms({"y", "x", "y", "y", "x"})});
    grid.SetResult(t, nullptr);
    // Sorting a gives rows 1, 3, 2, 0, 4. Sorting b afterwards keeps that order among equal
    // symbols: x rows 1 and 4, then y rows 3, 2, 0, so a reads 1 3 1 2 3.
    grid.clickHeader(0);
    grid.clickHeader(1);
    EXPECT_EQ(column(1), (QStringList{"x", "x", "y", "y", "y"}));
    EXPECT_EQ(column(0), (QStringList{"1", "3", "1", "2", "3"}));
    // Descending keeps equal rows in the order they had before the click.
    grid.clickHeader(1);
    // The y rows keep a as 1 2 3 and the x rows keep 1 3, as in the ascending order before.
    EXPECT_EQ(column(1), (QStringList{"y", "y", "y", "x", "x"}));
    EXPECT_EQ(column(0), (QStringList{"1", "2", "3", "1", "3"}));
    r0(t);
}

TEST_F(GridTest, SortingEachColumnTypeByItsRawValues) {
    K g1 = ktn(KGuid, 3);
    for (int i = 0; i < 3; ++i)
        for (int b = 0; b < 16; ++b)
            kU(g1)[i].b[b] = static_cast<uint8_t>(b == 0 ? (i == 1 ? 0x01 : i == 2 ? 0x80 : 0x10) : 0);
    // Each column has four rows. i holds null, infinity, -5 and 7. s holds b, a, a symbol starting
    // with byte 0xc3, and B. x holds bytes ff 00 80 7f. g holds guids that differ only in their
    // first byte, 10 01 80 00. d holds dates 0, null, -1 and 100. m is a general list.
    K t = table({"i", "s", "x", "g", "d", "m"},
                {ints({NullInt, InfInt, -5, 7}), syms({"b", "a", "\xc3\xa9", "B"}),
                 bytes({0xff, 0x00, 0x80, 0x7f}),
                 [] {
                     K g = ktn(KGuid, 4);
                     const uint8_t first[4] = {0x10, 0x01, 0x80, 0x00};
                     for (int i = 0; i < 4; ++i)
                         for (int b = 0; b < 16; ++b) kU(g)[i].b[b] = b == 0 ? first[i] : 0;
                     return g;
                 }(),
                 dates({0, NullInt, -1, 100}), mixed({kp("b"), kp("ab"), kp("a"), kj(5)})});
    r0(g1);
    grid.SetResult(t, nullptr);
    // Clicks c until it is sorted ascending and reads the order. Two more clicks (descending, then
    // arrival order) mean the next call starts with no sort.
    auto sortedBy = [&](int c) {
        // Back to arrival order first, then ascending on c.
        while (grid.renderer()->sortColumn() != c || grid.renderer()->sortDirection() != 1)
            grid.clickHeader(c);
        QList<int> rows;
        for (int r = 0; r < 4; ++r) rows << grid.renderer()->underlyingRow(r);
        grid.clickHeader(c);
        grid.clickHeader(c);
        return rows;
    };
    // Ascending gives null, -5, 7, infinity, which are rows 0, 2, 3, 1.
    EXPECT_EQ(sortedBy(0), (QList<int>{0, 2, 3, 1})); // null first, 0W last
    // "B" (0x42) sorts before "a", then "b", then the 0xc3 symbol, giving rows 3, 1, 0, 2.
    EXPECT_EQ(sortedBy(1), (QList<int>{3, 1, 0, 2})); // bytewise, unsigned
    // The order 00, 7f, 80, ff gives rows 1, 3, 2, 0. 0x80 and 0xff come last because bytes
    // compare unsigned.
    EXPECT_EQ(sortedBy(2), (QList<int>{1, 3, 2, 0})); // unsigned bytes
    // First bytes 00, 01, 10, 80 give rows 3, 1, 0, 2.
    EXPECT_EQ(sortedBy(3), (QList<int>{3, 1, 0, 2})); // bytewise over the 16 bytes
    // The order null, -1, 0, 100 gives rows 1, 2, 0, 3.
    EXPECT_EQ(sortedBy(4), (QList<int>{1, 2, 0, 3})); // null date first
    // Strings bytewise among themselves; the long atom by its text "5j",
    // which comes after the quoted strings.
    EXPECT_EQ(sortedBy(5), (QList<int>{2, 1, 0, 3}));
    r0(t);
}

TEST_F(GridTest, IndexColumnNumbersDisplayRowsOrUnderlyingRowsAfterASort) {
    // Kind 0 numbers the shown rows and kind 1 numbers the underlying rows; the index column title
    // differs by kind.
    for (int kind : {0, 1}) {
        WriteSettingInt(key::AddHashColumn, 1);
        WriteSettingInt(key::QColNI, kind);
        K t = table({"a"}, {longs({30, 10, 20})});
        // The settings are written before SetResult, so the new result picks them up.
        grid.SetResult(t, nullptr);
        EXPECT_EQ(titles().at(0), kind == 0 ? "#" : "#i");
        grid.clickHeader(0); // the index column does not sort
        EXPECT_EQ(grid.renderer()->sortDirection(), 0);
        grid.clickHeader(1);
        // Sorting 30 10 20 ascending moves table rows 1, 2, 0 to the top.
        EXPECT_EQ(column(1), (QStringList{"10", "20", "30"}));
        // Kind 0 keeps counting shown rows 0 1 2; kind 1 shows their table rows 1 2 0.
        EXPECT_EQ(column(0), kind == 0 ? (QStringList{"0", "1", "2"}) : (QStringList{"1", "2", "0"}));
        // Released inside the loop; the next SetResult replaces it in the grid.
        r0(t);
    }
}

TEST_F(GridTest, SortingKeepsTheSelectedAndFocusedRows) {
    K t = table({"a", "b"}, {longs({30, 10, 20, 40}), syms({"w", "x", "y", "z"})});
    grid.SetResult(t, nullptr);
    // Rows 0 ("w", 30) and 2 ("y", 20) are selected across both columns, and row 2 is made current
    // without changing the selection.
    grid.selectionModel()->select(QItemSelection(grid.renderer()->index(0, 0), grid.renderer()->index(0, 1)),
                                  QItemSelectionModel::Select);
    grid.selectionModel()->select(QItemSelection(grid.renderer()->index(2, 0), grid.renderer()->index(2, 1)),
                                  QItemSelectionModel::Select);
    grid.selectionModel()->setCurrentIndex(grid.renderer()->index(2, 0), QItemSelectionModel::NoUpdate);
    grid.clickHeader(0); // 10 20 30 40: "w" (30) is now row 2, "y" (20) row 1
    // Both selected rows follow their data and now sit next to each other, so they merge into the
    // one range 1..2. The current row follows "y".
    EXPECT_EQ(grid.selectedRowRanges(), (RowRanges{{1, 2}}));
    EXPECT_EQ(grid.currentIndex().row(), 1);
    r0(t);
}

TEST_F(GridTest, CellTextStopsAtTheCharacterLimit) {
    // The limit of 10 characters per cell is written before SetResult.
    WriteSettingInt(key::QCellCharsLimit, 10);
    const std::string longText(40, 'q');
    // The first column holds a 40-character string and "short"; the second holds an eight-long
    // list and an atom.
    K t = table({"s", "n"},
                {strings({longText.c_str(), "short"}), mixed({longs({1, 2, 3, 4, 5, 6, 7, 8}), kj(1)})});
    grid.SetResult(t, nullptr);
    const QString cut = grid.renderer()->cellText(0, 0);
    EXPECT_TRUE(cut.endsWith("...")) << cut.toStdString();
    // The cut text stays under 20 characters, though the full quoted text has 42.
    EXPECT_LT(cut.size(), 20);
    EXPECT_TRUE(cut.startsWith("\"qqqqqq")) << cut.toStdString();
    // Quoted, "short" is 7 characters, under the limit, so it shows whole.
    EXPECT_EQ(grid.renderer()->cellText(1, 0), "\"short\"");
    // The cut applies to a list cell too.
    EXPECT_TRUE(grid.renderer()->cellText(0, 1).endsWith("..."));
    r0(t);
}

TEST_F(GridTest, GridViewTakesTablesAndCellsAndReturnsToTheUnderlyingObject) {
    // The pane owns the Grid View grid, which SendTableToGridView and SendCellToGridView fill.
    CKTableView pane;
    COutputTable *view = pane.grid();
    K inner = table({"z"}, {longs({5, 6})});
    // r1 gives the nested column its own reference to inner, separate from the test's reference
    // released at the end.
    K t = table({"n", "nested"}, {longs({1, 2}), mixed({r1(inner), kj(9)})});
    grid.SetResult(t, nullptr);

    grid.SendTableToGridView();
    // Events are run so that anything queued by the send has arrived before the checks.
    QCoreApplication::processEvents();
    EXPECT_EQ(view->keyTable(), t);
    EXPECT_EQ(pane.windowTitle(), "Grid View (Table:2)");
    EXPECT_FALSE(pane.isHidden());

    // A cell holding a table: shown, with the source as the owner.
    grid.setHitCell(0, 1);
    grid.SendCellToGridView();
    QCoreApplication::processEvents();
    EXPECT_EQ(view->keyTable(), inner);
    EXPECT_EQ(view->owner(), t);
    EXPECT_EQ(pane.windowTitle(), "Grid View (Table:2)");
    // Returns the Grid View to the owner of what it shows, the source table t.
    view->ShowUnderlyingObject();
    EXPECT_EQ(view->keyTable(), t);

    // A cell of a column of longs clears the Grid View.
    grid.setHitCell(1, 0);
    grid.SendCellToGridView();
    EXPECT_EQ(view->keyTable(), nullptr);
    EXPECT_EQ(view->renderer()->rows(), 0);
    EXPECT_EQ(pane.windowTitle(), "Grid View");

    // Double-click: a table cell goes to the Grid View, a plain cell is copied.
    grid.scrollTo(grid.renderer()->index(0, 1));
    QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {},
                       grid.visualRect(grid.renderer()->index(0, 1)).center());
    EXPECT_EQ(view->keyTable(), inner);
    QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {},
                       grid.visualRect(grid.renderer()->index(1, 0)).center());
    // The long 2 from row 1 of column n is copied as plain text.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "2");
    r0(t);
    r0(inner);
}

TEST_F(GridTest, ContextMenuLabelsFollowTheHitCellAndSettings) {
    // The long name and symbol let the checks below see how menu labels cut them.
    K t = table({"a_rather_long_column_name", "b"},
                {syms({"short", "a_symbol_of_many_characters"}), longs({1, 2})});
    grid.SetResult(t, nullptr);
    // The menu is built with no hit cell, so the cell commands are off and their labels carry no
    // cell text.
    std::unique_ptr<QMenu> menu(grid.createContextMenu());
    EXPECT_EQ(menuAction(menu.get(), "copyCell")->text(), "Copy Ce&ll");
    EXPECT_FALSE(menuAction(menu.get(), "copyCell")->isEnabled());
    EXPECT_FALSE(menuAction(menu.get(), "sendCellToGridView")->isEnabled());
    EXPECT_TRUE(menuAction(menu.get(), "sendTableToGridView")->isEnabled());
    EXPECT_TRUE(menuAction(menu.get(), "showUnderlyingObject")->isEnabled());
    // There is no result info and no properties hook yet, so properties stay off.
    EXPECT_FALSE(menuAction(menu.get(), "showResultProperties")->isEnabled());
    // With QCopyHeaders at 0, rows copy without headers by default, so the menu offers the other
    // way.
    EXPECT_EQ(menuAction(menu.get(), "copyRowsHeaders")->text(), "Copy Row(s) with Headers");

    grid.setHitCell(1, 0);
    // Copying headers becomes the default, so the label flips to "without".
    WriteSettingInt(key::QCopyHeaders, 1);
    gridHooks().showProperties = [](const CResultInfo &) {};
    const CResultInfo info{1, 2, "`:h:1", "select from t", "now"};
    grid.ClearGrid();
    // AddTable passes the result info, which, together with the properties hook, enables
    // showResultProperties.
    grid.AddTable(t, "Table", t, &info);
    grid.setHitCell(1, 0);
    menu.reset(grid.createContextMenu());
    // The cell text and column name are cut to their first 15 characters followed by "...".
    EXPECT_EQ(menuAction(menu.get(), "copyCell")->text(), "Copy Ce&ll (a_symbol_of_man...)");
    EXPECT_EQ(menuAction(menu.get(), "copyColumn")->text(), "Copy Col&umn (a_rather_long_c...)");
    EXPECT_EQ(menuAction(menu.get(), "copyRowsHeaders")->text(), "Copy Row(s) without Headers");
    // Plain row copying carries the Ctrl+C shortcut after a tab in its label.
    EXPECT_EQ(menuAction(menu.get(), "copyRows")->text(), "&Copy Row(s)\tCtrl+C");
    EXPECT_TRUE(menuAction(menu.get(), "showResultProperties")->isEnabled());
    grid.setHitCell(0, 1);
    menu.reset(grid.createContextMenu());
    // The hit cell in row 0 of b holds 1, short enough to show whole.
    EXPECT_EQ(menuAction(menu.get(), "copyCell")->text(), "Copy Ce&ll (1)");
    // The action does what it says.
    menuAction(menu.get(), "copyCell")->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "1");
    r0(t);
}

TEST_F(GridTest, RightClickRecordsTheCellUnderThePointer) {
    K t = table({"a", "b"}, {longs({1, 2}), longs({3, 4})});
    grid.SetResult(t, nullptr);
    // Centre of the cell at row 1, column 1, in viewport coordinates.
    const QPoint at = grid.visualRect(grid.renderer()->index(1, 1)).center();
    // The menu would block: close it as soon as it shows.
    QTimer::singleShot(0, [] {
        if (QWidget *popup = QApplication::activePopupWidget()) popup->close();
    });
    // The event carries both the viewport position and its global position, as a real right click
    // does.
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, grid.viewport()->mapToGlobal(at));
    QApplication::sendEvent(grid.viewport(), &event);
    EXPECT_EQ(grid.hitRow(), 1);
    EXPECT_EQ(grid.hitColumn(), 1);
    r0(t);
}

TEST_F(GridTest, KeysCopySelectAllAndResultsAreReleasedThroughTheHook) {
    K t = table({"a"}, {longs({1, 2, 3})});
    grid.SetResult(t, nullptr);
    grid.setFocus();
    // Ctrl+A selects all three rows.
    QTest::keyClick(&grid, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(grid.selectedRowRanges(), (RowRanges{{0, 2}}));
    QTest::keyClick(&grid, Qt::Key_C, Qt::ControlModifier);
    // With headers off, each row is copied as its text followed by CR LF.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "1\r\n2\r\n3\r\n");
    // In the kdb+ C API, r counts references beyond the first, so 2 means the grid holds two
    // besides the test's own.
    EXPECT_EQ(t->r, 2); // the grid's references: key table and owner
    released = 0;
    grid.ClearGrid();
    EXPECT_EQ(released, 2); // key table and owner
    // Back to the test's single reference.
    EXPECT_EQ(t->r, 0);
    // A list: the synthetic table and the owner.
    K l = longs({1, 2});
    // A list is shown through a table the grid builds, so the grid holds two things: that table,
    // and the list as owner.
    grid.SetResult(l, nullptr);
    released = 0;
    grid.ClearGrid();
    EXPECT_EQ(released, 2);
    // The list itself is down to the test's reference.
    EXPECT_EQ(l->r, 0);
    r0(l);
    r0(t);
}

// A list of a million items and more gets its index column made on a pool
// thread: the grid empties at once, shows the list when the column is made,
// records it in the history then, and lets it go through the hook; a newer
// value (or a clear) before that drops it.
TEST_F(GridTest, LongListsAreNumberedOffTheInterfaceThread) {
    // Counts every history entry the grid makes.
    int recorded = 0;
    gridHooks().addToHistory = [&](COutputTable *) { ++recorded; };
    // Recording is on before the first result, so t is recorded once.
    grid.setRecordsHistory(true);
    K t = table({"a"}, {longs({1, 2})});
    grid.SetResult(t, nullptr);
    ASSERT_EQ(recorded, 1);
    // Five over the threshold, so the list goes to a pool thread.
    const int64_t n = COutputTable::ListOnWorkerMin + 5;
    K big = ktn(KLong, n);
    // Values of 3*i make the index and value columns differ.
    for (int64_t i = 0; i < n; ++i) kJ(big)[i] = 3 * i;
    // The label is reported by a queued call that the wait below may run.
    QSignalSpy reports(&grid, &COutputTable::rowCountReported);
    grid.SetResult(big, nullptr);
    // SetResult returns before the column is made: the grid marks a pending list and shows no rows
    // rather than the previous table.
    EXPECT_TRUE(grid.listPending());
    EXPECT_EQ(grid.renderer()->rows(), 0) << "the old table is not shown as this result";
    // waitFor spins until the pool thread's result has been taken in on this thread.
    ASSERT_TRUE(waitFor([&] { return !grid.listPending(); }));
    EXPECT_EQ(titles(), (QStringList{"index", "value"}));
    ASSERT_EQ(grid.renderer()->rows(), n);
    // The last row has index n-1 and value 3*(n-1).
    EXPECT_EQ(grid.renderer()->cellText(int(n - 1), 0), QString::number(n - 1));
    EXPECT_EQ(grid.renderer()->cellText(int(n - 1), 1), QString::number(3 * (n - 1)));
    EXPECT_EQ(grid.owner(), big);
    // Lets the queued label report arrive.
    QCoreApplication::processEvents();
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_EQ(reports.last().at(0).toString(), QStringLiteral("List:%1").arg(n));
    // The entry is made only once the list is shown, one more than the table's.
    EXPECT_EQ(recorded, 2);

    // Overtaken by a newer value, and by a clear: neither list is shown.
    grid.SetResult(t, nullptr);
    grid.SetResult(big, nullptr);
    grid.SetResult(t, nullptr);
    grid.SetResult(big, nullptr);
    grid.ClearGrid();
    grid.SetResult(t, nullptr);
    // Waits until every pool job started above has finished. The events run next deliver their
    // results, all of which must be dropped.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_FALSE(grid.listPending());
    // The last value sent, t, is shown, not a late list.
    EXPECT_EQ(grid.keyTable(), t);
    EXPECT_EQ(column(0), (QStringList{"1", "2"}));
    released = 0;
    grid.ClearGrid();
    // Only the shown table and its owner remain to be released; the dropped lists were let go
    // before this.
    EXPECT_EQ(released, 2);
    EXPECT_EQ(big->r, 0) << "every list made was let go";
    r0(big);
    r0(t);
}

TEST_F(GridTest, OutputGridRecordsHistoryAndClosesItsChart) {
    // Counts the calls the grid makes on its chart link.
    struct Chart : GridChartLink {
        int outOfDate = 0, closed = 0;
        void markOutOfDate() override { ++outOfDate; }
        void closeChart() override { ++closed; }
    } chart;
    int recorded = 0;
    gridHooks().addToHistory = [&](COutputTable *g) {
        ++recorded;
        EXPECT_EQ(g, &grid);
    };
    // The active result info supplies the query text reported by resultInfo.
    gridHooks().activeInfo = [] { return CResultInfo{12, 34, "`:srv:5000", "t", "then"}; };
    grid.setChartLink(&chart);
    K t = table({"a"}, {longs({1})});
    // With history off nothing is recorded, but the chart link is closed once.
    grid.SetResult(t, nullptr);
    EXPECT_EQ(recorded, 0);
    EXPECT_EQ(chart.closed, 1);
    EXPECT_EQ(grid.resultInfo().query, "t");
    grid.setRecordsHistory(true);
    K d = keyed(syms({"a"}), longs({1}));
    grid.SetResult(d, nullptr);
    EXPECT_EQ(recorded, 1);
    // After the two results, the link has been marked out of date twice.
    EXPECT_EQ(chart.outOfDate, 2);
    r0(t);
    r0(d);
}

TEST_F(GridTest, ShowingRendersOnlyTheCellsInSight) {
    // A column of 200000 longs, 0..199999.
    K big = ktn(KLong, 200000);
    for (int64_t i = 0; i < big->n; ++i) kJ(big)[i] = i;
    K t = table({"a"}, {big});
    grid.SetResult(t, nullptr);
    // Events and a repaint run so that a full layout and paint have happened before the checks.
    QCoreApplication::processEvents();
    grid.repaint();
    EXPECT_EQ(grid.renderer()->rows(), 200000);
    // An unsorted table keeps no row order, so it costs no bytes even with 200000 rows shown.
    EXPECT_EQ(grid.renderer()->rowOrderBytes(), 0u);
    // Scrolling to the end shows the last rows.
    grid.scrollTo(grid.renderer()->index(199999, 0));
    // The cell under the last row's centre is row 199999, so the view scrolled all the way.
    EXPECT_EQ(grid.indexAt(grid.visualRect(grid.renderer()->index(199999, 0)).center()).row(), 199999);
    r0(t);
}

} // namespace
