// ServerJob: work for a server on a connection of its own, on a worker
// thread, never on the interface thread. Every feature that talks to a
// server besides the user's own queries (the explorer's commands, Send to
// Instance, the watches, the namespace build, the debugger, the connection
// test) goes through one of these.
//
// - The job keeps one CQHelper, connected on the worker, and connects again
//   only when a request names another connection string, or the link broke.
// - Queries go through CQHelper::Run (or Call, for a function with
//   arguments): the same result codes, wrapping and malformed-reply report
//   as the user's queries. A malformed reply keeps the link; a broken one
//   makes the next request connect again.
// - Policy: LatestWins keeps one request in flight and one waiting; a later
//   request replaces the waiting one, which is never answered. OneAtATime
//   refuses a request (ticket 0) while another is in flight or waiting.
// - cancel() closes the handle, so a call blocked on the server returns at
//   once, and drops the waiting request; the request in flight is answered
//   Cancelled.
// - Replies come back to the job's thread by queued signal, values as
//   KResults.
//
// Threads ending, the one rule: the worker belongs to the job's shared
// state, never to the job object. The destructor closes the handle, tells
// the worker to stop, and joins it only when it is idle (waiting for a
// request, which ends at once); a worker still inside a connect or a call
// is detached, ends by itself (a connect by its time-out) and posts
// nothing. So neither closing a window nor quitting waits on the network.
// Work functions run on the worker and may outlive the job: they capture
// values, never the object that made the request.
#pragma once

#include "kdb/cq_helper.h"
#include "kdb/k_result.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

namespace tolvex {

class ServerJob : public QObject {
    Q_OBJECT
  public:
    enum class Policy { LatestWins, OneAtATime };

    // Codes of a reply besides CQHelper's Run codes (RunResult 0, RunError
    // -128, RunBroken -1, RunMalformed -2).
    enum : int { NotConnected = -1000, Cancelled = -1001 };
    // connectResult of a request that needed no connect.
    enum : int { NoConnectAttempt = -1002 };

    struct Reply {
        quint64 ticket = 0;
        int code = NotConnected;
        // What Connect returned when the request had to connect (a handle,
        // 0 refused, -1 failed, -2 timed out, -3 TLS), else NoConnectAttempt.
        int connectResult = NoConnectAttempt;
        QString query;
        KResult value;
        // Why it failed, for the user: the link's reason for a broken or
        // malformed reply or a failed connect, the q error's text.
        QString failure;
        // What the request's Prepare or Work made on the worker.
        QVariant prepared;
        bool ok() const { return code == CQHelper::RunResult; }
    };

    // The worker's side of one request, handed to a Work function after
    // the link is connected.
    class Context {
      public:
        CQHelper &link() { return link_; }
        // Runs a query through CQHelper::Run and fills the reply's code,
        // value and failure; returns the code. Cancelled when the job was
        // cancelled meanwhile.
        int run(const QString &query);
        // The same for a function text applied to arguments (sent as
        // arguments, never spliced into the text).
        int call(const QString &function, const std::vector<KResult> &args);
        bool cancelled() const;
        Reply &reply() { return reply_; }
        // Tells the job's thread something while the work goes on (progress,
        // a failure to show): emitted as note(ticket, value), queued.
        void note(const QVariant &value) {
            if (note_) note_(value);
        }

      private:
        friend class ServerJob;
        Context(CQHelper &link, Reply &reply, std::function<bool()> cancelled,
                std::function<void(const QVariant &)> note)
            : link_(link), reply_(reply), cancelled_(std::move(cancelled)), note_(std::move(note)) {}
        int settle(int code);
        CQHelper &link_;
        Reply &reply_;
        std::function<bool()> cancelled_;
        std::function<void(const QVariant &)> note_;
    };

    // Runs on the worker with the reply's value (never null when called).
    using Prepare = std::function<QVariant(kdb::K)>;
    // Runs on the worker once connected; fills ctx.reply() (by run, call or
    // by hand). Captures values only (see the rule above).
    using Work = std::function<void(Context &ctx)>;

    struct Request {
        QString connection;
        // Plain route: the query (or, with args, the function text). Empty
        // and no work: connect only.
        QString query;
        std::vector<KResult> args;
        bool useCall = false; // query is a function applied to args
        Prepare prepare;
        Work work;         // instead of the plain route
        bool wrap = false; // wrap the query in the sync lambda (Run's wrap-once)
        // False: only an open link to this connection string is used; without
        // one the request is answered NotConnected.
        bool mayConnect = true;
        // False: a connection string whose last connect failed is not tried
        // again until another one is asked for (answered NotConnected).
        bool retryFailedConnect = true;
    };

    explicit ServerJob(Policy policy, QObject *parent = nullptr);
    ~ServerJob() override;
    ServerJob(const ServerJob &) = delete;
    ServerJob &operator=(const ServerJob &) = delete;

    // Queues a request; returns its ticket, 0 when OneAtATime refused it.
    quint64 request(Request request);
    quint64 query(const QString &connection, const QString &query, Prepare prepare = {});
    quint64 call(const QString &connection, const QString &function, std::vector<KResult> args);
    quint64 run(const QString &connection, Work work);

    // Closes the handle (the request in flight ends Cancelled) and drops the
    // waiting one.
    void cancel();
    // Closes the connection once the request in flight (if any) is done;
    // the next request connects afresh.
    void disconnectLater();

    // A request is in flight or waiting.
    bool busy() const;
    // The connection string the link is open to ("" when none); the
    // worker's view, read under the lock.
    QString connectedTo() const;
    // Connect attempts so far.
    int connectCount() const;
    // Worker threads of the whole process that have not ended yet.
    static int runningInProcess();

  signals:
    // On the job's thread, in the order the requests ran.
    void started(quint64 ticket);
    void note(quint64 ticket, const QVariant &value);
    void finished(const tolvex::ServerJob::Reply &reply);

  private:
    struct State;
    static void workerMain(std::shared_ptr<State> s);
    std::shared_ptr<State> state_;
    Policy policy_;
};

} // namespace tolvex

Q_DECLARE_METATYPE(tolvex::ServerJob::Reply)
