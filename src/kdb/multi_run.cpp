/*
 * Runs one query on many servers with at most atOnce jobs in flight: start resets the rows and
 * launches jobs, each worker prepares a bounded summary, onReply records the outcome for its row
 * and launches the next, and abandon cancels what is left. A generation counter, bumped on each
 * start and abandon, makes replies from an earlier run be ignored. Jobs that are done with go
 * through retire so their deletion runs on a pool thread. rowChanged reports each row's change;
 * finished fires when a run ends, by completion or by abandon.
 */
#include "kdb/multi_run.h"

#include "kdb/format_k.h"

#include <QDateTime>
#include <QThreadPool>
#include <QVariantMap>

namespace tolvex {

using namespace kdb;

namespace {

// Table rows from its first column (0 with no columns), a keyed table's key rows, a dictionary's
// key count, a list's item count, 1 for an atom or anything else, -1 for null.
int64_t itemCount(K x) {
    if (!x) return -1;
    if (x->t < 0) return 1;
    if (x->t == KTable) {
        K cols = tableColumns(x);
        return cols->n ? kK(cols)[0]->n : 0;
    }
    if (x->t == KDict) {
        K keys = dictKeys(x);
        if (keys->t == KTable) return itemCount(keys);
        return keys->n;
    }
    if (x->t <= KTime) return x->n;
    return 1;
}

// A job that is done with goes away on a pool thread: going, it joins its
// worker when that is idle, which ends at once, but on a busy machine the
// worker's turn to end can come a tenth of a second later, too long for
// the window to wait. The job leaves this thread first, so that it may be
// deleted on another.
void retire(std::unique_ptr<ServerJob> job) {
    // Slots already retired or never started hold null.
    if (!job) return;
    // Cuts its signals so a late finished can no longer reach onReply.
    job->disconnect();
    job->moveToThread(nullptr);
    QThreadPool::globalInstance()->start([j = job.release()] { delete j; });
}

} // namespace

MultiServerRun::MultiServerRun(QObject *parent) : QObject(parent) {}

MultiServerRun::~MultiServerRun() {
    for (auto &job : jobs_) retire(std::move(job));
}

QString MultiServerRun::stateText(State state) {
    switch (state) {
    case State::Waiting:
        return QStringLiteral("waiting");
    case State::Running:
        return QStringLiteral("running");
    case State::Done:
        return QStringLiteral("done");
    case State::QError:
        return QStringLiteral("q error");
    case State::ConnectFailed:
        return QStringLiteral("failed to connect");
    case State::TimedOut:
        return QStringLiteral("timed out");
    case State::Broken:
        return QStringLiteral("connection broke");
    case State::Abandoned:
        return QStringLiteral("abandoned");
    }
    return QString();
}

int MultiServerRun::count(State state) const {
    int n = 0;
    for (const Row &r : rows_) n += r.state == state;
    return n;
}

void MultiServerRun::start(std::vector<Target> targets, const QString &query, int atOnce, bool wrap) {
    // An unfinished run is abandoned first, which emits finished for it before this run begins.
    if (running_) abandon();
    // The jobs of an earlier run end on their own (a job going away never
    // waits on the network).
    for (auto &job : jobs_) retire(std::move(job));
    jobs_.clear();
    // Replies of the old run carry the old generation and are dropped by the check in startNext's
    // handler.
    ++generation_;
    rows_.clear();
    for (Target &t : targets) {
        Row r;
        r.target = std::move(t);
        rows_.push_back(std::move(r));
    }
    query_ = query;
    // At least one job runs at a time, so 0 or a negative value still makes progress.
    atOnce_ = atOnce < 1 ? 1 : atOnce;
    wrap_ = wrap;
    next_ = 0;
    inFlight_ = 0;
    running_ = true;
    // One slot per row, so a row's index also finds its job.
    jobs_.resize(rows_.size());
    for (int i = 0; i < static_cast<int>(rows_.size()); ++i) emit rowChanged(i);
    startNext();
    // With no targets startNext launches nothing and no reply would end the run, so it ends here.
    if (rows_.empty()) {
        running_ = false;
        emit finished();
    }
}

void MultiServerRun::startNext() {
    // Launches rows in order until atOnce jobs are in flight; each reply frees a slot and calls
    // this again.
    while (running_ && inFlight_ < atOnce_ && next_ < rows_.size()) {
        const int row = static_cast<int>(next_++);
        auto job = std::make_unique<ServerJob>(ServerJob::Policy::OneAtATime);
        const quint64 generation = generation_;
        connect(job.get(), &ServerJob::finished, this,
                [this, row, generation](const ServerJob::Reply &reply) {
                    // A reply from a run since restarted or abandoned is ignored.
                    if (generation == generation_) onReply(row, reply);
                });
        ServerJob::Request req;
        req.connection = rows_[static_cast<size_t>(row)].target.connection;
        req.query = query_;
        // Captured by value: the work runs on the job's worker and reads no member of this object.
        const bool wrap = wrap_;
        const QString query = query_;
        req.work = [wrap, query](ServerJob::Context &ctx) {
            if (wrap) ctx.link().SetWrapOnce(true);
            const int code = ctx.run(query);
            QVariantMap info;
            info.insert(QStringLiteral("roundtrip"), ctx.link().Roundtrip());
            info.insert(QStringLiteral("replyBytes"), static_cast<qlonglong>(ctx.link().ReplyBytes()));
            const K value = ctx.reply().value.get();
            // Only a successful run with a value gets count and text; onReply then reads -1 and
            // empty text for the rest.
            if (code == CQHelper::RunResult && value) {
                // Made here, on the worker, and bounded: the window never
                // renders a whole reply.
                info.insert(QStringLiteral("count"), static_cast<qlonglong>(itemCount(value)));
                info.insert(QStringLiteral("text"), FormatK(value, {.limit = TextLimit}));
            }
            ctx.reply().prepared = info;
        };
        job->request(std::move(req));
        jobs_[static_cast<size_t>(row)] = std::move(job);
        ++inFlight_;
        rows_[static_cast<size_t>(row)].state = State::Running;
        emit rowChanged(row);
    }
}

void MultiServerRun::onReply(int row, const ServerJob::Reply &reply) {
    Row &r = rows_[static_cast<size_t>(row)];
    // Rows already marked Abandoned, or otherwise no longer Running, keep their state.
    if (r.state != State::Running) return;
    const QVariantMap info = reply.prepared.toMap();
    r.roundtripMs = info.value(QStringLiteral("roundtrip"), -1).toInt();
    r.replyBytes = info.value(QStringLiteral("replyBytes"), -1).toLongLong();
    r.received = QDateTime::currentMSecsSinceEpoch();
    switch (reply.code) {
    case CQHelper::RunResult:
        r.state = State::Done;
        r.value = reply.value;
        r.count = info.value(QStringLiteral("count"), -1).toLongLong();
        r.text = info.value(QStringLiteral("text")).toString();
        break;
    case CQHelper::RunError:
        r.state = State::QError;
        // The server's error text when the reply is a K error, otherwise the job's failure text.
        r.error = reply.value && reply.value->t == KError ? QString::fromUtf8(reply.value->s) : reply.failure;
        break;
    case ServerJob::Cancelled:
        r.state = State::Abandoned;
        break;
    case ServerJob::NotConnected:
        r.roundtripMs = -1;
        if (reply.connectResult == CQHelper::ConnectTimedOut) {
            r.state = State::TimedOut;
            r.error = QStringLiteral("no answer to the login in time");
        } else {
            r.state = State::ConnectFailed;
            r.error = reply.connectResult == CQHelper::CredentialsRefused
                          ? QStringLiteral("access denied: wrong user name or password")
                          : reply.failure;
            // Fallback when the job gave no failure text.
            if (r.error.isEmpty()) r.error = QStringLiteral("cannot connect");
        }
        break;
    default:
        r.state = State::Broken;
        r.error =
            reply.failure.isEmpty() ? QStringLiteral("the connection broke during the query") : reply.failure;
        break;
    }
    // Done with this server: its connection closes with its job.
    retire(std::move(jobs_[static_cast<size_t>(row)]));
    // Frees a slot before startNext, so the next waiting row can start.
    --inFlight_;
    emit rowChanged(row);
    startNext();
    // The run ends only once nothing is in flight and no row waits; running_ keeps finished from
    // firing twice.
    if (inFlight_ == 0 && next_ >= rows_.size() && running_) {
        running_ = false;
        emit finished();
    }
}

void MultiServerRun::abandon() {
    if (!running_) return;
    running_ = false;
    // Any reply still queued for this run now misses the generation check in startNext's handler.
    ++generation_;
    for (size_t i = 0; i < rows_.size(); ++i) {
        Row &r = rows_[i];
        // Done and failed rows keep their outcome; only waiting and running ones become Abandoned.
        if (r.state != State::Waiting && r.state != State::Running) continue;
        r.state = State::Abandoned;
        // Waiting rows have no job yet, so only running ones are cancelled before being retired.
        if (jobs_[i]) jobs_[i]->cancel();
        retire(std::move(jobs_[i]));
        emit rowChanged(static_cast<int>(i));
    }
    inFlight_ = 0;
    // Marks every row as started so a later startNext launches nothing.
    next_ = rows_.size();
    emit finished();
}

} // namespace tolvex
