#include "results/output_table.h"

#include "base/settings.h"
#include "results/grid_export.h"
#include "results/kt_view.h"
#include "results/output_table_hooks.h"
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
#include <algorithm>
#include <climits>
#include <functional>

namespace tolvex {

using namespace kdb;

namespace {

// A table made of the given columns (each already referenced for the
// table), or null when the kdb+ layer refuses it.
K makeTable(std::initializer_list<const char *> names, std::initializer_list<K> columns) {
    K n = ktn(KSym, static_cast<int64_t>(names.size()));
    int i = 0;
    for (const char *name : names) kS(n)[i++] = ss(name);
    K c = ktn(KMixed, static_cast<int64_t>(columns.size()));
    i = 0;
    for (K col : columns) kK(c)[i++] = col;
    K d = xD(n, c);
    return d ? xT(d) : nullptr;
}

// A table that lives on disk: symbol column names and a symbol atom.
bool isOnDiskTable(K table) {
    K d = tableDict(table);
    return d && d->t == KDict && dictKeys(d)->t == KSym && dictValues(d)->t == -KSym;
}

// A menu label part: at most 18 characters, "&" kept literal.
QString menuPart(const QString &text) {
    QString t = text.size() > 18 ? text.left(15) + QStringLiteral("...") : text;
    t.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return t;
}

int floorDiv(int a, int b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

COutputTable *gridViewGrid() {
    CKTableView *view = CKTableView::instance();
    return view ? view->grid() : nullptr;
}

// Holds one reference for the length of a call.
struct Hold {
    K x;
    explicit Hold(K v) : x(v ? r1(v) : nullptr) {}
    ~Hold() { ReleaseGridValue(x); }
    Hold(const Hold &) = delete;
    Hold &operator=(const Hold &) = delete;
};

} // namespace

COutputTable::COutputTable(QWidget *parent)
    : QAbstractItemView(parent), model_(new CKTableRenderer(this)),
      header_(new QHeaderView(Qt::Horizontal, this)) {
    setObjectName(QStringLiteral("resultGrid"));
    QAbstractItemView::setModel(model_);
    header_->setModel(model_);
    header_->setSectionsMovable(true);
    header_->setSectionsClickable(true);
    header_->setHighlightSections(false);
    header_->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header_->setSortIndicatorShown(false);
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
    updateRowHeight();
}

COutputTable::~COutputTable() = default;

// ---------------------------------------------------------------------------
// Content
// ---------------------------------------------------------------------------

void COutputTable::SetResult(K value, const CResultInfo *info) {
    if (chart_) {
        chart_->markOutOfDate();
        chart_->closeChart();
    }
    if (!value) {
        ClearGrid();
        return;
    }
    if (value == model_->keyTable()) {
        if (inGridView_) emit bringForwardRequested();
        return;
    }
    const CResultInfo inf = info ? *info : ActiveResultInfo();
    Hold hold(value); // the value may be what the grid is about to drop
    if (value->t == KTable) {
        if (isOnDiskTable(value)) return;
        ClearGrid();
        AddTable(value, QStringLiteral("Table"), value, &inf);
    } else if (value->t == KDict) {
        K keys = dictKeys(value), values = dictValues(value);
        const bool keyTable = keys->t == KTable, valueTable = values->t == KTable;
        const QString label = keyTable && valueTable ? QStringLiteral("Table") : QStringLiteral("Dict");
        // The tables to add; a synthetic one the kdb+ layer refuses (values
        // that are no list) leaves the grid as it is.
        Hold synthetic(nullptr);
        K first = keys, second = values;
        if (keyTable && !valueTable)
            second = synthetic.x = makeTable({"value"}, {r1(values)});
        else if (!keyTable && valueTable)
            first = synthetic.x = makeTable({"key"}, {r1(keys)});
        else if (!keyTable)
            first = synthetic.x = makeTable({"key", "value"}, {r1(keys), r1(values)}), second = nullptr;
        if (!first || (keyTable && !second)) return;
        ClearGrid();
        AddTable(first, label, value, &inf);
        if (second) AddTable(second, label, value, &inf);
    } else if (value->t >= 0 && value->t < 20) {
        const int64_t n = value->n;
        K index = ktn(KInt, n);
        for (int64_t i = 0; i < n; ++i) kI(index)[i] = static_cast<int32_t>(i);
        Hold synthetic(nullptr);
        synthetic.x = makeTable({"index", "value"}, {index, r1(value)});
        if (!synthetic.x) return;
        ClearGrid();
        AddTable(synthetic.x, QStringLiteral("List"), value, &inf);
    } else {
        return; // atoms, enumerations, functions: the grid keeps what it shows
    }
    if (recordsHistory_ && gridHooks().addToHistory) gridHooks().addToHistory(this);
    AutoSizeColumns();
}

void COutputTable::ClearGrid() {
    emit cleared();
    header_->setSortIndicatorShown(false);
    model_->clear();
    hitRow_ = hitColumn_ = -1;
}

void COutputTable::AddTable(K table, const QString &label, K owner, const CResultInfo *info) {
    if (!table) return;
    const CResultInfo inf = info ? *info : ActiveResultInfo();
    model_->addTable(table, label, owner, inf);
    header_->setSortIndicatorShown(false);
    hitRow_ = hitColumn_ = -1;
    postRowCount();
}

void COutputTable::SetOwner(K value) {
    model_->setOwner(value);
}

void COutputTable::postRowCount() {
    QMetaObject::invokeMethod(
        this,
        [this]() {
            emit rowCountReported(model_->displayLabel());
            viewport()->update();
        },
        Qt::QueuedConnection);
}

void COutputTable::AutoSizeColumns() {
    const bool updates = updatesEnabled();
    setUpdatesEnabled(false);
    for (int c = 0; c < model_->columnCount(); ++c)
        header_->resizeSection(c, qMax(header_->sectionSizeHint(c), sizeHintForColumn(c)));
    setUpdatesEnabled(updates);
}

int COutputTable::sizeHintForColumn(int column) const {
    // The rows in sight (at least the first few when the grid is small or
    // hidden) stand for the column: measuring every row would cost per row.
    const int first = topRow();
    const int last = qMin(model_->rows(), first + qMax(visibleRowCount() + 1, 50));
    QStyleOptionViewItem opt;
    const_cast<COutputTable *>(this)->initViewItemOption(&opt);
    int width = 0;
    for (int r = first; r < last; ++r)
        width = qMax(width, itemDelegate()->sizeHint(opt, model_->index(r, column)).width());
    return width + 1; // grid line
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
        if (model_->sortDirection() == 0 || model_->sortColumn() < 0) {
            header_->setSortIndicatorShown(false);
            header_->setSortIndicator(-1, Qt::AscendingOrder);
        } else {
            header_->setSortIndicatorShown(true);
            header_->setSortIndicator(model_->sortColumn(),
                                      model_->sortDirection() > 0 ? Qt::AscendingOrder : Qt::DescendingOrder);
        }
    };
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
    selectionModel()->clear();

