// The grid as a user meets it: colours from the colour schema (and the text
// colour on them), fonts, where a new result opens, keys, double-clicks,
// column widths, alignment and type tips, and Copy of a large selection on
// a worker thread.
#include "grid_fixtures.h"
#include "kdb/render_settings.h"
#include "results/grid_export.h"
#include "results/kt_view.h"
#include "results/output_table.h"
#include "results/output_table_hooks.h"
#include "support/temp_home.h"
#include "ui/color_elements.h"
#include "ui/fonts_colors.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QMimeData>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace tolvex;
using namespace tolvex::test;
using namespace kdb;

namespace {

// Each test gets a fresh grid, 600 by 300 pixels and shown, so that the layout, key and mouse
// calls act on real geometry.
class GridBehaviourTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Hooks are cleared before and after each test, so a hook set in one test never reaches
        // the next.
        gridHooks() = GridHooks{};
        // Tests change fonts and colours, so the current set is copied here and put back in
        // TearDown.
        saved = FontsColors();
        // Settings the grid reads are fixed here so results do not depend on what the temporary
        // home already holds; CopyInHTML is on so the copy tests can read HTML from the clipboard.
        WriteSettingInt(key::AddHashColumn, 0);
        WriteSettingInt(key::QColNI, 0);
        WriteSettingInt(key::QCellCharsLimit, 150);
        WriteSettingInt(key::QCopyHeaders, 0);
        WriteSettingInt(key::CopyInHTML, 1);
        grid.resize(600, 300);
        grid.show();
    }
    void TearDown() override {
        gridHooks() = GridHooks{};
        FontsColors() = saved;
        // Some tests lower the background copy threshold to 100 cells; 200000 is put back so later
        // tests copy as the first test does.
        COutputTable::setBackgroundCopyCells(200000);
        // Releases every value passed to keep; values nested inside a kept table are released with
        // it.
        for (K v : values) r0(v);
    }
    // Records a value for release in TearDown and returns it, so a test can build and keep a value
    // in one expression.
    K keep(K v) {
        values.push_back(v);
        return v;
    }
    QColor background(int r, int c) const {
        return grid.renderer()
            ->data(grid.renderer()->index(r, c), Qt::BackgroundRole)
            .value<QBrush>()
            .color();
    }
    QColor foreground(int r, int c) const {
        return grid.renderer()
            ->data(grid.renderer()->index(r, c), Qt::ForegroundRole)
            .value<QBrush>()
            .color();
    }
    // A long column 0..n-1 where row `wide` holds a value of many digits.
    K numbers(int n, int wide) {
        K x = ktn(KLong, n);
        for (int i = 0; i < n; ++i) kJ(x)[i] = i % 10;
        kJ(x)[wide] = 1234567890123456789LL;
        return x;
    }
    // Measured with the grid's own font metrics, so width expectations follow whatever font the
    // grid has.
    int textWidth(const QString &text) const { return grid.fontMetrics().horizontalAdvance(text); }

    // Declared before grid, so it is constructed before the grid and destroyed after it.
    TempHome home;
    ScopedRenderSettings render{RenderSettings{}};
    CFontsColors saved;
    std::vector<K> values;
    COutputTable grid;
};

