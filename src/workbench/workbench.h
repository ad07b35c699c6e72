// The workbench context: what a subsystem's module is given to make its
// panes and commands, and the one way a pane reaches the rest of the
// program. It holds the active connection (with its query runner), the
// command table, the panes, the texts the end-to-end hook can dump, and the
// services that modules offer one another. Settings, the prompt service and
// the fonts and colours are program-wide services of their own
// (base/settings.h, ui/prompt.h, ui/fonts_colors.h).
//
// A module is a function `void RegisterXxx(Workbench &)` in its subsystem's
// folder; src/app/modules.cpp lists them, one line each.
#pragma once

#include "workbench/active_connection.h"
#include "workbench/command_table.h"

#include <QHash>
#include <QMainWindow>
#include <QObject>
#include <QString>
#include <QVector>

#include <functional>
#include <typeindex>
#include <vector>

class QAbstractItemView;
class QDockWidget;
class QMenu;

namespace tolvex {

class QueryRunner;

// A docking pane and where it goes. Panes are laid out in the order of
// `order`; panes of one area are tabbed together; the raised one of an
// area is in front.
struct PaneSpec {
    QDockWidget *dock = nullptr;
    Qt::DockWidgetArea area = Qt::LeftDockWidgetArea;
    int order = 0;
    bool raised = false;
};

// How the end-to-end hook reaches the items of a tree or list pane, by the
// lines of the pane's dump: select one, and make the context menu of the
// selected one (or of the pane, where it has no items).
struct PaneItems {
    // Selects the item whose dump line (without its indent) is line, or adds
    // it to the selection (extend); false when there is none. Null for a
    // pane without items.
    std::function<bool(const QString &line, bool extend)> select;
    // The context menu as a right click would open it now; the caller owns
    // it. Null: the command table's context menu of the dump name.
    std::function<QMenu *(QWidget *parent)> contextMenu;
};

// select for a tree or list view: the first row, depth first through the
// rows the model holds, whose first column's text or whose cells joined by
// tabs are line becomes the current one (extend adds it to the selection);
// false when none is.
bool SelectItemByText(QAbstractItemView *view, const QString &line, bool extend = false);

// The order numbers of the program's panes.
namespace pane_order {
inline constexpr int NamespaceExplorer = 10;
inline constexpr int ServerView = 20;
inline constexpr int Watch = 30;
inline constexpr int ResultsHistory = 40;
inline constexpr int FileView = 50;
inline constexpr int Output = 60;
inline constexpr int GridView = 70;
inline constexpr int Servers = 75;
inline constexpr int Properties = 80;
} // namespace pane_order

class Workbench : public QObject {
    Q_OBJECT
  public:
    explicit Workbench(QMainWindow *window);
    ~Workbench() override;

    // The main window: the owner of dialogs and the parent of panes.
    QMainWindow *window() const { return window_; }
    ActiveConnection &connection() { return *connection_; }
    QueryRunner &runner() const { return connection_->Runner(); }
    CommandTable &commands() { return commands_; }

    // Panes.
    void addPane(const PaneSpec &pane);
    // The panes in their order.
    QVector<QDockWidget *> panes() const;
    const std::vector<PaneSpec> &paneSpecs() const { return panes_; }

    // What the end-to-end hook's "dump NAME" writes: the text a user sees in
    // a pane or widget, UTF-8 lines.
    void addDump(const QString &name, std::function<QString()> text);
    bool hasDump(const QString &name) const { return dumps_.contains(name); }
    QString dump(const QString &name) const;
    QStringList dumpNames() const;
    // The items of the pane whose dump is name ("select" and "context"
    // steps of the hook).
    void addItems(const QString &name, PaneItems items) { items_.insert(name, std::move(items)); }
    const PaneItems *items(const QString &name) const {
        auto it = items_.constFind(name);
        return it == items_.constEnd() ? nullptr : &*it;
    }

    // The second phase of registering: what a module looks up of another
    // module (its services, its commands' actions) goes here, and runs once
    // every module has registered and the window has declared its own
    // commands, in the order given; so the order of the modules does not
    // matter. After that phase a function given runs at once.
    void whenAllRegistered(std::function<void()> f);
    // Ends registering (the window, once).
    void finishRegistration();

    // Services between modules, by type: a module provides an object (it
    // keeps owning it); another asks for it and gets null while no module
    // provides one.
    template <typename T> void provide(T *service) { services_[std::type_index(typeid(T))] = service; }
    template <typename T> T *service() const {
        return static_cast<T *>(services_.value(std::type_index(typeid(T)), nullptr));
    }
    // The type names of the services provided, sorted (for tests).
    QStringList serviceNames() const;

  signals:
    // Every 500 ms, from the window's timer.
    void tick();
    // The window saves its workspace at exit, or has restored it at start.
    void savingWorkspace();
    void workspaceRestored();
    // The settings changed (fonts, colours, critical colour): redraw.
    void settingsChanged();
    // A word for the status bar's message pane ("No active server: ...").
    void statusMessage(const QString &text);

  private:
    QMainWindow *window_;
    ActiveConnection *connection_;
    CommandTable commands_;
    std::vector<PaneSpec> panes_;
    QHash<QString, std::function<QString()>> dumps_;
    QStringList dumpOrder_;
    QHash<QString, PaneItems> items_;
    QHash<std::type_index, void *> services_;
    std::vector<std::function<void()>> secondPhase_;
    bool registered_ = false;
};

// A module's entry point.
using WorkbenchModule = void (*)(Workbench &);

} // namespace tolvex
