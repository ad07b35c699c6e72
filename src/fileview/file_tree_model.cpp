/*
 * Shows the local file system as a lazily filled one-column tree. A Node tree under root_ holds
 * the rows; the drives are listed at construction. fetchMore marks a folder Listing, records it
 * under a fresh id in listing_ and starts a detached thread. That thread lists and sorts the
 * folder, builds the child Nodes and posts them back. listed() then attaches them on the interface
 * thread. Workers reach the model only through the shared Link, which the destructor clears under
 * its mutex. find resolves a path only through folders already listed.
 */
#include "fileview/file_tree_model.h"

#include "fileview/file_view.h"
#include "ui/icons.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <thread>

namespace tolvex {

// A Node owns its children. row is its index in the parent's children and is set when the node is
// built. parent is set only when listed() attaches it. state only moves from Unlisted to Listing
// to Listed.
struct FileTreeModel::Node {
    enum State { Unlisted, Listing, Listed };
    QString name;
    QString path;
    bool dir = false;
    bool drive = false;
    bool placeholder = false; // stands for a folder's listing error
    State state = Unlisted;
    Node *parent = nullptr;
    int row = 0;
    std::vector<std::unique_ptr<Node>> children;
};

// Shared with the workers: the model while it lives, null after.
struct FileTreeModel::Link {
    // Held by a worker from its null check through its post, and by the destructor while clearing
    // model. A worker therefore either posts before the model is gone or sees null.
    QMutex lock;
    FileTreeModel *model = nullptr;
};

// Compares digit runs by value and everything else by case-folded UTF-16 unit, with no locale
// collation. For example, "file9" against "file10" reaches the runs "9" and "10", and the shorter
// run gives -1. Leading zeros are skipped, so "a007" against "a7" gives 0 as well.
int FileTreeModel::CompareNames(const QString &a, const QString &b) {
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            // A run of digits against a run of digits: by value.
            qsizetype ie = i, je = j;
            while (ie < a.size() && a[ie].isDigit()) ++ie;
            while (je < b.size() && b[je].isDigit()) ++je;
            // The is + 1 < ie bound keeps one digit, so "000" compares as "0".
            qsizetype is = i, js = j;
            while (is + 1 < ie && a[is].digitValue() == 0) ++is;
            while (js + 1 < je && b[js].digitValue() == 0) ++js;
            // With leading zeros gone, the run with more digits is the larger number.
            if (ie - is != je - js) return ie - is < je - js ? -1 : 1;
            for (; is < ie; ++is, ++js)
                if (a[is].digitValue() != b[js].digitValue())
                    return a[is].digitValue() < b[js].digitValue() ? -1 : 1;
            i = ie;
            j = je;
            continue;
        }
        const char16_t x = a[i].toCaseFolded().unicode(), y = b[j].toCaseFolded().unicode();
        if (x != y) return x < y ? -1 : 1;
        ++i;
        ++j;
    }
    // When one name runs out first, that proper prefix sorts first: "ab" comes before "abc".
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

QList<FileTreeModel::Entry> FileTreeModel::ListFolder(const QString &path, QString *error) {
    QList<Entry> entries;
#ifdef Q_OS_WIN
    // QDirIterator reports no error, so this check is the only way this branch says a folder is
    // unreadable.
    if (!QFileInfo(path).isReadable()) {
        if (error) *error = QStringLiteral("Permission denied");
        return entries;
    }
    QDirIterator it(path, QDir::AllDirs | QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    while (it.hasNext()) {
        const QFileInfo info = it.nextFileInfo();
        entries.push_back({info.fileName(), info.isDir()});
    }
#else
    // The names as the folder holds them: a name that is not valid text in
    // the locale (a byte 0xFF) is listed too, from its own bytes, rather
    // than looked up again by a decoded name that does not exist.
    namespace fs = std::filesystem;
    std::error_code ec;
    const QByteArray encoded = QFile::encodeName(path);
    fs::directory_iterator it(fs::path(encoded.toStdString()), ec);
    if (ec) {
        if (error) *error = QString::fromStdString(ec.message());
        return entries;
    }
    // increment(ec) ends the loop on a failure mid-listing. The entries gathered so far are kept,
    // and the error is still reported below.
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        // typeError is not checked: an entry whose type cannot be read gives false and is listed
        // as a file.
        std::error_code typeError;
        const bool dir = it->is_directory(typeError); // follows links, as a shell does
        const std::string name = it->path().filename().string();
        entries.push_back({QFile::decodeName(QByteArray(name.data(), qsizetype(name.size()))), dir});
    }
    if (ec && error) *error = QString::fromStdString(ec.message());
#endif
    // Sorts indexes and then moves the entries into place once. Folders come first. Names equal by
    // CompareNames fall back to plain QString order, so the order is total: "A.txt" comes before
    // "a.txt".
    std::vector<qsizetype> order(size_t(entries.size()));
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        if (entries[a].dir != entries[b].dir) return entries[a].dir;
        const int c = CompareNames(entries[a].name, entries[b].name);
        return c != 0 ? c < 0 : entries[a].name < entries[b].name;
    });
    QList<Entry> sorted;
    sorted.reserve(entries.size());
    for (qsizetype i : order) sorted.push_back(std::move(entries[i]));
    return sorted;
}

