// How long the interface thread is kept from its event loop by the
// namespace explorer on large servers, and what memory it takes. Each
// benchmark reports, as manual time, the longest single turn of the event
// loop (the stall) from the user's action until the result is shown;
// "rss_mb" is the resident memory after the run and "peak_gain_mb" how far
// the peak rose during it. "stall_cpu_ms" is the most processor time the
// interface thread itself spent in one turn: on a machine shared with other
// work the stall also holds the time the thread waited for a core. Where a
// benchmark runs several iterations it is their median, since a virtual
// machine counts the time its host takes the core away as the thread's own.
//
//   BM_CallersOfHotGlobal       "Show Callers" of a global used by 20,000 of
//                               60,000 functions that each call the one
//                               before them (callers 60,000 deep).
//   BM_ChainDependencies        "Show Dependencies" of the head of a chain
//                               of 10,000 functions.
//   BM_ChainCallers             "Show Callers" of the tail of that chain.
//   BM_InventoryOpen/k          opening the Variables (k=0) or Functions
//                               (k=1) Inventory over 60,000 rows.
//   BM_InventorySortAndFilter   header clicks and filter keystrokes in the
//                               Variables Inventory over 60,000 rows.
//   BM_PropertiesHotGlobal      the Properties pane showing a global with
//                               20,000 callers.
//   BM_ModelReplacement         a new model of 100,000 names replacing the
//                               shown one (tree, Properties, completion
//                               names); "rss_first_mb" after the first,
//                               "rss_last_mb" after the fifth replacement.
#include "explorer/class_view.h"
#include "explorer/dependency.h"
#include "explorer/inventory.h"
#include "explorer/name_snapshot.h"
#include "explorer/namespace_service.h"
#include "explorer/properties.h"
#include "ui/property_grid.h"

#include "support/temp_home.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTableView>
#include <QThread>
#include <QThreadPool>
#include <QTreeWidget>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <thread>
#include <vector>

using namespace tolvex;
using namespace kdb;

namespace {

QString numbered(const char *prefix, int64_t i) {
    return QLatin1String(prefix) + QString::number(i);
}

// Resident and peak resident memory of the process, in MB.
double statusMb(const char *field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::strlen(field) + 1)) / 1024.0;
    return 0;
}
double rssMb() {
    return statusMb("VmRSS");
}
double peakMb() {
    return statusMb("VmHWM");
}
void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

std::unique_ptr<CQFunction> lambdaUsing(const QString &name, const QString &ns, const QStringList &globals) {
    K d = ktn(KMixed, 5);
    kK(d)[0] = ktn(KMixed, 0);
    K params = ktn(KSym, 1);
    kS(params)[0] = ss("x");
    kK(d)[1] = params;
    kK(d)[2] = ktn(KSym, 0);
    K g = ktn(KSym, globals.size() + 1);
    kS(g)[0] = ss(ns.isEmpty() ? "" : ns.mid(1).toUtf8().constData());
    for (qsizetype i = 0; i < globals.size(); ++i) kS(g)[i + 1] = ss(globals[i].toUtf8().constData());
    kK(d)[3] = g;
    kK(d)[4] = kp("{x}");
    auto f = std::make_unique<CQFunction>(name, ns, KLambda, d, QString(), QString(), QString(), false);
    r0(d);
    return f;
}

// n functions f0..f(n-1), each calling the one before it; every third also
// reads the variable "hot". One namespace listing them all.
std::shared_ptr<const NamespaceModel> hotModel(int n) {
    auto m = NamespaceModel::Create();
    m->Reserve(size_t(n) + 1);
    NamespaceInfo root;
    root.categories = {
        {".Tables", "Tables", {}}, {".Functions", "Functions", {}}, {".Variables", "Variables", {}}};
    root.categories[2].names << QStringLiteral("hot");
    m->Add(std::make_unique<CQVariable>(QStringLiteral("hot"), QString(), KLong, 10, 89));
    std::vector<QString> names;
    for (int i = 0; i < n; ++i) {
        QStringList uses;
        if (i > 0) uses << numbered("f", i - 1);
        if (i % 3 == 0) uses << QStringLiteral("hot");
        const QString name = numbered("f", i);
        root.categories[1].names << name;
        m->Add(lambdaUsing(name, QString(), uses));
        names.push_back(name);
    }
    m->SetNamespaces({root});
    m->CrossReference(names);
    m->PrepareTree(true);
    return m;
}