// Column 0 is the key column and column 1 the value column. Row 0 takes the even colours and row 1
// the odd ones.
TEST_F(GridBehaviourTest, RowColoursFollowTheSchemaInTheGridTheHtmlCopyAndThePage) {
    K kt = keep(keyed(table({"k"}, {longs({1, 2})}), table({"v"}, {syms({"a", "b"})})));
    grid.SetResult(kt, nullptr);
    EXPECT_EQ(background(1, 1), QColor(222, 220, 255)); // factory "Odd rows background"

    CFontsColors &fc = FontsColors();
    fc.setColor(ceOddRowsBackground, Rgb(10, 20, 30));
    fc.setColor(ceEvenRowsBackground, Rgb(40, 50, 60));
    fc.setColor(ceKeyOddRowsBackground, Rgb(70, 80, 90));
    fc.setColor(ceKeyEvenRowsBackground, Rgb(100, 110, 120));
    // What is shown takes the new colours at once, not at the next result.
    grid.ApplyFontsAndColours();
    // Key cells take the key colours: row 0 gets key-even (100,110,120), row 1 gets key-odd
    // (70,80,90).
    EXPECT_EQ(background(0, 0), QColor(100, 110, 120));
    EXPECT_EQ(background(1, 0), QColor(70, 80, 90));
    EXPECT_EQ(background(0, 1), QColor(40, 50, 60));
    EXPECT_EQ(background(1, 1), QColor(10, 20, 30));

    grid.selectAll();
    grid.CopyRows(false);
    const QString html = QGuiApplication::clipboard()->mimeData()->html();
    // The HTML copy writes each colour in hex: (100,110,120) becomes #646e78 and (40,50,60)
    // becomes #28323c.
    EXPECT_TRUE(html.contains("<TD bgcolor=\"#646e78\">1</TD><TD bgcolor=\"#28323c\">a</TD>"))
        << html.toStdString();
    EXPECT_TRUE(html.contains("<TD bgcolor=\"#46505a\">2</TD><TD bgcolor=\"#0a141e\">b</TD>"))
        << html.toStdString();
    const QString page = QString::fromUtf8(BuildBrowserPage(*grid.renderer(), "Mono"));
    // The browser page names the same four colours as CSS classes: ko and ke for key rows, o and e
    // for value rows.
    EXPECT_TRUE(page.contains("*.ko {background:#46505a}\r\n*.ke {background:#646e78}\r\n"
                              "*.o {background:#0a141e}\r\n*.e {background:#28323c}\r\n"))
        << page.toStdString();
}

TEST_F(GridBehaviourTest, TextColourFollowsTheRowBackground) {
    struct Case {
        QColor background;
        QColor text;
    } cases[] = {
        {QColor(222, 220, 255), Qt::black}, {QColor(255, 255, 255), Qt::black},
        {QColor(222, 255, 222), Qt::black}, {QColor(30, 30, 30), Qt::white},
        {QColor(0, 0, 128), Qt::white},     {QColor(128, 0, 0), Qt::white},
    };
    // Light backgrounds get black text and dark ones get white, whatever the palette says.
    for (const Case &c : cases)
        EXPECT_EQ(CKTableRenderer::TextColourOn(c.background), c.text) << c.background.name().toStdString();

    // A dark look with the light factory rows: the text stays dark on them;
    // dark rows from the schema get light text.
    QPalette dark;
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::Base, QColor(30, 30, 30));
    grid.setPalette(dark);
    grid.SetResult(keep(table({"a"}, {longs({1, 2})})), nullptr);
    // The palette asks for white text, yet both factory row colours are light, so the text stays
    // black.
    EXPECT_EQ(foreground(0, 0), QColor(Qt::black));
    EXPECT_EQ(foreground(1, 0), QColor(Qt::black));
    FontsColors().setColor(ceOddRowsBackground, Rgb(20, 20, 40));
    grid.ApplyFontsAndColours();
    // Only the odd-row colour became dark, so row 1 turns white while even row 0 keeps the light
    // factory colour and black text.
    EXPECT_EQ(foreground(1, 0), QColor(Qt::white));
    EXPECT_EQ(foreground(0, 0), QColor(Qt::black));
}

TEST_F(GridBehaviourTest, GridsTakeTheGridFontAlsoInTheGridView) {
    QFont font("DejaVu Serif", 15);
    FontsColors().setFont(GridFont, font);
    // Built after the font is set, so the view's grid takes the grid font when it is created;
    // ApplyFontsAndColours below picks up a later change.
    CKTableView pane;
    EXPECT_EQ(pane.grid()->font().family(), font.family());
    EXPECT_EQ(pane.grid()->font().pointSize(), 15);
    FontsColors().setFont(GridFont, QFont("DejaVu Sans Mono", 7));
    pane.grid()->ApplyFontsAndColours();
    EXPECT_EQ(pane.grid()->font().pointSize(), 7);
}