FileTreeModel::FileTreeModel(QObject *parent)
    : QAbstractItemModel(parent), root_(std::make_unique<Node>()), link_(std::make_shared<Link>()),
      folderIcon_(Icons::get(QStringLiteral("folder"))),
      scriptIcon_(Icons::get(QStringLiteral("text-x-script"))),
      fileIcon_(Icons::get(QStringLiteral("text-x-generic"))),
      driveIcon_(Icons::get(QStringLiteral("computer"))) {
    link_->model = this;
    root_->dir = true;
    // The root is never shown. Marking it Listed keeps canFetchMore and fetchMore from listing it.
    root_->state = Node::Listed;
    // The drives (on Unix the one root, "/"): known without touching a disk.
    const QFileInfoList drives = QDir::drives();
    for (const QFileInfo &d : drives) {
        auto n = std::make_unique<Node>();
        n->path = d.absoluteFilePath();
        n->name = QDir::toNativeSeparators(n->path);
        n->dir = true;
        n->drive = true;
        n->parent = root_.get();
        n->row = int(root_->children.size());
        root_->children.push_back(std::move(n));
    }
}

// Workers still hold the Link through their shared_ptr. A worker that has not posted yet finds
// null and drops its rows.
FileTreeModel::~FileTreeModel() {
    QMutexLocker lock(&link_->lock);
    link_->model = nullptr;
}

// An invalid index stands for the root; any other index carries its Node pointer.
FileTreeModel::Node *FileTreeModel::nodeOf(const QModelIndex &index) const {
    return index.isValid() ? static_cast<Node *>(index.internalPointer()) : root_.get();
}

QModelIndex FileTreeModel::indexOf(Node *node) const {
    return node == root_.get() || !node ? QModelIndex() : createIndex(node->row, 0, node);
}

QModelIndex FileTreeModel::index(int row, int column, const QModelIndex &parent) const {
    const Node *p = nodeOf(parent);
    if (column != 0 || row < 0 || row >= int(p->children.size())) return {};
    return createIndex(row, 0, p->children[size_t(row)].get());
}

QModelIndex FileTreeModel::parent(const QModelIndex &child) const {
    if (!child.isValid()) return {};
    return indexOf(nodeOf(child)->parent);
}

int FileTreeModel::rowCount(const QModelIndex &parent) const {
    // Under Qt's convention, only column 0 has children.
    if (parent.column() > 0) return 0;
    return int(nodeOf(parent)->children.size());
}

int FileTreeModel::columnCount(const QModelIndex &) const {
    return 1;
}

QVariant FileTreeModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid()) return {};
    const Node *n = nodeOf(index);
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return n->name;
    case Qt::ToolTipRole:
        return QDir::toNativeSeparators(n->path);
    case Qt::DecorationRole:
        if (n->placeholder) return {};
        if (n->drive) return driveIcon_;
        if (n->dir) return folderIcon_;
        return IsQScriptPath(n->name) ? scriptIcon_ : fileIcon_;
    default:
        return {};
    }
}

bool FileTreeModel::hasChildren(const QModelIndex &parent) const {
    const Node *n = nodeOf(parent);
    if (!n->dir) return false;
    // A folder not listed yet claims children so the view shows an expander. A listed empty folder
    // does not.
    return n->state != Node::Listed || !n->children.empty();
}

bool FileTreeModel::canFetchMore(const QModelIndex &parent) const {
    const Node *n = nodeOf(parent);
    return n->dir && n->state == Node::Unlisted;
}

