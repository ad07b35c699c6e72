/*
 * Supplies the fixed list of module registration functions the main window is built from. The list
 * is a function-local static, so it is built once, on the first call.
 */
#include "app/modules.h"

#include "debugger/debugger_module.h"
#include "editor/editor_module.h"
#include "explorer/explorer_module.h"
#include "explorer/inventory.h"
#include "explorer/name_snapshot.h"
#include "fileview/fileview_module.h"
#include "results/chart/chart_module.h"
#include "results/history/history_module.h"
#include "results/multi/multi_module.h"
#include "results/results_module.h"
#include "results/subscription/subscription_module.h"
#include "results/watch_module.h"
#include "servers/servers_module.h"

namespace tolvex {

// Each call returns a reference to that same vector rather than a copy; C++ makes the one-time
// construction of the static thread-safe.
const std::vector<WorkbenchModule> &ProgramModules() {
    // One line a module, in the order they register.
    static const std::vector<WorkbenchModule> modules = {
        RegisterEditor,       RegisterServers,     RegisterResults,    RegisterChart,   RegisterWatches,
        RegisterExplorer,     RegisterInventories, RegisterCompletion, RegisterHistory, RegisterMultiServer,
        RegisterSubscription, RegisterDebugger,    RegisterFileView,
    };
    return modules;
}

} // namespace tolvex