    model_->clickSort(column);

    if (!marked.empty()) {
        RowRanges ranges;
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
        for (int p = 0; p < rows; ++p) {
            if (model_->underlyingRow(p) != focused) continue;
            const QModelIndex at = model_->index(p, focusedColumn);
            selectionModel()->setCurrentIndex(at, QItemSelectionModel::NoUpdate);
            scrollTo(at);
            break;
        }
    }
    showIndicator();
    viewport()->update();
}

// ---------------------------------------------------------------------------
// Selection and columns
// ---------------------------------------------------------------------------

RowRanges COutputTable::selectedRowRanges() const {
    RowRanges ranges;
    if (!selectionModel()) return ranges;
    for (const QItemSelectionRange &r : selectionModel()->selection())
        if (r.isValid()) ranges.emplace_back(r.top(), r.bottom());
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
    if (columns == 0) return;
    QItemSelection selection;
    for (const auto &[a, b] : ranges) selection.select(model_->index(a, 0), model_->index(b, columns - 1));
    selectionModel()->select(selection, QItemSelectionModel::Select);
}

std::vector<int> COutputTable::columnsInDisplayOrder() const {
    std::vector<int> columns;
    for (int v = 0; v < header_->count(); ++v) {
        const int logical = header_->logicalIndex(v);
        if (logical >= 0 && !header_->isSectionHidden(logical)) columns.push_back(logical);
    }
    return columns;
}

// ---------------------------------------------------------------------------
// Copy and export
// ---------------------------------------------------------------------------

void COutputTable::CopyRows(bool withHeaders) {
    const bool headers = CopyIncludesHeaders(withHeaders, GetSettingInt(key::QCopyHeaders) != 0, false);
    const CopyTexts texts = BuildCopyTexts(*model_, columnsInDisplayOrder(), selectedRowRanges(), headers);
    PutOnClipboard(texts, font().family(), GetSettingInt(key::CopyInHTML) != 0);
}

void COutputTable::CopyCell() {
    if (hitRow_ < 0 || hitColumn_ < 0 || hitRow_ >= model_->rows() || hitColumn_ >= model_->columnCount())
        return;
    PutOnClipboard(BuildCellCopyTexts(*model_, hitRow_, hitColumn_), font().family(),
                   GetSettingInt(key::CopyInHTML) != 0);
}

void COutputTable::CopyColumn() {
    if (hitColumn_ < 0 || hitColumn_ >= model_->columnCount()) return;
    const bool headers = CopyIncludesHeaders(false, GetSettingInt(key::QCopyHeaders) != 0, false);
    const CopyTexts texts = BuildCopyTexts(*model_, {hitColumn_}, selectedRowRanges(), headers);
    PutOnClipboard(texts, font().family(), GetSettingInt(key::CopyInHTML) != 0);
}

void COutputTable::ExportCsv(bool selectionOnly) {
#ifdef Q_OS_WIN
    const QString proposed = QStringLiteral("c:\\test.csv");
#else
    const QString proposed = QDir::home().filePath(QStringLiteral("test.csv"));
#endif
    QString path =
        Prompt::saveFile(QStringLiteral("Save As"), proposed,
                         QStringLiteral("Comma separated Files (*.csv);;All Files (*)"), this, true);
    if (path.isEmpty()) return;
    if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".csv");
    QString separator = GetSettingString(key::CSVSeparator);
    if (separator.isEmpty()) separator = QStringLiteral(",");
    RowRanges rows;
    if (selectionOnly)
        rows = selectedRowRanges();
    else if (model_->rows() > 0)
        rows.emplace_back(0, model_->rows() - 1);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QString error;
    const bool ok = WriteCsvFile(path, *model_, rows, separator, &error);
    QApplication::restoreOverrideCursor();
    if (!ok) Prompt::error(error, QStringLiteral("Error"), this);
}

