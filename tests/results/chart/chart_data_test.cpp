// The chart's logic without windows: plotability, values with nulls and
// infinities, ranges, steps, texts, constrained queries and graph.cfg.
#include "../grid_fixtures.h"
#include "kdb/render_settings.h"
#include "results/chart/chart_data.h"
#include "support/temp_home.h"

#include <QFile>
#include <gtest/gtest.h>

#include <cmath>

using namespace tolvex;
using namespace tolvex::test;
using namespace kdb;

namespace {

// Sets the type byte of x in place and hands back the same object, so an int, long or float vector
// built by the helpers can be relabelled as a temporal type that keeps the same storage and the
// same null and infinity values.
K typed(int type, K x) {
    x->t = int8_t(type);
    return x;
}

// A model over columns given as (title, vector) pairs; every column after
// the first is ticked.
CChartModel model(std::initializer_list<std::pair<const char *, K>> cols) {
    // The model's row count follows the vectors, so every vector passed in is expected to have the
    // same length.
    CChartModel m;
    for (auto &[title, v] : cols) {
        CColChart c;
        c.title = QString::fromLatin1(title);
        c.type = v->t;
        // Each vector is handed to KResult::adopt here and the tests that build models release
        // none of them with r0 themselves.
        c.vector = KResult::adopt(v);
        // The size is read before push_back, so the first column, the X, is never ticked; later
        // columns are ticked only when their type is numeric for the chart.
        c.ticked = m.columns.size() > 0 && IsNumericChartType(c.type);
        // Overwritten on every pass, so rows ends as the length of the last column given.
        m.rows = v->n;
        m.columns.push_back(std::move(c));
    }
    return m;
}

// Each case gives the table flag, the row count and the column types. Read together, the
// expectations need a table, at least two rows and at least two chartable columns. Temporal
// columns can serve as X but cannot carry the whole chart alone, and symbols, chars, booleans and
// mixed lists never count.
TEST(ChartData, Plotability) {
    struct Case {
        const char *what;
        bool table;
        int64_t rows;
        std::vector<int> types;
        bool plot;
    } cases[] = {
        {"two numeric columns", true, 2, {KLong, KFloat}, true},
        {"time and float", true, 5, {KTime, KFloat}, true},
        {"one row", true, 1, {KLong, KFloat}, false},
        {"no table", false, 5, {KLong, KFloat}, false},
        {"a single chartable column", true, 5, {KSym, KFloat, KChar}, false},
        {"only temporal columns", true, 5, {KDate, KTime, KTimestamp}, false},
        {"boolean is not chartable", true, 5, {KBool, KFloat}, false},
        {"symbols beside two numbers", true, 5, {KSym, KInt, KShort}, true},
        {"mixed lists", true, 5, {KMixed, KFloat}, false},
    };
    // The case's text is streamed after the check so a failure names which case broke.
    for (const auto &c : cases) EXPECT_EQ(ChartCanPlot(c.table, c.rows, c.types), c.plot) << c.what;
}

// Every vector in this test holds null, +infinity and -infinity at positions 0 to 2 and 7 at
// position 3, so only index 3 may give a number.
TEST(ChartData, NullsAndInfinitiesOfEveryTypeAreMissing) {
    // The short and real vectors are filled in place through kH and kE rather than built by a
    // helper.
    K h = ktn(KShort, 4);
    kH(h)[0] = NullShort, kH(h)[1] = InfShort, kH(h)[2] = -InfShort, kH(h)[3] = 7;
    K e = ktn(KReal, 4);
    kE(e)[0] = NAN, kE(e)[1] = INFINITY, kE(e)[2] = -INFINITY, kE(e)[3] = 7;
    struct Case {
        const char *what;
        K v;
    } cases[] = {
        {"short", h},
        {"int", ints({NullInt, InfInt, -InfInt, 7})},
        {"date", typed(KDate, ints({NullInt, InfInt, -InfInt, 7}))},
        {"month", typed(KMonth, ints({NullInt, InfInt, -InfInt, 7}))},
        {"minute", typed(KMinute, ints({NullInt, InfInt, -InfInt, 7}))},
        {"second", typed(KSecond, ints({NullInt, InfInt, -InfInt, 7}))},
        {"time", typed(KTime, ints({NullInt, InfInt, -InfInt, 7}))},
        {"long", longs({NullLong, InfLong, -InfLong, 7})},
        {"timestamp", typed(KTimestamp, longs({NullLong, InfLong, -InfLong, 7}))},
        {"timespan", typed(KTimespan, longs({NullLong, InfLong, -InfLong, 7}))},
        {"real", e},
        {"float", floats({kNaN, kInf, -kInf, 7})},
        {"datetime", typed(KDatetime, floats({kNaN, kInf, -kInf, 7}))},
    };
    for (const auto &c : cases) {
        // Null and both infinities must read as NaN for every type, so the chart treats them alike
        // as missing.
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::isnan(ChartValue(c.v, i))) << c.what << " " << i;
        EXPECT_EQ(ChartValue(c.v, 3), 7.0) << c.what;
        // Index 4 is one past the end of a four-element vector, and the read is expected to give
        // NaN rather than fail.
        EXPECT_TRUE(std::isnan(ChartValue(c.v, 4))) << c.what << " past the end";
        // The bounds skip them all.
        CColChart col;
        // The case vector is given to col here, so it is released with col at the end of each
        // pass; only b and s, never adopted, are released with r0 below.
        col.vector = KResult::adopt(c.v);
        // With positions 0 to 2 skipped, the only usable value is 7, so both bounds come out as 7.
        col.computeBounds();
        EXPECT_EQ(col.min, 7.0) << c.what;
        EXPECT_EQ(col.max, 7.0) << c.what;
    }
    K b = bytes({0, 255});
    // The byte 255 reads as 255.0, not -1, and no byte value counts as missing.
    EXPECT_EQ(ChartValue(b, 1), 255.0) << "bytes are unsigned and have no null";
    r0(b);
    K s = syms({"a"});
    // A symbol has no numeric value, so reading it gives NaN.
    EXPECT_TRUE(std::isnan(ChartValue(s, 0)));
    r0(s);
}

