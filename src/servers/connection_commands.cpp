/*
 * Registers the Server commands in the workbench's command table and keeps every quick-connect box
 * in step with the active connection. The constructor declares the commands, binds their handlers
 * and update callbacks, and subscribes to connection signals. These make the boxes show the string
 * being connected, list it on success and repaint their status mark. Boxes come from makeBox, once
 * per tool bar holding QuickConnect, and all live in boxes_. Only the first box is seeded, saved
 * and dumped. A quick connect with nothing to connect to, or one that fails, opens the server
 * dialog.
 */
#include "servers/connection_commands.h"

#include "base/settings.h"
#include "servers/connect_combo.h"
#include "servers/dlg_server_conn.h"
#include "workbench/workbench.h"

#include <QAction>
#include <QPointer>
#include <QToolBar>

namespace tolvex::servers {

ConnectionCommands::ConnectionCommands(Workbench &wb) : QObject(&wb), wb_(wb), conn_(wb.connection()) {
    CommandTable &t = wb.commands();
    t.declare({
        {"ConnectPrevious", "Connect to previous", "", InMenu | InToolBar, "&Server", 10},
        {"ConnectNext", "Connect to next", "", InMenu | InToolBar, "&Server", 10},
        {"QuickConnect", "Quick Connect", "", InToolBar, "", 10},
        {"Connected", "Connect", "", InMenu | InToolBar, "&Server", 10, true},
        {"EnableTLS", "TLS/OpenSSL", "", InMenu | InToolBar, "&Server", 10, true},
        {"AsyncQuerying", "Async", "", InMenu, "&Server", 10, true},
        {"ClearConnectHistory", "Clear connect history", "", NoPlace},
    });
    t.bind(QStringLiteral("ConnectPrevious"), [this] { conn_.ConnectPrevious(); });
    // Back and forward are enabled only while the connection's back or forward list has entries.
    t.onUpdate(QStringLiteral("ConnectPrevious"),
               [this](QAction *a) { a->setEnabled(!conn_.BackList().isEmpty()); });
    t.bind(QStringLiteral("ConnectNext"), [this] { conn_.ConnectNext(); });
    t.onUpdate(QStringLiteral("ConnectNext"),
               [this](QAction *a) { a->setEnabled(!conn_.ForwardList().isEmpty()); });
    t.bind(QStringLiteral("QuickConnect"), [this] { QuickConnect(); });
    // Each tool bar that shows QuickConnect gets its own box through makeBox.
    t.bindToolBarWidget(QStringLiteral("QuickConnect"), [this](QToolBar *bar) { return makeBox(bar); });
    t.bind(QStringLiteral("Connected"), [this] { ToggleConnection(); });
    t.onUpdate(QStringLiteral("Connected"), [this](QAction *a) {
        // A pending connect is given up the way a connection is left.
        const bool connected = conn_.IsConnected() || conn_.IsConnecting();
        a->setChecked(connected);
        a->setText(connected ? QStringLiteral("Disconnect") : QStringLiteral("Connect"));
    });
    t.bind(QStringLiteral("EnableTLS"), [this] { conn_.ToggleTls(); });
    // The check mark follows the stored TLS setting, not a field of this object.
    t.onUpdate(QStringLiteral("EnableTLS"),
               [](QAction *a) { a->setChecked(GetSettingInt(key::EnableTLS) != 0); });
    t.bind(QStringLiteral("AsyncQuerying"), [this] { conn_.ToggleAsync(); });
    t.onUpdate(QStringLiteral("AsyncQuerying"), [](QAction *a) {
        // When async is not allowed the action is disabled but still shows the stored choice.
        a->setEnabled(settings::asyncAllowed());
        const bool on = GetSettingInt(key::AsyncQuerying) != 0;
        a->setChecked(on);
        a->setText(on ? QStringLiteral("Async") : QStringLiteral("Sync"));
    });
    t.bind(QStringLiteral("ClearConnectHistory"), [this] { ClearConnectHistory(); });

    // The boxes follow the connection: a connect shows its text, the edit
    // field's mark repaints on every change.
    // Passwords show masked; the list keeps one entry per server that was
    // connected to.
    connect(&conn_, &ActiveConnection::connectStarting, this, [this](const QString &text) {
        // Every box shows the string as soon as a connect starts, before its result is known.
        for (CConnectComboButton *box : boxes_) box->ShowConnection(text);
    });
    connect(&conn_, &ActiveConnection::connectFinished, this, [this](const QString &, int result) {
        for (CConnectComboButton *box : boxes_) {
            // Only a positive result lists and shows the now active string; every result repaints
            // the mark.
            if (result > 0) {
                box->AddToList(conn_.Active());
                box->ShowConnection(conn_.Active());
            }
            box->Edit()->update();
        }
    });
    auto repaint = [this] {
        for (CConnectComboButton *box : boxes_) box->Edit()->update();
    };
    connect(&conn_, &ActiveConnection::activeChanged, this, repaint);
    connect(&conn_, &ActiveConnection::serverPathChanged, this, repaint);
    // The first box shows the active connection once it exists.
    connect(&wb, &Workbench::tick, this, [this] {
        // This runs once, on the first tick after a box exists. It shows the pending string while
        // a connect is under way, else the active one.
        if (boxSeeded_ || boxes_.isEmpty()) return;
        boxSeeded_ = true;
        boxes_.first()->ShowConnection(conn_.IsConnecting() ? conn_.Connecting() : conn_.Active());
    });
    connect(&wb, &Workbench::savingWorkspace, this, &ConnectionCommands::saveList);
    connect(&wb, &Workbench::workspaceRestored, this, &ConnectionCommands::restoreList);

    // The dump holds the first box's text and, when there is one, its status line.
    wb.addDump(QStringLiteral("connect-box"), [this] {
        if (boxes_.isEmpty()) return QString();
        CConnectComboButton *box = boxes_.first();
        QString out = box->currentText() + QLatin1Char('\n');
        const QString status = box->Edit()->StatusText();
        if (!status.isEmpty()) out += status + QLatin1Char('\n');
        return out;
    });
}

CConnectComboButton *ConnectionCommands::makeBox(QToolBar *bar) {
    auto *box = new CConnectComboButton(bar);
    box->SetConnection(&conn_);
    // A request from a box quick-connects from that very box, with fromBox left true.
    connect(box, &CConnectComboButton::connectRequested, this, [this, box] { QuickConnect(box); });
    boxes_ << box;
    return box;
}

void ConnectionCommands::QuickConnect(CConnectComboButton *box, bool fromBox) {
    // Without a box the first box is used, and fromBox is cleared so the dialog gets no entry
    // name.
    if (!box) {
        box = boxes_.value(0);
        fromBox = false;
    }
    QString text = box ? box->RealText().trimmed() : QString();
    // A lone backquote counts as empty and opens the dialog instead of connecting.
    if (text == QStringLiteral("`")) text.clear();
    if (text.isEmpty()) {
        // With empty text the result passed here is never applied (openDialog skips it), so the
        // dialog opens without a failure message.
        openDialog(box, fromBox, text, 1);
        return;
    }
    // The result arrives later. If the box is deleted meanwhile, the guard turns to null and the
    // dialog opens without an entry name.
    QPointer<CConnectComboButton> guard(box);
    conn_.ConnectToServer(text, false, this, [this, guard, fromBox, text](int result) {
        // A result of 0 or less (refused, unreachable, time-out) opens the dialog with the failed
        // text and code.
        if (result <= 0) openDialog(guard.data(), fromBox, text, result);
    });
}

void ConnectionCommands::openDialog(CConnectComboButton *box, bool fromBox, const QString &text, int result) {
    // The suggested entry name is offered only when the connect came from a live box.
    CDlgServerConn dlg(fromBox && box ? QStringLiteral("`Quick Connect`New server") : QString(), text,
                       wb_.window());
    if (!text.isEmpty()) dlg.SetResultCode(result);
    // Tests replace the modal exec through runServerDialog; either way only acceptance connects.
    const bool ok = runServerDialog ? runServerDialog(dlg) : dlg.exec() == QDialog::Accepted;
    if (ok) conn_.ConnectToServer(dlg.Connection(), false);
}

void ConnectionCommands::ToggleConnection() {
    // A pending connect counts as connected, so the command cancels it rather than starting
    // another.
    if (conn_.IsConnected() || conn_.IsConnecting())
        conn_.Disconnect();
    else
        QuickConnect();
}

void ConnectionCommands::ClearConnectHistory() {
    for (CConnectComboButton *box : boxes_) box->ClearHistory();
}

void ConnectionCommands::saveList() const {
    // Only the first box's real strings are saved, one per line, as UTF-8.
    if (!boxes_.isEmpty())
        WriteSettingBinary(key::QuickConnectList, boxes_.first()->List().join(QLatin1Char('\n')).toUtf8());
}

void ConnectionCommands::restoreList() {
    const QByteArray list = GetSettingBinary(key::QuickConnectList);
    // A missing or empty setting leaves the lists as they are.
    if (list.isEmpty()) return;
    for (CConnectComboButton *box : boxes_)
        box->SetList(QString::fromUtf8(list).split(QLatin1Char('\n'), Qt::SkipEmptyParts));
}

} // namespace tolvex::servers
