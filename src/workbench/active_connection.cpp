/*
 * Holds the workbench's single server link and the query runner that uses it, and keeps the active
 * connection string, server path, back and forward lists and critical flag in step.
 * ConnectToServer stamps each request with a new generation, marks the earlier ticket and hands
 * the text to connects_. The outcome comes back through finishConnect, which drops any generation
 * that is no longer current, then installs or closes the link, updates the history and emits
 * signals. Disconnect, runner errors and newer requests all go through dropPendingConnect, so a
 * superseded outcome reports nothing. Helpers build the title, failure messages and daily
 * query-log entries.
 */
#include "workbench/active_connection.h"

#include "base/connection_string.h"
#include "base/settings.h"
#include "kdb/query_runner.h"
#include "ui/prompt.h"

#include <QFile>
#include <QMetaObject>

#include <ctime>

namespace tolvex {
namespace {

// The C library's date-and-time text of the current local time ("%c").
QString localTimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm tmNow{};
    localtime_r(&now, &tmNow);
    char buf[128];
    // strftime returns the byte count without the terminating null, or 0 when the text does not
    // fit the 128 bytes; 0 yields an empty QString.
    const size_t n = std::strftime(buf, sizeof buf, "%c", &tmNow);
    return QString::fromLocal8Bit(buf, static_cast<int>(n));
}

} // namespace

ActiveConnection::ActiveConnection(QObject *parent) : QObject(parent) {
    // The runner keeps the address of link_, so link_ must outlive it; see the explicit delete in
    // the destructor.
    runner_ = new QueryRunner(&link_, this);
    // The runner reads active_ through this callback each time it asks, so it always sees the
    // current string rather than one taken at construction.
    runner_->activeConnection = [this] { return active_; };
    connect(runner_, &QueryRunner::queryFinished, this, &ActiveConnection::onQueryFinished);
    // A failed automatic reconnect takes the full Disconnect path: pending connect dropped, link
    // closed, state set to UserDisconnected.
    connect(runner_, &QueryRunner::reconnectFailed, this, &ActiveConnection::Disconnect);
    // The second break in a row: the link is closed, so the window shows
    // the disconnected state rather than a server that no query reaches;
    // the quick-connect box keeps the string to connect again.
    connect(runner_, &QueryRunner::connectionError, this, [this] {
        // Only a live connection is torn down; the error status is emitted even when nothing was
        // active.
        if (!active_.isEmpty()) {
            // Copied first because Disconnect clears active_ and the console line must still name
            // the lost server.
            const QString lost = active_;
            Disconnect();
            emit consoleText(QStringLiteral("! Disconnected from ") + MaskPassword(lost) +
                             QStringLiteral(" after a connection error\n"));
        }
        emit statusChanged(QStringLiteral("Connection error"), true);
    });
    connect(runner_, &QueryRunner::reconnected, this, [this](int result) {
        // A positive result means the runner got the link back; any other value is handled like a
        // lost connection.
        if (result > 0) {
            emit statusChanged(QStringLiteral("Connected to %1").arg(MaskPassword(active_)), false);
            return;
        }
        // Taken before Disconnect empties active_, so the status names the server that could not
        // be reached.
        const QString lost = active_;
        Disconnect();
        emit statusChanged(QStringLiteral("Can't connect to %1").arg(MaskPassword(lost)), true);
    });
}

ActiveConnection::~ActiveConnection() {
    // A pending connect is not waited for: its link is dropped where it
    // finishes. The runner lets each parked worker free what it made before
    // the link goes.
    ++connectGeneration_;
    // Marking the ticket tells the pending connect job its outcome is not wanted; the generation
    // bump makes finishConnect ignore it if it is still delivered.
    if (connectTicket_) connectTicket_->store(true);
    // Deleted here rather than left to QObject child cleanup, which runs only after the members,
    // link_ among them, are already destroyed.
    delete runner_;
}

