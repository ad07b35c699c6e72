// The Graph dialog on real widgets over a real result grid: "Plot result...",
// the fields and X box, "All", "Chart!" with its questions, zooming with the
// mouse and the context menu, the clipboard texts, "Adv...", "Def. Colors...",
// "Save As..." and what happens when the grid moves on.
#include "../grid_fixtures.h"
#include "kdb/render_settings.h"
#include "results/chart/chart_link.h"
#include "results/chart/dlg_graph.h"
#include "results/output_table.h"
#include "results/output_table_hooks.h"
#include "support/temp_home.h"
#include "ui/property_grid.h"
#include "ui/window_lifetime.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFile>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <cmath>

using namespace tolvex;
using namespace tolvex::test;
using namespace kdb;

namespace {

// The prefix the grid puts before key column names, as the field name checks of keyed tables show.
const QString kPrefix = QStringLiteral("\u00a9\u00ac ");

// Each test runs against a fresh grid in a temporary home folder under default render settings.
// Its prompts never block: they are answered from answer and savePath, which a test can change at
// any point.
class GraphTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Grid hooks are reset before and after each test so none installed by an earlier test can
        // leak into the next.
        gridHooks() = GridHooks{};
        InstallChartHooks();
        // Settings that would change the tests' results: no extra hash column, no limit on points
        // drawn without asking (0 never asks), and bottom-zero off.
        WriteSettingInt(key::AddHashColumn, 0);
        WriteSettingInt(key::MaxDrawPoints, 0);
        WriteSettingInt(key::ChartY0, 0);
        // The handler reads answer and savePath through this when a prompt comes, not when it is
        // installed, so later assignments in a test take effect. A save-file request gets savePath
        // only when one is set.
        Prompt::setHandler([this](const PromptRequest &r) {
            PromptAnswer a;
            a.button = answer;
            if (r.kind == PromptRequest::SaveFile && !savePath.isEmpty()) a.paths << savePath;
            return a;
        });
    }
    void TearDown() override {
        // dialog is a QPointer, so it is null here when the dialog has already been deleted, and
        // deleting a null pointer does nothing.
        delete dialog;
        gridHooks() = GridHooks{};
    }
    // t: time (time), px (float), size (long), sym (symbol); 4 rows.
    void showTrades(const QString &query = "select from t") {
        K time = ints({36000000, 36060000, 36120000, 36300000});
        // The ints hold milliseconds; relabelling them as time gives 10:00, 10:01, 10:02 and
        // 10:05.
        time->t = KTime;
        K t =
            table({"time", "px", "size", "sym"}, {time, floats({1.5, kNaN, 2.5, 3.5}),
                                                  longs({10, 20, NullLong, 40}), syms({"a", "b", "c", "d"})});
        CResultInfo info;
        info.query = query;
        grid.SetResult(t, &info);
        // The test's own reference is dropped once the grid has the result, so from here on the
        // grid and the chart hold it.
        r0(t);
    }
    CDlgGraph *plot() {
        // PlotResult gives null when the result cannot be plotted, and returns the existing dialog
        // when the grid already has one.
        dialog = PlotResult(&grid);
        return dialog;
    }
    QStringList messages() const {
        QStringList out;
        for (const auto &r : Prompt::recorded())
            if (r.kind == PromptRequest::MessageBox) out << r.text;
        return out;
    }
    // Drags on the chart control from a to b.
    void drag(QPoint a, QPoint b) {
        QWidget *c = dialog->control();
        // A left drag on the chart control zooms to the rectangle it spans.
        QTest::mousePress(c, Qt::LeftButton, {}, a);
        QTest::mouseMove(c, b);
        QTest::mouseRelease(c, Qt::LeftButton, {}, b);
    }

    TempHome home;
    ScopedRenderSettings render{RenderSettings{}};
    COutputTable grid;
    QPointer<CDlgGraph> dialog;
    QMessageBox::StandardButton answer = QMessageBox::Yes;
    QString savePath;
};