void FileTreeModel::fetchMore(const QModelIndex &parent) {
    Node *n = nodeOf(parent);
    if (!n->dir || n->state != Node::Unlisted) return;
    n->state = Node::Listing;
    // The worker carries only this id and a copy of the path, never the Node. listed() finds the
    // node by id, and an unknown id is ignored.
    const quint64 id = nextId_++;
    listing_[id] = n;
    // The listing and its sorting run on a thread of their own; the result
    // comes back whole by a queued call. A model gone by then takes nothing.
    std::thread([link = link_, id, path = n->path] {
        // The rows are made here too, so that the interface thread only
        // links them to their folder.
        auto rows = std::make_shared<std::vector<std::unique_ptr<Node>>>();
        QString error;
        QList<Entry> entries = ListFolder(path, &error);
        // Drive paths such as "/" already end in a slash, so none is added.
        const QString base = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
        // One extra slot is reserved for the possible error row.
        rows->reserve(size_t(entries.size()) + 1);
        for (Entry &e : entries) {
            auto c = std::make_unique<Node>();
            c->path = base + e.name;
            c->name = std::move(e.name);
            c->dir = e.dir;
            c->row = int(rows->size());
            rows->push_back(std::move(c));
        }
        // A folder that cannot be read says so in a row of its own rather
        // than looking empty.
        if (!error.isEmpty()) {
            auto c = std::make_unique<Node>();
            c->name = QStringLiteral("(cannot be read: %1)").arg(error);
            c->placeholder = true;
            c->state = Node::Listed;
            c->row = int(rows->size());
            rows->push_back(std::move(c));
        }
        // Keeping the lock across invokeMethod stops the destructor from clearing model between
        // the check and the post.
        QMutexLocker lock(&link->lock);
        if (!link->model) return;
        QMetaObject::invokeMethod(
            link->model, [model = link->model, id, rows] { model->listed(id, std::move(*rows)); },
            Qt::QueuedConnection);
    }).detach();
}

void FileTreeModel::listed(quint64 id, std::vector<std::unique_ptr<Node>> children) {
    const auto it = listing_.find(id);
    if (it == listing_.end()) return;
    Node *n = it->second;
    listing_.erase(it);
    n->state = Node::Listed;
    const QModelIndex at = indexOf(n);
    if (!children.empty()) {
        // Parent pointers are set before beginInsertRows, so views reacting to the insert can
        // already call parent() on the new rows.
        for (auto &c : children) c->parent = n;
        beginInsertRows(at, 0, int(children.size()) - 1);
        n->children = std::move(children);
        endInsertRows();
    } else {
        // No rows: the expander goes away.
        emit dataChanged(at, at);
    }
    emit folderListed(at);
}

QString FileTreeModel::filePath(const QModelIndex &index) const {
    return index.isValid() ? nodeOf(index)->path : QString();
}

QString FileTreeModel::fileName(const QModelIndex &index) const {
    return index.isValid() ? nodeOf(index)->name : QString();
}

bool FileTreeModel::isDir(const QModelIndex &index) const {
    return index.isValid() && nodeOf(index)->dir;
}

bool FileTreeModel::isListed(const QModelIndex &index) const {
    // An invalid index is the root, which is always Listed.
    return nodeOf(index)->state == Node::Listed;
}

// Matches each name exactly and case-sensitively. For "/home/u/a.q" under "/": if home is listed
// but u is not, it returns invalid with *unlisted set to u.
QModelIndex FileTreeModel::find(const QString &path, QModelIndex *unlisted) const {
    if (unlisted) *unlisted = QModelIndex();
    const QString target = QDir::cleanPath(QDir::fromNativeSeparators(path));
    if (target.isEmpty()) return {};
    // The drive the path starts with, then one name at a time.
    const Node *at = nullptr;
    for (const auto &d : root_->children) {
        // Takes the longest drive path that prefixes the target.
        if (target.startsWith(d->path, Qt::CaseSensitive) && (!at || d->path.size() > at->path.size()))
            at = d.get();
    }
    if (!at) return {};
    const QStringList names = target.mid(at->path.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &name : names) {
        // A folder still Listing counts as not listed as well.
        if (at->state != Node::Listed) {
            if (unlisted) *unlisted = indexOf(const_cast<Node *>(at));
            return {};
        }
        const Node *next = nullptr;
        for (const auto &c : at->children) {
            if (c->name == name) {
                next = c.get();
                break;
            }
        }
        if (!next) return {};
        at = next;
    }
    return indexOf(const_cast<Node *>(at));
}

} // namespace tolvex
