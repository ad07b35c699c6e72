// Keys as the user sets them: the Keyboard page of Settings refuses a key
// another command has, stores the keys that changed and the next start
// uses them (window shortcuts and the editor's own keys alike); the keys
// that move between documents and focus the panes; F2 in the Server View.
#include "app/keyboard_page.h"
#include "app/main_frame.h"

#include "editor/editor_commands.h"
#include "editor/editor_module.h"
#include "editor/korvane_view.h"
#include "servers/server_view.h"
#include "support/temp_home.h"
#include "ui/prompt.h"

#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QFile>
#include <QKeyEvent>
#include <QKeySequenceEdit>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace tolvex;

namespace {

class KeysTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QFile f(home.file("Servers.cfg"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("`:127.0.0.1:5001::`Prod`rdb\r\n`:127.0.0.1:5002::`Prod`hdb\r\n");
    }
    test::TempHome home;
};

QKeySequence seq(const char *text) {
    return QKeySequence(QString::fromLatin1(text), QKeySequence::PortableText);
}

// The editor command a key press would run.
QString editorCommandFor(const QKeySequence &k) {
    const QKeyCombination c = k[0];
    QKeyEvent event(QEvent::KeyPress, c.key(), c.keyboardModifiers());
    const EditorCommand *cmd = EditorCommandForKey(&event);
    return cmd ? QString::fromLatin1(cmd->spec.id) : QString();
}

} // namespace

TEST_F(KeysTest, TheKeyEditorRefusesConflictsAndItsKeysSurviveARestart) {
    {
        CMainFrame frame;
        CKeyboardPage page(frame.workbench().commands(), frame.ReservedKeys());
        ASSERT_TRUE(page.selectCommand(QStringLiteral("NewDocument")));
        EXPECT_EQ(page.keysOf(QStringLiteral("NewDocument")), QList<QKeySequence>{seq("Ctrl+N")});

        // Another command's key, one of the editor's rules, one of the
        // Debugger window's: each refused, with the owner named.
        struct Case {
            const char *key;
            const char *owner;
        };
        for (const Case &c : {Case{"Ctrl+E", "Execute Selection"}, Case{"Ctrl+S", "Save"},
                              Case{"Tab", "Editor"}, Case{"F11", "Debugger window"}}) {
            page.keyEdit()->setKeySequence(seq(c.key));
            EXPECT_FALSE(page.findChild<QPushButton *>("assignKey")->isEnabled()) << c.key;
            EXPECT_TRUE(page.conflictText().contains(QLatin1String(c.owner)))
                << page.conflictText().toStdString();
            EXPECT_FALSE(page.assignKey(seq(c.key))) << c.key;
            EXPECT_TRUE(page.conflictText().contains(QLatin1String(c.owner))) << c.key;
            EXPECT_EQ(page.keysOf(QStringLiteral("NewDocument")), QList<QKeySequence>{seq("Ctrl+N")});
        }

        // A free key is taken; the command's old key is free then.
        EXPECT_TRUE(page.assignKey(seq("Ctrl+Alt+N")));
        ASSERT_TRUE(page.selectCommand(QStringLiteral("ExecuteSelection")));
        EXPECT_TRUE(page.assignKey(seq("Ctrl+N")));
        page.store();
        EXPECT_EQ(frame.Action(QStringLiteral("NewDocument"))->shortcuts(),
                  QList<QKeySequence>{seq("Ctrl+Alt+N")});
        EXPECT_EQ(frame.Action(QStringLiteral("ExecuteSelection"))->shortcuts(),
                  QList<QKeySequence>{seq("Ctrl+N")});
        // Only what differs from the commands' own keys is stored.
        EXPECT_EQ(user_keys::load().size(), 2);
    }
    {
        // The next start: the window's shortcut and the editor's key.
        CMainFrame frame;
        EXPECT_EQ(frame.Action(QStringLiteral("NewDocument"))->shortcut(), seq("Ctrl+Alt+N"));
        EXPECT_EQ(editorCommandFor(seq("Ctrl+N")), "ExecuteSelection");
        EXPECT_EQ(editorCommandFor(seq("Ctrl+E")), "");

        // Cancel keeps the stored keys; Reset All and OK bring the own ones
        // back and leave nothing stored.
        CKeyboardPage page(frame.workbench().commands(), frame.ReservedKeys());
        page.resetAll();
        page.load();
        EXPECT_EQ(page.keysOf(QStringLiteral("NewDocument")), QList<QKeySequence>{seq("Ctrl+Alt+N")});
        page.resetAll();
        page.store();
        EXPECT_TRUE(user_keys::load().isEmpty());
        EXPECT_EQ(frame.Action(QStringLiteral("NewDocument"))->shortcut(), seq("Ctrl+N"));
        EXPECT_EQ(editorCommandFor(seq("Ctrl+E")), "ExecuteSelection");
    }
}

