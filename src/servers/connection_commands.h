// The connection commands of the main tool bar and the Server menu: the
// quick-connect boxes, "Quick Connect", "Connect"/"Disconnect", back and
// forward, "TLS/OpenSSL" and "Async". They act on the workbench's active
// connection.
#pragma once

#include <QList>
#include <QObject>

#include <functional>

class QToolBar;

namespace tolvex {
class ActiveConnection;
class Workbench;
} // namespace tolvex

namespace tolvex::servers {

class CConnectComboButton;
class CDlgServerConn;

class ConnectionCommands : public QObject {
    Q_OBJECT
  public:
    explicit ConnectionCommands(Workbench &wb);

    // A quick-connect box for a tool bar.
    CConnectComboButton *makeBox(QToolBar *bar);
    QList<CConnectComboButton *> boxes() const { return boxes_; }

    // Quick connect from a box (null: the first box, without an entry name
    // for the dialog).
    void QuickConnect(CConnectComboButton *box = nullptr, bool fromBox = true);
    // "Connected": disconnects, or quick-connects from the first box.
    void ToggleConnection();
    // "Clear connect history".
    void ClearConnectHistory();

    // Seam replaced by tests: the server connection dialog.
    std::function<bool(CDlgServerConn &)> runServerDialog;

  private:
    // The dialog of a quick connect that did not connect.
    void openDialog(CConnectComboButton *box, bool fromBox, const QString &text, int result);
    void saveList() const;
    void restoreList();

    Workbench &wb_;
    ActiveConnection &conn_;
    QList<CConnectComboButton *> boxes_;
    bool boxSeeded_ = false;
};

} // namespace tolvex::servers
