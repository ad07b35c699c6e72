/*
 * Runs server requests on one worker thread per job. The job and the worker share a State object
 * through a shared_ptr, so the worker can outlive the job. request() puts one job into the waiting
 * slot under the mutex and starts the thread on first use. The worker loop takes that job,
 * connects through the state's CQHelper only when its open link is to another connection string,
 * runs the query, call or Work function, and queues started, note and finished to the owner's
 * thread. Cancellation is a generation counter: cancel() and the destructor bump it and close the
 * handle, and each running request compares it with the value it started with.
 */
#include "kdb/server_job.h"

#include <QMetaObject>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace tolvex {
namespace {
// Process-wide count of workers that have been started and have not yet left workerMain; request()
// increments it and the worker's last step decrements it.
std::atomic<int> &processRunning() {
    static std::atomic<int> n{0};
    return n;
}
} // namespace

struct ServerJob::State {
    struct Job {
        quint64 ticket = 0;
        Request request;
    };

    std::mutex mutex;
    std::condition_variable wake;
    ServerJob *owner = nullptr; // null once the job object is gone
    // The waiting slot holds one job; under LatestWins a newer request overwrites it, so the
    // replaced job never runs and is never answered.
    std::optional<Job> waiting;
    bool running = false; // a request is in flight
    bool stop = false;
    bool disconnect = false;
    bool threadStarted = false;
    std::thread thread;
    quint64 nextTicket = 1;
    // Bumped by cancel() and by the destructor. A request in flight captured the value it started
    // with and counts as cancelled once the two differ.
    quint64 cancelGeneration = 0;
    int connects = 0;
    QString connectedTo; // written by the worker under the lock

    // The worker's link; cancel() and the destructor close its handle from
    // the job's thread (CQHelper's handle is atomic, and closing it ends a
    // blocked call).
    CQHelper helper;
    // Connection string whose last connect failed; it is cleared by a successful connect.
    QString failedConnection; // worker only

    // owner is read under the same lock the destructor takes to clear it, so nothing new is queued
    // for a job that is going away. The functor later runs on the owner's thread.
    template <class F> void post(F f) {
        std::lock_guard l(mutex);
        if (!owner) return;
        ServerJob *o = owner;
        QMetaObject::invokeMethod(
            o, [o, f = std::move(f)] { f(o); }, Qt::QueuedConnection);
    }
};

bool ServerJob::Context::cancelled() const {
    return cancelled_();
}

// The link's last result is taken only for a result or a q error; ReleaseLastResult is then called
// on the link. For an error, the failure text comes from the error's s field, and for any other
// non-result code from the link's LastFailure.
int ServerJob::Context::settle(int code) {
    reply_.code = code;
    reply_.value = code == CQHelper::RunResult || code == CQHelper::RunError ? link_.LastResult() : KResult();
    link_.ReleaseLastResult();
    if (code == CQHelper::RunError)
        reply_.failure = reply_.value && reply_.value->s ? QString::fromUtf8(reply_.value->s) : QString();
    else if (code != CQHelper::RunResult)
        reply_.failure = link_.LastFailure();
    else
        reply_.failure.clear();
    // A cancel noticed after the call overrides the code, even when a value arrived.
    if (cancelled()) reply_.code = Cancelled;
    return reply_.code;
}

int ServerJob::Context::run(const QString &query) {
    // Already cancelled: nothing is sent and the reply is Cancelled.
    if (cancelled()) return reply_.code = Cancelled;
    return settle(link_.Run(query));
}

int ServerJob::Context::call(const QString &function, const std::vector<KResult> &args) {
    if (cancelled()) return reply_.code = Cancelled;
    return settle(link_.Call(function, args));
}

ServerJob::ServerJob(Policy policy, QObject *parent)
    : QObject(parent), state_(std::make_shared<State>()), policy_(policy) {
    // Registers Reply as a metatype once per process, so finished can carry it across a queued
    // connection.
    static const int registered = qRegisterMetaType<tolvex::ServerJob::Reply>();
    (void)registered;
    state_->owner = this;
}

