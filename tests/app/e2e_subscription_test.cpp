// The real tolvex program's subscription window driven through the hook's
// set and click steps against a fake tickerplant that speaks u.q's
// protocol: .u.sub answers (table; empty schema) for a known table and
// signals the name of an unknown one; updates go out asynchronously as
// (`upd; table; rows), only the subscriber's symbols.
#include "support/fake_q_server.h"
#include "support/workbench_process.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

using kdb::K;
using tolvex::test::BuiltProgram;
using tolvex::test::FakeQServer;
using tolvex::test::WorkbenchHome;

namespace {

// Builds a symbol list of the given names; ss interns each string as a q symbol.
K symList(const std::vector<std::string> &names) {
    K x = kdb::ktn(kdb::KSym, static_cast<int64_t>(names.size()));
    for (size_t i = 0; i < names.size(); ++i) kdb::kS(x)[i] = kdb::ss(names[i].c_str());
    return x;
}

// trade: sym and size, the given rows.
K trade(const std::vector<std::pair<std::string, int64_t>> &rows) {
    // Both columns get one item per row, so with no rows the result is an empty table that still
    // carries the sym and size schema, the form .u.sub answers with. xD makes the dictionary from
    // names to columns, and xT flips it into a table.
    K sym = kdb::ktn(kdb::KSym, static_cast<int64_t>(rows.size()));
    K size = kdb::ktn(kdb::KLong, static_cast<int64_t>(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i) {
        kdb::kS(sym)[i] = kdb::ss(rows[i].first.c_str());
        kdb::kJ(size)[i] = rows[i].second;
    }
    return kdb::xT(kdb::xD(symList({"sym", "size"}), kdb::knk(2, sym, size)));
}

// A tickerplant with one table, trade.
class FakeTickerplant {
  public:
    // The responder answers only .u.sub and returns no reply of its own for any other function.
    // The publisher thread sends batches only once a subscription is in place.
    FakeTickerplant() {
        server.setResponder([this](const FakeQServer::Message &m) -> std::optional<FakeQServer::Reply> {
            if (m.function != ".u.sub") return std::nullopt;
            K v = m.value();
            std::optional<FakeQServer::Reply> reply;
            // The value must be a three-item general list whose second item is a symbol atom, the
            // table name; any other shape gets no reply.
            if (v && v->t == 0 && v->n == 3 && kdb::kK(v)[1]->t == -kdb::KSym) {
                const std::string table = kdb::kK(v)[1]->s;
                K s = kdb::kK(v)[2];
                if (table != "trade") {
                    reply = FakeQServer::Reply::error(table);
                } else {
                    // The lock guards syms and subscribed, which the publisher thread reads every
                    // 50 ms.
                    std::lock_guard l(mutex);
                    syms.clear();
                    // A symbol list adds each of its symbols, a non-empty symbol atom adds one,
                    // and the empty atom adds nothing. An empty set means every symbol to the
                    // publisher.
                    if (s->t == kdb::KSym)
                        for (int64_t i = 0; i < s->n; ++i) syms.insert(kdb::kS(s)[i]);
                    else if (s->t == -kdb::KSym && *s->s)
                        syms.insert(s->s);
                    subscribed = true;
                    reply = FakeQServer::Reply::value(kdb::knk(2, kdb::ks("trade"), trade({})));
                }
            }
            // The value is released after the checks, on every path through them.
            kdb::r0(v);
            return reply;
        });
        // Each 50 ms tick after the subscription raises n by one and gives every row that n as its
        // size. So the first tick's rows have size 1 and the second tick's rows have size 2.
        publisher = std::thread([this] {
            int64_t n = 0;
            while (!stop.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                std::vector<std::pair<std::string, int64_t>> rows;
                {
                    std::lock_guard l(mutex);
                    if (!subscribed) continue;
                    ++n;
                    // Of IBM and MSFT, only the subscribed symbols go out. With syms holding MSFT,
                    // IBM never reaches the window, which the test checks.
                    for (const char *sym : {"IBM", "MSFT"})
                        if (syms.empty() || syms.count(sym)) rows.push_back({sym, n});
                }
                // publish is called after the lock is released, and a tick with no matching symbol
                // sends nothing.
                if (!rows.empty()) server.publish(kdb::knk(3, kdb::ks("upd"), kdb::ks("trade"), trade(rows)));
            }
        });
    }
    // stop is set before the join, so the publisher leaves its loop within one 50 ms sleep. The
    // join happens before any member, server included, is destroyed.
    ~FakeTickerplant() {
        stop = true;
        publisher.join();
    }
    FakeQServer server;
    std::mutex mutex;
    // Empty means every symbol.
    std::set<std::string> syms;
    bool subscribed = false;
    // The publisher reads this without the lock.
    std::atomic<bool> stop{false};
    std::thread publisher;
};

TEST(EndToEndSubscription, SetAndClickSubscribeToAFakeTickerplant) {
    const QString tolvexExe = BuiltProgram(QStringLiteral("../src/tolvex"));
    ASSERT_TRUE(QFileInfo(tolvexExe).isExecutable()) << tolvexExe.toStdString();
    // The tickerplant starts first, because its server's port goes into the script.
    FakeTickerplant tp;

    WorkbenchHome tmp({});
    const QString wrong = tmp.file("wrong.txt"), live = tmp.file("live.txt"), after = tmp.file("after.txt");
    const QString script = tmp.file("script.txt");
    // The answer OK is queued before the click on Subscribe, so the message about the unknown
    // table is dismissed and the window goes on to the next steps.
    const tolvex::test::WorkbenchRun run =
        tolvex::test::RunWorkbench(tmp,
                                   QStringLiteral("command Test Subscription...\n"
                                                  "set Instance `:127.0.0.1:%1\n"
                                                  // An unknown table: u.q signals its name.
                                                  "set Table quote\n"
                                                  "answer OK\n"
                                                  "click Subscribe\n"
                                                  "wait-for subscription state: idle 10000\n"
                                                  "dump subscription %2\n"
                                                  "set Table trade\n"
                                                  "set Syms MSFT\n"
                                                  "click Subscribe\n"
                                                  "wait-for subscription state: subscribed 10000\n"
                                                  // A row of the grid: "MSFT<TAB>n".
                                                  "wait-for subscription MSFT\t 10000\n"
                                                  "dump subscription %3\n"
                                                  "click UnSubscribe\n"
                                                  "wait-for subscription state: idle 10000\n"
                                                  "dump subscription %4\n"
                                                  "quit\n")
                                       .arg(tp.server.port())
                                       .arg(wrong, live, after),
                                   60000);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0);

    // The failed subscription left the window idle with no batch shown and the table's name in the
    // dump.
    const QString w = tolvex::test::ReadAll(wrong);
    EXPECT_TRUE(w.contains("quote")) << w.toStdString();
    EXPECT_TRUE(w.contains("state: idle\n")) << w.toStdString();
    EXPECT_TRUE(w.contains("batches shown: 0\n")) << w.toStdString();
    const QString l = tolvex::test::ReadAll(live);
    EXPECT_TRUE(l.contains("button: UnSubscribe\n")) << l.toStdString();
    EXPECT_TRUE(l.contains("symbols: `MSFT\n")) << l.toStdString();
    EXPECT_TRUE(l.contains("state: subscribed\n")) << l.toStdString();
    // A newline before the symbol matches only the start of a grid row.
    EXPECT_TRUE(l.contains("\nMSFT\t")) << l.toStdString();
    EXPECT_FALSE(l.contains("\nIBM\t")) << l.toStdString();
    EXPECT_TRUE(tolvex::test::ReadAll(after).contains("button: Subscribe\n"));
    // The subscription went as symbols: .u.sub[`trade;`MSFT] (or a list).
    bool sawTrade = false;
    // received() lists every message the fake server got; the raw bytes are searched for the table
    // name.
    for (const FakeQServer::Message &m : tp.server.received())
        if (m.function == ".u.sub" && m.bytes.find("trade") != std::string::npos) sawTrade = true;
    EXPECT_TRUE(sawTrade);
}

} // namespace
