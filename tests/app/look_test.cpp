// The window as a new user meets it: the Query menu and the run and stop
// buttons, a run with no server said in the status bar, the keyboard
// shortcuts list from the command table, the first start filling the
// screen and a saved window brought back on screen, and the dark look's
// editor colours.
#include "app/keyboard_shortcuts.h"
#include "app/main_frame.h"
#include "editor/editor_module.h"
#include "editor/korvane_view.h"
#include "kdb/query_runner.h"
#include "support/connect_wait.h"
#include "support/fake_q_server.h"
#include "support/temp_home.h"
#include "ui/fonts_colors.h"
#include "ui/icons.h"
#include "ui/prompt.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QToolBar>

#include <gtest/gtest.h>

#include <memory>

using namespace tolvex;
using tolvex::test::FakeQServer;

namespace {

using tolvex::test::waitFor;

// Each test gets a temporary home with an empty server list, a handler that answers Yes, and a
// shown main frame.
class LookTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QFile f(home.file("Servers.cfg"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.close();
        Prompt::setHandler([](const PromptRequest &) { return PromptAnswer{QMessageBox::Yes, {}}; });
        frame = std::make_unique<CMainFrame>();
        frame->show();
    }
    void TearDown() override { frame.reset(); }
    EditorWorkspace *editors() { return frame->workbench().service<EditorWorkspace>(); }
    // The text of the frame's message pane, where the run and stop checks read the status.
    QString message() { return frame->PaneText(CMainFrame::MessagePane); }

    test::TempHome home;
    // Held by pointer so a test can destroy the window and build a new one, as the saved-window
    // test does.
    std::unique_ptr<CMainFrame> frame;
};

} // namespace

TEST_F(LookTest, QueryMenuAndToolBarRunAndStop) {
    QStringList menu;
    for (QAction *a : frame->workbench().commands().menu("&Query")->actions())
        if (!a->isSeparator()) menu << a->objectName();
    EXPECT_EQ(menu.mid(0, 2), QStringList({"ExecuteLine", "ExecuteSelection"}));
    EXPECT_EQ(menu.back(), "StopQuery");

    auto *bar = frame->findChild<QToolBar *>("MainToolBar");
    ASSERT_NE(bar, nullptr);
    QStringList buttons;
    for (QAction *a : bar->actions()) {
        // Actions with no object name are skipped, along with their icon and tooltip checks.
        if (a->isSeparator() || !a->objectName().size()) continue;
        buttons << a->objectName();
        EXPECT_FALSE(a->icon().isNull()) << a->objectName().toStdString();
        EXPECT_FALSE(a->toolTip().isEmpty()) << a->objectName().toStdString();
    }
    // Stop sits right after the run buttons.
    const qsizetype stop = buttons.indexOf("StopQuery");
    // indexOf gives -1 when Stop is missing, and 0 would leave no button before it, so this guards
    // the stop - 1 index.
    ASSERT_GT(stop, 0);
    EXPECT_TRUE(buttons[stop - 1].startsWith("Execute"));

    // Off while idle; on while a query runs; abandoning keeps the link.
    FakeQServer server;
    // The query "slow" gets a scripted reply; the checks below need it still running when Stop is
    // triggered.
    server.script("slow", FakeQServer::Reply::value(kdb::kj(42), 3000));
    ActiveConnection &link = frame->connection();
    link.ConnectToServer(QString("`:127.0.0.1:%1").arg(server.port()), false);
    ASSERT_TRUE(waitFor([&] { return link.IsConnected(); }));
    QAction *stopAction = frame->Action("StopQuery");
    // The tick is called by hand before each look at the Stop action's enabled state.
    frame->TimerTick();
    EXPECT_FALSE(stopAction->isEnabled());
    frame->workbench().runner().runQuery("slow", 1, false);
    frame->TimerTick();
    EXPECT_TRUE(stopAction->isEnabled());
    ASSERT_TRUE(frame->workbench().commands().trigger("StopQuery"));
    EXPECT_EQ(message(), "Query abandoned");
    // After abandoning, the runner turns idle while the link to the server stays up.
    ASSERT_TRUE(waitFor([&] { return !frame->workbench().runner().isRunning(); }));
    EXPECT_TRUE(waitFor([&] { return link.Link().isConnected(); }));
    frame->TimerTick();
    EXPECT_FALSE(stopAction->isEnabled());
}

