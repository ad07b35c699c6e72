// The subscription receiver against the fake q server: what .u.sub is sent
// and how its reply is read, the receiving thread keeping only the newest
// batch, messages of other shapes skipped, the thread ending (and the handle
// closed) when the publisher goes away or the subscription is ended.
#include "kdb/subscription.h"

#include "kdb/format_k.h"
#include "support/fake_q_server.h"
#include "support/temp_home.h"

#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

using namespace tolvex;
using namespace kdb;
using tolvex::test::FakeQServer;

namespace {

K symList(std::initializer_list<const char *> names) {
    // Each name is interned with ss before it is stored in the symbol vector.
    K x = ktn(KSym, static_cast<int64_t>(names.size()));
    int i = 0;
    for (const char *n : names) kS(x)[i++] = ss(n);
    return x;
}

// A table of one long column "v" holding the values given.
K longTable(std::initializer_list<int64_t> values) {
    K col = ktn(KLong, static_cast<int64_t>(values.size()));
    int i = 0;
    for (int64_t v : values) kJ(col)[i++] = v;
    // A dictionary from the one column name to a one-item list holding the column, flipped into a
    // table.
    return xT(xD(symList({"v"}), knk(1, col)));
}

K keyedTable() {
    // A keyed table of one row: key table v = 1, and a value table with a single float column p.
    return xD(longTable({1}), xT(xD(symList({"p"}), knk(1, ktn(KFloat, 1)))));
}

K update(K data) {
    // The three-item shape a publisher sends: the function name, the table name and the data.
    return knk(3, ks("upd"), ks("trade"), data);
}

// Polls every 2 ms from the test thread while the receiving thread works; returns false if done is
// still false after ms.
bool waitUntil(const std::function<bool()> &done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QThread::msleep(2);
    }
    return true;
}

// A leading backtick is added when missing. Empty text and a lone backtick both become the bare
// backtick, which is a symbol atom. One name gives an atom, and two or more names give a symbol
// vector.
TEST(SubscriptionTexts, BackticksAndArguments) {
    struct Case {
        const char *typed;
        const char *text;
        const char *arg; // the argument as q shows it
        int type;
    } cases[] = {
        {"", "`", "`", -KSym},
        {"`", "`", "`", -KSym},
        {"IBM", "`IBM", "`IBM", -KSym},
        {"IBM`MSFT", "`IBM`MSFT", "`IBM`MSFT", KSym},
        {"`IBM`MSFT", "`IBM`MSFT", "`IBM`MSFT", KSym},
    };
    for (const Case &c : cases) {
        const QString text = SubscriptionSymbolsText(QString::fromUtf8(c.typed));
        EXPECT_EQ(text, QString::fromUtf8(c.text)) << c.typed;
        K arg = SubscriptionSymbolArg(text);
        EXPECT_EQ(FormatK(arg, {}), QString::fromUtf8(c.arg)) << c.typed;
        EXPECT_EQ(arg->t, c.type) << c.typed;
        r0(arg);
    }
    EXPECT_EQ(SubscriptionTableText(QStringLiteral("trade")), QStringLiteral("`trade"));
    EXPECT_EQ(SubscriptionTableText(QStringLiteral("`trade")), QStringLiteral("`trade"));
}

