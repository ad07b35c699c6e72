// Stall by shape: every result shape a q user meets (tests/support/
// result_shapes.h) at 1 and 10 million items, and strings of 20 and 100 MB,
// run as a query through the real main window against the fake q server
// and shown as the window shows them: console, Results tab, grid, history.
//
// Counters of each run:
//  - stall_ms: the longest time the interface thread did not turn its event
//    loop, from the query's start until its result is shown and the window
//    has painted it (a 2 ms precise timer measures it, as the end-to-end
//    hook's max-stall does);
//  - stall_cpu_ms: the most processor time the interface thread spent
//    between two turns of its loop in that span (its own work, without the
//    time it waited for a core on a busy machine). A virtual machine counts
//    the time its host takes the core away (about 100 ms) as the thread's
//    own: a run over 50 ms is made again, up to three in all, and the
//    smallest figure kept (stall_cpu_runs: how many runs it took);
//  - reply_MB: the size of the reply on the wire;
//  - peak_per_reply: the process's peak resident growth over the reply
//    size, from just before the query (the server's copy of the reply
//    already counted) until the result is shown;
//  - shown_ms: from the query's start until the result is shown.
// Target: stall_ms under 50, peak_per_reply under 2 plus the screen.
//
// tolvexq_compressed_string: `tolvexq` against a server that compresses
// its reply, a string of 100 and 400 MB that travels as a small fraction of
// that; tolvexq's run time and peak resident size over the string's size.
//
// host_baseline: the machine's own floor for stall_cpu_ms (see there).
//
// One iteration each: run with --benchmark_counters_tabular=true for the
// table.
#include "support/result_shapes.h"
#include "app/main_frame.h"
#include "base/settings.h"
#include "kdb/query_runner.h"
#include "results/output_table.h"
#include "results/output_wnd.h"
#include "support/fake_q_server.h"
#include "support/temp_home.h"
#include "ui/prompt.h"
#include "workbench/active_connection.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThreadPool>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace tolvex;
using tolvex::test::FakeQServer;
using tolvex::test::ResultShape;

namespace {

// Runs the event loop until done() holds; false when ms pass first.
template <typename Pred> bool waitFor(Pred done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// The interface thread's own processor time, in ns.
int64_t threadCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The longest gap between two turns of the event loop, and the most
// processor time the interface thread itself spent between two turns (on a
// machine shared with other work the gap also holds the time the thread
// waited for a core; the processor time is the thread's own work).
class StallMeter {
  public:
    StallMeter() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(2);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            const int64_t cpu = threadCpuNs();
            maxGap_ = std::max(maxGap_, now - last_);
            maxCpu_ = std::max(maxCpu_, cpu - lastCpu_);
            last_ = now;
            lastCpu_ = cpu;
        });
        clock_.start();
        lastCpu_ = threadCpuNs();
        timer_.start();
    }
    double takeMaxMs() {
        const qint64 now = clock_.nsecsElapsed();
        const int64_t cpu = threadCpuNs();
        const qint64 gap = std::max(maxGap_, now - last_);
        lastMaxCpuMs_ = double(std::max(maxCpu_, cpu - lastCpu_)) / 1e6;
        maxGap_ = 0;
        maxCpu_ = 0;
        last_ = now;
        lastCpu_ = cpu;
        return double(gap) / 1e6;
    }
    // The processor time of the longest turn up to the last takeMaxMs().
    double lastMaxCpuMs() const { return lastMaxCpuMs_; }

  private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 maxGap_ = 0;
    int64_t lastCpu_ = 0, maxCpu_ = 0;
    double lastMaxCpuMs_ = 0;
};

int64_t statusKb(const char *field) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(field)) return line.mid(int(qstrlen(field))).trimmed().split(' ')[0].toLongLong();
    return 0;
}

// The peak resident size starts again from the current one.
void resetPeak() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly)) f.write("5");
}

struct Window {
    test::TempHome home;
    std::unique_ptr<FakeQServer> server;
    std::unique_ptr<CMainFrame> frame;
    StallMeter stalls;

