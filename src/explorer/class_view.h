// CClassView: the "Namespace Explorer" pane. It shows the tree of what the
// active server holds (namespaces, their tables, functions and variables,
// and the names functions use that nobody holds), follows the namespace
// service's builds, keeps the selected entity across builds, and runs the
// tree's commands: refresh, find largest, add watch, call graphs, get
// source, copy the full name, switch to the debugger, delete a global.
//
// The tree of each new model is made on a worker and taken whole; queries
// of the commands run on a worker with a connection of their own
// (ServerTask) and can be cancelled.
#pragma once

#include "editor/korvane_view_host.h"
#include "explorer/class_view_tree.h"
#include "explorer/dependency.h"

#include <QDockWidget>
#include <QPointer>

#include <functional>
#include <memory>

class QLabel;
class QMenu;
class QPushButton;
class QToolButton;
class QTreeView;

namespace tolvex {

class CClassViewModel;
class DebuggerEntry;
class KResult;
class NamespaceService;
class ServerTask;

// What the pane needs from the rest of the program. Every hook may be left
// empty; its commands then stay off.
struct ClassViewHost {
    std::function<QString()> connectionString;                       // "" when not connected
    std::function<void(const CQEntity *, bool activate)> showEntity; // the Properties pane
    std::function<void()> refreshStarted;                            // the Properties pane shows nothing
    std::function<void(const QString &)> addWatch;                   // the Watch pane
    std::function<void(const QString &)> openSource;                 // a new editor with the text
    std::function<DebuggerEntry *()> debugger;                       // null while none is provided
    std::function<void(const QString &file, qint64 line)> showFile;  // Remote Files Inventory
};

class CClassView : public QDockWidget, public NamespaceLookup {
    Q_OBJECT
  public:
    CClassView(NamespaceService &service, ClassViewHost host, QWidget *parent = nullptr);
    ~CClassView() override;

    // Selects the item of a full name (or namespace, or unresolved name);
    // false when the tree holds none. Shows the pane; focus when asked.
    bool SelectEntity(const QString &fullName, bool setFocus);
    bool LookupInNamespaces(const QString &name) override { return SelectEntity(name, true); }

    // The tree shown now and its view.
    std::shared_ptr<const NamespaceTree> tree() const;
    QTreeView *view() const { return view_; }
    CClassViewModel *model() const { return model_; }
    // The entity of the selected item (null for none).
    const CQEntity *selectedEntity() const;
    QString selectedEntityName() const { return selectedName_; }
    // Builds of trees finished since construction (tests wait on it).
    int treesInstalled() const { return treesInstalled_; }
    CDlgDependency *dependencyDialog() const { return dependency_; }
    void setHost(ClassViewHost host) { host_ = std::move(host); }

    // What `dump namespace-tree` writes: the tree, one item a line, two
    // spaces a level, then "selected: NAME" and the command line.
    QString dumpText() const;

    // --- commands (also the command table's) ---
    void Refresh();
    bool CanRefresh() const;
    void FindLargest(bool ipc);
    bool HasTree() const;
    void AddWatch();
    void ShowDependencies();
    void ShowCallers();
    void GetSource();
    void GetSourceWithDependents();
    void CopyFullName();
    void ShowContainingFile();
    void SwitchToDebugger();
    void DeleteFromNamespace();
    void CancelCommand();
    // Which commands apply to the selected item now.
    bool CanAddWatch() const;
    bool CanShowDependencies() const;
    bool CanShowCallers() const;
    bool CanGetSource() const;
    bool CanCopyFullName() const { return CanShowCallers(); }
    bool CanShowContainingFile() const;
    bool CanSwitchToDebugger() const;
    bool CanDelete() const;
    bool IsCommandRunning() const;

    // The line above the tree: the server the tree describes ("Server:
    // `:host:5001", with a note when that is no longer the active server),
    // or what fills an empty tree. Called when the active server changes.
    void UpdateServerLabel();
    QString ServerText() const;

    // The tree rebuilt from the current model (the QNS settings changed).
    void Rebuild();

    // Context menus: the actions of the root item's menu (root true) and of
    // any other item's, asked for each time a menu opens (null: separator).
    void setMenuActions(std::function<QList<QAction *>(bool root)> actions) {
        menuActions_ = std::move(actions);
    }
    // The context menu of the current item as it opens now (null when there
    // is none); the caller owns it.
    QMenu *createContextMenu(QWidget *parent = nullptr);
    // "Show containing file": opens the Remote Files Inventory at a file and
    // line (set by the inventories; off while unset).
    void setFileOpener(std::function<void(const QString &, qint64)> open) {
        host_.showFile = std::move(open);
    }

  signals:
    void treeInstalled();
    void commandFinished(const QString &what, bool ok);

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void onModelChanged(std::shared_ptr<const NamespaceModel> model);
    void installTree(std::shared_ptr<const NamespaceTree> tree, quint64 generation);
    void onCurrentChanged();
    void activate(const QModelIndex &index);
    void contextMenu(const QPoint &pos);
    const CQFunction *selectedFunction() const;
    int selectedNode() const;
    bool startTask(const QString &what, const QString &query,
                   std::function<void(int, const KResult &, const QString &)> done);
    void setBusy(const QString &text);
    void openDependency(const CQEntity &entity, bool users);
    void sourceWithDependents(const QStringList &names);

    NamespaceService &service_;
    ClassViewHost host_;
    QTreeView *view_;
    CClassViewModel *model_;
    QToolButton *sorting_;
    QToolButton *refresh_ = nullptr;
    QLabel *serverLabel_ = nullptr;
    QWidget *busyBar_;
    QLabel *busyLabel_;
    QPushButton *cancel_;
    ServerTask *task_;
    QPointer<CDlgDependency> dependency_;
    std::function<QList<QAction *>(bool)> menuActions_;
    QString selectedName_;
    quint64 generation_ = 0;
    NamespaceTreeOptions options_;
    int treesInstalled_ = 0;
    bool collecting_ = false; // the dependents of Get source are being found
    std::function<void(int, const KResult &, const QString &)> taskDone_;
};

} // namespace tolvex