TEST(ChartData, RangesSkipMissingValuesAndSeedFromTheFirstUsableColumn) {
    // A null first column must not seed the Y range; X nulls sort first and
    // an infinity last, and neither reaches the X range.
    CChartModel m = model({{"x", floats({3, kNaN, 1, kInf, 2})},
                           {"empty", longs({NullLong, NullLong, NullLong, NullLong, NullLong})},
                           {"y", longs({NullLong, 10, InfLong, -5, 20})}});
    // Sorting by column 0 puts the NaN row (row 1) first, then rows 2, 4 and 0 for values 1, 2 and
    // 3, and the infinite row 3 last.
    m.orderBy(0);
    m.resetView(false);
    // X spans the usable values 1 to 3. Y comes from the "y" column alone, because "empty" has no
    // usable value: its -5 and 20 bound it, while its null and its infinity are skipped.
    EXPECT_EQ(m.view, (CArea{1, 3, -5, 20}));
    // firstX and lastX are positions in the sorted order, here 1 and 3, the first and last rows
    // whose X is usable.
    EXPECT_EQ(m.firstX(), 1);
    EXPECT_EQ(m.lastX(), 3);
    EXPECT_EQ(m.rowAt(0), 1) << "the null X comes first";
    EXPECT_EQ(m.rowAt(4), 3) << "the infinite X comes last";
    EXPECT_TRUE(m.zoomStack.empty());

    // With true, the lower Y bound is set to 0 and the upper bound stays at 20.
    m.resetView(true);
    EXPECT_EQ(m.view.yMin, 0) << "Bottom=0 starts at 0 even when the data are above it";
    EXPECT_EQ(m.view.yMax, 20);
}

TEST(ChartData, AnAscendingXColumnKeepsTheNaturalOrderAndBinarySearchFindsTheView) {
    CChartModel m =
        model({{"x", longs({NullLong, 1, 2, 2, 5, 9, InfLong})}, {"y", floats({1, 2, 3, 4, 5, 6, 7})}});
    // The X column is already ascending, with the null first and the infinity last, so no
    // permutation is built and order() stays null.
    m.orderBy(0);
    EXPECT_EQ(m.order(), nullptr);
    EXPECT_EQ(m.firstX(), 1);
    // Position 5, not value 9: the infinity at position 6 is excluded and position 5 is the last
    // usable row.
    EXPECT_EQ(m.lastX(), 5);
    // lowerBound returns the first position whose X is at least the value, here 2; with true it
    // returns the first position above it, here 4, which holds 5.
    EXPECT_EQ(m.lowerBound(2), 2);
    EXPECT_EQ(m.lowerBound(2, true), 4);
    // Below every value, the search lands on position 1, the first usable row, skipping the null
    // at position 0.
    EXPECT_EQ(m.lowerBound(0), 1);
    // Above every value, the search lands on position 6, where the infinity sits, one past the
    // last usable row.
    EXPECT_EQ(m.lowerBound(100), 6);
}

