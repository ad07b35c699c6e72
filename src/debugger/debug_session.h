// DebugSession: the debugger's own link to a q process and the texts it
// sends. Every command runs on a server job (one at a time); its reply,
// and the state read back by the refresh query after it, come back to the
// interface thread by queued signal. Stop closes the link, which ends a
// command blocked on the server at once.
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

    // The connection string of the link (set by Open).
    QString connection() const { return connection_; }
    bool isConnected() const { return connected_; }
    bool busy() const { return busy_; }
    // The refresh query sent after commands: the built one, or a text of
    // the user's own (the "debug.txt" option); empty restores the built one.
    void setRefreshOverride(const QString &query) { refreshOverride_ = query; }
    QString refreshQuery() const;

    // Each starts a job and returns false when one is still running.
    bool open(const QString &connection);
    bool install();
    bool command(const QString &expression, bool refreshAfter = true);
    bool listing(const QString &nameOrSource);
    bool refresh();

    // Closes the link: a running job ends with stopped set.
    void stop();
    // Closes the link when nothing runs (the window closes).
    void close();

  signals:
    void started(tolvex::debugger::DebugSession::Job job);
    void finished(const tolvex::debugger::DebugSession::Reply &reply);

  private:
    struct Request {
        Job job;
        QString connection;
        QString text;
        QString name;
        QString refreshQuery; // empty: no refresh after
    };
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
};

} // namespace tolvex::debugger

Q_DECLARE_METATYPE(tolvex::debugger::DebugSession::Reply)
