// CDlgDependency: the "Dependency Explorer". A call graph of one entity as a
// tree (what a function uses, or what uses an entity), the source of the
// two functions at either end of the selected edge with the used name marked
// in the user's source, and the graph as indented text. Made once and reused.
// The walk runs on a pool thread with a depth and line budget; its graph
// comes back by queued call and is shown whole, "... N more" where cut.
#pragma once

#include "explorer/class_view_tree.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QTextEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace tolvex {

class CDlgDependency : public QDialog {
    Q_OBJECT
  public:
    explicit CDlgDependency(QWidget *parent = nullptr);

    enum Mode { Dependencies = 0, Users = 1 };
    // Replaces the graph by the one of the entity (a function in dependency
    // mode, anything in users mode) and brings the dialog to the front. The
    // entity's item shows at once; what lies under it follows when the walk
    // is done (walking() until then).
    void open(std::shared_ptr<const NamespaceTree> tree, const CQEntity &entity, Mode mode);
    bool walking() const { return walking_; }
    // Items made in one turn of the event loop.
    static constexpr size_t SliceItems = 1000;

    Mode mode() const { return mode_; }
    // The walk's text with CR LF line ends and one more at the end.
    QString callGraphText() const { return graphText_; }
    QTreeWidget *graph() const { return graph_; }
    QTextEdit *userSource() const { return upper_; }
    QTextEdit *dependencySource() const { return lower_; }
    QString userName() const { return upperName_; }
    QString dependencyName() const { return lowerName_; }

    // "Show in Namespaces": selects a name in the namespace tree.
    std::function<bool(const QString &)> selectInNamespaces;

    // The text a user sees: the tree, then both labels and panes.
    QString dumpText() const;

  signals:
    void graphShown();

  public slots:
    void showCallGraphText();
    void showInNamespaces();
    // Closing forgets the graph and the model it was read from.
    void reject() override;

  private:
    void onSelectionChanged();
    void showSource(QTextEdit *pane, const QString &name, bool onlyFunctions);
    void mark(const QString &name);
    void showGraph(std::shared_ptr<const NamespaceModel::CallGraph> graph, quint64 generation);
    void fillSlice(std::shared_ptr<const NamespaceModel::CallGraph> graph, quint64 generation);
    void forgetItems();

    std::shared_ptr<const NamespaceTree> tree_;
    Mode mode_ = Dependencies;
    QString graphText_;
    QString upperName_, lowerName_, marked_;
    QTreeWidget *graph_;
    QTextEdit *upper_, *lower_;
    QLabel *upperLabel_, *lowerLabel_, *status_;
    quint64 generation_ = 0;
    bool walking_ = false;
    std::vector<QTreeWidgetItem *> made_; // the items of the graph being shown, in node order
    QList<QTreeWidgetItem *> madeTop_;    // those directly under the top item
};

} // namespace tolvex
