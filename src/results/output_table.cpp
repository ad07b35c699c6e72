/*
 * Fills the result grid from a kdb+ value and keeps the view in order after each change. SetResult
 * picks a layout by type: tables go in as they are, dictionaries become a key table and a value
 * table (built with makeTable when a side is no table), and lists get an index column, either at
 * once or on a pool thread through startList. A value that is shown goes through ClearGrid, then
 * one or two AddTable calls, then newValueShown. ClearGrid bumps listGeneration_, which is how a
 * list still being built learns it was overtaken. Column widths come from a sample of rows, and
 * clickHeader re-sorts while keeping the selected and focused rows by their underlying row
 * numbers.
 */
#include "results/output_table.h"

#include "base/settings.h"
#include "results/grid_export.h"
#include "results/kt_view.h"
#include "results/output_table_copy.h"
#include "results/output_table_hooks.h"
#include "ui/fonts_colors.h"
#include "ui/prompt.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QThreadPool>
#include <algorithm>
#include <climits>
#include <functional>
#include <utility>

namespace tolvex {

using namespace kdb;

namespace {

// A table made of the given columns (each already referenced for the
// table), or null when the kdb+ layer refuses it.
K makeTable(std::initializer_list<const char *> names, std::initializer_list<K> columns) {
    // The names become a symbol list and the columns a mixed list; xD joins them into a dictionary
    // and xT turns that into a table.
    K n = ktn(KSym, static_cast<int64_t>(names.size()));
    int i = 0;
    for (const char *name : names) kS(n)[i++] = ss(name);
    K c = ktn(KMixed, static_cast<int64_t>(columns.size()));
    i = 0;
    for (K col : columns) kK(c)[i++] = col;
    K d = xD(n, c);
    // When xD gives null, xT is never called and null is returned.
    return d ? xT(d) : nullptr;
}

// The grid's table of a list: its items numbered in an "index" column.
K listTable(K list) {
    const int64_t n = list->n;
    K index = ktn(KInt, n);
    // No reference has been taken on the list yet, so a failed index allocation leaves nothing to
    // release.
    if (!index) return nullptr;
    // The index runs 0 to n-1: a list of 3 items gets 0 1 2 beside its items.
    for (int64_t i = 0; i < n; ++i) kI(index)[i] = static_cast<int32_t>(i);
    // r1 gives the table its own reference to the list; the caller keeps its own.
    return makeTable({"index", "value"}, {index, r1(list)});
}

// A table that lives on disk: symbol column names and a symbol atom.
bool isOnDiskTable(K table) {
    K d = tableDict(table);
    return d && d->t == KDict && dictKeys(d)->t == KSym && dictValues(d)->t == -KSym;
}

} // namespace

bool CanShowInGrid(K value) {
    // Types 0 to 19 are the lists: a list of type 7 is shown, while an atom of type -7 or anything
    // of type 20 or above is not.
    if (!value) return false;
    if (value->t == KTable) return !isOnDiskTable(value);
    return value->t == KDict || (value->t >= 0 && value->t < 20);
}

COutputTable::COutputTable(QWidget *parent)
    : QAbstractItemView(parent), model_(new CKTableRenderer(this)),
      header_(new QHeaderView(Qt::Horizontal, this)) {
    // The model and the header are made in the initialiser list and parented to the grid; the
    // header is given the same model so its sections match the grid's columns.
    setObjectName(QStringLiteral("resultGrid"));
    QAbstractItemView::setModel(model_);
    header_->setModel(model_);
    header_->setSectionsMovable(true);
    header_->setSectionsClickable(true);
    header_->setHighlightSections(false);
    header_->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The sort indicator stays hidden until a sort; clickHeader shows it.
    header_->setSortIndicatorShown(false);
    // A resized column moves every column to its right, so the geometries are recomputed before
    // the repaint; a moved column only needs a repaint.
    connect(header_, &QHeaderView::sectionResized, this, [this]() {
        updateGeometries();
        viewport()->update();
    });
    connect(header_, &QHeaderView::sectionMoved, this, [this]() { viewport()->update(); });
    connect(header_, &QHeaderView::geometriesChanged, this, [this]() { updateGeometries(); });
    connect(header_, &QHeaderView::sectionClicked, this, &COutputTable::clickHeader);

    setSelectionBehavior(SelectRows);
    setSelectionMode(ExtendedSelection);
    setEditTriggers(NoEditTriggers);
    setHorizontalScrollMode(ScrollPerPixel);
    setVerticalScrollMode(ScrollPerItem);
    setDragEnabled(false);
    // The selection stays visible when the grid has no focus.
    QPalette p = palette();
    p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Active, QPalette::Highlight));
    p.setColor(QPalette::Inactive, QPalette::HighlightedText,
               p.color(QPalette::Active, QPalette::HighlightedText));
    setPalette(p);
    ApplyFontsAndColours();
    updateRowHeight();
}

