// The result grid on big values: showing costs the same whatever the row
// count, sorting is as fast as a plain stable sort of row indices (symbols
// and general lists too), the grid adds little memory per row; the exports
// and Copy: throughput and the extra memory they need.
#include "results/grid_export.h"
#include "results/output_table.h"

#include <QApplication>
#include <QClipboard>
#include <QEventLoop>
#include <QFile>
#include <QMimeData>
#include <QScrollBar>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <fstream>
#include <numeric>
#include <random>
#include <thread>
#include <unistd.h>

using namespace tolvex;
using namespace kdb;

namespace {

long residentBytes() {
    std::ifstream f("/proc/self/statm");
    long pages = 0, resident = 0;
    f >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// The highest resident size seen while it lives, sampled every millisecond
// on a thread of its own: the extra memory an operation needs at its peak.
class PeakResident {
  public:
    PeakResident() : base_(residentBytes()), peak_(base_) {
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                const long now = residentBytes();
                if (now > peak_.load()) peak_.store(now);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~PeakResident() { stopNow(); }
    // Extra bytes at the peak over the resident size at the start.
    double extraBytes() {
        stopNow();
        const long now = residentBytes();
        if (now > peak_.load()) peak_.store(now);
        return static_cast<double>(peak_.load() - base_);
    }

  private:
    void stopNow() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
    }
    long base_;
    std::atomic<long> peak_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A table of five columns (long, float, symbol, date, timestamp).
K makeTable(int64_t rows, bool onlyLongs = false) {
    std::mt19937_64 rng(42);
    K a = ktn(KLong, rows);
    for (int64_t i = 0; i < rows; ++i) kJ(a)[i] = static_cast<int64_t>(rng() % 1000000);
    if (onlyLongs) {
        K names = ktn(KSym, 1);
        kS(names)[0] = ss("a");
        return xT(xD(names, knk(1, a)));
    }
    K f = ktn(KFloat, rows), s = ktn(KSym, rows), d = ktn(KDate, rows), p = ktn(KTimestamp, rows);
    char *symbols[4] = {ss("AAPL"), ss("MSFT"), ss("IBM"), ss("GOOG")};
    for (int64_t i = 0; i < rows; ++i) {
        kF(f)[i] = static_cast<double>(rng() % 100000) / 100.0;
        kS(s)[i] = symbols[i % 4];
        kI(d)[i] = 8000 + static_cast<int32_t>(i % 1000);
        kJ(p)[i] = 700000000000000000LL + i * 1000;
    }
    K names = ktn(KSym, 5);
    const char *n[5] = {"id", "price", "sym", "date", "time"};
    for (int i = 0; i < 5; ++i) kS(names)[i] = ss(n[i]);
    return xT(xD(names, knk(5, a, f, s, d, p)));
}

// Showing a table: SetResult, the posted row count and one paint.
void BM_ShowTable(benchmark::State &state) {
    const int64_t rows = state.range(0);
    K t = makeTable(rows);
    COutputTable grid;
    grid.resize(800, 600);
    grid.show();
    QCoreApplication::processEvents();
    for (auto _ : state) {
        grid.SetResult(t, nullptr);
        QCoreApplication::processEvents();
        grid.viewport()->repaint();
        state.PauseTiming();
        grid.ClearGrid();
        state.ResumeTiming();
    }
    state.counters["rows"] = static_cast<double>(rows);
    r0(t);
}
BENCHMARK(BM_ShowTable)->Arg(1000)->Arg(10000000)->Unit(benchmark::kMillisecond)->Iterations(5);

// Sorting 10 million longs by a header click, against std::stable_sort of
// row indices by the same raw vector in the same run.
void BM_SortLongs(benchmark::State &state) {
    const int64_t rows = state.range(0);
    K t = makeTable(rows, true);
    K column = kK(tableColumns(t))[0];
    COutputTable grid;
    grid.resize(800, 600);
    grid.show();
    grid.SetResult(t, nullptr);
    QCoreApplication::processEvents();
    double gridSeconds = 0, plainSeconds = 0;
    for (auto _ : state) {
        // Back to the arrival order (three clicks make a full cycle).
        while (grid.renderer()->sortDirection() != 0) grid.clickHeader(0);
        auto t0 = std::chrono::steady_clock::now();
        grid.clickHeader(0);
        auto t1 = std::chrono::steady_clock::now();
        std::vector<uint32_t> order(static_cast<size_t>(rows));
        std::iota(order.begin(), order.end(), 0u);
        const int64_t *v = kJ(column);
        std::stable_sort(order.begin(), order.end(), [v](uint32_t a, uint32_t b) { return v[a] < v[b]; });
        auto t2 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(order.data());
        const double g = std::chrono::duration<double>(t1 - t0).count();
        const double p = std::chrono::duration<double>(t2 - t1).count();
        gridSeconds += g;
        plainSeconds += p;
        state.SetIterationTime(g);
    }
    state.counters["grid_ms"] = 1000 * gridSeconds / static_cast<double>(state.iterations());
    state.counters["std_stable_sort_ms"] = 1000 * plainSeconds / static_cast<double>(state.iterations());
    state.counters["ratio"] = gridSeconds / plainSeconds;
    grid.ClearGrid();
    r0(t);
}
BENCHMARK(BM_SortLongs)->Arg(10000000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Memory the grid adds per row: after showing and after a sort.
void BM_GridMemoryPerRow(benchmark::State &state) {
    const int64_t rows = state.range(0);
    K t = makeTable(rows, true);
    double shown = 0, sorted = 0;
    for (auto _ : state) {
        COutputTable grid;
        grid.resize(800, 600);
        grid.show();
        QCoreApplication::processEvents();
        const long before = residentBytes();
        grid.SetResult(t, nullptr);
        QCoreApplication::processEvents();
        grid.viewport()->repaint();
        const long afterShow = residentBytes();
        grid.clickHeader(0);
        grid.viewport()->repaint();
        const long afterSort = residentBytes();
        shown = static_cast<double>(afterShow - before) / static_cast<double>(rows);
        sorted = static_cast<double>(afterSort - before) / static_cast<double>(rows);
        grid.ClearGrid();
    }
    state.counters["bytes_per_row_shown"] = shown;
    state.counters["bytes_per_row_sorted"] = sorted;
    state.counters["value_bytes_per_row"] = 8;
    r0(t);
}
BENCHMARK(BM_GridMemoryPerRow)->Arg(10000000)->Unit(benchmark::kMillisecond)->Iterations(1);

// The exports of every row of a five-column table, each into a file:
// throughput and the extra memory at the peak.
enum class Export { Csv, Spreadsheet, Page };

void runExport(benchmark::State &state, Export kind) {
    const int64_t rows = state.range(0);
    K t = makeTable(rows);
    COutputTable grid;
    grid.SetResult(t, nullptr);
    QTemporaryDir dir;
    const QString path = dir.filePath("bench.out");
    int64_t bytes = 0;
    double extra = 0;
    for (auto _ : state) {
        QString error;
        PeakResident peak;
        bool ok = true;
        switch (kind) {
        case Export::Csv:
            ok = WriteCsvFile(path, *grid.renderer(), {{0, static_cast<int>(rows) - 1}}, ",", &error);
            break;
        case Export::Spreadsheet: {
            QFile f(path);
            ok = f.open(QIODevice::WriteOnly) && WriteSpreadsheet(f, grid.renderer()->cells());
            break;
        }
        case Export::Page: {
            QFile f(path);
            ok = f.open(QIODevice::WriteOnly) && WriteBrowserPage(f, grid.renderer()->cells(), "Mono");
            break;
        }
        }
        extra = std::max(extra, peak.extraBytes());
        if (!ok) state.SkipWithError(error.toStdString().c_str());
        bytes += QFile(path).size();
    }
    state.SetBytesProcessed(bytes);
    state.counters["extra_MB"] = extra / 1e6;
    state.counters["file_MB"] = static_cast<double>(QFile(path).size()) / 1e6;
    grid.ClearGrid();
    r0(t);
}
void BM_ExportCsv(benchmark::State &state) {
    runExport(state, Export::Csv);
}
void BM_ExportSpreadsheet(benchmark::State &state) {
    runExport(state, Export::Spreadsheet);
}
void BM_ExportBrowserPage(benchmark::State &state) {
    runExport(state, Export::Page);
}
BENCHMARK(BM_ExportCsv)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ExportSpreadsheet)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ExportBrowserPage)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(2);

// Select All and Copy of every row: time until the clipboard holds the
// texts, and the extra memory at the peak against the texts' own size.
void BM_CopyAll(benchmark::State &state) {
    const int64_t rows = state.range(0);
    K t = makeTable(rows);
    COutputTable grid;
    grid.resize(800, 600);
    grid.show();
    grid.SetResult(t, nullptr);
    QCoreApplication::processEvents();
    double extra = 0, textBytes = 0, copySeconds = 0;
    for (auto _ : state) {
        grid.selectAll();
        PeakResident peak;
        // The copy runs on a worker; the interface thread turns meanwhile.
        QEventLoop loop;
        QObject::connect(&grid, &COutputTable::copyFinished, &loop, &QEventLoop::quit);
        const auto t0 = std::chrono::steady_clock::now();
        grid.CopyRows(false);
        if (grid.copyRunning()) loop.exec();
        copySeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        extra = std::max(extra, peak.extraBytes());
        const QMimeData *m = QGuiApplication::clipboard()->mimeData();
        textBytes = 2.0 * static_cast<double>(m->text().size() + m->html().size());
        state.PauseTiming();
        QGuiApplication::clipboard()->clear();
        state.ResumeTiming();
    }
    state.counters["extra_MB"] = extra / 1e6;
    state.counters["clipboard_texts_MB"] = textBytes / 1e6;
    state.counters["copy_ms"] = copySeconds * 1000;
    grid.ClearGrid();
    r0(t);
}
BENCHMARK(BM_CopyAll)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

// Sorting 10 million symbols of 1,000 distinct names by a header click,
// against std::stable_sort of the same rows by an integer key.
void BM_SortSymbols(benchmark::State &state) {
    const int64_t rows = state.range(0);
    std::vector<char *> names(1000);
    for (size_t i = 0; i < names.size(); ++i)
        names[i] = ss(("SYM" + std::to_string(i * 7919 % 1000)).c_str());
    std::mt19937_64 rng(7);
    K s = ktn(KSym, rows);
    K key = ktn(KLong, rows);
    for (int64_t i = 0; i < rows; ++i) {
        const size_t n = rng() % names.size();
        kS(s)[i] = names[n];
        kJ(key)[i] = static_cast<int64_t>(n);
    }
    K names0 = ktn(KSym, 1);
    kS(names0)[0] = ss("s");
    K t = xT(xD(names0, knk(1, s)));
    COutputTable grid;
    grid.SetResult(t, nullptr);
    double gridSeconds = 0, plainSeconds = 0;
    for (auto _ : state) {
        while (grid.renderer()->sortDirection() != 0) grid.clickHeader(0);
        auto t0 = std::chrono::steady_clock::now();
        grid.clickHeader(0);
        auto t1 = std::chrono::steady_clock::now();
        std::vector<uint32_t> order(static_cast<size_t>(rows));
        std::iota(order.begin(), order.end(), 0u);
        const int64_t *v = kJ(key);
        std::stable_sort(order.begin(), order.end(), [v](uint32_t a, uint32_t b) { return v[a] < v[b]; });
        auto t2 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(order.data());
        gridSeconds += std::chrono::duration<double>(t1 - t0).count();
        plainSeconds += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.counters["grid_ms"] = 1000 * gridSeconds / static_cast<double>(state.iterations());
    state.counters["std_stable_sort_int_key_ms"] =
        1000 * plainSeconds / static_cast<double>(state.iterations());
    state.counters["ratio"] = gridSeconds / plainSeconds;
    grid.ClearGrid();
    r0(t);
    r0(key);
}
BENCHMARK(BM_SortSymbols)->Arg(10000000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

// Sorting a general-list column of 1 million cells that compare by their
// text: short long vectors, and long vectors of 2,000 items.
void BM_SortGeneralList(benchmark::State &state) {
    const int64_t rows = state.range(0);
    const int64_t items = state.range(1);
    std::mt19937_64 rng(9);
    K list = ktn(KMixed, rows);
    for (int64_t i = 0; i < rows; ++i) {
        K x = ktn(KLong, items);
        for (int64_t j = 0; j < items; ++j) kJ(x)[j] = static_cast<int64_t>(rng() % 1000);
        kK(list)[i] = x;
    }
    K names0 = ktn(KSym, 1);
    kS(names0)[0] = ss("g");
    K t = xT(xD(names0, knk(1, list)));
    COutputTable grid;
    grid.SetResult(t, nullptr);
    double extra = 0;
    for (auto _ : state) {
        state.PauseTiming();
        while (grid.renderer()->sortDirection() != 0) grid.clickHeader(0);
        state.ResumeTiming();
        PeakResident peak;
        grid.clickHeader(0);
        extra = std::max(extra, peak.extraBytes());
    }
    state.counters["extra_MB"] = extra / 1e6;
    grid.ClearGrid();
    r0(t);
}
BENCHMARK(BM_SortGeneralList)
    ->Args({1000000, 3})
    ->Args({100000, 2000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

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
