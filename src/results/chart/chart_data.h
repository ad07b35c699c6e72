// What the chart knows without a window: which columns can be plotted, how
// a cell becomes a number (nulls and infinities of every type are missing
// values), the view and its zoom stack, the steps of the grid lines, the
// texts of the axes, the constrained queries and the default colours kept
// in graph.cfg.
#pragma once

#include "kdb/core/k.h"
#include "kdb/k_result.h"

#include <QByteArray>
#include <QColor>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QVector>

#include <cstdint>
#include <limits>
#include <vector>

namespace tolvex {

inline constexpr double kChartMissing = std::numeric_limits<double>::quiet_NaN();

// Types a column must have to be an axis (byte to float and the eight
// temporal types), and to be a series (byte to float).
bool IsChartableType(int type);
bool IsNumericChartType(int type);
// Types whose values are whole numbers: an X step is never below one unit.
bool IsIntegralChartType(int type);

// A grid can be plotted when it shows a table of at least two rows with at
// least two chartable columns, one of them numeric. columnTypes are the
// types of the data columns (no index column).
bool ChartCanPlot(bool hasTable, int64_t rows, const std::vector<int> &columnTypes);

// Element row of a column as a number: temporal values as their stored
// numbers; nulls, infinities, rows past the end and other types are
// missing (NaN).
double ChartValue(kdb::K vector, int64_t row);
// count values at positions first.. of a row order (order null: the rows
// themselves), as ChartValue reads them.
void ChartValues(kdb::K vector, const uint32_t *order, int64_t first, int64_t count, double *out);
// True when the column is already in the grid's ascending order (nulls
// first, then numbers rising).
bool ChartIsAscending(kdb::K vector);

// A number as a value of a column type, rendered as q shows that atom
// ("2024.01.02", "10:00:00.000"). Empty for a missing value.
QString ChartValueText(int type, double value);
// A grid line's label on an axis of a column type, given the step between
// the lines: temporal values as short as the step allows ("10:30",
// "10:30:05", "Dec 13", "Dec 2026"; a line at midnight names its day);
// other types as ChartValueText.
QString ChartAxisLabel(int type, double value, double step);
// The shortest text that reads back as exactly the same double.
QString RoundTripText(double value);

// One view of the chart (a zoom stack entry).
struct CArea {
    double xMin = 0, xMax = 0, yMin = 0, yMax = 0;
    bool finite() const;
    bool operator==(const CArea &) const = default;
};

// The plot rectangle in pixels; right and bottom are the edges past the
// last pixel, as the mapping of values to pixels expects.
struct PlotRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
};
// The room kept for the axis labels: left of the plot for the Y labels,
// below it for the X labels.
inline constexpr int kChartYLabelRoom = 64;
inline constexpr int kChartXLabelRoom = 20;
// The control's area less 6 pixels on every side and, when the area is at
// least 256 by 160 pixels, less the room for the labels on the left and at
// the bottom (a smaller area has its labels inside the plot).
PlotRect PlotRectFor(int width, int height);

// Values to pixels (unrounded; the pixel is floor(v + 0.5)) and back.
// Half of hi - lo, finite for any two finite doubles.
inline double ChartHalfSpan(double lo, double hi) {
    return hi * 0.5 - lo * 0.5;
}
double ChartXPixel(const CArea &view, const PlotRect &r, double x);
double ChartYPixel(const CArea &view, const PlotRect &r, double y);
double ChartXAt(const CArea &view, const PlotRect &r, double px);
double ChartYAt(const CArea &view, const PlotRect &r, double py);

// Grid line steps: a power of ten, a tenth of it when the range holds fewer
// than 1.4 of it. X steps of temporal columns come from a table of round
// durations; an integral column never steps by less than one unit. 0 when
// no step can be had (empty or non-finite range).
double ChartDecimalStep(double range);
double ChartYStep(double yMin, double yMax);
double ChartXStep(int type, double xMin, double xMax);
// The grid line values: multiples of step from min up to (not including)
// max, at most 30; none unless the step is finite and positive.
std::vector<double> ChartGridValues(double min, double max, double step);

