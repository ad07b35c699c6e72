// CQHelper: one link to a q process. The main window owns one for the
// active connection; features that need a link of their own make short-lived
// ones. This side of the class turns connection strings into host, port and
// credentials (defaults, authentication plug-ins, a credential cache) and
// opens the link with time-out, capability and TLS.
//
// Connect and ConnectHostPort block (reachability test, handshake); callers
// that must stay responsive run them on a worker thread. Every message they
// show goes through the prompt service.
#pragma once

#include "base/connection_string.h"
#include "kdb/core/k.h"
#include "kdb/k_result.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tolvex {

class AbortSignal;

class CQHelper {
  public:
    // Result codes of Connect and ConnectHostPort besides a handle (> 0).
    enum : int { CredentialsRefused = 0, ConnectFailed = -1, ConnectTimedOut = -2, TlsSetupFailed = -3 };

    // Empty: opens and closes its own handle.
    CQHelper();
    // Around a handle borrowed from another CQHelper: never closes it.
    explicit CQHelper(int borrowedHandle);
    ~CQHelper();
    CQHelper(const CQHelper &) = delete;
    CQHelper &operator=(const CQHelper &) = delete;

    // Parses the connection string, resolves its credentials and connects.
    // Returns a handle (> 0), 0 (credentials refused), -1 (failure, also
    // when the host cannot be reached: no message then), -2 (time-out) or
    // -3 (TLS set-up failed). A failure keeps the previous handle.
    int Connect(const QString &connectionString);
    // Connects with credentials already resolved; same results. Asks to
    // flip EnableTLS when the server speaks the other kind of connection.
    int ConnectHostPort(const QString &host, int port, const QString &credentials);
    // Closes the handle when owned; forgets it either way.
    void Close();
    // Questions of connecting (TLS on or off) are asked only while gate
    // returns true; otherwise they count as answered No. A connect that
    // nobody waits for any more asks nobody.
    void SetQuestionGate(std::function<bool()> gate) { questionGate_ = std::move(gate); }

    // Takes over the handle of other (a link connected elsewhere, on a
    // worker), closing this object's own; other is left without one.
    void AdoptHandle(CQHelper &other);

    int handle() const { return handle_.load(); }
    bool ownsHandle() const { return ownsHandle_; }
    bool isConnected() const { return handle_.load() > 0; }

    // "host:5001" -> "`:host:5001"; used before Connect by the main window.
    static QString NormaliseConnectionString(const QString &text) {
        return tolvex::NormaliseConnectionString(text);
    }

    // Resolves a credential text: defaults (the text may be rewritten to
    // "DefUser:DefPass"), the credential cache (the entry is taken out and
    // fromCache set) or an authentication plug-in. Empty after a plug-in
    // failure, which is reported.
    static QString GetCredentials(QString &text, bool &fromCache);

    // Authentication plug-ins: libraries "auth*.so" ("auth*.dll" on Windows,
    // "auth*.dylib" on macOS) in the home folder exporting GetAuthMethodName
    // and GetCredentialString. Rescans the home folder; run on every load of
    // the settings. Libraries stay loaded for the life of the process.
    static void LoadAuthPlugins();
    // The method names found, in the order of their file names.
    static QStringList AuthMethodNames();
    // The plug-in library of a method, "" when none.
    static QString AuthPluginPath(const QString &method);

    // The credential cache (credential text -> resolved credentials), kept
    // for the life of the process.
    static bool CredentialCacheContains(const QString &text);
    static void ClearCredentialCache();

    // Why the last Connect or Run failed, in the kdb+ layer's words ("the
    // server closed the connection", "malformed reply: count exceeds the
    // message", ...); empty after a success. Read it on the thread that
    // made the call.
    QString LastFailure() const { return lastFailure_; }

