/*
 * Paints the chart into an image in this order: the grey surround and plot background, dotted grid
 * lines, each ticked series, an optional legend, and the axis labels, which therefore sit on top.
 * Each series goes through a SeriesDrawer, whose run reads the rows in view in chunks through the
 * model's row order and feeds them in point by point. Points falling in one pixel column collapse
 * into that column's value range, which flushColumn turns into a vertical stroke or a bar.
 * Segments and marker positions are only gathered while reading, and finish draws them all with
 * one pen at the end.
 */
#include "results/chart/chart_render.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tolvex {

namespace {

// Radius of the circle markers of styles 1 and 2; the stamp image adds the pen width around it.
constexpr int kMarkerRadius = 3;
// Rows read per ChartValues call, which also sizes the two buffers in run.
constexpr int64_t kChunk = 4096;

// Clips the segment (x0,y0)-(x1,y1) to the box (Liang-Barsky); false when
// nothing of it is inside.
bool clipSegment(double &x0, double &y0, double &x1, double &y1, double l, double t, double r, double b) {
    // u0 and u1 are the fractions of the segment where it enters and leaves the box; for each
    // edge, p is the direction and q the distance inside it. For example, (0,0)-(10,0) against
    // l=2, r=8 gives u0 = -2/-10 = 0.2 and u1 = 8/10 = 0.8, so the segment becomes (2,0)-(8,0).
    double u0 = 0, u1 = 1;
    const double dx = x1 - x0, dy = y1 - y0;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x0 - l, r - x0, y0 - t, b - y0};
    for (int i = 0; i < 4; ++i) {
        // A segment parallel to this edge is either wholly outside it (q below zero) or unaffected
        // by it.
        if (p[i] == 0) {
            if (q[i] < 0) return false;
            continue;
        }
        const double u = q[i] / p[i];
        if (p[i] < 0) {
            if (u > u1) return false;
            u0 = std::max(u0, u);
        } else {
            if (u < u0) return false;
            u1 = std::min(u1, u);
        }
    }
    // The new start is kept aside because the new end is still computed from the old x0 and y0.
    const double nx0 = x0 + u0 * dx, ny0 = y0 + u0 * dy;
    x1 = x0 + u1 * dx, y1 = y0 + u1 * dy;
    x0 = nx0, y0 = ny0;
    return true;
}

// floor(v + 0.5) for the clamped coordinates the drawing uses (|v| below
// 1e9), without a call into the maths library on every point.
int pixel(double v) {
    // Shifting by 2e9 makes the value positive, so truncation acts as floor. For example, -1.7
    // becomes 1999999998.8, truncates to 1999999998, and less 2e9 gives -2 = floor(-1.2). The sum
    // needs the int64, being past an int's range.
    return int(int64_t(v + 0.5 + 2e9) - 2000000000);
}

// A marker drawn once and stamped at every point.
QImage makeMarker(const QPen &pen, const QBrush &brush) {
    // At least one pixel, so a zero-width pen still gets room; with width 1 the image is 9 pixels
    // square and the circle is centred at 4,4.
    const int w = std::max(1, int(std::ceil(pen.widthF())));
    const int size = 2 * (kMarkerRadius + w) + 1;
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setPen(pen);
    p.setBrush(brush);
    const int c = size / 2;
    p.drawEllipse(QPoint(c, c), kMarkerRadius, kMarkerRadius);
    return img;
}

// One series: reads the rows in view in chunks and draws what the pixels
// can show.
class SeriesDrawer {
  public:
    SeriesDrawer(QPainter &p, const CChartModel &m, const CColChart &c, const PlotRect &r)
        : p_(p), m_(m), c_(c), r_(r), style_(m.plotStyle(c)) {
        const CArea &v = m.view;
        // Pixels per half unit: a range wider than a double still scales.
        sx_ = r.width() / ChartHalfSpan(v.xMin, v.xMax);
        sy_ = r.height() / ChartHalfSpan(v.yMin, v.yMax);
        // Segments are cut to a box a little larger than the clip.
        bl_ = r.left - 4, bt_ = r.top - 4, br_ = r.right + 4, bb_ = r.bottom + 4;
        // Bars of style 3 rise from the plot's bottom edge and hanging bars of style 4 drop from
        // its top; the other styles do not use it.
        base_ = style_ == 3 ? r.bottom : r.top;
    }