// A column's name in q code: the title without the key-column prefix.
QString ChartColumnName(const QString &title);

struct ChartQueryColumn {
    QString name;
    int type = 0;
};
// The query selecting the rows of the view from the grid's query: on X
// only, or on X and each series' Y range. Bounds are written so that they
// read back exactly. Names that are not plain q names make a functional
// select instead of q-sql.
QString ChartConstrainedQuery(const QString &query, const ChartQueryColumn &x,
                              const std::vector<ChartQueryColumn> &ys, const CArea &view, bool withY);

// graph.cfg: one "#rrggbb" line per colour, the background first.
QVector<QColor> BuiltInChartColours();
// Reads the text of graph.cfg: the first colour line is the background,
// the next ones replace entries 0, 1, ... of colours. Lines of 5 characters
// or fewer (after trimming spaces and "#") are skipped; a longer line that
// is no colour keeps its place without changing anything.
void ReadGraphConfig(const QByteArray &text, QColor *background, QVector<QColor> *colours);
// Reads the file; false (and the built-in colours) when it cannot be read.
bool LoadGraphConfig(const QString &path, QColor *background, QVector<QColor> *colours);
QByteArray GraphConfigText(const QVector<QColor> &colours);

// One column of the chart. It holds its own reference to the column, so a
// chart never reads memory that its grid has let go.
struct CColChart {
    QString title;
    int type = 0;
    KResult vector;
    int style = 0; // 0 "Default", else plot style + 1
    bool ticked = false;
    // The pen of the last "Chart!": colour and width (0: one pixel).
    QColor colour = Qt::black;
    int lineWidth = 0;
    bool boundsDone = false;
    double min = kChartMissing, max = kChartMissing;
    void computeBounds();
};

// The chart's data: columns, the X column, the row order, the view and the
// zoom stack.
class CChartModel {
  public:
    std::vector<CColChart> columns;
    int xColumn = -1;
    int64_t rows = 0;
    CArea view;
    std::vector<CArea> zoomStack; // newest last
    int style = 0;                // the plot style of the dialog

    // Orders the rows by a column (once per column; an ascending column
    // keeps the natural order) and finds the rows with a usable X.
    void orderBy(int column);
    // Sets the view from the X column and the ticked columns: X from the
    // first to the last usable X, Y over the bounds of the ticked columns
    // (missing values skipped); with bottomZero the Y range starts at 0.
    // Empties the zoom stack.
    void resetView(bool bottomZero);
    // A flat range is widened by one on each side.
    void widenFlatView();

    int64_t rowAt(int64_t position) const {
        return order_.empty() ? position : int64_t(order_[size_t(position)]);
    }
    const uint32_t *order() const { return order_.empty() ? nullptr : order_.data(); }
    // Positions in the row order of the first and last row with a usable X
    // (first > last when there is none).
    int64_t firstX() const { return firstX_; }
    int64_t lastX() const { return lastX_; }
    double xAtPosition(int64_t position) const;
    // The first position in [firstX, lastX + 1] whose X is not below x (or,
    // with after, above x).
    int64_t lowerBound(double x, bool after = false) const;
    int plotStyle(const CColChart &column) const { return column.style > 0 ? column.style - 1 : style; }
    int xType() const;

    // Zooming: a pixel rectangle of the plot becomes the view.
    bool zoomTo(const PlotRect &r, const QRect &pixels, bool push);
    bool undoZoom();
    // The view moved so that its centre comes to the point.
    bool centerHere(const PlotRect &r, QPoint point);
    bool zoomed() const { return !zoomStack.empty(); }

    // The values under a point, as the cursor boxes show them.
    QString cursorX(const PlotRect &r, int px) const;
    QString cursorY(const PlotRect &r, int py) const;

  private:
    std::vector<uint32_t> order_; // empty: the natural order
    int sortedBy_ = -1;
    int64_t firstX_ = 0, lastX_ = -1;
};

} // namespace tolvex
