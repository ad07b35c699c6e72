// The namespace explorer's module: the namespace service (builds of what the
// active server holds, on a worker with a connection of their own), asked
// for a build whenever the active connection asks for one; the "Namespace
// Explorer" pane (CClassView) with its commands, the "Properties" pane
// (CPropertiesWnd) and the Dependency Explorer.
#pragma once

namespace tolvex {

class Workbench;

// Provides the NamespaceService, the CClassView (also as the editor's
// NamespaceLookup) and the CPropertiesWnd to the other modules, and answers
// the dumps "namespace-tree", "properties" and "dependency".
void RegisterExplorer(Workbench &wb);

} // namespace tolvex