QString COutputTable::ExportExcel() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QString error;
    const QString path = WriteTemporaryExport(BuildSpreadsheet(*model_), QStringLiteral(".xml"), &error);
    QApplication::restoreOverrideCursor();
    if (path.isEmpty()) {
        Prompt::error(error, QStringLiteral("Error"), this);
        return path;
    }
    OpenWithDesktop(QUrl::fromLocalFile(path));
    return path;
}

QString COutputTable::OpenInBrowser() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QString error;
    const QString path =
        WriteTemporaryExport(BuildBrowserPage(*model_, font().family()), QStringLiteral(".html"), &error);
    QApplication::restoreOverrideCursor();
    if (path.isEmpty()) {
        Prompt::error(error, QStringLiteral("Error"), this);
        return path;
    }
    OpenWithDesktop(QUrl::fromLocalFile(path));
    return path;
}

// ---------------------------------------------------------------------------
// Grid View
// ---------------------------------------------------------------------------

void COutputTable::SendTableToGridView() {
    COutputTable *target = gridViewGrid();
    if (!target) return;
    Hold source(model_->owner() ? model_->owner() : model_->keyTable());
    const CResultInfo info = model_->info();
    target->SetResult(source.x, &info);
}

void COutputTable::SendCellToGridView() {
    COutputTable *target = gridViewGrid();
    if (!target) return;
    Hold cell(CellValue(hitRow_, hitColumn_));
    Hold source(model_->owner() ? model_->owner() : model_->keyTable());
    const CResultInfo info = model_->info();
    target->SetResult(cell.x, &info);
    if (cell.x)
        target->SetOwner(source.x);
    else
        target->ClearGrid();
}

