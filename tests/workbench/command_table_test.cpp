// The command table: menus, submenus, separators and the tool bar built
// from the rows; commands found by their menu text; keys matched from the
// rows alone.
#include "workbench/command_table.h"

#include <QAction>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>

#include <memory>

#include <gtest/gtest.h>

using namespace tolvex;

namespace {

// A menu as text: one entry a line, "-" for separators, submenus indented.
QString menuText(const QMenu *m, int depth = 0) {
    QString out;
    for (QAction *a : m->actions()) {
        // Two spaces of indent per depth. A submenu Look holding Light at top level gives "Look\n
        // Light\n".
        out += QString(depth * 2, ' ');
        if (a->isSeparator()) {
            out += "-\n";
        } else {
            out += a->text() + "\n";
            // A submenu's own entry comes first, then its actions one level deeper.
            if (a->menu()) out += menuText(a->menu(), depth + 1);
        }
    }
    return out;
}

} // namespace

TEST(CommandTable, MenusAndToolBarComeFromTheRows) {
    QMainWindow w;
    CommandTable t(&w);
    // "&View/&Look" nests Look under View. The number after the menu path is the section: Exit's 1
    // after the 0 rows puts a separator before it. The rows flagged true with "look" form the
    // group checked below. NoPlace rows appear nowhere.
    t.declare({
        {"New", "&New", "Ctrl+N", InMenu | InToolBar, "&File", 0},
        {"Recent", "Recent &Files", "", InMenu, "&File", 0},
        {"Exit", "E&xit", "", InMenu, "&File", 1},
        {"Light", "&Light", "", InMenu, "&View/&Look", 0, true, "look"},
        {"Dark", "&Dark", "", InMenu, "&View/&Look", 0, true, "look"},
        {"Box", "Box", "", InToolBar, "", 5},
        {"Hidden", "Hidden", "", NoPlace},
        {"Extra", "Extra", "", InMenu, "&Extra", 0},
    });
    int runs = 0;
    t.bind("New", [&] { ++runs; });
    t.bindSubmenu("Recent", [](QMenu *m) { m->addAction("one.q"); });
    t.bind("Light", [] {});
    t.bind("Dark", [] {});
    t.bindToolBarWidget("Box", [](QToolBar *bar) { return new QLabel("box", bar); });
    // The listed menus come first in the given order; other menus (&Extra) follow in declaration
    // order. The callback's own entries (Pane) come before the rows, with a separator between
    // them.
    t.buildMenus(w.menuBar(), {"&View", "&File"}, [](const QString &menu, QMenu *m) {
        if (menu == "&View") m->addAction("Pane");
    });
    QStringList tops;
    for (QAction *a : w.menuBar()->actions()) tops << a->text();
    EXPECT_EQ(tops, QStringList({"&View", "&File", "&Extra"}));
    EXPECT_EQ(menuText(t.menu("&View")), "Pane\n-\n&Look\n  &Light\n  &Dark\n");
    EXPECT_EQ(menuText(t.menu("&File")), "&New\nRecent &Files\n-\nE&xit\n");
    QMenu *recent = t.menu("&File")->actions()[1]->menu();
    ASSERT_TRUE(recent);
    // Emitting aboutToShow runs the bindSubmenu filler, which puts "one.q" into Recent.
    emit recent->aboutToShow();
    EXPECT_EQ(menuText(recent), "one.q\n");

    QToolBar bar;
    t.buildToolBar(&bar);
    // The tool bar holds New (section 0), a separator, and the Box widget (section 5), for 3
    // actions. Menu-only rows and NoPlace rows are left out.
    ASSERT_EQ(bar.actions().size(), 3);
    EXPECT_EQ(bar.actions()[0], t.action("New"));
    EXPECT_TRUE(bar.actions()[1]->isSeparator());
    auto *box = qobject_cast<QLabel *>(bar.widgetForAction(bar.actions()[2]));
    ASSERT_TRUE(box) << "the row's widget stands in for its button";
    EXPECT_EQ(box->text(), "box");

    // Exclusive groups; keys; a row without a handler stays off.
    t.action("Light")->trigger();
    t.action("Dark")->trigger();
    EXPECT_FALSE(t.action("Light")->isChecked());
    EXPECT_EQ(t.action("New")->shortcut(), QKeySequence("Ctrl+N"));
    // Exit has no handler bound, so its action is disabled and trigger reports false.
    EXPECT_FALSE(t.action("Exit")->isEnabled());
    EXPECT_FALSE(t.trigger("Exit"));
    EXPECT_TRUE(t.trigger("New"));
    EXPECT_EQ(runs, 1);
}

