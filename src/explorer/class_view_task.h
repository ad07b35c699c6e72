// One query of the Namespace Explorer's commands (Get source, Delete) on a
// server job of its own (one at a time) to the active server, so that the
// window never waits on the network. cancel() cuts the connection under a
// blocked call; the answer then comes back as Cancelled. Results come back
// by queued signal as owned KResult handles.
#pragma once

#include "kdb/k_result.h"
#include "kdb/server_job.h"

#include <QObject>
#include <QString>

namespace tolvex {

class ServerTask : public QObject {
    Q_OBJECT
  public:
    // Outcome codes besides CQHelper's Run codes (0 result, -128 q error,
    // ...): the connection could not be made, or the user cancelled.
    enum : int { ConnectFailed = ServerJob::NotConnected, Cancelled = ServerJob::Cancelled };

    explicit ServerTask(QObject *parent = nullptr);

    // Starts the query; false when one is still running.
    bool start(const QString &connection, const QString &query);
    void cancel();
    bool isRunning() const { return ticket_ != 0; }
    QString query() const { return query_; }

  signals:
    // code: a Run code, ConnectFailed or Cancelled; error: the q error as
    // the console shows it, or the reason the connection gave.
    void finished(int code, const tolvex::KResult &result, const QString &error);

  private:
    ServerJob *job_;
    quint64 ticket_ = 0;
    QString query_;
};

} // namespace tolvex
