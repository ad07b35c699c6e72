// The main window asks the namespace service for builds: after connecting
// when QLoadNSOnConnect is on, after a query when QRefreshNamespace is on,
// never otherwise; the builds use a connection of their own.
#include "app/main_frame.h"

#include "base/settings.h"
#include "explorer/namespace_service.h"
#include "kdb/query_runner.h"
#include "support/connect_wait.h"
#include "support/fake_namespace.h"
#include "support/fake_q_server.h"
#include "support/temp_home.h"
#include "ui/prompt.h"
#include "workbench/active_connection.h"
#include "workbench/workbench.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

using namespace tolvex;
using tolvex::test::FakeNamespace;
using tolvex::test::FakeQServer;

namespace {

using tolvex::test::waitFor;

} // namespace

// One window is reused across three phases, switching settings between them: both off, then load
// on connect, then refresh after queries.
TEST(NamespaceRefresh, OnConnectAndAfterQueriesAsTheSettingsSay) {
    tolvex::test::TempHome home;
    QFile f(home.file("Servers.cfg"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    Prompt::setHandler([](const PromptRequest &) {
        PromptAnswer a;
        a.button = QMessageBox::Yes;
        return a;
    });
    FakeQServer server;
    FakeNamespace ns;
    // The fake answers namespace queries from this description: a root space with one variable v,
    // which the server's responder serves.
    ns.space("", {{".Tables", {}}, {".Functions", {}}, {".Variables", {"v"}}});
    ns.variable("v", kdb::KLong, 3, 33);
    server.setResponder(ns.responder());
    const QString conn = QString("`:127.0.0.1:%1").arg(server.port());

    auto frame = std::make_unique<CMainFrame>();
    NamespaceService *service = frame->workbench().service<NamespaceService>();
    ActiveConnection &link = frame->connection();
    QueryRunner &runner = frame->workbench().runner();
    ASSERT_TRUE(service);

    // Both off: connecting and querying build nothing.
    ASSERT_GT(test::connectAndWait(link, conn), 0);
    runner.runQuery("1+1", 1, false);
    ASSERT_TRUE(waitFor([&] { return !runner.isRunning(); }));
    // Waiting on a condition that never holds is a fixed 200 ms pause, giving any build that was
    // started by mistake time to reach the server.
    waitFor([] { return false; }, 200);
    EXPECT_EQ(ns.count(FakeNamespace::Namespaces), 0);
    EXPECT_FALSE(service->Model());

    WriteSettingInt(key::QLoadNSOnConnect, 1);
    // Disconnect first so the next connect is a new one, which triggers the load on connect.
    link.Disconnect();
    ASSERT_GT(test::connectAndWait(link, conn), 0);
    ASSERT_TRUE(waitFor([&] { return service->BuildsFinished() == 1; }));
    ASSERT_TRUE(service->Model());
    EXPECT_TRUE(service->Model()->Find("v"));

    WriteSettingInt(key::QRefreshNamespace, 1);
    runner.runQuery("1+1", 1, false);
    ASSERT_TRUE(waitFor([&] { return service->BuildsFinished() == 2; }));
    // Two namespace requests, one for each finished build.
    EXPECT_EQ(ns.count(FakeNamespace::Namespaces), 2);

    // The user's queries and the builds never share a connection.
    int userConnection = 0;
    // The connection that carried the user's 1+1 is found first; every build query must arrive on
    // a different one.
    for (const auto &m : server.received())
        if (m.query == "1+1") userConnection = m.connection;
    for (const auto &m : server.received())
        if (m.query.find(".z.tolvex.ns.") != std::string::npos) {
            EXPECT_NE(m.connection, userConnection);
        }
    // The window is closed while the server and home still exist.
    frame.reset();
}
