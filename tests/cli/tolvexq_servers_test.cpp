// tolvexq on several servers: the replies joined into one table with a
// leading server column, the servers that failed named on standard error,
// and the exit status the worst of theirs.
#include "base/settings.h"
#include "cli/multi_server.h"
#include "support/cli_process.h"
#include "support/fake_q_server.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tolvex;
using tolvex::test::FakeQServer;

namespace {

// Builds a symbol vector from the given C strings, interning each with ss before it is stored.
kdb::K syms(std::initializer_list<const char *> v) {
    kdb::K x = kdb::ktn(kdb::KSym, static_cast<int64_t>(v.size()));
    int64_t i = 0;
    for (const char *s : v) kdb::kS(x)[i++] = kdb::ss(s);
    return x;
}

kdb::K longs(std::initializer_list<int64_t> v) {
    kdb::K x = kdb::ktn(kdb::KLong, static_cast<int64_t>(v.size()));
    int64_t i = 0;
    for (int64_t e : v) kdb::kJ(x)[i++] = e;
    return x;
}

// Builds a two-column table of sym and n; with swapped the columns come as n, sym. The first test
// uses this to check that rows from servers whose tables differ in column order are still joined
// under one header.
kdb::K trades(std::initializer_list<const char *> s, std::initializer_list<int64_t> n, bool swapped = false) {
    if (swapped) return kdb::xT(kdb::xD(syms({"n", "sym"}), kdb::knk(2, longs(n), syms(s))));
    return kdb::xT(kdb::xD(syms({"sym", "n"}), kdb::knk(2, syms(s), longs(n))));
}

using Outcome = test::CliOutcome;

class TolvexqServersTest : public ::testing::Test {
  protected:
    // Each test gets a settings file inside its own temporary folder, with a one-second connect
    // timeout so the refused and silent servers fail quickly.
    void SetUp() override {
        ASSERT_TRUE(config.isValid() && home.isValid());
        settings::setBackingFile(config.filePath("Tamzor/yxTolvex.ini"));
        WriteSettingInt(key::ConnectTimeoutSec, 1);
    }
    // Clearing the backing file keeps later tests from using this test's temporary settings file.
    void TearDown() override { settings::setBackingFile(QString()); }

    Outcome run(QStringList args) {
        test::CliRun how;
        how.configFolder = config.path();
        how.homeFolder = home.path();
        how.timeoutMs = 30000;
        return test::RunCli(QStringLiteral(TOLVEXQ_PATH), std::move(args), how);
    }
    static QString local(const FakeQServer &s) { return QStringLiteral("`:127.0.0.1:%1").arg(s.port()); }

    QTemporaryDir config;
    QTemporaryDir home;
};

TEST_F(TolvexqServersTest, TablesJoinWithAServerColumnAndFailuresSetTheStatus) {
    FakeQServer rdb, hdb, broken;
    // Accepts the connection but never answers the login, so only the connect timeout can end it.
    FakeQServer silent(FakeQServer::Options().neverAnswerHandshake());
    rdb.script("select from t", FakeQServer::Reply::value(trades({"a", "b"}, {1, 2})));
    hdb.script("select from t", FakeQServer::Reply::value(trades({"c"}, {3}, true)));
    broken.script("select from t", FakeQServer::Reply::error("t"));

    // Every server answers a table: status 0, CSV with the server column.
    const Outcome ok = run({"--csv", "--server", local(rdb), "--server", local(hdb), "select from t"});
    EXPECT_EQ(ok.exitCode, 0) << ok.err.toStdString();
    // The server column holds each connection string as typed, and rows follow the order of the
    // --server options: both of rdb's rows come before hdb's, and hdb's swapped columns are
    // printed under the sym,n header.
    EXPECT_EQ(ok.out, QStringLiteral("server,sym,n\n%1,a,1\n%1,b,2\n%2,c,3\n").arg(local(rdb), local(hdb)));

    // A q error, a refused connection and a server that never answers the
    // login: each named, the tables of the others still printed.
    const Outcome mixed = run({"--csv", "--server", local(rdb), "--server", local(broken), "--server",
                               "`:127.0.0.1:1", "--server", local(silent), "select from t"});
    // Status 2 rather than 1: the connection failures outrank the q error, since the status is the
    // worst of all servers'.
    EXPECT_EQ(mixed.exitCode, 2) << mixed.err.toStdString();
    EXPECT_EQ(mixed.out, QStringLiteral("server,sym,n\n%1,a,1\n%1,b,2\n").arg(local(rdb)));
    EXPECT_TRUE(mixed.err.contains(local(broken) + ": q error: t")) << mixed.err.toStdString();
    EXPECT_TRUE(mixed.err.contains("`:127.0.0.1:1: failed to connect")) << mixed.err.toStdString();
    EXPECT_TRUE(mixed.err.contains(local(silent) + ": timed out")) << mixed.err.toStdString();

    // Only a q error besides results: status 1.
    EXPECT_EQ(run({"--server", local(rdb), "--server", local(broken), "select from t"}).exitCode, 1);
}

TEST_F(TolvexqServersTest, AFolderOfTheServerListRunsOnEachOfItsServersWithPasswordsMasked) {
    // Server a accepts only the login bob:pw1; b has no such restriction.
    FakeQServer a(FakeQServer::Options().acceptUsers({"bob:pw1"})), b;
    a.script("count trade", FakeQServer::Reply::value(kdb::kj(10)));
    b.script("count trade", FakeQServer::Reply::value(kdb::kj(12)));
    QFile f(home.filePath("Servers.cfg"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // CRLF line ends and a comment line; each entry is a connection string followed by
    // backtick-separated folder names and a final name, and the third entry lies in Test, so it
    // must not be run.
    f.write(QStringLiteral("# estate\r\n"
                           "`:127.0.0.1:%1:bob:pw1`Prod`RDB`rdb1\r\n"
                           "`:127.0.0.1:%2`Prod`RDB`rdb2\r\n"
                           "`:127.0.0.1:1`Test`rdb9\r\n")
                .arg(a.port())
                .arg(b.port())
                .toLatin1());
    f.close();

    const Outcome o = run({"--csv", "--servers", "Prod/RDB", "count trade"});
    EXPECT_EQ(o.exitCode, 0) << o.err.toStdString();
    // Rows are labelled with the entry's folder path and name, not its connection string, which
    // keeps the password out of the output; an atom result fills a single result column.
    EXPECT_EQ(o.out, QStringLiteral("server,result\nProd/RDB/rdb1,10j\nProd/RDB/rdb2,12j\n"));
    EXPECT_FALSE(o.out.contains("pw1"));

    // Only the first entry is in folder X; `:h:2 is in Y and `:h:3 has no folder. The second
    // member of the pair keeps the full connection string, password included.
    const auto listed = cli::ServersInFolder(QByteArray("`:h:1:u:secret`X`a\n`:h:2`Y`b\n`:h:3\n"), "X");
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].first, QStringLiteral("X/a"));
    EXPECT_EQ(listed[0].second, QStringLiteral("`:h:1:u:secret"));

    // A folder that matches no server is a usage error, status 64.
    const Outcome none = run({"--servers", "Nowhere", "1"});
    EXPECT_EQ(none.exitCode, 64);
    EXPECT_TRUE(none.err.contains("no server in Nowhere")) << none.err.toStdString();
}

} // namespace
