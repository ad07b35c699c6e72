/*
 * Runs queries for its owner on one worker thread, started by the first request, which keeps its
 * own server connection between jobs. Only one job waits at a time: request() overwrites a job not
 * yet taken, and that job gets no reply. Everything both threads touch sits in State behind one
 * mutex, shared by the object and the worker through a shared_ptr, so the worker can outlive the
 * object. Replies go back as queued signals while an owner exists; cancel() bumps a generation the
 * worker compares, and closes the handle so a blocked call returns.
 */
#include "results/watch_link.h"

#include "kdb/cq_helper.h"

#include <QMetaObject>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace tolvex {

struct WatchLink::State {
    struct Job {
        quint64 ticket = 0;
        QString connection;
        QString query;
        Prepare prepare;
        bool retryFailedConnect = true;
    };

    std::mutex mutex;
    std::condition_variable wake;
    WatchLink *owner = nullptr; // null once the link is gone
    std::optional<Job> waiting;
    bool running = false; // a job is in flight
    bool stop = false;
    bool disconnect = false;
    bool threadStarted = false;
    std::thread thread;
    quint64 nextTicket = 1;
    // Bumped by cancel(); a job whose starting value no longer matches ends as Cancelled.
    quint64 cancelGeneration = 0;
    int connects = 0;

    // Worker side (the helper's handle is also closed by cancel()).
    CQHelper helper;
    QString connectedTo;
    // The last server whose connect failed; jobs with retryFailedConnect false are not connected
    // to it again.
    QString failedConnection;

    void post(const Reply &reply) {
        std::lock_guard l(mutex);
        // Checked under the same mutex the destructor clears owner under, so nothing is queued for
        // a link being destroyed.
        if (!owner) return;
        WatchLink *o = owner;
        QMetaObject::invokeMethod(
            o, [o, reply] { emit o->finished(reply); }, Qt::QueuedConnection);
    }
    void postStarted(quint64 ticket) {
        std::lock_guard l(mutex);
        if (!owner) return;
        WatchLink *o = owner;
        QMetaObject::invokeMethod(
            o, [o, ticket] { emit o->started(ticket); }, Qt::QueuedConnection);
    }
};

WatchLink::WatchLink(QObject *parent) : QObject(parent), state_(std::make_shared<State>()) {
    // The static runs the registration once, on the first link made, so Reply can travel in queued
    // calls.
    static const int registered = qRegisterMetaType<tolvex::WatchLink::Reply>();
    (void)registered;
    state_->owner = this;
}

WatchLink::~WatchLink() {
    bool join = false;
    {
        std::lock_guard l(state_->mutex);
        state_->owner = nullptr;
        state_->stop = true;
        state_->waiting.reset();
        // A running job may be stuck in a connect, so the thread is joined only when idle and
        // otherwise detached; it keeps State alive through its own shared_ptr.
        join = !state_->running;
    }
    state_->wake.notify_all();
    // A call blocked on the server returns at once; a connect still under
    // way ends by its time-out on a thread nobody waits for.
    state_->helper.Close();
    if (!state_->thread.joinable()) return;
    if (join)
        state_->thread.join();
    else
        state_->thread.detach();
}

quint64 WatchLink::request(const QString &connection, const QString &query, Prepare prepare,
                           bool retryFailedConnect) {
    std::unique_lock l(state_->mutex);
    State::Job job;
    job.ticket = state_->nextTicket++;
    job.connection = connection;
    job.query = query;
    job.prepare = std::move(prepare);
    job.retryFailedConnect = retryFailedConnect;
    state_->waiting = std::move(job);
    const quint64 ticket = state_->nextTicket - 1;
    if (!state_->threadStarted) {
        state_->threadStarted = true;
        state_->thread = std::thread(&WatchLink::workerMain, state_);
    }
    l.unlock();
    state_->wake.notify_all();
    return ticket;
}