// c0 calls c1 calls ... c(n-1).
std::shared_ptr<const NamespaceModel> chainModel(int n) {
    auto m = NamespaceModel::Create();
    NamespaceInfo root;
    root.categories = {
        {".Tables", "Tables", {}}, {".Functions", "Functions", {}}, {".Variables", "Variables", {}}};
    std::vector<QString> names;
    for (int i = 0; i < n; ++i) {
        const QString name = numbered("c", i);
        root.categories[1].names << name;
        m->Add(lambdaUsing(name, QString(), i + 1 < n ? QStringList{numbered("c", i + 1)} : QStringList()));
        names.push_back(name);
    }
    m->SetNamespaces({root});
    m->CrossReference(names);
    m->PrepareTree(true);
    return m;
}

// n globals in 100 namespaces and the root: variables, or functions.
std::shared_ptr<const NamespaceModel> flatModel(int n, bool functions) {
    auto m = NamespaceModel::Create();
    m->Reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        const QString ns = i % 2 ? numbered(".ns", i % 100) : QString();
        if (functions)
            m->Add(lambdaUsing(numbered("f", i), ns, {}));
        else
            m->Add(std::make_unique<CQVariable>(numbered("v", i), ns, i % 3 ? int(KLong) : -int(KFloat),
                                                i % 1000, i * 8 + 9));
    }
    return m;
}

// The interface thread's own processor time, in ms.
double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// The most processor time the interface thread spent in one turn (or the
// action) of the last stallOf or longestTurn: its own work, without the time
// it waited for a core on a busy machine.
double lastTurnCpuMs = 0;

// The longest single turn of the event loop until done() holds, in ms
// (gives up after a minute).
template <typename Done> double longestTurn(Done done) {
    double longest = 0;
    QElapsedTimer t, all;
    all.start();
    while (!done() && all.elapsed() < 60000) {
        t.start();
        const double cpu = threadCpuMs();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        longest = std::max(longest, t.nsecsElapsed() / 1e6);
        lastTurnCpuMs = std::max(lastTurnCpuMs, threadCpuMs() - cpu);
        QThread::usleep(200);
    }
    return longest;
}

// Runs action() (the user's command, itself an event-loop turn), then the
// loop until done(); the longer of the two.
double lastActionMs = 0, lastTurnMs = 0;
template <typename Action, typename Done> double stallOf(Action action, Done done) {
    QElapsedTimer t;
    t.start();
    lastTurnCpuMs = 0;
    const double cpu = threadCpuMs();
    action();
    lastActionMs = t.nsecsElapsed() / 1e6;
    lastTurnCpuMs = threadCpuMs() - cpu;
    lastTurnMs = longestTurn(done);
    return std::max(lastActionMs, lastTurnMs);
}

void report(benchmark::State &state, double stall, double rssBefore) {
    state.SetIterationTime(stall / 1000);
    state.counters["stall_ms"] = stall;
    state.counters["action_ms"] = lastActionMs;
    state.counters["turn_ms"] = lastTurnMs;
    // The median over the iterations, not the worst: on a virtual machine
    // without steal accounting the time the host takes the core away (about
    // 100 ms) is counted as processor time of whatever turn was running,
    // while the program's own work comes back in every iteration.
    static std::vector<double> cpuTurns;
    if (!state.counters.count("stall_cpu_ms")) cpuTurns.clear();
    cpuTurns.push_back(lastTurnCpuMs);
    std::vector<double> sorted = cpuTurns;
    std::sort(sorted.begin(), sorted.end());
    state.counters["stall_cpu_ms"] = sorted[sorted.size() / 2];
    state.counters["rss_mb"] = rssMb();
    state.counters["peak_gain_mb"] = peakMb() - rssBefore;
}

