#include "results/chart/chart_link.h"

#include "results/chart/chart_data.h"
#include "results/chart/dlg_graph.h"
#include "results/output_table.h"
#include "results/output_table_hooks.h"
#include "ui/prompt.h"

#include <QPointer>

#include <new>

namespace tolvex {

namespace {

// Lives as a child of its grid, so the dialog goes with the grid.
class GraphLink : public QObject, public GridChartLink {
  public:
    explicit GraphLink(COutputTable *grid) : QObject(grid) { setObjectName(QStringLiteral("graphLink")); }
    // Goes only with its grid, which is half destroyed by then: the grid
    // is not touched.
    ~GraphLink() override {
        // The dialog may be inside one of its questions or menus now.
        if (dialog_) dialog_->DataGone();
    }
    void markOutOfDate() override {
        if (dialog_) dialog_->markOutOfDate();
    }
    // The grid moved on: the dialog lets go of its columns at once and goes.
    void closeChart() override {
        if (!dialog_) return;
        CDlgGraph *d = dialog_.data();
        dialog_.clear();
        d->DataGone();
    }
    QPointer<CDlgGraph> dialog_;
};

GraphLink *linkOf(const COutputTable *grid) {
    return grid ? grid->findChild<GraphLink *>(QStringLiteral("graphLink"), Qt::FindDirectChildrenOnly)
                : nullptr;
}

} // namespace

bool CanPlot(const COutputTable *grid) {
    if (!grid) return false;
    const CKTableRenderer *r = grid->renderer();
    std::vector<int> types;
    for (int c = r->hasIndexColumn() ? 1 : 0; c < r->columnCount(); ++c) {
        kdb::K v = r->columnVector(c);
        types.push_back(v ? v->t : 0);
    }
    return ChartCanPlot(r->keyTable() != nullptr, r->rows(), types);
}

CDlgGraph *GraphDialogOf(const COutputTable *grid) {
    GraphLink *link = linkOf(grid);
    return link ? link->dialog_.data() : nullptr;
}

CDlgGraph *PlotResult(COutputTable *grid) {
    if (!CanPlot(grid)) return nullptr;
    GraphLink *link = linkOf(grid);
    if (!link) link = new GraphLink(grid);
    grid->setChartLink(link);
    CDlgGraph *d = link->dialog_.data();
    if (d && (d->outOfDate() || (d->chartedKeyTable() && d->chartedKeyTable() != grid->keyTable()))) {
        link->closeChart();
        d = nullptr;
    }
    if (!d) {
        try {
            d = new CDlgGraph(grid);
        } catch (const std::bad_alloc &) {
            Prompt::message(QStringLiteral("Error Creating Graph Dialog Object"), QString());
            return nullptr;
        }
        link->dialog_ = d;
    }
    d->show();
    d->raise();
    d->activateWindow();
    // The chart shows at once; "Chart!" draws it again after changes.
    d->DrawOnOpen();
    return d;
}

void InstallChartHooks() {
    GridHooks &h = gridHooks();
    h.canPlot = [](const COutputTable *grid) { return CanPlot(grid); };
    h.plot = [](COutputTable *grid) { PlotResult(grid); };
}

} // namespace tolvex
