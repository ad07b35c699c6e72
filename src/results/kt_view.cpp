/*
 * Builds the hidden Grid View dock around one output table. The dock shows and raises itself when
 * the table reports a row count or asks to be brought forward. The most recently constructed pane
 * is recorded in a file-level pointer that instance() returns.
 */
#include "results/kt_view.h"

#include "results/output_table.h"

namespace tolvex {

namespace {
CKTableView *g_instance = nullptr;
const QString kCaption = QStringLiteral("Grid View");
} // namespace

CKTableView::CKTableView(QWidget *parent) : QDockWidget(kCaption, parent), grid_(new COutputTable(this)) {
    setObjectName(QStringLiteral("GridView"));
    grid_->setObjectName(QStringLiteral("gridViewTable"));
    grid_->setInGridView(true);
    setWidget(grid_);
    hide();
    // Each reported row count puts its label into the title and brings the pane forward; a cleared
    // grid restores the plain caption.
    connect(grid_, &COutputTable::rowCountReported, this, [this](const QString &label) {
        setWindowTitle(kCaption + QStringLiteral(" (") + label + QLatin1Char(')'));
        show();
        raise();
    });
    connect(grid_, &COutputTable::cleared, this, [this]() { setWindowTitle(kCaption); });
    connect(grid_, &COutputTable::bringForwardRequested, this, [this]() {
        show();
        raise();
    });
    g_instance = this;
}

CKTableView::~CKTableView() {
    // The pointer is cleared only if it still names this pane, so destroying an older pane leaves
    // a newer one reachable.
    if (g_instance == this) g_instance = nullptr;
}

CKTableView *CKTableView::instance() {
    return g_instance;
}

} // namespace tolvex
