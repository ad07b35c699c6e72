// WatchLink: a connection of its own, kept open on a worker thread, for the
// watches and for Quick Watch. Requests run one at a time on the worker: it
// connects when it has no open connection to the request's connection
// string (or the string changed), sends the query synchronously and hands
// the reply back to the interface thread by a queued signal. The interface
// thread never waits on it.
//
// One request is in flight at most; a request made meanwhile waits, and a
// later one replaces it (its ticket is never answered). cancel() closes the
// handle, which makes a call blocked on the server return at once, and
// drops the waiting request.
#pragma once

#include "kdb/k_result.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

namespace tolvex {

class WatchLink : public QObject {
    Q_OBJECT
  public:
    // Codes of a reply besides the result codes of a query (0 a value,
    // -128 an error object, -1 the connection broke).
    enum : int { NotConnected = -1000, Cancelled = -1001 };
    // connectResult of a request that made no connect attempt.
    enum : int { NoConnectAttempt = -1002 };

    struct Reply {
        quint64 ticket = 0;
        int code = NotConnected;
        // The result of Connect when the request had to connect, so that
        // callers can tell a refusal from a time-out.
        int connectResult = NoConnectAttempt;
        KResult value;
        // What the request's prepare step made of the value on the worker.
        QVariant prepared;
    };
    // Runs on the worker with the reply (never null when called).
    using Prepare = std::function<QVariant(kdb::K)>;

    explicit WatchLink(QObject *parent = nullptr);
    ~WatchLink() override;

    // Queues a request. An empty query only connects. With
    // retryFailedConnect false, a connection string whose last connect
    // failed is not tried again (until another one is asked for): the
    // request is answered NotConnected at once.
    quint64 request(const QString &connection, const QString &query, Prepare prepare = {},
                    bool retryFailedConnect = true);
    // Closes the handle (the request in flight ends) and drops the waiting
    // one.
    void cancel();
    // Closes the connection once the request in flight (if any) is done.
    void disconnectLater();

    // A request is in flight or waiting.
    bool busy() const;
    // Connect attempts so far (tests).
    int connectCount() const;

  signals:
    // Interface thread, in the order the requests ran.
    void started(quint64 ticket);
    void finished(const tolvex::WatchLink::Reply &reply);

  private:
    struct State;
    static void workerMain(std::shared_ptr<State> s);
    std::shared_ptr<State> state_;
};

} // namespace tolvex

Q_DECLARE_METATYPE(tolvex::WatchLink::Reply)