TEST_F(GridBehaviourTest, NewResultStartsAtTheTopOnItsFirstRowWithColumnsSizedFromItsRows) {
    K wide = ktn(KLong, 200000);
    for (int64_t i = 0; i < wide->n; ++i) kJ(wide)[i] = 1000000000000LL + i;
    grid.SetResult(keep(table({"a"}, {wide})), nullptr);
    // Row 149987 is put at the top so the next checks can show that the new result does not keep
    // this scroll position.
    grid.setCurrentIndex(grid.renderer()->index(149987, 0));
    grid.scrollTo(grid.renderer()->index(149987, 0), QAbstractItemView::PositionAtTop);
    ASSERT_EQ(grid.topRow(), 149987);

    // The next result is narrow and long: it opens at its first row.
    K narrow = ktn(KLong, 200000);
    for (int64_t i = 0; i < narrow->n; ++i) kJ(narrow)[i] = i % 7;
    grid.SetResult(keep(table({"a"}, {narrow})), nullptr);
    EXPECT_EQ(grid.topRow(), 0);
    EXPECT_EQ(grid.currentIndex().row(), 0);
    // The new column is narrower than a 13-digit value, so the width is measured from the
    // single-digit rows and not carried over from the old result.
    EXPECT_LT(grid.header()->sectionSize(0), textWidth("1000000000000"));
}