TEST(ChartData, AllValuesEqualAndAnAllNullXColumn) {
    CChartModel flat = model({{"x", longs({5, 5, 5})}, {"y", floats({2, 2, 2})}});
    flat.orderBy(0);
    flat.resetView(false);
    // A view of zero width and height, X 5 to 5 and Y 2 to 2, is widened by 1 on each side, giving
    // X 4 to 6 and Y 1 to 3.
    flat.widenFlatView();
    EXPECT_EQ(flat.view, (CArea{4, 6, 1, 3}));

    CChartModel none = model({{"x", floats({kNaN, kNaN})}, {"y", floats({1, 2})}});
    none.orderBy(0);
    none.resetView(false);
    none.widenFlatView();
    // With no usable X, the first usable position lies beyond the last one, the X bounds stay NaN
    // and the view is not finite.
    EXPECT_GT(none.firstX(), none.lastX());
    EXPECT_TRUE(std::isnan(none.view.xMin));
    EXPECT_FALSE(none.view.finite());
    // Both zooming and the cursor text refuse to act when the view has no finite range.
    EXPECT_FALSE(none.zoomTo(PlotRectFor(100, 100), QRect(10, 10, 20, 20), true)) << "nothing to zoom";
    EXPECT_EQ(none.cursorX(PlotRectFor(100, 100), 50), "");
}

TEST(ChartData, Steps) {
    const double day = 1, hour = 1.0 / 24;
    struct Case {
        const char *what;
        int type;
        double min, max, step;
    } cases[] = {
        {"two consecutive days", KDate, 8766, 8767, 1},
        {"date across three weeks", KDate, 8766, 8787, 7},
        {"datetime within one day", KDatetime, 8766 + 6 * hour, 8766 + 18 * hour, 2 * hour},
        {"datetime within a minute", KDatetime, 8766, 8766 + 50.0 / 86400, 10.0 / 86400},
        {"timestamp over 120 seconds", KTimestamp, 0, 120e9, 60e9},
        {"timestamp over 13 seconds", KTimestamp, 0, 13e9, 5e9},
        {"timestamp within a second", KTimestamp, 0, 1e9, 1e8},
        {"timespan over two hours", KTimespan, 0, 7200e9, 3600e9},
        {"minute over an hour", KMinute, 600, 660, 10},
        {"minute range of a minute", KMinute, 600, 601, 1},
        {"second over 50 seconds", KSecond, 0, 50, 10},
        {"time over 5 minutes", KTime, 36000000, 36300000, 60000},
        {"time within a second", KTime, 0, 1000, 100},
        {"time within 10 ms", KTime, 0, 10, 1},
        {"month over a year", KMonth, 288, 300, 1},
        {"month range of one", KMonth, 288, 289, 1},
        {"date over five years", KDate, 0, 5 * 365 * day, 365},
        {"date over fifty years", KDate, 0, 50 * 365 * day, 3650},
        {"long", KLong, 0, 1000, 100},
        {"long range of 1", KLong, 0, 1, 1},
        {"float range of 1", KFloat, 0, 1, 0.1},
        {"real range of 0.01", KReal, 0, 0.01, 0.001},
    };
    // The tolerance scales with the step, since fractions of a day such as 2 hours (2/24) are not
    // exact in binary.
    for (const auto &c : cases)
        EXPECT_NEAR(ChartXStep(c.type, c.min, c.max), c.step, c.step * 1e-9) << c.what;
    // A range of 1 gives a step of 0.1 and a range of 2 a step of 1; a flat, infinite or NaN range
    // gives 0, meaning no step.
    EXPECT_EQ(ChartYStep(0, 1), 0.1);
    EXPECT_EQ(ChartYStep(0, 2), 1);
    EXPECT_EQ(ChartYStep(3, 3), 0) << "no step for a flat range";
    EXPECT_EQ(ChartYStep(0, kInf), 0);
    EXPECT_EQ(ChartYStep(kNaN, 1), 0);

    // Grid values are multiples of the step from min upward. From 8766 to 8767 with step 1 only
    // 8766 is listed, and from -0.25 to 0.35 with step 0.1 there are six, -0.2 through 0.3.
    EXPECT_EQ(ChartGridValues(8766, 8767, 1), (std::vector<double>{8766}));
    EXPECT_EQ(ChartGridValues(-0.25, 0.35, 0.1).size(), 6u);
    // A million steps of 1 are cut to 30 values; a zero, NaN or negative step gives no values.
    EXPECT_EQ(ChartGridValues(0, 1e6, 1).size(), 30u) << "at most 30 lines";
    EXPECT_TRUE(ChartGridValues(0, 10, 0).empty());
    EXPECT_TRUE(ChartGridValues(0, 10, kNaN).empty());
    EXPECT_TRUE(ChartGridValues(0, 10, -1).empty());
}