ServerJob::~ServerJob() {
    bool join = false;
    {
        // Under the lock the destructor stops posting, drops the waiting job, cancels the one in
        // flight, and notes whether the worker is idle.
        std::lock_guard l(state_->mutex);
        state_->owner = nullptr;
        state_->stop = true;
        state_->waiting.reset();
        ++state_->cancelGeneration;
        join = !state_->running;
    }
    state_->wake.notify_all();
    // A call blocked on the server returns at once; a connect still under
    // way ends by its time-out on a thread nobody waits for.
    state_->helper.Close();
    // No request was ever made, so no thread exists.
    if (!state_->thread.joinable()) return;
    // An idle worker wakes on stop and breaks at once, so the join is short. A busy worker is
    // detached and keeps State alive through its own shared_ptr.
    if (join)
        state_->thread.join();
    else
        state_->thread.detach();
}

int ServerJob::runningInProcess() {
    return processRunning().load();
}

quint64 ServerJob::request(Request request) {
    std::unique_lock l(state_->mutex);
    // OneAtATime refuses with ticket 0 while anything is in flight or waiting; LatestWins goes on
    // and overwrites the waiting slot.
    if (policy_ == Policy::OneAtATime && (state_->running || state_->waiting)) return 0;
    // Tickets start at 1, so 0 never names a request.
    const quint64 ticket = state_->nextTicket++;
    state_->waiting = State::Job{ticket, std::move(request)};
    // The thread is started lazily on the first request and counted before it runs.
    if (!state_->threadStarted) {
        state_->threadStarted = true;
        ++processRunning();
        state_->thread = std::thread(&ServerJob::workerMain, state_);
    }
    // Unlocking before the notify lets the woken worker take the mutex straight away.
    l.unlock();
    state_->wake.notify_all();
    return ticket;
}

quint64 ServerJob::query(const QString &connection, const QString &text, Prepare prepare) {
    Request r;
    r.connection = connection;
    r.query = text;
    r.prepare = std::move(prepare);
    return request(std::move(r));
}

quint64 ServerJob::call(const QString &connection, const QString &function, std::vector<KResult> args) {
    Request r;
    r.connection = connection;
    r.query = function;
    r.args = std::move(args);
    r.useCall = true;
    return request(std::move(r));
}

quint64 ServerJob::run(const QString &connection, Work work) {
    Request r;
    r.connection = connection;
    r.work = std::move(work);
    return request(std::move(r));
}

void ServerJob::cancel() {
    {
        std::lock_guard l(state_->mutex);
        // Only the waiting job is dropped. The job in flight sees the new generation, and Close
        // ends its blocked call.
        state_->waiting.reset();
        ++state_->cancelGeneration;
    }
    state_->helper.Close();
}

void ServerJob::disconnectLater() {
    {
        std::lock_guard l(state_->mutex);
        state_->disconnect = true;
        // Before any thread exists no notify is needed: the flag stays set, and the first pass of
        // the worker loop handles it.
        if (!state_->threadStarted) return;
    }
    state_->wake.notify_all();
}

bool ServerJob::busy() const {
    std::lock_guard l(state_->mutex);
    return state_->running || state_->waiting.has_value();
}

QString ServerJob::connectedTo() const {
    std::lock_guard l(state_->mutex);
    return state_->connectedTo;
}

int ServerJob::connectCount() const {
    std::lock_guard l(state_->mutex);
    return state_->connects;
}

