// One query on several servers at once: each server on a connection of its
// own (a ServerJob), at most `atOnce` of them running at a time, each
// connect bounded by the connect time-out. The window's active connection
// is not touched. Runs on a thread with an event loop (the window's, or
// tolvexq's); every report comes back to that thread by queued signal.
#pragma once

#include "kdb/k_result.h"
#include "kdb/server_job.h"

#include <QObject>
#include <QString>

#include <memory>
#include <vector>

namespace tolvex {

class MultiServerRun : public QObject {
    Q_OBJECT
  public:
    enum class State { Waiting, Running, Done, QError, ConnectFailed, TimedOut, Broken, Abandoned };

    struct Target {
        QString name;       // as shown (the Server View's name, or the masked connection string)
        QString connection; // the real connection string
    };

    struct Row {
        Target target;
        State state = State::Waiting;
        int roundtripMs = -1;
        int64_t replyBytes = -1; // the reply message's size on the wire
        // Rows of a table, keys of a dictionary, items of a list, 1 for an
        // atom; -1 while there is no value.
        int64_t count = -1;
        QString error;       // q's error text, or why the connect or the link failed
        QString text;        // a one-line text of the value, at most TextLimit characters
        KResult value;       // the reply (null unless Done)
        qint64 received = 0; // when the reply came (ms since the epoch)
    };
    static constexpr int64_t TextLimit = 400;

    explicit MultiServerRun(QObject *parent = nullptr);
    ~MultiServerRun() override;

    // Starts query on every target; atOnce bounds the servers queried at a
    // time (1 or more). wrap: wrap each query in the sync lambda as the
    // user's queries are. A run still going is abandoned first.
    void start(std::vector<Target> targets, const QString &query, int atOnce, bool wrap);
    // Gives up every server that has not answered: their connections are
    // closed, waiting ones never start.
    void abandon();

    bool running() const { return running_; }
    const QString &query() const { return query_; }
    const std::vector<Row> &rows() const { return rows_; }
    int count(State state) const;

    // "waiting", "running", "done", "q error", "failed to connect",
    // "timed out", "connection broke", "abandoned".
    static QString stateText(State state);

  signals:
    void rowChanged(int row);
    // Every server has answered, failed or been abandoned.
    void finished();

  private:
    void startNext();
    void onReply(int row, const ServerJob::Reply &reply);

    std::vector<Row> rows_;
    std::vector<std::unique_ptr<ServerJob>> jobs_;
    QString query_;
    int atOnce_ = 8;
    bool wrap_ = false;
    size_t next_ = 0;
    int inFlight_ = 0;
    bool running_ = false;
    quint64 generation_ = 0;
};

} // namespace tolvex
