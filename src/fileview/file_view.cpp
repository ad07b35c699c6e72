#include "fileview/file_view.h"

#include "base/settings.h"
#include "ui/icons.h"

#include <QAbstractFileIconProvider>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QMutex>
#include <QPointer>
#include <QTreeView>
#include <QVBoxLayout>

#include <thread>

namespace tolvex {
namespace {

QMutex probeLock;
CFileView::PathProbe &probe() {
    static CFileView::PathProbe p;
    return p;
}

bool defaultProbe(const QString &path) {
    return QFileInfo::exists(path);
}

// Icons by kind alone: folders, q scripts and other files. Asking for each
// file's type by its content would open every file listed.
class KindIconProvider : public QAbstractFileIconProvider {
  public:
    KindIconProvider()
        : folder_(Icons::get(QStringLiteral("folder"))), script_(Icons::get(QStringLiteral("text-x-script"))),
          file_(Icons::get(QStringLiteral("text-x-generic"))),
          drive_(Icons::get(QStringLiteral("computer"))) {}
    QIcon icon(IconType type) const override {
        switch (type) {
        case Folder:
            return folder_;
        case Computer:
        case Drive:
            return drive_;
        default:
            return file_;
        }
    }
    QIcon icon(const QFileInfo &info) const override {
        if (info.isRoot()) return drive_;
        if (info.isDir()) return folder_;
        return IsQScriptPath(info.fileName()) ? script_ : file_;
    }
    QString type(const QFileInfo &info) const override {
        return info.isDir() ? QStringLiteral("Folder") : QStringLiteral("File");
    }

  private:
    QIcon folder_, script_, file_, drive_;
};

// The file system model sorts a folder by natural (collated) name after
// every batch the listing thread sends: in a folder of 50,000 files that is
// dozens of sorts of a few hundred milliseconds each on the interface
// thread. Here a folder is sorted once, when its listing is complete.
class ListedThenSortedModel : public QFileSystemModel {
  public:
    explicit ListedThenSortedModel(QObject *parent) : QFileSystemModel(parent) {
        connect(this, &QFileSystemModel::directoryLoaded, this, [this] {
            sorting_ = true;
            QFileSystemModel::sort(0, Qt::AscendingOrder);
            sorting_ = false;
        });
    }
    void sort(int column, Qt::SortOrder order) override {
        if (sorting_) QFileSystemModel::sort(column, order);
    }