// The "plotResult" menu action and PlotResult itself follow the same rule as ChartCanPlot: one
// row, or only temporal columns, disables both.
TEST_F(GraphTest, PlotResultFollowsCanPlot) {
    auto menuEnabled = [this] {
        std::unique_ptr<QMenu> menu(grid.createContextMenu());
        return menu->findChild<QAction *>("plotResult")->isEnabled();
    };
    K one = table({"a", "b"}, {longs({1}), floats({2})});
    grid.SetResult(one, nullptr);
    r0(one);
    EXPECT_FALSE(menuEnabled()) << "one row";
    EXPECT_EQ(PlotResult(&grid), nullptr);
    K temporal = table({"d", "t"}, {dates({1, 2}), dates({3, 4})});
    grid.SetResult(temporal, nullptr);
    r0(temporal);
    EXPECT_FALSE(menuEnabled()) << "only temporal columns";
    showTrades();
    EXPECT_TRUE(menuEnabled());
    ASSERT_TRUE(plot());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowTitle(), "Graph");
    // Hiding the dialog does not destroy it, so asking again returns the same window.
    dialog->hide(); // "Close"
    EXPECT_EQ(plot(), GraphDialogOf(&grid)) << "the same window comes back";
}

TEST_F(GraphTest, FieldsAndXBox) {
    showTrades();
    ASSERT_TRUE(plot());
    CPropertyGrid *f = dialog->fields();
    // Row 0 is the background; rows 1 to 4 are time, px, size and sym in the table's order.
    ASSERT_EQ(f->count(), 5);
    EXPECT_EQ(f->name(0), "Background");
    EXPECT_EQ(f->description(0), "Background color");
    EXPECT_EQ(f->name(1), "time (time)");
    EXPECT_EQ(f->name(2), "px (float)");
    EXPECT_EQ(f->name(4), "sym (symbol)");
    const QVector<QColor> colours = BuiltInChartColours();
    // Numeric columns take the built-in colours in turn, px the first and size the second; time is
    // X and holds no series colour.
    EXPECT_EQ(f->value(2).value<QColor>(), colours[0]) << "numeric columns cycle the default colours";
    EXPECT_EQ(f->value(3).value<QColor>(), colours[1]);
    EXPECT_EQ(f->description(3), "Specifies the size color");
    EXPECT_TRUE(f->isChecked(2) && f->isChecked(3));
    EXPECT_FALSE(f->isChecked(4));
    // The symbol column is shown but cannot be ticked or enabled.
    EXPECT_FALSE(f->isPropertyEnabled(4));
    EXPECT_EQ(f->description(4), "Value of type symbol can't be charted");
    // Chartable columns are offered as X; the first is X at once.
    QComboBox *x = dialog->xBox();
    // Only time, px and size can serve as X; sym is not offered.
    ASSERT_EQ(x->count(), 3);
    EXPECT_EQ(x->itemText(0), "time (time)");
    EXPECT_EQ(f->description(1), "Currenly selected as X-axis");
    EXPECT_FALSE(f->isChecked(1));
    // Another X: the old one gets back its check and description.
    x->setCurrentIndex(2); // size
    EXPECT_EQ(f->description(1), "Value of type time can't be charted");
    EXPECT_TRUE(f->isChecked(2));
    EXPECT_EQ(f->description(3), "Currenly selected as X-axis");
    EXPECT_FALSE(f->isChecked(3));
    // Choosing time again restores size's tick and its colour description.
    x->setCurrentIndex(0);
    EXPECT_TRUE(f->isChecked(3)) << "size is ticked again";
    EXPECT_EQ(f->description(3), "Specifies the size color");
}