ActiveConnection::ConnectRequest ActiveConnection::ConnectToServer(const QString &given, bool noHistory,
                                                                   QObject *context,
                                                                   std::function<void(int)> done) {
    // Captured before anything changes; finishConnect uses it to push the server being left onto
    // the back list.
    const QString previous = active_;
    QString text = given;
    // Normalisation may itself produce an empty string, which then takes the Cleared path below.
    if (!text.isEmpty()) text = CQHelper::NormaliseConnectionString(text);
    if (text.isEmpty()) {
        // Only a pending connect is dropped here; link_ and active_ are not touched on this path.
        dropPendingConnect();
        emit statusChanged(QStringLiteral("Disconnected"), true);
        CriticalCheck();
        emit stateChanged();
        emit connectFinished(text, 0);
        if (done) done(0);
        return ConnectRequest::Cleared;
    }
    if (runner_->isRunning()) {
        // Declining returns before any state changes, so the running query and the current server
        // stay as they were.
        if (!Prompt::askYesNo(
                QStringLiteral(
                    "Query is still running!\nDo you want to abort it and connect to another server?"),
                QStringLiteral("Warning"), promptParent_))
            return ConnectRequest::Declined;
        Disconnect();
        // Disconnect comes first so the link the query used is closed before the runner gives the
        // query up.
        runner_->abandon();
        emit queryAbandoned();
    }
    // A reconnect of the runner's is given up: the user chose a server.
    runner_->cancelReconnect();
    // Identifies this request: after two requests in a row get generations 5 and 6, the outcome of
    // 5 finds connectGeneration_ at 6 and is dropped in finishConnect.
    const quint64 generation = ++connectGeneration_;
    connecting_ = text;
    emit connectStarting(text);
    emit statusChanged(QStringLiteral("Connecting to %1...").arg(MaskPassword(text)), false);
    emit stateChanged();
    // The QPointer turns null if context is destroyed; hasContext tells "no context given" (always
    // call done) apart from "context gone" (skip done).
    const QPointer<QObject> guard(context);
    const bool hasContext = context != nullptr;
    // The ticket of any earlier job is marked before the new job starts, so at most one ticket
    // stays unmarked.
    if (connectTicket_) connectTicket_->store(true);
    connectTicket_ = connects_.start(text, [this, generation, previous, noHistory, guard, hasContext,
                                            done = std::move(done)](const ConnectOutcome &outcome) {
        finishConnect(generation, outcome, previous, noHistory, guard, hasContext, done);
    });
    return ConnectRequest::Started;
}

// Example: TlsSetupFailed with failure "bad cert" gives "Can't connect to <masked>: TLS set-up
// failed (bad cert)"; the default case joins the failure with ": " instead of parentheses, and
// CredentialsRefused ignores failure.
QString ActiveConnection::ConnectFailureText(int result, const QString &conn, const QString &failure) {
    const QString masked = MaskPassword(conn);
    switch (result) {
    case CQHelper::CredentialsRefused:
        return QStringLiteral("Login refused by %1: wrong user name or password").arg(masked);
    case CQHelper::ConnectTimedOut:
        return QStringLiteral("Can't connect to %1: timed out").arg(masked) +
               (failure.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(failure));
    case CQHelper::TlsSetupFailed:
        return QStringLiteral("Can't connect to %1: TLS set-up failed").arg(masked) +
               (failure.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(failure));
    default:
        return QStringLiteral("Can't connect to %1").arg(masked) +
               (failure.isEmpty() ? QString() : QStringLiteral(": ") + failure);
    }
}

void ActiveConnection::dropPendingConnect() {
    // With nothing pending the generation is left alone, so a call here cannot silence a connect
    // started later.
    if (connecting_.isEmpty()) return;
    if (connectTicket_) connectTicket_->store(true);
    ++connectGeneration_;
    connecting_.clear();
}

