// "Execute on Selected Servers" at the size of an estate: 50 servers, each
// answering a table of 100,000 rows (sym, px, size, time), queried at most
// 8 at a time and shown in the Servers pane. The servers run in a child
// process, so the figures are the window's alone. Reported as counters:
//  - stall_ms: the longest time the interface thread did not turn its
//    event loop, from the start until the combined rows are shown (a 2 ms
//    timer measures it);
//  - own_stall_ms: the same less the time the thread stood ready to run
//    while the machine's cores ran other work (its run-queue wait, from
//    /proc/thread-self/schedstat): what the program itself made it wait.
//    On a machine shared with builds the two differ widely;
//  - all_shown_ms: from the start until the combined rows are shown;
//  - reply_MB: the 50 replies' IPC size; held_MB: growth of the resident
//    set while the pane holds them; held_per_reply: their ratio (1.0: the
//    replies held once, the union copies nothing);
//  - rows: the combined rows (5,000,000 when every server answered).
#include "base/settings.h"
#include "kdb/core/k.h"
#include "results/multi/servers_pane.h"
#include "results/output_table.h"
#include "support/fake_q_server.h"
#include "support/temp_home.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace tolvex;
using tolvex::test::FakeQServer;

namespace {

constexpr int Servers = 50;
constexpr int64_t Rows = 100'000;

kdb::K bigTable() {
    kdb::K names = kdb::ktn(kdb::KSym, 4);
    const char *n[] = {"sym", "px", "size", "time"};
    for (int i = 0; i < 4; ++i) kdb::kS(names)[i] = kdb::ss(n[i]);
    kdb::K sym = kdb::ktn(kdb::KSym, Rows);
    kdb::K px = kdb::ktn(kdb::KFloat, Rows);
    kdb::K size = kdb::ktn(kdb::KLong, Rows);
    kdb::K time = kdb::ktn(kdb::KTimestamp, Rows);
    char *s[8];
    for (int i = 0; i < 8; ++i) s[i] = kdb::ss(("SYM" + std::to_string(i)).c_str());
    for (int64_t i = 0; i < Rows; ++i) {
        kdb::kS(sym)[i] = s[i % 8];
        kdb::kF(px)[i] = 100.0 + static_cast<double>(i % 1000) / 100;
        kdb::kJ(size)[i] = i;
        kdb::kJ(time)[i] = 800'000'000'000'000'000LL + i * 1'000'000;
    }
    return kdb::xT(kdb::xD(names, kdb::knk(4, sym, px, size, time)));
}

// Time this thread has stood ready to run, waiting for a core (ms).
double runQueueMs() {
    std::ifstream f("/proc/thread-self/schedstat");
    long long running = 0, waiting = 0;
    f >> running >> waiting;
    return static_cast<double>(waiting) / 1e6;
}

long residentKb() {
    std::ifstream f("/proc/self/status");
    std::string key;
    while (f >> key) {
        if (key == "VmRSS:") {
            long kb = 0;
            f >> kb;
            return kb;
        }
    }
    return 0;
}

// The servers, in a child process; their ports come back through a pipe.
struct ServerProcess {
    pid_t pid = -1;
    std::vector<int> ports;

    ServerProcess() {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            std::vector<std::unique_ptr<FakeQServer>> servers;
            for (int i = 0; i < Servers; ++i) {
                servers.push_back(std::make_unique<FakeQServer>());
                servers.back()->script("select from trade", FakeQServer::Reply::value(bigTable()));
                const int port = servers.back()->port();
                if (write(fds[1], &port, sizeof port) != sizeof port) _exit(1);
            }
            close(fds[1]);
            pause(); // until the parent ends it
            _exit(0);
        }
        close(fds[1]);
        for (int i = 0; i < Servers; ++i) {
            int port = 0;
            if (read(fds[0], &port, sizeof port) != sizeof port) break;
            ports.push_back(port);
        }
        close(fds[0]);
    }
    ~ServerProcess() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

// Made before the application object, so that the fork copies no threads.
ServerProcess *gServers = nullptr;

void BM_FiftyServersOfAHundredThousandRows(benchmark::State &state) {
    test::TempHome home;
    const ServerProcess &servers = *gServers;
    if (static_cast<int>(servers.ports.size()) != Servers) {
        state.SkipWithError("the servers did not start");
        return;
    }
    kdb::K one = bigTable();
    kdb::K bytes = kdb::b9(3, one);
    const double replyMb = static_cast<double>(bytes->n) * Servers / 1e6;
    kdb::r0(bytes);
    kdb::r0(one);

    for (auto _ : state) {
        long before = residentKb();
        auto *pane = new CServersPane;
        std::vector<MultiServerRun::Target> targets;
        for (int port : servers.ports)
            targets.push_back({QStringLiteral("s%1").arg(port), QStringLiteral("`:127.0.0.1:%1").arg(port)});

        QElapsedTimer clock, gap;
        qint64 longest = 0;
        double longestOwn = 0, queued = runQueueMs();
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        probe.setInterval(2);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            const qint64 g = gap.restart();
            const double q = runQueueMs();
            longest = std::max(longest, g);
            longestOwn = std::max(longestOwn, static_cast<double>(g) - (q - queued));
            queued = q;
        });
        bool shown = false;
        QObject::connect(pane, &CServersPane::runFinished, [&] { shown = true; });
        clock.start();
        gap.start();
        probe.start();
        pane->start(targets, QStringLiteral("select from trade"));
        while (!shown) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        // The combined rows are on screen once the view has laid them out.
        QApplication::processEvents();
        const qint64 allShown = clock.elapsed();
        probe.stop();
        const long held = residentKb() - before;

        state.counters["stall_ms"] = static_cast<double>(longest);
        state.counters["own_stall_ms"] = longestOwn;
        state.counters["all_shown_ms"] = static_cast<double>(allShown);
        state.counters["reply_MB"] = replyMb;
        state.counters["held_MB"] = static_cast<double>(held) / 1024.0 * 1.048576;
        state.counters["held_per_reply"] = (static_cast<double>(held) * 1024.0 / 1e6) / replyMb;
        state.counters["rows"] = static_cast<double>(pane->combinedGrid()->renderer()->rows());
        delete pane;
        QApplication::processEvents();
    }
}
BENCHMARK(BM_FiftyServersOfAHundredThousandRows)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char **argv) {
    ServerProcess servers;
    gServers = &servers;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
