/*
 * RegisterWatches creates the watch pane, docks it on the right, and feeds it the active
 * connection and a way to run queries through the shared runner. It forwards the connection's
 * refresh, uncheck and switch signals and the workbench's save and settings signals to the pane.
 * One WatchServices object, parented to the pane, serves as both the editor's watch target and its
 * Quick Watch target and keeps the open Quick Watch dialog. Two dump names read the pane and that
 * dialog.
 */
#include "results/watch_module.h"

#include "editor/korvane_view_host.h"
#include "kdb/query_runner.h"
#include "results/quick_watch_dialog.h"
#include "results/watch_bar.h"
#include "workbench/workbench.h"

#include <QPointer>

namespace tolvex {

namespace {

// What the editor hands words to: Add Watch and Quick Watch.
class WatchServices : public QObject, public WatchTarget, public QuickWatchTarget {
  public:
    // Parented to the bar, so it is deleted with the pane.
    WatchServices(Workbench &wb, CWatchBar *bar) : QObject(bar), wb_(wb), bar_(bar) {}

    void AddWatch(const QString &expression) override { bar_->AddWatch(expression); }

    // One Quick Watch at a time, on the active connection.
    void QuickWatch(const QString &expression) override {
        // Without an active connection the request is ignored.
        const QString active = wb_.connection().Active();
        if (active.isEmpty()) return;
        // Rejecting the previous dialog closes it. With WA_DeleteOnClose it is then deleted and
        // the QPointer turns null, so dialog() never returns a deleted dialog.
        if (dialog_) dialog_->reject();
        dialog_ = new CQuickWatchDialog(active, expression, wb_.window());
        dialog_->setAttribute(Qt::WA_DeleteOnClose);
        dialog_->open();
    }

    CQuickWatchDialog *dialog() const { return dialog_; }

  private:
    Workbench &wb_;
    CWatchBar *bar_;
    QPointer<CQuickWatchDialog> dialog_;
};

} // namespace

void RegisterWatches(Workbench &wb) {
    ActiveConnection &conn = wb.connection();
    QueryRunner &runner = wb.runner();
    auto *bar = new CWatchBar(wb.window());
    wb.addPane({bar, Qt::RightDockWidgetArea, pane_order::Watch, true});
    bar->activeConnection = [&conn] { return conn.Active(); };
    // Watches may run a query only while the link is connected and the runner has no pending
    // query.
    bar->canRunQuery = [&conn, &runner] {
        return conn.Link().isConnected() && runner.pendingQuery().isEmpty();
    };
    bar->runQuery = [&runner](const QString &q) { runner.runQuery(q, 0, false); };
    QObject::connect(&conn, &ActiveConnection::refreshWatchesRequested, bar, &CWatchBar::RefreshAfterQuery);
    QObject::connect(&conn, &ActiveConnection::uncheckWatchesRequested, bar, &CWatchBar::UncheckAll);
    QObject::connect(&conn, &ActiveConnection::activeChanged, bar, &CWatchBar::ActiveConnectionChanged);
    QObject::connect(&wb, &Workbench::savingWorkspace, bar, [bar] { bar->SaveIfChanged(); });
    QObject::connect(&wb, &Workbench::settingsChanged, bar, [bar] { bar->list()->viewport()->update(); });

    auto *services = new WatchServices(wb, bar);
    wb.provide<WatchTarget>(services);
    wb.provide<QuickWatchTarget>(services);

    wb.addDump(QStringLiteral("watch"), [bar] { return bar->DumpText(); });
    // With no Quick Watch open the dump is an empty string.
    wb.addDump(QStringLiteral("quickwatch"),
               [services] { return services->dialog() ? services->dialog()->DumpText() : QString(); });
}

} // namespace tolvex