void ActiveConnection::finishConnect(quint64 generation, const ConnectOutcome &outcome,
                                     const QString &previous, bool noHistory,
                                     const QPointer<QObject> &context, bool hasContext,
                                     const std::function<void(int)> &done) {
    // Superseded: the link made for it closes as the outcome goes.
    if (generation != connectGeneration_) return;
    // Cleared before any signal, so IsConnecting is false for every listener of the signals below.
    connecting_.clear();
    const QString text = outcome.text;
    const int result = outcome.result;
    // A refused login leaves the previous link and active_ in place; only the status and console
    // report it.
    if (result == CQHelper::CredentialsRefused) {
        // The previous link and active string stay as they were.
        const QString why = ConnectFailureText(result, text, outcome.failure);
        emit statusChanged(why, true);
        emit consoleText(QStringLiteral("\n! ") + why + QStringLiteral("\n"));
    } else if (result < 0) {
        // Any other failure closes the old link too, leaving the workbench disconnected.
        link_.Close();
        // activeChanged fires only when an active string actually existed before the failure.
        const bool changed = !active_.isEmpty();
        active_.clear();
        const QString why = ConnectFailureText(result, text, outcome.failure);
        emit statusChanged(why, true);
        emit consoleText(QStringLiteral("\n! ") + why + QStringLiteral("\n"));
        if (changed) emit activeChanged(active_);
    } else {
        link_.AdoptHandle(*outcome.link);
        // active_ is compared in normalised form because SetActiveConnection may hold another
        // spelling of the same server; reconnecting to that server then keeps active_ and emits no
        // activeChanged or serverChanged.
        if (text != CQHelper::NormaliseConnectionString(active_) || active_.isEmpty()) {
            active_ = text;
            emit activeChanged(active_);
            emit serverChanged(active_);
            if (GetSettingInt(key::QUncheckWatches)) emit uncheckWatchesRequested();
            if (GetSettingInt(key::QLoadNSOnConnect)) emit refreshNamespaceRequested();
        }
        // A connection the user made again may reconnect after a break.
        runner_->setReconnectState(QueryRunner::MayReconnect);
        emit statusChanged(QStringLiteral("Connected to %1").arg(MaskPassword(text)), false);
        emit consoleText(QStringLiteral("\n! Server changed to ") + MaskPassword(text) +
                         QStringLiteral("\n"));
    }
    // A successful, refused or failed connect all reach here; previous is pushed unless it equals
    // active_ or already heads the back list, and a push clears forward. Example: from A to B
    // gives back [A, ...] and an empty forward list.
    if (!noHistory && !previous.isEmpty()) {
        if (previous != active_ && (back_.isEmpty() || back_.first() != previous)) {
            back_.prepend(previous);
            forward_.clear();
        }
        // Neither list may offer the server now active as its first entry.
        if (!back_.isEmpty() && back_.first() == active_) back_.removeFirst();
        if (!forward_.isEmpty() && forward_.first() == active_) forward_.removeFirst();
    }
    CriticalCheck();
    emit stateChanged();
    emit connectFinished(text, result);
    // done runs after all signals, only when no context was given or the context still exists.
    if (done && (!hasContext || context)) done(result);
}

void ActiveConnection::PostConnect(const QString &text, bool noHistory) {
    // Queued, so the connect runs on this object's thread after the current event completes, in
    // the order the calls were posted.
    QMetaObject::invokeMethod(
        this, [this, text, noHistory] { ConnectToServer(text, noHistory); }, Qt::QueuedConnection);
}

void ActiveConnection::Disconnect() {
    // Read before dropPendingConnect clears connecting_.
    const bool wasConnecting = IsConnecting();
    dropPendingConnect();
    runner_->cancelReconnect();
    // finishConnect sets MayReconnect again only after a successful connect.
    runner_->setReconnectState(QueryRunner::UserDisconnected);
    const QString previous = active_;
    link_.Close();
    active_.clear();
    activePath_.clear();
    emit statusChanged(QStringLiteral("Disconnected"), true);
    // Unlike finishConnect, this push leaves the forward list intact.
    if (!previous.isEmpty() && (back_.isEmpty() || back_.first() != previous)) back_.prepend(previous);
    emit activeChanged(active_);
    emit serverPathChanged(activePath_);
    CriticalCheck();
    emit stateChanged();
    // Whoever waits on connectFinished for the dropped connect still gets an answer, as a failure
    // with empty text.
    if (wasConnecting) emit connectFinished(QString(), CQHelper::ConnectFailed);
}