    // Query side (cq_helper_query.cpp). Result codes of Run. RunMalformed:
    // a reply arrived but does not decode (LastFailure says why); it is no
    // q error and no result, and the connection stays open.
    enum : int { RunResult = 0, RunError = -128, RunBroken = -1, RunMalformed = -2, RunAbandoned = -256 };
    // Sends a query and keeps what came back until the next Run. With an
    // abort signal that the caller has released meanwhile, the answer is
    // dropped and RunAbandoned returned; otherwise a result is entered in
    // the result-owner table under that signal before it is kept, and
    // *made receives it.
    int Run(const QString &query, const std::shared_ptr<AbortSignal> &abort = {}, KResult *made = nullptr);
    // After a RunBroken: true when the query certainly never reached the
    // server (not connected, or the link was found closed before the query
    // was written), so sending it again cannot run it twice; false when it
    // was written and the link broke afterwards (the server may have run
    // it). Read it on the thread that made the call.
    bool LastRunNotSent() const { return lastRunNotSent_; }
    // Responses the last Run found waiting before it sent its query (a
    // server that answered once too often): read and dropped, never taken
    // for this query's answer.
    int LastRunDroppedResponses() const { return lastRunDropped_; }
    // Applies a function text to arguments, sent as the arguments of the
    // message (never spliced into the text); synchronous whatever the
    // asynchronous setting. Same codes, last result and failure as Run.
    int Call(const QString &function, const std::vector<KResult> &args);
    // The console text of the last result ("" when there is none). A text
    // longer than ResultTextLimit characters is cut after the item that
    // passes the limit and ends in "...": a result never exhausts memory
    // or freezes the program on its way to the screen.
    static constexpr int64_t ResultTextLimit = int64_t(64) << 20;
    QString ResultText(bool console) const;
    // The last result, safe to read on any thread while a worker runs.
    KResult LastResult() const;
    int Roundtrip() const { return roundtripMs_; }
    int64_t MemoryDelta() const { return memoryDelta_; }
    // The size in bytes of the last reply as it came over the wire; -1 when
    // none came (or the result was loaded from a file).
    int64_t ReplyBytes() const { return replyBytes_; }
    // The next synchronous Run wraps the query in SyncLambda.
    void SetWrapOnce(bool on) { wrapOnce_ = on; }
    bool WrapOnce() const { return wrapOnce_; }
    // Forgets the last result (its reference goes back when no other
    // holder keeps it).
    void ReleaseLastResult();
    // The process's resident set size in bytes; 0 when it cannot be read.
    static int64_t ResidentBytes();

    // Binary result files (cq_helper_binary.cpp): a two-byte marker (FE 20
    // for simple vectors other than symbols, FF 01 for everything else) and
    // the value serialised as in an IPC message, without the header.
    // On failure *error receives what to show the user: the file error, or
    // BinaryRefusedText for a file that is not a binary result.
    static const char *const BinaryRefusedText;
    static bool SaveBinary(const QString &path, kdb::K value, QString *error = nullptr);
    // Replaces the last result (the previous one goes back through
    // ReleaseResult), the roundtrip (load time) and the memory delta.
    // Nothing changes on failure.
    bool LoadBinary(const QString &path, QString *error = nullptr);
    // What a load read: the value, the time it took and the growth of the
    // resident set. ReadBinary touches no object, so it runs on any thread;
    // AdoptLoaded then makes it the last result as LoadBinary does.
    struct LoadedBinary {
        KResult value;
        int roundtripMs = 0;
        int64_t memoryDelta = 0;
    };
    static bool ReadBinary(const QString &path, LoadedBinary &out, QString *error = nullptr);
    void AdoptLoaded(const LoadedBinary &loaded);

  private:
    // The query side keeps its last result here; it is dropped with the
    // object.

    std::atomic<int> handle_{-1};
    bool ownsHandle_ = true;
    std::function<bool()> questionGate_;
    QString lastFailure_;

    // Query side: last result, roundtrip in ms, change of the resident set
    // in bytes, and the wrap-once flag of the next synchronous Run.
    // Replaces the last result; the old one is dropped outside the lock.
    void setLastResult(KResult result);
    mutable std::mutex resultMutex_;
    KResult lastResult_;
    int roundtripMs_ = 0;
    int64_t memoryDelta_ = 0;
    int64_t replyBytes_ = -1;
    bool wrapOnce_ = false;
    bool lastRunNotSent_ = false;
    int lastRunDropped_ = 0;
};

} // namespace tolvex
