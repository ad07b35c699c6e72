#include "kdb/query_runner.h"

#include "base/connection_string.h"
#include "base/settings.h"
#include "base/user_prompt.h"
#include "kdb/cq_helper.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>

namespace tolvex {

// ---------------------------------------------------------------------------
// AbortSignal
// ---------------------------------------------------------------------------
void AbortSignal::release() {
    std::function<void()> onRelease;
    {
        std::lock_guard l(mutex_);
        held_ = false;
        onRelease.swap(onRelease_);
    }
    cv_.notify_all();
    if (onRelease) onRelease();
}

bool AbortSignal::interrupt() {
    {
        std::lock_guard l(mutex_);
        if (onRelease_) return false;
        held_ = false;
    }
    cv_.notify_all();
    return true;
}

bool AbortSignal::handOff(std::function<void()> onRelease) {
    std::lock_guard l(mutex_);
    if (!held_) return false;
    onRelease_ = std::move(onRelease);
    return true;
}

bool AbortSignal::tryTake(int timeoutMs) {
    std::unique_lock l(mutex_);
    if (!cv_.wait_for(l, std::chrono::milliseconds(timeoutMs), [this] { return !held_; })) return false;
    held_ = true;
    return true;
}

void AbortSignal::take() {
    std::unique_lock l(mutex_);
    cv_.wait(l, [this] { return !held_; });
    held_ = true;
}

bool AbortSignal::isHeld() const {
    std::lock_guard l(mutex_);
    return held_;
}

bool AbortSignal::keep(int timeoutMs) {
    std::unique_lock l(mutex_);
    if (cv_.wait_for(l, std::chrono::milliseconds(timeoutMs), [this] { return !held_; })) {
        held_ = true;
        return false;
    }
    kept_ = true;
    return true;
}

bool AbortSignal::abandon() {
    {
        std::lock_guard l(mutex_);
        if (kept_) return false;
        held_ = false;
    }
    cv_.notify_all();
    return true;
}

namespace {
// "malformed reply: ..." as a console line: "Malformed reply: ...".
QString sentence(const QString &text) {
    return text.isEmpty() ? text : text.left(1).toUpper() + text.mid(1);
}

std::mutex &freeHookMutex() {
    static std::mutex m;
    return m;
}
std::function<void(kdb::K)> &freeHook() {
    static std::function<void(kdb::K)> h;
    return h;
}
std::atomic<int> &parkTime() {
    static std::atomic<int> ms{250};
    return ms;
}

// Frees a worker's result at its last reference.
void freeResult(kdb::K x) {
    {
        std::lock_guard l(freeHookMutex());
        if (freeHook()) freeHook()(x);
    }
    kdb::r0(x);
}

// The release thread: frees the results that outlived their worker's
// parking, as they are handed back. Started with the first such result; it
// ends with the process, after freeing what was handed to it.
class ReleaseThread {
  public:
    static ReleaseThread &instance() {
        static ReleaseThread t;
        return t;
    }
    void free(kdb::K x) {
        {
            std::lock_guard l(mutex_);
            queue_.push_back(x);
            if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
        }
        cv_.notify_one();
    }
    ~ReleaseThread() {
        {
            std::lock_guard l(mutex_);
            stop_ = true;
        }
        cv_.notify_one();
        if (thread_.joinable()) thread_.join();
    }

