// The "Properties" pane: everything the explorer knows about the entity
// selected in the namespace tree, one group of read-only rows per kind
// (CQEntityPropertyGrid), with jumps to referenced entities (double-click
// or Enter on a reference row), Back and Forward through those jumps, and
// Query, which runs the entity's name as a user query.
#pragma once

#include "explorer/class_view_tree.h"
#include "ui/property_grid.h"

#include <QDockWidget>

#include <functional>
#include <memory>
#include <vector>

class QAction;
class QLabel;

namespace tolvex {

// The entity rows on the shared property grid.
class CQEntityPropertyGrid : public CPropertyGrid {
    Q_OBJECT
  public:
    explicit CQEntityPropertyGrid(QWidget *parent = nullptr);

    // Rebuilds the rows for an entity of the tree's model (none: empty).
    // Long lists of names (thousands of callers) are added a slice per turn
    // of the event loop, after the rest: filling() until the last is in.
    void fill(const NamespaceTree *tree, const CQEntity *entity);
    bool filling() const { return !pending_.empty(); }
    // Rows of the lists added in one turn.
    static constexpr size_t SliceRows = 1000;

    // Where a row leads: a name to select in the tree ("" for none).
    QString targetOf(int id) const;
    // "File name" and "File line" rows open the containing file.
    bool isFileRow(int id) const;

    // Texts of one entity, as the rows show them.
    static QString VariableTypeText(int type);
    static QString FieldTypeText(QChar letter);
    static QString TableKindText(int kind);
    static QString FunctionTypeText(int type);

  signals:
    void filled();

  private:
    struct PendingRow {
        int group;
        QString name, value;
        const QString *description;
    };
    void addPending();

    std::vector<PendingRow> pending_;
    size_t next_ = 0;
    quint64 generation_ = 0;
};

// What the pane needs from the rest of the program.
struct PropertiesHost {
    std::function<bool(const QString &)> selectEntity;     // in the namespace tree
    std::function<bool()> canQuery;                        // connected and no query running
    std::function<void(const QString &)> runQuery;         // as a user query
    std::function<void(const QString &, qint64)> showFile; // Remote Files Inventory at file, line
    // The server the namespace tree was loaded from, and the active one
    // (both with passwords masked; "" for none).
    std::function<QString()> shownServer;
    std::function<QString()> activeServer;
};

class CPropertiesWnd : public QDockWidget {
    Q_OBJECT
  public:
    explicit CPropertiesWnd(PropertiesHost host, QWidget *parent = nullptr);

    // Variables whose IPC size is above this (or unknown) are not queried:
    // a double-click must not pull a huge value over the network.
    static constexpr int64_t QueryIpcLimit = int64_t(1) << 20;
    // Tables with this many rows or more (or an unknown count) are not queried.
    static constexpr int64_t QueryRowLimit = 10000;

    // Shows an entity of the tree (none: nothing). activate: the tree's
    // double-click or Enter; the pane is shown and Query runs.
    void ShowEntity(std::shared_ptr<const NamespaceTree> tree, const CQEntity *entity, bool activate = false);

    // A new tree is shown in the namespace tree: the entity shown is read
    // from it again (by name; none when it is gone), so that the replaced
    // model is not kept alive here.
    void TreeReplaced(std::shared_ptr<const NamespaceTree> tree);

    QString currentEntityName() const { return current_; }
    QString queryText() const { return query_; }
    QString fileName() const { return fileName_; }
    qint64 fileLine() const { return fileLine_; }
    const QStringList &backList() const { return back_; }
    const QStringList &forwardList() const { return forward_; }
    CQEntityPropertyGrid *grid() const { return grid_; }

    bool CanBack() const { return !back_.isEmpty(); }
    bool CanForward() const { return !forward_.isEmpty(); }
    bool CanQuery() const;
    void Back();
    void Forward();
    void Query();
    // A double-click or Enter on a row.
    void Activate(int id);

    // What `dump properties` writes: "entity: NAME", "query: TEXT", then
    // the grid.
    QString dumpText() const;
    // The line above the rows: which server the entity shown belongs to.
    QString ServerText() const;
    void UpdateServerLabel();
    void setHost(PropertiesHost host) { host_ = std::move(host); }
    // Opens the Remote Files Inventory at a file and line (set by the
    // inventories).
    void setFileOpener(std::function<void(const QString &, qint64)> open) {
        host_.showFile = std::move(open);
    }

  private:
    bool jump(const QString &target);
    void updateActions();

    PropertiesHost host_;
    CQEntityPropertyGrid *grid_;
    QLabel *serverLabel_;
    QAction *back_a_, *forward_a_, *query_a_;
    std::shared_ptr<const NamespaceTree> tree_;
    QString current_, query_, fileName_;
    qint64 fileLine_ = -1;
    QStringList back_, forward_;
};

} // namespace tolvex