COutputTable::~COutputTable() {
    // A copy still running reads what this grid showed; it stops first.
    copyJob_.reset();
}

void COutputTable::ApplyFontsAndColours() {
    setFont(FontsColors().font(GridFont));
    model_->refreshSettings();
    viewport()->update();
}

// ---------------------------------------------------------------------------
// Content
// ---------------------------------------------------------------------------

void COutputTable::closeChart() {
    // While SetResult runs, chartClosed_ is set, so the ClearGrid and AddTable calls it makes do
    // not close the chart again.
    if (chart_ && !chartClosed_) {
        chart_->markOutOfDate();
        chart_->closeChart();
    }
}

void COutputTable::SetResult(K value, const CResultInfo *info) {
    closeChart();
    // The chart hears of this change once, not again from each step.
    chartClosed_ = true;
    // The guard resets chartClosed_ on every way out of SetResult, the early returns included, so
    // later calls close the chart again.
    struct Reopen {
        bool &flag;
        ~Reopen() { flag = false; }
    } reopen{chartClosed_};
    if (!value) {
        ClearGrid();
        return;
    }
    // The value already shown is not rebuilt; a grid in the Grid View asks for its pane to be
    // brought forward instead.
    if (value == model_->keyTable()) {
        if (inGridView_) emit bringForwardRequested();
        return;
    }
    const CResultInfo inf = info ? *info : ActiveResultInfo();
    const KResult held = HoldGridValue(value); // the value may be what the grid is about to drop
    if (value->t == KTable) {
        // A table on disk leaves the grid's content as it is.
        if (isOnDiskTable(value)) return;
        ClearGrid();
        AddTable(value, QStringLiteral("Table"), value, &inf);
    } else if (value->t == KDict) {
        // Four cases: both sides tables (a keyed table) add both; a table of keys gets its values
        // wrapped in a "value" column; a table of values gets its keys wrapped in a "key" column;
        // neither makes one table of "key" and "value". For `a`b!1 2 that is one table with rows
        // (a, 1) and (b, 2).
        K keys = dictKeys(value), values = dictValues(value);
        const bool keyTable = keys->t == KTable, valueTable = values->t == KTable;
        const QString label = keyTable && valueTable ? QStringLiteral("Table") : QStringLiteral("Dict");
        // The tables to add; a synthetic one the kdb+ layer refuses (values
        // that are no list) leaves the grid as it is.
        KResult synthetic;
        K first = keys, second = values;
        if (keyTable && !valueTable)
            synthetic = AdoptGridValue(makeTable({"value"}, {r1(values)})), second = synthetic.get();
        else if (!keyTable && valueTable)
            synthetic = AdoptGridValue(makeTable({"key"}, {r1(keys)})), first = synthetic.get();
        else if (!keyTable)
            synthetic = AdoptGridValue(makeTable({"key", "value"}, {r1(keys), r1(values)})),
            first = synthetic.get(), second = nullptr;
        // A null first means the synthetic table failed; with a table of keys a null second means
        // the value table failed. When neither side is a table, second is null on purpose and the
        // check lets it through. ClearGrid comes only after this, so a failure keeps the old
        // content.
        if (!first || (keyTable && !second)) return;
        ClearGrid();
        AddTable(first, label, value, &inf);
        if (second) AddTable(second, label, value, &inf);
    } else if (value->t >= 0 && value->t < 20) {
        // ListOnWorkerMin is 1 << 20, so a list of 1,048,576 items or more is indexed on a pool
        // thread.
        if (value->n >= ListOnWorkerMin) {
            startList(value, inf);
            return;
        }
        const KResult synthetic = AdoptGridValue(listTable(value));
        // A failed index table returns before ClearGrid, keeping what the grid showed.
        if (!synthetic) return;
        ClearGrid();
        AddTable(synthetic.get(), QStringLiteral("List"), value, &inf);
    } else {
        return; // atoms, enumerations, functions: the grid keeps what it shows
    }
    // Reached only on the paths that added tables.
    newValueShown();
}

