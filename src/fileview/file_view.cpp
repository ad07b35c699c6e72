/*
 * Builds the File View dock: a file-system tree that is created on first visibility or on the
 * first ShowPath, a hint label, and a start-up check of the last opened script. checkLastPath runs
 * the probe on a detached thread and posts the answer back to the application object's thread.
 * There, lastPathFound stores a found path as pendingPath_. showPending walks toward pendingPath_
 * one listed folder at a time, and the model's folderListed signal calls it again until the item
 * is selected or the path is dropped. activateIndex opens .q files through the openScript callback
 * and records the path only after a successful open.
 */
#include "fileview/file_view.h"

#include "base/settings.h"
#include "fileview/file_tree_model.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMutex>
#include <QPointer>
#include <QTreeView>
#include <QVBoxLayout>

#include <thread>

namespace tolvex {
namespace {

// Guards the shared probe, since setPathProbe and checkLastPath may run on different threads.
QMutex probeLock;
CFileView::PathProbe &probe() {
    static CFileView::PathProbe p;
    return p;
}

bool defaultProbe(const QString &path) {
    return QFileInfo::exists(path);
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
    // Fires on every show, but ensureTree returns at once after the first build.
    connect(this, &QDockWidget::visibilityChanged, this, [this](bool visible) {
        if (visible) ensureTree();
    });
    const QString last = GetSettingString(key::LastTreePath);
    if (!last.isEmpty()) checkLastPath(last);
}

// The probe thread holds its own copy of alive_, so the queued callback sees false here even
// though the pane object is gone.
CFileView::~CFileView() {
    *alive_ = false;
}

void CFileView::checkLastPath(const QString &path) {
    PathProbe p;
    {
        QMutexLocker lock(&probeLock);
        // The probe is copied under the lock, so a later setPathProbe does not affect a check
        // already running. An unset probe falls back to QFileInfo::exists.
        p = probe() ? probe() : PathProbe(defaultProbe);
    }
    // The answer comes back by a queued call; a pane gone by then (or a
    // check that never returns, on a dead mount) changes nothing.
    QPointer<CFileView> self(this);
    std::thread([p = std::move(p), path, self, alive = alive_] {
        const bool exists = p(path);
        QCoreApplication *app = QCoreApplication::instance();
        // With no application object there is no event loop to post to, so the answer is dropped.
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
    // A missing path only emits the signal. A found path is shown at once if the tree exists;
    // otherwise ensureTree picks it up from pendingPath_.
    if (exists) {
        pendingPath_ = path;
        if (tree_) ShowPath(path, false);
        updateHint();
    }
    emit lastPathChecked(path, exists);
}

void CFileView::ensureTree() {
    if (dummy_ || tree_) return;
    model_ = new FileTreeModel(this);
    // Each finished folder listing moves the pending walk one step. Once pendingPath_ is cleared,
    // further listings do nothing here.
    connect(model_, &FileTreeModel::folderListed, this, [this] {
        if (!pendingPath_.isEmpty()) showPending();
    });
    // Until a folder is opened the tree holds only the root: say how to
    // open one.
    hint_ = new QLabel(QStringLiteral("No folder open: browse from the root below, or use Show in File View "
                                      "(Tools menu) to open the folder of the script you edit."),
                       widget());
    hint_->setObjectName(QStringLiteral("fileViewHint"));
    hint_->setWordWrap(true);
    hint_->setContentsMargins(4, 2, 4, 2);
    widget()->layout()->addWidget(hint_);
    tree_ = new QTreeView(widget());
    tree_->setObjectName(QStringLiteral("FileTree"));
    tree_->setModel(model_);
    tree_->setHeaderHidden(true);
    tree_->setUniformRowHeights(true);
    tree_->setExpandsOnDoubleClick(true);
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    tree_->header()->setStretchLastSection(true);
    tree_->setAnimated(false);
    widget()->layout()->addWidget(tree_);
    setFocusProxy(tree_);
    connect(tree_, &QTreeView::doubleClicked, this, &CFileView::activateIndex);
    // Enter opens a script as a double click does (and opens or closes a
    // folder).
    tree_->installEventFilter(this);
    connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this, &CFileView::updateHint);
    if (!pendingPath_.isEmpty()) ShowPath(pendingPath_, false);
    updateHint();
}

void CFileView::updateHint() {
    // hint_ and tree_ are created together, so tree_ is never null here. The hint also hides while
    // a path is pending, for example after lastPathFound but before its folders are listed.
    if (hint_) hint_->setVisible(pendingPath_.isEmpty() && !tree_->currentIndex().isValid());
}

QString CFileView::HintText() const {
    return hint_ && !hint_->isHidden() ? hint_->text() : QString();
}

bool CFileView::eventFilter(QObject *watched, QEvent *event) {
    if (watched == tree_ && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            const QModelIndex i = tree_->currentIndex();
            if (i.isValid() && model_->isDir(i))
                tree_->setExpanded(i, !tree_->isExpanded(i));
            else
                activateIndex(i);
            // The key is consumed so that the tree does not handle Enter itself as well.
            return true;
        }
    }
    return QDockWidget::eventFilter(watched, event);
}

void CFileView::activateIndex(const QModelIndex &index) {
    // Folders are skipped here; double-click expansion comes from setExpandsOnDoubleClick.
    if (!model_ || !index.isValid() || model_->isDir(index)) return;
    // The model's own path: never a parent folder joined to the item's
    // display text.
    const QString path = model_->filePath(index);
    if (!IsQScriptPath(path)) return;
    // LastTreePath is written only when openScript_ reports success, and it is stored with native
    // separators.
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
    pendingPath_ = path;
    // Read when the walk ends, which may be after several asynchronous folder listings.
    pendingReveal_ = reveal;
    updateHint();
    showPending();
}

void CFileView::showPending() {
    QModelIndex unlisted;
    // find returns the item, or leaves in unlisted the folder on the way that is not listed yet.
    // For /a/b/c.q with /a listed but /a/b not, unlisted is /a/b: fetchMore lists it, and
    // folderListed calls this again.
    const QModelIndex index = model_->find(pendingPath_, &unlisted);
    if (!index.isValid()) {
        // A folder on the way is listed first (the walk goes on when it is
        // in); a path that is not there ends the walk.
        if (unlisted.isValid() && model_->canFetchMore(unlisted))
            model_->fetchMore(unlisted);
        else if (!unlisted.isValid())
            pendingPath_.clear();
        return;
    }
    // Cleared before expanding, so that listings started by the expansion do not re-run the walk.
    pendingPath_.clear();
    for (QModelIndex p = index.parent(); p.isValid(); p = p.parent()) tree_->expand(p);
    tree_->setCurrentIndex(index);
    tree_->scrollTo(index, QAbstractItemView::PositionAtCenter);
    if (pendingReveal_) tree_->setFocus();
}

QString CFileView::selectedPath() const {
    if (!tree_) return QString();
    const QModelIndex i = tree_->currentIndex();
    return i.isValid() ? model_->filePath(i) : QString();
}

QString CFileView::DumpText() const {
    if (dummy_) return QStringLiteral("dummy\n");
    // Before the tree exists, the output is just an empty selection line.
    if (!tree_) return QStringLiteral("selected: \n");
    QString out;
    // Depth-first in row order, entering only expanded folders, with two spaces per level: "a\n
    // b.q\nselected: /a/b.q\n".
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
