// The binary result file commands of the output pane: "Save to Binary..."
// and "Load from Binary..." on the Results tab (the active connection's last
// result), "Save to binary..." and "Load from binary..." on every result
// grid (what the grid shows).
#pragma once

#include <QString>

namespace tolvex {

class ActiveConnection;
class COutputWnd;
class COutputTable;
class CommandTable;
struct CResultInfo;

// Installs the four commands (the Results tab's two bound on the table,
// whose rows COutputWnd::InstallTextCommands declares); undone when output
// goes.
void InstallBinaryCommands(ActiveConnection &conn, COutputWnd *output, CommandTable &table);

// The grid's two commands, with the file already chosen. Loading reads the
// file on a worker while a progress window shows it runs, then shows the
// value in grid with the result information of a local load; failures are
// reported through the prompt service. Saving is true on success; loading
// is true once started.
bool SaveGridBinary(COutputTable *grid, const QString &path);
bool LoadGridBinary(COutputTable *grid, const QString &path);

} // namespace tolvex
