// Drawing into an off-screen image: thinning a long series draws what a
// segment-by-segment drawing draws, missing values break lines, far-away
// points are clipped rather than wrapped, and a view without usable values
// draws nothing.
#include "../grid_fixtures.h"
#include "results/chart/chart_render.h"

#include <QPainter>
#include <gtest/gtest.h>

#include <random>

using namespace tolvex;
using namespace tolvex::test;
using namespace kdb;

namespace {

const QColor kRed(255, 0, 0);

CChartModel seriesModel(K x, K y, int style) {
    CChartModel m;
    m.rows = x->n;
    CColChart xc;
    xc.title = "x", xc.type = x->t, xc.vector = KResult::adopt(x);
    CColChart yc;
    yc.title = "y", yc.type = y->t, yc.vector = KResult::adopt(y), yc.ticked = true, yc.colour = kRed;
    m.columns.push_back(std::move(xc));
    m.columns.push_back(std::move(yc));
    m.style = style;
    m.orderBy(0);
    m.resetView(false);
    return m;
}

// Pixel-exact drawings: no smoothing, no legend over the series.
QImage draw(CChartModel &m, int w = 300, int h = 200) {
    QImage image(w, h, QImage::Format_RGB32);
    DrawChart(image, m, ChartDrawOptions{.antialias = false, .legend = false});
    return image;
}

bool red(const QImage &img, int x, int y) {
    return img.pixelColor(x, y) == kRed;
}

int redPixels(const QImage &img) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) n += red(img, x, y);
    return n;
}

TEST(ChartRender, ThinnedLineMatchesDrawingEverySegment) {
    const int n = 20000;
    std::mt19937 rng(3);
    std::normal_distribution<double> step(0, 1);
    K x = ktn(KLong, n), y = ktn(KFloat, n);
    double v = 0;
    for (int i = 0; i < n; ++i) kJ(x)[i] = i, kF(y)[i] = v += step(rng);
    CChartModel m = seriesModel(x, y, 0);
    const QImage thinned = draw(m);

    // The same series, segment by segment, over the same background.
    QImage full(300, 200, QImage::Format_RGB32);
    CChartModel empty = m;
    empty.columns[1].ticked = false;
    DrawChart(full, empty, ChartDrawOptions{.antialias = false, .legend = false});
    {
        QPainter p(&full);
        const PlotRect r = PlotRectFor(300, 200);
        p.setClipRect(QRect(QPoint(r.left - 1, r.top - 1), QPoint(r.right, r.bottom)));
        p.setPen(QPen(kRed, 0));
        auto pt = [&](int i) {
            return QPoint(int(std::floor(ChartXPixel(m.view, r, double(kJ(x)[i])) + 0.5)),
                          int(std::floor(ChartYPixel(m.view, r, kF(y)[i]) + 0.5)));
        };
        for (int i = 1; i < n; ++i) p.drawLine(pt(i - 1), pt(i));
    }
    int differ = 0;
    for (int yy = 0; yy < 200; ++yy)
        for (int xx = 0; xx < 300; ++xx) differ += red(thinned, xx, yy) != red(full, xx, yy);
    const int total = redPixels(full);
    ASSERT_GT(total, 1000);
    EXPECT_LT(differ, total / 50) << differ << " of " << total << " pixels differ";
}