TEST_F(GraphTest, AllBox) {
    showTrades();
    ASSERT_TRUE(plot());
    CPropertyGrid *f = dialog->fields();
    QCheckBox *all = dialog->allBox();
    EXPECT_EQ(all->checkState(), Qt::Checked);
    f->setChecked(2, false);
    // The test calls UpdateAllBox itself after unticking px before reading the box's state.
    dialog->UpdateAllBox();
    EXPECT_EQ(all->checkState(), Qt::PartiallyChecked);
    // From the mixed state a click clears every series, and a second click ticks every chartable
    // column except the X.
    all->click();
    EXPECT_FALSE(f->isChecked(2) || f->isChecked(3)) << "from indeterminate every column goes off";
    EXPECT_EQ(all->checkState(), Qt::Unchecked);
    all->click();
    EXPECT_TRUE(f->isChecked(2) && f->isChecked(3));
    EXPECT_FALSE(f->isChecked(1) || f->isChecked(4)) << "the X column and what cannot be charted stay off";
}

TEST_F(GraphTest, ChartQuestionsAndRanges) {
    showTrades();
    ASSERT_TRUE(plot());
    CPropertyGrid *f = dialog->fields();
    // With 8 points to draw and no limit, opening the dialog draws the chart without asking
    // anything.
    EXPECT_TRUE(dialog->control()->drawn()) << "drawn when it opened, asking nothing";
    EXPECT_TRUE(messages().isEmpty());
    f->setChecked(2, false);
    f->setChecked(3, false);
    // With nothing ticked, Chart refuses and explains why in a message box.
    EXPECT_FALSE(dialog->Chart());
    EXPECT_EQ(messages(), QStringList{"Select something to Chart first."});
    f->setChecked(2, true);
    f->setChecked(3, true);

    // 2 ticked columns x 4 rows = 8 points against a limit of 1000.
    WriteSettingInt(key::MaxDrawPoints, 1);
    Prompt::clearRecorded();
    EXPECT_TRUE(dialog->Chart());
    EXPECT_TRUE(messages().isEmpty());

    // Three series of 400 rows give 1200 points, which is over the limit of 1000 that the setting
    // of 1 stands for.
    K x = ktn(KLong, 400), a = ktn(KFloat, 400), b = ktn(KFloat, 400), c = ktn(KFloat, 400);
    for (int i = 0; i < 400; ++i) kJ(x)[i] = i, kF(a)[i] = kF(b)[i] = kF(c)[i] = i;
    K t = table({"x", "a", "b", "c"}, {x, a, b, c});
    grid.SetResult(t, nullptr);
    r0(t);
    // Any new result closes the chart of the old one, so GraphDialogOf returns null.
    EXPECT_EQ(GraphDialogOf(&grid), nullptr) << "new content closes the chart";
    ASSERT_TRUE(plot());
    // Over the limit, opening the dialog leaves it undrawn and asks nothing; only Chart asks.
    EXPECT_FALSE(dialog->control()->drawn()) << "too many points to draw without asking";
    EXPECT_TRUE(Prompt::recorded().isEmpty());
    // Answering No to "Lots of points" makes Chart return false and leaves the control undrawn.
    answer = QMessageBox::No;
    EXPECT_FALSE(dialog->Chart());
    ASSERT_EQ(Prompt::recorded().size(), 1);
    EXPECT_EQ(Prompt::recorded()[0].caption, "Lots of points");
    EXPECT_EQ(Prompt::recorded()[0].text,
              "You are about to draw 1200 datapoints.\nThis may lock tolvex for some time...\nProceed?");
    EXPECT_FALSE(dialog->control()->drawn());
    WriteSettingInt(key::MaxDrawPoints, 0);
    Prompt::clearRecorded();
    EXPECT_TRUE(dialog->Chart());
    EXPECT_TRUE(Prompt::recorded().isEmpty()) << "0 never asks";
}