void COutputTable::newValueShown() {
    // The history hook runs only for a grid that records history and only when the hook is set.
    if (recordsHistory_ && gridHooks().addToHistory) gridHooks().addToHistory(this);
    startAtTop();
}

void COutputTable::startList(K value, const CResultInfo &info) {
    // What the grid showed is not this result: it goes at once.
    ClearGrid();
    // ClearGrid has just set listPending_ to false, so it is set after it. The job keeps this
    // generation number; any later startList or ClearGrid raises the counter, and the job's result
    // is then dropped.
    const quint64 generation = ++listGeneration_;
    listPending_ = true;
    struct Job {
        KResult list;
        K table = nullptr;
        CResultInfo info;
    };
    auto job = std::make_shared<Job>();
    // The job holds its own reference so the list outlives the caller's value while the pool
    // thread reads it.
    job->list = HoldGridValue(value);
    job->info = info;
    // The grid may be destroyed before the job ends; self is then null.
    QPointer<COutputTable> self(this);
    QThreadPool::globalInstance()->start([self, job, generation] {
        job->table = listTable(job->list.get());
        // The reply is queued to qApp rather than to the grid, so it runs on the interface thread
        // even when the grid is gone and can release the table.
        QMetaObject::invokeMethod(
            qApp,
            [self, job, generation] {
                // Both are let go here, whichever thread drops the job last.
                const KResult list = std::move(job->list);
                K table = std::exchange(job->table, nullptr);
                // A destroyed grid or a newer generation: the made table is released and nothing
                // is shown.
                if (!self || generation != self->listGeneration_) {
                    if (table) r0(table);
                    return;
                }
                self->listPending_ = false;
                // A null table (the index could not be made) leaves the grid empty, as startList
                // left it, with no list pending.
                const KResult synthetic = AdoptGridValue(table);
                if (!synthetic) return;
                self->ClearGrid();
                // The list itself is passed as the owner of the table made from it.
                self->AddTable(synthetic.get(), QStringLiteral("List"), list.get(), &job->info);
                self->newValueShown();
            },
            Qt::QueuedConnection);
    });
}

void COutputTable::ClearGrid() {
    ++listGeneration_; // a list being made is not shown
    listPending_ = false;
    closeChart();
    emit cleared();
    // The rows are gone, so the sort arrow and the hit cell go with them.
    header_->setSortIndicatorShown(false);
    model_->clear();
    hitRow_ = hitColumn_ = -1;
}

void COutputTable::AddTable(K table, const QString &label, K owner, const CResultInfo *info) {
    if (!table) return;
    closeChart();
    const CResultInfo inf = info ? *info : ActiveResultInfo();
    // A keyed table calls this twice after one ClearGrid; each call adds to what the model already
    // holds.
    model_->addTable(table, label, owner, inf);
    header_->setSortIndicatorShown(false);
    hitRow_ = hitColumn_ = -1;
    postRowCount();
}

void COutputTable::SetSource(std::shared_ptr<const GridSource> source, const QString &label,
                             const CResultInfo &info) {
    // The grid is cleared first, so a null source leaves it empty.
    ClearGrid();
    if (!source) return;
    model_->setSource(std::move(source), label, info);
    postRowCount();
    startAtTop();
}

void COutputTable::SetOwner(K value) {
    model_->setOwner(value);
}

// A new result starts at the top, on its first row, with its columns sized
// from its own rows.
void COutputTable::startAtTop() {
    // The current index goes to row 0 in the leftmost shown column (logicalIndex(0) follows any
    // dragged order), without selecting anything.
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    if (model_->rows() > 0 && model_->columnCount() > 0)
        selectionModel()->setCurrentIndex(model_->index(0, header_->logicalIndex(0)),
                                          QItemSelectionModel::NoUpdate);
    AutoSizeColumns();
}