// A reply is either one (name; table) pair or a list of such pairs; for a list, only the first
// pair's table is read. In "three pairs", the schema is a's three rows, and c's keyed table is not
// looked at. One bad item makes the whole list unrecognised.
TEST(SubscribeReplyShapes, ListOfPairsFirstThenPair) {
    struct Case {
        const char *what;
        std::function<K()> make;
        SubscribeReply::Status status;
        int64_t schemaRows; // rows of the key (or only) table; -1 when none
        bool keyed;
    } cases[] = {
        {"pair", [] { return knk(2, ks("trade"), longTable({})); }, SubscribeReply::Subscribed, 0, false},
        {"keyed pair", [] { return knk(2, ks("quote"), keyedTable()); }, SubscribeReply::Subscribed, 1, true},
        {"one pair in a list", [] { return knk(1, knk(2, ks("trade"), longTable({7}))); },
         SubscribeReply::Subscribed, 1, false},
        {"two pairs",
         [] {
             return knk(2, knk(2, ks("a"), longTable({1, 2})), knk(2, ks("b"), longTable({})));
         },
         SubscribeReply::Subscribed, 2, false},
        {"three pairs",
         [] {
             return knk(3, knk(2, ks("a"), longTable({1, 2, 3})), knk(2, ks("b"), longTable({})),
                        knk(2, ks("c"), keyedTable()));
         },
         SubscribeReply::Subscribed, 3, false},
        {"q error", [] { return krr("trade"); }, SubscribeReply::ErrorReply, -1, false},
        {"generic null", [] { return kprim(KUnary, 0); }, SubscribeReply::Unrecognised, -1, false},
        {"pair of a list", [] { return knk(2, ks("trade"), ktn(KLong, 3)); }, SubscribeReply::Unrecognised,
         -1, false},
        {"two longs", [] { return knk(2, kj(1), kj(2)); }, SubscribeReply::Unrecognised, -1, false},
        {"empty list", [] { return ktn(KMixed, 0); }, SubscribeReply::Unrecognised, -1, false},
        {"a list with a bad pair", [] { return knk(2, knk(2, ks("a"), longTable({})), kj(3)); },
         SubscribeReply::Unrecognised, -1, false},
    };
    for (const Case &c : cases) {
        K reply = c.make();
        const SubscribeReply r = ReadSubscribeReply(reply);
        // The reply is released before r is checked, so the SubscribeReply holds its own
        // references to the tables.
        r0(reply);
        EXPECT_EQ(r.status, c.status) << c.what;
        if (c.schemaRows >= 0) {
            ASSERT_TRUE(r.keys) << c.what;
            ASSERT_EQ(r.keys->t, KTable) << c.what;
            // Schema rows are counted through the length of the table's first column.
            EXPECT_EQ(kK(tableColumns(r.keys.get()))[0]->n, c.schemaRows) << c.what;
            // values is set only when the schema is a keyed table, holding the part beyond the
            // keys.
            EXPECT_EQ(bool(r.values), c.keyed) << c.what;
        } else {
            EXPECT_FALSE(r.keys) << c.what;
        }
    }
    K err = krr("trade");
    EXPECT_EQ(ReadSubscribeReply(err).text, QStringLiteral("trade"));
    r0(err);
}

// A batch is only a three-item upd list whose data is a table or a keyed table. Column lists
// without a table, end-of-day messages, messages of four items and plain symbol vectors are all
// rejected.
TEST(PublishedMessages, OnlyTableDataIsABatch) {
    struct Case {
        const char *what;
        std::function<K()> make;
        bool batch;
    } cases[] = {
        {"upd with a table", [] { return update(longTable({1})); }, true},
        {"upd with a keyed table", [] { return update(keyedTable()); }, true},
        {"end of day", [] { return knk(2, ks(".u.end"), kd(9000)); }, false},
        {"upd with columns", [] { return update(knk(1, ktn(KLong, 2))); }, false},
        {"four items", [] { return knk(4, ks("upd"), ks("t"), longTable({}), kj(1)); }, false},
        {"a symbol vector of three",
         [] {
             return symList({"a", "b", "c"});
         },
         false},
    };
    for (const Case &c : cases) {
        K m = c.make();
        EXPECT_EQ(PublishedData(m) != nullptr, c.batch) << c.what;
        r0(m);
    }
}

class SubscriptionTest : public ::testing::Test {
  protected:
    QString instance() const { return QStringLiteral("`:127.0.0.1:%1").arg(server.port()); }
    // Connects and subscribes to `trade with the schema reply given.
    void subscribe(CSubscription &sub, K reply) {
        // Connect returns a positive handle; the .u.sub reply is scripted first, since Subscribe
        // waits for it.
        server.script(".u.sub", FakeQServer::Reply::value(reply));
        ASSERT_GT(sub.Connect(instance()), 0);
        ASSERT_EQ(sub.Subscribe(QStringLiteral("`trade"), QStringLiteral("`")).status,
                  SubscribeReply::Subscribed);
    }