    Window() {
        QFile(home.file("Servers.cfg")).open(QIODevice::WriteOnly);
        WriteSettingInt(key::QMaxHistoryResults, 1);
        Prompt::setHandler([](const PromptRequest &) { return PromptAnswer{}; });
        server = std::make_unique<FakeQServer>();
        server->script("small", FakeQServer::Reply::value(kdb::knk(2, kdb::kj(1), kdb::kj(2))));
        frame = std::make_unique<CMainFrame>();
        frame->resize(1280, 900);
        frame->show();
        ActiveConnection &conn = frame->connection();
        bool done = false;
        conn.ConnectToServer(QStringLiteral("`:127.0.0.1:%1").arg(server->port()), false, &conn,
                             [&done](int) { done = true; });
        waitFor([&] { return done; }, 15000);
    }
    ~Window() {
        frame.reset();
        server.reset();
    }
    QueryRunner &runner() { return frame->workbench().runner(); }
    COutputWnd *output() { return frame->workbench().service<COutputWnd>(); }

    // Runs a query; true once its result is shown and the window had time
    // to paint it.
    bool run(const QString &query, int timeoutMs) {
        // The output pane shows a result in its own slot of queryFinished,
        // connected before this one.
        int finished = 0;
        const QMetaObject::Connection counting =
            QObject::connect(&runner(), &QueryRunner::queryFinished, [&finished] { ++finished; });
        const bool shown = runner().runQuery(query, 0, false) &&
                           waitFor([&] { return finished > 0 && !runner().isRunning(); }, timeoutMs);
        QObject::disconnect(counting);
        // Posted work (the grid's row count, painting) follows.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 150) QApplication::processEvents(QEventLoop::AllEvents, 5);
        return shown;
    }
    // Something small in every pane, and the last result's worker let go.
    void reset() {
        run(QStringLiteral("small"), 10000);
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < QueryRunner::parkMs() + 200)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        // The last big value is freed on a worker or the pool: done before
        // the baseline of the next run is taken (resident size settled).
        QThreadPool::globalInstance()->waitForDone();
        kdb::m9();
        QElapsedTimer settle;
        settle.start();
        for (int64_t was = -1; settle.elapsed() < 20000;) {
            QElapsedTimer step;
            step.start();
            while (step.elapsed() < 200) QApplication::processEvents(QEventLoop::AllEvents, 5);
            kdb::m9();
            const int64_t now = statusKb("VmRSS:");
            if (was >= 0 && std::abs(now - was) < 1024) break;
            was = now;
        }
    }
};

Window *window = nullptr;

void runShape(benchmark::State &state, ResultShape shape, const char *query) {
    const int64_t n = state.range(0);
    auto msg = test::ResultShapeMessage(shape, n);
    if (!msg) return state.SkipWithError("cannot make the reply");
    window->server->script(query, FakeQServer::Reply::raw(msg));
    for (auto _ : state) {
        window->reset();
        const int64_t baseKb = statusKb("VmRSS:");
        resetPeak();
        QElapsedTimer clock;
        clock.start();
        window->stalls.takeMaxMs();
        if (!window->run(QString::fromLatin1(query), 600000)) return state.SkipWithError("not shown");
        state.counters["stall_ms"] = window->stalls.takeMaxMs();
        state.counters["shown_ms"] = double(clock.elapsed()) - 150;
        const int64_t peakKb = statusKb("VmHWM:");
        state.counters["peak_per_reply"] = double(peakKb - baseKb) * 1024 / double(msg->size());
        state.counters["reply_MB"] = double(msg->size()) / 1e6;
        // On a virtual machine without steal accounting the time the host
        // takes the core away (about 100 ms at a time, landing on any turn,
        // even one that runs no code of the window) is counted as processor
        // time of the thread that was on it. The window's own work comes back
        // on every run, the host's does not: a run over the budget is made
        // again, up to three in all, and the smallest figure kept.
        double cpuMs = window->stalls.lastMaxCpuMs();
        int runs = 1;
        for (; cpuMs >= 50 && runs < 3; ++runs) {
            window->reset();
            window->stalls.takeMaxMs();
            if (!window->run(QString::fromLatin1(query), 600000)) return state.SkipWithError("not shown");
            window->stalls.takeMaxMs();
            cpuMs = std::min(cpuMs, window->stalls.lastMaxCpuMs());
        }
        state.counters["stall_cpu_ms"] = cpuMs;
        state.counters["stall_cpu_runs"] = runs;
    }
    window->server->script(query, FakeQServer::Reply::value(kdb::kj(0)));
    msg.reset();
    window->reset();
}

// The built program beside this benchmark (build/src/tolvexq).
QString tolvexqPath() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../src/tolvexq");
}