void COutputTable::postRowCount() {
    // Queued, so the report and the repaint run after the current call; with this as context, the
    // call is dropped if the grid is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this]() {
            emit rowCountReported(model_->displayLabel());
            viewport()->update();
        },
        Qt::QueuedConnection);
}

void COutputTable::AutoSizeColumns() {
    // Updates are off while each section is resized and then restored to what they were, not
    // forced on.
    const bool updates = updatesEnabled();
    setUpdatesEnabled(false);
    const std::vector<int> rows = sizingRows();
    for (int c = 0; c < model_->columnCount(); ++c)
        header_->resizeSection(c, qMax(header_->sectionSizeHint(c), columnWidth(c, rows)));
    setUpdatesEnabled(updates);
}

std::vector<int> COutputTable::sizingRows() const {
    // Measuring every row would cost per row: the first screen, the screen
    // in sight, the last screen and an even sample of the rest stand for
    // the column.
    const int rows = model_->rows();
    // A screen is at least 50 rows. With 10,000 rows and 30 in sight: rows 0–49, the screen at the
    // top row, rows 9,950–9,999, and since 10,000 > 150, 400 samples 25 rows apart; duplicates are
    // removed after sorting. An empty grid gives no rows.
    const int screen = qMax(visibleRowCount() + 1, 50);
    std::vector<int> out;
    auto span = [&](int first) {
        // The clamp keeps a span in range: with 30 rows, span(rows - screen) starts at 0.
        first = qBound(0, first, qMax(0, rows - 1));
        for (int r = first; r < qMin(rows, first + screen); ++r) out.push_back(r);
    };
    span(0);
    span(topRow());
    span(rows - screen);
    constexpr int Sample = 400;
    if (rows > 3 * screen) {
        const double step = double(rows) / Sample;
        for (int i = 0; i < Sample; ++i) out.push_back(qMin(rows - 1, int(i * step)));
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// The text measures pick one row; only that row goes through the delegate, which adds its margins.
int COutputTable::columnWidth(int column, const std::vector<int> &rows) const {
    // The text measures pick the widest cell; the delegate then sizes that
    // one cell with its margins.
    const QFontMetrics metrics = fontMetrics();
    int widest = -1, widestRow = -1;
    for (int r : rows) {
        const int w = metrics.horizontalAdvance(model_->cellText(r, column));
        // Only a strictly wider cell replaces the widest, so on a tie the first row wins.
        if (w > widest) widest = w, widestRow = r;
    }
    // No rows gives 0, and AutoSizeColumns then keeps the title's width.
    if (widestRow < 0) return 0;
    QStyleOptionViewItem opt;
    const_cast<COutputTable *>(this)->initViewItemOption(&opt);
    return itemDelegate()->sizeHint(opt, model_->index(widestRow, column)).width() + 1; // grid line
}

int COutputTable::sizeHintForColumn(int column) const {
    // Qt's own column sizing uses the same sample as AutoSizeColumns.
    return columnWidth(column, sizingRows());
}

void COutputTable::widenColumnsToFit() {
    std::vector<int> rows;
    const int first = topRow();
    // Only the rows in sight are measured, and a column is only ever widened here, never narrowed.
    for (int r = first; r < qMin(model_->rows(), first + visibleRowCount() + 1); ++r) rows.push_back(r);
    for (int c = 0; c < model_->columnCount(); ++c) {
        const int width = columnWidth(c, rows);
        if (width > header_->sectionSize(c)) header_->resizeSection(c, width);
    }
}

void COutputTable::setHitCell(int row, int column) {
    hitRow_ = row;
    hitColumn_ = column;
}

// ---------------------------------------------------------------------------
// Sorting
// ---------------------------------------------------------------------------

void COutputTable::clickHeader(int column) {
    auto showIndicator = [this]() {
        // Unsorted (direction 0 or no column) hides the arrow; otherwise a positive direction
        // shows ascending and a negative one descending.
        if (model_->sortDirection() == 0 || model_->sortColumn() < 0) {
            header_->setSortIndicatorShown(false);
            header_->setSortIndicator(-1, Qt::AscendingOrder);
        } else {
            header_->setSortIndicatorShown(true);
            header_->setSortIndicator(model_->sortColumn(),
                                      model_->sortDirection() > 0 ? Qt::AscendingOrder : Qt::DescendingOrder);
        }
    };
    // Out-of-range and index columns do not sort; the arrow is only brought in line with the
    // model.
    if (column < 0 || column >= model_->columnCount() || model_->isIndexColumn(column)) {
        showIndicator();
        return;
    }
    const int rows = model_->rows();
    // Remember the selected and focused rows by their underlying rows.
    const RowRanges selected = selectedRowRanges();
    std::vector<bool> marked;
    if (!selected.empty()) {
        marked.assign(static_cast<size_t>(rows), false);
        for (const auto &[a, b] : selected)
            for (int r = a; r <= b; ++r) marked[static_cast<size_t>(model_->underlyingRow(r))] = true;
    }
    const QModelIndex current = currentIndex();
    const int focused = current.isValid() ? model_->underlyingRow(current.row()) : -1;
    const int focusedColumn = current.isValid() ? current.column() : 0;
    // The selection is cleared before the sort so no stale display positions remain.
    selectionModel()->clear();

    model_->clickSort(column);

    if (!marked.empty()) {
        RowRanges ranges;
        // Marked positions are scanned in the new order and neighbours merged: marks at positions
        // 4, 5 and 9 give [4, 5] and [9, 9].
        for (int p = 0; p < rows; ++p) {
            if (!marked[static_cast<size_t>(model_->underlyingRow(p))]) continue;
            if (!ranges.empty() && ranges.back().second == p - 1)
                ranges.back().second = p;
            else
                ranges.emplace_back(p, p);
        }
        selectRowRanges(ranges);
    }
    if (focused >= 0) {
        // The focused row is found by a linear search, made current without changing the
        // selection, and scrolled into sight.
        for (int p = 0; p < rows; ++p) {
            if (model_->underlyingRow(p) != focused) continue;
            const QModelIndex at = model_->index(p, focusedColumn);
            selectionModel()->setCurrentIndex(at, QItemSelectionModel::NoUpdate);
            scrollTo(at);
            break;
        }
    }
    // Other values come into sight: the columns grow to fit them.
    widenColumnsToFit();
    showIndicator();
    viewport()->update();
}

// ---------------------------------------------------------------------------
// Selection and columns
// ---------------------------------------------------------------------------

RowRanges COutputTable::selectedRowRanges() const {
    RowRanges ranges;
    if (!selectionModel()) return ranges;
    // Only top and bottom are taken, since whole rows are selected; the ranges may overlap or
    // touch.
    for (const QItemSelectionRange &r : selectionModel()->selection())
        if (r.isValid()) ranges.emplace_back(r.top(), r.bottom());
    // Sorting then merging overlapping or adjacent ranges: [5, 7], [2, 3] and [4, 4] become [2,
    // 7].
    std::sort(ranges.begin(), ranges.end());
    RowRanges merged;
    for (const auto &r : ranges) {
        if (!merged.empty() && r.first <= merged.back().second + 1)
            merged.back().second = qMax(merged.back().second, r.second);
        else
            merged.push_back(r);
    }
    return merged;
}

void COutputTable::selectRowRanges(const RowRanges &ranges) {
    const int columns = model_->columnCount();
    // No columns means no cells to select; otherwise each range spans every column.
    if (columns == 0) return;
    QItemSelection selection;
    for (const auto &[a, b] : ranges) selection.select(model_->index(a, 0), model_->index(b, columns - 1));
    selectionModel()->select(selection, QItemSelectionModel::Select);
}

std::vector<int> COutputTable::columnsInDisplayOrder() const {
    std::vector<int> columns;
    for (int v = 0; v < header_->count(); ++v) {
        // Visual positions are mapped to logical columns, and hidden columns are left out.
        const int logical = header_->logicalIndex(v);
        if (logical >= 0 && !header_->isSectionHidden(logical)) columns.push_back(logical);
    }
    return columns;
}

} // namespace tolvex
