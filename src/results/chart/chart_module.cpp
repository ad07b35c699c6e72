/*
 * Registers the chart with the workbench: the grid hooks for plotting, the "ChartGrid" menu
 * command for the Output pane's grid, and two dumps. The "chart" dump reports the charted dialog's
 * state, and the "graph" dump reports the open Graph dialog's fields.
 */
#include "results/chart/chart_module.h"

#include "results/chart/chart_link.h"
#include "results/chart/dlg_graph.h"
#include "results/kt_view.h"
#include "results/output_table.h"
#include "results/output_wnd.h"
#include "ui/dialog_dump.h"
#include "workbench/command_table.h"
#include "workbench/workbench.h"

#include <QAction>

namespace tolvex {

void RegisterChart(Workbench &wb) {
    InstallChartHooks();
    CommandTable &t = wb.commands();
    t.declare({{"ChartGrid", "&Chart grid content", "", InMenu, "&Results", 0}});
    // The grids are the results module's.
    wb.whenAllRegistered([&wb] {
        COutputWnd *output = wb.service<COutputWnd>();
        CKTableView *gridView = wb.service<CKTableView>();
        // Without the Output pane, the command stays declared but is never bound or updated.
        if (!output) return;
        CommandTable &t = wb.commands();
        t.bind(QStringLiteral("ChartGrid"), [output] { PlotResult(output->table()); });
        t.onUpdate(QStringLiteral("ChartGrid"),
                   [output](QAction *a) { a->setEnabled(CanPlot(output->table())); });
        wb.addDump(QStringLiteral("chart"), [output, gridView] {
            CDlgGraph *d = GraphDialogOf(output->table());
            // The Output grid's dialog wins; the Grid View's grid is asked only when the Output
            // grid has none.
            if (!d && gridView) d = GraphDialogOf(gridView->grid());
            return d ? d->Dump() : QString();
        });
    });
    // The Graph dialog's fields.
    wb.addDump(QStringLiteral("graph"), [] { return DialogDumpText(OpenWindow<CDlgGraph>()); });
}

} // namespace tolvex