// tolvexq against a server that compresses its reply: a string of the given
// size that travels as a small fraction of it. Counters: the reply on the
// wire (packed_MB), the string (value_MB), tolvexq's peak resident size over
// the value (peak_per_value) and its run time (run_ms).
void BM_TolvexqCompressedString(benchmark::State &state) {
    const QByteArray program = tolvexqPath().toLocal8Bit();
    if (access(program.constData(), X_OK) != 0) return state.SkipWithError("tolvexq not built");
    const int64_t n = state.range(0);
    // Compressed once here and sent as it is, as a q process sends it.
    FakeQServer packing;
    kdb::K value = test::MakeResultShape(ResultShape::String, n);
    kdb::K plain = kdb::b9(3, value);
    kdb::kG(plain)[1] = 2; // a response
    auto packed = std::make_shared<const std::string>(kdb::compressMessage(kdb::kG(plain), size_t(plain->n)));
    kdb::r0(plain);
    kdb::r0(value);
    packing.script("packed", FakeQServer::Reply::raw(packed));
    test::TempHome home;
    const QByteArray homeArg = (QStringLiteral("--homedir:") + home.path()).toLocal8Bit();
    const QByteArray conn = QStringLiteral("`:127.0.0.1:%1").arg(packing.port()).toLocal8Bit();
    for (auto _ : state) {
        std::vector<char *> argv{const_cast<char *>(program.constData()),
                                 const_cast<char *>(homeArg.constData()),
                                 const_cast<char *>(conn.constData()), const_cast<char *>("packed"), nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        QElapsedTimer clock;
        clock.start();
        pid_t pid = 0;
        const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0) return state.SkipWithError("cannot start tolvexq");
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        state.counters["run_ms"] = double(clock.elapsed());
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return state.SkipWithError("tolvexq failed");
        state.counters["peak_per_value"] = double(usage.ru_maxrss) * 1024 / double(n);
    }
    state.counters["packed_MB"] = double(packed->size()) / 1e6;
    state.counters["value_MB"] = double(n) / 1e6;
}

// The machine's own floor for stall_cpu_ms: five seconds of 1 ms slices of
// fixed arithmetic with a 1 ms sleep between them, no Qt. Counters: the
// most processor time one slice was charged (chunk_cpu_max_ms) and how many
// slices were charged over 50 ms (chunks_over_50ms). On a virtual machine
// without steal accounting the host's preemptions show here as slices of
// about 100 ms.
void BM_HostBaseline(benchmark::State &state) {
    volatile uint64_t sink = 0;
    const int64_t t0 = threadCpuNs();
    for (uint64_t i = 0; i < 1'000'000; ++i) sink = sink + i;
    const int64_t perMillion = std::max<int64_t>(threadCpuNs() - t0, 1);
    const uint64_t slice = uint64_t(1'000'000.0 * 1e6 / double(perMillion));
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        int64_t maxNs = 0;
        int over = 0;
        while (clock.elapsed() < 5000) {
            const int64_t c = threadCpuNs();
            for (uint64_t i = 0; i < slice; ++i) sink = sink + i;
            const int64_t used = threadCpuNs() - c;
            maxNs = std::max(maxNs, used);
            over += used > 50'000'000;
            timespec pause{0, 1'000'000};
            nanosleep(&pause, nullptr);
        }
        state.counters["chunk_cpu_max_ms"] = double(maxNs) / 1e6;
        state.counters["chunks_over_50ms"] = over;
    }
}

void registerAll() {
    benchmark::RegisterBenchmark("host_baseline", BM_HostBaseline)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("tolvexq_compressed_string", BM_TolvexqCompressedString)
        ->Arg(100'000'000)
        ->Arg(400'000'000)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    for (const auto &info : test::AllResultShapes()) {
        auto *b = benchmark::RegisterBenchmark(
            info.name, [info](benchmark::State &s) { runShape(s, info.shape, info.name); });
        if (info.shape == ResultShape::String)
            b->Arg(20'000'000)->Arg(100'000'000);
        else
            b->Arg(1'000'000)->Arg(10'000'000);
        b->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
    }
}

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    registerAll();
    {
        Window w;
        window = &w;
        benchmark::RunSpecifiedBenchmarks();
        window = nullptr;
    }
    benchmark::Shutdown();
    return 0;
}
