// The subscription window under a publisher sending 1,000 batches a second
// (asynchronous (`upd; `trade; table) messages of 100 rows) for ten
// seconds, through the fake q server, with the real window on the offscreen
// platform. Reported as counters:
//  - max_stall_ms: the longest the interface thread did not turn its event
//    loop (a 2 ms timer measures it) while the batches came;
//  - rss_first_MB, rss_last_MB, rss_max_MB: the resident set one second
//    into the flood, at its end, and the most in between (flat: no growth);
//  - batches_shown: batches the window took (about ten a second), and
//    last_shown: 1 when the grid shows the very last batch published;
//  - unsubscribe_ms: from pressing "UnSubscribe" (publisher silent) until
//    the receiving thread was joined;
//  - closed_to_subscribe_ms: from the publisher closing the connection
//    until the button reads "Subscribe" again.
#include "base/settings.h"
#include "kdb/cq_helper.h"
#include "results/output_table.h"
#include "results/results_module.h"
#include "results/subscription/dlg_subscription.h"
#include "support/fake_q_server.h"
#include "support/temp_home.h"
#include "ui/prompt.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace tolvex;
using kdb::K;
using tolvex::test::FakeQServer;

namespace {

K symList(std::initializer_list<const char *> names) {
    K x = kdb::ktn(kdb::KSym, int64_t(names.size()));
    int i = 0;
    for (const char *n : names) kdb::kS(x)[i++] = kdb::ss(n);
    return x;
}

// 100 rows; the size column holds the batch number.
K batch(int64_t number) {
    const int rows = 100;
    K sym = kdb::ktn(kdb::KSym, rows), price = kdb::ktn(kdb::KFloat, rows), size = kdb::ktn(kdb::KLong, rows);
    for (int i = 0; i < rows; ++i) {
        kdb::kS(sym)[i] = kdb::ss(i % 2 ? "IBM" : "MSFT");
        kdb::kF(price)[i] = 100 + i;
        kdb::kJ(size)[i] = number;
    }
    return kdb::xT(kdb::xD(symList({"sym", "price", "size"}), kdb::knk(3, sym, price, size)));
}

template <typename Pred> bool pump(Pred done, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

void BM_SubscriptionFlood(benchmark::State &state) {
    test::TempHome home;
    Prompt::setHandler([](const PromptRequest &) { return PromptAnswer{QMessageBox::No, {}}; });
    FakeQServer server;
    server.script(".u.sub", FakeQServer::Reply::value(kdb::knk(2, kdb::ks("trade"), batch(0))));
    const int perSecond = 1000, seconds = 10, total = perSecond * seconds;

    for (auto _ : state) {
        CDlgSubscription dlg;
        dlg.Open(QStringLiteral("`:127.0.0.1:%1").arg(server.port()));
        dlg.tableBox()->setEditText(QStringLiteral("trade"));
        dlg.subscribeButton()->click();
        if (!pump([&] { return dlg.IsSubscribed(); }, 5000)) return state.SkipWithError("not subscribed");

        // The stall meter: the largest gap between ticks of a 2 ms timer.
        QElapsedTimer sinceTick;
        qint64 maxStall = 0;
        QTimer meter;
        meter.setTimerType(Qt::PreciseTimer);
        meter.setInterval(2);
        QObject::connect(&meter, &QTimer::timeout,
                         [&] { maxStall = std::max(maxStall, sinceTick.restart()); });
        std::atomic<bool> publishing{true};
        std::thread publisher([&] {
            auto next = std::chrono::steady_clock::now();
            for (int n = 1; n <= total; ++n) {
                server.publish(kdb::knk(3, kdb::ks("upd"), kdb::ks("trade"), batch(n)));
                next += std::chrono::microseconds(1000000 / perSecond);
                std::this_thread::sleep_until(next);
            }
            publishing = false;
        });
        sinceTick.start();
        meter.start();
        double rssFirst = 0, rssMax = 0;
        QElapsedTimer clock;
        clock.start();
        pump(
            [&] {
                const double rss = double(CQHelper::ResidentBytes()) / (1 << 20);
                if (rssFirst == 0 && clock.elapsed() >= 1000) rssFirst = rss;
                if (rssFirst != 0) rssMax = std::max(rssMax, rss);
                return !publishing.load();
            },
            seconds * 1000 + 20000);
        publisher.join();
        const double rssLast = double(CQHelper::ResidentBytes()) / (1 << 20);
        // The first row of the grid ends with the batch number.
        const QString lastCell = QLatin1Char('\t') + QString::number(total);
        auto firstRow = [&] { return GridDumpText(dlg.grid()).split(QLatin1Char('\n')).value(1); };
        pump([&] { return firstRow().endsWith(lastCell); }, 5000);
        meter.stop();
        const bool lastShown = firstRow().endsWith(lastCell);
        const double shown = double(dlg.batchesShown());

        QElapsedTimer t;
        t.start();
        dlg.subscribeButton()->click(); // UnSubscribe: closes, joins
        const double unsubscribeMs = double(t.nsecsElapsed()) / 1e6;
        if (dlg.IsSubscribed()) return state.SkipWithError("still subscribed");

        // Subscribe again, then the publisher goes away.
        dlg.subscribeButton()->click();
        if (!pump([&] { return dlg.IsSubscribed(); }, 5000))
            return state.SkipWithError("not subscribed again");
        t.restart();
        server.dropConnections();
        pump([&] { return dlg.subscribeButton()->text() == QStringLiteral("Subscribe"); }, 5000);
        const double closedMs = double(t.nsecsElapsed()) / 1e6;

        state.counters["max_stall_ms"] = double(maxStall);
        state.counters["rss_first_MB"] = rssFirst;
        state.counters["rss_last_MB"] = rssLast;
        state.counters["rss_max_MB"] = rssMax;
        state.counters["batches_published"] = total;
        state.counters["batches_shown"] = shown;
        state.counters["last_shown"] = lastShown ? 1 : 0;
        state.counters["unsubscribe_ms"] = unsubscribeMs;
        state.counters["closed_to_subscribe_ms"] = closedMs;
    }
    Prompt::clearHandler();
}
BENCHMARK(BM_SubscriptionFlood)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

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
