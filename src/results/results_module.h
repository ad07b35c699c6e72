// The results subsystem's module: the Output pane (console, grid, results
// text) and the Grid View pane, their commands, and what they show of each
// finished query.
#pragma once

#include <QString>

namespace tolvex {

class COutputTable;
class Workbench;

void RegisterResults(Workbench &wb);

// The grid as a user sees it: the header and the rows as tab-separated
// text, at most 1,000 rows.
QString GridDumpText(const COutputTable *grid);

} // namespace tolvex
