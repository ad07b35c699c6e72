/*
 * Connects in the background: each start spawns a detached thread that builds a CQHelper of its
 * own, connects it and posts the outcome to the receiver by queued call, checking and posting
 * under the shared mutex. The destructor clears the receiver under the same mutex, so any outcome
 * after it is never posted. The threads hold the Shared block by shared_ptr, so it outlives this
 * object while any thread runs. Both counters rise before a thread starts and fall as its last
 * steps.
 */
#include "kdb/cq_helper_job.h"

#include <QMetaObject>
#include <QObject>

#include <thread>

namespace tolvex {
namespace {
// A function-local static, so one count spans every ConnectJobs object in the process.
std::atomic<int> &processRunning() {
    static std::atomic<int> n{0};
    return n;
}
} // namespace

ConnectJobs::ConnectJobs(QObject *receiver) : shared_(std::make_shared<Shared>()) {
    shared_->receiver = receiver;
}

ConnectJobs::~ConnectJobs() {
    std::lock_guard l(shared_->mutex);
    shared_->receiver = nullptr;
}

int ConnectJobs::runningInProcess() {
    return processRunning().load();
}

ConnectJobs::Ticket ConnectJobs::start(const QString &text, Done done) {
    return launch([text](CQHelper &link) { return link.Connect(text); }, text, std::move(done));
}

ConnectJobs::Ticket ConnectJobs::launch(std::function<int(CQHelper &)> connect, QString text, Done done) {
    std::shared_ptr<Shared> shared = shared_;
    auto ticket = std::make_shared<std::atomic<bool>>(false);
    ++shared->running;
    ++processRunning();
    // shared is captured by value: the thread keeps the mutex, receiver pointer and counter alive
    // even after this object is gone.
    std::thread([shared, ticket, connect = std::move(connect), text = std::move(text),
                 done = std::move(done)] {
        ConnectOutcome outcome;
        outcome.text = text;
        outcome.link = std::make_shared<CQHelper>();
        // Questions stop once the ticket is set or the receiver has been cleared by the
        // destructor; both are read on each question, not once.
        outcome.link->SetQuestionGate([shared, ticket] {
            if (ticket->load()) return false;
            std::lock_guard l(shared->mutex);
            return shared->receiver != nullptr;
        });
        outcome.result = connect(*outcome.link);
        outcome.failure = outcome.link->LastFailure();
        // A failed link is dropped before posting, so the receiver only ever gets a link with
        // result > 0.
        if (outcome.result <= 0) outcome.link.reset();
        {
            // Posted under the lock, so that the receiver cannot go between
            // the check and the post; a receiver that is gone drops the
            // posted call, and with it the link.
            std::lock_guard l(shared->mutex);
            if (shared->receiver)
                QMetaObject::invokeMethod(
                    shared->receiver, [done, outcome] { done(outcome); }, Qt::QueuedConnection);
        }
        // Drops the thread's reference; a copy still sits in the posted call, so a connected link
        // lives until that call runs or is discarded with the receiver.
        outcome.link.reset();
        kdb::m9();
        // Lowered only after the post and the link release, so running() still counts a thread
        // until its work is over.
        --shared->running;
        --processRunning();
    }).detach();
    return ticket;
}

} // namespace tolvex
