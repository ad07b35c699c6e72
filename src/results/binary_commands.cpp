#include "results/binary_commands.h"

#include "kdb/cq_helper.h"
#include "kdb/query_runner.h"
#include "results/output_table.h"
#include "results/output_table_hooks.h"
#include "results/output_wnd.h"
#include "results/result_info.h"
#include "ui/prompt.h"
#include "workbench/active_connection.h"

#include <QPointer>

namespace tolvex {
namespace {

void showError(const QString &error, QWidget *parent) {
    Prompt::error(error, QStringLiteral("Error"), parent);
}

bool saveValue(kdb::K value, const QString &path, QWidget *parent) {
    if (!Prompt::confirmReplaceReadOnly(path, parent)) return false;
    QString error;
    if (CQHelper::SaveBinary(path, value, &error)) return true;
    showError(error, parent);
    return false;
}

} // namespace

bool SaveGridBinary(COutputTable *grid, const QString &path) {
    kdb::K value = grid->owner() ? grid->owner() : grid->keyTable();
    if (!value) return false;
    return saveValue(value, path, grid);
}

bool LoadGridBinary(COutputTable *grid, const QString &path) {
    QString error;
    CQHelper loader; // discarded once the grid holds the value
    if (!loader.LoadBinary(path, &error)) {
        showError(error, grid);
        return false;
    }
    CResultInfo info;
    info.roundtrip = loader.Roundtrip();
    info.size = loader.MemoryDelta();
    info.server = QStringLiteral("Loaded locally");
    info.query = QStringLiteral("Loaded from binary ") + path;
    info.received = FormatReceivedNow();
    const KResult value = loader.LastResult();
    grid->SetResult(value.get(), &info);
    return true;
}

void InstallBinaryCommands(ActiveConnection &conn, COutputWnd *output) {
    QPointer<COutputWnd> pane(output);
    output->saveToBinary = [&conn, pane] {
        const KResult last = conn.Link().LastResult();
        if (!last || !pane) return;
        const QString path = Prompt::saveFile(QStringLiteral("Save to Binary"), QString(), QString(), pane);
        if (!path.isEmpty()) saveValue(last.get(), path, pane);
    };
    output->loadFromBinary = [&conn, pane] {
        if (!pane) return;
        const QString path = Prompt::openFile(QStringLiteral("Load from Binary"), QString(), QString(), pane);
        if (path.isEmpty()) return;
        QString error;
        if (!conn.Runner().loadBinary(path, &error)) showError(error, pane);
    };
    GridHooks &h = gridHooks();
    h.saveBinary = [](COutputTable *grid) {
        const QString path = Prompt::saveFile(QStringLiteral("Save to binary"), QString(), QString(), grid);
        if (!path.isEmpty()) SaveGridBinary(grid, path);
    };
    h.loadBinary = [](COutputTable *grid) {
        const QString path = Prompt::openFile(QStringLiteral("Load from binary"), QString(), QString(), grid);
        if (!path.isEmpty()) LoadGridBinary(grid, path);
    };
    QObject::connect(output, &QObject::destroyed, [] {
        gridHooks().saveBinary = nullptr;
        gridHooks().loadBinary = nullptr;
    });
}

} // namespace tolvex
