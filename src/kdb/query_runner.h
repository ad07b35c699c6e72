// Running the user's queries on worker threads.
//
// The main window owns one QueryRunner around its connection. Each query
// runs on a thread of its own: the thread echoes "q) " + query, calls Run on
// the main connection and reports the result code and the result (a
// KResult) back to the interface thread.
//
// Where results are freed. A K value that a worker made is freed by the
// runner's side, never by whoever dropped the last handle on it: the last
// KResult hands it back through ReleaseResult, which gives up the worker's
// abort signal. A worker parks on its result for a short while
// (parkMs(), a quarter of a second): a result dropped by then (the usual case: the next query
// replaced it) is freed on the very worker that made it. A result still
// held after that is parked instead on the release thread, one long-lived
// thread for the process, and the worker ends; the release thread frees it
// once it is handed back. The kdb+ layer frees a value on any thread, so
// the rule is about who frees (the runner, once, after the last holder),
// not about a particular thread: a hundred held results cost a hundred
// parked values, not a hundred parked threads.
//
// The abort signal of a query is held by the interface thread from the
// moment the query starts. Giving it up (abandon, or the release of the
// result) is the only thing that wakes the worker.
#pragma once

#include "kdb/core/k.h"
#include "kdb/cq_helper.h"
#include "kdb/cq_helper_job.h"
#include "kdb/k_result.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace tolvex {

// A signal that starts held by its creator. The worker takes it once it is
// given up; nothing else wakes the worker.
class AbortSignal {
  public:
    // Gives the signal up; a waiting worker takes it at once.
    void release();
    // Takes it when it was given up within timeoutMs.
    bool tryTake(int timeoutMs);
    // Waits without limit until it can be taken.
    void take();
    bool isHeld() const;

    // The worker's step once its answer is in: waits up to timeoutMs for
    // the signal to be given up. Given up: takes it and returns false (the
    // query was abandoned). Otherwise the answer is kept from now on, and
    // returns true.
    bool keep(int timeoutMs);
    // The interface thread abandoning the query: gives the signal up unless
    // the answer was already kept (it then belongs to the result-owner
    // table and goes back through ReleaseResult like any result). True
    // when it was given up.
    bool abandon();
    // The runner going away: wakes the worker unless it left its result
    // behind already (handOff); false then.
    bool interrupt();
    // The worker leaving its kept result behind: from now on giving the
    // signal up calls onRelease (once, on the releasing thread) instead of
    // waking a worker. False when the signal was given up already: the
    // worker then takes it and frees the result itself.
    bool handOff(std::function<void()> onRelease);

  private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool held_ = true;
    bool kept_ = false;
    std::function<void()> onRelease_;
};

// The result-owner table: K value made by a query worker -> the abort signal
// that worker waits on. One per process; its release messages are handled
// on the thread that first asked for the instance (the interface thread).
class ResultOwners : public QObject {
    Q_OBJECT
  public:
    static ResultOwners *instance();

    void add(kdb::K x, std::shared_ptr<AbortSignal> signal);
    bool contains(kdb::K x) const;
    int count() const;
    // The release message: gives up the signal of x and forgets x.
    void releaseNow(kdb::K x);
    // Forgets every entry of a signal (the runner shutting down).
    void forgetSignal(const AbortSignal *signal);

  private:
    ResultOwners() = default;
    mutable std::mutex mutex_;
    std::unordered_map<kdb::K, std::shared_ptr<AbortSignal>> table_;
};

// The only way any part of the program drops a reference to a K value that
// may have come from a query worker. At the last reference of a worker's
// result the worker is told (by a message to the interface thread) to free
// it; otherwise the reference is dropped here. Null is ignored.
void ReleaseResult(kdb::K x);

class QueryRunner : public QObject {
    Q_OBJECT
  public:
    // The connection is borrowed and must outlive the runner.
    explicit QueryRunner(CQHelper *connection, QObject *parent = nullptr);
    ~QueryRunner() override;

    // The connection string that abandoning reconnects to.
    std::function<QString()> activeConnection;

    // Starts a query. When one is running the user is asked to abandon it;
    // on No nothing starts and false is returned. refreshAfter is kept for
    // the finished query (1: refresh watches and the namespace afterwards).
    bool runQuery(const QString &query, int refreshAfter, bool runAsIs);
    // Abandons the running query: gives up its abort signal, forgets the
    // worker, clears the pending query and closes the handle (no reconnect).
    void abandon();
    // The stop-worker request: abandons the running query and reconnects
    // (on a worker; reconnected() tells the result).
    void stopWorker();
    // "Load from Binary...": loads a binary result file into the connection
    // as if it were the answer to a query; the file is read and decoded on
    // a worker. While it loads, the pending query is "LOADING <path> local
    // binary file..." (loading() tells it) and isRunning() holds, so that a
    // query asks first and abandoning gives the load up. On success that
    // text becomes the last query and queryFinished reports the loaded
    // value; on failure loading("") and loadFailed say why. False, with
    // *error, and nothing changes while a query runs.
    bool loadBinary(const QString &path, QString *error);

    // Forgets a reconnect still under way (the user disconnected or chose
    // another server): its link is dropped when it arrives, never adopted.
    void cancelReconnect();
    bool isReconnecting() const { return reconnecting_; }

