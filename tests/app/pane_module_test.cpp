// A pane added the way every later pane is: one module function that makes
// its pane, a command and a dump name from the workbench context, and one
// line in the list of modules. The window lays it out, puts its command in
// the menus and its toggle in the View menu; the end-to-end hook finds
// both. Also: no key is bound twice in the whole program.
#include "app/keyboard_shortcuts.h"
#include "app/main_frame.h"

#include "debugger/dlg_debug.h"
#include "editor/editor_commands.h"
#include "support/temp_home.h"
#include "ui/icons.h"

#include <QAction>
#include <QDockWidget>
#include <QFile>
#include <QLabel>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>

#include <gtest/gtest.h>

#include <map>

using namespace tolvex;

namespace {

// The trivial pane: a label that shows how often its command ran.
struct Counter {
    int runs = 0;
};

void RegisterCounterPane(Workbench &wb) {
    auto *dock = new QDockWidget(QStringLiteral("Counter"), wb.window());
    dock->setObjectName(QStringLiteral("CounterPane"));
    auto *label = new QLabel(QStringLiteral("0"), dock);
    dock->setWidget(label);
    wb.addPane({dock, Qt::RightDockWidgetArea, pane_order::Watch + 1});
    wb.commands().declare({{"CountUp", "Count &up", "Ctrl+Alt+U", InMenu, "&Tools", 0}});
    auto *counter = new Counter;
    QObject::connect(dock, &QObject::destroyed, [counter] { delete counter; });
    wb.provide(counter);
    wb.commands().bind(QStringLiteral("CountUp"),
                       [counter, label] { label->setText(QString::number(++counter->runs)); });
    wb.addDump(QStringLiteral("counter"), [label] { return label->text() + QLatin1Char('\n'); });
}

class PaneModuleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QFile f(home.file("Servers.cfg"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    test::TempHome home;
};

} // namespace

TEST_F(PaneModuleTest, AModuleAddsItsPaneCommandAndDumpName) {
    std::vector<WorkbenchModule> modules = ProgramModules();
    modules.push_back(RegisterCounterPane);
    CMainFrame frame(modules);
    Workbench &wb = frame.workbench();

    QStringList captions;
    for (QDockWidget *d : frame.Docks()) captions << d->windowTitle();
    EXPECT_EQ(captions,
              QStringList({"Namespace Explorer", "Server View", "Watch", "Counter", "Results History",
                           "File View", "Output", "Grid View", "Servers", "Properties"}));
    EXPECT_EQ(frame.dockWidgetArea(frame.Docks()[3]), Qt::RightDockWidgetArea);

    QMenu *view = nullptr, *tools = nullptr;
    for (QAction *a : frame.menuBar()->actions()) {
        if (a->text() == "&View") view = a->menu();
        if (a->text() == "&Tools") tools = a->menu();
    }
    ASSERT_TRUE(view && tools);
    QStringList viewItems, toolItems;
    for (QAction *a : view->actions()) viewItems << a->text();
    for (QAction *a : tools->actions()) toolItems << a->text();
    EXPECT_TRUE(viewItems.contains("Counter")) << viewItems.join('|').toStdString();
    EXPECT_TRUE(toolItems.contains("Count &up")) << toolItems.join('|').toStdString();

    ASSERT_TRUE(wb.commands().findByText("Count up"));
    EXPECT_TRUE(wb.commands().trigger(wb.commands().findByText("Count up")->id));
    EXPECT_EQ(wb.dump("counter"), "1\n");
    EXPECT_EQ(wb.service<Counter>()->runs, 1);
}

// Every id a module binds, updates or fills is a declared command, and none
// is declared twice: a misspelt id is a failure here, not a command that
// silently stays off.
// The same for the icons: each names a command or pane that exists, and
// the command's action shows it.
TEST_F(PaneModuleTest, EveryBoundIdIsDeclaredOnce) {
    CMainFrame frame;
    CommandTable &t = frame.workbench().commands();
    EXPECT_TRUE(t.problems().isEmpty()) << t.problems().join("\n").toStdString();
    for (const QString &id : Icons::CommandsWithIcons()) {
        ASSERT_TRUE(t.action(id)) << "an icon for no command: " << id.toStdString();
        EXPECT_FALSE(t.action(id)->icon().isNull()) << id.toStdString();
    }
    QStringList panes;
    for (QDockWidget *d : frame.workbench().panes()) panes << d->objectName();
    for (const QString &pane : Icons::PanesWithIcons())
        EXPECT_TRUE(panes.contains(pane)) << "an icon for no pane: " << pane.toStdString();
}

// What a module looks up of another waits for the second phase of
// registering, so the modules registered in reverse order make the same
// program: the same commands (each bound or not the same way), panes, dump
// names and services.
TEST_F(PaneModuleTest, ModulesInReverseOrderMakeTheSameProgram) {
    auto describe = [](const std::vector<WorkbenchModule> &modules) {
        CMainFrame frame(modules);
        Workbench &wb = frame.workbench();
        CommandTable &t = wb.commands();
        QStringList commands;
        for (const QString &id : t.ids()) commands << id + (t.isBound(id) ? "" : " (unbound)");
        commands.sort();
        QStringList dumps = wb.dumpNames();
        dumps.sort();
        QStringList panes;
        for (QDockWidget *d : wb.panes()) panes << d->objectName();
        EXPECT_TRUE(t.problems().isEmpty()) << t.problems().join("\n").toStdString();
        return QStringList{commands.join(' '), panes.join(' '), dumps.join(' '), wb.serviceNames().join(' ')};
    };
    const std::vector<WorkbenchModule> &modules = ProgramModules();
    const QStringList forward = describe(modules);
    const QStringList backward = describe(std::vector<WorkbenchModule>(modules.rbegin(), modules.rend()));
    ASSERT_EQ(forward.size(), backward.size());
    for (int i = 0; i < forward.size(); ++i) EXPECT_EQ(forward[i], backward[i]);
    EXPECT_GT(forward[0].count(' '), 80);
    EXPECT_TRUE(forward[3].contains("CompletionSource")) << forward[3].toStdString();
}

TEST_F(PaneModuleTest, NoKeyIsBoundTwice) {
    CMainFrame frame;
    // Window shortcuts, and the keys the editor handles itself, each once.
    std::map<QString, QStringList> owners;
    for (const QString &id : frame.workbench().commands().ids()) {
        const CommandSpec *s = frame.workbench().commands().spec(id);
        for (const QKeySequence &k : CommandKeys(*s)) owners[k.toString()] << id;
    }
    for (const EditorCommand &c : EditorCommands()) {
        if (frame.workbench().commands().spec(QString::fromLatin1(c.spec.id))) continue; // counted above
        for (const QKeySequence &k : CommandKeys(c.spec)) owners[k.toString()] << c.spec.id;
    }
    // The Debugger window's own keys count too: F11 there steps into.
    for (const QKeySequence &k : debugger::CDlgDebug::WindowKeys()) owners[k.toString()] << "Debugger window";
    EXPECT_GT(owners.size(), 20u);
    for (const auto &[key, ids] : owners)
        EXPECT_EQ(ids.size(), 1) << key.toStdString() << ": " << ids.join(", ").toStdString();

    // No menu the program shows offers a key that does something else: the
    // menu bar with its submenus, the editor's menu and each document tab's
    // menu. A key shown (a shortcut or the text after a tab) belongs to the
    // command the item runs.
    CommandTable &t = frame.workbench().commands();
    ASSERT_TRUE(t.trigger(QStringLiteral("NewDocument")));
    QList<QMenu *> menus;
    for (QAction *a : frame.menuBar()->actions())
        if (a->menu()) menus << a->menu();
    const QList<QMdiSubWindow *> tabs = frame.findChildren<QMdiSubWindow *>();
    ASSERT_FALSE(tabs.isEmpty());
    for (QMdiSubWindow *w : tabs) menus << w->systemMenu();
    int shown = 0;
    for (int i = 0; i < menus.size(); ++i) {
        for (QAction *a : menus[i]->actions()) {
            if (a->menu()) menus << a->menu();
            QList<QKeySequence> keys = a->shortcuts();
            const QString tabText = a->text().section(QLatin1Char('\t'), 1);
            if (!tabText.isEmpty()) keys << QKeySequence(tabText, QKeySequence::NativeText);
            for (const QKeySequence &k : keys) {
                ++shown;
                const QStringList ids = owners[k.toString()];
                EXPECT_EQ(ids, QStringList{a->objectName()})
                    << menus[i]->title().toStdString() << " > " << a->text().toStdString() << " shows "
                    << k.toString().toStdString();
            }
        }
    }
    EXPECT_GT(shown, 10);
    // The tab's Close is the document's: Ctrl+F4 closes it.
    EXPECT_EQ(CommandKeys(*t.spec(QStringLiteral("CloseDocument"))).value(0), QKeySequence("Ctrl+F4"));
}

// Every key a row declares is a key Qt knows (a name Qt does not know
// gives a key that never fires and shows nowhere).
TEST_F(PaneModuleTest, EveryDeclaredKeyIsARealKey) {
    CMainFrame frame;
    std::vector<CommandSpec> rows;
    for (const QString &id : frame.workbench().commands().ids())
        rows.push_back(*frame.workbench().commands().spec(id));
    for (const EditorCommand &c : EditorCommands()) rows.push_back(c.spec);
    int keys = 0;
    for (const CommandSpec &s : rows) {
        for (const QString &text : QString::fromLatin1(s.keys).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            ++keys;
            const QKeySequence k(text, QKeySequence::PortableText);
            ASSERT_EQ(k.count(), 1) << s.id << ": " << text.toStdString();
            EXPECT_NE(k[0].key(), Qt::Key_unknown) << s.id << ": " << text.toStdString();
            EXPECT_EQ(QKeySequence(k.toString(QKeySequence::PortableText), QKeySequence::PortableText), k)
                << s.id << ": " << text.toStdString();
        }
    }
    EXPECT_GT(keys, 30);
    // Abandon Query: a key every keyboard has, shown in its menu, and the
    // keys Ctrl+Break arrives as (Ctrl+Pause, or Ctrl+Cancel).
    QAction *stop = frame.workbench().commands().action(QStringLiteral("StopQuery"));
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->shortcut(), QKeySequence("Ctrl+Shift+F5"));
    EXPECT_TRUE(stop->shortcuts().contains(QKeySequence(Qt::CTRL | Qt::Key_Pause)));
    EXPECT_TRUE(stop->shortcuts().contains(QKeySequence(Qt::CTRL | Qt::Key_Cancel)));
    EXPECT_TRUE(KeyboardShortcutsText(frame.workbench().commands()).contains("Abandon Query\t"));
}
