/*
 * Runs COutputTable as a QAbstractItemView with fixed-height rows. The vertical scroll bar value
 * is the top row's index, not a pixel offset, while the horizontal one is in pixels and drives the
 * header's offset. Hit-testing, scrolling, cursor moves, selection and painting all derive row
 * positions from topRow() and rowHeight_. updateGeometries places the header above the viewport
 * and sets both scroll ranges.
 */
#include "results/output_table.h"

#include <QHeaderView>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include <algorithm>
#include <climits>

// The grid as a view: fixed-height rows, one scroll step per row, painting.
namespace tolvex {

using namespace kdb;

namespace {

int floorDiv(int a, int b) {
    // Rounds toward negative infinity so points above the viewport map to earlier rows:
    // floorDiv(-1, 20) is -1 and floorDiv(-21, 20) is -2, where plain division would give 0 and
    // -1; b must be positive.
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

} // namespace

// ---------------------------------------------------------------------------
// The view: fixed-height rows, one scroll step per row
// ---------------------------------------------------------------------------

void COutputTable::updateRowHeight() {
    // Font height plus 4 pixels of padding, at least 8; a 16-pixel font gives 20.
    rowHeight_ = qMax(8, fontMetrics().height() + 4);
}

int COutputTable::topRow() const {
    return verticalScrollBar()->value();
}

int COutputTable::visibleRowCount() const {
    // Only whole rows count, at least one so page steps are never zero: a 430-pixel viewport with
    // 20-pixel rows gives 21.
    return qMax(1, viewport()->height() / rowHeight_);
}

int COutputTable::horizontalOffset() const {
    return horizontalScrollBar()->value();
}

int COutputTable::verticalOffset() const {
    // Computed in 64 bits and capped at INT_MAX, since row times height can exceed int on long
    // tables.
    return static_cast<int>(qMin<int64_t>(int64_t(topRow()) * rowHeight_, INT_MAX));
}

bool COutputTable::isIndexHidden(const QModelIndex &) const {
    return false;
}

QRect COutputTable::visualRect(const QModelIndex &index) const {
    if (!index.isValid() || index.model() != model_) return QRect();
    int64_t y = int64_t(index.row() - topRow()) * rowHeight_;
    const int64_t limit = int64_t(viewport()->height()) + 4 * rowHeight_;
    // Rows far off screen are clamped to a band four rows beyond either edge, which keeps y within
    // int and the rect still outside the viewport.
    y = qBound<int64_t>(-4 * rowHeight_, y, limit);
    return QRect(header_->sectionViewportPosition(index.column()), static_cast<int>(y),
                 header_->sectionSize(index.column()), rowHeight_);
}

QModelIndex COutputTable::indexAt(const QPoint &point) const {
    if (point.y() < 0) return QModelIndex();
    const int row = topRow() + point.y() / rowHeight_;
    // Points below the last row or right of the last column give an invalid index.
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
        // For example, row 50 with 21 visible rows gives top 30; setValue clamps any top past the
        // range maximum.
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
    // With no current index the cursor goes to row 0 in the first column on screen.
    if (!current.isValid()) return model_->index(0, header_->logicalIndex(0));
    int row = current.row();
    // Left and right work on visual positions so the arrows follow the header's on-screen order;
    // the result is mapped back to a logical column.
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
    // Moves past an edge stop at the first or last row or column.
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
    // Selection always covers whole rows. With top 100, rows of 20 pixels and a rect from y -5 to
    // 45, rows 99 to 102 are selected across all columns.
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
    // One row past the visible count covers a partly shown last row.
    const int last = top + visibleRowCount() + 1;
    for (const QItemSelectionRange &range : selection) {
        const int a = qMax(range.top(), top), b = qMin(range.bottom(), last);
        if (a > b) continue;
        region += QRect(0, (a - top) * rowHeight_, viewport()->width(), (b - a + 1) * rowHeight_);
    }
    return region;
}

void COutputTable::updateGeometries() {
    // The flag guards against reentry.
    if (inGeometries_) return; // setViewportMargins comes back here
    inGeometries_ = true;
    const int headerHeight =
        header_->isHidden() ? 0 : qMax(header_->minimumHeight(), header_->sizeHint().height());
    setViewportMargins(0, headerHeight, 0, 0);
    const QRect vg = viewport()->geometry();
    header_->setGeometry(vg.left(), vg.top() - headerHeight, vg.width(), headerHeight);
    const int visible = visibleRowCount();
    // The range ends at rows minus visible so the last page is full: 1000 rows with 21 visible
    // give a maximum of 979.
    verticalScrollBar()->setRange(0, qMax(0, model_->rows() - visible));
    verticalScrollBar()->setPageStep(visible);
    verticalScrollBar()->setSingleStep(1);
    // The horizontal range is in pixels: the header's total length minus the viewport width.
    horizontalScrollBar()->setRange(0, qMax(0, header_->length() - vg.width()));
    horizontalScrollBar()->setPageStep(vg.width());
    horizontalScrollBar()->setSingleStep(20);
    header_->setOffset(horizontalScrollBar()->value());
    QAbstractItemView::updateGeometries();
    inGeometries_ = false;
}

void COutputTable::scrollContentsBy(int dx, int) {
    // dy is ignored because painting recomputes row positions from topRow(); only the header needs
    // the new horizontal offset.
    if (dx) header_->setOffset(horizontalScrollBar()->value());
    viewport()->update();
}

void COutputTable::paintEvent(QPaintEvent *event) {
    QPainter painter(viewport());
    const int rows = model_->rows();
    const int columns = header_->count();
    // While the model is busy nothing is drawn.
    if (rows == 0 || columns == 0 || model_->busy()) return;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const QRect area = event->rect();
    const int top = topRow();
    int firstVisual = header_->visualIndexAt(area.left());
    int lastVisual = header_->visualIndexAt(area.right());
    if (firstVisual < 0) firstVisual = 0;
    // visualIndexAt returns -1 past the last section, so the last column is used then.
    if (lastVisual < 0) lastVisual = columns - 1;
    const QColor gridColour = QColor::fromRgba(
        static_cast<QRgb>(style()->styleHint(QStyle::SH_Table_GridLineColor, &option, this)));
    // The style's grid-line colour is used, or the palette's Mid colour when it is not valid.
    const QPen gridPen(gridColour.isValid() ? gridColour : palette().color(QPalette::Mid), 0);
    const QModelIndex current = currentIndex();
    const bool focus = hasFocus();
    // Painting starts at the first row touched by the dirty rect and stops after the first row
    // below it.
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
            // The cell is one pixel narrower and shorter, leaving room for the grid lines drawn on
            // its right and bottom edges.
            opt.rect = QRect(x, y, w - 1, rowHeight_ - 1);
            if (selectionModel()->isSelected(index)) opt.state |= QStyle::State_Selected;
            if (focus && index == current) opt.state |= QStyle::State_HasFocus;
            itemDelegate()->paint(&painter, opt, index);
            painter.setPen(gridPen);
            painter.drawLine(x + w - 1, y, x + w - 1, y + rowHeight_ - 1);
        }
        painter.setPen(gridPen);
        // The row line ends at the right edge of the last column, in viewport coordinates.
        painter.drawLine(0, y + rowHeight_ - 1, header_->length() - header_->offset(), y + rowHeight_ - 1);
    }
}

} // namespace tolvex
