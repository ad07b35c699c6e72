// QuickWatchModel: the K structure of a reply as a tree, for Quick Watch.
//
// Two ways of indexing: Physical shows the K objects as the C interface sees
// them (a dictionary is its keys and its values, a table holds its column
// dictionary) and gives, for a node, the C accessor expression that reaches
// it (kK(p)[2]->j); Logical shows dictionaries entry by entry and gives, for
// a node, a q expression that reaches it from the queried one. That q
// expression indexes by position ((value (d))[1]), never by the text of a
// key, so float, string and symbol keys of any text select the right entry.
//
// Children are made when a node is first opened (fetchMore), at most
// ChildCap at a time: a level with more ends in a "... N more" node that
// fetchMoreAt() replaces by the next ones. The K objects are borrowed from
// the reply, which the model holds.
#pragma once

#include "kdb/k_result.h"

#include <QAbstractItemModel>
#include <QString>

#include <memory>
#include <vector>

namespace tolvex {

class QuickWatchModel : public QAbstractItemModel {
    Q_OBJECT
  public:
    enum Mode { Physical = 0, Logical = 1 };
    static constexpr int ChildCap = 1000;
    // The detail text of a node is cut after this many characters.
    static constexpr int64_t TextLimit = 20000;
    // Key texts in labels are cut after this many characters.
    static constexpr int64_t KeyTextLimit = 200;

    explicit QuickWatchModel(QObject *parent = nullptr);
    ~QuickWatchModel() override;

    // A new reply to expression: the tree starts again with one root.
    void setReply(const KResult &reply, const QString &expression);
    void setMode(Mode mode);
    Mode mode() const { return mode_; }
    const KResult &reply() const { return reply_; }
    QString expression() const { return expression_; }

    QModelIndex rootIndex() const;
    QString label(const QModelIndex &index) const;
    // The "... N more" node of a level.
    bool isMore(const QModelIndex &index) const;
    // Replaces a "... N more" node by the next children of its level.
    void fetchMoreAt(const QModelIndex &index);
    // Nodes made since the last reply or mode change (all levels).
    int64_t createdNodes() const { return created_; }

    // FormatK of the node's object (or of its element), cut at TextLimit.
    QString detailText(const QModelIndex &index) const;
    // Physical: the accessor expression, the reply named p.
    QString accessorPath(const QModelIndex &index) const;
    // Logical: the q expression of the node; the queried expression itself
    // for the root.
    QString qPath(const QModelIndex &index) const;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

  private:
    struct Node;
    Node *nodeOf(const QModelIndex &index) const;
    QModelIndex indexOf(Node *n) const;
    int64_t totalChildren(const Node &n) const;
    std::unique_ptr<Node> makeChild(Node &n, int64_t k);
    std::unique_ptr<Node> makeNode(kdb::K x, int64_t element, const QString &name, const QString &q);
    std::unique_ptr<Node> makeMore(Node &parent, int64_t from, int64_t total);
    // Appends children from..from+count-1 and, when total is not reached, a
    // "... N more" node.
    void appendChildren(Node &n, int64_t from);
    void rebuild();

    KResult reply_;
    QString expression_;
    Mode mode_ = Physical;
    std::unique_ptr<Node> root_;
    int64_t created_ = 0;
};

} // namespace tolvex
