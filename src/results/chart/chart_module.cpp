#include "results/chart/chart_module.h"

#include "results/chart/chart_link.h"
#include "results/chart/dlg_graph.h"
#include "results/kt_view.h"
#include "results/output_table.h"
#include "results/output_wnd.h"
#include "workbench/command_table.h"
#include "workbench/workbench.h"

#include <QAction>

namespace tolvex {

void RegisterChart(Workbench &wb) {
    InstallChartHooks();
    COutputWnd *output = wb.service<COutputWnd>();
    CKTableView *gridView = wb.service<CKTableView>();
    if (!output) return; // the results module registers first

    CommandTable &t = wb.commands();
    t.declare({{"ChartGrid", "&Chart grid content", "", InMenu, "&Results", 0}});
    t.bind(QStringLiteral("ChartGrid"), [output] { PlotResult(output->table()); });
    t.onUpdate(QStringLiteral("ChartGrid"),
               [output](QAction *a) { a->setEnabled(CanPlot(output->table())); });

    wb.addDump(QStringLiteral("chart"), [output, gridView] {
        CDlgGraph *d = GraphDialogOf(output->table());
        if (!d && gridView) d = GraphDialogOf(gridView->grid());
        return d ? d->Dump() : QString();
    });
}

} // namespace tolvex
