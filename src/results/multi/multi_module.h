// The "Servers" pane and "Execute on Selected Servers": one query on the
// servers and folders selected in the Server View, each on a connection of
// its own; comparing two results.
#pragma once

namespace tolvex {

class Workbench;

void RegisterMultiServer(Workbench &wb);

} // namespace tolvex
