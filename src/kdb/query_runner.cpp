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
std::mutex &freeHookMutex() {
    static std::mutex m;
    return m;
}
std::function<void(kdb::K)> &freeHook() {
    static std::function<void(kdb::K)> h;
    return h;
}
std::atomic<int> &parkTime() {
    static std::atomic<int> ms{5000};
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
            if (stop_) break;
        }
        kdb::m9();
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
    if (kdb::isLastReference(x) && owners->contains(x)) {
        QMetaObject::invokeMethod(
            owners, [owners, x] { owners->releaseNow(x); }, Qt::QueuedConnection);
        return;
    }
    kdb::r0(x);
}

// ---------------------------------------------------------------------------
// QueryRunner
// ---------------------------------------------------------------------------
QueryRunner::QueryRunner(CQHelper *connection, QObject *parent) : QObject(parent), connection_(connection) {
    ResultOwners::instance();
}

QueryRunner::~QueryRunner() {
    // A running worker is blocked on the connection: shutting the handle
    // down makes its call return.
    if (current_) {
        current_->signal->release();
        connection_->Close();
    }
    // The connection's own reference goes back like any other; then every
    // parked worker may drop its result and end.
    connection_->ReleaseLastResult();
    for (auto &w : workers_) {
        ResultOwners::instance()->forgetSignal(w->signal.get());
        w->signal->release();
    }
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
    if (current_) {
        if (!UserPrompt::askYesNo(
                QStringLiteral("Another query is still running\nDo you want to abort it and run this "
                               "one?\nWARNING: Proceed at your own risk!\n(Experiences may vary "
                               "widely depending on your luck and karma)"),
                QStringLiteral("Warning")))
            return false;
        abandon();
        // The new worker connects again before it sends: the interface
        // thread never waits on the network.
        reconnectTo = activeConnection ? activeConnection() : QString();
    }
    if (GetSettingInt(key::WrapSyncQueries) && !runAsIs) connection_->SetWrapOnce(true);

    pending_ = query;
    startWorker(Job::Query, query, reconnectTo);
    return true;
}

void QueryRunner::startWorker(Job job, const QString &query, const QString &reconnectTo) {
    reap();
    auto w = std::make_unique<Worker>();
    w->signal = std::make_shared<AbortSignal>();
    Worker *raw = w.get();
    current_ = raw;
    const quint64 gen = ++generation_;
    workers_.push_back(std::move(w));
    if (job == Job::Query) emit started(query);
    raw->thread = std::thread(
        [this, raw, job, query, reconnectTo, gen] { workerMain(raw, job, query, reconnectTo, gen); });
}

void QueryRunner::abandon() {
    if (!current_) return;
    current_->signal->abandon();
    current_ = nullptr;
    pending_.clear();
    connection_->Close();
}

void QueryRunner::stopWorker() {
    if (!current_) return;
    abandon();
    const QString conn = activeConnection ? activeConnection() : QString();
    if (!conn.isEmpty()) startWorker(Job::Reconnect, QString(), conn);
}

void QueryRunner::workerMain(Worker *w, Job job, QString query, QString reconnectTo, quint64 generation) {
    // Abandoned before it began: nothing is sent and nothing is posted.
    auto abandoned = [w] { return !w->signal->isHeld(); };
    if (!reconnectTo.isEmpty() && !abandoned()) {
        const int result = connection_->Connect(reconnectTo);
        if (job != Job::Query) {
            if (!abandoned())
                QMetaObject::invokeMethod(
                    this,
                    [this, generation, job, result, reconnectTo, query] {
                        onReconnectFinished(generation, job, result, reconnectTo, query);
                    },
                    Qt::QueuedConnection);
            kdb::m9();
            w->done.store(true);
            return;
        }
    }
    if (job != Job::Query || abandoned()) {
        kdb::m9();
        w->done.store(true);
        return;
    }

    int code = CQHelper::RunBroken;
    KResult made;
    if (!query.isEmpty()) {
        emit echo(QStringLiteral("q) ") + query);
        code = connection_->Run(query, w->signal, &made);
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
        this, [this, generation, code, made = std::move(made)] { onWorkerFinished(generation, code, made); },
        Qt::QueuedConnection);
    if (result) {
        // Parked until every reference to the result went back through
        // ReleaseResult; then the result is freed here, where it was made.
        // Still held after the parking time: the release thread frees it.
        bool taken = w->signal->tryTake(parkMs());
        if (!taken && !w->signal->handOff([result] { ReleaseThread::instance().free(result); })) {
            w->signal->take(); // given up just now
            taken = true;
        }
        if (taken) freeResult(result);
    }
    kdb::m9();
    w->done.store(true);
}

void QueryRunner::onWorkerFinished(quint64 generation, int code, const KResult &result) {
    // A query abandoned after it had answered is not the current one any
    // more: its answer is not shown.
    if (generation != generation_ || !current_) return;
    current_ = nullptr;
    const QString query = pending_;
    last_ = pending_;
    pending_.clear();
    if (code != CQHelper::RunBroken) reconnectState_ = MayReconnect;
    emit queryFinished(code, result);
    if (code == CQHelper::RunBroken) onBrokenConnection(query);
}

void QueryRunner::onBrokenConnection(const QString &query) {
    if (reconnectState_ == UserDisconnected) return;
    connection_->Close();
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
    startWorker(Job::RerunAfterReconnect, query, conn);
}

void QueryRunner::reportReconnectFailure() {
    emit consoleText(QStringLiteral("Failed to reconnect.\r\n"));
    emit reconnectFailed();
    emit connectionError();
}

void QueryRunner::onReconnectFinished(quint64 generation, Job job, int result, const QString &connection,
                                      const QString &query) {
    if (generation != generation_ || !current_) return;
    current_ = nullptr;
    if (job == Job::Reconnect) {
        emit reconnected(result);
        return;
    }
    reconnectState_ = ReconnectDone;
    if (result <= 0) {
        reportReconnectFailure();
        return;
    }
    emit consoleText(QStringLiteral("Reconnected to ") + MaskPassword(connection));
    runQuery(query, 1, false);
}

} // namespace tolvex