void WatchLink::cancel() {
    {
        std::lock_guard l(state_->mutex);
        state_->waiting.reset();
        ++state_->cancelGeneration;
    }
    state_->helper.Close();
}

void WatchLink::disconnectLater() {
    {
        std::lock_guard l(state_->mutex);
        state_->disconnect = true;
        // Before the first request there is nothing to close; the flag stays set and is dropped
        // when the first job is taken.
        if (!state_->threadStarted) return;
    }
    state_->wake.notify_all();
}

bool WatchLink::busy() const {
    std::lock_guard l(state_->mutex);
    return state_->running || state_->waiting.has_value();
}

int WatchLink::connectCount() const {
    std::lock_guard l(state_->mutex);
    return state_->connects;
}

void WatchLink::workerMain(std::shared_ptr<State> s) {
    for (;;) {
        State::Job job;
        quint64 generation = 0;
        {
            std::unique_lock l(s->mutex);
            s->wake.wait(l, [&] { return s->stop || s->waiting.has_value() || s->disconnect; });
            if (s->stop) break;
            // A disconnect with no job waiting closes the connection; one asked together with a
            // job is dropped, and the job then reuses an open connection to the same server.
            if (s->disconnect && !s->waiting) {
                s->disconnect = false;
                l.unlock();
                s->helper.Close();
                s->connectedTo.clear();
                continue;
            }
            s->disconnect = false;
            job = std::move(*s->waiting);
            s->waiting.reset();
            s->running = true;
            generation = s->cancelGeneration;
        }
        s->postStarted(job.ticket);

        Reply reply;
        reply.ticket = job.ticket;
        auto cancelled = [&] {
            std::lock_guard l(s->mutex);
            return s->cancelGeneration != generation || s->stop;
        };

        // Connect when there is no open connection to this server.
        if (!s->helper.isConnected() || s->connectedTo != job.connection) {
            s->helper.Close();
            s->connectedTo.clear();
            if (!job.retryFailedConnect && job.connection == s->failedConnection) {
                reply.code = NotConnected;
            } else {
                {
                    std::lock_guard l(s->mutex);
                    ++s->connects;
                }
                const int result = s->helper.Connect(job.connection);
                reply.connectResult = result;
                // A connect that succeeds after cancel() is closed again and reported as
                // Cancelled; only a failed connect is remembered in failedConnection.
                if (result > 0 && !cancelled()) {
                    s->connectedTo = job.connection;
                    s->failedConnection.clear();
                } else {
                    s->helper.Close();
                    if (result <= 0) s->failedConnection = job.connection;
                    reply.code = result > 0 ? Cancelled : NotConnected;
                }
            }
        }

        if (s->helper.isConnected() && !job.query.isEmpty()) {
            const int h = s->helper.handle();
            const QByteArray text = job.query.toUtf8();
            // Synchronous: blocks until the server answers or the handle is closed.
            kdb::K r = kdb::k(h, text.constData(), (kdb::K) nullptr);
            if (!r) {
                // Broken (or closed by cancel): the next request connects again.
                s->helper.Close();
                s->connectedTo.clear();
                reply.code = cancelled() ? Cancelled : -1;
            } else {
                reply.code = r->t == kdb::KError ? -128 : 0;
                reply.value = KResult::adopt(r);
                // prepare runs here on the worker, on the raw reply, before it is posted.
                if (job.prepare) reply.prepared = job.prepare(r);
                if (cancelled()) reply.code = Cancelled;
            }
        } else if (s->helper.isConnected()) {
            // A job with an empty query only opens the connection.
            reply.code = 0;
        }

        s->post(reply);
        // The reply's value now belongs to the interface thread.
        reply = Reply();
        // The worker's copy is dropped first so kdb::m9() can release this thread's memory;
        // running is cleared last, so busy() stays true until then.
        kdb::m9();
        std::lock_guard l(s->mutex);
        s->running = false;
    }
    s->helper.Close();
    kdb::m9();
}

} // namespace tolvex
