// Drawing a chart into an off-screen image: the background, the grid lines
// with their labels outside the plot, one anti-aliased series per ticked
// column in its plot style and a legend naming them.
// Long series are thinned to what the pixels can show: lines and bars keep
// the lowest and highest value of each pixel column, a marker is drawn once
// per pixel, and only the rows in view (found by binary search on the
// ordered X column) are read.
#pragma once

#include "results/chart/chart_data.h"

#include <QColor>
#include <QImage>

namespace tolvex {

struct ChartDrawOptions {
    QColor background = Qt::white;
    int floatPrecision = 7; // significant digits of the Y labels
    bool antialias = true;  // smooth series lines and markers
    bool legend = true;     // the names of the series drawn
};

// Draws the model's current view into image (which keeps its size). The
// view is widened first when it is flat.
void DrawChart(QImage &image, CChartModel &model, const ChartDrawOptions &options);

// The plot style names of the style box, in order.
QStringList ChartStyleNames();

} // namespace tolvex
