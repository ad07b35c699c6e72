/*
 * Subscribes to a table on a server through .u.sub and receives its published updates on a thread
 * of its own. Free functions put the table and symbol texts into backtick form and turn them into
 * symbol arguments. They also classify the subscribe reply as subscribed (with its schema), error
 * or unrecognised, and pick the table out of a published message. CSubscription uses one link in
 * order: Connect, then Subscribe, then StartReceiving. The receiving thread keeps only the newest
 * batch under the mutex, TakeLatest empties that slot, and Unsubscribe closes the link to end the
 * blocked read, then joins the thread.
 */
#include "kdb/subscription.h"

#include "kdb/format_k.h"

namespace tolvex {
using namespace kdb;

namespace {

bool isTable(K x) {
    return x && x->t == KTable;
}

bool isKeyedTable(K x) {
    // A keyed table is a dictionary whose keys and values are both tables.
    return x && x->t == KDict && isTable(dictKeys(x)) && isTable(dictValues(x));
}

// A (name; schema) pair: a two-item general list whose first item is a
// symbol atom.
bool isPair(K x) {
    return x && x->t == KMixed && x->n == 2 && kK(x)[0] && kK(x)[0]->t == -KSym;
}

bool isListOfPairs(K x) {
    // An empty list is rejected; otherwise every item must be a pair.
    if (!x || x->t != KMixed || x->n < 1) return false;
    for (int64_t i = 0; i < x->n; ++i)
        if (!isPair(kK(x)[i])) return false;
    return true;
}

QString replyText(K x) {
    return FormatK(x, {});
}

} // namespace

QString SubscriptionTableText(const QString &table) {
    // The backtick is added only when missing: "trade" becomes "`trade", and "`trade" is
    // unchanged.
    return table.startsWith(QLatin1Char('`')) ? table : QLatin1Char('`') + table;
}

QString SubscriptionSymbolsText(const QString &symbols) {
    // "AAPL`MSFT" becomes "`AAPL`MSFT", and text already starting with a backtick is unchanged.
    return symbols.isEmpty() || !symbols.startsWith(QLatin1Char('`')) ? QLatin1Char('`') + symbols : symbols;
}

K SubscriptionSymbolArg(const QString &text) {
    // The leading backtick is removed and the rest split on backticks. One name gives a symbol
    // atom, several a symbol list: "`A`B" gives a list of A and B.
    const QStringList parts = SubscriptionSymbolsText(text).mid(1).split(QLatin1Char('`'));
    if (parts.size() == 1) return ks(parts[0].toUtf8().constData());
    K list = ktn(KSym, parts.size());
    for (qsizetype i = 0; i < parts.size(); ++i) kS(list)[i] = ss(parts[i].toUtf8().constData());
    return list;
}

SubscribeReply ReadSubscribeReply(K reply) {
    SubscribeReply out;
    if (!reply) return out;
    if (reply->t == KError) {
        out.status = SubscribeReply::ErrorReply;
        out.text = QString::fromUtf8(reply->s);
        return out;
    }
    // A list of pairs uses its first pair, and a single pair is used itself; any other shape has
    // no schema.
    K pair = isListOfPairs(reply) ? kK(reply)[0] : isPair(reply) ? reply : nullptr;
    K schema = pair ? kK(pair)[1] : nullptr;
    // A plain table is kept as keys alone, while a keyed table keeps its key and value tables
    // apart.
    if (isTable(schema)) {
        out.status = SubscribeReply::Subscribed;
        out.keys = KResult::share(schema);
    } else if (isKeyedTable(schema)) {
        out.status = SubscribeReply::Subscribed;
        out.keys = KResult::share(dictKeys(schema));
        out.values = KResult::share(dictValues(schema));
    } else {
        out.status = SubscribeReply::Unrecognised;
        out.text = replyText(reply);
    }
    return out;
}

K PublishedData(K message) {
    // A published message must be a three-item general list whose third item is a table or a keyed
    // table; anything else gives null.
    if (!message || message->t != KMixed || message->n != 3) return nullptr;
    K data = kK(message)[2];
    return isTable(data) || isKeyedTable(data) ? data : nullptr;
}

CSubscription::CSubscription() = default;

CSubscription::~CSubscription() {
    // Unsubscribe first ends and joins the receiving thread, then the link is closed.
    Unsubscribe();
    link_.Close();
}

int CSubscription::Connect(const QString &instance) {
    return link_.Connect(instance);
}

SubscribeReply CSubscription::Subscribe(const QString &table, const QString &symbols) {
    {
        std::lock_guard lock(mutex_);
        table_ = table;
        symbols_ = symbols;
    }
    const int h = link_.handle();
    // Without an open handle, a default reply is returned and nothing is sent.
    if (h <= 0) return {};
    // Always synchronous, whatever the querying mode: the reply is the schema.
    K reply = k(h, ".u.sub", SubscriptionSymbolArg(table), SubscriptionSymbolArg(symbols), (K) nullptr);
    // A null reply keeps the default status, with the text taken from lastError.
    if (!reply) {
        SubscribeReply failed;
        failed.text = QString::fromStdString(lastError());
        return failed;
    }
    SubscribeReply out = ReadSubscribeReply(reply);
    r0(reply);
    return out;
}

bool CSubscription::StartReceiving(Callbacks callbacks) {
    // Refused while a receiving thread runs, or when there is no handle.
    if (running_.load() || link_.handle() <= 0) return false;
    // An ended thread must be joined before thread_ is assigned, since assigning over a joinable
    // std::thread terminates the program.
    join(); // a thread that ended by itself
    stopping_ = false;
    running_ = true;
    thread_ = std::thread([this, cb = std::move(callbacks)]() mutable { receive(std::move(cb)); });
    return true;
}

void CSubscription::receive(Callbacks callbacks) {
    const int h = link_.handle();
    std::string reason;
    for (;;) {
        // A k call with a null query blocks until the next message arrives on the handle.
        K message = h > 0 ? k(h, static_cast<const char *>(nullptr), (K) nullptr) : nullptr;
        if (!message) {
            // A whole message that does not decode leaves the stream in step.
            if (h > 0 && lastCallFailure() == CallFailure::Malformed) {
                ++otherShapes_;
                continue;
            }
            reason = h > 0 ? lastError() : std::string("not connected");
            break;
        }
        K data = PublishedData(message);
        // Messages of another shape are counted, released and skipped.
        if (!data) {
            ++otherShapes_;
            r0(message);
            continue;
        }
        KResult batch = KResult::share(data);
        r0(message);
        const uint64_t number = ++received_;
        std::optional<Batch> replaced;
        bool wasEmpty;
        {
            std::lock_guard lock(mutex_);
            // The slot keeps only the newest batch. Three batches arriving before one take leave
            // the third with skipped = 2.
            wasEmpty = !latest_;
            if (latest_) {
                ++skippedSinceTaken_;
                replaced = std::move(latest_);
            }
            latest_ = Batch{std::move(batch), number, skippedSinceTaken_};
        }
        replaced.reset(); // the batch nobody took is dropped here, where it was made
        // batchReady fires only when the slot goes from empty to full, so the receiver gets one
        // call per TakeLatest.
        if (wasEmpty && callbacks.batchReady) callbacks.batchReady();
    }
    link_.Close();
    // Cleared at the end, so StartReceiving can start again and join this ended thread.
    running_ = false;
    // Ended by Unsubscribe: no reason to give.
    if (stopping_.load()) reason.clear();
    if (callbacks.ended) callbacks.ended(reason);
}

std::optional<CSubscription::Batch> CSubscription::TakeLatest() {
    std::lock_guard lock(mutex_);
    std::optional<Batch> out = std::move(latest_);
    latest_.reset();
    // The skip count restarts with each take.
    skippedSinceTaken_ = 0;
    return out;
}

void CSubscription::Unsubscribe() {
    // stopping_ is set before Close, so the receiving thread reports no reason when its read
    // fails.
    stopping_ = true;
    link_.Close(); // ends a blocked read
    join();
    // dropped is declared before the lock, so the batch is destroyed after the mutex is released.
    std::optional<Batch> dropped;
    std::lock_guard lock(mutex_);
    dropped = std::move(latest_);
    latest_.reset();
    skippedSinceTaken_ = 0;
    table_.clear();
    symbols_.clear();
}

void CSubscription::join() {
    // The receiving thread cannot join itself, as when Unsubscribe runs from one of its callbacks,
    // so that case is skipped.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

QString CSubscription::table() const {
    std::lock_guard lock(mutex_);
    return table_;
}

QString CSubscription::symbols() const {
    std::lock_guard lock(mutex_);
    return symbols_;
}

QStringList CSubscription::TableList(const QString &instance) {
    QStringList out;
    // No instance, or a failed connect: an empty list.
    if (instance.isEmpty()) return out;
    CQHelper link;
    if (link.Connect(instance) <= 0) return out;
    K r = k(link.handle(), ".u.t", (K) nullptr);
    // Names are read only when .u.t returns a symbol list; any other reply leaves the list empty.
    if (r && r->t == KSym)
        for (int64_t i = 0; i < r->n; ++i) out << QString::fromUtf8(kS(r)[i]);
    r0(r);
    return out;
}

} // namespace tolvex
