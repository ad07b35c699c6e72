// CGraphControl: the drawing area of the Graph dialog. It draws into an
// off-screen image the size of its area and copies that to the screen; it
// turns the mouse into requests to its dialog: the value under the pointer,
// a dragged rectangle to zoom to, and the commands of its context menu.
#pragma once

#include "results/chart/chart_render.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

class QMenu;

namespace tolvex {

class CGraphControl : public QWidget {
    Q_OBJECT
  public:
    explicit CGraphControl(QWidget *parent = nullptr);

    // The chart it draws (owned by the dialog).
    void setModel(CChartModel *model, const ChartDrawOptions *options);
    // Draws the model's current view (DrawChart) and shows it.
    void draw();
    bool drawn() const { return drawn_; }
    // Forgets the drawing (its data is gone): an empty plot, no menu.
    void clearDrawing();
    const QImage &image() const { return image_; }
    PlotRect plotRect() const { return PlotRectFor(width(), height()); }

    // The context menu as it opens at a point now (null before the first
    // drawing). The caller owns it.
    QMenu *createContextMenu(QPoint at, QWidget *parent = nullptr);
    QPoint menuPoint() const { return menuPoint_; }
    bool dragging() const { return dragging_; }

  signals:
    void mouseMoved(QPoint point);
    void mouseLeft();
    // A dragged rectangle of the plot to zoom to, the previous view pushed.
    void zoomRequested(QRect pixels);
    void undoZoomRequested();
    void centerRequested(QPoint point);
    void copyValuesRequested(QPoint point);
    void copyQueryRequested(bool withY);
    // The area changed size after the first drawing.
    void redrawNeeded();

  protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

  private:
    CChartModel *model_ = nullptr;
    const ChartDrawOptions *options_ = nullptr;
    QImage image_;
    bool drawn_ = false;
    bool dragging_ = false;
    QPoint dragFrom_, dragTo_;
    QPoint menuPoint_;
    QPointer<QMenu> menu_;
};

} // namespace tolvex
