// The debugger's module: the "Debugger..." command (Ctrl+Alt+D), the
// "Debugger" window made on first use and kept, the explorer's way in
// (DebuggerEntry) and the "debugger" dump.
#pragma once

namespace tolvex {

class Workbench;

void RegisterDebugger(Workbench &wb);

} // namespace tolvex