TEST_F(LookTest, RunningWithNoServerSaysSo) {
    CKorvaneView *e = editors()->NewEditor();
    e->setPlainText("1+1");
    QTest::keyClick(e, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(message(), "No active server: connect to a server to run queries");
    // Ctrl+E on the selection must give the same message as Ctrl+Return.
    frame->TimerTick();
    e->selectAll();
    QTest::keyClick(e, Qt::Key_E, Qt::ControlModifier);
    EXPECT_EQ(message(), "No active server: connect to a server to run queries");
    // An empty line is nothing to run, server or not.
    e->setPlainText("");
    frame->workbench().commands().trigger("EditSelectAll");
    // "x" is a marker: if Ctrl+Return on the empty line wrote any message, the pane would no
    // longer read "x".
    emit frame->workbench().statusMessage("x");
    QTest::keyClick(e, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(message(), "x");
}

TEST_F(LookTest, KeyboardShortcutsListComesFromTheCommandTable) {
    const CommandTable &t = frame->workbench().commands();
    const QString text = KeyboardShortcutsText(t);
    const QStringList lines = text.split('\n');
    const qsizetype query = lines.indexOf("Query");
    ASSERT_GE(query, 0) << text.toStdString();
    // Each line is the command's name, a tab, and then its keys, each followed by "; ".
    EXPECT_TRUE(lines[query + 1].startsWith("Execute Line\tCtrl+Return; ")) << text.toStdString();
    // Every command with keys and a name is listed once.
    for (const QString &id : t.ids()) {
        const CommandSpec *s = t.spec(id);
        const QString name = PlainCommandText(QString::fromUtf8(s->text));
        // Commands whose keys string is empty or whose plain name is empty are not listed, so they
        // are skipped.
        if (!*s->keys || name.isEmpty()) continue;
        // The escaped name, anchored at the start and followed by a tab, must match exactly one
        // line, even when the name holds regex characters.
        EXPECT_EQ(lines.filter(QRegularExpression("^" + QRegularExpression::escape(name) + "\t")).size(), 1)
            << name.toStdString();
    }
    ASSERT_TRUE(frame->workbench().commands().trigger("KeyboardShortcuts"));
    QWidget *dlg = nullptr;
    // The dialog is found among the visible top-level widgets by object name and closed so it does
    // not outlive the test.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == "KeyboardShortcuts" && w->isVisible()) dlg = w;
    ASSERT_NE(dlg, nullptr);
    dlg->close();
}

TEST_F(LookTest, FirstStartFillsTheScreenAndASavedWindowComesBackOnIt) {
    // Read before RestoreWorkspace so both halves compare against the same available area.
    const QRect avail = frame->screen()->availableGeometry();
    frame->RestoreWorkspace(); // nothing saved yet
    EXPECT_TRUE(frame->windowState() & Qt::WindowMaximized);
    EXPECT_TRUE(avail.contains(frame->geometry())) << frame->geometry().width();

    // A window saved larger than this screen and partly off it.
    frame->setWindowState(Qt::WindowNoState);
    // 400 wider and 300 taller than the area, and shifted by 200 and 300, so it runs past the
    // right and bottom edges by 600 each.
    frame->setGeometry(avail.left() + 200, avail.top() + 300, avail.width() + 400, avail.height() + 300);
    // Saved, destroyed and rebuilt, so the new frame sees only what was stored.
    frame->SaveWorkspace();
    frame.reset();
    frame = std::make_unique<CMainFrame>();
    frame->RestoreWorkspace();
    frame->show();
    // The wait's result is not asserted; the check below reports the geometry if the window never
    // fits.
    waitFor([&] { return avail.contains(frame->frameGeometry()); }, 1000);
    EXPECT_TRUE(avail.contains(frame->frameGeometry()))
        << frame->frameGeometry().x() << "," << frame->frameGeometry().y() << " "
        << frame->frameGeometry().width() << "x" << frame->frameGeometry().height();
}

TEST_F(LookTest, DarkLookDarkensTheEditorDefaultsButNotTheUsersColours) {
    // A user colour is set for comments so the test can tell the look's defaults from the user's
    // own choices.
    CFontsColors &fc = FontsColors();
    fc.Load();
    fc.setColor(ceComment, Rgb(1, 2, 3));
    ASSERT_TRUE(frame->workbench().commands().trigger("ApplicationLook211"));
    EXPECT_EQ(fc.color(ceBackground), CFontsColors::darkDefaultColor(ceBackground));
    EXPECT_EQ(fc.color(ceDefault), CFontsColors::darkDefaultColor(ceDefault));
    // The grid's rows go dark with the rest.
    EXPECT_LT(CFontsColors::ToQColor(fc.color(ceOddRowsBackground)).lightness(), 80);
    EXPECT_LT(CFontsColors::ToQColor(fc.color(ceKeyEvenRowsBackground)).lightness(), 80);
    EXPECT_EQ(fc.color(ceComment), Rgb(1, 2, 3));
    EXPECT_TRUE(Icons::ThemeName().endsWith("dark"));
    EXPECT_LT(QApplication::palette().color(QPalette::Base).lightness(), 60);
    // The look's defaults are not stored as the user's choice.
    fc.Store();
    ASSERT_TRUE(frame->workbench().commands().trigger("ApplicationLook210"));
    EXPECT_EQ(fc.color(ceBackground), CFontsColors::factoryColor(ceBackground));
    EXPECT_EQ(fc.color(ceComment), Rgb(1, 2, 3));
    fc.Load();
    EXPECT_EQ(fc.color(ceBackground), CFontsColors::factoryColor(ceBackground));
    EXPECT_FALSE(Icons::ThemeName().endsWith("dark"));
}