void ServerJob::workerMain(std::shared_ptr<State> s) {
    // connectedTo is written under the lock so that connectedTo() on the job's thread reads a
    // whole value.
    auto setConnected = [&s](const QString &to) {
        std::lock_guard l(s->mutex);
        s->connectedTo = to;
    };
    for (;;) {
        State::Job job;
        quint64 generation = 0;
        {
            std::unique_lock l(s->mutex);
            // Sleeps until stop, a waiting job, or a disconnect request.
            s->wake.wait(l, [&] { return s->stop || s->waiting.has_value() || s->disconnect; });
            if (s->stop) break;
            if (s->disconnect) {
                // Asked before this request: it connects afresh.
                s->disconnect = false;
                s->connectedTo.clear();
                // Close runs without the lock; stop and waiting are checked again afterwards
                // because they may have changed in the meantime.
                l.unlock();
                s->helper.Close();
                l.lock();
                if (s->stop) break;
                if (!s->waiting) continue;
            }
            // The job is moved out and the slot emptied under the lock, so a new request can wait
            // while this one runs. running is set and the generation is captured together.
            job = std::move(*s->waiting);
            s->waiting.reset();
            s->running = true;
            generation = s->cancelGeneration;
        }
        const quint64 ticket = job.ticket;
        s->post([ticket](ServerJob *o) { emit o->started(ticket); });

        Request &req = job.request;
        Reply reply;
        reply.ticket = ticket;
        reply.query = req.query;
        // True once cancel() or the destructor has bumped the generation since this job was taken,
        // or once stop is set.
        auto cancelled = [s, generation] {
            std::lock_guard l(s->mutex);
            return s->cancelGeneration != generation || s->stop;
        };

        // Connect only when there is no open link to this server.
        bool connected = s->helper.isConnected() && s->connectedTo == req.connection;
        if (!connected) {
            s->helper.Close();
            setConnected(QString());
            // NotConnected without any attempt when the request forbids connecting, or forbids
            // retries and this string failed last time.
            if (!req.mayConnect || (!req.retryFailedConnect && req.connection == s->failedConnection)) {
                reply.code = NotConnected;
                reply.failure = QStringLiteral("not connected");
            } else if (cancelled()) {
                reply.code = Cancelled;
            } else {
                {
                    std::lock_guard l(s->mutex);
                    ++s->connects;
                }
                // A connect nobody waits for any more asks no questions.
                // The gate lives in the link, which lives in the state: it
                // holds the state weakly, so the two never keep each other.
                s->helper.SetQuestionGate([weak = std::weak_ptr<State>(s), generation] {
                    const std::shared_ptr<State> state = weak.lock();
                    if (!state) return false;
                    std::lock_guard l(state->mutex);
                    return state->owner != nullptr && state->cancelGeneration == generation && !state->stop;
                });
                const int result = s->helper.Connect(req.connection);
                reply.connectResult = result;
                // A connect that succeeds after a cancel is closed and answered Cancelled. A
                // connect returning 0 or less records the string in failedConnection.
                if (result > 0 && !cancelled()) {
                    setConnected(req.connection);
                    s->failedConnection.clear();
                    connected = true;
                } else {
                    reply.failure = s->helper.LastFailure();
                    s->helper.Close();
                    if (result <= 0) s->failedConnection = req.connection;
                    reply.code = result > 0 ? Cancelled : NotConnected;
                }
            }
        }

        if (connected) {
            // Notes from the work are posted tagged with this request's ticket.
            Context ctx(s->helper, reply, cancelled, [s, ticket](const QVariant &v) {
                s->post([ticket, v](ServerJob *o) { emit o->note(ticket, v); });
            });
            if (req.work) {
                req.work(ctx);
            } else if (req.query.isEmpty()) {
                reply.code = CQHelper::RunResult;
            } else {
                if (req.wrap) s->helper.SetWrapOnce(true);
                if (req.useCall)
                    ctx.call(req.query, req.args);
                else
                    ctx.run(req.query);
                // Prepare runs on the worker, only after a successful reply with a non-null value.
                if (req.prepare && reply.value && reply.code == CQHelper::RunResult)
                    reply.prepared = req.prepare(reply.value.get());
            }
            if (cancelled()) reply.code = Cancelled;
            // A broken (or cancelled) link: the next request connects again.
            if (!s->helper.isConnected()) setConnected(QString());
        }
        req.args.clear();

        {
            // Idle before the reply is seen, so that its receiver may ask
            // again at once.
            std::lock_guard l(s->mutex);
            s->running = false;
            // finished is queued only while the job object exists, carrying a copy of the reply.
            if (s->owner) {
                ServerJob *o = s->owner;
                QMetaObject::invokeMethod(
                    o, [o, reply] { emit o->finished(reply); }, Qt::QueuedConnection);
            }
        }
        // The reply's value now belongs to the job's thread.
        reply = Reply();
        job = State::Job();
        // After each request, kdb::m9() is called on the worker to release its thread's kdb
        // memory.
        kdb::m9();
    }
    // On stop, the link is closed and memory released before the process-wide count drops.
    s->helper.Close();
    kdb::m9();
    --processRunning();
}

} // namespace tolvex