    // Reconnect state after a broken connection: 0 may reconnect, 1 one
    // reconnect done, 128 the user disconnected (nothing is retried).
    enum : int { MayReconnect = 0, ReconnectDone = 1, UserDisconnected = 128 };
    int reconnectState() const { return reconnectState_; }
    void setReconnectState(int state) { reconnectState_ = state; }

    // Tests: called on the thread that frees a worker's result (the worker
    // that made it, or the release thread), just before it drops the
    // result at its last reference.
    static void setResultFreeHook(std::function<void(kdb::K)> hook);
    // How long a worker parks on its result before it leaves it to the
    // release thread (250 ms by default, so that a burst of queries parks a handful
    // of threads at most; tests change it).
    static int parkMs();
    static void setParkMs(int ms);

    // The console line after a link that broke once the query was sent.
    static constexpr const char *NotRunAgainText =
        "The connection broke after the query was sent, so the server may have run it. It was not run "
        "again: run it again yourself if it should run.";
    static QString droppedResponsesText(int count);

    bool isRunning() const { return current_ != nullptr || reconnecting_ || loading_; }
    QString pendingQuery() const { return pending_; }
    QString lastQuery() const { return last_; }
    int refreshAfter() const { return refreshAfter_; }
    void setRefreshAfter(int v) { refreshAfter_ = v; }
    CQHelper *connection() const { return connection_; }
    // Workers that have not ended yet (running or parked on their result).
    int workerCount() const;

  signals:
    // A query started (interface thread).
    void started(const QString &query);
    // "q) " + query, emitted on the worker thread just before sending.
    void echo(const QString &text);
    // The current query finished with a result code of Run and its result
    // (empty when none came back) (interface thread). Abandoned queries
    // report nothing. After a broken connection (-1) the runner itself
    // closes the handle and reconnects once on a worker; it runs the query
    // again only when it certainly never reached the server (the link was
    // found closed before the query was written). A query that was written
    // is not sent again (the server may have run it): notRunAgain tells,
    // and the user decides. The signals below tell what it did. A
    // malformed reply (-2) is reported on the console and not retried: the
    // server did run the query.
    void queryFinished(int code, const tolvex::KResult &result);
    // Console lines: why a reply was malformed ("Malformed reply: ...") or
    // why the connection broke ("The connection broke: ..."), responses
    // that came while no query waited (droppedResponsesText), and those of
    // the reconnect ("Connection handle invalid, reconnecting...", "Failed
    // to reconnect.\r\n", "Reconnected to ..." with the password masked,
    // NotRunAgainText).
    void consoleText(const QString &text);
    // The reconnect after a broken connection failed: the main window
    // disconnects.
    void reconnectFailed();
    // The link broke after the query had been sent; the runner reconnected
    // and did not run it again (NotRunAgainText is on the console).
    void notRunAgain(const QString &query);
    // A second broken connection in a row, or a failed reconnect: the
    // status bar shows "Connection error" in red.
    void connectionError();
    // A binary file is being loaded (the status text), or the load failed
    // (empty).
    void loading(const QString &text);
    // A binary file could not be loaded: what to tell the user.
    void loadFailed(const QString &error);
    // A reconnect made by stopWorker() or by abandoning finished with this
    // result of Connect (interface thread).
    void reconnected(int result);

  private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<AbortSignal> signal;
        std::atomic<bool> done{false};
        // Set when the runner goes: a result still held then is left to
        // the release thread instead of being freed under its holders.
        std::atomic<bool> closing{false};
    };
    // Reconnects connect a link of their own on a connect thread; the
    // interface thread adopts its handle only when the reconnect is still
    // the one wanted. Query: the query that replaced an abandoned one runs
    // after it; Reconnect: the stop-worker request; RerunAfterReconnect:
    // the query that found the connection broken runs again.
    // ReconnectAfterSent: the query was written before the link broke; the
    // link is made again but the query is not sent.
    enum class Job { Query, Reconnect, RerunAfterReconnect, ReconnectAfterSent };
    // What a worker's Run left beside its code.
    struct RunNotes {
        QString failure;
        bool notSent = false;
        int droppedResponses = 0;
    };
    void startWorker(const QString &query, bool announce);
    void startReconnect(Job job, const QString &query, const QString &connection);
    void workerMain(Worker *w, QString query, quint64 generation);
    void onWorkerFinished(quint64 generation, int code, const KResult &result, const RunNotes &notes);
    void onReconnectFinished(quint64 generation, Job job, const ConnectOutcome &outcome,
                             const QString &query);
    void onLoaded(quint64 generation, bool ok, const CQHelper::LoadedBinary &loaded, const QString &error);
    void onBrokenConnection(const QString &query, const RunNotes &notes);
    void reportReconnectFailure();
    void reap();

    CQHelper *connection_;
    std::vector<std::unique_ptr<Worker>> workers_;
    Worker *current_ = nullptr;
    quint64 generation_ = 0;
    QString pending_;
    QString last_;
    int refreshAfter_ = 1;
    bool runAsIs_ = false; // of the pending query, kept for its re-run
    int reconnectState_ = MayReconnect;
    bool reconnecting_ = false;
    bool loading_ = false;
    quint64 loadGeneration_ = 0;
    quint64 reconnectGeneration_ = 0;
    ConnectJobs::Ticket reconnectTicket_;
    ConnectJobs reconnects_{this};
};

} // namespace tolvex
