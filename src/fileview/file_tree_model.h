// FileTreeModel: the local file system as a tree of one column, filled
// folder by folder as folders open. Each folder is listed on a worker,
// sorted there (folders first, then names without regard to case, numbers
// in names by value) and handed back whole, so that the interface thread
// only inserts the rows, at once. Icons come by kind alone: folder, q
// script, other file.
#pragma once

#include <QAbstractItemModel>
#include <QIcon>
#include <QList>
#include <QString>

#include <memory>
#include <unordered_map>
#include <vector>

namespace tolvex {

class FileTreeModel : public QAbstractItemModel {
    Q_OBJECT
  public:
    // One entry of a folder's listing.
    struct Entry {
        QString name;
        bool dir = false;
    };
    // Lists a folder: its entries (without "." and ".."), sorted folders
    // first, then by CompareNames. Runs on a worker. A folder that cannot
    // be read gives the reason in *error. A folder's listing that failed
    // shows as one row "(cannot be read: REASON)" with an empty path.
    static QList<Entry> ListFolder(const QString &path, QString *error = nullptr);
    // Orders two names without regard to case, runs of digits by their
    // value ("file9" before "file10"); 0 when they differ only in case.
    static int CompareNames(const QString &a, const QString &b);

    explicit FileTreeModel(QObject *parent = nullptr);
    ~FileTreeModel() override;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

    // The item's full path ("/" separators), its name, and whether it is a
    // folder.
    QString filePath(const QModelIndex &index) const;
    QString fileName(const QModelIndex &index) const;
    bool isDir(const QModelIndex &index) const;
    // True once the folder's listing is in.
    bool isListed(const QModelIndex &index) const;

    // Finds a path among the items listed so far. When a folder on the way
    // is not listed yet, returns an invalid index and sets *unlisted to that
    // folder (its listing can be started with fetchMore); a path that is not
    // there leaves *unlisted invalid too.
    QModelIndex find(const QString &path, QModelIndex *unlisted = nullptr) const;

  signals:
    // A folder's listing came in and its rows are inserted.
    void folderListed(const QModelIndex &folder);

  private:
    struct Node;
    struct Link;
    Node *nodeOf(const QModelIndex &index) const;
    QModelIndex indexOf(Node *node) const;
    void listed(quint64 id, std::vector<std::unique_ptr<Node>> children);

    std::unique_ptr<Node> root_;
    std::unordered_map<quint64, Node *> listing_;
    quint64 nextId_ = 1;
    std::shared_ptr<Link> link_;
    QIcon folderIcon_, scriptIcon_, fileIcon_, driveIcon_;
};

} // namespace tolvex
