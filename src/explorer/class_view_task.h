// One query of the Namespace Explorer's commands (Get source, Delete) on a
// worker with a connection of its own to the active server, so that the
// window never waits on the network. cancel() cuts the connection under a
// blocked call; the answer then comes back as Cancelled. Results come back
// by queued signal as owned KResult handles.
#pragma once

#include "kdb/k_result.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <mutex>
#include <thread>

namespace tolvex {

class ServerTask : public QObject {
    Q_OBJECT
  public:
    // Outcome codes besides CQHelper's Run codes (0 result, -128 q error,
    // ...): the connection could not be made, or the user cancelled.
    enum : int { ConnectFailed = -1000, Cancelled = -1001 };

    explicit ServerTask(QObject *parent = nullptr);
    // Cancels a running query and waits for its worker.
    ~ServerTask() override;

    // Starts the query; false when one is still running.
    bool start(const QString &connection, const QString &query);
    void cancel();
    bool isRunning() const { return running_; }
    QString query() const { return query_; }

  signals:
    // code: a Run code, ConnectFailed or Cancelled; error: the q error or the
    // reason the connection gave.
    void finished(int code, const tolvex::KResult &result, const QString &error);

  private:
    void done(int code, const KResult &result, const QString &error);

    std::thread worker_;
    std::mutex mutex_;
    int handle_ = -1;
    std::atomic<bool> cancelled_{false};
    bool running_ = false;
    QString query_;
};

} // namespace tolvex
