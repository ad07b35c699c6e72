/*
 * Wires saving and loading of kdb+ values as binary files into the output pane. The Results tab
 * commands act on the active connection's last result and load through its query runner; the grid
 * hooks act on one grid. Saving runs synchronously after a read-only replace confirmation. A grid
 * load creates a GridLoadJob parented to the grid that decodes the file on its own std::thread and
 * hands the value back through a queued call. A newer load into the same grid first gives up any
 * running job.
 */
#include "results/binary_commands.h"

#include "kdb/cq_helper.h"
#include "kdb/query_runner.h"
#include "results/output_table.h"
#include "results/output_table_hooks.h"
#include "results/output_wnd.h"
#include "results/result_info.h"
#include "ui/prompt.h"
#include "workbench/active_connection.h"
#include "workbench/command_table.h"

#include <QDir>
#include <QPointer>
#include <QProgressDialog>

#include <thread>

namespace tolvex {
namespace {

void showError(const QString &error, QWidget *parent) {
    Prompt::error(error, QStringLiteral("Error"), parent);
}

// Returns false both when the user declines to replace a read-only file and when writing fails;
// only the failure shows an error.
bool saveValue(kdb::K value, const QString &path, QWidget *parent) {
    if (!Prompt::confirmReplaceReadOnly(path, parent)) return false;
    QString error;
    if (CQHelper::SaveBinary(path, value, &error)) return true;
    showError(error, parent);
    return false;
}

} // namespace

bool SaveGridBinary(COutputTable *grid, const QString &path) {
    // A grid with an owner value saves that, otherwise its key table; with neither, nothing is
    // saved and no message is shown.
    kdb::K value = grid->owner() ? grid->owner() : grid->keyTable();
    if (!value) return false;
    return saveValue(value, path, grid);
}

namespace {

// A grid's "Load from binary...": the file is read and decoded on a thread
// of its own while a progress window says so; the value reaches the grid on
// the interface thread. Cancel, or a newer load into the same grid, gives
// it up: its value is dropped when it arrives, and the job goes then, so
// that nobody waits for its thread. A grid that goes meanwhile waits.
class GridLoadJob : public QObject {
  public:
    // Parented to the grid, so deleting the grid deletes the job, whose destructor then joins the
    // reading thread.
    GridLoadJob(COutputTable *grid, const QString &path) : QObject(grid), grid_(grid), path_(path) {
        setObjectName(QStringLiteral("binaryLoad"));
        progress_ = new QProgressDialog(QStringLiteral("Loading %1...").arg(QDir::toNativeSeparators(path)),
                                        QStringLiteral("Cancel"), 0, 0, grid);
        progress_->setObjectName(QStringLiteral("loadProgress"));
        progress_->setWindowTitle(QStringLiteral("Load from binary"));
        progress_->setWindowModality(Qt::NonModal);
        progress_->setMinimumDuration(300);
        progress_->setAutoClose(false);
        progress_->setAutoReset(false);
        progress_->setValue(0);
        connect(progress_, &QProgressDialog::canceled, this, &GridLoadJob::giveUp);
        // The thread reads only path_, which is set before it starts; the decoded value and error
        // are copied into a queued call, so arrived runs on the job's thread.
        thread_ = std::thread([this] {
            CQHelper::LoadedBinary loaded;
            QString error;
            const bool ok = CQHelper::ReadBinary(path_, loaded, &error);
            QMetaObject::invokeMethod(
                this, [this, ok, loaded, error] { arrived(ok, loaded, error); }, Qt::QueuedConnection);
            // m9 releases this thread's kdb+ memory pool, after the value has been handed over.
            kdb::m9();
        });
    }
    // The join makes the deletion of a job whose file is still being read wait for that read; this
    // is the grid-goes-meanwhile case.
    ~GridLoadJob() override {
        if (thread_.joinable()) thread_.join();
        delete progress_;
    }
    // Only marks the job and removes the progress window. The job itself stays until its value
    // arrives, so nothing blocks on the thread.
    void giveUp() {
        givenUp_ = true;
        if (progress_) progress_->deleteLater();
    }
    bool givenUp() const { return givenUp_; }

  private:
    void arrived(bool ok, const CQHelper::LoadedBinary &loaded, const QString &error) {
        // Every arrival ends the job, given up or not. The deletion runs after this slot returns,
        // when the thread has already posted its call, so the destructor's join is short.
        deleteLater();
        if (givenUp_) return;
        if (progress_) progress_->deleteLater();
        if (!ok) {
            showError(error, grid_);
            return;
        }
        CResultInfo info;
        info.roundtrip = loaded.roundtripMs;
        info.size = loaded.memoryDelta;
        info.server = QStringLiteral("Loaded locally");
        info.query = QStringLiteral("Loaded from binary ") + path_;
        // The result information records the local read's time and memory change in place of a
        // server round trip.
        StampReceivedNow(info);
        grid_->SetResult(loaded.value.get(), &info);
    }

    COutputTable *grid_;
    QString path_;
    QPointer<QProgressDialog> progress_;
    bool givenUp_ = false;
    std::thread thread_;
};

} // namespace

bool LoadGridBinary(COutputTable *grid, const QString &path) {
    // Earlier jobs of this grid are given up so that only the newest load's value is shown.
    for (QObject *child : grid->children())
        if (auto *running = dynamic_cast<GridLoadJob *>(child); running && !running->givenUp())
            running->giveUp();
    // The grid owns the job; no pointer to it is kept.
    new GridLoadJob(grid, path);
    return true;
}

void InstallBinaryCommands(ActiveConnection &conn, COutputWnd *output, CommandTable &table) {
    QPointer<COutputWnd> pane(output);
    // conn is captured by reference and must outlive the table's bindings; the pane is guarded by
    // QPointer and checked on each call.
    table.bind(output_commands::SaveToBinary, [&conn, pane] {
        const KResult last = conn.Link().LastResult();
        if (!last || !pane) return;
        const QString path = Prompt::saveFile(QStringLiteral("Save to Binary"), QString(), QString(), pane);
        if (!path.isEmpty()) saveValue(last.get(), path, pane);
    });
    table.bind(output_commands::LoadFromBinary, [&conn, pane] {
        if (!pane) return;
        const QString path = Prompt::openFile(QStringLiteral("Load from Binary"), QString(), QString(), pane);
        if (path.isEmpty()) return;
        QString error;
        // The runner may fail at once (shown here) or later, through the loadFailed signal
        // connected below.
        if (!conn.Runner().loadBinary(path, &error)) showError(error, pane);
    });
    QObject::connect(&conn.Runner(), &QueryRunner::loadFailed, output,
                     [pane](const QString &error) { showError(error, pane); });
    GridHooks &h = gridHooks();
    h.saveBinary = [](COutputTable *grid) {
        const QString path = Prompt::saveFile(QStringLiteral("Save to binary"), QString(), QString(), grid);
        if (!path.isEmpty()) SaveGridBinary(grid, path);
    };
    h.loadBinary = [](COutputTable *grid) {
        const QString path = Prompt::openFile(QStringLiteral("Load from binary"), QString(), QString(), grid);
        if (!path.isEmpty()) LoadGridBinary(grid, path);
    };
    // The grid hooks are global; clearing them when the output pane goes keeps grids from calling
    // commands bound to it.
    QObject::connect(output, &QObject::destroyed, [] {
        gridHooks().saveBinary = nullptr;
        gridHooks().loadBinary = nullptr;
    });
}

} // namespace tolvex
