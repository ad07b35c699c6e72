/*
 * Runs one command query at a time on a ServerJob of its own. A nonzero ticket marks the query
 * running: start refuses while one is held, and the finished handler, matching the reply by
 * ticket, clears it, drops the connection and turns the reply into a code, a result and error
 * text.
 */
#include "explorer/class_view_task.h"

#include "kdb/format_k.h"

namespace tolvex {

ServerTask::ServerTask(QObject *parent)
    : QObject(parent), job_(new ServerJob(ServerJob::Policy::OneAtATime, this)) {
    connect(job_, &ServerJob::finished, this, [this](const ServerJob::Reply &r) {
        // A reply of another ticket, such as one from an earlier query, is ignored.
        if (r.ticket != ticket_) return;
        ticket_ = 0;
        // Each command connects afresh: the server may have changed since.
        job_->disconnectLater();
        // A q error is formatted as the console shows it, success gives no text, and any other
        // code passes on the job's failure text.
        const QString error = r.code == CQHelper::RunError && r.value
                                  ? FormatK(r.value.get(), {.console = true})
                                  : (r.code == CQHelper::RunResult ? QString() : r.failure);
        emit finished(r.code, r.code == CQHelper::RunResult ? r.value : KResult(), error);
    });
}

bool ServerTask::start(const QString &connection, const QString &query) {
    if (ticket_ != 0) return false;
    const quint64 ticket = job_->query(connection, query);
    // A zero ticket means the job took no query, so nothing is marked running.
    if (ticket == 0) return false;
    ticket_ = ticket;
    query_ = query;
    return true;
}

void ServerTask::cancel() {
    if (ticket_ != 0) job_->cancel();
}

} // namespace tolvex
