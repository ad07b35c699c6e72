// The chart's module: "Plot result..." in every grid, "&Chart grid content"
// for the Output pane's grid, and the `chart` dump (the Graph dialog of the
// Output grid, else of the Grid View's grid).
#pragma once

namespace tolvex {

class Workbench;

void RegisterChart(Workbench &wb);

} // namespace tolvex