    void run() {
        const CArea &v = m_.view;
        const int64_t firstX = m_.firstX(), lastX = m_.lastX();
        // firstX greater than lastX means no row has a usable X, so nothing is drawn.
        if (firstX > lastX) return;
        // From the row before the first one in view to the first one past it.
        const int64_t from = std::max(firstX, m_.lowerBound(v.xMin) - 1);
        // One row on each side of the view lets the segments crossing its left and right edges be
        // drawn (clipped later); both ends stay within the usable-X positions.
        const int64_t to = std::min(lastX, m_.lowerBound(v.xMax, true));
        if (from > to) return;
        std::vector<double> xs(kChunk), ys(kChunk);
        const uint32_t *order = m_.order();
        kdb::K xv = m_.columns[size_t(m_.xColumn)].vector.get();
        kdb::K yv = c_.vector.get();
        // These are positions, not rows: ChartValues maps each through the row order, so X arrives
        // ascending, as the pixel-column logic needs.
        for (int64_t first = from; first <= to; first += kChunk) {
            const int64_t count = std::min(kChunk, to - first + 1);
            ChartValues(xv, order, first, count, xs.data());
            ChartValues(yv, order, first, count, ys.data());
            points(xs.data(), ys.data(), count);
        }
        // The last pixel column has no successor to flush it, so it is flushed here before the
        // gathered lines and markers are drawn.
        flushColumn();
        finish();
    }

  private:
    // Works in half units like the scale. A view of 0..100 over 200 pixels gives sx_ = 4, so x =
    // 25 maps to 12.5 * 4 = 50 pixels right of the left edge. Clamping keeps far-off values within
    // what pixel() handles.
    double xPixel(double x) const {
        return std::clamp((x * 0.5 - m_.view.xMin * 0.5) * sx_ + r_.left, -1e9, 1e9);
    }
    double yPixel(double y) const {
        return std::clamp(r_.bottom - (y * 0.5 - m_.view.yMin * 0.5) * sy_, -1e9, 1e9);
    }

    // The common case kept in registers: a point left of the next pixel
    // column's edge (the X column is ascending) only widens the column's
    // value range; pixels are worked out once per column.
    void points(const double *xs, const double *ys, int64_t count) {
        // Only the styles without markers can skip points; styles 1 and 2 must see every point to
        // place its marker.
        const bool fast = style_ == 0 || style_ == 3 || style_ == 4;
        // Members are copied to locals for the loop and written back before each call to point,
        // which reads and updates them; they are reloaded afterwards.
        double lo = colMin_, hi = colMax_, lastX = lastX_, lastY = lastY_, edge = xEdge_;
        bool open = haveColumn_ && lastValid_;
        for (int64_t i = 0; i < count; ++i) {
            const double x = xs[i], y = ys[i];
            // A NaN X or Y breaks the line: the next valid point is not joined to the one before
            // it.
            if (x != x || y != y) {
                lastValid_ = open = false;
                continue;
            }
            // Relies on ascending X: a point short of the next column's edge lies in the current
            // pixel column.
            if (fast && open && x < edge) {
                lo = std::min(lo, y);
                hi = std::max(hi, y);
                lastX = x, lastY = y;
                continue;
            }
            colMin_ = lo, colMax_ = hi, lastX_ = lastX, lastY_ = lastY;
            point(x, y);
            lo = colMin_, hi = colMax_, lastX = lastX_, lastY = lastY_, edge = xEdge_;
            open = true;
        }
        colMin_ = lo, colMax_ = hi, lastX_ = lastX, lastY_ = lastY;
    }

    void point(double x, double y) {
        const double px = xPixel(x), py = yPixel(y);
        const int col = pixel(px);
        // On a new pixel column, the previous one is flushed; for line styles 0 and 1, a segment
        // also joins the previous valid point to this one.
        if (!haveColumn_ || col != column_) {
            flushColumn();
            if (lastValid_ && (style_ == 0 || style_ == 1)) segment(xPixel(lastX_), yPixel(lastY_), px, py);
            haveColumn_ = true;
            column_ = col;
            colMin_ = colMax_ = y;
            // The X where the next pixel column starts.
            const double half = (col + 0.5 - r_.left) / sx_;
            // Inverts xPixel at col + 0.5. With left 10, sx_ 4, xMin 0 and col 60, half is 12.625
            // and the edge 25.25, which maps to pixel 60.5, the first to round into column 61.
            xEdge_ = m_.view.xMin + half + half;
        } else {
            colMin_ = std::min(colMin_, y);
            colMax_ = std::max(colMax_, y);
        }
        // Only styles 1 and 2 draw markers.
        if (style_ == 1 || style_ == 2) marker(col, pixel(py));
        lastX_ = x, lastY_ = y;
        lastValid_ = true;
    }