TEST_F(GridBehaviourTest, CtrlEndSelectsTheLastRowAndCtrlHomeTheFirst) {
    grid.SetResult(keep(table({"a"}, {longs({1, 2, 3, 4, 5})})), nullptr);
    grid.setFocus();
    grid.setCurrentIndex(grid.renderer()->index(2, 0));
    QTest::keyClick(&grid, Qt::Key_End, Qt::ControlModifier);
    // From current row 2, Ctrl+End selects only the last row, 4, not the range between.
    EXPECT_EQ(grid.selectedRowRanges(), (RowRanges{{4, 4}}));
    QTest::keyClick(&grid, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(grid.selectedRowRanges(), (RowRanges{{0, 0}}));
    // Shift still extends.
    QTest::keyClick(&grid, Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier);
    // The anchor is row 0 from Ctrl+Home, so Ctrl+Shift+End selects rows 0 to 4.
    EXPECT_EQ(grid.selectedRowRanges(), (RowRanges{{0, 4}}));
}

TEST_F(GridBehaviourTest, AutoSizeMeasuresTheLastScreenAndASampleBeyondTheRowsInSight) {
    struct Case {
        const char *where;
        int wideRow;
    } cases[] = {{"last row", 99999}, {"sampled row", 50000}};
    // In both cases the wide row is far below the first screen, so auto-size finds it only by
    // measuring the last screen or a sample row.
    for (const Case &c : cases) {
        grid.SetResult(keep(table({"a"}, {numbers(100000, c.wideRow)})), nullptr);
        ASSERT_EQ(grid.topRow(), 0);
        grid.AutoSizeColumns();
        EXPECT_GE(grid.header()->sectionSize(0), textWidth("1234567890123456789")) << c.where;
        // After Ctrl+End the first screen still counts.
        grid.setFocus();
        QTest::keyClick(&grid, Qt::Key_End, Qt::ControlModifier);
        grid.AutoSizeColumns();
        // With the view now at the end, the first rows must still be measured, and the wide value
        // must still set the width.
        EXPECT_GE(grid.header()->sectionSize(0), textWidth("1234567890123456789")) << c.where;
    }
}

TEST_F(GridBehaviourTest, AfterASortTheColumnsFitTheValuesInSight) {
    // The wide value sits between sample points and far from both ends.
    K x = numbers(100000, 33333);
    // The number column is made narrow on every row, so only the symbol column can widen.
    kJ(x)[33333] = 5; // narrow everywhere ...
    K s = ktn(KSym, 100000);
    for (int i = 0; i < 100000; ++i) kS(s)[i] = ss("a");
    kS(s)[33333] = ss("z_symbol_of_quite_a_few_characters_that_sorts_last"); // ... one wide, sorting last
    grid.SetResult(keep(table({"n", "s"}, {x, s})), nullptr);
    // The symbol column is shrunk to 20 pixels so that any fit after the sort shows up as a wider
    // section.
    grid.header()->resizeSection(1, 20);
    grid.clickHeader(1);
    // The first click sorts ascending and the second descending. The long symbol starting with z
    // sorts last ascending, so it comes first now.
    grid.clickHeader(1); // descending: the wide symbol comes first
    EXPECT_EQ(grid.renderer()->underlyingRow(0), 33333);
    EXPECT_GE(grid.header()->sectionSize(1), textWidth(grid.renderer()->cellText(0, 1)));
}

TEST_F(GridBehaviourTest, NumbersAreRightAlignedAndHeadersTellTheQType) {
    K sorted = longs({1, 2});
    // Setting u to 1 marks the vector as sorted, and the header tip reports it as ", sorted".
    sorted->u = 1; // `s#
    grid.SetResult(
        keep(table({"j", "f", "s", "d", "g", "x"}, {sorted, floats({1.5, 2}), syms({"a", "b"}), dates({1, 2}),
                                                    mixed({kj(1), kp("ab")}), bytes({1, 2})})),
        nullptr);
    const CKTableRenderer &m = *grid.renderer();
    struct Case {
        int column;
        Qt::Alignment align;
        QString tip;
    } cases[] = {
        {0, Qt::AlignRight, "long (j), sorted"},
        {1, Qt::AlignRight, "float (f)"},
        {2, Qt::AlignLeft, "symbol (s)"},
        {3, Qt::AlignLeft, "date (d)"},
        {4, Qt::AlignLeft, "mixed"},
        {5, Qt::AlignLeft, "byte (x)"},
    };
    // For each column, the cell and the header must share the horizontal alignment: right for long
    // and float, left for the rest. The tip gives the type name and its letter, with no letter for
    // a general list.
    for (const Case &c : cases) {
        const auto cell = Qt::Alignment(m.data(m.index(0, c.column), Qt::TextAlignmentRole).toInt());
        const auto head =
            Qt::Alignment(m.headerData(c.column, Qt::Horizontal, Qt::TextAlignmentRole).toInt());
        EXPECT_EQ(cell & Qt::AlignHorizontal_Mask, c.align) << c.column;
        EXPECT_EQ(head & Qt::AlignHorizontal_Mask, c.align) << c.column;
        EXPECT_EQ(m.headerData(c.column, Qt::Horizontal, Qt::ToolTipRole).toString(), c.tip) << c.column;
    }
}

TEST_F(GridBehaviourTest, GeneralListCellsSortByTheStartOfTheirTextsAndSymbolsByTheirBytes) {
    // Long vectors that differ only far into their texts compare equal and
    // keep their order; a difference within the first characters counts.
    auto run = [](int64_t first, int64_t last) {
        K x = ktn(KLong, 200);
        for (int i = 0; i < 200; ++i) kJ(x)[i] = i == 0 ? first : i == 199 ? last : 1;
        return x;
    };
    K lists = mixed({run(5, 9), run(5, 1), run(2, 9), run(2, 1)});
    K s = syms({"b", "", "\xc3\xa9", "B"});
    grid.SetResult(keep(table({"l", "s"}, {lists, s})), nullptr);
    grid.clickHeader(0);
    QList<int> rows;
    for (int r = 0; r < 4; ++r) rows << grid.renderer()->underlyingRow(r);
    // Rows 2 and 3 start with 2 and come before rows 0 and 1, which start with 5. Inside each pair
    // the late difference is not compared, so the original order stays.
    EXPECT_EQ(rows, (QList<int>{2, 3, 0, 1}));
    // Symbols: the empty one first, then by unsigned bytes.
    grid.clickHeader(1);
    rows.clear();
    for (int r = 0; r < 4; ++r) rows << grid.renderer()->underlyingRow(r);
    // Expected order: the empty symbol (row 1), then B (row 3) before b (row 0), as unsigned bytes
    // put upper case first, then the escaped symbol (row 2) last.
    EXPECT_EQ(rows, (QList<int>{1, 3, 0, 2}));
}

TEST_F(GridBehaviourTest, DoubleClickOnAFunctionCellCopiesItsTextAndLeavesTheGridViewAlone) {
    // The pane's grid already shows `shown`, so its key table and owner reveal whether a
    // double-click or send replaced them.
    CKTableView pane;
    COutputTable *view = pane.grid();
    K shown = keep(table({"z"}, {longs({5})}));
    view->SetResult(shown, nullptr);
    K fn = kprim(KUnary, 2); // -:
    // Row 0 of column f holds a function and row 1 a one-row table.
    K t = keep(table({"f"}, {mixed({fn, table({"y"}, {longs({1})})})}));
    grid.SetResult(t, nullptr);
    const QString text = grid.renderer()->cellText(0, 0);
    QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {},
                       grid.visualRect(grid.renderer()->index(0, 0)).center());
    EXPECT_EQ(view->keyTable(), shown);
    EXPECT_EQ(view->owner(), shown);
    // Double-clicking the function cell copies the text the cell displays and does not touch the
    // pane's grid.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), text);
    // "Send Cell to Grid View" on it changes nothing either.
    grid.setHitCell(0, 0);
    grid.SendCellToGridView();
    EXPECT_EQ(view->keyTable(), shown);
    EXPECT_EQ(view->owner(), shown);
    // A table cell still opens there.
    QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {},
                       grid.visualRect(grid.renderer()->index(1, 0)).center());
    // Column f is the first column of t and the inner table is its item at index 1; the pane's
    // grid shows that very K.
    EXPECT_EQ(view->keyTable(), kK(kK(tableColumns(t))[0])[1]);
}