void COutputTable::ShowUnderlyingObject() {
    if (!model_->owner()) return;
    Hold owner(model_->owner());
    SetResult(owner.x, nullptr);
}

// ---------------------------------------------------------------------------
// Menu, mouse and keys
// ---------------------------------------------------------------------------

QMenu *COutputTable::createContextMenu(QWidget *parent) {
    auto *menu = new QMenu(parent ? parent : this);
    auto add = [](QMenu *m, const QString &text, const char *name, bool enabled, std::function<void()> f) {
        QAction *a = m->addAction(text);
        a->setObjectName(QLatin1String(name));
        a->setEnabled(enabled);
        QObject::connect(a, &QAction::triggered, m, [f]() { f(); });
        return a;
    };
    const GridHooks &hooks = gridHooks();
    const bool hit =
        hitRow_ >= 0 && hitColumn_ >= 0 && hitRow_ < model_->rows() && hitColumn_ < model_->columnCount();
    K source = model_->owner() ? model_->owner() : model_->keyTable();

    QMenu *copy = menu->addMenu(QStringLiteral("Copy"));
    copy->setObjectName(QStringLiteral("copyMenu"));
    add(copy,
        hit ? QStringLiteral("Copy Ce&ll (%1)").arg(menuPart(model_->cellText(hitRow_, hitColumn_)))
            : QStringLiteral("Copy Ce&ll"),
        "copyCell", hit, [this]() { CopyCell(); });
    add(copy,
        hit ? QStringLiteral("Copy Col&umn (%1)").arg(menuPart(model_->title(hitColumn_)))
            : QStringLiteral("Copy Col&umn"),
        "copyColumn", hit, [this]() { CopyColumn(); });
    add(copy, QStringLiteral("&Copy Row(s)\tCtrl+C"), "copyRows", true, [this]() { CopyRows(false); });
    add(copy,
        GetSettingInt(key::QCopyHeaders) != 0 ? QStringLiteral("Copy Row(s) without Headers")
                                              : QStringLiteral("Copy Row(s) with Headers"),
        "copyRowsHeaders", true, [this]() { CopyRows(true); });
    menu->addSeparator();
    add(menu, QStringLiteral("Export &Selection to CSV..."), "exportSelectionCsv", true,
        [this]() { ExportCsv(true); });
    add(menu, QStringLiteral("&Export All to CSV..."), "exportAllCsv", true, [this]() { ExportCsv(false); });
    menu->addSeparator();
    add(menu, QStringLiteral("Select &All\tCtrl+A"), "selectAll", true, [this]() { selectAll(); });
    add(menu, QStringLiteral("Open in browser"), "openInBrowser", true, [this]() { OpenInBrowser(); });
    add(menu, QStringLiteral("Auto si&ze columns\tCtrl+J"), "autoSizeColumns", true,
        [this]() { AutoSizeColumns(); });
    add(menu, QStringLiteral("Show Result Properties"), "showResultProperties",
        !model_->info().query.isEmpty() && bool(hooks.showProperties), [this]() {
            if (gridHooks().showProperties) gridHooks().showProperties(model_->info());
        });
    menu->addSeparator();
    QMenu *send = menu->addMenu(QStringLiteral("Send"));
    send->setObjectName(QStringLiteral("sendMenu"));
    const bool connected = hooks.activeConnection && !hooks.activeConnection().isEmpty();
    add(send, QStringLiteral("Send to Instance..."), "sendToInstance",
        connected && source && bool(hooks.sendToInstance), [this]() {
            K v = model_->owner() ? model_->owner() : model_->keyTable();
            if (v && gridHooks().sendToInstance) gridHooks().sendToInstance(v, model_->info());
        });
    add(send, QStringLiteral("Send to Stash..."), "sendToStash", bool(hooks.sendToStash), [this]() {
        K v = model_->owner() ? model_->owner() : model_->keyTable();
        if (v && gridHooks().sendToStash) gridHooks().sendToStash(v, model_->info());
    });
    add(send, QStringLiteral("Send Table to Grid View"), "sendTableToGridView", true,
        [this]() { SendTableToGridView(); });
    add(send, QStringLiteral("Send Cell to Grid View"), "sendCellToGridView", hit,
        [this]() { SendCellToGridView(); });
    add(menu, QStringLiteral("Show Underlying Object"), "showUnderlyingObject", model_->owner() != nullptr,
        [this]() { ShowUnderlyingObject(); });
    menu->addSeparator();
    add(menu, QStringLiteral("Save to binary..."), "saveToBinary", source && bool(hooks.saveBinary),
        [this]() {
            if (gridHooks().saveBinary) gridHooks().saveBinary(this);
        });
    add(menu, QStringLiteral("Load from binary..."), "loadFromBinary", bool(hooks.loadBinary), [this]() {
        if (gridHooks().loadBinary) gridHooks().loadBinary(this);
    });
    add(menu, QStringLiteral("Plot result..."), "plotResult",
        hooks.canPlot && hooks.plot && hooks.canPlot(this), [this]() {
            if (gridHooks().plot) gridHooks().plot(this);
        });
    return menu;
}