void callGraph(benchmark::State &state, std::shared_ptr<const NamespaceModel> model, const QString &name,
               CDlgDependency::Mode mode) {
    auto tree = NamespaceTree::Build(model, {});
    const CQEntity &e = *tree->Model()->Find(name);
    CDlgDependency dialog;
    for (auto _ : state) {
        const double before = rssMb();
        resetPeak();
        const double stall =
            stallOf([&] { dialog.open(tree, e, mode); }, [&] { return !dialog.callGraphText().isEmpty(); });
        report(state, stall, before);
        state.counters["lines"] = double(dialog.callGraphText().count(QLatin1String("\r\n")));
        state.counters["items"] = [&] {
            int n = 0;
            for (QTreeWidgetItemIterator it(dialog.graph()); *it; ++it) ++n;
            return double(n);
        }();
    }
}

void BM_CallersOfHotGlobal(benchmark::State &state) {
    callGraph(state, hotModel(60000), QStringLiteral("hot"), CDlgDependency::Users);
}
BENCHMARK(BM_CallersOfHotGlobal)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ChainDependencies(benchmark::State &state) {
    callGraph(state, chainModel(10000), QStringLiteral("c0"), CDlgDependency::Dependencies);
}
BENCHMARK(BM_ChainDependencies)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ChainCallers(benchmark::State &state) {
    callGraph(state, chainModel(10000), QStringLiteral("c9999"), CDlgDependency::Users);
}
BENCHMARK(BM_ChainCallers)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_InventoryOpen(benchmark::State &state) {
    const bool functions = state.range(0) != 0;
    auto model = flatModel(60000, functions);
    std::unique_ptr<CInventoryListDialog> d;
    if (functions)
        d.reset(new CDlgFunctions);
    else
        d.reset(new CDlgVariables);
    d->show();
    for (auto _ : state) {
        d->SetModel(nullptr);
        QCoreApplication::processEvents();
        const double before = rssMb();
        resetPeak();
        const double stall = stallOf(
            [&] {
                d->SetModel(model);
                d->List()->viewport()->repaint();
            },
            [&] { return d->Rows().rowCount() == 60000; });
        report(state, stall, before);
    }
    state.counters["rows"] = d->Rows().rowCount();
}
BENCHMARK(BM_InventoryOpen)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// A header click (sorting by size, then by name again) and a keystroke in
// the name filter over 60,000 rows of the Variables Inventory.
void BM_InventorySortAndFilter(benchmark::State &state) {
    auto model = flatModel(60000, false);
    CDlgVariables d;
    d.show();
    d.SetModel(model);
    while (d.Rows().Filling()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    for (auto _ : state) {
        const double before = rssMb();
        resetPeak();
        double worst = 0;
        for (int column : {3, 0}) {
            worst = std::max(worst, stallOf(
                                        [&] {
                                            d.HeaderClicked(column);
                                            d.List()->viewport()->repaint();
                                        },
                                        [&] { return !d.Rows().Filling(); }));
        }
        for (const char *text : {"1", ""}) {
            worst = std::max(worst, stallOf(
                                        [&] {
                                            d.NameFilterEdit()->setText(QLatin1String(text));
                                            d.List()->viewport()->repaint();
                                        },
                                        [&] { return !d.Rows().Filling(); }));
        }
        report(state, worst, before);
    }
    state.counters["rows"] = d.Rows().Total();
}
BENCHMARK(BM_InventorySortAndFilter)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PropertiesHotGlobal(benchmark::State &state) {
    auto tree = NamespaceTree::Build(hotModel(60000), {});
    const CQEntity *hot = tree->Model()->Find(QStringLiteral("hot"));
    CPropertiesWnd props({});
    props.resize(300, 700);
    props.show();
    for (auto _ : state) {
        props.ShowEntity(tree, nullptr);
        QCoreApplication::processEvents();
        const double before = rssMb();
        resetPeak();
        const double stall = stallOf(
            [&] {
                props.ShowEntity(tree, hot);
                props.grid()->repaint();
            },
            [&] { return props.grid()->count() > 20000; });
        report(state, stall, before);
    }
    state.counters["rows"] = props.grid()->count();
}
BENCHMARK(BM_PropertiesHotGlobal)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// 100,000 globals: half in the root, the rest in 100 namespaces; half
// functions (a fifth of them reading "hot"), 40% variables, 10% tables.
std::shared_ptr<NamespaceModel> bigModel(int64_t n, int salt) {
    auto m = NamespaceModel::Create();
    m->Reserve(size_t(n) + 1);
    std::vector<NamespaceInfo> spaces(101);
    for (int s = 1; s <= 100; ++s) spaces[size_t(s)].name = numbered(".ns", s);
    for (auto &ns : spaces)
        for (const char *c : {"Tables", "Functions", "Variables"})
            ns.categories.push_back({ns.name + u'.' + QLatin1String(c), QLatin1String(c), {}});
    spaces[0].categories[2].names << QStringLiteral("hot");
    m->Add(std::make_unique<CQVariable>(QStringLiteral("hot"), QString(), KLong, 10, 89));
    std::vector<QString> functions;
    for (int64_t i = 0; i < n; ++i) {
        NamespaceInfo &ns = spaces[i % 2 == 0 ? 0 : size_t(1 + (i / 2) % 100)];
        const int kind = int(i % 10);
        if (kind < 5) {
            const QString name = numbered("f", i + salt);
            ns.categories[1].names << name;
            m->Add(lambdaUsing(name, ns.name, kind < 1 ? QStringList{QStringLiteral("hot")} : QStringList()));
            functions.push_back(ns.Prefix() + name);
        } else if (kind < 9) {
            const QString name = numbered("v", i + salt);
            ns.categories[2].names << name;
            m->Add(std::make_unique<CQVariable>(name, ns.name, KLong, i, 8 * i + 16));
        } else {
            const QString name = numbered("t", i + salt);
            ns.categories[0].names << name;
            K meta = ks("type");
            m->Add(std::make_unique<CQTable>(name, ns.name, meta, 0, 100, 1000));
            r0(meta);
        }
    }
    m->SetNamespaces(std::move(spaces));
    m->CrossReference(functions);
    m->PrepareTree(true);
    return m;
}

void BM_ModelReplacement(benchmark::State &state) {
    test::TempHome home;
    NamespaceService service;
    CClassView view(service, {});
    CPropertiesWnd props({});
    NamesCompletion names([] { return false; });
    QObject::connect(&service, &NamespaceService::modelChanged, &names, &NamesCompletion::ModelChanged);
    ClassViewHost host;
    host.showEntity = [&](const CQEntity *e, bool) { props.ShowEntity(view.tree(), e); };
    view.setHost(host);
    view.resize(400, 800);
    props.resize(300, 700);
    view.show();
    props.show();
    QCoreApplication::processEvents();
    double worst = 0, first = 0, last = 0;
    const int rounds = 5;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            // Made before the clock starts, as a build makes it on its worker.
            std::shared_ptr<NamespaceModel> model;
            std::thread maker([&] { model = bigModel(100000, round % 2); });
            maker.join();
            const int before = view.treesInstalled();
            const double stall = stallOf(
                [&] {
                    service.Install(std::move(model));
                    model.reset();
                },
                [&] { return view.treesInstalled() > before && names.Snapshot(); });
            // The user looks at the hot global, as after each real build.
            QElapsedTimer sel;
            sel.start();
            const double selectCpu = threadCpuMs();
            view.SelectEntity(QStringLiteral("hot"), false);
            const double selectMs = sel.nsecsElapsed() / 1e6;
            state.counters["select_cpu_ms"] =
                std::max(state.counters["select_cpu_ms"].value, threadCpuMs() - selectCpu);
            const double installCpu = lastTurnCpuMs;
            lastTurnCpuMs = 0;
            const double after = longestTurn([n = 0]() mutable { return ++n > 50; });
            state.counters["stall_cpu_ms"] =
                std::max({state.counters["stall_cpu_ms"].value, installCpu, lastTurnCpuMs});
            worst = std::max({worst, stall, selectMs, after});
            state.counters["install_ms"] = std::max(state.counters["install_ms"].value, stall);
            state.counters["install_action_ms"] =
                std::max(state.counters["install_action_ms"].value, lastActionMs);
            state.counters["select_ms"] = std::max(state.counters["select_ms"].value, selectMs);
            state.counters["after_ms"] = std::max(state.counters["after_ms"].value, after);
            QThreadPool::globalInstance()->waitForDone();
            QThread::msleep(300);
            QCoreApplication::processEvents();
            const double rss = rssMb();
            if (round == 0) first = rss;
            last = rss;
        }
        state.SetIterationTime(worst / 1000);
    }
    state.counters["stall_ms"] = worst;
    state.counters["rss_first_mb"] = first;
    state.counters["rss_last_mb"] = last;
}
BENCHMARK(BM_ModelReplacement)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