void ActiveConnection::ConnectPrevious() {
    if (back_.isEmpty()) return;
    const QString before = active_;
    const QString target = back_.first();
    // noHistory is true, so finishConnect leaves the lists alone and this callback moves entries
    // instead, whatever the result: target leaves the back list and the left server goes to
    // forward only if active_ changed.
    ConnectToServer(target, true, this, [this, before, target](int) {
        if (!back_.isEmpty() && back_.first() == target) back_.removeFirst();
        if (!before.isEmpty() && before != active_) forward_.prepend(before);
        emit stateChanged();
    });
}

void ActiveConnection::ConnectNext() {
    if (forward_.isEmpty()) return;
    const QString before = active_;
    const QString target = forward_.first();
    // Mirror of ConnectPrevious with the two lists swapped.
    ConnectToServer(target, true, this, [this, before, target](int) {
        if (!forward_.isEmpty() && forward_.first() == target) forward_.removeFirst();
        if (!before.isEmpty() && before != active_) back_.prepend(before);
        emit stateChanged();
    });
}

void ActiveConnection::ToggleTls() {
    // A pending connect counts as connected, so it too is asked about and restarted with the new
    // mode.
    const bool connected = !active_.isEmpty() || IsConnecting();
    if (connected &&
        !Prompt::askYesNo(
            QStringLiteral("You are currently connected to the instance.\nChanging TLS Mode only "
                           "possible by disconnecting and reconnecting with changed capability.\nAre "
                           "you sure you want to do that?"),
            QStringLiteral("Warning"), promptParent_)) {
        // Command states are re-read even when the user declines.
        emit stateChanged();
        return;
    }
    WriteSettingInt(key::EnableTLS, GetSettingInt(key::EnableTLS) ? 0 : 1);
    if (connected) {
        // Taken before Disconnect clears both strings; a pending connect's text wins over the
        // active one.
        const QString conn = IsConnecting() ? connecting_ : active_;
        Disconnect();
        ConnectToServer(conn, false);
    }
    emit stateChanged();
}

void ActiveConnection::ToggleAsync() {
    // The setting is not flipped when async querying is not allowed.
    if (!settings::asyncAllowed()) return;
    WriteSettingInt(key::AsyncQuerying, GetSettingInt(key::AsyncQuerying) ? 0 : 1);
    emit stateChanged();
}

void ActiveConnection::SetActiveServerPath(const QString &path) {
    activePath_ = path;
    emit serverPathChanged(path);
    CriticalCheck();
}

void ActiveConnection::SetActiveConnection(const QString &conn) {
    // The Server View names the server by its entry's own string, which
    // "Disconnect" on that entry compares with.
    if (conn.isEmpty() || conn == active_ || !link_.isConnected()) return;
    // Example: two strings that normalise alike name the same server and are accepted; a string
    // naming another server is ignored rather than connected to.
    if (CQHelper::NormaliseConnectionString(conn) != CQHelper::NormaliseConnectionString(active_)) return;
    active_ = conn;
    emit activeChanged(active_);
    emit stateChanged();
}

bool ActiveConnection::IsCriticalServer(const QString &path, const QString &connection) {
    // Masks are ';'-separated with empty parts skipped, so an empty setting makes no server
    // critical.
    const QStringList masks =
        GetSettingString(key::CriticalMasks).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString &m : masks) {
        // A plain case-sensitive substring test against either the path or the connection string;
        // one hit is enough.
        if ((!path.isEmpty() && path.contains(m)) || (!connection.isEmpty() && connection.contains(m)))
            return true;
    }
    return false;
}

void ActiveConnection::CriticalCheck() {
    const bool critical = IsCriticalServer(activePath_, active_);
    // criticalChanged fires only on a real change, so repeated checks are quiet.
    if (critical == critical_) return;
    critical_ = critical;
    emit criticalChanged(critical_);
}