TEST(CommandTable, FindsCommandsByTheirMenuTextAndUpdatesTheirState) {
    QMainWindow w;
    CommandTable t(&w);
    t.declare({{"Connected", "Connect", "", InMenu, "&Server", 0, true},
               {"SaveAs", "Save &As...", "", InMenu, "&File", 0},
               {"Amp", "Fish && &Chips", "", InMenu, "&File", 0}});
    bool connected = false;
    t.bind("Connected", [&] { connected = !connected; });
    t.onUpdate("Connected", [&](QAction *a) { a->setText(connected ? "Disconnect" : "Connect"); });
    // Lookup ignores "&" markers, and "&&" stands for a literal "&". Otherwise the text must match
    // exactly, so "Save As" without the dots finds nothing.
    ASSERT_TRUE(t.findByText("Save As..."));
    EXPECT_STREQ(t.findByText("Save As...")->id, "SaveAs");
    EXPECT_STREQ(t.findByText("Fish & Chips")->id, "Amp");
    EXPECT_EQ(t.findByText("Save As"), nullptr);
    EXPECT_TRUE(t.trigger("Connected"));
    // update runs the onUpdate callbacks. Lookup then uses the text the action shows now.
    t.update();
    EXPECT_EQ(t.action("Connected")->text(), "Disconnect");
    ASSERT_TRUE(t.findByText("Disconnect")) << "the text the action shows now";
    EXPECT_STREQ(t.findByText("Disconnect")->id, "Connected");
}

TEST(CommandTable, KeysMatchTheirRowsOnly) {
    // "Ctrl+Z;Alt+Backspace" gives two key alternatives. The cases show that the keypad modifier
    // is ignored while an extra Shift breaks the match.
    const CommandSpec undo{"Undo", "Undo", "Ctrl+Z;Alt+Backspace", EditorKeys};
    struct Case {
        int key;
        Qt::KeyboardModifiers mods;
        bool match;
    } cases[] = {
        {Qt::Key_Z, Qt::ControlModifier, true},
        {Qt::Key_Backspace, Qt::AltModifier, true},
        {Qt::Key_Z, Qt::ControlModifier | Qt::KeypadModifier, true},
        {Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, false},
        {Qt::Key_Backspace, Qt::NoModifier, false},
    };
    for (const Case &c : cases) {
        QKeyEvent e(QEvent::KeyPress, c.key, c.mods);
        EXPECT_EQ(MatchesKey(undo, &e), c.match) << c.key << " " << int(c.mods);
    }
    // The "&" marker and the text after the tab are dropped.
    EXPECT_EQ(PlainCommandText("F&ull Screen\tF11"), "Full Screen");
    // Rows whose keys the focused widget handles show them only.
    QMainWindow w;
    CommandTable t(&w);
    t.declare(StandardEditCommands());
    // The standard edit rows use WidgetShortcut, so their keys fire only in the focused widget,
    // which handles them itself.
    EXPECT_EQ(t.action("EditCopy")->shortcutContext(), Qt::WidgetShortcut);
    EXPECT_EQ(t.action("EditCopy")->shortcut(), QKeySequence::fromString("Ctrl+C"));
}

