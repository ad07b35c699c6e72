#include "app/modules.h"

#include "editor/editor_module.h"
#include "explorer/explorer_module.h"
#include "results/chart/chart_module.h"
#include "results/history/history_module.h"
#include "results/results_module.h"
#include "results/subscription/subscription_module.h"
#include "results/watch_module.h"
#include "servers/servers_module.h"

#include <QDockWidget>

namespace tolvex {

const std::vector<WorkbenchModule> &ProgramModules() {
    // One line a module. A module that replaces a placeholder pane takes its
    // line out of RegisterPlaceholderPanes.
    static const std::vector<WorkbenchModule> modules = {
        RegisterEditor,  RegisterServers,      RegisterResults,
        RegisterChart,   RegisterWatches,      RegisterExplorer,
        RegisterHistory, RegisterSubscription, RegisterPlaceholderPanes,
    };
    return modules;
}

void RegisterPlaceholderPanes(Workbench &wb) {
    struct Placeholder {
        const char *name;
        const char *caption;
        Qt::DockWidgetArea area;
        int order;
        bool raised;
    };
    const Placeholder panes[] = {
        {"NamespaceExplorer", "Namespace Explorer", Qt::LeftDockWidgetArea, pane_order::NamespaceExplorer,
         false},
        {"FileView", "File View", Qt::LeftDockWidgetArea, pane_order::FileView, false},
        {"Properties", "Properties", Qt::RightDockWidgetArea, pane_order::Properties, false},
    };
    for (const Placeholder &p : panes) {
        auto *d = new QDockWidget(QString::fromLatin1(p.caption), wb.window());
        d->setObjectName(QString::fromLatin1(p.name));
        d->setWidget(new QWidget(d));
        wb.addPane({d, p.area, p.order, p.raised});
    }
    // Their commands: present, and off.
    wb.commands().declare({
        {"Debugger", "Debugger...", "", InMenu, "&Server", 20},
        {"VariablesInventory", "Variables Inventory...", "", InMenu, "&Tools", 0},
        {"FunctionsInventory", "Functions Inventory...", "", InMenu, "&Tools", 0},
        {"RemoteFilesInventory", "Remote Files Inventory...", "", InMenu, "&Tools", 0},
        {"ShowInFileView", "Show in File View", "", InMenu, "&Tools", 0},
    });
}

} // namespace tolvex
