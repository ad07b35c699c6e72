/*
 * Implements the chart's drawing area. draw() renders the model through DrawChart into an
 * off-screen image the size of the widget, and paintEvent copies that image to the screen, or
 * paints an empty plot when the image is missing or the wrong size. Mouse input becomes signals
 * for the owning dialog: a left drag draws a dashed rectangle and emits zoomRequested, a double
 * click emits centerRequested, and the context menu emits the other requests. drawn_ gates all
 * interaction, so nothing responds until the first draw(), and clearDrawing() returns the control
 * to that state.
 */
#include "results/chart/graph_control.h"

#include "ui/window_lifetime.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

namespace tolvex {

CGraphControl::CGraphControl(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("chart"));
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::ArrowCursor);
    setMinimumSize(100, 80);
}

void CGraphControl::setModel(CChartModel *model, const ChartDrawOptions *options) {
    model_ = model;
    options_ = options;
}

void CGraphControl::draw() {
    if (!model_) return;
    // The image is rebuilt only when its size differs; resizeEvent nulls it, so after a resize
    // this check allocates a fresh one.
    if (image_.size() != size()) image_ = QImage(size(), QImage::Format_RGB32);
    DrawChart(image_, *model_, options_ ? *options_ : ChartDrawOptions{});
    // The cross cursor marks a drawn, interactive plot; clearDrawing puts the arrow back.
    if (!drawn_) setCursor(Qt::CrossCursor);
    drawn_ = true;
    update();
}

void CGraphControl::clearDrawing() {
    drawn_ = false;
    dragging_ = false;
    image_ = QImage();
    if (menu_) menu_->close();
    setCursor(Qt::ArrowCursor);
    update();
}

void CGraphControl::paintEvent(QPaintEvent *) {
    QPainter p(this);
    // A null or stale-sized image is never stretched: the grey area with the plot rectangle in the
    // background colour shows until redrawNeeded brings a new drawing.
    if (image_.isNull() || image_.size() != size()) {
        // Not drawn yet (or resized): an empty plot.
        p.fillRect(rect(), QColor(0xf0, 0xf0, 0xf0));
        const PlotRect r = plotRect();
        const QColor bg = options_ ? options_->background : QColor(Qt::white);
        // The plot rectangle's right and bottom are exclusive, hence the minus one on the far
        // corner.
        p.fillRect(QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1)), bg);
    } else {
        p.drawImage(0, 0, image_);
    }
    if (dragging_) {
        p.setPen(QPen(QColor(0, 0, 0xa0), 1, Qt::DashLine));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRect(dragFrom_, dragTo_).normalized());
    }
}

void CGraphControl::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    image_ = QImage();
    // Before the first drawing, the empty plot from paintEvent is enough, so no redraw is
    // requested.
    if (drawn_) emit redrawNeeded();
}

void CGraphControl::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton || !drawn_) return;
    // A press while the menu is open only closes the menu, so the same click does not also start a
    // drag.
    if (menu_ && menu_->isVisible()) {
        menu_->close();
        return;
    }
    dragging_ = true;
    dragFrom_ = dragTo_ = event->position().toPoint();
}

void CGraphControl::mouseMoveEvent(QMouseEvent *event) {
    const QPoint at = event->position().toPoint();
    if (dragging_) {
        dragTo_ = at;
        update();
    }
    emit mouseMoved(at);
}

void CGraphControl::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton || !dragging_) return;
    dragging_ = false;
    dragTo_ = event->position().toPoint();
    update();
    // A drag with no width or no height has no area and zooms nothing; a plain click from (10,10)
    // to (10,10) is one such case.
    if (dragFrom_.x() != dragTo_.x() && dragFrom_.y() != dragTo_.y())
        emit zoomRequested(QRect(dragFrom_, dragTo_).normalized());
}

void CGraphControl::mouseDoubleClickEvent(QMouseEvent *event) {
    if (!drawn_ || event->button() != Qt::LeftButton) return;
    // Cancels the drag begun by the first press of the double click, so no rectangle is left on
    // screen.
    dragging_ = false;
    emit centerRequested(event->position().toPoint());
}

void CGraphControl::leaveEvent(QEvent *event) {
    QWidget::leaveEvent(event);
    emit mouseLeft();
}

QMenu *CGraphControl::createContextMenu(QPoint at, QWidget *parent) {
    if (!drawn_ || !model_) return nullptr;
    menuPoint_ = at;
    auto *menu = new QMenu(parent ? parent : this);
    // Commands that need a zoomed view stay in the menu but are disabled; only Copy Values is
    // always enabled.
    const bool zoomed = model_->zoomed();
    auto add = [menu](const QString &text, const char *name, bool enabled, auto f) {
        QAction *a = menu->addAction(text);
        a->setObjectName(QLatin1String(name));
        a->setEnabled(enabled);
        QObject::connect(a, &QAction::triggered, menu, f);
    };
    add(QStringLiteral("Undo Zoom"), "undoZoom", zoomed, [this] { emit undoZoomRequested(); });
    add(QStringLiteral("Center Here"), "centerHere", zoomed, [this, at] { emit centerRequested(at); });
    add(QStringLiteral("Copy Values"), "copyValues", true, [this, at] { emit copyValuesRequested(at); });
    add(QStringLiteral("Copy Constrained Query (X && Y)"), "copyQueryXY", zoomed,
        [this] { emit copyQueryRequested(true); });
    add(QStringLiteral("Copy Constrained Query (X only)"), "copyQueryX", zoomed,
        [this] { emit copyQueryRequested(false); });
    return menu;
}

void CGraphControl::contextMenuEvent(QContextMenuEvent *event) {
    QMenu *menu = createContextMenu(event->pos(), this);
    if (!menu) return;
    // Held in a QPointer, so a later press or clearDrawing can close it, and the pointer turns
    // null once the menu is destroyed.
    menu_ = menu;
    RunContextMenu(menu, event->globalPos());
}

} // namespace tolvex
