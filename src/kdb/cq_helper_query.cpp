// The query side of CQHelper: Run, the text of the last result and handing
// results back.
#include "kdb/cq_helper.h"

#include "base/settings.h"
#include "kdb/format_k.h"
#include "kdb/query_runner.h"

#include <QByteArray>
#include <QFile>

#include <chrono>
#include <mutex>
#include <unistd.h>

namespace tolvex {
namespace {

// A steady clock, so a wall-clock change during a query cannot make a roundtrip negative.
int64_t ticksMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The query is sent as a char vector argument of the lambda, not spliced into its text.
kdb::K charVector(const QByteArray &bytes) {
    return kdb::kpn(bytes.constData(), bytes.size());
}

} // namespace

// The last result and *made are cleared first, so every failure path leaves neither set.
int CQHelper::Run(const QString &query, const std::shared_ptr<AbortSignal> &abort, KResult *made) {
    if (made) made->reset();
    setLastResult(KResult());
    lastRunNotSent_ = false;
    lastRunDropped_ = 0;

    const int h = handle_.load();
    const QByteArray text = query.toUtf8();
    kdb::K r = nullptr;
    int64_t memBefore = 0, t0 = 0;
    // The asynchronous form needs both the setting and settings::asyncAllowed().
    const bool async = GetSettingInt(key::AsyncQuerying) != 0 && settings::asyncAllowed();
    if (h > 0 && async) {
        QString lambda = GetSettingString(key::AsyncSendbackLambda);
        // An empty setting falls back to the registered default text.
        if (lambda.isEmpty())
            lambda = QString::fromUtf8(settings::info(key::AsyncSendbackLambda).defaultText);
        memBefore = ResidentBytes();
        t0 = ticksMs();
        // A negative handle sends without waiting for a reply, as in the kdb+ C interface; the
        // reply comes back as a separate message, read by the call below with no query text.
        kdb::K sent = kdb::k(-h, lambda.toUtf8().constData(), charVector(text), (kdb::K) nullptr);
        if (sent) {
            kdb::r0(sent);
            // Reads the next incoming message on the handle; only reached when the send succeeded.
            r = kdb::k(h, static_cast<const char *>(nullptr), (kdb::K) nullptr);
        }
    } else if (h > 0) {
        memBefore = ResidentBytes();
        t0 = ticksMs();
        QString lambda;
        if (wrapOnce_) {
            lambda = GetSettingString(key::SyncLambda);
            if (lambda.isEmpty()) lambda = QString::fromUtf8(settings::info(key::SyncLambda).defaultText);
            wrapOnce_ = false;
        }
        // wrapOnce_ was cleared above whether or not this call succeeds, so it affects exactly one
        // synchronous Run.
        if (!lambda.isEmpty())
            r = kdb::k(h, lambda.toUtf8().constData(), charVector(text), (kdb::K) nullptr);
        else
            r = kdb::k(h, text.constData(), (kdb::K) nullptr);
    }
    // These read state the kdb layer keeps about its last call, so they must come before anything
    // else calls into it.
    const bool malformed = !r && h > 0 && kdb::lastCallFailure() == kdb::CallFailure::Malformed;
    lastRunNotSent_ = !r && (h <= 0 || kdb::lastCallFailure() == kdb::CallFailure::NotSent);
    lastRunDropped_ = h > 0 ? kdb::lastCallDroppedResponses() : 0;
    replyBytes_ = h > 0 && r ? kdb::lastCallReplyBytes() : -1;
    lastFailure_ = r       ? QString()
                   : h > 0 ? QString::fromStdString(kdb::lastError())
                           : QStringLiteral("not connected");
    // A query given up while it ran: its answer belongs to nobody. (The
    // asynchronous form is told apart the same way.) Otherwise the answer
    // is kept from here on, and abandoning no longer wakes the worker.
    if (abort && !abort->keep(1)) {
        // An abandoned answer is released and never stored; the timing and memory fields keep
        // their previous values.
        kdb::r0(r);
        return RunAbandoned;
    }
    // Timing is only measured when a call was actually made.
    if (h > 0) {
        roundtripMs_ = static_cast<int>(ticksMs() - t0);
        const int64_t memAfter = ResidentBytes();
        // ResidentBytes returns 0 when it cannot read, so either reading failing gives a delta of
        // 0.
        memoryDelta_ = memBefore && memAfter ? memAfter - memBefore : 0;
    }
    if (r) {
        // Entered in the owner table before KResult takes the reference, under the same signal the
        // caller passed.
        if (abort) ResultOwners::instance()->add(r, abort);
        const int code = r->t == kdb::KError ? RunError : RunResult;
        KResult result = KResult::adopt(r);
        if (made) *made = result;
        setLastResult(std::move(result));
        return code;
    }
    // A reply that does not decode leaves the stream in step: the link
    // stays.
    if (malformed) return RunMalformed;
    // Only the handle this query used is closed: the interface thread may
    // have reconnected meanwhile.
    int used = h;
    // compare_exchange clears handle_ only while it still holds h: if the interface thread has
    // meanwhile put handle 7 there in place of the broken 5, 7 is left alone. A handle borrowed
    // from another CQHelper is forgotten but not closed. With no handle, any value other than -1
    // is reset through Close.
    if (h > 0 && handle_.compare_exchange_strong(used, -1) && ownsHandle_)
        kdb::kclose(h);
    else if (h <= 0 && handle_.load() != -1)
        Close();
    return RunBroken;
}

// Unlike Run, Call leaves lastRunNotSent_ and lastRunDropped_ as they were and takes no abort
// signal.
int CQHelper::Call(const QString &function, const std::vector<KResult> &args) {
    setLastResult(KResult());
    const int h = handle_.load();
    if (h <= 0) {
        lastFailure_ = QStringLiteral("not connected");
        return RunBroken;
    }
    std::vector<kdb::K> sent;
    sent.reserve(args.size());
    // Each argument gets a reference of its own; an empty KResult is sent as a type-101 atom.
    for (const KResult &a : args) sent.push_back(a ? kdb::r1(a.get()) : kdb::ka(101));
    const int64_t memBefore = ResidentBytes();
    const int64_t t0 = ticksMs();
    kdb::K r = kdb::kv(h, function.toUtf8().constData(), sent.data(), static_cast<int>(sent.size()));
    replyBytes_ = r ? kdb::lastCallReplyBytes() : -1;
    roundtripMs_ = static_cast<int>(ticksMs() - t0);
    const int64_t memAfter = ResidentBytes();
    memoryDelta_ = memBefore && memAfter ? memAfter - memBefore : 0;
    if (r) {
        lastFailure_.clear();
        const int code = r->t == kdb::KError ? RunError : RunResult;
        setLastResult(KResult::adopt(r));
        return code;
    }
    lastFailure_ = QString::fromStdString(kdb::lastError());
    if (kdb::lastCallFailure() == kdb::CallFailure::Malformed) return RunMalformed;
    int used = h;
    if (handle_.compare_exchange_strong(used, -1) && ownsHandle_) kdb::kclose(h);
    return RunBroken;
}

// A copy is taken under the lock, so the possibly long formatting runs without holding it.
QString CQHelper::ResultText(bool console) const {
    const KResult x = LastResult();
    if (!x) return QString();
    return FormatK(x.get(), {.console = console, .limit = ResultTextLimit});
}

KResult CQHelper::LastResult() const {
    std::lock_guard l(resultMutex_);
    return lastResult_;
}

// Swapping keeps the lock short: the old result ends up in the parameter and is released when the
// function returns.
void CQHelper::setLastResult(KResult result) {
    {
        std::lock_guard l(resultMutex_);
        lastResult_.swap(result);
    }
    // result now holds the old one: dropped here, outside the lock.
}

void CQHelper::ReleaseLastResult() {
    setLastResult(KResult());
}

// The second field of statm is the resident size in pages, e.g. 25000 pages at a 4096-byte page
// size gives 102400000 bytes. Where the file does not exist the function returns 0.
int64_t CQHelper::ResidentBytes() {
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = f.readAll().split(' ');
    if (fields.size() < 2) return 0;
    bool ok = false;
    const qint64 pages = fields[1].trimmed().toLongLong(&ok);
    if (!ok) return 0;
    return pages * static_cast<int64_t>(sysconf(_SC_PAGESIZE));
}

} // namespace tolvex
