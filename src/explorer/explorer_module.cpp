/*
 * Wires the namespace explorer into the workbench: one NamespaceService that reads the active
 * connection, a Properties pane and a Namespace Explorer tree, and the command table rows behind
 * the tree's menus. The panes reach each other and the workbench only through host objects, whose
 * members are lambdas over pointers to the workbench, the connection, the service or the panes.
 * Hooks that need a widget made later are filled in afterwards and handed over again with setHost.
 * The tree's context menus are built from command ids each time they are asked for, and three
 * dumps read the panes' state.
 */
#include "explorer/explorer_module.h"

#include "base/connection_string.h"
#include "editor/editor_module.h"
#include "editor/korvane_view.h"
#include "editor/korvane_view_host.h"
#include "explorer/class_view.h"
#include "explorer/debugger_entry.h"
#include "explorer/dependency.h"
#include "explorer/inventory.h"
#include "explorer/namespace_service.h"
#include "explorer/properties.h"
#include "kdb/query_runner.h"
#include "workbench/active_connection.h"
#include "workbench/workbench.h"

#include <QAction>
#include <QTreeView>

namespace tolvex {

namespace {

// The tree's commands: id, text, what runs, when it is on.
struct TreeCommand {
    const char *id;
    const char *text;
    // A null run means the command needs an argument and is bound by hand below; enabled is set on
    // every row, since each row gets an onUpdate handler in the loop.
    void (CClassView::*run)();
    bool (CClassView::*enabled)() const;
};

} // namespace

void RegisterExplorer(Workbench &wb) {
    // Parented to the workbench window, so Qt deletes it together with that window.
    auto *service = new NamespaceService(wb.window());
    ActiveConnection *conn = &wb.connection();
    // Read on each call rather than copied, so it follows later changes of the active connection.
    service->connectionString = [conn] { return conn->Active(); };
    QObject::connect(conn, &ActiveConnection::refreshNamespaceRequested, service, &NamespaceService::Refresh);
    QObject::connect(conn, &ActiveConnection::activeChanged, service, &NamespaceService::ActiveChanged);
    wb.provide<NamespaceService>(service);

    Workbench *w = &wb;
    PropertiesHost ph;
    // Queries are offered only while the link is connected and the shared query runner is idle.
    ph.canQuery = [w] { return w->connection().Link().isConnected() && !w->runner().isRunning(); };
    ph.runQuery = [w](const QString &q) { w->runner().runQuery(q, 1, false); };
    ph.shownServer = [service] { return service->ModelServer(); };
    // The active server string with its password masked, for display in the pane.
    ph.activeServer = [conn] { return MaskPassword(conn->Active()); };
    auto *props = new CPropertiesWnd(ph, wb.window());

    ClassViewHost ch;
    ch.connectionString = [conn] { return conn->Active(); };
    ch.addWatch = [w](const QString &name) {
        if (WatchTarget *t = w->service<WatchTarget>()) t->AddWatch(name);
    };
    ch.openSource = [w](const QString &text) {
        if (EditorWorkspace *ws = w->service<EditorWorkspace>()) ws->NewEditor()->setPlainText(text);
    };
    ch.debugger = [w] { return w->service<DebuggerEntry>(); };
    // The view gets ch before showEntity and refreshStarted are set, because both capture the view
    // itself; setHost below hands it the full set.
    auto *view = new CClassView(*service, ch, wb.window());
    // The Properties pane follows the tree; set after both exist.
    ch.showEntity = [view, props](const CQEntity *e, bool activate) {
        props->ShowEntity(view->tree(), e, activate);
    };
    // A refresh that starts empties the Properties pane, so it holds no entity of the tree about
    // to be replaced.
    ch.refreshStarted = [view, props] { props->ShowEntity(view->tree(), nullptr); };
    view->setHost(ch);
    // A new tree: the Properties pane lets go of the one it replaced.
    QObject::connect(view, &CClassView::treeInstalled, props,
                     [view, props] { props->TreeReplaced(view->tree()); });
    // The Properties pane was made before the view existed, so its host is passed again as a copy
    // that adds selectEntity, which calls into the view.
    PropertiesHost ph2 = ph;
    ph2.selectEntity = [view](const QString &name) { return view->SelectEntity(name, true); };
    props->setHost(ph2);
    // "Show containing file" and the file rows: the Remote Files Inventory.
    const auto openFile = [w](const QString &file, qint64 line) {
        if (Inventories *i = w->service<Inventories>()) i->ShowRemoteFiles(file, line);
    };
    view->setFileOpener(openFile);
    props->setFileOpener(openFile);

    QObject::connect(conn, &ActiveConnection::activeChanged, view, &CClassView::UpdateServerLabel);
    QObject::connect(conn, &ActiveConnection::activeChanged, props, &CPropertiesWnd::UpdateServerLabel);
    wb.addPane({view, Qt::LeftDockWidgetArea, pane_order::NamespaceExplorer, true});
    wb.addPane({props, Qt::RightDockWidgetArea, pane_order::Properties, false});
    // The same view is provided as NamespaceLookup, which the inventories use to jump to a chosen
    // name, and as CClassView.
    wb.provide<NamespaceLookup>(view);
    wb.provide<CClassView>(view);
    wb.provide<CPropertiesWnd>(props);

    // Commands of the tree's menus; reachable from the command table too.
    const TreeCommand commands[] = {
        {"NamespaceRefresh", "&Refresh", &CClassView::Refresh, &CClassView::CanRefresh},
        {"FindLargestBySize", "Find largest by &size", nullptr, &CClassView::HasTree},
        {"FindLargestByIpcSize", "Find Largest by &IPC size", nullptr, &CClassView::HasTree},
        {"NamespaceAddWatch", "Add Watch of Entity", &CClassView::AddWatch, &CClassView::CanAddWatch},
        {"ShowDependencies", "Show Dependencies", &CClassView::ShowDependencies,
         &CClassView::CanShowDependencies},
        {"ShowCallers", "Show Callers", &CClassView::ShowCallers, &CClassView::CanShowCallers},
        {"GetSource", "Get source", &CClassView::GetSource, &CClassView::CanGetSource},
        {"GetSourceWithDependents", "Get source (w/ all dependents)", &CClassView::GetSourceWithDependents,
         &CClassView::CanGetSource},
        {"CopyFullName", "Copy full name", &CClassView::CopyFullName, &CClassView::CanCopyFullName},
        {"ShowContainingFile", "Show containing file", &CClassView::ShowContainingFile,
         &CClassView::CanShowContainingFile},
        {"SwitchToInDebugger", "Switch to in Debugger", &CClassView::SwitchToDebugger,
         &CClassView::CanSwitchToDebugger},
        {"DeleteFromNamespace", "Delete from namespace...", &CClassView::DeleteFromNamespace,
         &CClassView::CanDelete},
        {"CancelNamespaceCommand", "Cancel Namespace Command", &CClassView::CancelCommand,
         &CClassView::IsCommandRunning},
    };
    std::vector<CommandSpec> rows;
    // Every tree command is declared with no shortcut and NoPlace; the tree's menus below pick the
    // actions up by id.
    for (const TreeCommand &c : commands) rows.push_back({c.id, c.text, "", NoPlace, "", 0});
    rows.push_back({"PropertiesBack", "Back to Entity", "", NoPlace, "", 0});
    rows.push_back({"PropertiesForward", "Forward to Entity", "", NoPlace, "", 0});
    rows.push_back({"PropertiesQuery", "Query Entity", "", NoPlace, "", 0});
    CommandTable &table = wb.commands();
    table.declare(rows);
    for (const TreeCommand &c : commands) {
        const QString id = QString::fromLatin1(c.id);
        // The member pointer is copied into each lambda, so every command calls its own method on
        // the view.
        if (c.run) table.bind(id, [view, run = c.run] { (view->*run)(); });
        table.onUpdate(id, [view, enabled = c.enabled](QAction *a) { a->setEnabled((view->*enabled)()); });
    }
    // The two Find Largest rows have no run member; both call FindLargest and differ only by its
    // flag.
    table.bind(QStringLiteral("FindLargestBySize"), [view] { view->FindLargest(false); });
    table.bind(QStringLiteral("FindLargestByIpcSize"), [view] { view->FindLargest(true); });
    // The menus show the tree's own words.
    table.action(QStringLiteral("NamespaceAddWatch"))->setText(QStringLiteral("Add Watch"));
    // The loop above also registered an onUpdate for this id that only set the enabled state; this
    // one also shows the action as pressed.
    table.onUpdate(QStringLiteral("NamespaceRefresh"), [view, service](QAction *a) {
        a->setCheckable(true);
        a->setChecked(service->IsBusy()); // pressed while a build runs
        a->setEnabled(view->CanRefresh());
    });
    table.bind(QStringLiteral("PropertiesBack"), [props] { props->Back(); });
    table.bind(QStringLiteral("PropertiesForward"), [props] { props->Forward(); });
    table.bind(QStringLiteral("PropertiesQuery"), [props] { props->Query(); });
    table.onUpdate(QStringLiteral("PropertiesBack"),
                   [props](QAction *a) { a->setEnabled(props->CanBack()); });
    table.onUpdate(QStringLiteral("PropertiesForward"),
                   [props](QAction *a) { a->setEnabled(props->CanForward()); });
    table.onUpdate(QStringLiteral("PropertiesQuery"),
                   [props](QAction *a) { a->setEnabled(props->CanQuery()); });

    // root picks the first id list, otherwise the second; each call builds a fresh list of
    // actions.
    view->setMenuActions([w](bool root) {
        CommandTable &t = w->commands();
        const char *const rootIds[] = {"NamespaceRefresh",
                                       "",
                                       "FindLargestBySize",
                                       "FindLargestByIpcSize",
                                       "",
                                       "VariablesInventory",
                                       "FunctionsInventory",
                                       "RemoteFilesInventory"};
        const char *const itemIds[] = {"NamespaceAddWatch",
                                       "",
                                       "ShowDependencies",
                                       "ShowCallers",
                                       "",
                                       "GetSource",
                                       "GetSourceWithDependents",
                                       "CopyFullName",
                                       "ShowContainingFile",
                                       "SwitchToInDebugger",
                                       "",
                                       "DeleteFromNamespace"};
        QList<QAction *> out;
        // Updated first, so the collected actions carry the enabled and checked states their
        // onUpdate handlers set.
        t.update();
        auto add = [&](const char *id) {
            // An empty id puts a null entry into the list; an id the table has no action for is
            // left out.
            if (!*id)
                out << nullptr;
            else if (QAction *a = t.action(QString::fromLatin1(id)))
                out << a;
        };
        if (root)
            for (const char *id : rootIds) add(id);
        else
            for (const char *id : itemIds) add(id);
        return out;
    });

    // A change of settings rebuilds the tree.
    QObject::connect(&wb, &Workbench::settingsChanged, view, &CClassView::Rebuild);
    wb.addDump(QStringLiteral("namespace-tree"), [view] { return view->dumpText(); });
    wb.addItems(
        QStringLiteral("namespace-tree"),
        {[view](const QString &line, bool extend) { return SelectItemByText(view->view(), line, extend); },
         [view](QWidget *parent) { return view->createContextMenu(parent); }});
    wb.addDump(QStringLiteral("properties"), [props] { return props->dumpText(); });
    // Empty unless the dialog has been made and is visible, so a hidden dialog's last graph is not
    // reported.
    wb.addDump(QStringLiteral("dependency"), [view] {
        CDlgDependency *d = view->dependencyDialog();
        return d && d->isVisible() ? d->dumpText() : QString();
    });
}

} // namespace tolvex
