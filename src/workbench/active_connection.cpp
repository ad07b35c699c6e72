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
    const size_t n = std::strftime(buf, sizeof buf, "%c", &tmNow);
    return QString::fromLocal8Bit(buf, static_cast<int>(n));
}

} // namespace

ActiveConnection::ActiveConnection(QObject *parent) : QObject(parent) {
    runner_ = new QueryRunner(&link_, this);
    runner_->activeConnection = [this] { return active_; };
    connect(runner_, &QueryRunner::queryFinished, this, &ActiveConnection::onQueryFinished);
    connect(runner_, &QueryRunner::reconnectFailed, this, &ActiveConnection::Disconnect);
    connect(runner_, &QueryRunner::connectionError, this,
            [this] { emit statusChanged(QStringLiteral("Connection error"), true); });
}

ActiveConnection::~ActiveConnection() {
    // The runner lets each parked worker free what it made before the link
    // goes.
    delete runner_;
}

int ActiveConnection::ConnectToServer(const QString &given, bool noHistory) {
    const QString previous = active_;
    QString text = given;
    if (!text.isEmpty()) text = CQHelper::NormaliseConnectionString(text);
    int result = 0;
    if (text.isEmpty()) {
        emit statusChanged(QStringLiteral("Disconnected"), true);
    } else {
        if (runner_->isRunning()) {
            if (!Prompt::askYesNo(
                    QStringLiteral(
                        "Query is still running!\nDo you want to abort it and connect to another server?"),
                    QStringLiteral("Warning"), promptParent_))
                return 1;
            Disconnect();
            runner_->abandon();
            emit queryAbandoned();
        }
        emit connectStarting(text);
        result = link_.Connect(text);
        if (result == CQHelper::CredentialsRefused) {
            emit statusChanged(QStringLiteral("Disconnected"), true);
        } else if (result < 0) {
            link_.Close();
            const bool changed = !active_.isEmpty();
            active_.clear();
            emit statusChanged(QStringLiteral("Can't connect to %1").arg(MaskPassword(text)), true);
            if (changed) emit activeChanged(active_);
        } else {
            if (text != active_) {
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
    }
    if (!noHistory && !previous.isEmpty()) {
        if (previous != active_ && (back_.isEmpty() || back_.first() != previous)) {
            back_.prepend(previous);
            forward_.clear();
        }
        if (!back_.isEmpty() && back_.first() == active_) back_.removeFirst();
        if (!forward_.isEmpty() && forward_.first() == active_) forward_.removeFirst();
    }
    CriticalCheck();
    emit stateChanged();
    emit connectFinished(text, result);
    return result;
}

void ActiveConnection::PostConnect(const QString &text, bool noHistory) {
    QMetaObject::invokeMethod(
        this, [this, text, noHistory] { ConnectToServer(text, noHistory); }, Qt::QueuedConnection);
}

void ActiveConnection::Disconnect() {
    runner_->setReconnectState(QueryRunner::UserDisconnected);
    const QString previous = active_;
    link_.Close();
    active_.clear();
    activePath_.clear();
    emit statusChanged(QStringLiteral("Disconnected"), true);
    if (!previous.isEmpty() && (back_.isEmpty() || back_.first() != previous)) back_.prepend(previous);
    emit activeChanged(active_);
    emit serverPathChanged(activePath_);
    CriticalCheck();
    emit stateChanged();
}

void ActiveConnection::ConnectPrevious() {
    if (back_.isEmpty()) return;
    const QString before = active_;
    const QString target = back_.first();
    ConnectToServer(target, true);
    if (!back_.isEmpty()) back_.removeFirst();
    if (!before.isEmpty() && before != active_) forward_.prepend(before);
    emit stateChanged();
}

void ActiveConnection::ConnectNext() {
    if (forward_.isEmpty()) return;
    const QString before = active_;
    const QString target = forward_.first();
    ConnectToServer(target, true);
    if (!forward_.isEmpty()) forward_.removeFirst();
    if (!before.isEmpty() && before != active_) back_.prepend(before);
    emit stateChanged();
}

void ActiveConnection::ToggleTls() {
    const bool connected = !active_.isEmpty();
    if (connected &&
        !Prompt::askYesNo(
            QStringLiteral("You are currently connected to the instance.\nChanging TLS Mode only "
                           "possible by disconnecting and reconnecting with changed capability.\nAre "
                           "you sure you want to do that?"),
            QStringLiteral("Warning"), promptParent_)) {
        emit stateChanged();
        return;
    }
    WriteSettingInt(key::EnableTLS, GetSettingInt(key::EnableTLS) ? 0 : 1);
    if (connected) {
        const QString conn = active_;
        Disconnect();
        ConnectToServer(conn, false);
    }
    emit stateChanged();
}

void ActiveConnection::ToggleAsync() {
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
    if (conn.isEmpty()) return;
    const QString c = CQHelper::NormaliseConnectionString(conn);
    if (c == active_ || !link_.isConnected()) return;
    active_ = c;
    emit activeChanged(active_);
    emit stateChanged();
}

void ActiveConnection::CriticalCheck() {
    bool critical = false;
    const QStringList masks =
        GetSettingString(key::CriticalMasks).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString &m : masks) {
        if ((!activePath_.isEmpty() && activePath_.contains(m)) ||
            (!active_.isEmpty() && active_.contains(m))) {
            critical = true;
            break;
        }
    }
    if (critical == critical_) return;
    critical_ = critical;
    emit criticalChanged(critical_);
}

QString ActiveConnection::TitleHostPort(const QString &conn) {
    QStringList fields;
    for (const QString &f : conn.split(QLatin1Char(':'))) {
        if (f.isEmpty() || f == QStringLiteral("`")) continue;
        fields << f;
        if (fields.size() == 2) break;
    }
    if (fields.isEmpty()) return QString();
    QString host = fields[0];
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
        if (!activePath_.isEmpty())
            title += QStringLiteral(" (") +
                     QString(activePath_).replace(QLatin1Char('\n'), QStringLiteral(" | ")) +
                     QLatin1Char(')');
    }
    return title;
}

QString ActiveConnection::QueryLogName(const QDate &date) {
    return QStringLiteral("queries_%1.log").arg(date.toString(QStringLiteral("yyyy.MM.dd")));
}

int ActiveConnection::LogQuery(const QString &connection, const QString &source, const QString &query) {
    QFile f(HomePath(QueryLogName(QDate::currentDate())));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        Prompt::error(f.fileName() + QStringLiteral("\n") + f.errorString(), QStringLiteral("Error"),
                      promptParent_);
        return 0;
    }
    const QString entry = QStringLiteral("/ ") + localTimeText() + QStringLiteral(" on ") +
                          MaskPassword(connection) + QStringLiteral(" from ") + source +
                          QStringLiteral("\n  ") + query + QStringLiteral("\n");
    f.write(entry.toUtf8());
    return 1;
}

void ActiveConnection::onQueryFinished(int code) {
    if (code < 0 && code != CQHelper::RunError) return;
    if (runner_->refreshAfter() == 1) {
        if (GetSettingInt(key::QRefreshWatches)) emit refreshWatchesRequested(active_);
        if (GetSettingInt(key::QRefreshNamespace)) emit refreshNamespaceRequested();
    } else {
        runner_->setRefreshAfter(1);
    }
}

} // namespace tolvex