    test::TempHome home;
    FakeQServer server;
};

TEST_F(SubscriptionTest, SubSendsTableAndSymbolsAsArguments) {
    CSubscription sub;
    subscribe(sub, knk(2, ks("trade"), longTable({})));
    server.script(".u.sub", FakeQServer::Reply::value(knk(2, ks("trade"), longTable({}))));
    // The table name holds a semicolon; it is still sent as one symbol.
    EXPECT_EQ(sub.Subscribe(QStringLiteral("`tr;ade"), QStringLiteral("`IBM`MSFT")).status,
              SubscribeReply::Subscribed);
    const auto received = server.received();
    ASSERT_EQ(received.size(), 2u);
    const char *expected[] = {"(\".u.sub\";`trade;`)", "(\".u.sub\";`tr;ade;`IBM`MSFT)"};
    for (int i = 0; i < 2; ++i) {
        // Type 1 is kdb+'s synchronous message, as Subscribe waits for the schema reply.
        EXPECT_EQ(received[i].type, 1);
        K v = received[i].value();
        ASSERT_TRUE(v && v->t == KMixed && v->n == 3);
        EXPECT_EQ(charView(kK(v)[0]), ".u.sub");
        // The name travels as a symbol, whatever it holds: nothing is parsed.
        EXPECT_EQ(kK(v)[1]->t, -KSym);
        // The expected text is built by splicing the symbol's own text, so `tr;ade matches only if
        // it arrived as one symbol and was not split.
        EXPECT_EQ(
            QStringLiteral("(\".u.sub\";`%1;%2)").arg(QString::fromUtf8(kK(v)[1]->s), FormatK(kK(v)[2], {})),
            QString::fromUtf8(expected[i]));
        r0(v);
    }
    EXPECT_EQ(sub.table(), QStringLiteral("`tr;ade"));
    EXPECT_EQ(sub.symbols(), QStringLiteral("`IBM`MSFT"));
}

TEST_F(SubscriptionTest, ErrorReplyIsReportedAndNoThreadRuns) {
    server.script(".u.sub", FakeQServer::Reply::error("trade"));
    CSubscription sub;
    ASSERT_GT(sub.Connect(instance()), 0);
    const SubscribeReply r = sub.Subscribe(QStringLiteral("`trade"), QStringLiteral("`"));
    EXPECT_EQ(r.status, SubscribeReply::ErrorReply);
    EXPECT_EQ(r.text, QStringLiteral("trade"));
    // An error reply leaves the subscription unsubscribed.
    EXPECT_FALSE(sub.IsSubscribed());
}

TEST_F(SubscriptionTest, NewestBatchKeptOtherShapesSkipped) {
    CSubscription sub;
    subscribe(sub, knk(2, ks("trade"), longTable({})));
    std::atomic<int> ready{0};
    // The first callback runs when the mailbox goes from empty to holding a batch, and the second
    // when the thread ends. A second StartReceiving is refused.
    ASSERT_TRUE(sub.StartReceiving({[&] { ++ready; }, {}}));
    EXPECT_FALSE(sub.StartReceiving({})); // one thread per subscription

    server.publish(update(longTable({1})));
    ASSERT_TRUE(waitUntil([&] { return sub.received() == 1; }, 5000));
    auto first = sub.TakeLatest();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->number, 1u);
    EXPECT_EQ(kJ(kK(tableColumns(first->data.get()))[0])[0], 1);

    // An end-of-day message and a batch of no table are skipped; the thread
    // goes on.
    server.publish(knk(2, ks(".u.end"), kd(9000)));
    server.publish(update(knk(1, ktn(KLong, 2))));
    for (int64_t v = 2; v <= 50; ++v) server.publish(update(longTable({v})));
    // received counts only batches: 1 plus the 49 of values 2 to 50. The two other messages are
    // counted as skipped.
    ASSERT_TRUE(waitUntil([&] { return sub.received() == 50; }, 5000));
    EXPECT_EQ(sub.skippedMessages(), 2u);
    EXPECT_TRUE(sub.IsSubscribed());
    auto last = sub.TakeLatest();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->number, 50u);
    EXPECT_EQ(kJ(kK(tableColumns(last->data.get()))[0])[0], 50);
    // Batches that arrive before the previous one is taken overwrite it: 50 - 1 - 1 = 48 were
    // dropped between the two takes.
    EXPECT_EQ(last->number - first->number - 1, last->skipped);
    EXPECT_FALSE(sub.TakeLatest());
    // The mailbox went from empty to full twice at least, never once per batch.
    EXPECT_GE(ready.load(), 2);
    EXPECT_LT(ready.load(), 50);
    // The batch taken is the reader's alone: the receiver keeps no copy.
    EXPECT_EQ(last->data.useCount(), 1);
    EXPECT_EQ(last->data->r, 0);
}

