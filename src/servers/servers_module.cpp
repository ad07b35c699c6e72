/*
 * Sets up the Server View pane: it creates the dock and the view and connects the view to the
 * workbench's active connection through an adapter. Connection signals keep the view's marks of
 * the current server in step. It also declares the Add Server command and registers dump and
 * item-selection hooks over the tree. The adapter lives on the heap and is deleted when the view
 * is destroyed.
 */
#include "servers/servers_module.h"

#include "servers/connection_commands.h"
#include "servers/dlg_server_conn.h"
#include "servers/server_view.h"
#include "ui/dialog_dump.h"
#include "workbench/workbench.h"

#include <QDockWidget>
#include <QMenu>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

namespace tolvex {
namespace {

// What the Server View needs, from the active connection.
class ServerViewLink : public servers::ServerViewHost {
  public:
    // Holds only a reference: the connection it is given must outlive the adapter.
    explicit ServerViewLink(tolvex::ActiveConnection &conn) : conn_(conn) {}
    QString ActiveConnection() const override { return conn_.Active(); }
    void SetActiveConnection(const QString &c) override { conn_.SetActiveConnection(c); }
    // Any answer but Declined counts as accepted, including a connect still under way, which
    // reports later through done.
    bool ConnectToServer(const QString &c, QObject *context, std::function<void(int)> done) override {
        return conn_.ConnectToServer(c, false, context, std::move(done)) !=
               tolvex::ActiveConnection::ConnectRequest::Declined;
    }
    void Disconnect() override { conn_.Disconnect(); }
    void SetActiveServerPath(const QString &path) override { conn_.SetActiveServerPath(path); }

  private:
    tolvex::ActiveConnection &conn_;
};

// Appends one line per item, indented two spaces per level: "EU" with child "srv1" gives "EU\n
// srv1\n".
void dumpItem(QTreeWidgetItem *item, int depth, QString &out) {
    out += QString(depth * 2, QLatin1Char(' ')) + item->text(0) + QLatin1Char('\n');
    for (int i = 0; i < item->childCount(); ++i) dumpItem(item->child(i), depth + 1, out);
}

} // namespace

void RegisterServers(Workbench &wb) {
    auto *dock = new QDockWidget(QStringLiteral("Server View"), wb.window());
    dock->setObjectName(QStringLiteral("ServerViewPane"));
    auto *link = new ServerViewLink(wb.connection());
    auto *view = new servers::CServerView(link, dock);
    // The view gets a raw pointer to the adapter; this frees the adapter together with the view.
    QObject::connect(view, &QObject::destroyed, [link] { delete link; });
    dock->setWidget(view);
    wb.addPane({dock, Qt::LeftDockWidgetArea, pane_order::ServerView, true});
    wb.provide(view);

    // After a switch the view marks the entries of the new server; after a
    // disconnect none.
    ActiveConnection &conn = wb.connection();
    QObject::connect(&conn, &ActiveConnection::serverChanged, view,
                     [view](const QString &active) { view->UpdateCurrent(active); });
    // Only the empty value is handled; a new server is marked through serverChanged.
    QObject::connect(&conn, &ActiveConnection::activeChanged, view, [view](const QString &active) {
        if (active.isEmpty()) view->UpdateCurrent(QString());
    });

    wb.provide(new servers::ConnectionCommands(wb));
    wb.commands().declare({{"AddServer", "&Add Server...", "", InMenu | InToolBar, "&Server", 5}});
    // The dock is shown and raised before the dialog opens, so the saved entry appears in a
    // visible pane.
    wb.commands().bind(QStringLiteral("AddServer"), [view, dock] {
        dock->show();
        dock->raise();
        view->CmdAdd();
    });

    wb.addDump(QStringLiteral("server-tree"), [view] {
        QString out;
        for (int i = 0; i < view->Tree()->topLevelItemCount(); ++i)
            dumpItem(view->Tree()->topLevelItem(i), 0, out);
        return out;
    });
    wb.addDump(QStringLiteral("server-connection"),
               [] { return DialogDumpText(OpenWindow<servers::CDlgServerConn>()); });
    wb.addItems(QStringLiteral("server-tree"),
                {[view](const QString &line, bool extend) {
                     // The first item whose display text matches the line exactly is chosen. With
                     // extend set it is added to the selection instead of replacing it; no match
                     // returns false.
                     for (QTreeWidgetItemIterator it(view->Tree()); *it; ++it)
                         if ((*it)->text(0) == line) {
                             if (extend)
                                 view->Tree()->setCurrentItem(*it, 0, QItemSelectionModel::Select);
                             else
                                 view->Tree()->setCurrentItem(*it);
                             return true;
                         }
                     return false;
                 },
                 [view](QWidget *) {
                     // Command states are refreshed first, so the returned menu matches the
                     // current selection.
                     view->UpdateCommands();
                     return view->ContextMenu();
                 }});
}

} // namespace tolvex