TEST_F(GraphTest, BoxesZoomMenuAndClipboard) {
    showTrades("select from t");
    ASSERT_TRUE(plot());
    dialog->resize(1000, 560);
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    // The dialog is sized and shown first so the plot rectangle used for mouse positions is the
    // real one.
    ASSERT_TRUE(dialog->Chart());
    EXPECT_EQ(dialog->xMinText(), "10:00:00.000");
    EXPECT_EQ(dialog->xMaxText(), "10:05:00.000");
    // The Y range covers px 1.5 to 3.5 and size 10 to 40, skipping px's NaN and size's null, so it
    // runs from 1.5 to 40.
    EXPECT_EQ(dialog->yMinText(), "1.5") << "the null size and px are skipped";
    EXPECT_EQ(dialog->yMaxText(), "40");
    CGraphControl *c = dialog->control();
    const PlotRect r = c->plotRect();

    // The value under the mouse; leaving clears it.
    QTest::mouseMove(c, QPoint(r.left - 1, r.bottom));
    EXPECT_EQ(dialog->cursorXText(), "10:00:00.000");
    EXPECT_EQ(dialog->cursorYText(), "1.5");
    dialog->ClearCursor();
    EXPECT_EQ(dialog->cursorXText(), "");

    // Unzoomed: only "Copy Values".
    std::unique_ptr<QMenu> menu(c->createContextMenu(QPoint(r.left - 1, r.top)));
    ASSERT_TRUE(menu);
    for (const char *name : {"undoZoom", "centerHere", "copyQueryXY", "copyQueryX"})
        EXPECT_FALSE(menu->findChild<QAction *>(name)->isEnabled()) << name;
    menu->findChild<QAction *>("copyValues")->trigger();
    // The values copied are the X column's name and value with the Y value at the top-left corner,
    // joined by CR LF.
    EXPECT_EQ(QApplication::clipboard()->text(), "time (time):\t10:00:00.000\r\nY:\t40");

    // Drag the left half: the X range halves, one view on the stack.
    drag(QPoint(r.left, r.top), QPoint(r.left + r.width() / 2, r.bottom));
    EXPECT_EQ(dialog->model().zoomStack.size(), 1u);
    EXPECT_EQ(dialog->xMinText(), "10:00:00.000");
    EXPECT_EQ(dialog->xMaxText(), "10:02:30.000");
    menu.reset(c->createContextMenu(QPoint(r.left, r.top)));
    for (const char *name : {"undoZoom", "centerHere", "copyQueryXY", "copyQueryX"})
        EXPECT_TRUE(menu->findChild<QAction *>(name)->isEnabled()) << name;
    // "copyQueryX" constrains only X, with the bounds of the current view.
    menu->findChild<QAction *>("copyQueryX")->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(),
              "select from (select from t) where time within (10:00:00.000;10:02:30.000)");
    menu->findChild<QAction *>("copyQueryXY")->trigger();
    const CArea v = dialog->model().view;
    // Y bounds come from the zoomed view: full precision for the float px, and rounded inward with
    // ceil and floor for the long size.
    EXPECT_EQ(QApplication::clipboard()->text(),
              QStringLiteral("select from (select from t) where time within (10:00:00.000;10:02:30.000), "
                             "(px within `float$(%1;%2)) | (size within `long$(%3;%4))")
                  .arg(RoundTripText(v.yMin), RoundTripText(v.yMax), RoundTripText(std::ceil(v.yMin)),
                       RoundTripText(std::floor(v.yMax))));
    menu->findChild<QAction *>("undoZoom")->trigger();
    EXPECT_TRUE(dialog->model().zoomStack.empty());
    EXPECT_EQ(dialog->xMaxText(), "10:05:00.000");

    // A style change redraws at once with the same view.
    const QImage before = c->image();
    // Index 3 is a bar style, so the picture must change without calling Chart again.
    dialog->styleBox()->setCurrentIndex(3);
    EXPECT_NE(c->image(), before);
}

TEST_F(GraphTest, KeyColumnsNameTheirColumnWithoutThePrefix) {
    K kt = keyed(table({"k"}, {longs({1, 2, 3})}), table({"v"}, {floats({1, 2, 3})}));
    CResultInfo info;
    info.query = "kt";
    grid.SetResult(kt, &info);
    r0(kt);
    ASSERT_TRUE(plot());
    // The field keeps the key prefix in its name, while the copied query must use the bare column
    // k.
    EXPECT_EQ(dialog->fields()->name(1), kPrefix + "k (long)");
    ASSERT_TRUE(dialog->Chart());
    const PlotRect r = dialog->control()->plotRect();
    // Zooming to the whole plot puts a view on the stack, so a constrained query has bounds to
    // copy.
    dialog->ZoomTo(QRect(QPoint(r.left, r.top), QPoint(r.right, r.bottom)), true);
    dialog->CopyConstrainedQuery(false);
    EXPECT_TRUE(QApplication::clipboard()->text().startsWith("select from (kt) where k within ("))
        << QApplication::clipboard()->text().toStdString();
}

