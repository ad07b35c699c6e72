// ActiveConnection: the workbench's one active connection, without widgets.
// It owns the link to the server (a CQHelper) and the query runner that
// uses it, and keeps what goes with them: the active connection string and
// server path, the back and forward lists, the critical flag, the title
// text and the day's query log. Panes and the window follow it through its
// signals.
//
// Connecting never waits on the interface thread: each connect runs on a
// connect thread with a link of its own (ConnectJobs) and comes back by
// queued call. Only the connect wanted last is installed: a newer request
// or Disconnect supersedes a pending one, whose link is then dropped. The
// outcome is reported by signal (connectStarting, connectFinished,
// statusChanged, activeChanged) and to the requester's callback.
#pragma once

#include "kdb/cq_helper.h"
#include "kdb/cq_helper_job.h"

#include <QDate>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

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

    // What became of a connect request.
    enum class ConnectRequest {
        Started,  // connecting; connectFinished and done tell the result
        Declined, // the user kept a running query: nothing changed
        Cleared,  // empty text: the status says "Disconnected", done(0)
    };
    // Switches to the server of text (normalised first). The connect runs
    // on a connect thread; done (when context, if given, still exists)
    // receives the result of Connect once it is installed. A connect
    // superseded by a newer request or by Disconnect reports nothing.
    // noHistory leaves the back and forward lists alone (back and forward
    // themselves).
    ConnectRequest ConnectToServer(const QString &text, bool noHistory = false, QObject *context = nullptr,
                                   std::function<void(int result)> done = {});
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
    // A connect is under way (its normalised text; empty when none).
    bool IsConnecting() const { return !connecting_.isEmpty(); }
    QString Connecting() const { return connecting_; }
    const QStringList &BackList() const { return back_; }
    const QStringList &ForwardList() const { return forward_; }

    // Critical when a part of CriticalMasks occurs in the active server path
    // or the active connection string.
    void CriticalCheck();
    // Whether a server (its Server View path and connection string) is
    // critical by CriticalMasks.
    static bool IsCriticalServer(const QString &path, const QString &connection);
    bool IsCritical() const { return critical_; }

    // The window title for the active connection and server path.
    QString TitleText() const;
    // The title's "host:port" of a connection string.
    static QString TitleHostPort(const QString &conn);
    // What the status bar and the console say of a connect that failed with
    // result (CQHelper::Connect's) for the layer's reason: who refused the
    // login or why the server was not reached, the password masked.
    static QString ConnectFailureText(int result, const QString &conn, const QString &failure);

    // Appends an entry to the day's query log in the home folder; 1
    // written, 0 not. A log that cannot be opened is reported by message
    // box; a write that fails is told once by messageText until a write
    // succeeds again.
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
    // A message for the status bar's first pane (a failed log write).
    void messageText(const QString &text);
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
    void finishConnect(quint64 generation, const ConnectOutcome &outcome, const QString &previous,
                       bool noHistory, const QPointer<QObject> &context, bool hasContext,
                       const std::function<void(int)> &done);
    // Supersedes a pending connect (nothing is reported for it).
    void dropPendingConnect();

    CQHelper link_;
    QueryRunner *runner_;
    ConnectJobs connects_{this};
    quint64 connectGeneration_ = 0;
    ConnectJobs::Ticket connectTicket_;
    QString connecting_;
    bool logWriteFailed_ = false;
    QWidget *promptParent_ = nullptr;
    QString active_;
    QString activePath_;
    QStringList back_, forward_;
    bool critical_ = false;
};

} // namespace tolvex