  private:
    bool sorting_ = false;
};

QAbstractFileIconProvider *iconProvider() {
    static KindIconProvider provider;
    return &provider;
}

} // namespace

bool IsQScriptPath(const QString &path) {
    return path.endsWith(QLatin1String(".q"), Qt::CaseInsensitive);
}

void CFileView::setPathProbe(PathProbe p) {
    QMutexLocker lock(&probeLock);
    probe() = std::move(p);
}

CFileView::CFileView(QWidget *parent, bool dummy, OpenScript openScript)
    : QDockWidget(QStringLiteral("File View"), parent), dummy_(dummy), openScript_(std::move(openScript)),
      alive_(std::make_shared<bool>(true)) {
    setObjectName(QStringLiteral("FileView"));
    if (dummy_) {
        auto *stand = new QWidget(this);
        stand->setObjectName(QStringLiteral("dummy"));
        stand->setWindowTitle(QStringLiteral("dummy"));
        setWidget(stand);
        return;
    }
    // The tree is made when the pane is first seen, so a start with the pane
    // hidden lists no folder.
    auto *holder = new QWidget(this);
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(1, 1, 1, 1);
    setWidget(holder);
    connect(this, &QDockWidget::visibilityChanged, this, [this](bool visible) {
        if (visible) ensureTree();
    });
    const QString last = GetSettingString(key::LastTreePath);
    if (!last.isEmpty()) checkLastPath(last);
}

CFileView::~CFileView() {
    *alive_ = false;
}

void CFileView::checkLastPath(const QString &path) {
    PathProbe p;
    {
        QMutexLocker lock(&probeLock);
        p = probe() ? probe() : PathProbe(defaultProbe);
    }
    // The answer comes back by a queued call; a pane gone by then (or a
    // check that never returns, on a dead mount) changes nothing.
    QPointer<CFileView> self(this);
    std::thread([p = std::move(p), path, self, alive = alive_] {
        const bool exists = p(path);
        QCoreApplication *app = QCoreApplication::instance();
        if (!app) return;
        QMetaObject::invokeMethod(
            app,
            [self, alive, path, exists] {
                if (*alive && self) self->lastPathFound(path, exists);
            },
            Qt::QueuedConnection);
    }).detach();
}

void CFileView::lastPathFound(const QString &path, bool exists) {
    if (exists) {
        pendingPath_ = path;
        if (tree_) ShowPath(path, false);
    }
    emit lastPathChecked(path, exists);
}

void CFileView::ensureTree() {
    if (dummy_ || tree_) return;
    model_ = new ListedThenSortedModel(this);
    model_->setReadOnly(true);
    model_->setResolveSymlinks(false);
    model_->setOption(QFileSystemModel::DontUseCustomDirectoryIcons);
    model_->setFilter(QDir::AllDirs | QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    model_->setIconProvider(iconProvider());
    model_->setRootPath(QString());
    tree_ = new QTreeView(widget());
    tree_->setObjectName(QStringLiteral("FileTree"));
    tree_->setModel(model_);
    tree_->setHeaderHidden(true);
    for (int c = 1; c < model_->columnCount(); ++c) tree_->hideColumn(c);
    tree_->setUniformRowHeights(true);
    tree_->setExpandsOnDoubleClick(true);
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    tree_->header()->setStretchLastSection(true);
    widget()->layout()->addWidget(tree_);
    setFocusProxy(tree_);
    connect(tree_, &QTreeView::doubleClicked, this, &CFileView::activateIndex);
    if (!pendingPath_.isEmpty()) ShowPath(pendingPath_, false);
}

void CFileView::activateIndex(const QModelIndex &index) {
    if (!model_ || !index.isValid() || model_->isDir(index)) return;
    // The model's own path: never a parent folder joined to the item's
    // display text.
    const QString path = model_->filePath(index);
    if (!IsQScriptPath(path)) return;
    if (!openScript_ || !openScript_(path)) return;
    WriteSettingString(key::LastTreePath, QDir::toNativeSeparators(path));
    emit scriptOpened(path);
}

void CFileView::ShowPath(const QString &path, bool reveal) {
    if (reveal) {
        show();
        raise();
    }
    if (dummy_ || path.isEmpty()) return;
    ensureTree();
    const QModelIndex index = model_->index(QDir::fromNativeSeparators(path));
    if (!index.isValid()) return;
    pendingPath_.clear();
    for (QModelIndex p = index.parent(); p.isValid(); p = p.parent()) tree_->expand(p);
    tree_->setCurrentIndex(index);
    tree_->scrollTo(index, QAbstractItemView::PositionAtCenter);
    if (reveal) tree_->setFocus();
}

QString CFileView::selectedPath() const {
    if (!tree_) return QString();
    const QModelIndex i = tree_->currentIndex();
    return i.isValid() ? model_->filePath(i) : QString();
}

QString CFileView::DumpText() const {
    if (dummy_) return QStringLiteral("dummy\n");
    if (!tree_) return QStringLiteral("selected: \n");
    QString out;
    std::function<void(const QModelIndex &, int)> walk = [&](const QModelIndex &parent, int level) {
        const int rows = model_->rowCount(parent);
        for (int r = 0; r < rows; ++r) {
            const QModelIndex i = model_->index(r, 0, parent);
            out += QString(level * 2, QLatin1Char(' ')) + model_->fileName(i) + QLatin1Char('\n');
            if (tree_->isExpanded(i)) walk(i, level + 1);
        }
    };
    walk(tree_->rootIndex(), 0);
    return out + QStringLiteral("selected: ") + selectedPath() + QLatin1Char('\n');
}

} // namespace tolvex
