// Quick Watch on a reply of a million elements: opening (the tree, its root
// opened, the detail text and one paint) takes the same whatever the size,
// and makes at most a few thousand tree items. Also the whole road through
// the fake q server: query on the worker, reply read, tree shown.
#include "results/quick_watch_dialog.h"
#include "support/fake_q_server.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QTreeView>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>

using namespace tolvex;
using namespace kdb;

namespace {

enum Shape { GeneralList = 0, LongVector = 1, SymbolDictionary = 2, Table = 3 };

K makeReply(int shape, int64_t n) {
    switch (shape) {
    case GeneralList: {
        K x = ktn(KMixed, n);
        for (int64_t i = 0; i < n; ++i) kK(x)[i] = kj(i);
        return x;
    }
    case LongVector: {
        K x = ktn(KLong, n);
        for (int64_t i = 0; i < n; ++i) kJ(x)[i] = i;
        return x;
    }
    case SymbolDictionary: {
        K keys = ktn(KSym, n), values = ktn(KFloat, n);
        for (int64_t i = 0; i < n; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "s%lld", static_cast<long long>(i));
            kS(keys)[i] = ss(name);
            kF(values)[i] = double(i) / 3;
        }
        return xD(keys, values);
    }
    default: {
        K names = ktn(KSym, 2);
        kS(names)[0] = ss("id");
        kS(names)[1] = ss("px");
        K id = ktn(KLong, n), px = ktn(KFloat, n);
        for (int64_t i = 0; i < n; ++i) {
            kJ(id)[i] = i;
            kF(px)[i] = double(i) / 7;
        }
        return xT(xD(names, knk(2, id, px)));
    }
    }
}

// Runs the event loop until the dialog's next answer; false after 30 s.
bool waitQueried(CQuickWatchDialog &d, const std::function<void()> &start) {
    QEventLoop loop;
    bool answered = false;
    QObject::connect(&d, &CQuickWatchDialog::queried, &loop, [&] {
        answered = true;
        loop.quit();
    });
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    start();
    if (!answered) loop.exec();
    return answered;
}

const char *shapeName(int shape) {
    static const char *const names[] = {"general list", "long vector", "symbol dictionary (Logical)",
                                        "table"};
    return names[shape];
}

// Opening on a reply already in hand: what the interface thread does.
void BM_QuickWatchOpen(benchmark::State &state) {
    const int shape = int(state.range(0));
    const int64_t n = state.range(1);
    const KResult reply = KResult::adopt(makeReply(shape, n));
    int64_t items = 0;
    for (auto _ : state) {
        CQuickWatchDialog d{QString(), QString()};
        if (shape == SymbolDictionary) d.setMode(QuickWatchModel::Logical);
        d.show();
        d.showReply(reply, QStringLiteral("x"));
        QCoreApplication::processEvents();
        d.tree()->viewport()->repaint();
        items = d.model()->createdNodes();
        state.PauseTiming();
        d.hide();
        state.ResumeTiming();
    }
    state.SetLabel(shapeName(shape));
    state.counters["elements"] = double(n);
    state.counters["items"] = double(items);
}
BENCHMARK(BM_QuickWatchOpen)
    ->Args({GeneralList, 1000000})
    ->Args({LongVector, 1000000})
    ->Args({SymbolDictionary, 1000000})
    ->Args({Table, 1000000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// From Requery to the tree shown, through the fake q server (the reply
// travels, is read on the worker and handed over).
void BM_QuickWatchRequery(benchmark::State &state) {
    const int64_t n = state.range(0);
    test::FakeQServer server;
    server.script("big", test::FakeQServer::Reply::value(makeReply(GeneralList, n)));
    const QString conn = QStringLiteral("`:127.0.0.1:%1").arg(server.port());
    CQuickWatchDialog d(conn, QString());
    d.show();
    d.expressionBox()->setEditText(QStringLiteral("big"));
    int64_t items = 0;
    for (auto _ : state) {
        if (!waitQueried(d, [&] { d.Requery(); })) state.SkipWithError("no reply");
        d.tree()->viewport()->repaint();
        items = d.model()->createdNodes();
    }
    state.counters["elements"] = double(n);
    state.counters["items"] = double(items);
}
BENCHMARK(BM_QuickWatchRequery)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(5);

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
