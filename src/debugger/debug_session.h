// DebugSession: the debugger's own link to a q process and the texts it
// sends. Every command runs on a server job (one at a time); its reply,
// and the state read back by the refresh query after it, come back to the
// interface thread by queued signal.
//
// The long commands (step into, step over, step out, run) go as slices: the
// script runs at most SliceSteps steps (and a tenth of a second) per
// request and says whether the command is done; the worker asks for the
// next slice until it is. stopAfterSlice() asks for no more: the server is
// free once its current slice ends, the run stays paused where it got to.
// stop() gives the link up at once (the job is abandoned, its worker ends by
// itself), also while it is still connecting.
//
// The debugger is recognised on a server by its own names and version
// marker (.z.deb.ver), never by some namespace merely existing. Names and
// texts from outside go into q as escaped string literals.
#pragma once

#include "debugger/debug_state.h"
#include "kdb/cq_helper.h"
#include "kdb/k_result.h"
#include "kdb/server_job.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

namespace tolvex::debugger {

class DebugSession : public QObject {
    Q_OBJECT
  public:
    enum class Job {
        Open,    // connect when needed, then probe for the debugger
        Install, // send the script, check its answer
        Command, // a debugger expression (step, prepare, breakpoints, ...)
        Listing, // the listing of a function for the code view
        Refresh, // the refresh query alone
    };
    // What the probe found on the server.
    enum class Probe { Unknown, Missing, Outdated, Present };

    struct Reply {
        Job job = Job::Command;
        QString text; // the expression sent (the first of the job)
        QString name; // Listing: the function asked for
        // Result code of the expression (CQHelper::Run) or, for Open when
        // connecting failed, the result of Connect.
        int code = CQHelper::RunBroken;
        int connectResult = 1; // Open: what Connect returned (1: no connect needed)
        KResult value;
        QString failure;      // the link's reason for a broken or malformed reply
        bool stopped = false; // Stop closed the link during this job
        // A sliced command that stopAfterSlice() ended between two slices:
        // the run is paused on the server, the link kept.
        bool paused = false;
        int slices = 0; // slices a sliced command took
        // Open: the probe; fresh when the link is new or nothing is prepared.
        Probe probe = Probe::Unknown;
        bool fresh = false;
        // Install: the script answered with its version marker.
        bool installed = false;
        // The refresh after the job, when asked and the link held.
        bool refreshed = false;
        int refreshCode = CQHelper::RunBroken;
        // A refresh was asked for (after the command, or the Refresh job)
        // and did not give a state: why (a q error, a malformed or lost
        // reply).
        bool refreshAsked = false;
        QString refreshProblem;
        DebugState state;
    };

    explicit DebugSession(QObject *parent = nullptr);
    // Closes the link; waits for nobody.
    ~DebugSession() override;

    // --- the texts sent (prefix ".z.deb.") ---
    static QString Prefix();
    // A q string literal of any text (QuoteQChars).
    static QString QuoteQ(const QString &text);
    // The function named by a full name (`$"name") or given as lambda
    // source text (value "{...}").
    static QString FunctionExpr(const QString &nameOrSource);
    static QString ProbeQuery();
    // The debug call becomes the body of a lambda run with one null
    // argument.
    static QString PrepareText(const QString &call);
    static QString ListingText(const QString &nameOrSource);
    static QString BreakpointText(bool add, const QString &nameOrSource, int line);
    // Inspection: a stack slot, a local of the current frame, a local of
    // the frame saved in a stack slot.
    static QString SlotText(int slot);
    static QString LocalText(const QString &name);
    static QString SavedLocalText(int slot, const QString &name);
    // The ten parts of the refresh, each as q text, and the query made of
    // them (each part escaped into a q string).
    static QStringList RefreshParts();
    static QString RefreshQuery();
    // Steps a slice runs at most.
    static constexpr int SliceSteps = 2000;
    // The first slice of a long command (l, next, ef, cont) and the ones
    // after it.
    static QString SliceText(const QString &command);
    static QString MoreText();

    // The connection string of the link (set by Open).
    QString connection() const { return connection_; }
    bool isConnected() const { return connected_; }
    bool busy() const { return busy_; }
    // A sliced command runs and has been asked to stop after its slice.
    bool stopping() const { return stopping_; }
    // The job in flight is a sliced command.
    bool slicing() const { return busy_ && slicing_; }
    // The refresh query sent after commands: the built one, or a text of
    // the user's own (the "debug.txt" option); empty restores the built one.
    void setRefreshOverride(const QString &query) { refreshOverride_ = query; }
    QString refreshQuery() const;

    // Each starts a job and returns false when one is still running.
    bool open(const QString &connection);
    bool install();
    // before: expressions sent first, in the same job (settings the
    // refresh after the command must already see).
    bool command(const QString &expression, bool refreshAfter = true, const QStringList &before = {});
    // A long command by its name (l, next, ef, cont) as slices.
    bool sliced(const QString &command);
    bool listing(const QString &nameOrSource);
    bool refresh();

    // Gives the link up: a running job (a connect too) is abandoned and
    // answered at once, queued, with stopped set.
    void stop();
    // A sliced command sends no further slice; false when none runs.
    bool stopAfterSlice();
    // Closes the link when nothing runs (the window closes).
    void close();

  signals:
    void started(tolvex::debugger::DebugSession::Job job);
    void finished(const tolvex::debugger::DebugSession::Reply &reply);
    // A sliced command finished another slice and goes on.
    void progress(int slices);

  private:
    struct Request {
        Request(Job j, QString c, QString t, QString n, QString rq)
            : job(j), connection(std::move(c)), text(std::move(t)), name(std::move(n)),
              refreshQuery(std::move(rq)) {}
        Job job;
        QString connection;
        QString text;
        QString name;
        QString refreshQuery; // empty: no refresh after
        QStringList before;
        QString sliced; // the command's name when it runs as slices
        std::shared_ptr<std::atomic<bool>> stopAfterSlice;
    };
    void makeJob();
    bool start(Request request);
    // Runs on the job's worker.
    static void work(const Request &request, ServerJob::Context &ctx);

    ServerJob *job_;
    quint64 ticket_ = 0;
    Job running_ = Job::Command;
    QString connection_;
    QString refreshOverride_;
    bool connected_ = false;
    bool busy_ = false;
    bool slicing_ = false;
    bool stopping_ = false;
    bool abandoning_ = false;
    std::shared_ptr<std::atomic<bool>> stopFlag_;
};

} // namespace tolvex::debugger

Q_DECLARE_METATYPE(tolvex::debugger::DebugSession::Reply)
