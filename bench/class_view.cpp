// The Namespace Explorer on a server of n globals (half of them in the root
// namespace, the rest in 100 namespaces; half functions, 40% variables, 10%
// tables) and call graphs.
//
//   BM_TreeBuild/n          making the tree of a model (on a pool thread).
//   BM_TreeFill/n           a new model reaches the pane until its tree is
//                           shown: the time is the longest the interface
//                           thread was busy in one go (manual time).
//   BM_ExpandLargest/n      opening the root's Functions (n/4 items) and
//                           painting, then scrolling to its end and painting:
//                           the longer of the two (manual time).
//   BM_WalkLayers           the Dependency Explorer on twelve layers of three
//                           functions that each call all three of the next.
//   BM_WalkHotUsers/n       the Dependency Explorer on the callers of a
//                           variable used by n/10 functions.
#include "explorer/class_view.h"
#include "explorer/class_view_model.h"
#include "explorer/dependency.h"
#include "explorer/namespace_service.h"

#include "support/temp_home.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QThreadPool>
#include <QTreeView>
#include <benchmark/benchmark.h>

#include <algorithm>

using namespace tolvex;
using namespace kdb;

namespace {

QString numbered(const char *prefix, int64_t i) {
    return QLatin1String(prefix) + QString::number(i);
}

std::unique_ptr<CQFunction> lambdaUsing(const QString &name, const QString &ns, const QStringList &globals) {
    // The decomposition of a lambda: (); params; locals; globals with the
    // context first; source.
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

// A server of n globals, with one variable "hot" used by the n/10 functions
// of the root namespace whose number ends in 0 or 1.
std::shared_ptr<NamespaceModel> bigModel(int64_t n) {
    auto m = NamespaceModel::Create();
    m->Reserve(size_t(n) + 1);
    std::vector<NamespaceInfo> spaces(101);
    for (int s = 1; s <= 100; ++s) spaces[size_t(s)].name = numbered(".ns", s);
    for (auto &ns : spaces)
        for (const char *c : {"Tables", "Functions", "Variables"})
            ns.categories.push_back({ns.name + u'.' + QLatin1String(c), QLatin1String(c), {}});
    spaces[0].categories[2].names << QStringLiteral("hot");
    m->Add(std::make_unique<CQVariable>(QStringLiteral("hot"), QString(), KLong, 10, 89));
    const QStringList hot{QStringLiteral("hot")};
    std::vector<QString> functions;
    for (int64_t i = 0; i < n; ++i) {
        NamespaceInfo &ns = spaces[i % 2 == 0 ? 0 : size_t(1 + (i / 2) % 100)];
        const int kind = int(i % 10); // 0..4 functions, 5..8 variables, 9 tables
        if (kind < 5) {
            const QString name = numbered("f", i);
            ns.categories[1].names << name;
            m->Add(lambdaUsing(name, ns.name, kind < 2 ? hot : QStringList()));
            functions.push_back(ns.Prefix() + name);
        } else if (kind < 9) {
            const QString name = numbered("v", i);
            ns.categories[2].names << name;
            m->Add(std::make_unique<CQVariable>(name, ns.name, KLong, i, 8 * i + 16));
        } else {
            const QString name = numbered("t", i);
            ns.categories[0].names << name;
            K meta = ks("type"); // a table whose meta failed: no columns needed here
            m->Add(std::make_unique<CQTable>(name, ns.name, meta, 0, 100, 1000));
            r0(meta);
        }
    }
    m->SetNamespaces(std::move(spaces));
    m->CrossReference(functions);
    m->PrepareTree(true);
    return m;
}

std::shared_ptr<NamespaceModel> modelOf(int64_t n) {
    static std::map<int64_t, std::shared_ptr<NamespaceModel>> cache;
    auto &m = cache[n];
    if (!m) m = bigModel(n);
    return m;
}

// Runs the event loop until done() holds; gives the longest single turn in
// milliseconds.
template <typename Done> double longestTurn(Done done) {
    double longest = 0;
    QElapsedTimer t;
    while (!done()) {
        t.start();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        longest = std::max(longest, t.nsecsElapsed() / 1e6);
        QThread::usleep(100);
    }
    return longest;
}

void BM_TreeBuild(benchmark::State &state) {
    auto model = modelOf(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(NamespaceTree::Build(model, {}));
    state.counters["nodes"] = double(NamespaceTree::Build(model, {})->size());
}
BENCHMARK(BM_TreeBuild)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TreeFill(benchmark::State &state) {
    test::TempHome home;
    auto model = modelOf(state.range(0));
    NamespaceService service;
    CClassView view(service, {});
    view.resize(400, 800);
    view.show();
    QCoreApplication::processEvents();
    double worst = 0;
    for (auto _ : state) {
        const int before = view.treesInstalled();
        QElapsedTimer total;
        total.start();
        service.Install(model);
        double turn = longestTurn([&] { return view.treesInstalled() > before; });
        QElapsedTimer paint; // the paint that follows
        paint.start();
        view.view()->viewport()->repaint();
        turn = std::max(turn, paint.nsecsElapsed() / 1e6);
        worst = std::max(worst, turn);
        state.SetIterationTime(turn / 1000);
        state.counters["fill_total_ms"] = total.nsecsElapsed() / 1e6;
        // A different model next time, so the tree is made again.
        service.Install(NamespaceModel::Create());
        longestTurn([&] { return view.treesInstalled() > before + 1; });
    }
    state.counters["longest_turn_ms"] = worst;
}
BENCHMARK(BM_TreeFill)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ExpandLargest(benchmark::State &state) {
    test::TempHome home;
    auto model = modelOf(state.range(0));
    NamespaceService service;
    CClassView view(service, {});
    view.resize(400, 800);
    view.show();
    service.Install(model);
    longestTurn([&] { return view.treesInstalled() > 0; });
    QTreeView *tree = view.view();
    CClassViewModel *m = view.model();
    const NamespaceTree &t = *m->tree();
    int functions = -1;
    for (int c : t.node(t.Root()).children)
        if (t.node(c).text == QLatin1String("Functions")) functions = c;
    const QModelIndex index = m->indexOf(functions);
    double expandMs = 0, scrollMs = 0;
    for (auto _ : state) {
        tree->collapse(index);
        tree->scrollToTop();
        QCoreApplication::processEvents();
        QElapsedTimer e;
        e.start();
        tree->expand(index);
        tree->viewport()->repaint();
        expandMs = e.nsecsElapsed() / 1e6;
        e.start();
        tree->scrollToBottom();
        tree->viewport()->repaint();
        scrollMs = e.nsecsElapsed() / 1e6;
        state.SetIterationTime(std::max(expandMs, scrollMs) / 1000);
    }
    state.counters["children"] = double(t.node(functions).children.size());
    state.counters["expand_ms"] = expandMs;
    state.counters["scroll_ms"] = scrollMs;
}
BENCHMARK(BM_ExpandLargest)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

std::shared_ptr<NamespaceModel> layers() {
    auto m = NamespaceModel::Create();
    std::vector<QString> names;
    auto layer = [](int i) {
        QStringList v;
        for (const char *s : {"a", "b", "c"}) v << numbered("l", i) + QLatin1String(s);
        return v;
    };
    m->Add(lambdaUsing(QStringLiteral("top"), QString(), layer(1)));
    names.push_back(QStringLiteral("top"));
    for (int i = 1; i <= 12; ++i)
        for (const QString &n : layer(i)) {
            m->Add(lambdaUsing(n, QString(), i < 12 ? layer(i + 1) : QStringList()));
            names.push_back(n);
        }
    m->CrossReference(names);
    return m;
}

void BM_WalkLayers(benchmark::State &state) {
    auto tree = NamespaceTree::Build(layers(), {});
    CDlgDependency dialog;
    const CQEntity &top = *tree->Model()->Find(QStringLiteral("top"));
    for (auto _ : state) dialog.open(tree, top, CDlgDependency::Dependencies);
    state.counters["lines"] = double(dialog.callGraphText().count(QLatin1String("\r\n")));
}
BENCHMARK(BM_WalkLayers)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_WalkHotUsers(benchmark::State &state) {
    auto tree = NamespaceTree::Build(modelOf(state.range(0)), {});
    CDlgDependency dialog;
    const CQEntity &hot = *tree->Model()->Find(QStringLiteral("hot"));
    for (auto _ : state) dialog.open(tree, hot, CDlgDependency::Users);
    state.counters["users"] = double(hot.Users().size());
}
BENCHMARK(BM_WalkHotUsers)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
