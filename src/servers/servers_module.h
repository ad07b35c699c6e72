// The servers subsystem's module: the Server View pane, the quick-connect
// boxes and the connection commands.
#pragma once

namespace tolvex {
class Workbench;
void RegisterServers(Workbench &wb);
} // namespace tolvex