// Context-menu rows: each named menu gets its rows in order with separators
// between sections, updated as it opens; a row of two menus knows which one
// it runs from; such rows are commands like any other (found by text, run by
// id) and never reach the menu bar.
TEST(CommandTable, ContextMenusComeFromTheirRows) {
    QMainWindow w;
    CommandTable t(&w);
    // "console;results" puts Copy into both context menus. The section numbers 0 and 1 place a
    // separator before Save and Load.
    t.declare({
        {"Copy", "&Copy\tCtrl+C", "", InContextMenu, "console;results", 0},
        {"Save", "Save to Binary...", "", InContextMenu, "results", 1},
        {"Load", "Load...", "", InContextMenu, "results", 1},
        {"Other", "Other", "", InMenu, "&File", 0},
    });
    QStringList ran;
    t.bind("Copy", [&] { ran << "copy in " + t.context(); });
    t.bind("Save", [&] { ran << "save"; });
    int updates = 0;
    t.onUpdate("Save", [&](QAction *a) {
        ++updates;
        a->setEnabled(t.context() == "results");
    });
    // Context-menu rows never reach the menu bar, so only File with its single row appears.
    t.buildMenus(w.menuBar(), {"&File"});
    ASSERT_EQ(w.menuBar()->actions().size(), 1);
    EXPECT_EQ(menuText(w.menuBar()->actions()[0]->menu()), "Other\n");

    // Building the menu runs the Save update once with context "results", which enables Save. Load
    // has no handler and stays off.
    std::unique_ptr<QMenu> results(t.contextMenu("results"));
    EXPECT_EQ(menuText(results.get()), "&Copy\tCtrl+C\n-\nSave to Binary...\nLoad...\n");
    EXPECT_EQ(updates, 1);
    EXPECT_TRUE(t.action("Save")->isEnabled());
    EXPECT_FALSE(t.action("Load")->isEnabled()) << "no handler";
    EXPECT_EQ(t.contextIds("console"), QStringList{"Copy"});

    ASSERT_TRUE(t.findByText("Save to Binary..."));
    // Save is triggered by the id found from its text. Copy then runs in the context of the last
    // menu built, "results".
    EXPECT_TRUE(t.trigger(t.findByText("Save to Binary...")->id));
    EXPECT_TRUE(t.trigger("Copy"));
    // Building the console menu switches the context to "console". The next Copy runs there, and
    // Save, updated for that context, refuses to run.
    std::unique_ptr<QMenu> console(t.contextMenu("console"));
    EXPECT_EQ(menuText(console.get()), "&Copy\tCtrl+C\n");
    EXPECT_TRUE(t.trigger("Copy"));
    EXPECT_FALSE(t.trigger("Save")) << "off away from the Results tab";
    EXPECT_EQ(ran, QStringList({"save", "copy in results", "copy in console"}));
    EXPECT_TRUE(t.problems().isEmpty());
}

// Binding, updating or filling a command no row declares, or declaring one
// twice, is a mistake the table reports instead of leaving a command off.
TEST(CommandTable, UnknownAndDoubleIdsAreReported) {
    QWidget w;
    CommandTable t(&w);
    // Both problems and the ids keep a single "A" entry. problems lists the issues in the order
    // the calls were made.
    t.declare({{"A", "A"}, {"A", "Again"}});
    t.bind("A", [] {});
    t.bind("Missing", [] {});
    t.onUpdate("Gone", [](QAction *) {});
    t.bindSubmenu("NoMenu", [](QMenu *) {});
    t.bindToolBarWidget("NoBox", [](QToolBar *) { return nullptr; });
    EXPECT_EQ(t.problems(),
              QStringList({"declared twice: A", "no such command: Missing", "no such command: Gone",
                           "no such command: NoMenu", "no such command: NoBox"}));
    EXPECT_EQ(t.ids(), QStringList{"A"});
}
