// In the main window as the modules compose it: after a namespace build the
// Tools menu's inventories open over its names (the `inventory` dump shows
// the open one), and a q editor's Ctrl+Space offers them.
#include "app/main_frame.h"

#include "editor/editor_module.h"
#include "editor/korvane_view.h"
#include "editor/lookup_list_box.h"
#include "explorer/inventory.h"
#include "explorer/name_snapshot.h"
#include "explorer/namespace_service.h"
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
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using namespace tolvex;
using tolvex::test::FakeNamespace;
using tolvex::test::FakeQServer;

namespace {

using tolvex::test::waitFor;

} // namespace

// The prompt handler, the empty server list and the fake namespace are all set up before the main
// frame is made.
TEST(InventoryWindow, ToolsCommandsAndAutoCompleteFollowTheBuild) {
    tolvex::test::TempHome home;
    QFile f(home.file("Servers.cfg"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // Every prompt the window raises gets Yes from this handler.
    Prompt::setHandler([](const PromptRequest &) {
        PromptAnswer a;
        a.button = QMessageBox::Yes;
        return a;
    });
    FakeQServer server;
    FakeNamespace ns;
    // Of the two root variables only vwap starts with "vw", so the completion further down has one
    // candidate.
    ns.space("", {{".Tables", {}}, {".Functions", {}}, {".Variables", {"volume", "vwap"}}});
    // The dump later expects the row "volume", "long", "3", so this third argument is what shows
    // in the inventory's third column.
    ns.variable("volume", kdb::KLong, 3, 33);
    ns.variable("vwap", kdb::KFloat, 2, 25);
    server.setResponder(ns.responder());

    auto frame = std::make_unique<CMainFrame>();
    Workbench &wb = frame->workbench();
    CommandTable &commands = wb.commands();
    // No names yet: the inventories are off.
    EXPECT_FALSE(commands.trigger(QStringLiteral("VariablesInventory")));
    ASSERT_EQ(frame->connection().ConnectToServer(QString("`:127.0.0.1:%1").arg(server.port()), false),
              ActiveConnection::ConnectRequest::Started);
    ASSERT_TRUE(waitFor([&] { return frame->connection().IsConnected(); }));
    // The cast takes the completion service to be NamesCompletion; the assert only rules out null.
    auto *names = static_cast<NamesCompletion *>(wb.service<CompletionSource>());
    ASSERT_TRUE(names);
    // Refresh does not wait for the build, so the snapshot is polled until it appears.
    wb.service<NamespaceService>()->Refresh();
    ASSERT_TRUE(waitFor([&] { return names->Snapshot() != nullptr; }));

    QString dump;
    // The rows are made on a pool thread: looked at until they are in.
    int tries = 0;
    // Each call reads the dump and, while the vwap row is missing, schedules itself again in 10
    // ms. After at most 500 tries (about 5 s) it closes the modal widget, which lets trigger
    // return.
    std::function<void()> look = [&] {
        dump = wb.dump(QStringLiteral("inventory"));
        if (!dump.contains(QStringLiteral("\nvwap\t")) && ++tries < 500) return QTimer::singleShot(10, look);
        if (QWidget *d = QApplication::activeModalWidget()) d->close();
    };
    // Queued before the trigger so it runs while the inventory is open; dump holds what was seen
    // then.
    QTimer::singleShot(0, look);
    ASSERT_TRUE(commands.trigger(QStringLiteral("VariablesInventory")));
    EXPECT_TRUE(dump.contains(QStringLiteral("\nvolume\tlong\t3\t")) &&
                dump.contains(QStringLiteral("\nvwap\t")))
        << dump.toStdString();
    // Once the inventory is closed, the dump has nothing to show.
    EXPECT_EQ(wb.dump(QStringLiteral("inventory")), "");
    EXPECT_FALSE(commands.trigger(QStringLiteral("RemoteFilesInventory"))) << "no script files";

    EditorWorkspace *ws = wb.service<EditorWorkspace>();
    ASSERT_TRUE(ws);
    CKorvaneView *editor = ws->ActiveEditor();
    // With no active editor a new one is made.
    if (!editor) editor = ws->NewEditor();
    frame->show();
    QTest::keyClicks(editor, QStringLiteral("x:vw"));
    QTest::keyClick(editor, Qt::Key_Space, Qt::ControlModifier);
    ASSERT_TRUE(editor->lookupList()->isVisible());
    EXPECT_EQ(editor->lookupList()->currentText(), "vwap");
    // Return takes the list's current entry in place of the typed prefix, so "x:vw" becomes
    // "x:vwap".
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(editor->toPlainText(), "x:vwap");
    frame.reset();
}
