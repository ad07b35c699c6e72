// Auto-complete over a server of 100,000 names (a tenth of them in
// namespaces).
//
//   BM_NameSnapshot    making the names snapshot of a model (on a worker,
//                      after each namespace build).
//   BM_CtrlSpace       Ctrl+Space in an editor: the list filled for the top
//                      level, the best entry selected, placed and shown.
//   BM_Keystroke       one keystroke in the editor while the list shows (a
//                      character, then a backspace): the editor's own work
//                      and the list following it.
#include "editor/korvane_view.h"
#include "editor/lookup_list_box.h"
#include "explorer/name_snapshot.h"

#include "support/fake_namespace.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>

using namespace tolvex;
using namespace kdb;
using FN = tolvex::test::FakeNamespace;

namespace {

// Makes n entries: each i divisible by 10 goes in namespace ".lib<i%97>", the rest in the root,
// and the name is "Calc<i>" when i%3 is 0, else "price<i>". Odd i become long variables, even i
// lambdas. For example, i=10 gives the lambda "price10" in .lib10, and i=9 gives the root variable
// "Calc9".
std::shared_ptr<const NamespaceModel> Model(int64_t n) {
    auto m = NamespaceModel::Create();
    m->Reserve(size_t(n));
    for (int64_t i = 0; i < n; ++i) {
        const bool inNs = i % 10 == 0;
        const QString ns = inNs ? QStringLiteral(".lib%1").arg(i % 97) : QString();
        const QString name = QStringLiteral("%1%2").arg(i % 3 ? "price" : "Calc").arg(i);
        if (i % 2) {
            m->Add(std::make_unique<CQVariable>(name, ns, int(KLong), 10, 89));
        } else {
            FN::Lambda l;
            l.params = {"x", "y"};
            l.globals = {""};
            l.source = "{[x;y] x+y}";
            K reply = FN::lambda(l)();
            m->Add(std::make_unique<CQFunction>(name, ns, int(KLambda), kK(reply)[1], QString(), QString(),
                                                QString(), false));
            // The reply is released only after the CQFunction has been made, so its element 1 is
            // still held when the constructor receives it.
            r0(reply);
        }
    }
    return m;
}

// Serves completion entries from a fixed snapshot, which must be set before entries() is called.
// The listener is dropped, so the list is never told of changes.
struct Source : CompletionSource {
    std::shared_ptr<const NameSnapshot> snapshot;
    std::shared_ptr<const CompletionEntries> entries(const QString &ns) const override {
        return snapshot->Entries(ns);
    }
    void setChangedListener(std::function<void()>) override {}
};

// Reports no connection and ignores queries; Completions() hands back whatever source names was
// set to.
struct Host : EditorHost {
    CompletionSource *names = nullptr;
    bool IsConnected() const override { return false; }
    QString ActiveConnectionString() const override { return {}; }
    void RunQuery(const QString &, int, bool) override {}
    bool LogQuery(const QString &, const QString &, const QString &) override { return true; }
    void ConnectToServer(const QString &) override {}
    void OpenFiles(const QStringList &) override {}
    CompletionSource *Completions() const override { return names; }
};

// The model is built once outside the loop, so only the snapshot build is timed.
void BM_NameSnapshot(benchmark::State &state) {
    const auto model = Model(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(NameSnapshot::Build(*model));
}
BENCHMARK(BM_NameSnapshot)->Arg(100000)->Unit(benchmark::kMillisecond);

// Source and host are declared before view so that they exist when the view is constructed with
// &host. The text ends in the partial word "pri" with the cursor after it.
struct Editor {
    Source source;
    Host host;
    CKorvaneView view{&host};
    explicit Editor(int64_t n) {
        source.snapshot = NameSnapshot::Build(*Model(n));
        host.names = &source;
        view.resize(800, 600);
        view.show();
        view.setInitialText(QStringLiteral("select from t where x>0\nr:pri"));
        view.moveCursor(QTextCursor::End);
    }
};

// Each iteration opens the list and forces its paint at once. The check and the Escape that hides
// the list again run untimed, so every iteration starts from a closed list.
void BM_CtrlSpace(benchmark::State &state) {
    Editor e(state.range(0));
    QKeyEvent ctrlSpace(QEvent::KeyPress, Qt::Key_Space, Qt::ControlModifier);
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    for (auto _ : state) {
        QApplication::sendEvent(&e.view, &ctrlSpace);
        e.view.lookupList()->repaint();
        state.PauseTiming();
        if (!e.view.lookupList()->isVisible()) state.SkipWithError("no list");
        QApplication::sendEvent(&e.view, &esc);
        state.ResumeTiming();
    }
    // The entry count of the list as left by the last iteration.
    state.counters["entries"] = e.view.lookupList()->entryCount();
}
BENCHMARK(BM_CtrlSpace)->Arg(100000)->Unit(benchmark::kMillisecond);

// The list is opened once, before the loop. Alternating "c" and Backspace returns the text to
// "pri" after each pair, so odd and even iterations repeat the same work.
void BM_Keystroke(benchmark::State &state) {
    Editor e(state.range(0));
    QKeyEvent ctrlSpace(QEvent::KeyPress, Qt::Key_Space, Qt::ControlModifier);
    QApplication::sendEvent(&e.view, &ctrlSpace);
    QKeyEvent type(QEvent::KeyPress, Qt::Key_C, Qt::NoModifier, QStringLiteral("c"));
    QKeyEvent erase(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    bool typed = false;
    for (auto _ : state) {
        QApplication::sendEvent(&e.view, typed ? &erase : &type);
        e.view.lookupList()->repaint();
        typed = !typed;
    }
    // Visibility is checked only once, after all keystrokes.
    if (!e.view.lookupList()->isVisible()) state.SkipWithError("the list hid");
}
BENCHMARK(BM_Keystroke)->Arg(100000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
    // The offscreen platform is used unless one is already chosen, so widgets can be shown without
    // a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