TEST(ChartData, TextsInTheXType) {
    // The texts are checked under a default RenderSettings held for this test's scope.
    ScopedRenderSettings render{RenderSettings{}};
    // The fraction .9 of a day is dropped, so the text stays on the same date.
    EXPECT_EQ(ChartValueText(KDate, 8766.9), "2024.01.01") << "truncated";
    EXPECT_EQ(ChartValueText(KTime, 36000000), "10:00:00.000");
    EXPECT_EQ(ChartValueText(KMinute, 61), "01:01");
    EXPECT_EQ(ChartValueText(KTimestamp, 0), "2000.01.01D00:00:00.000000000");
    EXPECT_EQ(ChartValueText(KFloat, 1.5), "1.5");
    EXPECT_EQ(ChartValueText(KFloat, kNaN), "");
    // A value beyond the int range prints the same as the largest int, 2147483647.
    EXPECT_EQ(ChartValueText(KInt, 1e12), ChartValueText(KInt, 2147483647)) << "stops at the type's edge";
    EXPECT_EQ(RoundTripText(0.1), "0.1");
    // RoundTripText gives the shortest text that parses back to the same double: 0.1 prints as
    // "0.1", and 1/3 reads back exactly.
    EXPECT_EQ(RoundTripText(1.0 / 3).toDouble(), 1.0 / 3);
}

TEST(ChartData, AxisLabelsAreAsShortAsTheStepAllows) {
    ScopedRenderSettings render{RenderSettings{}};
    constexpr double Day = 86400e9, Hour = 3600e9, Minute = 60e9;
    const double dec13 = 9843 * Day; // 2026.12.13
    struct Case {
        const char *what;
        int type;
        double value, step;
        const char *label;
    };
    // The step decides how much of the value a label shows. Steps under a day give the time of
    // day, with seconds or milliseconds when the step needs them. A midnight tick, or a step of a
    // day, names the day, and a step of about a month gives the month and year. Timespans keep
    // their whole text and longs keep the "j" suffix.
    const Case cases[] = {
        {"timestamp, half-hour steps", KTimestamp, dec13 + 10 * Hour + 30 * Minute, 30 * Minute, "10:30"},
        {"timestamp, midnight names its day", KTimestamp, dec13, 2 * Hour, "Dec 13"},
        {"timestamp, daily steps", KTimestamp, dec13 + 10 * Hour, Day, "Dec 13"},
        {"timestamp, steps of months", KTimestamp, dec13, 2419200e9, "Dec 2026"},
        {"timestamp, 5-second steps", KTimestamp, dec13 + 10 * Hour + 5e9, 5e9, "10:00:05"},
        {"timestamp, millisecond steps", KTimestamp, dec13 + 10 * Hour + 0.25e9, 0.05e9, "10:00:00.250"},
        {"timestamp before 2000", KTimestamp, -Day + 12 * Hour, Hour, "12:00"},
        {"date", KDate, 9843, 7, "Dec 13"},
        {"datetime", KDatetime, 9843.5, 1.0 / 24, "12:00"},
        {"time of day", KTime, 36000000, 60000, "10:00"},
        {"minute", KMinute, 630, 10, "10:30"},
        {"second", KSecond, 36005, 5, "10:00:05"},
        {"timespan past a day stays whole", KTimespan, 2 * Day, Hour, "2D00:00:00.000000000"},
        {"long, as the X boxes show it", KLong, 42, 10, "42j"},
        {"float", KFloat, 2.5, 0.5, "2.5"},
    };
    for (const Case &c : cases) EXPECT_EQ(ChartAxisLabel(c.type, c.value, c.step), c.label) << c.what;
}

