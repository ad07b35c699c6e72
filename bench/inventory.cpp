// The inventories over large servers.
//
//   BM_VariablesKeystroke      one keystroke in the Variables Inventory's
//                              filter over 100,000 globals: the filter pass,
//                              the list's new rows and its repaint.
//   BM_FunctionsKeystroke      the same in the Functions Inventory over
//                              100,000 functions (name filter, then the body
//                              filter), the source pane following the row.
//   BM_RemoteFilesFill         filling the Remote Files tree of 1,000 files
//                              and 40,000 functions, shown.
#include "explorer/inventory.h"

#include "kdb/render_settings.h"
#include "support/fake_namespace.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTableView>
#include <QTreeWidget>

using namespace tolvex;
using namespace kdb;
using FN = tolvex::test::FakeNamespace;

namespace {

QString Name(int64_t i) {
    // A tenth in namespaces, like a real server's libraries.
    return i % 10 == 0 ? QStringLiteral(".lib%1.item%2").arg(i % 97).arg(i) : QStringLiteral("item%1").arg(i);
}

void Split(const QString &full, QString *name, QString *ns) {
    const qsizetype dot = full.lastIndexOf(u'.');
    *ns = dot > 0 ? full.left(dot) : QString();
    *name = dot >= 0 ? full.mid(dot + 1) : full;
}

// n globals: variables and tables, or lambdas in `files` script files.
std::shared_ptr<const NamespaceModel> Model(int64_t n, bool functions, int files = 0) {
    auto m = NamespaceModel::Create();
    m->Reserve(size_t(n));
    for (int64_t i = 0; i < n; ++i) {
        QString name, ns;
        Split(Name(i), &name, &ns);
        if (!functions) {
            m->Add(std::make_unique<CQVariable>(name, ns, i % 3 ? int(KLong) : -int(KFloat), i % 1000,
                                                i * 8 + 9));
            continue;
        }
        FN::Lambda l;
        l.params = {"x", "y"};
        l.globals = {""};
        l.source = "{[x;y] x+y*" + std::to_string(i) + "}";
        if (files > 0) {
            l.file = "/srv/q/lib" + std::to_string(i % 40) + "/part" + std::to_string(i % files) + ".q";
            l.line = i / files;
        }
        K reply = FN::lambda(l)();
        m->Add(std::make_unique<CQFunction>(name, ns, int(KLambda), kK(reply)[1], QString(), QString(),
                                            QString(), false));
        r0(reply);
        if (files > 0) m->MutableFileTexts()[QString::fromStdString(l.file)] = QStringLiteral("f:{x}\n");
    }
    return m;
}

// Types a cycle of keys into an edit: three characters, then three
// backspaces (each widening the filter again). Each key is timed until the
// list shows the rows it filtered (the filtering runs on a pool thread).
void Keystrokes(benchmark::State &state, InventoryListModel &rows, QLineEdit *edit, QWidget *list,
                const char *chars) {
    int step = 0;
    for (auto _ : state) {
        const int k = step % 6;
        if (k < 3) {
            QKeyEvent e(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QString(QLatin1Char(chars[k])));
            QApplication::sendEvent(edit, &e);
        } else {
            QKeyEvent e(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
            QApplication::sendEvent(edit, &e);
        }
        while (rows.Filling()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        list->repaint();
        ++step;
    }
}

// Until the rows made on a pool thread are in the list.
void WaitFilled(InventoryListModel &rows) {
    while (rows.Filling()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

void BM_VariablesKeystroke(benchmark::State &state) {
    CDlgVariables d;
    d.SetModel(Model(state.range(0), false));
    WaitFilled(d.Rows());
    d.show();
    Keystrokes(state, d.Rows(), d.NameFilterEdit(), d.List()->viewport(), "123");
    state.counters["rows"] = d.Rows().Total();
}
BENCHMARK(BM_VariablesKeystroke)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_FunctionsKeystroke(benchmark::State &state) {
    CDlgFunctions d;
    d.SetModel(Model(state.range(0), true));
    WaitFilled(d.Rows());
    d.show();
    Keystrokes(state, d.Rows(), state.range(1) ? d.BodyFilterEdit() : d.NameFilterEdit(),
               d.List()->viewport(), "123");
    state.counters["rows"] = d.Rows().Total();
}
BENCHMARK(BM_FunctionsKeystroke)->Args({100000, 0})->Args({100000, 1})->Unit(benchmark::kMillisecond);

void BM_RemoteFilesFill(benchmark::State &state) {
    const auto model = Model(state.range(1), true, int(state.range(0)));
    CDlgRemoteFiles d;
    d.show();
    for (auto _ : state) {
        d.SetModel(model);
        d.Tree()->viewport()->repaint();
    }
    state.counters["files"] = double(model->FileTexts().size());
}
BENCHMARK(BM_RemoteFilesFill)->Args({1000, 40000})->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
