// The link between a result grid and its Graph dialog: "Plot result...",
// CanPlot, and closing the dialog when the grid's content changes.
#pragma once

namespace tolvex {

class COutputTable;
class CDlgGraph;

// Whether the grid's content can be plotted.
bool CanPlot(const COutputTable *grid);
// "Plot result...": shows the grid's dialog, making it first when there is
// none (or the one there is out of date). Returns the dialog shown, or null
// when the grid cannot be plotted or the dialog could not be made.
CDlgGraph *PlotResult(COutputTable *grid);
// The grid's dialog, if it has one.
CDlgGraph *GraphDialogOf(const COutputTable *grid);
// Makes "Plot result..." and CanPlot the grids' (start-up).
void InstallChartHooks();

} // namespace tolvex