TEST(ChartData, ConstrainedQueries) {
    ScopedRenderSettings render{RenderSettings{}};
    // X runs from 10:00 to 10:05 in milliseconds of a time, and Y from 1/3 to 2.5, so both kinds
    // of rounding show.
    const CArea view{36000000, 36300000, 1.0 / 3, 2.5};
    const ChartQueryColumn time{"time", KTime};
    // The query is wrapped as a subquery, and the X constraint is always written; ticked Y
    // constraints follow only when the last argument is true.
    EXPECT_EQ(ChartConstrainedQuery("select from t", time, {}, view, false),
              "select from (select from t) where time within (10:00:00.000;10:05:00.000)");
    // Y constraints are joined with "|" so a row passes if any ticked column lies in the view. The
    // float px keeps 1/3 at full precision, while the long size has 1/3 rounded up to 1 and 2.5
    // rounded down to 2.
    EXPECT_EQ(ChartConstrainedQuery("select from t", time, {{"px", KFloat}, {"size", KLong}}, view, true),
              "select from (select from t) where time within (10:00:00.000;10:05:00.000), "
              "(px within `float$(0.3333333333333333;2.5)) | (size within `long$(1;2))")
        << "whole-number Y bounds are rounded inward";
    // No ticked column: only spaces and "|" are trimmed.
    EXPECT_EQ(ChartConstrainedQuery("t", time, {}, view, true),
              "select from (t) where time within (10:00:00.000;10:05:00.000),");
    // Float X bounds keep every digit, and stay floats.
    EXPECT_EQ(ChartConstrainedQuery("t", {"x", KFloat}, {}, CArea{1.0 / 3, 2, 0, 1}, false),
              "select from (t) where x within (0.3333333333333333;2f)");
    // Whole-number and temporal X bounds are rounded inward: a zoom to
    // 54.28-104.61 selects 55 to 104, nothing outside the view.
    for (int type : {int(KLong), int(KInt), int(KShort), int(KTimestamp), int(KDate), int(KTime)}) {
        // Rounding inward: ceil(54.28) = 55 and floor(104.61) = 104, each written in the X type's
        // own text.
        EXPECT_EQ(ChartConstrainedQuery("t", {"x", type}, {}, CArea{54.28, 104.61, 0, 1}, false),
                  QStringLiteral("select from (t) where x within (%1;%2)")
                      .arg(ChartValueText(type, 55), ChartValueText(type, 104)))
            << type;
        // Negative bounds also round inward: ceil(-3.5) = -3 and floor(-1.5) = -2.
        EXPECT_EQ(ChartConstrainedQuery("t", {"x", type}, {}, CArea{-3.5, -1.5, 0, 1}, false),
                  QStringLiteral("select from (t) where x within (%1;%2)")
                      .arg(ChartValueText(type, -3), ChartValueText(type, -2)))
            << type;
    }
    // Bounds that are already whole, such as 54 and 104, are written unchanged.
    EXPECT_EQ(ChartConstrainedQuery("t", {"x", KLong}, {}, CArea{54, 104, 0, 1}, false),
              QStringLiteral("select from (t) where x within (%1;%2)")
                  .arg(ChartValueText(KLong, 54), ChartValueText(KLong, 104)))
        << "whole bounds stay";
    // Key columns lose their prefix; the type in the property name goes.
    EXPECT_EQ(ChartColumnName(QStringLiteral("\u00a9\u00ac sym")), "sym");
    // Both the key prefix and the trailing " (float)" are stripped from the property name.
    EXPECT_EQ(ChartColumnName(QStringLiteral("\u00a9\u00ac px (float)")), "px");
    // A name q-sql cannot spell becomes a q string in a functional select.
    EXPECT_EQ(
        ChartConstrainedQuery("t", {"my x", KLong}, {{"a\"b", KFloat}}, CArea{1, 2, 0.5, 1}, true),
        "?[(t);((within;`$\"my x\";(enlist;1j;2j));(within;`$\"a\\\"b\";($;enlist`float;(enlist;0.5;1))));"
        "0b;()]");
}