TEST_F(SubscriptionTest, PublisherClosingEndsTheThreadAndClosesTheHandle) {
    CSubscription sub;
    subscribe(sub, knk(2, ks("trade"), longTable({})));
    std::atomic<bool> ended{false};
    std::string reason;
    ASSERT_TRUE(sub.StartReceiving({{}, [&](const std::string &why) {
                                        reason = why;
                                        ended = true;
                                    }}));
    server.publish(update(longTable({1})));
    ASSERT_TRUE(waitUntil([&] { return sub.received() == 1; }, 5000));
    // Cutting every connection makes the blocked read fail, which ends the thread with a reason.
    server.dropConnections();
    ASSERT_TRUE(waitUntil([&] { return ended.load(); }, 5000));
    EXPECT_FALSE(sub.IsSubscribed());
    // The handle is closed and reset to -1 when the thread ends.
    EXPECT_EQ(sub.handle(), -1);
    EXPECT_FALSE(reason.empty());
    // The last batch stays to be read.
    EXPECT_TRUE(sub.TakeLatest());
}

TEST_F(SubscriptionTest, UnsubscribeEndsABlockedReadAndForgets) {
    CSubscription sub;
    subscribe(sub, knk(2, ks("trade"), longTable({})));
    ASSERT_TRUE(sub.StartReceiving({}));
    ASSERT_TRUE(server.waitForConnections(1, 2000));
    server.publish(update(longTable({1})));
    ASSERT_TRUE(waitUntil([&] { return sub.received() == 1; }, 5000));
    // The publisher is silent now: the thread is blocked in its read.
    sub.Unsubscribe();
    EXPECT_FALSE(sub.IsSubscribed());
    EXPECT_EQ(sub.handle(), -1);
    EXPECT_FALSE(sub.TakeLatest());
    EXPECT_TRUE(sub.table().isEmpty());
    EXPECT_TRUE(sub.symbols().isEmpty());
    // The server sees the connection close.
    EXPECT_TRUE(server.waitForConnections(0, 2000));
    sub.Unsubscribe(); // nothing when not subscribed
}

TEST_F(SubscriptionTest, TableListFromUT) {
    // The table list is read from the .u.t reply. Anything but a symbol list, an error reply, or
    // an empty instance yields an empty list.
    server.script(".u.t", FakeQServer::Reply::value(symList({"quote", "trade"})));
    EXPECT_EQ(CSubscription::TableList(instance()), (QStringList{"quote", "trade"}));
    server.script(".u.t", FakeQServer::Reply::value(kj(1)));
    EXPECT_TRUE(CSubscription::TableList(instance()).isEmpty());
    server.script(".u.t", FakeQServer::Reply::error("u.t"));
    EXPECT_TRUE(CSubscription::TableList(instance()).isEmpty());
    EXPECT_TRUE(CSubscription::TableList(QString()).isEmpty());
}

} // namespace
