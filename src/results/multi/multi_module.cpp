/*
 * Wires the multi-server run into the workbench. It creates the Servers pane and gives it
 * callbacks that reach the Grid View, the history pane and the compare window. It then declares
 * and binds the run and abandon commands. Once every module is registered, it hooks the window's
 * StopQuery action and the Server View's context menu. Services are looked up when each action
 * runs, so a missing Grid View, history pane or Server View only makes the matching action do
 * nothing. Two dump sources expose the pane's text and the compare window's text.
 */
#include "results/multi/multi_module.h"

#include "editor/editor_module.h"
#include "editor/korvane_view.h"
#include "results/compare_window.h"
#include "results/history/history_pane.h"
#include "results/kt_view.h"
#include "results/multi/servers_pane.h"
#include "results/output_table.h"
#include "servers/server_view.h"
#include "ui/prompt.h"
#include "workbench/active_connection.h"
#include "workbench/command_table.h"
#include "workbench/workbench.h"

#include <QAction>
#include <QMenu>
#include <QPointer>

namespace tolvex {

namespace {

// Asks once before a run that reaches servers marked critical; true to go on.
bool confirmCritical(const std::vector<MultiServerRun::Target> &targets, QWidget *parent) {
    QStringList critical;
    for (const MultiServerRun::Target &t : targets)
        if (ActiveConnection::IsCriticalServer(t.name, t.connection)) critical << t.name;
    // With no critical server among the targets, the run goes ahead without asking. Otherwise all
    // critical names are listed in one prompt, with No as the default answer.
    if (critical.isEmpty()) return true;
    return Prompt::askYesNo(QStringLiteral("These servers are marked critical:\n%1\n\nRun the query on them?")
                                .arg(critical.join(QLatin1Char('\n'))),
                            QStringLiteral("Execute on Selected Servers"), parent, QMessageBox::No);
}

} // namespace

void RegisterMultiServer(Workbench &wb) {
    auto *pane = new CServersPane(wb.window());
    wb.addPane({pane, Qt::BottomDockWidgetArea, pane_order::Servers, false});

    CServersPane::Actions actions;
    // These lambdas capture the workbench by reference, so the workbench must outlive the pane's
    // actions.
    actions.showInGridView = [&wb](const KResult &value, const CResultInfo &info) {
        CKTableView *view = wb.service<CKTableView>();
        if (!view) return;
        // The grid receives the raw value and the info, and the pane is shown and raised because
        // the Grid View starts hidden.
        view->grid()->SetResult(value.get(), &info);
        view->show();
        view->raise();
    };
    actions.addToHistory = [&wb](const KResult &value, const CResultInfo &info) {
        if (CHistoryPane *history = wb.service<CHistoryPane>()) history->Add(value, info);
    };
    QWidget *window = wb.window();
    // The main window is taken once here and passed as the compare window's parent.
    actions.compare = [window](const QString &a, const KResult &x, const QString &b, const KResult &y) {
        CompareWindow::open(a, x, b, y, window);
    };
    pane->setActions(actions);

    wb.commands().declare({
        {"ExecuteOnSelectedServers", "Execute on Selected Ser&vers", "Ctrl+Alt+Return", InMenu, "&Query", 2},
        {"AbandonServers", "Abandon Selected Servers' Queries", "", InMenu, "&Query", 2},
    });
    wb.commands().bind(QStringLiteral("ExecuteOnSelectedServers"), [&wb, pane, window] {
        auto *view = wb.service<servers::CServerView>();
        std::vector<MultiServerRun::Target> targets;
        if (view)
            for (const auto &[name, conn] : view->SelectedServers()) targets.push_back({name, conn});
        // A run needs both targets and query text; each one that is missing ends the command with
        // a status message.
        if (targets.empty()) {
            emit wb.statusMessage(
                QStringLiteral("Select servers or folders in the Server View to run a query on them"));
            return;
        }
        auto *ws = wb.service<EditorWorkspace>();
        CKorvaneView *editor = ws ? ws->ActiveEditor() : nullptr;
        const QString query = editor ? editor->queryToSend() : QString();
        if (query.isEmpty()) {
            emit wb.statusMessage(QStringLiteral("Nothing to run: select text or put the caret on a line"));
            return;
        }
        // The critical-server prompt comes after both checks, so it never appears for a run that
        // could not start.
        if (!confirmCritical(targets, window)) return;
        pane->start(std::move(targets), query);
    });
    wb.commands().bind(QStringLiteral("AbandonServers"), [pane] { pane->abandon(); });
    // Abandon is enabled only while the pane reports a run in progress.
    wb.commands().onUpdate(QStringLiteral("AbandonServers"),
                           [pane](QAction *a) { a->setEnabled(pane->running()); });
    // This waits until all modules are registered because StopQuery and the Server View come from
    // other registrations; either one that is missing is skipped.
    wb.whenAllRegistered([&wb, pane] {
        // Abandon Query (the window's) gives up the servers' queries too.
        if (QAction *stop = wb.commands().action(QStringLiteral("StopQuery")))
            QObject::connect(stop, &QAction::triggered, pane, &CServersPane::abandon);

        // The Server View's context menu offers the run on what is selected.
        if (auto *view = wb.service<servers::CServerView>()) {
            QMenu *menu = view->ContextMenu();
            // value(0) gives null on an empty menu, and inserting before null appends. The run
            // action and its separator therefore land at the top, or at the end of an empty menu.
            QAction *first = menu->actions().value(0);
            menu->insertAction(first, wb.commands().action(QStringLiteral("ExecuteOnSelectedServers")));
            menu->insertSeparator(first);
        }
    });

    wb.addDump(QStringLiteral("servers"), [pane] { return pane->DumpText(); });
    // The dump is empty text when no compare window is open.
    wb.addDump(QStringLiteral("compare"), [] {
        CompareWindow *w = CompareWindow::current();
        return w ? w->DumpText() : QString();
    });
}

} // namespace tolvex
