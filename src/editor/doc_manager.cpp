/*
 * Manages the editor documents shown as tabs of a QMdiArea: each CKorvaneDoc has its CKorvaneView
 * in a sub-window that deletes itself on close and whose close passes through this object's event
 * filter, which asks to save modified text first. Paths are normalised before they are compared,
 * so one file is opened once. The recent-files and open-documents lists live in numbered profile
 * keys, read up to the first empty one and written with every slot up to the maximum. The last
 * active window is remembered so it still counts while the focus is elsewhere.
 */
#include "editor/doc_manager.h"

#include "base/settings.h"
#include "editor/korvane_doc.h"
#include "editor/korvane_view.h"
#include "ui/prompt.h"

#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QKeySequence>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPointer>

#include <algorithm>

namespace tolvex {

namespace {

const QString kRecentKey = QStringLiteral("Recent File List/File%1");
const QString kOpenKey = QStringLiteral("Open Documents/File%1");
constexpr int kMaxKept = 64;

// Reads File1, File2, ... and stops at the first empty value, so a gap ends the list.
QStringList readList(const QString &pattern, int max) {
    QStringList out;
    for (int i = 1; i <= max; ++i) {
        const QString v = settings::profileString(pattern.arg(i));
        if (v.isEmpty()) break;
        out << v;
    }
    return out;
}

void writeList(const QString &pattern, const QStringList &list, int max) {
    settings::BatchWrite batch;
    // Slots past the list's end get an empty string from list.value, which clears entries left by
    // a longer earlier list; the writes share one BatchWrite scope.
    for (int i = 1; i <= max; ++i) settings::writeProfileString(pattern.arg(i), list.value(i - 1));
}

int mruLength() {
    // Defaults to 4 and is kept within 0..16: a stored 20 gives 16, and 0 turns the recent list
    // off because addRecentFile then writes nothing.
    return std::clamp(settings::customInt(QStringLiteral("MRULength"), 4), 0, 16);
}

QString normalPath(const QString &path) {
    QFileInfo fi(path);
    const QString canonical = fi.canonicalFilePath();
    // canonicalFilePath resolves links but is empty for a file that does not exist; the absolute,
    // cleaned path is used then.
    return canonical.isEmpty() ? QDir::cleanPath(fi.absoluteFilePath()) : canonical;
}

} // namespace

CDocManager::CDocManager(QMdiArea *area, EditorHost *host, QObject *parent)
    : QObject(parent), area_(area), host_(host) {
    area_->setViewMode(QMdiArea::TabbedView);
    area_->setTabsClosable(true);
    area_->setTabsMovable(true);
    area_->setDocumentMode(true);
    connect(area_, &QMdiArea::subWindowActivated, this, &CDocManager::onActivated);
}

CDocManager::~CDocManager() = default;

CKorvaneDoc *CDocManager::createDocument() {
    auto *view = new CKorvaneView(host_);
    auto *doc = new CKorvaneDoc(view);
    QMdiSubWindow *w = area_->addSubWindow(view);
    // Closing the tab deletes the sub-window; the filter routes its Close event through
    // eventFilter for the save question.
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->installEventFilter(this);
    // The tab's menu: the document's own Close with the key that closes a
    // document (the area's stock menu shows keys the program binds to
    // other commands).
    auto *tabMenu = new QMenu(w);
    QAction *close = tabMenu->addAction(
        QStringLiteral("&Close\t") + QKeySequence(QString::fromLatin1(CloseKeys), QKeySequence::PortableText)
                                         .toString(QKeySequence::NativeText));
    close->setObjectName(QStringLiteral("CloseDocument"));
    QPointer<CKorvaneDoc> guarded(doc);
    // The guard makes the action do nothing once the document has been destroyed.
    connect(close, &QAction::triggered, this, [this, guarded] {
        if (guarded) closeDocument(guarded);
    });
    w->setSystemMenu(tabMenu);
    connect(doc, &CKorvaneDoc::titleChanged, w, [w](const QString &t) { w->setWindowTitle(t); });
    // Each successful save moves the file to the top of the recent list.
    connect(doc, &CKorvaneDoc::saved, this, &CDocManager::addRecentFile);
    return doc;
}

CKorvaneDoc *CDocManager::newDocument() {
    CKorvaneDoc *doc = createDocument();
    // Numbers only increase for the manager's lifetime and are never reused: Tolvex1, Tolvex2, and
    // so on.
    doc->setTitle(QStringLiteral("Tolvex%1").arg(nextNumber_++));
    activate(doc);
    return doc;
}

CKorvaneDoc *CDocManager::openDocument(const QString &path) {
    const QString full = normalPath(path);
    // An already open file is only brought forward, and it still moves to the top of the recent
    // list.
    if (CKorvaneDoc *open = findDocument(full)) {
        activate(open);
        addRecentFile(full);
        return open;
    }
    CKorvaneDoc *doc = createDocument();
    QString why;
    if (!doc->load(full, &why)) {
        QMdiSubWindow *w = subWindowOf(doc);
        // The failed window is detached from this filter and the area and deleted at once, so no
        // save question is asked for it.
        w->removeEventFilter(this);
        area_->removeSubWindow(w);
        delete w;
        Prompt::error(QStringLiteral("Failed to open document.\n%1\n%2").arg(full, why),
                      QStringLiteral("Error"));
        return nullptr;
    }
    activate(doc);
    addRecentFile(full);
    return doc;
}

int CDocManager::openWithDialog() {
    const QStringList paths =
        Prompt::openFiles(QStringLiteral("Open"), QString(),
                          QString::fromLatin1(kQFilesFilter) + QStringLiteral(";;All Files (*)"));
    int n = 0;
    // Counts every path that yields a document, files already open included; failures are reported
    // by openDocument.
    for (const QString &p : paths)
        if (openDocument(p)) ++n;
    return n;
}

QList<CKorvaneDoc *> CDocManager::documents() const {
    QList<CKorvaneDoc *> out;
    for (QMdiSubWindow *w : area_->subWindowList())
        if (auto *v = qobject_cast<CKorvaneView *>(w->widget()))
            if (v->korvaneDoc()) out << v->korvaneDoc();
    return out;
}

CKorvaneView *CDocManager::activeView() const {
    QMdiSubWindow *w = area_->activeSubWindow();
    // With no active sub-window (focus in another pane or a menu) the last active one is used if
    // it is still in the area, otherwise the area's current one.
    if (!w && lastActive_ && area_->subWindowList().contains(lastActive_.data())) w = lastActive_.data();
    if (!w) w = area_->currentSubWindow();
    return w ? qobject_cast<CKorvaneView *>(w->widget()) : nullptr;
}

CKorvaneDoc *CDocManager::activeDocument() const {
    CKorvaneView *v = activeView();
    return v ? v->korvaneDoc() : nullptr;
}

CKorvaneDoc *CDocManager::findDocument(const QString &path) const {
    const QString full = normalPath(path);
    for (CKorvaneDoc *d : documents())
        if (!d->path().isEmpty() && normalPath(d->path()) == full) return d;
    return nullptr;
}

QMdiSubWindow *CDocManager::subWindowOf(CKorvaneDoc *doc) const {
    for (QMdiSubWindow *w : area_->subWindowList())
        if (w->widget() == doc->view()) return w;
    return nullptr;
}

void CDocManager::activate(CKorvaneDoc *doc) {
    if (QMdiSubWindow *w = subWindowOf(doc)) {
        // Tabbed documents fill the area.
        if (!w->isMaximized()) w->showMaximized();
        area_->setActiveSubWindow(w);
        doc->view()->setFocus();
        // Offscreen and hidden areas do not always report the activation.
        if (area_->activeSubWindow() != w) onActivated(w);
    }
}

void CDocManager::onActivated(QMdiSubWindow *window) {
    // A null window keeps the remembered one and emits a null view.
    if (window) lastActive_ = window;
    CKorvaneView *view = window ? qobject_cast<CKorvaneView *>(window->widget()) : nullptr;
    if (view) view->activated();
    emit activeViewChanged(view);
}

bool CDocManager::saveActive() {
    CKorvaneDoc *d = activeDocument();
    return d && d->save();
}

bool CDocManager::closeDocument(CKorvaneDoc *doc) {
    QMdiSubWindow *w = subWindowOf(doc);
    // false when the document has no sub-window or the filter refused the close.
    return w && w->close();
}

bool CDocManager::closeAll() {
    for (CKorvaneDoc *d : documents())
        if (!closeDocument(d)) return false;
    return true;
}

bool CDocManager::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::Close) {
        auto *w = qobject_cast<QMdiSubWindow *>(watched);
        auto *view = w ? qobject_cast<CKorvaneView *>(w->widget()) : nullptr;
        CKorvaneDoc *doc = view ? view->korvaneDoc() : nullptr;
        if (doc) {
            // Pending edits are handed to the document first so that isModified reflects the
            // latest typing.
            view->processPendingChange();
            doc->textProcessed();
        }
        if (doc && doc->isModified()) {
            const auto b = Prompt::message(
                QStringLiteral("Save changes to %1?").arg(doc->baseTitle()), QStringLiteral("Tolvex"),
                QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Warning, view);
            // Cancel, a dismissed box, or Yes followed by a failed save ignores and consumes the
            // event, so the window stays open; No lets it close unsaved.
            if ((b != QMessageBox::Yes && b != QMessageBox::No) || (b == QMessageBox::Yes && !doc->save())) {
                event->ignore();
                return true;
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

QStringList CDocManager::recentFiles() const {
    return readList(kRecentKey, mruLength());
}

void CDocManager::addRecentFile(const QString &path) {
    const int n = mruLength();
    if (n <= 0) return;
    const QString full = normalPath(path);
    QStringList list = recentFiles();
    list.removeAll(full);
    list.prepend(full);
    while (list.size() > n) list.removeLast();
    writeList(kRecentKey, list, n);
    emit recentFilesChanged();
}

void CDocManager::fillRecentMenu(QMenu *menu) {
    const QStringList list = recentFiles();
    for (int i = 0; i < list.size(); ++i) {
        const QString path = list[i];
        // Labels "&1 path", "&2 path" give each entry a mnemonic digit; the path is captured by
        // value for its action.
        QAction *a = menu->addAction(QStringLiteral("&%1 %2").arg(i + 1).arg(QDir::toNativeSeparators(path)));
        connect(a, &QAction::triggered, this, [this, path] { openDocument(path); });
    }
}

void CDocManager::saveOpenDocuments() const {
    QStringList paths;
    for (QMdiSubWindow *w : area_->subWindowList(QMdiArea::StackingOrder)) {
        auto *v = qobject_cast<CKorvaneView *>(w->widget());
        // Untitled documents have no file and are not kept.
        if (v && v->korvaneDoc() && !v->korvaneDoc()->path().isEmpty()) paths << v->korvaneDoc()->path();
    }
    // The active document last, so that it is active again after the restore.
    writeList(kOpenKey, paths.mid(0, kMaxKept), kMaxKept);
}

int CDocManager::restoreOpenDocuments() {
    int n = 0;
    for (const QString &p : readList(kOpenKey, kMaxKept))
        if (QFileInfo(p).isFile() && openDocument(p)) ++n;
    return n;
}

void CDocManager::setCriticalBackground(const QColor &colour) {
    for (CKorvaneDoc *d : documents()) d->view()->setCriticalBackground(colour);
}

} // namespace tolvex
