#include "kdb/query_runner.h"

#include "app/base/prompt.h"
#include "app/base/settings.h"
#include "kdb/cqhelper.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>

namespace tolvex {

// ---------------------------------------------------------------------------
// AbortSignal
// ---------------------------------------------------------------------------
void AbortSignal::release() {
    {
        std::lock_guard l(mutex_);
        held_ = false;
    }
    cv_.notify_all();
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
        QMetaObject::invokeMethod(owners, [owners, x] { owners->releaseNow(x); }, Qt::QueuedConnection);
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

void QueryRunner::reconnect() {
    const QString conn = activeConnection ? activeConnection() : QString();
    if (!conn.isEmpty()) connection_->Connect(conn);
}

bool QueryRunner::runQuery(const QString &query, int refreshAfter, bool runAsIs) {
    refreshAfter_ = refreshAfter;
    if (current_) {
        if (!Prompt::askYesNo(QStringLiteral("Another query is still running\nDo you want to abort it and run this "
                                             "one?\nWARNING: Proceed at your own risk!\n(Experiences may vary "
                                             "widely depending on your luck and karma)"),
                              QStringLiteral("Warning")))
            return false;
        abandon();
        reconnect();
    }
    reap();
    if (GetSettingInt(QStringLiteral("WrapSyncQueries")) && !runAsIs) connection_->SetWrapOnce(true);

    pending_ = query;
    auto w = std::make_unique<Worker>();
    w->signal = std::make_shared<AbortSignal>();
    Worker *raw = w.get();
    current_ = raw;
    const quint64 gen = ++generation_;
    workers_.push_back(std::move(w));
    emit started(query);
    raw->thread = std::thread([this, raw, query, gen] { workerMain(raw, query, gen); });
    return true;
}

void QueryRunner::abandon() {
    if (!current_) return;
    current_->signal->release();
    current_ = nullptr;
    pending_.clear();
    connection_->Close();
}

void QueryRunner::stopWorker() {
    if (!current_) return;
    abandon();
    reconnect();
}

void QueryRunner::workerMain(Worker *w, QString query, quint64 generation) {
    int code = CQHelper::RunBroken;
    kdb::K result = nullptr;
    if (!query.isEmpty()) {
        emit echo(QStringLiteral("q) ") + query);
        code = connection_->Run(query, w->signal, &result);
    }
    if (code == CQHelper::RunAbandoned) {
        kdb::m9();
        w->done.store(true);
        return;
    }
    QMetaObject::invokeMethod(
        this, [this, generation, code] { onWorkerFinished(generation, code); }, Qt::QueuedConnection);
    if (result) {
        w->signal->take();
        kdb::r0(result);
    }
    kdb::m9();
    w->done.store(true);
}

void QueryRunner::onWorkerFinished(quint64 generation, int code) {
    // A query abandoned after it had answered is not the current one any
    // more: its answer is not shown.
    if (generation != generation_ || !current_) return;
    current_ = nullptr;
    last_ = pending_;
    pending_.clear();
    emit queryFinished(code);
}

} // namespace tolvex
