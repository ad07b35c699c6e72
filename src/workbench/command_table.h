// The program's commands, each declared once: its id (the QAction's
// objectName), menu text, keys and the places it appears in. Menus, the
// main tool bar, the editor's context menu and the editor's key handling
// are all built from these rows; a module declares the rows of its
// commands and binds what they do by id.
#pragma once

#include <QHash>
#include <QKeySequence>
#include <QList>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>
#include <vector>

class QAction;
class QActionGroup;
class QKeyEvent;
class QMenu;
class QMenuBar;
class QToolBar;
class QWidget;

namespace tolvex {

// Where a command shows. Flags.
enum CommandPlace : unsigned {
    NoPlace = 0,
    InMenu = 1,         // in the menu named by CommandSpec::menu
    InToolBar = 2,      // on the main tool bar
    InEditorMenu = 4,   // in the q editor's context menu
    EditorKeys = 8,     // its keys are handled by the q editor (and by
                        // the focused widget elsewhere), never as window
                        // shortcuts
    InContextMenu = 16, // in the context menus named by CommandSpec::menu
                        // (";" between names; a name is the dump name of
                        // the pane whose menu it is: "results")
};

struct CommandSpec {
    const char *id;   // "EditCopy"
    const char *text; // menu text, "&" before the mnemonic: "&Copy"
    // Keys, ";" between alternatives ("Ctrl+Z;Alt+Backspace"); the first is
    // the one menus show. Empty for none.
    const char *keys = "";
    unsigned places = NoPlace;
    // The menu path for InMenu: "&File", "&View/&Application Look"; the
    // context menu names for InContextMenu: "console;results".
    const char *menu = "";
    // A separator goes between neighbouring rows of one menu, tool bar or
    // context menu whose sections differ.
    int section = 0;
    bool checkable = false;
    // Rows that share a non-empty group are exclusive (one checked).
    const char *group = "";
};

// The keys of a row, parsed: the user's keys for the command when the
// Keyboard settings changed them, else the row's own.
QList<QKeySequence> CommandKeys(const CommandSpec &spec);
// The row's own keys, whatever the user chose.
QList<QKeySequence> DefaultCommandKeys(const CommandSpec &spec);

// The keys the user gave commands in place of their own (stored in the
// settings as "KeyBindings": one "id<TAB>keys" line per command, keys in
// the rows' form; an empty keys text takes the command's keys away).
namespace user_keys {
// The stored choices by id; an id missing keeps its row's keys.
QHash<QString, QString> load();
void store(const QHash<QString, QString> &keysById);
} // namespace user_keys
// The key combination of a key event as rows write it (keypad modifier
// dropped).
QKeySequence KeyOfEvent(const QKeyEvent *event);
// True when one of the row's keys is the event's.
bool MatchesKey(const CommandSpec &spec, const QKeyEvent *event);
// A menu text without "&" marks and without the text after a tab.
QString PlainCommandText(const QString &text);

// Cut, Copy, Paste and Select All: the window's Edit menu and every q
// editor's context menu and keys.
const std::vector<CommandSpec> &StandardEditCommands();

// The commands of the running program. Rows are added by the modules in
// the order they register; each row gets one QAction owned by the table's
// owner widget.
class CommandTable {
  public:
    explicit CommandTable(QWidget *owner);
    ~CommandTable();

    // Adds rows; each id once.
    void declare(const std::vector<CommandSpec> &rows);
    // What a command does; a row without a handler stays disabled.
    void bind(const QString &id, std::function<void()> run);
    // Refreshes a command's enabled, checked and text state; called by
    // update().
    void onUpdate(const QString &id, std::function<void(QAction *)> update);
    // Fills a command's submenu each time it opens (the row becomes a
    // submenu of its menu).
    void bindSubmenu(const QString &id, std::function<void(QMenu *)> fill);
    // Puts a widget made by the given function on the tool bar in place of
    // the command's button.
    void bindToolBarWidget(const QString &id, std::function<QWidget *(QToolBar *)> make);

    // Gives every action its keys again (after the user changed them).
    void applyKeys();

    // Runs the update functions of every command.
    void update();
    // Triggers a command by id; false when it does not exist or is off.
    bool trigger(const QString &id);
    // True when the command has a handler.
    bool isBound(const QString &id) const;

    QAction *action(const QString &id) const;
    const CommandSpec *spec(const QString &id) const;
    // The row whose menu text (without "&") is text, or whose action shows
    // that text now; null when none.
    const CommandSpec *findByText(const QString &text) const;
    QStringList ids() const;

    // Builds the menus in the given top-level order (menus named by rows
    // but not listed come after them). before(menu path) may add items to
    // a menu before its rows (the View menu's pane toggles).
    void buildMenus(QMenuBar *bar, const QStringList &topLevel,
                    const std::function<void(const QString &, QMenu *)> &before = {});
    void buildToolBar(QToolBar *bar);
    QMenu *menu(const QString &path) const;

    // A new context menu of the rows that name it, their state updated; the
    // caller owns the menu (the actions stay the table's). The name is the
    // menu's context until the next one is made, so that a command of
    // several menus knows where it runs.
    QMenu *contextMenu(const QString &name, QWidget *parent = nullptr);
    // The name of the context menu made last ("" before any).
    QString context() const { return context_; }
    // The ids of the rows of a context menu, in order.
    QStringList contextIds(const QString &name) const;

    // Ids that bind(), onUpdate(), bindSubmenu() or bindToolBarWidget() were
    // given but that no row declares, and ids declared twice: a module's
    // mistake, which the tests of the whole program check is empty.
    QStringList problems() const { return problems_; }

  private:
    struct Row;
    Row *row(const QString &id) const;
    // The row of id; notes a problem when there is none.
    Row *known(const QString &id);
    QWidget *owner_;
    std::vector<std::unique_ptr<Row>> rows_;
    QList<QPair<QString, QMenu *>> menus_;
    QList<QPair<QString, QActionGroup *>> groups_;
    QString context_;
    QStringList problems_;
};

} // namespace tolvex
