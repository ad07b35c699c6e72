// Results kept in the history and the stash: 100 query results of 1 million
// rows each (a table of one int column, 4 MB of data each), run through the
// real query runner against the fake q server, shown in the output grid,
// recorded in the "Results History" pane (QMaxHistoryResults 100) and every
// tenth put in the stash as well. Reported as counters:
//  - threads_base: the process's threads before the first query (the fake
//    server's included), threads_peak: the most while the queries ran,
//    threads_settled: once every worker parked past its time, threads_freed:
//    after history and stash were emptied;
//  - held_MB: growth of the resident set while everything is held,
//    data_MB: the data of the 100 results, held_per_data: their ratio (1.0:
//    each result held once, no copies; 2.0 would mean a copy of each);
//  - distinct_values: K values held by history and stash together (100 when
//    the stash shares the history's values);
//  - freed_MB: resident set growth left after everything was released.
// Run with the workers' park time as it is (250 ms), as it was (5 s) and
// with none.
#include "base/settings.h"
#include "kdb/cq_helper.h"
#include "kdb/query_runner.h"
#include "results/history/dlg_results.h"
#include "results/history/history_pane.h"
#include "results/output_table.h"
#include "results/output_table_hooks.h"
#include "support/fake_q_server.h"
#include "support/temp_home.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QListWidget>
#include <QThread>
#include <benchmark/benchmark.h>

#include <set>

using namespace tolvex;
using tolvex::test::FakeQServer;

namespace {

int threadCount() {
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

template <typename Pred> bool pump(Pred done, int timeoutMs, int *peakThreads = nullptr) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (peakThreads) *peakThreads = std::max(*peakThreads, threadCount());
        QThread::msleep(1);
    }
    return true;
}

std::shared_ptr<const std::string> millionRowMessage() {
    const int64_t n = 1'000'000;
    kdb::K col = kdb::ktn(kdb::KInt, n);
    for (int64_t i = 0; i < n; ++i) kdb::kI(col)[i] = int32_t(i);
    kdb::K names = kdb::ktn(kdb::KSym, 1);
    kdb::kS(names)[0] = kdb::ss("v");
    kdb::K t = kdb::xT(kdb::xD(names, kdb::knk(1, col)));
    kdb::K bytes = kdb::b9(3, t);
    auto msg =
        std::make_shared<std::string>(reinterpret_cast<const char *>(kdb::kG(bytes)), size_t(bytes->n));
    (*msg)[1] = 2; // a response
    kdb::r0(bytes);
    kdb::r0(t);
    return msg;
}

void BM_HistoryOf100MillionRowResults(benchmark::State &state) {
    test::TempHome home;
    WriteSettingInt(key::QMaxHistoryResults, 100);
    FakeQServer server;
    server.script("t", FakeQServer::Reply::raw(millionRowMessage()));
    CQHelper conn;
    if (conn.Connect(QStringLiteral("`:127.0.0.1:%1").arg(server.port())) <= 0)
        return state.SkipWithError("cannot connect");
    gridHooks().release = [](kdb::K x) { ReleaseResult(x); };

    QueryRunner::setParkMs(int(state.range(0)));
    for (auto _ : state) {
        QueryRunner runner(&conn);
        COutputTable output;
        output.setRecordsHistory(true);
        KeptResultActions actions;
        CHistoryPane history(actions);
        CDlgResults stash(actions, [&output] { return &output; });
        gridHooks().addToHistory = [&history](COutputTable *g) { history.AddToHistory(g); };
        bool finished = false;
        QObject::connect(&runner, &QueryRunner::queryFinished, [&](int, const KResult &r) {
            output.SetResult(r.get(), nullptr);
            finished = true;
        });
        pump([] { return false; }, 50);
        const int threadsBase = threadCount();
        const int64_t rssBase = CQHelper::ResidentBytes();
        int peak = threadsBase;
        for (int q = 0; q < 100; ++q) {
            finished = false;
            runner.runQuery(QStringLiteral("t"), 0, true);
            if (!pump([&] { return finished; }, 30000, &peak)) return state.SkipWithError("query timed out");
            if (q % 10 == 0) stash.AddCurrent();
        }
        // Every worker parks on its result for parkMs, then leaves the value
        // to the release thread and ends.
        pump([&] { return runner.workerCount() == 0; }, QueryRunner::parkMs() + 10000, &peak);
        pump([] { return false; }, 200);
        const int threadsSettled = threadCount();
        const int64_t rssHeld = CQHelper::ResidentBytes();
        std::set<kdb::K> values;
        for (const auto &e : history.history().entries()) values.insert(e.result.value.get());
        for (const auto &e : stash.stash().entries()) values.insert(e.result.value.get());

        // Let go of everything: the history, the stash, the grid, the
        // connection's last result.
        history.list()->selectAll();
        history.RemoveSelected();
        while (stash.stash().size() > 0) {
            stash.names()->setCurrentRow(0);
            stash.RemoveSelected();
        }
        output.ClearGrid();
        conn.ReleaseLastResult();
        pump([] { return ResultOwners::instance()->count() == 0; }, 20000);
        pump([] { return false; }, 3000);
        const int threadsFreed = threadCount();
        const int64_t rssFreed = CQHelper::ResidentBytes();
        gridHooks().addToHistory = nullptr;

        const double dataMB = 100 * 4.0 * 1e6 / (1 << 20);
        state.counters["threads_base"] = threadsBase;
        state.counters["threads_peak"] = peak;
        state.counters["threads_settled"] = threadsSettled;
        state.counters["threads_freed"] = threadsFreed;
        state.counters["data_MB"] = dataMB;
        state.counters["held_MB"] = double(rssHeld - rssBase) / (1 << 20);
        state.counters["held_per_data"] = double(rssHeld - rssBase) / (1 << 20) / dataMB;
        state.counters["freed_MB"] = double(rssFreed - rssBase) / (1 << 20);
        state.counters["distinct_values"] = double(values.size());
        state.counters["history_rows"] = 100;
    }
    QueryRunner::setParkMs(250);
}
// Argument: how long a worker parks on its result before it leaves it to the
// release thread (250 ms, the program's setting; 5000 ms and 0 for comparison).
BENCHMARK(BM_HistoryOf100MillionRowResults)
    ->Arg(250)
    ->Arg(5000)
    ->Arg(0)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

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
