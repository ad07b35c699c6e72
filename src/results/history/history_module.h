// The results history's module: the "Results History" pane, the "Results
// Stash" dialog, the result properties and "Send to Instance", wired to the
// grids' and the console's commands; dump names "history", "stash" and
// "result-props".
#pragma once

namespace tolvex {

class Workbench;

void RegisterHistory(Workbench &wb);

} // namespace tolvex
