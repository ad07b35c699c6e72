// The Namespace Explorer and Properties panes in the real main window: the
// tree's commands from the command table, the editor's "Lookup in
// Namespaces", activation that runs the entity as a user query, Delete
// through the prompt, and the dumps "namespace-tree" and "properties".
#include "app/main_frame.h"

#include "base/settings.h"
#include "editor/korvane_view_host.h"
#include "explorer/class_view.h"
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
#include <QTest>
#include <QThread>
#include <QTreeView>

#include <gtest/gtest.h>

using namespace tolvex;
using tolvex::test::FakeNamespace;
using tolvex::test::FakeQServer;

namespace {

using tolvex::test::waitFor;

bool received(const FakeQServer &server, const std::string &query) {
    for (const auto &m : server.received())
        if (m.query == query) return true;
    return false;
}

} // namespace

TEST(ExplorerPanes, CommandsDumpsLookupActivationAndDelete) {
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
    ns.space("", {{".Tables", {}}, {".Functions", {}}, {".Variables", {"v"}}});
    ns.space(".app", {{".app.Tables", {}}, {".app.Functions", {}}, {".app.Variables", {"cfg"}}});
    ns.variable("v", kdb::KLong, 3, 33);
    ns.variable(".app.cfg", kdb::KDict, 2, 30);
    server.setResponder(ns.responder());
    const QString conn = QString("`:127.0.0.1:%1").arg(server.port());

    auto frame = std::make_unique<CMainFrame>();
    Workbench &wb = frame->workbench();
    CommandTable &commands = wb.commands();
    auto *view = wb.service<CClassView>();
    ASSERT_TRUE(view);
    EXPECT_EQ(wb.service<NamespaceLookup>(), static_cast<NamespaceLookup *>(view));
    EXPECT_TRUE(wb.dump("namespace-tree").startsWith("Namespaces\n"));
    commands.update();
    EXPECT_FALSE(commands.trigger("NamespaceRefresh")) << "off while not connected";

    ASSERT_EQ(frame->connection().ConnectToServer(conn, false), ActiveConnection::ConnectRequest::Started);
    ASSERT_TRUE(waitFor([&] { return frame->connection().IsConnected(); }));
    commands.update();
    ASSERT_TRUE(commands.trigger("NamespaceRefresh"));
    ASSERT_TRUE(waitFor([&] { return wb.dump("namespace-tree").contains("    cfg\n"); }));
    EXPECT_EQ(wb.dump("namespace-tree"), "Namespaces\n"
                                         "  Variables\n"
                                         "    v\n"
                                         "  .app\n"
                                         "     Variables\n"
                                         "      cfg\n"
                                         "selected: \n");

    // The editor's "Lookup in Namespaces" reaches the tree; the Properties
    // pane follows.
    ASSERT_TRUE(wb.service<NamespaceLookup>()->LookupInNamespaces(".app.cfg"));
    EXPECT_TRUE(wb.dump("properties").startsWith("entity: .app.cfg\nquery: .app.cfg\n"));
    EXPECT_TRUE(wb.dump("properties").contains("Variable\n  Namespace\t.app\n  Name\tcfg\n"));
    EXPECT_FALSE(wb.service<NamespaceLookup>()->LookupInNamespaces("nothing"));

    // Activation runs the entity as the user's query.
    QTest::keyClick(view->view(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return received(server, ".app.cfg"); }));
    ASSERT_TRUE(waitFor([&] { return !wb.runner().isRunning(); }));

    // Delete from the command table, confirmed, on a connection of its own.
    commands.update();
    ASSERT_TRUE(commands.trigger("DeleteFromNamespace"));
    ASSERT_TRUE(waitFor([&] { return received(server, "delete cfg from `.app"); }));
    ASSERT_TRUE(waitFor([&] { return !wb.dump("namespace-tree").contains("    cfg\n"); }));
    frame.reset();
}