    void segment(double x0, double y0, double x1, double y1) {
        // Segments wholly outside the slightly enlarged box are dropped; the rest are cut to it
        // before rounding.
        if (!clipSegment(x0, y0, x1, y1, bl_, bt_, br_, bb_)) return;
        lines_.emplace_back(pixel(x0), pixel(y0), pixel(x1), pixel(y1));
    }

    // The pixel column just left: its vertical extent for lines, its bar.
    void flushColumn() {
        if (!haveColumn_) return;
        haveColumn_ = false;
        // Columns outside the enlarged box add nothing.
        if (column_ < bl_ || column_ > br_) return;
        // The highest value is the topmost pixel.
        const double lo = std::clamp(yPixel(colMax_), bt_, bb_), hi = std::clamp(yPixel(colMin_), bt_, bb_);
        if (style_ == 0 || style_ == 1) {
            // A line style gets a vertical stroke only when the column's values cover more than
            // one pixel; the segments already reach its first and last points.
            if (pixel(lo) != pixel(hi)) lines_.emplace_back(column_, pixel(lo), column_, pixel(hi));
        } else if (style_ == 3 || style_ == 4) {
            // Style 3 runs from the topmost value down to the bottom base; style 4 runs from the
            // top base down to the lowest value.
            const int a = std::min(base_, pixel(lo)), b = std::max(base_, pixel(hi));
            lines_.emplace_back(column_, a, column_, b);
        }
        // Marker deduplication restarts with the next column.
        markedColumn_ = INT32_MIN;
    }

    void marker(int col, int row) {
        // A marker just outside the plot can still overlap it by its radius and pen, so markers
        // within that reach are kept.
        const int reach = kMarkerRadius + 1 + c_.lineWidth;
        if (col < r_.left - reach || col > r_.right + reach || row < r_.top - reach ||
            row > r_.bottom + reach)
            return;
        // marked_ holds one flag per pixel row of the current column, covering the plot height
        // plus the reach above and below, so at most one marker is stamped per pixel.
        const int height = r_.bottom - r_.top + 2 * reach + 1;
        if (col != markedColumn_) {
            markedColumn_ = col;
            if (int(marked_.size()) != height) marked_.assign(size_t(height), 0);
            // Only the flags set for the previous column are cleared, through touched_, instead of
            // the whole vector.
            for (int y : touched_) marked_[size_t(y)] = 0;
            touched_.clear();
        }
        const int y = row - (r_.top - reach);
        if (marked_[size_t(y)]) return;
        marked_[size_t(y)] = 1;
        touched_.push_back(y);
        markers_.emplace_back(col, row);
    }

    void finish() {
        if (!lines_.empty()) {
            p_.setPen(pen());
            p_.drawLines(lines_.data(), int(lines_.size()));
        }
        if (!markers_.empty()) {
            // Scatter markers (style 2) are filled with the series colour; markers on a line
            // (style 1) are filled with white.
            const QImage stamp = makeMarker(pen(), style_ == 2 ? QBrush(c_.colour) : QBrush(Qt::white));
            const int half = stamp.width() / 2;
            // drawImage takes the top left corner, so the stamp is moved back by half its size to
            // centre it on the point.
            for (const QPoint &pt : markers_) p_.drawImage(pt.x() - half, pt.y() - half, stamp);
        }
    }

    QPen pen() const {
        QPen pen(c_.colour);
        // Width 0 is Qt's cosmetic one-pixel pen.
        pen.setWidth(c_.lineWidth);
        return pen;
    }