TEST_F(GraphTest, BottomZeroIsStoredAtOnceAndAppliesFromTheNextChart) {
    showTrades();
    ASSERT_TRUE(plot());
    ASSERT_TRUE(dialog->Chart());
    // Ticking bottom-zero writes the setting at once but does not move the current view; yMin
    // becomes 0 only after the next Chart.
    dialog->bottomZeroBox()->setChecked(true);
    EXPECT_EQ(GetSettingInt(key::ChartY0), 1);
    EXPECT_EQ(dialog->yMinText(), "1.5");
    ASSERT_TRUE(dialog->Chart());
    EXPECT_EQ(dialog->yMinText(), "0");
}

TEST_F(GraphTest, AdvancedStylesPerColumn) {
    showTrades();
    ASSERT_TRUE(plot());
    ASSERT_TRUE(dialog->Chart());
    // execHook stands in for the dialog's modal loop, picking a style for px and writing a text
    // that is not in the list for size.
    CDlgGraph::execHook = [](QDialog *d) {
        auto *styles = static_cast<CDlgChartStyles *>(d);
        CPropertyGrid *g = styles->grid();
        EXPECT_EQ(g->name(1), "px");
        EXPECT_EQ(g->description(1), "Pick charting style for the \"px\" column");
        EXPECT_EQ(g->value(1).toString(), "Default");
        g->setValue(1, QStringLiteral("Bars(from bottom)"));
        g->setValue(2, QStringLiteral("no such style"));
        return int(QDialog::Accepted);
    };
    const QImage before = dialog->control()->image();
    dialog->Advanced();
    // execHook is static, so the real exec is put back before the checks and later tests run the
    // true modal loop.
    CDlgGraph::execHook = [](QDialog *d) { return d->exec(); };
    // The test expects "Bars(from bottom)" to be stored as style 4 on px, column 1 of the model.
    EXPECT_EQ(dialog->model().columns[1].style, 4);
    EXPECT_EQ(dialog->model().columns[2].style, 0) << "a text not in the list counts as Default";
    EXPECT_NE(dialog->control()->image(), before) << "redrawn at once";
}

