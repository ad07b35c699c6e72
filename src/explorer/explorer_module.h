// The namespace explorer's module: the namespace service (builds of what the
// active server holds, on a worker with a connection of their own), asked
// for a build whenever the active connection asks for one.
#pragma once

namespace tolvex {

class Workbench;

// Provides the NamespaceService to the other modules.
void RegisterExplorer(Workbench &wb);

} // namespace tolvex