    QPainter &p_;
    const CChartModel &m_;
    const CColChart &c_;
    const PlotRect r_;
    const int style_;
    double sx_ = 0, sy_ = 0;
    double bl_, bt_, br_, bb_;
    int base_;
    // State of the current pixel column: whether there is one, its index, the lowest and highest Y
    // seen in it, and the X where the next column begins.
    bool haveColumn_ = false;
    int column_ = 0;
    double colMin_ = 0, colMax_ = 0, xEdge_ = 0;
    // The previous point, which is joined to the next valid one by a segment.
    bool lastValid_ = false;
    double lastX_ = 0, lastY_ = 0;
    std::vector<QLine> lines_;
    std::vector<QPoint> markers_;
    int markedColumn_ = INT32_MIN;
    std::vector<uint8_t> marked_;
    std::vector<int> touched_;
};

// The names of the series drawn with their colours, in a box in the
// plot's top right corner.
void drawLegend(QPainter &p, const QFontMetrics &fm, const PlotRect &r,
                const std::vector<const CColChart *> &series) {
    if (series.empty()) return;
    constexpr int MaxEntries = 12, Swatch = 18, Pad = 4;
    // At most 12 entries are listed; with 15 series, 12 are shown and a last line reads "3 more".
    const int shown = std::min<int>(int(series.size()), MaxEntries);
    const bool more = int(series.size()) > shown;
    int textWidth = 0;
    for (int i = 0; i < shown; ++i)
        textWidth = std::max(textWidth, fm.horizontalAdvance(series[size_t(i)]->title));
    // A little slack: the painter's text may come out a pixel or two wider.
    const int widest = std::max(40, r.width() / 3);
    textWidth = std::min(textWidth + 4, widest);
    const int lineH = fm.height();
    const int w = Pad + Swatch + Pad + textWidth + Pad, h = Pad + lineH * (shown + (more ? 1 : 0)) + Pad;
    // The legend is left out when it would not fit inside the plot with a 4-pixel margin on each
    // side.
    if (w > r.width() - 8 || h > r.height() - 8) return;
    const QRect box(r.right - 4 - w, r.top + 4, w, h);
    p.setPen(QColor(0xa0, 0xa0, 0xa0));
    p.setBrush(QColor(255, 255, 255, 225));
    p.drawRect(box);
    p.setBrush(Qt::NoBrush);
    for (int i = 0; i < shown; ++i) {
        const CColChart &c = *series[size_t(i)];
        const int y = box.top() + Pad + i * lineH;
        QPen pen(c.colour);
        pen.setWidth(std::max(2, c.lineWidth));
        p.setPen(pen);
        p.drawLine(box.left() + Pad, y + lineH / 2, box.left() + Pad + Swatch, y + lineH / 2);
        p.setPen(Qt::black);
        // A title is elided only when it needs more than the width, slack included; the same +4
        // keeps the title that set the width from being shortened.
        p.drawText(QRect(box.left() + 2 * Pad + Swatch, y, textWidth, lineH),
                   Qt::AlignLeft | Qt::AlignVCenter,
                   fm.horizontalAdvance(c.title) + 4 <= textWidth
                       ? c.title
                       : fm.elidedText(c.title, Qt::ElideRight, textWidth));
    }
    if (more)
        p.drawText(QRect(box.left() + 2 * Pad + Swatch, box.top() + Pad + shown * lineH, textWidth, lineH),
                   Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("%1 more").arg(series.size() - size_t(shown)));
}

} // namespace

// The list index is the plot style number the drawing code tests: 0 line, 1 line with circles, 2
// circles, 3 bars, 4 hanging bars.
QStringList ChartStyleNames() {
    return {QStringLiteral("Line (Connected)"), QStringLiteral("Line with Circled points (Connected)"),
            QStringLiteral("Circles (Scatter plot)"), QStringLiteral("Bars (from bottom)"),
            QStringLiteral("Hanging bars (from top)")};
}