void COutputTable::contextMenuEvent(QContextMenuEvent *event) {
    if (event->reason() == QContextMenuEvent::Mouse) {
        const QModelIndex at = indexAt(viewport()->mapFromGlobal(event->globalPos()));
        setHitCell(at.isValid() ? at.row() : -1, at.isValid() ? at.column() : -1);
    }
    QMenu *menu = createContextMenu(this);
    menu->exec(event->globalPos());
    delete menu;
}

void COutputTable::mouseDoubleClickEvent(QMouseEvent *event) {
    QAbstractItemView::mouseDoubleClickEvent(event);
    const QModelIndex at = indexAt(event->position().toPoint());
    if (!at.isValid()) return;
    setHitCell(at.row(), at.column());
    K v = CellValue(at.row(), at.column());
    if (v && v->t >= 0 && v->t != KChar)
        SendCellToGridView();
    else
        CopyCell();
}

void COutputTable::keyPressEvent(QKeyEvent *event) {
    if (event == QKeySequence::Copy) {
        CopyRows(false);
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_J && event->modifiers() == Qt::ControlModifier) {
        AutoSizeColumns();
        event->accept();
        return;
    }
    QAbstractItemView::keyPressEvent(event);
}

void COutputTable::changeEvent(QEvent *event) {
    QAbstractItemView::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        updateRowHeight();
        updateGeometries();
    }
}

// ---------------------------------------------------------------------------
// The view: fixed-height rows, one scroll step per row
// ---------------------------------------------------------------------------

void COutputTable::updateRowHeight() {
    rowHeight_ = qMax(8, fontMetrics().height() + 4);
}

int COutputTable::topRow() const {
    return verticalScrollBar()->value();
}

int COutputTable::visibleRowCount() const {
    return qMax(1, viewport()->height() / rowHeight_);
}

