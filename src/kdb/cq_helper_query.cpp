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

int64_t ticksMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

kdb::K charVector(const QByteArray &bytes) {
    return kdb::kpn(bytes.constData(), bytes.size());
}

// Guards the hand-over of last results: an abandoned query's worker may
// still be finishing its Run while the next query's Run starts.
std::mutex &resultMutex() {
    static std::mutex m;
    return m;
}

} // namespace

int CQHelper::Run(const QString &query, const std::shared_ptr<AbortSignal> &abort, kdb::K *made) {
    if (made) *made = nullptr;
    kdb::K previous;
    {
        std::lock_guard l(resultMutex());
        previous = lastResult_;
        lastResult_ = nullptr;
    }
    ReleaseResult(previous);

    const int h = handle_.load();
    const QByteArray text = query.toUtf8();
    kdb::K r = nullptr;
    int64_t memBefore = 0, t0 = 0;
    const bool async = GetSettingInt(key::AsyncQuerying) != 0 && settings::asyncAllowed();
    if (h > 0 && async) {
        QString lambda = GetSettingString(key::AsyncSendbackLambda);
        if (lambda.isEmpty())
            lambda = QString::fromUtf8(settings::info(key::AsyncSendbackLambda).defaultText);
        memBefore = ResidentBytes();
        t0 = ticksMs();
        kdb::K sent = kdb::k(-h, lambda.toUtf8().constData(), charVector(text), (kdb::K) nullptr);
        if (sent) {
            kdb::r0(sent);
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
        if (!lambda.isEmpty())
            r = kdb::k(h, lambda.toUtf8().constData(), charVector(text), (kdb::K) nullptr);
        else
            r = kdb::k(h, text.constData(), (kdb::K) nullptr);
    }
    // A query given up while it ran: its answer belongs to nobody. (The
    // asynchronous form is told apart the same way.) Otherwise the answer
    // is kept from here on, and abandoning no longer wakes the worker.
    if (abort && !abort->keep(1)) {
        kdb::r0(r);
        return RunAbandoned;
    }
    if (h > 0) {
        roundtripMs_ = static_cast<int>(ticksMs() - t0);
        const int64_t memAfter = ResidentBytes();
        memoryDelta_ = memBefore && memAfter ? memAfter - memBefore : 0;
    }
    if (r) {
        if (abort) ResultOwners::instance()->add(r, abort);
        kdb::K stale;
        {
            std::lock_guard l(resultMutex());
            stale = lastResult_;
            lastResult_ = r;
        }
        ReleaseResult(stale);
        if (made) *made = r;
        return r->t == kdb::KError ? RunError : RunResult;
    }
    // Only the handle this query used is closed: the interface thread may
    // have reconnected meanwhile.
    int used = h;
    if (h > 0 && handle_.compare_exchange_strong(used, -1) && ownsHandle_)
        kdb::kclose(h);
    else if (h <= 0 && handle_.load() != -1)
        Close();
    return RunBroken;
}

QString CQHelper::ResultText(bool console) const {
    kdb::K x = lastResult_;
    if (!x) return QString();
    kdb::r1(x);
    const QString text = FormatK(x, -1, 0, -1, console, ResultTextLimit);
    ReleaseResult(x);
    return text;
}

void CQHelper::ReleaseLastResult() {
    kdb::K x;
    {
        std::lock_guard l(resultMutex());
        x = lastResult_;
        lastResult_ = nullptr;
    }
    ReleaseResult(x);
}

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
