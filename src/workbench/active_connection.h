// ActiveConnection: the workbench's one active connection, without widgets.
// It owns the link to the server (a CQHelper) and the query runner that
// uses it, and keeps what goes with them: the active connection string and
// server path, the back and forward lists, the critical flag, the title
// text and the day's query log. Panes and the window follow it through its
// signals.
//
// Connecting happens on the calling thread today. Every outcome is also
// reported by signal (connectFinished, statusChanged, activeChanged), so
// that callers which follow the signals keep working once connecting moves
// to a worker.
#pragma once

#include "kdb/cq_helper.h"

#include <QDate>
#include <QObject>
#include <QString>
#include <QStringList>

class QWidget;

namespace tolvex {

class QueryRunner;

class ActiveConnection : public QObject {
    Q_OBJECT
  public:
    explicit ActiveConnection(QObject *parent = nullptr);
    ~ActiveConnection() override;

    // The owner of the message boxes asked by connecting (may stay null).
    void setPromptParent(QWidget *parent) { promptParent_ = parent; }

    // Switches to the server of text (normalised first; empty disconnects
    // the status only). Returns the result of Connect, or 1 when the user
    // kept a running query. noHistory leaves the back and forward lists
    // alone (back and forward themselves).
    int ConnectToServer(const QString &text, bool noHistory = false);
    // The same, later on this object's thread, in the order posted.
    void PostConnect(const QString &text, bool noHistory = false);
    void Disconnect();
    // "Connect to previous" / "Connect to next".
    void ConnectPrevious();
    void ConnectNext();
    // "TLS/OpenSSL": asks while connected, flips EnableTLS, reconnects.
    void ToggleTls();
    // "Async" (only when started with --async): flips AsyncQuerying.
    void ToggleAsync();

    // The names of the Server View entries of the active connection, one a
    // line, tree levels separated by "\".
    void SetActiveServerPath(const QString &path);
    // Takes conn (normalised) as the active string while connected, when it
    // names the same server in other words.
    void SetActiveConnection(const QString &conn);

    QString Active() const { return active_; }
    QString ActiveServerPath() const { return activePath_; }
    bool IsConnected() const { return !active_.isEmpty(); }
    const QStringList &BackList() const { return back_; }
    const QStringList &ForwardList() const { return forward_; }

    // Critical when a part of CriticalMasks occurs in the active server path
    // or the active connection string.
    void CriticalCheck();
    bool IsCritical() const { return critical_; }

    // The window title for the active connection and server path.
    QString TitleText() const;
    // The title's "host:port" of a connection string.
    static QString TitleHostPort(const QString &conn);

    // Appends an entry to the day's query log in the home folder; 1
    // written, 0 not (the error is reported).
    int LogQuery(const QString &connection, const QString &source, const QString &query);
    static QString QueryLogName(const QDate &date);

    CQHelper &Link() { return link_; }
    const CQHelper &Link() const { return link_; }
    QueryRunner &Runner() const { return *runner_; }

  signals:
    // The active connection string changed (empty: disconnected).
    void activeChanged(const QString &active);
    // A connect made the active string new: the Server View marks its
    // entries, the editors take it.
    void serverChanged(const QString &active);
    // The connection pane's text; error shows it in red.
    void statusChanged(const QString &text, bool error);
    // A connect to text is about to start (the quick-connect boxes show it)
    // and has finished with result.
    void connectStarting(const QString &text);
    void connectFinished(const QString &text, int result);
    // Console lines ("! Server changed to ...").
    void consoleText(const QString &text);
    void criticalChanged(bool critical);
    // The active server path changed.
    void serverPathChanged(const QString &path);
    // Back, forward, connected, TLS or async state changed: command states.
    void stateChanged();
    // What settings ask for after a server change or a finished query.
    void uncheckWatchesRequested();
    void refreshNamespaceRequested();
    void refreshWatchesRequested(const QString &connection);
    // A running query was given up for a new server.
    void queryAbandoned();

  private:
    void onQueryFinished(int code);

    CQHelper link_;
    QueryRunner *runner_;
    QWidget *promptParent_ = nullptr;
    QString active_;
    QString activePath_;
    QStringList back_, forward_;
    bool critical_ = false;
};

} // namespace tolvex
