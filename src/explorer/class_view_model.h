// The item model of the Namespace Explorer's tree view over a NamespaceTree.
// Taking a new tree is one reset: the view asks only for the rows it shows,
// so a server of 100,000 globals costs the interface thread no more than a
// small one.
#pragma once

#include "explorer/class_view_tree.h"

#include <QAbstractItemModel>
#include <QIcon>

#include <memory>
#include <vector>

namespace tolvex {

class CClassViewModel : public QAbstractItemModel {
    Q_OBJECT
  public:
    explicit CClassViewModel(QObject *parent = nullptr);

    void setTree(std::shared_ptr<const NamespaceTree> tree);
    const std::shared_ptr<const NamespaceTree> &tree() const { return tree_; }
    // The root item's text while a build runs ("Querying tables...").
    void setRootText(const QString &text);
    // Takes a childless node out of the tree shown.
    void removeNode(int node);
    QString rootText() const;

    int nodeOf(const QModelIndex &index) const; // -1 for none
    QModelIndex indexOf(int node) const;

    // The icons of the tree and the Dependency Explorer, by image index.
    static QIcon icon(int image);

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;

  private:
    std::shared_ptr<const NamespaceTree> tree_;
    QString rootText_;
};

} // namespace tolvex
