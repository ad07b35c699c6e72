// The Server View's edits of the server list: adding, cloning, editing
// and deleting entries and folders, saving and loading the whole file,
// and launching another instance on an entry.
#include "servers/server_view.h"

#include "base/file_replace.h"
#include "base/settings.h"
#include "servers/conn_string.h"
#include "servers/dlg_server_conn.h"
#include "ui/prompt.h"

#include <QAction>
#include <QCoreApplication>
#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstdlib>

namespace tolvex::servers {

namespace {
// Filter list for the file dialogs of CmdSaveTo and CmdLoadFrom: Qt splits it at ";;", so the user
// can pick *.cfg files or all files.
const char *const kFilter = "Tolvex config files (*.cfg);;All Files (*)";
} // namespace

// Reads the file as it is now and lets ServerFile::Edited drop the line keyed by remove and put
// newLine in place of the line keyed by replace. The edit works on those fresh bytes, not on map_.
// It returns false after an error box when the file can't be read, is read-only, or the atomic
// write fails; in each of these cases nothing was written.
bool CServerView::writeFile(const std::optional<EntryKey> &remove, const std::optional<EntryKey> &replace,
                            const QByteArray &newLine) {
    const QString file = FilePath();
    QByteArray data;
    bool writable = false;
    QString error;
    if (!ServerFile::Read(file, &data, &writable, &error) || !writable) {
        // A file that reads but is not writable comes with no error text, so it gets its own
        // reason here.
        if (error.isEmpty()) error = QStringLiteral("The file is read-only.");
        Prompt::error(QStringLiteral("Could not save the server list to ") + file + QStringLiteral(":\n") +
                          error + QStringLiteral("\nThe file was left as it was."),
                      QStringLiteral("Error"), this);
        return false;
    }
    bool changed = false;
    const QByteArray out = ServerFile::Edited(data, remove, replace, newLine, &changed);
    // If the edit matched nothing, nothing is written, and that still counts as success.
    if (!changed) return true;
    if (!ServerFile::WriteAtomically(file, out, &error)) {
        Prompt::error(QStringLiteral("Could not save the server list to ") + file + QStringLiteral(":\n") +
                          error + QStringLiteral("\nThe file was left as it was."),
                      QStringLiteral("Error"), this);
        return false;
    }
    return true;
}

// Rebuilds the tree from the file on disk; each command that writes or copies the list calls it
// afterwards.
void CServerView::reload() {
    LoadServerList();
}

// Stores newConn under newName in place of the old entry, keyed by oldName plus oldConn, or plus
// map_'s value for oldName. An empty oldName, as CmdAdd and CmdClone pass, means there is no old
// entry. A failed check or a declined replacement returns false before any write or reload. Every
// path that writes also reloads, whether or not the write worked.
bool CServerView::SaveEntry(const QString &newName, const QString &newConn, const QString &oldName,
                            const std::optional<QString> &oldConn) {
    // An explicit oldConn counts as found even when map_ lacks oldName, so the tree item's own
    // connection is enough to locate the line.
    const bool oldFound = oldConn.has_value() || (!oldName.isEmpty() && map_.contains(oldName));
    const QString oldC = oldConn ? *oldConn : map_.value(oldName);
    // The connection must begin with a backtick and hold no other: "`h:5000" passes, while
    // "h:5000" and "`a`b" are refused.
    if (!ServerFile::CanStore(newName) || !ServerFile::CanStore(newConn) || !newConn.startsWith('`') ||
        newConn.indexOf('`', 1) >= 0) {
        Prompt::error(
            QStringLiteral("This entry can't be stored in the server list: names and connection strings "
                           "hold characters 1 to 255 only, without line breaks, and a connection string "
                           "holds no \"`\" after its first character.\nThe entry was not saved."),
            QStringLiteral("Error"), this);
        return false;
    }
    std::optional<EntryKey> remove;
    // Only a clash with a different entry asks the user; keeping the same name is covered by
    // replace.
    if (newName != oldName && map_.contains(newName)) {
        const QString existing = map_.value(newName);
        const QString text =
            QStringLiteral("The name you've chosen already in use for symbol:\n%1\nAre you sure you "
                           "want to replace it with:\n%2 ?")
                .arg(MaskPassword(existing), MaskPassword(newConn));
        if (!Prompt::askYesNo(text, QStringLiteral("Warning"), this)) return false;
        // On yes, the clashing entry is removed in the same write that stores the new line.
        remove = EntryKey{existing, newName};
    }
    std::optional<EntryKey> replace;
    if (oldFound) replace = EntryKey{oldC, oldName};
    const bool ok = writeFile(remove, replace, ServerFile::EntryLine(newConn, newName));
    reload();
    return ok;
}

// Without an explicit conn, an unknown name returns false before any prompt. The line to delete is
// keyed by connection and name together.
bool CServerView::DeleteEntry(const QString &name, bool confirm, const std::optional<QString> &conn) {
    if (!conn && !map_.contains(name)) return false;
    const QString c = conn ? *conn : map_.value(name);
    if (confirm && !Prompt::askYesNo(QStringLiteral("Are you sure you want to delete this connection?"),
                                     QStringLiteral("Warning"), this))
        return false;
    const bool ok = writeFile(EntryKey{c, name}, std::nullopt, QByteArray());
    reload();
    return ok;
}

// Starts a detached copy of this same executable, with arguments and environment built from the
// selected server's connection string. Folders and the root are ignored.
void CServerView::CmdLaunch() {
    QTreeWidgetItem *item = selected();
    if (Kind(item) != ServerItem) return;
    const QString program = QCoreApplication::applicationFilePath();
    const QString conn = item->data(0, ConnRole).toString();
    if (!startDetached(program, LaunchArguments(conn), LaunchEnvironment(conn)))
        Prompt::error(QStringLiteral("Unable to start ") + program, QStringLiteral("Error"), this);
}

// Builds the folder path for the new entry by walking from the target up to the root item. For
// example, folder "Prod" under "EU" gives "`EU`Prod", and the dialog then suggests "`EU`Prod`New
// server", or "`EU`Prod`Current server" prefilled with the active connection.
void CServerView::CmdAdd() {
    QTreeWidgetItem *folder = selected();
    if (!folder) folder = root();
    // A selected server is not a folder, so its parent folder receives the new entry.
    if (folder && Kind(folder) == ServerItem) folder = folder->parent();
    QString path;
    for (QTreeWidgetItem *it = folder; it && Kind(it) != RootItem; it = it->parent())
        path.prepend(QLatin1Char('`') + it->text(0));
    const QString active = activeConnection();
    CDlgServerConn dlg(
        path + (active.isEmpty() ? QStringLiteral("`New server") : QStringLiteral("`Current server")), active,
        this);
    // Cancelling the dialog saves nothing.
    if (!runServerDialog(dlg)) return;
    SaveEntry(dlg.EntryName(), dlg.Connection(), QString());
    if (dlg.ConnectAfterSaving())
        ConnectEntry(dlg.Connection());
    else
        UpdateCurrent(QString());
}

// Names the copy by putting "Copy of " before the last path segment: "`EU`srv1" becomes "`EU`Copy
// of srv1". A name without a backtick gives cut = -1, so "srv1" becomes "`Copy of srv1". The empty
// old name passed to SaveEntry keeps the original entry.
void CServerView::CmdClone() {
    QTreeWidgetItem *item = selected();
    if (Kind(item) != ServerItem) return;
    const QString e = EntryName(item);
    const qsizetype cut = e.lastIndexOf('`');
    const QString name = (cut < 0 ? QString() : e.left(cut)) + QStringLiteral("`Copy of ") + e.mid(cut + 1);
    CDlgServerConn dlg(name, item->data(0, ConnRole).toString(), this);
    if (!runServerDialog(dlg)) return;
    SaveEntry(dlg.EntryName(), dlg.Connection(), QString());
    if (dlg.ConnectAfterSaving()) ConnectEntry(dlg.Connection());
}

// Passes the item's own connection as oldConn, so the line that is replaced is exactly the one
// this item was loaded from.
void CServerView::CmdEdit() {
    QTreeWidgetItem *item = selected();
    if (Kind(item) != ServerItem) return;
    const QString name = EntryName(item);
    const QString conn = item->data(0, ConnRole).toString();
    CDlgServerConn dlg(name, conn, this);
    if (!runServerDialog(dlg)) return;
    SaveEntry(dlg.EntryName(), dlg.Connection(), name, conn);
    if (dlg.ConnectAfterSaving()) ConnectEntry(dlg.Connection());
}

// Unlike Edit, this renames in place and only the last segment: for "`EU`srv1" the editor shows
// "srv1".
void CServerView::CmdRename() {
    QTreeWidgetItem *item = selected();
    // Entries without a name are named in the Edit dialog.
    const QString name = EntryName(item);
    if (Kind(item) != ServerItem || name.isEmpty()) return;
    // The field holds the name alone (the item shows its connection too).
    renaming_ = nullptr;
    // With no backtick, lastIndexOf gives -1 and mid(0) keeps the whole name.
    item->setText(0, name.mid(name.lastIndexOf(QLatin1Char('`')) + 1));
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    renaming_ = item;
    tree_->setCurrentItem(item);
    tree_->editItem(item, 0);
}

// Typed backticks are stripped because they separate folders in a name. The new name keeps the old
// prefix: renaming "`EU`srv1" to "db" cuts at 3 and gives "`EU`db". An empty or unchanged leaf
// only reloads, which brings back the item's full text.
void CServerView::renamed(QTreeWidgetItem *item) {
    renaming_ = nullptr;
    const QString name = EntryName(item);
    const QString conn = item->data(0, ConnRole).toString();
    QString leaf = item->text(0).trimmed();
    leaf.remove(QLatin1Char('`'));
    const qsizetype cut = name.lastIndexOf(QLatin1Char('`'));
    const QString oldLeaf = name.mid(cut + 1);
    if (leaf.isEmpty() || leaf == oldLeaf) {
        // Nothing to store: the tree shows the entry as it was.
        QTimer::singleShot(0, this, [this] { reload(); });
        return;
    }
    const QString newName = name.left(cut + 1) + leaf;
    // Saving rebuilds the tree (the item goes): after the editor closed.
    QTimer::singleShot(0, this, [this, newName, name, conn] {
        // The same connection is passed as old and new, so only the name changes. SaveEntry
        // returns false without reloading when the checks fail or a replacement is declined, and
        // this reload then restores the tree.
        if (!SaveEntry(newName, conn, name, conn)) reload();
        tree_->setFocus();
    });
}

void CServerView::CmdDelete() {
    QTreeWidgetItem *item = selected();
    if (Kind(item) != ServerItem) return;
    // Passes the item's connection, so deletion does not depend on map_.
    DeleteEntry(EntryName(item), true, item->data(0, ConnRole).toString());
    tree_->setFocus();
}

// A folder can go only under a folder or the root. It exists only in the tree until a server is
// saved under it.
void CServerView::CmdNewFolder() {
    QTreeWidgetItem *parent = selected();
    if (!parent || Kind(parent) == ServerItem) return;
    QString text;
    if (!askFolderName(text) || text.isEmpty()) return;
    // Backticks are removed because they would split the folder into path segments.
    text.remove(QLatin1Char('`'));
    auto *item = new QTreeWidgetItem(parent, {text});
    item->setData(0, KindRole, FolderItem);
    item->setIcon(0, style()->standardIcon(QStyle::SP_DirIcon));
    tree_->setCurrentItem(item);
    tree_->setFocus();
    // The server file has folders only as parts of its servers' names: an
    // empty one cannot be stored, and the user hears so now.
    Prompt::info(QStringLiteral("The folder \"%1\" is not saved to the server list until a server is added "
                                "to it: an empty folder is gone at the next reload or start.")
                     .arg(text),
                 QStringLiteral("New folder"), this);
}

namespace {
// Copies a whole server file; the target is replaced in one step. Into the
// home folder's Servers.cfg it stays private; any other target keeps its
// mode (a new one is private too: the list may hold passwords). Returns the
// reason of a failure, or an empty string.
QString copyServerFile(const QString &from, const QString &to, bool toServerFile) {
    QString error;
    // On success the helpers leave error empty, so the returned string alone tells whether the
    // copy failed.
    if (!files::CheckRegularFile(from, &error)) return error;
    QFile src(from);
    if (!src.open(QIODevice::ReadOnly)) return src.errorString();
    const QByteArray data = src.readAll();
    // readAll can return part of the file when it fails, so the device error is checked before
    // anything is written.
    if (src.error() != QFileDevice::NoError) return src.errorString();
    if (toServerFile)
        ServerFile::WriteAtomically(to, data, &error);
    else
        files::ReplaceFile(to, data, &error, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return error;
}
} // namespace

// Copies the server file as it is on disk, so folders that exist only in the tree are not part of
// the copy. Replacing a read-only target needs the user's confirmation first.
void CServerView::CmdSaveTo() {
    const QString dest = Prompt::saveFile(QStringLiteral("Save server list to"), HomePath(),
                                          QLatin1String(kFilter), this, true);
    if (dest.isEmpty() || !Prompt::confirmReplaceReadOnly(dest, this)) return;
    const QString error = copyServerFile(FilePath(), dest, false);
    if (!error.isEmpty())
        Prompt::error(QStringLiteral("Could not save the server list to ") + dest + QStringLiteral(":\n") +
                          error,
                      QStringLiteral("Error"), this);
}

// Replaces the server file with the chosen file's content. The reload runs even after a failure,
// so the tree shows whatever is on disk.
void CServerView::CmdLoadFrom() {
    const QString from =
        Prompt::openFile(QStringLiteral("Load server list from"), HomePath(), QLatin1String(kFilter), this);
    if (from.isEmpty()) return;
    const QString error = copyServerFile(from, FilePath(), true);
    if (!error.isEmpty())
        Prompt::error(QStringLiteral("Could not load the server list from ") + from + QStringLiteral(":\n") +
                          error + QStringLiteral("\nThe current list was left as it was."),
                      QStringLiteral("Error"), this);
    reload();
}

void CServerView::CmdReloadConfig() {
    reload();
}

// Clears the filter and its typing flags before the reload, so the rebuilt tree is shown
// unfiltered.
void CServerView::CmdRefresh() {
    filterText_.clear();
    filterBox_->clear();
    pending_ = typed_ = false;
    reload();
}

} // namespace tolvex::servers
