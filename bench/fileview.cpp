// The File View: opening a folder of 50,000 files in the tree (the model
// lists and sorts it on a worker; the interface thread takes the rows at
// once), reported with the longest event-loop stall seen
// meanwhile; and the pane's cost at start-up, made with and without the
// file system ("--dummyfileview"), with LastTreePath set.
#include "base/settings.h"
#include "fileview/file_tree_model.h"
#include "fileview/file_view.h"
#include "support/temp_home.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <benchmark/benchmark.h>

#include <algorithm>

using namespace tolvex;

namespace {

constexpr int kFiles = 50000;

// Turns the event loop until pred holds or ms pass.
template <typename Pred> bool turnUntil(Pred pred, int ms) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

const QString &bigFolder() {
    static QTemporaryDir dir;
    static const QString folder = [] {
        const QString f = dir.filePath(QStringLiteral("big folder"));
        QDir().mkpath(f);
        for (int i = 0; i < kFiles; ++i) {
            QFile file(f + QStringLiteral("/script %1.q").arg(i, 5, 10, QLatin1Char('0')));
            file.open(QIODevice::WriteOnly);
        }
        return f;
    }();
    return folder;
}

// The longest gap between two turns of the event loop, from a precise 2 ms
// timer.
class StallMeter {
  public:
    StallMeter() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(2);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            maxGap_ = std::max(maxGap_, now - last_);
            last_ = now;
        });
        clock_.start();
        timer_.start();
    }
    double maxMs() const { return std::max(maxGap_, clock_.nsecsElapsed() - last_) / 1e6; }

  private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 maxGap_ = 0;
};

void BM_OpenFolderOf50000Files(benchmark::State &state) {
    test::TempHome home;
    const QString folder = bigFolder();
    double worstStall = 0;
    for (auto _ : state) {
        CFileView view(nullptr, false, [](const QString &) { return true; });
        view.resize(300, 800);
        view.show();
        view.ensureTree();
        StallMeter meter;
        view.ShowPath(folder + QStringLiteral("/script 00000.q"), false);
        FileTreeModel *m = view.model();
        QAbstractItemModel *shown = view.tree()->model();
        // Listed, sorted and shown: every row is in the tree and the last
        // name sorts last.
        const bool done = turnUntil(
            [&] {
                const QModelIndex dir = m->find(folder);
                const QModelIndex shownDir = view.tree()->currentIndex().parent();
                return dir.isValid() && m->rowCount(dir) == kFiles && shown->rowCount(shownDir) == kFiles &&
                       shown->index(kFiles - 1, 0, shownDir).data().toString() ==
                           QStringLiteral("script 49999.q");
            },
            60000);
        turnUntil([] { return false; }, 200); // the model's last batches and the tree's layout
        if (!done) state.SkipWithError("the folder was not listed in 60 s");
        worstStall = std::max(worstStall, meter.maxMs());
    }
    state.counters["max_stall_ms"] = worstStall;
    state.counters["files"] = kFiles;
}
BENCHMARK(BM_OpenFolderOf50000Files)->Unit(benchmark::kMillisecond)->Iterations(3);

// Start-up: the pane made (LastTreePath set, checked on its thread), with the
// file system or as the stand-in.
void BM_FileViewAtStartup(benchmark::State &state) {
    test::TempHome home;
    WriteSettingString(key::LastTreePath, bigFolder() + QStringLiteral("/script 00042.q"));
    const bool dummy = state.range(0) != 0;
    for (auto _ : state) {
        CFileView view(nullptr, dummy, [](const QString &) { return true; });
        benchmark::DoNotOptimize(view.widget());
    }
    state.SetLabel(dummy ? "dummy" : "file system");
}
BENCHMARK(BM_FileViewAtStartup)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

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