TEST(ChartRender, MissingValuesBreakTheLineAndInfinitiesDoNotStretchIt) {
    // y = 5 everywhere but a null and an infinity.
    K x = longs({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    K y = floats({5, 5, 5, 5, 5, kNaN, 5, 5, kInf, 5, 5});
    CChartModel m = seriesModel(x, y, 0);
    m.view = CArea{0, 10, 0, 10};
    const QImage img = draw(m, 112, 112); // 10 pixels per unit from 6
    const PlotRect r = PlotRectFor(112, 112);
    const int row = int(ChartYPixel(m.view, r, 5) + 0.5);
    EXPECT_TRUE(red(img, 26, row)) << "between rows 2 and 3";
    EXPECT_FALSE(red(img, 56, row)) << "no line through the null at x = 5";
    EXPECT_FALSE(red(img, 86, row)) << "no line through the infinity at x = 8";
    EXPECT_TRUE(red(img, 101, row)) << "the line goes on after it";
}

TEST(ChartRender, FarAwayPointsAreClippedInsteadOfWrapping) {
    // A zoom deep into a steep line: its far end lies ~1e12 pixels away.
    K x = floats({0, 1e12});
    K y = floats({0, 1e12});
    CChartModel m = seriesModel(x, y, 0);
    m.view = CArea{0, 1, 0, 1};
    const QImage img = draw(m, 112, 112);
    EXPECT_TRUE(red(img, 56, 56) || red(img, 56, 55) || red(img, 55, 56))
        << "the diagonal crosses the centre";
    EXPECT_GT(redPixels(img), 80);
}

TEST(ChartRender, BarsStandOnTheBottomAndHangFromTheTop) {
    K x = longs({0, 5, 10});
    K y = floats({0, 5, 10});
    CChartModel m = seriesModel(x, y, 3);
    m.view = CArea{0, 10, 0, 10};
    QImage img = draw(m, 112, 112);
    // (Above the X labels, which stand on the bottom edge over the bars.)
    EXPECT_TRUE(red(img, 56, 80)) << "a bar under the middle point";
    EXPECT_FALSE(red(img, 56, 20)) << "nothing above it";
    m.style = 4;
    img = draw(m, 112, 112);
    EXPECT_TRUE(red(img, 56, 20)) << "a hanging bar above the middle point";
    EXPECT_FALSE(red(img, 56, 80)) << "nothing under it";
}

TEST(ChartRender, MarkersStyles) {
    K x = longs({0, 5, 10});
    K y = floats({0, 5, 10});
    CChartModel m = seriesModel(x, y, 2);
    m.view = CArea{0, 10, 0, 10};
    QImage img = draw(m, 112, 112);
    EXPECT_TRUE(red(img, 56, 56)) << "a filled circle at the point";
    EXPECT_FALSE(red(img, 30, 82)) << "no line in the scatter plot";
    m.style = 1;
    img = draw(m, 112, 112);
    EXPECT_FALSE(red(img, 56, 56)) << "the circle of a line with points is white inside";
    EXPECT_TRUE(red(img, 56 + 3, 56) || red(img, 56 - 3, 56)) << "and outlined";
}

TEST(ChartRender, NoUsableXDrawsOnlyTheEmptyPlot) {
    K x = floats({kNaN, kNaN, kNaN});
    K y = floats({1, 2, 3});
    CChartModel m = seriesModel(x, y, 0);
    const QImage img = draw(m);
    EXPECT_EQ(redPixels(img), 0);
    EXPECT_EQ(img.pixelColor(150, 100), QColor(Qt::white)) << "no grid line either";
}

// Values at the ends of the double range still draw (the range is wider
// than a double), with their Y labels.
TEST(ChartRender, ValuesAtTheEndsOfTheDoubleRangeDraw) {
    CChartModel m = seriesModel(longs({0, 1, 2, 3}), floats({-1.7e308, 1.7e308, -1.7e308, 1.7e308}), 0);
    ASSERT_TRUE(m.view.finite());
    const QImage img = draw(m);
    EXPECT_GT(redPixels(img), 200) << "the zigzag spans the plot";
    const PlotRect r = PlotRectFor(img.width(), img.height());
    EXPECT_NEAR(ChartYPixel(m.view, r, 0), (r.top + r.bottom) / 2.0, 1);
    EXPECT_NEAR(ChartYPixel(m.view, r, 1.7e308), r.top, 1);
    EXPECT_NEAR(ChartYAt(m.view, r, r.bottom), -1.7e308, 1e294);
    EXPECT_FALSE(ChartGridValues(m.view.yMin, m.view.yMax, ChartYStep(m.view.yMin, m.view.yMax)).empty());
}

// The axis labels stand outside the plot, where no series reaches them;
// the legend names the series, and lines are smoothed.
TEST(ChartRender, LabelsOutsideThePlotLegendAndSmoothLines) {
    // A thick band of bars fills the whole plot.
    const int n = 2000;
    K x = ktn(KLong, n), y = ktn(KFloat, n);
    for (int i = 0; i < n; ++i) kJ(x)[i] = i, kF(y)[i] = 1000;
    CChartModel m = seriesModel(x, y, 3);
    m.view.yMin = 0; // bars from the bottom fill everything
    const QImage img = draw(m, 400, 300);
    const PlotRect r = PlotRectFor(img.width(), img.height());
    ASSERT_GT(r.left, 6) << "room for the labels";
    auto dark = [&](int px, int py) { return img.pixelColor(px, py).lightness() < 100; };
    int left = 0, below = 0, notRed = 0;
    for (int py = r.top; py < r.bottom; ++py)
        for (int px = 0; px < r.left - 2; ++px) left += dark(px, py);
    for (int px = r.left; px < r.right; ++px)
        for (int py = r.bottom + 2; py < img.height(); ++py) below += dark(px, py);
    for (int py = r.top + 1; py < r.bottom; ++py)
        for (int px = r.left + 1; px < r.left + 40; ++px) notRed += !red(img, px, py);
    EXPECT_GT(left, 100) << "Y labels left of the plot";
    EXPECT_GT(below, 100) << "X labels under it";
    EXPECT_EQ(notRed, 0) << "nothing over the series";

    // With the legend: the series' name in a box in the top right corner.
    QImage withLegend(400, 300, QImage::Format_RGB32);
    DrawChart(withLegend, m, ChartDrawOptions{.antialias = false});
    int legendPixels = 0;
    for (int py = r.top; py < r.top + 30; ++py)
        for (int px = r.right - 60; px < r.right; ++px) legendPixels += !red(withLegend, px, py);
    EXPECT_GT(legendPixels, 100);

    // Smoothing: a slanted line has pixels between red and the background.
    CChartModel slant = seriesModel(longs({0, 10}), floats({0, 3}), 0);
    QImage smooth(400, 300, QImage::Format_RGB32);
    DrawChart(smooth, slant, ChartDrawOptions{.legend = false});
    int blended = 0;
    for (int py = 0; py < 300; ++py)
        for (int px = 0; px < 400; ++px) {
            const QColor c = smooth.pixelColor(px, py);
            blended += c.red() > 200 && c.red() - c.green() > 30 && c.green() > 20 && c.green() == c.blue();
        }
    EXPECT_GT(blended, 50);
}

} // namespace