TEST_F(GraphTest, GraphCfgColoursAndDefaultColours) {
    // The file gives a white background and a single series colour, red; its "short" line is
    // skipped.
    QFile f(home.file("graph.cfg"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#ffffff\r\n#ff0000\r\nshort\r\n");
    f.close();
    showTrades();
    ASSERT_TRUE(plot());
    CPropertyGrid *g = dialog->fields();
    EXPECT_EQ(g->value(0).value<QColor>(), QColor(Qt::white));
    EXPECT_EQ(g->value(2).value<QColor>(), QColor(255, 0, 0));
    // With one series colour read, every numeric column gets red.
    EXPECT_EQ(g->value(3).value<QColor>(), QColor(255, 0, 0)) << "red for every numeric column";

    // Yes: every property's colour, the background first.
    g->setValue(0, QColor(255, 0, 0));
    answer = QMessageBox::Yes;
    // Yes writes one line per property row, background first, in row order; time and sym come out
    // as #000000.
    dialog->DefaultColours();
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("#ff0000\r\n#000000\r\n#ff0000\r\n#ff0000\r\n#000000\r\n"));
    f.close();
    EXPECT_EQ(Prompt::recorded().last().caption, "Default colors");

    // No: the file goes, the built-in colours come back.
    answer = QMessageBox::No;
    dialog->DefaultColours();
    EXPECT_FALSE(QFile::exists(home.file("graph.cfg")));
    EXPECT_EQ(g->value(0).value<QColor>(), QColor(Qt::white));
    EXPECT_EQ(g->value(2).value<QColor>(), BuiltInChartColours()[0]);
    EXPECT_EQ(g->value(3).value<QColor>(), BuiltInChartColours()[1]);
}

TEST_F(GraphTest, SaveAsWritesEveryOfferedFormat) {
    showTrades();
    ASSERT_TRUE(plot());
    ASSERT_TRUE(dialog->Chart());
    const struct {
        const char *file, *format;
    } cases[] = {{"c.png", "png"}, {"c.jpg", "jpeg"}, {"c.bmp", "bmp"}, {"c.tif", "tiff"}, {"noext", "png"}};
    for (const auto &c : cases) {
        savePath = home.file(c.file);
        Prompt::clearRecorded();
        dialog->SaveAs();
        ASSERT_EQ(Prompt::recorded().size(), 1) << c.file;
        // The save dialog starts at test.png in the home folder, and its filter offers no GIF.
        EXPECT_EQ(Prompt::recorded()[0].directory, home.file("test.png")) << "the home folder's test.png";
        EXPECT_FALSE(Prompt::recorded()[0].filter.contains("gif", Qt::CaseInsensitive));
        const QString written = QFileInfo(savePath).suffix().isEmpty() ? savePath + ".png" : savePath;
        QImageReader reader(written);
        EXPECT_EQ(reader.format(), QByteArray(c.format)) << c.file;
        // Every saved image is checked to be more than 800 pixels wide.
        EXPECT_GT(reader.size().width(), 800) << c.file;
    }
    // A .gif name is not one of the offered formats, and the save ends with the "Save failed."
    // message.
    savePath = home.file("c.gif");
    Prompt::clearRecorded();
    dialog->SaveAs();
    EXPECT_EQ(messages(), QStringList{"Save failed."});
}

TEST_F(GraphTest, TheChartHoldsItsOwnReferencesAndGoesWhenTheGridMovesOn) {
    K px = floats({1, 2, 3});
    K t = table({"x", "px"}, {longs({1, 2, 3}), px});
    grid.SetResult(t, nullptr);
    r0(t);
    // The count is read after the grid has taken the table and the test has dropped its own
    // reference.
    const int before = px->r;
    ASSERT_TRUE(plot());
    // Plotting adds exactly one reference to the column, owned by the chart.
    EXPECT_EQ(px->r, before + 1) << "a reference of the chart's own";
    ASSERT_TRUE(dialog->Chart());
    dialog->hide();
    // Whatever empties the grid closes the chart and lets the column go.
    grid.ClearGrid();
    EXPECT_EQ(GraphDialogOf(&grid), nullptr);
    // Deletion is deferred, so posted deferred-delete events are sent before the pointer is
    // checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialog.isNull());
}

TEST_F(GraphTest, AnAllNullXColumnDrawsAnEmptyPlot) {
    K t = table({"x", "px"}, {floats({kNaN, kNaN, kNaN}), floats({1, 2, 3})});
    grid.SetResult(t, nullptr);
    r0(t);
    ASSERT_TRUE(plot());
    ASSERT_TRUE(dialog->Chart());
    EXPECT_EQ(dialog->xMinText(), "");
    EXPECT_EQ(dialog->yMinText(), "1");
    dialog->ShowCursor(QPoint(50, 50));
    EXPECT_EQ(dialog->cursorXText(), "") << "nothing to show without an X range";
    EXPECT_TRUE(dialog->Dump().contains("series\tpx\t0\n")) << dialog->Dump().toStdString();
}

// What a nested event loop of the window would run while it is open: the
// grid moves on, and whatever deletions are due at that level happen.
void gridMovesOnInsideTheLoop(COutputTable &grid) {
    // Deferred deletions posted by clearing the grid are run at once, as a nested loop of the
    // window would run them.
    grid.ClearGrid();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Each of the dialog's nested loops (its questions, "Save As...", "Adv...")
// while the grid moves on: the dialog outlives the loop, says its data is
// gone, acts on nothing and goes when closed.
TEST_F(GraphTest, TheDialogOutlivesEveryLoopItRunsWhenTheGridMovesOn) {
    const struct {
        const char *what;
        std::function<void(CDlgGraph *)> run;
    } cases[] = {
        {"Adv...", [](CDlgGraph *d) { d->Advanced(); }},
        {"Lots of points",
         [](CDlgGraph *d) {
             // With 1500 points over a limit of 1000, Chart asks "Lots of points", and that
             // question is the loop.
             WriteSettingInt(key::MaxDrawPoints, 1);
             d->Chart();
             WriteSettingInt(key::MaxDrawPoints, 0);
         }},
        {"Def. Colors...", [](CDlgGraph *d) { d->DefaultColours(); }},
        {"Save As...", [](CDlgGraph *d) { d->SaveAs(); }},
    };
    for (const auto &c : cases) {
        // 1500 rows, so that "Lots of points" asks.
        K xs = ktn(KFloat, 1500), ys = ktn(KFloat, 1500);
        for (int i = 0; i < 1500; ++i) kF(xs)[i] = i, kF(ys)[i] = i * 2.0;
        K t = table({"x", "y"}, {xs, ys});
        grid.SetResult(t, nullptr);
        r0(t);
        ASSERT_TRUE(plot()) << c.what;
        ASSERT_TRUE(dialog->Chart()) << c.what;
        // run gets a raw pointer because the QPointer would become null if the dialog were deleted
        // inside the loop, and that case is what is checked.
        CDlgGraph *raw = dialog.data();
        bool sawNotice = false;
        // Runs inside whichever loop the case opens: it clears the grid, then records whether the
        // dialog still lives and shows its "data gone" state.
        auto duringLoop = [&] {
            gridMovesOnInsideTheLoop(grid);
            EXPECT_FALSE(dialog.isNull()) << c.what << ": deleted inside its own loop";
            if (!dialog) return;
            EXPECT_TRUE(dialog->dataGone());
            EXPECT_EQ(dialog->windowTitle(), "Graph - data gone");
            // The label is checked with isVisibleTo because the dialog itself may not be on
            // screen.
            sawNotice = dialog->findChild<QLabel *>("goneNotice")->isVisibleTo(dialog);
        };
        // Modal dialogs such as "Adv..." run through execHook, and questions and file dialogs
        // through the prompt handler, so either kind of loop calls duringLoop.
        CDlgGraph::execHook = [&](QDialog *) {
            duringLoop();
            return int(QDialog::Accepted);
        };
        savePath = home.file("gone.png");
        Prompt::setHandler([&](const PromptRequest &) {
            duringLoop();
            PromptAnswer a;
            a.button = QMessageBox::No; // "Def. Colors...": No would initialise again
            a.paths << savePath;
            return a;
        });
        c.run(raw);
        // The static hook is restored before the checks so later cases and tests run real modal
        // loops.
        CDlgGraph::execHook = [](QDialog *d) { return d->exec(); };
        ASSERT_FALSE(dialog.isNull()) << c.what;
        EXPECT_TRUE(sawNotice) << c.what;
        EXPECT_FALSE(dialog->control()->drawn()) << c.what << ": no picture of data that is gone";
        // Once the data are gone, the model holds no columns and the dump reports only "data
        // gone".
        EXPECT_TRUE(dialog->model().columns.empty()) << c.what;
        EXPECT_EQ(dialog->Dump(), "data gone\n");
        EXPECT_EQ(GraphDialogOf(&grid), nullptr) << c.what;
        // Still shown after the loop, until the user closes it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_FALSE(dialog.isNull()) << c.what;
        dialog->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(dialog.isNull()) << c.what;
    }
}

// The chart's context menu open while the grid moves on: the menu and the
// dialog live until the menu has returned; a command chosen then does
// nothing.
TEST_F(GraphTest, TheContextMenuOutlivesTheGridMovingOn) {
    showTrades();
    ASSERT_TRUE(plot());
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    ASSERT_TRUE(dialog->Chart());
    CGraphControl *c = dialog->control();
    bool ran = false;
    // The zero-delay timer fires inside the context menu's own loop, started by sendEvent below,
    // and clears the grid while the menu is open.
    QTimer::singleShot(0, c, [&] {
        QMenu *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        ASSERT_TRUE(menu);
        gridMovesOnInsideTheLoop(grid);
        ASSERT_FALSE(dialog.isNull());
        // The action runs after the data are gone and must not act on the released columns.
        menu->findChild<QAction *>("copyValues")->trigger(); // acts on nothing now
        menu->close();
        ran = true;
    });
    const QPoint at = c->rect().center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, c->mapToGlobal(at));
    // sendEvent runs the menu synchronously, so ran is set by the time it returns.
    QApplication::sendEvent(c, &event);
    EXPECT_TRUE(ran);
    ASSERT_FALSE(dialog.isNull());
    EXPECT_TRUE(dialog->dataGone());
    dialog->hide();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialog.isNull());
}

