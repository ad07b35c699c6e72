// Connecting without waiting: a CQHelper of its own is connected on a
// thread of its own and handed to the receiver on the receiver's thread by
// queued call. Nobody ever joins such a thread: a connect that the receiver
// no longer wants, or one still pending when the receiver goes, finishes
// into a link that is closed where it is dropped. The questions of
// connecting (TLS, plug-in messages) go through UserPrompt, which reaches the
// interface thread by itself.
#pragma once

#include "kdb/cq_helper.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class QObject;

namespace tolvex {

// What a finished connect hands over.
struct ConnectOutcome {
    QString text;   // the connection string connected to
    int result = 0; // the result of CQHelper::Connect
    QString failure;
    // The connected link (result > 0) whose handle the receiver adopts;
    // dropping it closes the handle.
    std::shared_ptr<CQHelper> link;
};

class ConnectJobs {
  public:
    // done runs on receiver's thread; receiver must outlive this object.
    explicit ConnectJobs(QObject *receiver);
    // Outcomes that arrive later are dropped; nothing waits for them.
    ~ConnectJobs();
    ConnectJobs(const ConnectJobs &) = delete;
    ConnectJobs &operator=(const ConnectJobs &) = delete;

    using Done = std::function<void(const ConnectOutcome &)>;
    // Set to give a connect up: it asks no more questions (its outcome
    // still arrives; the receiver drops it by its own count).
    using Ticket = std::shared_ptr<std::atomic<bool>>;
    // Connects to text (already normalised) on a new thread.
    Ticket start(const QString &text, Done done);

    // Connect threads of this object that have not ended yet.
    int running() const { return shared_->running.load(); }
    // Connect threads of the whole process that have not ended yet.
    static int runningInProcess();

  private:
    struct Shared {
        std::mutex mutex;
        QObject *receiver = nullptr;
        std::atomic<int> running{0};
    };
    Ticket launch(std::function<int(CQHelper &)> connect, QString text, Done done);
    std::shared_ptr<Shared> shared_;
};

} // namespace tolvex