int COutputTable::horizontalOffset() const {
    return horizontalScrollBar()->value();
}

int COutputTable::verticalOffset() const {
    return static_cast<int>(qMin<int64_t>(int64_t(topRow()) * rowHeight_, INT_MAX));
}

bool COutputTable::isIndexHidden(const QModelIndex &) const {
    return false;
}

QRect COutputTable::visualRect(const QModelIndex &index) const {
    if (!index.isValid() || index.model() != model_) return QRect();
    int64_t y = int64_t(index.row() - topRow()) * rowHeight_;
    const int64_t limit = int64_t(viewport()->height()) + 4 * rowHeight_;
    y = qBound<int64_t>(-4 * rowHeight_, y, limit);
    return QRect(header_->sectionViewportPosition(index.column()), static_cast<int>(y),
                 header_->sectionSize(index.column()), rowHeight_);
}

QModelIndex COutputTable::indexAt(const QPoint &point) const {
    if (point.y() < 0) return QModelIndex();
    const int row = topRow() + point.y() / rowHeight_;
    if (row >= model_->rows()) return QModelIndex();
    const int column = header_->logicalIndexAt(point.x());
    if (column < 0) return QModelIndex();
    return model_->index(row, column);
}

void COutputTable::scrollTo(const QModelIndex &index, ScrollHint hint) {
    if (!index.isValid()) return;
    const int row = index.row();
    const int visible = visibleRowCount();
    int top = topRow();
    switch (hint) {
    case PositionAtTop:
        top = row;
        break;
    case PositionAtBottom:
        top = row - visible + 1;
        break;
    case PositionAtCenter:
        top = row - visible / 2;
        break;
    case EnsureVisible:
        if (row < top)
            top = row;
        else if (row >= top + visible)
            top = row - visible + 1;
        break;
    }
    verticalScrollBar()->setValue(qMax(0, top));
    const int pos = header_->sectionPosition(index.column());
    const int size = header_->sectionSize(index.column());
    const int left = horizontalScrollBar()->value();
    const int width = viewport()->width();
    if (pos < left)
        horizontalScrollBar()->setValue(pos);
    else if (pos + size > left + width)
        horizontalScrollBar()->setValue(qMin(pos, pos + size - width));
}

QModelIndex COutputTable::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers) {
    const int rows = model_->rows();
    const int columns = model_->columnCount();
    if (rows == 0 || columns == 0) return QModelIndex();
    const QModelIndex current = currentIndex();
    if (!current.isValid()) return model_->index(0, header_->logicalIndex(0));
    int row = current.row();
    int visual = header_->visualIndex(current.column());
    switch (cursorAction) {
    case MoveUp:
    case MovePrevious:
        --row;
        break;
    case MoveDown:
    case MoveNext:
        ++row;
        break;
    case MovePageUp:
        row -= visibleRowCount();
        break;
    case MovePageDown:
        row += visibleRowCount();
        break;
    case MoveHome:
        row = 0;
        break;
    case MoveEnd:
        row = rows - 1;
        break;
    case MoveLeft:
        --visual;
        break;
    case MoveRight:
        ++visual;
        break;
    }
    row = qBound(0, row, rows - 1);
    visual = qBound(0, visual, columns - 1);
    return model_->index(row, header_->logicalIndex(visual));
}

void COutputTable::setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command) {
    const int rows = model_->rows();
    const int columns = model_->columnCount();
    if (rows == 0 || columns == 0) return;
    const QRect r = rect.normalized();
    const int64_t top = topRow();
    int64_t a = top + floorDiv(r.top(), rowHeight_);
    int64_t b = top + floorDiv(r.bottom(), rowHeight_);
    a = std::clamp<int64_t>(a, 0, rows - 1);
    b = std::clamp<int64_t>(b, 0, rows - 1);
    if (a > b) std::swap(a, b);
    QItemSelection selection(model_->index(static_cast<int>(a), 0),
                             model_->index(static_cast<int>(b), columns - 1));
    selectionModel()->select(selection, command);
}