TEST_F(GridBehaviourTest, LargeCopyRunsOnAWorkerWithProgressAndGivesTheSameTexts) {
    // 3000 rows in two columns make 6000 cells. Odd rows hold "a<b" so that the HTML copy must
    // treat the < sign.
    K x = ktn(KLong, 3000);
    for (int i = 0; i < 3000; ++i) kJ(x)[i] = i;
    K s = ktn(KSym, 3000);
    for (int i = 0; i < 3000; ++i) kS(s)[i] = ss(i % 2 ? "a<b" : "c");
    grid.SetResult(keep(table({"x", "s"}, {x, s})), nullptr);
    grid.selectAll();
    grid.CopyRows(true);
    // At this threshold the copy finishes inside CopyRows, and its text and HTML become the
    // reference for the worker's copy.
    ASSERT_FALSE(grid.copyRunning());
    const QString text = QGuiApplication::clipboard()->mimeData()->text();
    const QString html = QGuiApplication::clipboard()->mimeData()->html();

    // 6000 cells are now above the 100-cell threshold, so the same copy goes to a worker and shows
    // the progress dialog named copyProgress.
    COutputTable::setBackgroundCopyCells(100);
    QGuiApplication::clipboard()->clear();
    QSignalSpy finished(&grid, &COutputTable::copyFinished);
    grid.CopyRows(true);
    EXPECT_TRUE(grid.copyRunning());
    EXPECT_NE(grid.findChild<QProgressDialog *>("copyProgress"), nullptr);
    // The grid may move on meanwhile: the copy reads what was shown.
    grid.SetResult(keep(table({"other"}, {longs({1})})), nullptr);
    ASSERT_TRUE(finished.wait(20000));
    // The signal's argument is true for a copy that completed.
    EXPECT_TRUE(finished.first().at(0).toBool());
    EXPECT_FALSE(grid.copyRunning());
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->text(), text);
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->html(), html);
    // The text has a tab between columns and CRLF after each row, with a header row first; row 0
    // holds c and row 1 holds a<b as it stands.
    EXPECT_TRUE(text.startsWith("x\ts\r\n0\tc\r\n1\ta<b\r\n"));
}

TEST_F(GridBehaviourTest, CancelledCopyLeavesTheClipboardAsItWas) {
    K x = ktn(KLong, 200000);
    for (int i = 0; i < 200000; ++i) kJ(x)[i] = i;
    grid.SetResult(keep(table({"x"}, {x})), nullptr);
    // 200000 cells against a 100-cell threshold send the copy to the worker. CopyRows(false) is
    // used here, while the earlier test used true.
    COutputTable::setBackgroundCopyCells(100);
    QGuiApplication::clipboard()->setText("before");
    QSignalSpy finished(&grid, &COutputTable::copyFinished);
    grid.selectAll();
    grid.CopyRows(false);
    ASSERT_TRUE(grid.copyRunning());
    // The progress window's Cancel button.
    auto *progress = grid.findChild<QProgressDialog *>("copyProgress");
    ASSERT_NE(progress, nullptr);
    QPushButton *cancel = progress->findChild<QPushButton *>();
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    // The finished signal is emitted once, with false, by the time click returns.
    ASSERT_EQ(finished.size(), 1);
    EXPECT_FALSE(finished.first().at(0).toBool());
    EXPECT_FALSE(grid.copyRunning());
    // Waiting lets queued events run, so a result arriving late would show up as a changed
    // clipboard.
    QTest::qWait(200); // nothing arrives late either
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
}

} // namespace
