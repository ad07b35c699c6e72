// Redrawing a chart of big columns (what a resize, a zoom or a style change
// costs): 10 million rows of one series and 4 series of 1 million points,
// for each plot style, over the whole range and zoomed in, and with and
// without smoothing.
#include "results/chart/chart_render.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <random>

using namespace tolvex;
using namespace kdb;

namespace {

// An ascending timestamp X column and `series` random-walk float columns.
CChartModel makeModel(int64_t rows, int series) {
    std::mt19937_64 rng(7);
    std::normal_distribution<double> step(0, 1);
    CChartModel m;
    m.rows = rows;
    K x = ktn(KTimestamp, rows);
    for (int64_t i = 0; i < rows; ++i) kJ(x)[i] = 800000000000000000LL + i * 1000000;
    CColChart xc;
    xc.title = QStringLiteral("time");
    xc.type = KTimestamp;
    xc.vector = KResult::adopt(x);
    m.columns.push_back(std::move(xc));
    for (int s = 0; s < series; ++s) {
        K y = ktn(KFloat, rows);
        double v = 100 * s;
        for (int64_t i = 0; i < rows; ++i) kF(y)[i] = v += step(rng);
        CColChart c;
        c.title = QStringLiteral("y%1").arg(s);
        c.type = KFloat;
        c.vector = KResult::adopt(y);
        c.ticked = true;
        c.colour = QColor::fromHsv(s * 80, 255, 200);
        m.columns.push_back(std::move(c));
    }
    m.orderBy(0);
    m.resetView(false);
    return m;
}

CChartModel &model(int64_t rows) {
    static CChartModel ten = makeModel(10000000, 1);
    static CChartModel four = makeModel(1000000, 4);
    return rows == 10000000 ? ten : four;
}

// Arguments: rows, series, style, zoomed (the middle tenth of the range),
// smooth (anti-aliased series and the legend, as the dialog draws).
void BM_Redraw(benchmark::State &state) {
    CChartModel &m = model(state.range(0));
    m.style = int(state.range(2));
    m.resetView(false);
    if (state.range(3)) {
        const double w = m.view.xMax - m.view.xMin;
        m.view.xMin += 0.45 * w;
        m.view.xMax -= 0.45 * w;
    }
    QImage image(1200, 700, QImage::Format_RGB32);
    const bool smooth = state.range(4) != 0;
    for (auto _ : state) {
        DrawChart(image, m, ChartDrawOptions{.antialias = smooth, .legend = smooth});
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["points"] = double(state.range(0) * state.range(1));
}

void args(benchmark::internal::Benchmark *b) {
    b->ArgNames({"rows", "series", "style", "zoomed", "smooth"});
    for (int style = 0; style < 5; ++style) {
        b->Args({10000000, 1, style, 0, 1});
        b->Args({1000000, 4, style, 0, 1});
    }
    b->Args({10000000, 1, 0, 1, 1});
    b->Args({1000000, 4, 0, 1, 1});
    // Without smoothing and legend: what they cost.
    b->Args({10000000, 1, 0, 0, 0});
    b->Args({10000000, 1, 1, 0, 0});
}
BENCHMARK(BM_Redraw)->Apply(args)->Unit(benchmark::kMillisecond)->MinTime(0.5);

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
