// Subscribing to a publishing q process (a tickerplant that defines .u.sub
// and .u.t) and receiving what it publishes.
//
// CSubscription owns a connection of its own. Connect and Subscribe block on
// the network and run on a worker; StartReceiving starts the receiving
// thread, which reads every message the publisher sends and keeps the newest
// batch (the data of an (f; table; data) message whose data is a table or a
// keyed table) in a one-batch mailbox. It calls back when the mailbox goes
// from empty to full, and the reader takes the newest batch whenever it
// likes: batches it did not take are dropped by the receiving thread as they
// are replaced, so a slow reader never makes memory grow. Messages of other
// shapes (an end-of-day (f; date), ...) are skipped; the thread ends only
// when a read fails, and closes the handle when it ends.
//
// Unsubscribe closes the handle (a blocked read returns at once), joins the
// thread and forgets the table and symbols. There is no forcible stop.
#pragma once

#include "kdb/core/k.h"
#include "kdb/cq_helper.h"
#include "kdb/k_result.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tolvex {

// Table and symbols as the user types them, with the leading backtick the
// call needs: "trade" -> "`trade"; symbols "" -> "`" (every symbol),
// "IBM`MSFT" -> "`IBM`MSFT".
QString SubscriptionTableText(const QString &table);
QString SubscriptionSymbolsText(const QString &symbols);
// The arguments of .u.sub made from those texts, as a q developer writes
// them: "`" is the null symbol, "`a" a symbol atom, "`a`b" a symbol list.
// The caller owns the value.
kdb::K SubscriptionSymbolArg(const QString &text);

// What .u.sub answered.
struct SubscribeReply {
    enum Status {
        Subscribed,   // a (name; schema) pair or a list of them; schema in keys/values
        NullReply,    // no reply (the call failed: text says why)
        ErrorReply,   // a q error: text holds it
        Unrecognised, // another shape, or a schema that is no table: text holds the reply
    };
    Status status = NullReply;
    QString text;
    // The first table's schema: a table in keys (values empty), or a keyed
    // table's key and value tables.
    KResult keys;
    KResult values;
};

// Reads a .u.sub reply (borrowed). A list of (name; schema) pairs of any
// length is recognised first (the first pair is used), then a single pair.
SubscribeReply ReadSubscribeReply(kdb::K reply);

// The data of a published message (borrowed): item 2 of a three-item
// general list when it is a table or a keyed table; null otherwise.
kdb::K PublishedData(kdb::K message);

class CSubscription {
  public:
    struct Batch {
        KResult data;         // a table or a keyed table
        uint64_t number = 0;  // 1 for the first batch received, and so on
        uint64_t skipped = 0; // batches dropped unread since the last one taken
    };
    struct Callbacks {
        // Receiving thread: the mailbox went from empty to full.
        std::function<void()> batchReady;
        // Receiving thread, last thing it does: the read failed (reason
        // from the kdb+ layer: the publisher closed the connection or sent
        // something that is not a kdb+ message) or Unsubscribe closed the
        // handle (reason empty).
        std::function<void(const std::string &reason)> ended;
    };

    CSubscription();
    ~CSubscription();
    CSubscription(const CSubscription &) = delete;
    CSubscription &operator=(const CSubscription &) = delete;

    // Blocking (run on a worker). Connect's result codes.
    int Connect(const QString &instance);
    // Blocking (run on a worker): sends .u.sub with the table and symbols
    // (texts as SubscriptionTableText/SubscriptionSymbolsText make them) as
    // arguments, synchronously, and reads the reply. Remembers the table and
    // symbols.
    SubscribeReply Subscribe(const QString &table, const QString &symbols);
    // Starts the receiving thread on the connected handle; false when there
    // is no handle or a thread runs already.
    bool StartReceiving(Callbacks callbacks);
    // Ends the subscription: closes the handle, joins the thread, empties
    // the mailbox, forgets table and symbols. Nothing when not subscribed.
    // Any thread but the receiving one.
    void Unsubscribe();

    // The receiving thread runs.
    bool IsSubscribed() const { return running_.load(); }
    // Newest batch received and not yet taken.
    std::optional<Batch> TakeLatest();
    uint64_t received() const { return received_.load(); }
    uint64_t skippedMessages() const { return otherShapes_.load(); }
    QString table() const;
    QString symbols() const;
    int handle() const { return link_.handle(); }

    // The tables a publisher offers: ".u.t" on a temporary connection
    // (blocking; a worker). Empty when it cannot connect or the reply is no
    // symbol list.
    static QStringList TableList(const QString &instance);

  private:
    void receive(Callbacks callbacks);
    void join();

    CQHelper link_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopping_{false}; // Unsubscribe closed the handle
    std::atomic<uint64_t> received_{0};
    std::atomic<uint64_t> otherShapes_{0};
    mutable std::mutex mutex_;
    std::optional<Batch> latest_;
    uint64_t skippedSinceTaken_ = 0;
    QString table_;
    QString symbols_;
};

} // namespace tolvex