QString ActiveConnection::TitleHostPort(const QString &conn) {
    QStringList fields;
    // Empty fields and a lone backtick are skipped and at most two fields kept. Example:
    // "`:myhost:5001:user:pw" splits into "`", "myhost", "5001", ... and gives "myhost:5001".
    for (const QString &f : conn.split(QLatin1Char(':'))) {
        if (f.isEmpty() || f == QStringLiteral("`")) continue;
        fields << f;
        if (fields.size() == 2) break;
    }
    // A string with no usable field gives an empty title part.
    if (fields.isEmpty()) return QString();
    QString host = fields[0];
    // Example: "`myhost:5001" yields the field "`myhost", which is trimmed of backticks and colons
    // at both ends to "myhost".
    if (host.startsWith(QLatin1Char('`'))) {
        while (!host.isEmpty() && (host[0] == QLatin1Char('`') || host[0] == QLatin1Char(':')))
            host.remove(0, 1);
        while (!host.isEmpty() && (host.back() == QLatin1Char('`') || host.back() == QLatin1Char(':')))
            host.chop(1);
    }
    return fields.size() > 1 ? host + QLatin1Char(':') + fields[1] : host;
}

QString ActiveConnection::TitleText() const {
    QString title = QStringLiteral("Tolvex");
    if (!active_.isEmpty()) {
        title += QStringLiteral(" - ") + TitleHostPort(active_);
        // The path's lines become one " | "-joined text inside parentheses, shown only while
        // connected.
        if (!activePath_.isEmpty())
            title += QStringLiteral(" (") +
                     QString(activePath_).replace(QLatin1Char('\n'), QStringLiteral(" | ")) +
                     QLatin1Char(')');
    }
    return title;
}

QString ActiveConnection::QueryLogName(const QDate &date) {
    // The date in the name makes each day's entries go to their own file.
    return QStringLiteral("queries_%1.log").arg(date.toString(QStringLiteral("yyyy.MM.dd")));
}

int ActiveConnection::LogQuery(const QString &connection, const QString &source, const QString &query) {
    // The file is opened for each entry in append mode, so entries from one day pile up in one
    // file.
    QFile f(HomePath(QueryLogName(QDate::currentDate())));
    // An open failure shows a message box every time; only write failures are limited to one
    // notice.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        Prompt::error(f.fileName() + QStringLiteral("\n") + f.errorString(), QStringLiteral("Error"),
                      promptParent_);
        return 0;
    }
    // Entry shape: "/ <local time> on <masked connection> from <source>", then the query indented
    // by two spaces on the next line.
    const QString entry = QStringLiteral("/ ") + localTimeText() + QStringLiteral(" on ") +
                          MaskPassword(connection) + QStringLiteral(" from ") + source +
                          QStringLiteral("\n  ") + query + QStringLiteral("\n");
    const QByteArray bytes = entry.toUtf8();
    // A short write counts as a failure just like a failed flush.
    if (f.write(bytes) != bytes.size() || !f.flush()) {
        if (!logWriteFailed_)
            emit messageText(QStringLiteral("The query log cannot be written: ") + f.fileName() +
                             QStringLiteral(": ") + f.errorString());
        // Stays set so later failures stay silent until a successful write clears it.
        logWriteFailed_ = true;
        return 0;
    }
    logWriteFailed_ = false;
    return 1;
}

void ActiveConnection::onQueryFinished(int code) {
    // Negative codes other than RunError are ignored; a RunError still triggers the refreshes.
    if (code < 0 && code != CQHelper::RunError) return;
    // A value other than 1 skips the refresh for this one finished query and is reset, so the next
    // query refreshes again.
    if (runner_->refreshAfter() == 1) {
        if (GetSettingInt(key::QRefreshWatches)) emit refreshWatchesRequested(active_);
        if (GetSettingInt(key::QRefreshNamespace)) emit refreshNamespaceRequested();
    } else {
        runner_->setRefreshAfter(1);
    }
}

} // namespace tolvex