// Outside any loop the dialog goes at once, as before.
TEST_F(GraphTest, OutsideItsLoopsTheDialogGoesAtOnce) {
    showTrades();
    ASSERT_TRUE(plot());
    // A window counts as in a nested loop only while a NestedLoopScope is alive on one of its
    // widgets.
    EXPECT_FALSE(WindowInNestedLoop(dialog));
    {
        const NestedLoopScope scope(dialog->control());
        EXPECT_TRUE(WindowInNestedLoop(dialog));
    }
    // Outside any loop, clearing the grid hides the dialog at once, and it is deleted with the
    // next deferred-delete events.
    grid.ClearGrid();
    EXPECT_FALSE(dialog->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialog.isNull());
}

} // namespace

TEST_F(GraphTest, OpensDrawnWithLabelledBoxesAndTheValuesUnderTheCursorAsATip) {
    showTrades();
    ASSERT_TRUE(plot());
    dialog->resize(1000, 560);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    // Opening with 8 points and no limit draws the chart at once, and the dump reports it as
    // drawn.
    EXPECT_TRUE(dialog->control()->drawn());
    EXPECT_TRUE(dialog->Dump().contains("drawn\t1\n"));
    EXPECT_EQ(dialog->xMinText(), "10:00:00.000");
    EXPECT_EQ(dialog->yMaxText(), "40");
    // Each value box has a label named after it plus "Label", with the box as its buddy and a
    // non-empty text.
    for (const char *name : {"yMax", "cursorY", "yMin", "xMin", "cursorX", "xMax"}) {
        auto *label = dialog->findChild<QLabel *>(QString::fromLatin1(name) + "Label");
        ASSERT_TRUE(label) << name;
        EXPECT_EQ(label->buddy(), dialog->findChild<QLineEdit *>(QString::fromLatin1(name)));
        EXPECT_FALSE(label->text().isEmpty());
    }
    // The pointer near the third row (10:02): the tip gives that row's X and
    // each ticked column's value there; a null shows as none.
    const PlotRect r = dialog->control()->plotRect();
    const CArea &v = dialog->model().view;
    // One second after the third row's 10:02:00, the pointer still picks that row for the tip.
    const int px = int(ChartXPixel(v, r, 36120000 + 1000));
    dialog->ShowCursor(QPoint(px, (r.top + r.bottom) / 2));
    // The tip lists the X then each ticked column at that row; size's null there shows as
    // "(none)".
    EXPECT_EQ(dialog->cursorTip(), "time: 10:02:00.000\npx: 2.5\nsize: (none)");
    // The dump writes the same tip on one line, with tabs in place of the line breaks.
    EXPECT_TRUE(dialog->Dump().contains("tip\ttime: 10:02:00.000\tpx: 2.5\tsize: (none)\n"));
    // Just left of the plot the tip is empty, and clearing the cursor removes the tip line from
    // the dump.
    dialog->ShowCursor(QPoint(r.left - 3, r.top));
    EXPECT_TRUE(dialog->cursorTip().isEmpty()) << "outside the plot";
    dialog->ClearCursor();
    EXPECT_FALSE(dialog->Dump().contains("tip\t"));
}
