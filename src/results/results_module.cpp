/*
 * Sets up the results panes when the workbench starts. It creates the Output pane and the Grid
 * View pane, sends the query runner's and the connection's console text into the Output pane, and
 * shows each finished query's result there. It fills the grid hooks with the release path and with
 * the active connection's details, and clears the two connection hooks when the Output pane is
 * destroyed. It also declares the Results commands and the named text dumps. GridDumpText reads a
 * grid only through its Qt model, so a dump holds the model's display text and not the K values.
 */
#include "results/results_module.h"

#include "base/connection_string.h"
#include "kdb/query_runner.h"
#include "results/binary_commands.h"
#include "results/grid_export.h"
#include "results/kt_view.h"
#include "results/output_table.h"
#include "results/output_table_hooks.h"
#include "results/output_wnd.h"
#include "results/result_model.h"
#include "workbench/workbench.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QThreadPool>

namespace tolvex {

// Reads through the generic model interface, so the text is exactly what the display role gives.
// The header line is written only when there are columns, so a grid with no columns gives only
// empty row lines or nothing. Rows stop at 1,000 whatever the model holds.
QString GridDumpText(const COutputTable *grid) {
    const QAbstractItemModel *m = grid->renderer();
    if (!m) return QString();
    QString out;
    const int columns = m->columnCount();
    QStringList cells;
    for (int c = 0; c < columns; ++c) cells << m->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    if (columns > 0) out += cells.join(QLatin1Char('\t')) + QLatin1Char('\n');
    const int rows = std::min(m->rowCount(), 1000);
    for (int r = 0; r < rows; ++r) {
        cells.clear();
        for (int c = 0; c < columns; ++c) cells << m->data(m->index(r, c), Qt::DisplayRole).toString();
        out += cells.join(QLatin1Char('\t')) + QLatin1Char('\n');
    }
    return out;
}

void RegisterResults(Workbench &wb) {
    // Temporary exports left by runs that ended without removing them.
    QThreadPool::globalInstance()->start([] { RemoveStaleExports(); });
    ActiveConnection &conn = wb.connection();
    QueryRunner &runner = wb.runner();
    auto *output = new COutputWnd(wb.window());
    auto *gridView = new CKTableView(wb.window());
    wb.addPane({output, Qt::BottomDockWidgetArea, pane_order::Output, true});
    wb.addPane({gridView, Qt::BottomDockWidgetArea, pane_order::GridView});
    wb.provide(output);
    wb.provide(gridView);

    // The query worker's echo reaches the console through a queued call.
    QObject::connect(&runner, &QueryRunner::echo, output, &COutputWnd::AppendOutput, Qt::QueuedConnection);
    // These two use the default connection type, unlike the echo, so they run directly when
    // emitted on the Output pane's thread.
    QObject::connect(&runner, &QueryRunner::consoleText, output, &COutputWnd::AppendOutput);
    QObject::connect(&conn, &ActiveConnection::consoleText, output, &COutputWnd::AppendOutput);
    // The result comes with the signal: nothing here reads what a worker
    // may be writing.
    QObject::connect(&runner, &QueryRunner::queryFinished, output,
                     [output, &conn](int code, const KResult &result) {
                         if (code == CQHelper::RunBroken) {
                             // The console tells why; the table shown is the last query's.
                             output->bringForward(COutputWnd::ConsoleTab);
                             return;
                         }
                         // Other negative codes show nothing. RunError, zero and positive codes go
                         // on to replace the shown result.
                         if (code < 0 && code != CQHelper::RunError) return;
                         // Only as much text as the pane shows is made: a bounded walk
                         // however large the result.
                         bool cut = false;
                         const QString text = COutputWnd::ResultText(result.get(), &cut);
                         // The roundtrip is read from the link when the signal is handled, not
                         // carried with the result.
                         output->ShowResult(result, text, conn.Link().Roundtrip(), cut);
                     });

    // The grids' links to the connection and the result-owner rule.
    GridHooks &h = gridHooks();
    h.release = [](kdb::K x) { ReleaseResult(x); };
    h.activeConnection = [&conn] { return conn.Active(); };
    // Builds a new CResultInfo on each call from the link's current roundtrip, memory delta and
    // reply size, the masked connection string and the runner's last query, stamped with the time
    // of the call.
    h.activeInfo = [&conn, &runner] {
        CResultInfo info;
        info.roundtrip = conn.Link().Roundtrip();
        info.size = conn.Link().MemoryDelta();
        info.replyBytes = conn.Link().ReplyBytes();
        info.server = MaskPassword(conn.Active());
        info.query = runner.lastQuery();
        StampReceivedNow(info);
        return info;
    };
    // Both cleared hooks capture conn, so they are unset once the Output pane is gone. release
    // captures nothing and keeps its handler.
    QObject::connect(output, &QObject::destroyed, [] {
        gridHooks().activeConnection = nullptr;
        gridHooks().activeInfo = nullptr;
    });
    output->SetConnection(&conn);
    output->InstallTextCommands(wb.commands());
    InstallBinaryCommands(conn, output, wb.commands());

    // One settings change restyles the Output pane, its grid and the Grid View's grid, in that
    // order.
    QObject::connect(&wb, &Workbench::settingsChanged, output, [output, gridView] {
        output->ApplyFontsAndColours();
        output->table()->ApplyFontsAndColours();
        gridView->grid()->ApplyFontsAndColours();
    });

    CommandTable &t = wb.commands();
    t.declare({
        {"ExportExcel", "Export to excel...", "", InMenu, "&Results", 0},
        {"AutoSizeColumns", "Auto-size columns", "Ctrl+J", InMenu, "&Results", 0},
    });
    // Export acts only on the Output pane's grid. Its menu entry is enabled or disabled by that
    // grid's CanExportExcel each time the command is updated.
    t.bind(QStringLiteral("ExportExcel"), [output] { output->table()->ExportExcel(); });
    t.onUpdate(QStringLiteral("ExportExcel"),
               [output](QAction *a) { a->setEnabled(output->table()->CanExportExcel()); });
    // One shortcut sizes the columns of both grids.
    t.bind(QStringLiteral("AutoSizeColumns"), [output, gridView] {
        output->table()->AutoSizeColumns();
        gridView->grid()->AutoSizeColumns();
    });

    // The two grid dumps go through GridDumpText, so each is capped at 1,000 rows.
    wb.addDump(QStringLiteral("console"), [output] { return output->transcript(); });
    wb.addDump(QStringLiteral("results"), [output] { return output->resultsText(); });
    wb.addDump(QStringLiteral("grid"), [output] { return GridDumpText(output->table()); });
    wb.addDump(QStringLiteral("grid-view"), [gridView] { return GridDumpText(gridView->grid()); });
}

} // namespace tolvex