TEST(ChartData, ZoomUndoAndCentre) {
    CChartModel m;
    m.view = CArea{0, 100, 0, 10};
    // The plot is 100 by 100 pixels starting at 6, so one pixel is one X unit and 0.1 of a Y unit
    // in this view.
    const PlotRect r{6, 6, 106, 106}; // 100 x 100 pixels from 6
    // Centring needs a zoom on the stack, so it fails on the unzoomed view.
    EXPECT_FALSE(m.centerHere(r, QPoint(10, 10))) << "only once zoomed";
    ASSERT_TRUE(m.zoomTo(r, QRect(QPoint(16, 56), QPoint(56, 96)), true));
    // The drag spans pixels 10 to 50 across and 50 to 90 down. X becomes 10 to 50, and Y becomes
    // 10 - 9 = 1 up to 10 - 5 = 5, since Y grows upward.
    EXPECT_EQ(m.view, (CArea{10, 50, 1, 5}));
    ASSERT_EQ(m.zoomStack.size(), 1u);
    // Pixel row 56 lies half way down the 1 to 5 range, giving 5 - 2 = 3.
    EXPECT_EQ(m.cursorY(r, 56), "3");
    ASSERT_TRUE(m.centerHere(r, QPoint(81, 56)));
    // Pixel 81 is three quarters across, X = 10 + 0.75 * 40 = 40; the old centre 30 moves there,
    // shifting the view by 10.
    EXPECT_EQ(m.view, (CArea{20, 60, 1, 5})) << "moved right by a quarter of the view";
    EXPECT_EQ(m.zoomStack.size(), 1u) << "centring does not push";
    // Undo pops the saved view; with the stack empty the second undo returns false.
    EXPECT_TRUE(m.undoZoom());
    EXPECT_EQ(m.view, (CArea{0, 100, 0, 10}));
    EXPECT_FALSE(m.undoZoom());
}

TEST(ChartData, GraphConfigReadingAndWriting) {
    // The spec'd example: white background, red for the columns, the short
    // line skipped; CR LF line ends and a bad line keeping its place.
    QColor bg = Qt::blue;
    QVector<QColor> colours;
    // The first valid line sets the background and each following line a series colour; "short" is
    // not a colour, so only one series colour is read.
    ReadGraphConfig("#ffffff\r\n#ff0000\r\nshort\r\n", &bg, &colours);
    EXPECT_EQ(bg, QColor(Qt::white));
    EXPECT_EQ(colours, (QVector<QColor>{QColor(255, 0, 0)}));

    colours = BuiltInChartColours();
    ReadGraphConfig("  #000080 \n#zz0000\n##00ff00##\n", &bg, &colours);
    EXPECT_EQ(bg, QColor(0, 0, 0x80));
    EXPECT_EQ(colours[0], BuiltInChartColours()[0]) << "a bad line changes nothing";
    EXPECT_EQ(colours[1], QColor(0, 255, 0)) << "and keeps its place";
    EXPECT_EQ(colours[2], BuiltInChartColours()[2]) << "entries beyond keep their values";
    // Entries are overwritten in place, so the list keeps the built-in length of 41.
    EXPECT_EQ(colours.size(), 41);

    // Each colour is written as #rrggbb with CR LF, and an invalid QColor() is written as white.
    EXPECT_EQ(GraphConfigText({QColor(255, 0, 0), QColor(), QColor(0x12, 0xab, 0xef)}),
              QByteArray("#ff0000\r\n#ffffff\r\n#12abef\r\n"));

    TempHome home;
    const QString path = home.file("graph.cfg");
    QVector<QColor> loaded;
    QColor back = Qt::red;
    // A missing file returns false, fills the list with the built-in colours and leaves the
    // background untouched.
    EXPECT_FALSE(LoadGraphConfig(path, &back, &loaded));
    EXPECT_EQ(loaded, BuiltInChartColours()) << "a missing file gives the built-in colours";
    EXPECT_EQ(back, QColor(Qt::red)) << "and leaves the background";
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The first colour written is read back as the background and the rest as the series colours.
    f.write(GraphConfigText({Qt::black, QColor(1, 2, 3), QColor(4, 5, 6)}));
    f.close();
    loaded.clear();
    EXPECT_TRUE(LoadGraphConfig(path, &back, &loaded));
    EXPECT_EQ(back, QColor(Qt::black));
    EXPECT_EQ(loaded, (QVector<QColor>{QColor(1, 2, 3), QColor(4, 5, 6)}));
}

} // namespace