QRegion COutputTable::visualRegionForSelection(const QItemSelection &selection) const {
    QRegion region;
    const int top = topRow();
    const int last = top + visibleRowCount() + 1;
    for (const QItemSelectionRange &range : selection) {
        const int a = qMax(range.top(), top), b = qMin(range.bottom(), last);
        if (a > b) continue;
        region += QRect(0, (a - top) * rowHeight_, viewport()->width(), (b - a + 1) * rowHeight_);
    }
    return region;
}

void COutputTable::updateGeometries() {
    if (inGeometries_) return; // setViewportMargins comes back here
    inGeometries_ = true;
    const int headerHeight =
        header_->isHidden() ? 0 : qMax(header_->minimumHeight(), header_->sizeHint().height());
    setViewportMargins(0, headerHeight, 0, 0);
    const QRect vg = viewport()->geometry();
    header_->setGeometry(vg.left(), vg.top() - headerHeight, vg.width(), headerHeight);
    const int visible = visibleRowCount();
    verticalScrollBar()->setRange(0, qMax(0, model_->rows() - visible));
    verticalScrollBar()->setPageStep(visible);
    verticalScrollBar()->setSingleStep(1);
    horizontalScrollBar()->setRange(0, qMax(0, header_->length() - vg.width()));
    horizontalScrollBar()->setPageStep(vg.width());
    horizontalScrollBar()->setSingleStep(20);
    header_->setOffset(horizontalScrollBar()->value());
    QAbstractItemView::updateGeometries();
    inGeometries_ = false;
}

void COutputTable::scrollContentsBy(int dx, int) {
    if (dx) header_->setOffset(horizontalScrollBar()->value());
    viewport()->update();
}

void COutputTable::paintEvent(QPaintEvent *event) {
    QPainter painter(viewport());
    const int rows = model_->rows();
    const int columns = header_->count();
    if (rows == 0 || columns == 0 || model_->busy()) return;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const QRect area = event->rect();
    const int top = topRow();
    int firstVisual = header_->visualIndexAt(area.left());
    int lastVisual = header_->visualIndexAt(area.right());
    if (firstVisual < 0) firstVisual = 0;
    if (lastVisual < 0) lastVisual = columns - 1;
    const QColor gridColour = QColor::fromRgba(
        static_cast<QRgb>(style()->styleHint(QStyle::SH_Table_GridLineColor, &option, this)));
    const QPen gridPen(gridColour.isValid() ? gridColour : palette().color(QPalette::Mid), 0);
    const QModelIndex current = currentIndex();
    const bool focus = hasFocus();
    const int firstRow = top + qMax(0, area.top()) / rowHeight_;
    for (int row = firstRow; row < rows; ++row) {
        const int y = (row - top) * rowHeight_;
        if (y > area.bottom()) break;
        for (int v = firstVisual; v <= lastVisual; ++v) {
            const int logical = header_->logicalIndex(v);
            if (logical < 0 || header_->isSectionHidden(logical)) continue;
            const int x = header_->sectionViewportPosition(logical);
            const int w = header_->sectionSize(logical);
            const QModelIndex index = model_->index(row, logical);
            QStyleOptionViewItem opt = option;
            opt.rect = QRect(x, y, w - 1, rowHeight_ - 1);
            if (selectionModel()->isSelected(index)) opt.state |= QStyle::State_Selected;
            if (focus && index == current) opt.state |= QStyle::State_HasFocus;
            itemDelegate()->paint(&painter, opt, index);
            painter.setPen(gridPen);
            painter.drawLine(x + w - 1, y, x + w - 1, y + rowHeight_ - 1);
        }
        painter.setPen(gridPen);
        painter.drawLine(0, y + rowHeight_ - 1, header_->length() - header_->offset(), y + rowHeight_ - 1);
    }
}

} // namespace tolvex