void DrawChart(QImage &image, CChartModel &model, const ChartDrawOptions &options) {
    // A flat range is widened first, so the scales never divide by a zero span.
    model.widenFlatView();
    QPainter p(&image);
    const PlotRect r = PlotRectFor(image.width(), image.height());
    p.fillRect(image.rect(), QColor(0xf0, 0xf0, 0xf0));
    // right and bottom are past the last pixel, so the QRect ends one short of them.
    const QRect plot(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
    p.fillRect(plot, options.background.isValid() ? options.background : QColor(Qt::white));
    p.setPen(QPen(Qt::white, 1));
    p.drawRect(plot.adjusted(-2, -2, 1, 1));
    // Drawing is clipped to one pixel around the plot; the 4-pixel segment box is wider, so
    // clipping trims what it lets through.
    p.setClipRect(plot.adjusted(-1, -1, 1, 1));

    const CArea &v = model.view;
    // The backgrounds are drawn even when no view can be shown.
    if (!v.finite() || r.width() <= 0 || r.height() <= 0) return;

    // Grid lines.
    QPen grid(QColor(0, 0, 0xff), 0, Qt::DotLine);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(12);
    font.setStyleStrategy(QFont::PreferAntialias);
    p.setFont(font);
    const QFontMetrics fm(font);
    const double yStep = ChartYStep(v.yMin, v.yMax);
    const std::vector<double> ys = ChartGridValues(v.yMin, v.yMax, yStep);
    const int xType = model.xType();
    const double xStep = ChartXStep(xType, v.xMin, v.xMax);
    const std::vector<double> xs = ChartGridValues(v.xMin, v.xMax, xStep);
    p.setPen(grid);
    for (double y : ys) {
        const int py = pixel(ChartYPixel(v, r, y));
        p.drawLine(r.left, py, r.right, py);
    }
    for (double x : xs) {
        const int px = pixel(ChartXPixel(v, r, x));
        p.drawLine(px, r.top, px, r.bottom);
    }

    // Series, in column order, with smooth lines.
    std::vector<const CColChart *> drawn;
    // Without an X column no series is drawn, and the legend, given an empty list, is left out.
    if (model.xColumn >= 0) {
        // Antialiasing is switched on for the series only; grid lines and labels stay sharp.
        p.setRenderHint(QPainter::Antialiasing, options.antialias);
        for (const CColChart &c : model.columns) {
            if (!c.ticked || !c.vector) continue;
            SeriesDrawer(p, model, c, r).run();
            drawn.push_back(&c);
        }
        p.setRenderHint(QPainter::Antialiasing, false);
    }
    if (options.legend) drawLegend(p, fm, r, drawn);

    // The labels, outside the plot where there is room for them: Y labels
    // right-aligned left of it, X labels centred under their lines; a label
    // that would run into the one before it is left out.
    p.setClipping(false);
    p.setPen(Qt::black);
    // PlotRectFor sets the plot in past the 6-pixel margin only when it kept label room, so this
    // tells whether labels go outside the plot.
    const bool outside = r.left > 6 && r.bottom < image.height() - 6;
    int lastRight = INT32_MIN;
    for (double x : xs) {
        const QString text = ChartAxisLabel(xType, x, xStep);
        const int px = pixel(ChartXPixel(v, r, x));
        const int w = fm.horizontalAdvance(text), h = fm.height();
        // A label is kept inside the image and, when labels are inside the plot, not left of it.
        const int left = std::clamp(px - w / 2, outside ? 0 : r.left, std::max(0, image.width() - w));
        if (left < lastRight + 8) continue;
        lastRight = left + w;
        // The label goes below the plot when it fits above the bottom margin; otherwise it goes
        // just inside the plot's bottom edge.
        const int top = r.bottom > image.height() - 6 - h ? r.bottom - h : r.bottom + 4;
        p.drawText(QRect(left, top, w, h), Qt::AlignLeft | Qt::AlignTop, text);
    }
    int lastTop = INT32_MAX;
    // Y values rise, so labels go upward; a label whose box would reach below the previous label's
    // top is skipped.
    for (double y : ys) {
        const QString text = QString::asprintf("%.*g", options.floatPrecision, y);
        const int py = pixel(ChartYPixel(v, r, y));
        const int w = fm.horizontalAdvance(text), h = fm.height();
        const int top = std::clamp(py - h / 2, 0, std::max(0, image.height() - h));
        if (top + h > lastTop) continue;
        lastTop = top;
        // Labels are right-aligned 6 pixels left of the plot, or placed at the plot's left edge
        // when there is no room.
        const int left = outside ? std::max(0, r.left - 6 - w) : r.left;
        p.drawText(QRect(left, top, w, h), Qt::AlignLeft | Qt::AlignTop, text);
    }
}

} // namespace tolvex
