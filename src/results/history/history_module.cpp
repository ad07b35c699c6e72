/*
 * RegisterHistory wires the Results History pane, the stash dialog and the sender into the
 * workbench, once for each window. It builds one set of KeptResultActions and hands copies to the
 * pane, the grid hooks and the commands. The stash dialog gets its own copy when it is first made.
 * HistoryState is parented to the main window and holds the stash and the sender, so the lambdas
 * capture it instead of locals that go away when this function returns.
 */
#include "results/history/history_module.h"

#include "kdb/cq_helper.h"
#include "results/history/dlg_result_props.h"
#include "results/history/dlg_results.h"
#include "results/history/history_pane.h"
#include "results/history/send_to_instance.h"
#include "results/kt_view.h"
#include "results/output_table.h"
#include "results/output_table_hooks.h"
#include "results/output_wnd.h"
#include "ui/prompt.h"
#include "workbench/workbench.h"

#include <QPointer>

namespace tolvex {
namespace {

// What the module keeps: the stash is made on first use and lives as long
// as the window.
struct HistoryState : QObject {
    using QObject::QObject;
    // The QPointer becomes null if the dialog is deleted, and openStash then makes a new one.
    QPointer<CDlgResults> stash;
    // Owned by the state as its QObject child.
    ResultSender *sender = nullptr;
};

} // namespace

void RegisterHistory(Workbench &wb) {
    auto *state = new HistoryState(wb.window());
    state->sender = new ResultSender(state);
    ActiveConnection &conn = wb.connection();
    QWidget *window = wb.window();

    KeptResultActions actions;
    actions.showProperties = [window](const CResultInfo &info) { ShowProperties(info, window); };
    // Does nothing without an active connection or a value. A cancelled dialog or an empty target
    // name also stops the send.
    actions.sendToInstance = [state, &conn, window](const KResult &value) {
        const QString active = conn.Active();
        if (active.isEmpty() || !value) return;
        CDlgSetResults dlg(window);
        if (dlg.exec() != QDialog::Accepted || dlg.name().isEmpty()) return;
        // The outcome arrives through the finished signal, connected below.
        state->sender->send(active, dlg.name(), value);
    };
    actions.showInGridView = [&wb](const CResultWithInfo &r) {
        CKTableView *view = wb.service<CKTableView>();
        if (!view) return;
        view->grid()->SetResult(r.value.get(), &r.info);
        view->show();
        view->raise();
    };
    actions.showGridViewPane = [&wb] {
        if (CKTableView *view = wb.service<CKTableView>()) {
            view->show();
            view->raise();
        }
    };
    // The copy of actions captured here is made before openStash and addToStash are set below, so
    // the stash's callbacks leave those two empty.
    auto openStash = [state, &wb, actions]() mutable -> CDlgResults * {
        if (!state->stash) {
            KeptResultActions forStash = actions;
            state->stash = new CDlgResults(
                forStash,
                [&wb]() -> const COutputTable * {
                    COutputWnd *output = wb.service<COutputWnd>();
                    return output ? output->table() : nullptr;
                },
                wb.window());
        }
        // Runs on every call, so an open stash is also brought forward.
        state->stash->show();
        state->stash->raise();
        state->stash->activateWindow();
        return state->stash;
    };
    actions.openStash = [openStash]() mutable { openStash(); };
    actions.addToStash = [openStash](const CResultWithInfo &r) mutable {
        openStash()->AddToStash(r.value, r.info);
    };

    // The pane gets the full set, including openStash and addToStash.
    auto *pane = new CHistoryPane(actions, wb.window());
    wb.addPane({pane, Qt::RightDockWidgetArea, pane_order::ResultsHistory, false});
    wb.provide<CHistoryPane>(pane);
    // When the settings change, the history is trimmed again to QMaxHistoryResults.
    QObject::connect(&wb, &Workbench::settingsChanged, pane, &CHistoryPane::ApplyMaxResults);

    QObject::connect(state->sender, &ResultSender::finished, state,
                     [window](const QString &, bool ok, const QString &message) {
                         // Only failures are reported; a successful send shows nothing.
                         if (!ok) Prompt::error(message, QStringLiteral("Send to Instance"), window);
                     });

    // The grids' and the console's commands.
    GridHooks &h = gridHooks();
    h.addToHistory = [pane](COutputTable *grid) { pane->AddToHistory(grid); };
    h.showProperties = actions.showProperties;
    // The grids hand over a raw value, which is wrapped with KResult::share before it reaches the
    // shared actions.
    h.sendToInstance = [actions](kdb::K v, const CResultInfo &) {
        actions.sendToInstance(KResult::share(v));
    };
    h.sendToStash = [actions](kdb::K v, const CResultInfo &info) {
        actions.addToStash({KResult::share(v), info});
    };
    // The hooks capture the pane or the actions, so they are emptied when the pane goes.
    QObject::connect(pane, &QObject::destroyed, [] {
        GridHooks &g = gridHooks();
        g.addToHistory = nullptr;
        g.showProperties = nullptr;
        g.sendToInstance = nullptr;
        g.sendToStash = nullptr;
    });
    // The output pane may register after this module, so the command is bound only after all
    // modules have registered, and only if that pane exists. It sends the connection's last
    // result.
    wb.whenAllRegistered([&wb, actions, &conn] {
        if (wb.service<COutputWnd>())
            wb.commands().bind(output_commands::SendResultToInstance,
                               [actions, &conn] { actions.sendToInstance(conn.Link().LastResult()); });
    });

    wb.commands().declare({{"ResultsStash", "Results Stash...", "", InMenu, "&Results", 0}});
    wb.commands().bind(QStringLiteral("ResultsStash"), [openStash]() mutable { openStash(); });

    wb.addDump(QStringLiteral("history"), [pane] { return pane->DumpText(); });
    wb.addItems(
        QStringLiteral("history"),
        {[pane](const QString &line, bool extend) { return SelectItemByText(pane->list(), line, extend); },
         [pane](QWidget *parent) { return pane->createContextMenu(parent); }});
    // Reports "(not opened)" until the stash has been made once.
    wb.addDump(QStringLiteral("stash"), [state] {
        return state->stash ? state->stash->DumpText() : QStringLiteral("(not opened)\n");
    });
    // Empty when no properties dialog exists.
    wb.addDump(QStringLiteral("result-props"), [] {
        CDlgResultProps *dlg = CDlgResultProps::current();
        return dlg ? dlg->DumpText() : QString();
    });
}

} // namespace tolvex