TEST_F(KeysTest, ResetGivesBackOnlyTheKeysNoOtherCommandTookAndRemoveFreesThem) {
    CMainFrame frame;
    CKeyboardPage page(frame.workbench().commands(), frame.ReservedKeys());
    ASSERT_TRUE(page.selectCommand(QStringLiteral("NewDocument")));
    page.removeKeys();
    EXPECT_TRUE(page.keysOf(QStringLiteral("NewDocument")).isEmpty());
    ASSERT_TRUE(page.selectCommand(QStringLiteral("OpenDocument")));
    EXPECT_TRUE(page.assignKey(seq("Ctrl+N")));
    ASSERT_TRUE(page.selectCommand(QStringLiteral("NewDocument")));
    page.resetKeys();
    EXPECT_TRUE(page.keysOf(QStringLiteral("NewDocument")).isEmpty());
    EXPECT_FALSE(page.conflictText().isEmpty());
    // The filter narrows the list to the matching commands.
    EXPECT_GE(page.filter(QStringLiteral("document")), 2);
    EXPECT_EQ(page.filter(QStringLiteral("no such command at all")), 0);
}

TEST_F(KeysTest, DocumentTabsAndPanesByKey) {
    CMainFrame frame;
    frame.show();
    QApplication::setActiveWindow(&frame);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
    CommandTable &t = frame.workbench().commands();
    auto *ws = frame.workbench().service<EditorWorkspace>();
    ASSERT_TRUE(t.trigger(QStringLiteral("NewDocument")));
    ASSERT_TRUE(t.trigger(QStringLiteral("NewDocument")));
    ASSERT_TRUE(t.trigger(QStringLiteral("NewDocument")));
    const QList<QMdiSubWindow *> tabs = ws->area()->subWindowList();
    ASSERT_GE(tabs.size(), 3);
    ws->area()->setActiveSubWindow(tabs.last());
    CKorvaneView *editor = ws->ActiveEditor();
    ASSERT_NE(editor, nullptr);
    editor->setFocus();
    // Ctrl+PgUp from inside the editor: the tab before; Ctrl+PgDown back.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageUp, Qt::ControlModifier);
    EXPECT_EQ(ws->area()->activeSubWindow(), tabs[tabs.size() - 2]);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageDown, Qt::ControlModifier);
    EXPECT_EQ(ws->area()->activeSubWindow(), tabs.last());

    // A key for each pane: the focus goes into the pane; Alt+0 back to the
    // editor.
    auto *serverPane = frame.findChild<QDockWidget *>(QStringLiteral("ServerViewPane"));
    ASSERT_NE(serverPane, nullptr);
    QAction *focusServers = frame.Action(QStringLiteral("FocusServerViewPane"));
    ASSERT_NE(focusServers, nullptr);
    ASSERT_FALSE(focusServers->shortcut().isEmpty());
    QTest::keySequence(QApplication::focusWidget(), focusServers->shortcut());
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_TRUE(serverPane->isAncestorOf(QApplication::focusWidget()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_0, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), ws->ActiveEditor());
}

TEST_F(KeysTest, F2RenamesAServerInPlace) {
    QStringList asked;
    Prompt::setHandler([&asked](const PromptRequest &r) {
        asked << r.text;
        return PromptAnswer{};
    });
    CMainFrame frame;
    frame.show();
    QApplication::setActiveWindow(&frame);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
    auto *view = frame.workbench().service<servers::CServerView>();
    ASSERT_NE(view, nullptr);
    QTreeWidget *tree = view->Tree();
    QTreeWidgetItem *rdb = nullptr;
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if ((*it)->text(0).startsWith("rdb(")) rdb = *it;
    ASSERT_NE(rdb, nullptr);
    tree->setCurrentItem(rdb);
    tree->setFocus();
    QTest::keyClick(tree, Qt::Key_F2);
    auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr) << "F2 opened no editor";
    EXPECT_EQ(editor->text(), "rdb"); // the name alone
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("rdb-east"));
    QTest::keyClick(editor, Qt::Key_Return);
    QTest::qWait(50);
    EXPECT_EQ(view->ServerMap().value(QStringLiteral("`Prod`rdb-east")),
              QStringLiteral("`:127.0.0.1:5001::"));
    EXPECT_FALSE(view->ServerMap().contains(QStringLiteral("`Prod`rdb")));
    EXPECT_TRUE(asked.isEmpty()) << asked.join("\n").toStdString();
    Prompt::setHandler(nullptr);
    QFile f(home.file("Servers.cfg"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray stored = f.readAll();
    EXPECT_TRUE(stored.contains("`:127.0.0.1:5001::`Prod`rdb-east")) << stored.toStdString();
    EXPECT_TRUE(stored.contains("`:127.0.0.1:5002::`Prod`hdb")) << stored.toStdString();
}