  private:
    // What the thread uses is made first, so that it outlives the thread.
    ReleaseThread() {
        freeHookMutex();
        freeHook();
    }
    void run() {
        std::unique_lock l(mutex_);
        for (;;) {
            cv_.wait(l, [this] { return stop_ || !queue_.empty(); });
            while (!queue_.empty()) {
                kdb::K x = queue_.front();
                queue_.erase(queue_.begin());
                l.unlock();
                freeResult(x);
                l.lock();
            }
            // Give what was freed back to the system now rather than when
            // the process ends: a dropped million-row result must not stay
            // resident.
            l.unlock();
            kdb::m9();
            l.lock();
            if (stop_) break;
        }
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<kdb::K> queue_;
    std::thread thread_;
    bool stop_ = false;
};
} // namespace

// ---------------------------------------------------------------------------
// Result owners
// ---------------------------------------------------------------------------
ResultOwners *ResultOwners::instance() {
    static ResultOwners *owners = [] {
        auto *o = new ResultOwners;
        // Release messages are handled on the interface thread.
        if (QCoreApplication::instance()) o->moveToThread(QCoreApplication::instance()->thread());
        return o;
    }();
    return owners;
}

void ResultOwners::add(kdb::K x, std::shared_ptr<AbortSignal> signal) {
    std::lock_guard l(mutex_);
    table_[x] = std::move(signal);
}

bool ResultOwners::contains(kdb::K x) const {
    std::lock_guard l(mutex_);
    return table_.count(x) != 0;
}

int ResultOwners::count() const {
    std::lock_guard l(mutex_);
    return static_cast<int>(table_.size());
}

void ResultOwners::releaseNow(kdb::K x) {
    std::shared_ptr<AbortSignal> signal;
    {
        std::lock_guard l(mutex_);
        auto it = table_.find(x);
        if (it == table_.end()) return;
        signal = it->second;
        table_.erase(it);
    }
    signal->release();
}

void ResultOwners::forgetSignal(const AbortSignal *signal) {
    std::lock_guard l(mutex_);
    for (auto it = table_.begin(); it != table_.end();) {
        if (it->second.get() == signal)
            it = table_.erase(it);
        else
            ++it;
    }
}

void ReleaseResult(kdb::K x) {
    if (!x) return;
    ResultOwners *owners = ResultOwners::instance();
    if (!owners->contains(x)) {
        kdb::r0(x);
        return;
    }
    // A worker's result: a reference that is not the last is dropped here,
    // in one step, so that of two holders letting go at once on two
    // threads exactly one sees the last reference and hands it back.
    const int32_t last = x->t >= 101 && x->t <= 103 ? 1 : 0;
    std::atomic_ref<int32_t> rc(x->r);
    int32_t r = rc.load(std::memory_order_acquire);
    while (r > last)
        if (rc.compare_exchange_weak(r, r - 1, std::memory_order_acq_rel)) return;
    QMetaObject::invokeMethod(
        owners, [owners, x] { owners->releaseNow(x); }, Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------
// QueryRunner
// ---------------------------------------------------------------------------
QueryRunner::QueryRunner(CQHelper *connection, QObject *parent) : QObject(parent), connection_(connection) {
    ResultOwners::instance();
}

QueryRunner::~QueryRunner() {
    for (auto &w : workers_) w->closing.store(true);
    // A running worker is blocked on the connection: shutting the handle
    // down makes its call return.
    if (current_) {
        current_->signal->abandon();
        connection_->Close();
    }
    // The connection's own reference goes back like any other. A parked
    // worker then ends: it frees its result when nobody holds it any more,
    // or leaves it to the release thread when a holder still does (a reply
    // not yet taken by the window, a grid that outlives the runner). A
    // worker that left its result behind already is not woken. A reconnect
    // under way is not waited for: its link is dropped where it finishes.
    cancelReconnect();
    connection_->ReleaseLastResult();
    // Release messages already posted (the panes let go just before) are
    // handled now, so that their workers free what nobody holds.
    ResultOwners *owners = ResultOwners::instance();
    if (QThread::currentThread() == owners->thread())
        QCoreApplication::sendPostedEvents(owners, QEvent::MetaCall);
    for (auto &w : workers_) w->signal->interrupt();
    for (auto &w : workers_)
        if (w->thread.joinable()) w->thread.join();
}

int QueryRunner::workerCount() const {
    int n = 0;
    for (const auto &w : workers_)
        if (!w->done.load()) ++n;
    return n;
}

void QueryRunner::reap() {
    for (auto it = workers_.begin(); it != workers_.end();) {
        if ((*it)->done.load() && (*it).get() != current_) {
            if ((*it)->thread.joinable()) (*it)->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

void QueryRunner::setResultFreeHook(std::function<void(kdb::K)> hook) {
    std::lock_guard l(freeHookMutex());
    freeHook() = std::move(hook);
}

int QueryRunner::parkMs() {
    return parkTime().load();
}

void QueryRunner::setParkMs(int ms) {
    parkTime().store(ms);
}

bool QueryRunner::runQuery(const QString &query, int refreshAfter, bool runAsIs) {
    refreshAfter_ = refreshAfter;
    QString reconnectTo;
    if (isRunning()) {
        if (!UserPrompt::askYesNo(
                QStringLiteral("Another query is still running\nDo you want to abort it and run this "
                               "one?\nWARNING: Proceed at your own risk!\n(Experiences may vary "
                               "widely depending on your luck and karma)"),
                QStringLiteral("Warning")))
            return false;
        const bool onlyLoading = loading_ && !current_ && !reconnecting_;
        abandon();
        // The connection is made again before the query is sent, on a
        // connect thread: the interface thread never waits on the network.
        // A load given up used no connection.
        if (!onlyLoading) reconnectTo = activeConnection ? activeConnection() : QString();
    }
    connection_->SetWrapOnce(GetSettingInt(key::WrapSyncQueries) && !runAsIs);

    pending_ = query;
    runAsIs_ = runAsIs;
    if (reconnectTo.isEmpty()) {
        startWorker(query, true);
    } else {
        emit started(query);
        startReconnect(Job::Query, query, reconnectTo);
    }
    return true;
}

bool QueryRunner::loadBinary(const QString &path, QString *error) {
    if (isRunning()) {
        if (error) *error = QStringLiteral("A query is still running.");
        return false;
    }
    const QString text = QStringLiteral("LOADING %1 local binary file...").arg(path);
    pending_ = text;
    loading_ = true;
    emit loading(text);
    // The load runs like a query's worker: joined when it is reaped or when
    // the runner goes, so its answer never reaches a runner that is gone.
    reap();
    auto w = std::make_unique<Worker>();
    w->signal = std::make_shared<AbortSignal>();
    Worker *raw = w.get();
    const quint64 gen = ++loadGeneration_;
    workers_.push_back(std::move(w));
    raw->thread = std::thread([this, raw, path, gen] {
        CQHelper::LoadedBinary loaded;
        QString why;
        const bool ok = CQHelper::ReadBinary(path, loaded, &why);
        QMetaObject::invokeMethod(
            this, [this, gen, ok, loaded = std::move(loaded), why] { onLoaded(gen, ok, loaded, why); },
            Qt::QueuedConnection);
        kdb::m9();
        raw->done.store(true);
    });
    return true;
}

void QueryRunner::onLoaded(quint64 generation, bool ok, const CQHelper::LoadedBinary &loaded,
                           const QString &error) {
    // A load given up meanwhile: its value goes with this call.
    if (generation != loadGeneration_ || !loading_) return;
    loading_ = false;
    const QString text = pending_;
    pending_.clear();
    if (!ok) {
        emit loading(QString());
        emit loadFailed(error);
        return;
    }
    last_ = text;
    connection_->AdoptLoaded(loaded);
    const bool isError = loaded.value && loaded.value->t == -128;
    emit queryFinished(isError ? CQHelper::RunError : CQHelper::RunResult, loaded.value);
}

void QueryRunner::startWorker(const QString &query, bool announce) {
    reap();
    auto w = std::make_unique<Worker>();
    w->signal = std::make_shared<AbortSignal>();
    Worker *raw = w.get();
    current_ = raw;
    const quint64 gen = ++generation_;
    workers_.push_back(std::move(w));
    if (announce) emit started(query);
    raw->thread = std::thread([this, raw, query, gen] { workerMain(raw, query, gen); });
}

void QueryRunner::startReconnect(Job job, const QString &query, const QString &connection) {
    reconnecting_ = true;
    const quint64 gen = ++reconnectGeneration_;
    reconnectTicket_ = reconnects_.start(connection, [this, gen, job, query](const ConnectOutcome &outcome) {
        onReconnectFinished(gen, job, outcome, query);
    });
}

void QueryRunner::cancelReconnect() {
    if (!reconnecting_) return;
    reconnecting_ = false;
    ++reconnectGeneration_;
    if (reconnectTicket_) reconnectTicket_->store(true);
    pending_.clear();
}

void QueryRunner::abandon() {
    if (reconnecting_) cancelReconnect();
    if (loading_) {
        loading_ = false;
        ++loadGeneration_;
        pending_.clear();
        emit loading(QString());
    }
    if (!current_) return;
    current_->signal->abandon();
    current_ = nullptr;
    pending_.clear();
    connection_->Close();
}

void QueryRunner::stopWorker() {
    if (!isRunning()) return;
    // A load uses no connection: nothing to open again.
    const bool onlyLoading = loading_ && !current_ && !reconnecting_;
    abandon();
    if (onlyLoading) return;
    const QString conn = activeConnection ? activeConnection() : QString();
    if (!conn.isEmpty()) startReconnect(Job::Reconnect, QString(), conn);
}

void QueryRunner::workerMain(Worker *w, QString query, quint64 generation) {
    // Abandoned before it began: nothing is sent and nothing is posted.
    if (!w->signal->isHeld()) {
        kdb::m9();
        w->done.store(true);
        return;
    }

    int code = CQHelper::RunBroken;
    KResult made;
    RunNotes notes;
    if (!query.isEmpty()) {
        emit echo(QStringLiteral("q) ") + query);
        code = connection_->Run(query, w->signal, &made);
        notes.failure = connection_->LastFailure();
        notes.notSent = connection_->LastRunNotSent();
        notes.droppedResponses = connection_->LastRunDroppedResponses();
    }
    if (code == CQHelper::RunAbandoned) {
        kdb::m9();
        w->done.store(true);
        return;
    }
    // The worker keeps no handle of its own: the result's references belong
    // to its holders; the worker only frees it once they all went back.
    kdb::K result = made.get();
    QMetaObject::invokeMethod(
        this,
        [this, generation, code, made = std::move(made), notes] {
            onWorkerFinished(generation, code, made, notes);
        },
        Qt::QueuedConnection);
    if (result) {
        // Parked until every reference to the result went back through
        // ReleaseResult; then the result is freed here, where it was made.
        // Still held after the parking time: the release thread frees it.
        bool taken = w->signal->tryTake(parkMs());
        auto leave = [result] { ReleaseThread::instance().free(result); };
        if (!taken && !w->signal->handOff(leave)) {
            w->signal->take(); // given up just now
            taken = true;
        }
        // Woken because the runner goes while the result is still held:
        // it is left to the release thread like one held too long.
        if (taken && w->closing.load() && ResultOwners::instance()->contains(result) &&
            w->signal->handOff(leave))
            taken = false;
        if (taken) freeResult(result);
    }
    kdb::m9();
    w->done.store(true);
}

void QueryRunner::onWorkerFinished(quint64 generation, int code, const KResult &result,
                                   const RunNotes &notes) {
    // A query abandoned after it had answered is not the current one any
    // more: its answer is not shown.
    if (generation != generation_ || !current_) return;
    current_ = nullptr;
    const QString query = pending_;
    last_ = pending_;
    pending_.clear();
    if (notes.droppedResponses > 0) emit consoleText(droppedResponsesText(notes.droppedResponses));
    if (code != CQHelper::RunBroken) reconnectState_ = MayReconnect;
    emit queryFinished(code, result);
    if (code == CQHelper::RunMalformed) emit consoleText(sentence(notes.failure));
    if (code == CQHelper::RunBroken) onBrokenConnection(query, notes);
}

QString QueryRunner::droppedResponsesText(int count) {
    return count == 1 ? QStringLiteral("Dropped a response that the server sent while no query was waiting "
                                       "for one: it belongs to no query.")
                      : QStringLiteral("Dropped %1 responses that the server sent while no query was "
                                       "waiting for one: they belong to no query.")
                            .arg(count);
}

void QueryRunner::onBrokenConnection(const QString &query, const RunNotes &notes) {
    if (reconnectState_ == UserDisconnected) return;
    connection_->Close();
    const QString &failure = notes.failure;
    if (!failure.isEmpty()) emit consoleText(QStringLiteral("The connection broke: ") + failure);
    if (reconnectState_ == ReconnectDone) {
        reconnectState_ = MayReconnect;
        emit connectionError();
        return;
    }
    emit consoleText(QStringLiteral("Connection handle invalid, reconnecting..."));
    const QString conn = activeConnection ? activeConnection() : QString();
    if (conn.isEmpty()) {
        reconnectState_ = ReconnectDone;
        reportReconnectFailure();
        return;
    }
    // Sent again only when it certainly never reached the server: a query
    // that was written may have run before the link broke.
    if (notes.notSent) {
        pending_ = query;
        startReconnect(Job::RerunAfterReconnect, query, conn);
    } else {
        startReconnect(Job::ReconnectAfterSent, query, conn);
    }
}

void QueryRunner::reportReconnectFailure() {
    emit consoleText(QStringLiteral("Failed to reconnect.\r\n"));
    emit reconnectFailed();
    emit connectionError();
    // The disconnect above marked the user's disconnect; the one reconnect
    // this break allowed is spent all the same.
    reconnectState_ = ReconnectDone;
}

void QueryRunner::onReconnectFinished(quint64 generation, Job job, const ConnectOutcome &outcome,
                                      const QString &query) {
    // A reconnect given up meanwhile: its link closes as the outcome goes.
    if (generation != reconnectGeneration_ || !reconnecting_) return;
    reconnecting_ = false;
    if (outcome.result > 0 && outcome.link) connection_->AdoptHandle(*outcome.link);
    switch (job) {
    case Job::Reconnect:
        emit reconnected(outcome.result);
        return;
    case Job::Query:
        if (outcome.result > 0) {
            startWorker(query, false);
        } else {
            pending_.clear();
            reconnectState_ = ReconnectDone;
            reportReconnectFailure();
        }
        return;
    case Job::RerunAfterReconnect:
    case Job::ReconnectAfterSent:
        break;
    }
    reconnectState_ = ReconnectDone;
    if (outcome.result <= 0) {
        pending_.clear();
        reportReconnectFailure();
        return;
    }
    emit consoleText(QStringLiteral("Reconnected to ") + MaskPassword(outcome.text));
    if (job == Job::ReconnectAfterSent) {
        emit consoleText(QString::fromUtf8(NotRunAgainText));
        emit notRunAgain(query);
        return;
    }
    runQuery(query, 1, runAsIs_);
}

} // namespace tolvex
