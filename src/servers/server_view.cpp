/*
 * Builds the Server View pane and keeps it in step with Servers.cfg. LoadServerList reads the file
 * through ServerFile, rebuilds the tree of folders and server items from the parsed entries, and
 * fills map_ from entry name to connection string. Each item stores its kind, connection string
 * and full entry name in item data roles, which the other methods read back instead of reparsing
 * the file. The host supplies the active connection and receives it back: MarkCurrent and
 * UpdateCurrent put its entries in bold, and ConnectEntry starts or ends a connection. A
 * one-second timer turns typing in the filter box into a reload once the typing pauses.
 */
#include "servers/server_view.h"

#include "base/settings.h"
#include "servers/conn_string.h"
#include "servers/dlg_server_conn.h"
#include "ui/prompt.h"

#include <QAbstractItemDelegate>
#include <QAction>
#include <QCoreApplication>
#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QSet>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include <cstdlib>
#include <functional>

namespace tolvex::servers {

namespace {
// A function-local static, so the handler exists before any view does; by default it ends the
// process with the given code.
std::function<void(int)> &fatalExitHandler() {
    static std::function<void(int)> handler = [](int code) { std::exit(code); };
    return handler;
}

void setBold(QTreeWidgetItem *item, bool bold) {
    QFont f = item->font(0);
    if (f.bold() == bold) return;
    f.setBold(bold);
    item->setFont(0, f);
}

// Removes folders (and the root) that hold no server, deepest first.
void pruneEmpty(QTreeWidgetItem *item) {
    for (int i = item->childCount() - 1; i >= 0; --i) pruneEmpty(item->child(i));
    // Children are pruned before their parent, so a folder holding only empty folders is empty by
    // the time it is checked. The root goes too when no server is left, and root() then returns
    // null.
    if (item->childCount() == 0 && CServerView::Kind(item) != CServerView::ServerItem) delete item;
}

// Pre-order walk: the item itself first, then each child's subtree in order.
template <typename F> void forEachItem(QTreeWidgetItem *item, F &&f) {
    f(item);
    for (int i = 0; i < item->childCount(); ++i) forEachItem(item->child(i), f);
}
} // namespace

void CServerView::SetFatalExitHandler(std::function<void(int)> handler) {
    // An empty handler brings back the std::exit default, so the call in LoadServerList never
    // reaches an empty std::function.
    fatalExitHandler() = handler ? std::move(handler) : [](int code) { std::exit(code); };
}

CServerView::CServerView(ServerViewHost *host, QWidget *parent) : QWidget(parent), host_(host) {
    setObjectName(QStringLiteral("CServerView"));
    setWindowTitle(QStringLiteral("Servers"));

    auto *toolBar = new QToolBar(this);
    toolBar->setObjectName(QStringLiteral("serverToolBar"));
    filterBox_ = new QLineEdit(toolBar);
    filterBox_->setObjectName(QStringLiteral("filter"));
    filterBox_->setFixedWidth(128);
    filterBox_->setClearButtonEnabled(true);
    toolBar->addWidget(filterBox_);
    QAction *refresh = toolBar->addAction(QStringLiteral("&Refresh"));
    refresh->setObjectName(QStringLiteral("refresh"));
    connect(refresh, &QAction::triggered, this, &CServerView::CmdRefresh);

    tree_ = new QTreeWidget(this);
    tree_->setObjectName(QStringLiteral("serverTree"));
    tree_->setHeaderHidden(true);
    tree_->setColumnCount(1);
    tree_->setRootIsDecorated(true);
    // Several entries and folders can be selected: "Execute on Selected
    // Servers" runs on all of them; the other commands act on the current one.
    tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree_->setExpandsOnDoubleClick(true);
    tree_->setContextMenuPolicy(Qt::CustomContextMenu);
    // Routes the tree's key presses through eventFilter, which handles Enter, Delete and F2 before
    // the tree sees them.
    tree_->installEventFilter(this);
    tree_->setFrameShape(QFrame::Box);
    tree_->setFrameShadow(QFrame::Plain);
    tree_->setLineWidth(1);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(toolBar);
    auto *inset = new QVBoxLayout;
    inset->setContentsMargins(1, 1, 1, 1);
    inset->addWidget(tree_);
    emptyHint_ =
        new QLabel(QStringLiteral("No servers yet. Add one with \"Add Server...\" in the Server menu or "
                                  "on the tool bar, or with \"Add...\" in this list's context menu."),
                   this);
    emptyHint_->setObjectName(QStringLiteral("emptyHint"));
    emptyHint_->setWordWrap(true);
    emptyHint_->setMargin(8);
    emptyHint_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    emptyHint_->hide();
    inset->addWidget(emptyHint_);
    layout->addLayout(inset, 1);

    menu_ = new QMenu(QStringLiteral("Servers"), this);
    menu_->setObjectName(QStringLiteral("serverMenu"));
    // Each action gets an object name; Action() and UpdateCommands find the actions again by that
    // name.
    auto action = [this](const char *text, const char *name, void (CServerView::*slot)()) {
        QAction *a = menu_->addAction(QLatin1String(text));
        a->setObjectName(QLatin1String(name));
        connect(a, &QAction::triggered, this, slot);
    };
    action("Connect", "connect", &CServerView::CmdConnect);
    action("Launch Tolvex", "launch", &CServerView::CmdLaunch);
    menu_->addSeparator();
    action("Add...", "add", &CServerView::CmdAdd);
    action("Clone...", "clone", &CServerView::CmdClone);
    action("Edit...", "edit", &CServerView::CmdEdit);
    action("Rename", "rename", &CServerView::CmdRename);
    // Shown in the menu; the tree handles the key itself.
    Action(QStringLiteral("rename"))->setShortcut(QKeySequence(Qt::Key_F2));
    Action(QStringLiteral("rename"))->setShortcutContext(Qt::WidgetShortcut);
    action("Delete", "delete", &CServerView::CmdDelete);
    action("New folder...", "newFolder", &CServerView::CmdNewFolder);
    menu_->addSeparator();
    action("Save to...", "saveTo", &CServerView::CmdSaveTo);
    action("Load from...", "loadFrom", &CServerView::CmdLoadFrom);
    action("Reload Config", "reloadConfig", &CServerView::CmdReloadConfig);

    connect(tree_, &QTreeWidget::customContextMenuRequested, this, &CServerView::showContextMenu);
    // itemChanged fires for every data change, font changes from setBold included; only the item
    // being renamed is passed on.
    connect(tree_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem *item) {
        if (item == renaming_) renamed(item);
    });
    // No click or key opens an editor on its own.
    tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A rename given up (Escape): the item shows the entry as it was.
    connect(tree_->itemDelegate(), &QAbstractItemDelegate::closeEditor, this, [this] {
        if (!renaming_) return;
        renaming_ = nullptr;
        // Deferred to the next pass of the event loop, so the tree is not rebuilt while the
        // delegate is still closing the editor.
        QTimer::singleShot(0, this, [this] { reload(); });
    });
    connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *item) {
        tree_->setCurrentItem(item);
        tree_->setFocus();
        // A double click on a folder only expands or collapses it. Empty folders are pruned, so an
        // item without children is a server.
        if (item->childCount() == 0) activate(item);
    });
    // textEdited comes only from the user's typing. Setting both flags makes FilterTick wait for
    // one tick without new typing before it reloads.
    connect(filterBox_, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (text == filterText_) return;
        filterText_ = text;
        pending_ = typed_ = true;
    });

    runServerDialog = [](CDlgServerConn &dlg) { return dlg.exec() == QDialog::Accepted; };
    askFolderName = [this](QString &text) {
        CDlgNewFolder dlg(this);
        if (dlg.exec() != QDialog::Accepted) return false;
        text = dlg.Text();
        return true;
    };
    // Each "NAME=value" entry adds to or overrides the system environment. Everything after the
    // first '=' is kept, so "A=b=c" sets A to "b=c".
    startDetached = [](const QString &program, const QStringList &args, const QStringList &environment) {
        QProcess process;
        process.setProgram(program);
        process.setArguments(args);
        if (!environment.isEmpty()) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            for (const QString &entry : environment)
                env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
            process.setProcessEnvironment(env);
        }
        return process.startDetached();
    };

    // The tree is filled before the filter timer starts ticking.
    LoadServerList();

    filterTimer_ = new QTimer(this);
    filterTimer_->setInterval(1000);
    connect(filterTimer_, &QTimer::timeout, this, &CServerView::FilterTick);
    filterTimer_->start();
}

CServerView::~CServerView() = default;

QString CServerView::FilePath() const {
    return HomePath(QStringLiteral("Servers.cfg"));
}

QString CServerView::activeConnection() const {
    return host_ ? host_->ActiveConnection() : QString();
}

// Items without a KindRole read as 0, which is RootItem. A null item also counts as the root, so
// callers can pass selected() unchecked.
CServerView::ItemKind CServerView::Kind(QTreeWidgetItem *item) {
    return item ? static_cast<ItemKind>(item->data(0, KindRole).toInt()) : RootItem;
}

QTreeWidgetItem *CServerView::selected() const {
    return tree_->currentItem();
}

QTreeWidgetItem *CServerView::root() const {
    return tree_->topLevelItemCount() ? tree_->topLevelItem(0) : nullptr;
}

QAction *CServerView::Action(const QString &objectName) const {
    return findChild<QAction *>(objectName);
}

QString CServerView::EntryName(QTreeWidgetItem *item) const {
    if (!item) return QString();
    if (Kind(item) == ServerItem) return item->data(0, NameRole).toString();
    QString path;
    // Folders have no NameRole, so their name is rebuilt from the texts up the tree: folder RDB
    // under Prod gives "`Prod`RDB", and the root gives "".
    for (QTreeWidgetItem *it = item; it && Kind(it) != RootItem; it = it->parent())
        path.prepend(QLatin1Char('`') + it->text(0));
    return path;
}

QList<QPair<QString, QString>> CServerView::SelectedServers() const {
    QList<QPair<QString, QString>> out;
    // A server can be reached twice, once selected itself and once through a selected folder above
    // it; seen keeps it to one entry in the list.
    QSet<QTreeWidgetItem *> seen;
    std::function<void(QTreeWidgetItem *)> add = [&](QTreeWidgetItem *item) {
        if (Kind(item) == ServerItem) {
            if (seen.contains(item)) return;
            seen.insert(item);
            const QString conn = item->data(0, ConnRole).toString();
            QString name = EntryName(item);
            // "`Prod`RDB`rdb1" becomes "/Prod/RDB/rdb1" and then "Prod/RDB/rdb1". Entries without
            // a name are listed by their masked connection string.
            name.replace(QLatin1Char('`'), QLatin1Char('/'));
            while (name.startsWith(QLatin1Char('/'))) name.remove(0, 1);
            out.append({name.isEmpty() ? MaskPassword(conn) : name, conn});
            return;
        }
        for (int i = 0; i < item->childCount(); ++i) add(item->child(i));
    };
    // In tree order, whatever order they were selected in.
    for (QTreeWidgetItemIterator it(tree_); *it; ++it)
        if ((*it)->isSelected()) add(*it);
    return out;
}

void CServerView::LoadServerList(const QString &path) {
    const QString file = path.isEmpty() ? FilePath() : path;
    // tree_->clear() deletes every item, so a pointer to the item being renamed would dangle.
    renaming_ = nullptr;
    tree_->setUpdatesEnabled(false);
    tree_->clear();
    map_.clear();
    entries_.clear();

    auto *rootItem = new QTreeWidgetItem(tree_, {QStringLiteral("KDB+ Servers")});
    rootItem->setData(0, KindRole, RootItem);
    rootItem->setIcon(0, style()->standardIcon(QStyle::SP_ComputerIcon));
    setBold(rootItem, true);

    QByteArray data;
    bool writable = false;
    QString error;
    const bool read = ServerFile::Read(file, &data, &writable, &error);
    // At start-up a file that cannot be written ends the program. Later the
    // list stays shown as read, and saves report their own failures.
    if (!loadedOnce_ ? !writable : !read) {
        Prompt::message(QStringLiteral("Can't open file ") + file +
                            QStringLiteral(" for writing.\nMake sure readonly attribute is off and you have "
                                           "permissions for tolvex dir, then try launching tolvex again."),
                        QStringLiteral("Tolvex - Fatal startup error"), QMessageBox::Ok,
                        QMessageBox::Critical, this);
        // Only at start-up: later, open editors may hold unsaved work.
        if (!loadedOnce_) fatalExitHandler()(-2);
    }
    loadedOnce_ = true;
    // After a failed read, entries_ stays empty; the root is then left without children and
    // pruneEmpty deletes it.
    if (read) entries_ = ServerFile::ParseEntries(data);
    emptyHint_->setVisible(entries_.isEmpty());

    const QString active = activeConnection();
    const QString filter = filterText_.toLower();
    const QIcon folderIcon = style()->standardIcon(QStyle::SP_DirIcon);
    const QIcon serverIcon = style()->standardIcon(QStyle::SP_DriveNetIcon);
    QVector<QTreeWidgetItem *> shown;
    for (const ServerEntry &e : entries_) {
        // Entries without a name sit directly under the root, escape the filter, and are keyed in
        // map_ by their connection string.
        if (e.name.isEmpty()) {
            auto *item = new QTreeWidgetItem(rootItem, {MaskPassword(e.conn)});
            item->setData(0, KindRole, ServerItem);
            item->setData(0, ConnRole, e.conn);
            item->setIcon(0, serverIcon);
            map_.insert(e.conn, e.conn);
            continue;
        }
        QTreeWidgetItem *current = rootItem;
        // Folders are shared by text, so "`Prod`A" and "`Prod`B" end up under one Prod folder. A
        // folder is created even when its entry is filtered out; pruneEmpty removes it later.
        for (const QString &folder : e.folders()) {
            QTreeWidgetItem *next = nullptr;
            for (int i = 0; i < current->childCount() && !next; ++i)
                if (Kind(current->child(i)) == FolderItem && current->child(i)->text(0) == folder)
                    next = current->child(i);
            if (!next) {
                next = new QTreeWidgetItem(current, {folder});
                next->setData(0, KindRole, FolderItem);
                next->setIcon(0, folderIcon);
            }
            current = next;
        }
        // map_ holds every entry, filtered ones included. When two entries share a name, the later
        // line's connection string wins.
        map_.insert(e.name, e.conn);
        // The filter is matched against this shown text, e.g. "Trade(`:host:5010::)", with the
        // password masked.
        const QString text = e.serverName() + QLatin1Char('(') + MaskPassword(e.conn) + QLatin1Char(')');
        const bool match = filter.isEmpty() || MatchFilter(text.toLower(), filter) ||
                           (!active.isEmpty() && e.conn.compare(active, Qt::CaseInsensitive) == 0);
        if (!match) continue;
        auto *item = new QTreeWidgetItem(current, {text});
        item->setData(0, KindRole, ServerItem);
        item->setData(0, ConnRole, e.conn);
        item->setData(0, NameRole, e.name);
        item->setIcon(0, serverIcon);
        if (!filter.isEmpty()) shown.append(item);
    }
    rootItem->setExpanded(true);
    pruneEmpty(rootItem);
    // Scrolling happens after pruning, so only items that are still in the tree are scrolled to.
    for (QTreeWidgetItem *item : shown) tree_->scrollToItem(item);
    UpdateCurrent(QString());
    tree_->setUpdatesEnabled(true);
}

QString CServerView::MarkCurrent(const QString &conn) {
    QString result;
    QTreeWidgetItem *rootItem = root();
    if (!rootItem) return result;
    // Every item but the root loses its bold first, so entries of an older connection are
    // unmarked; the root stays bold.
    forEachItem(rootItem, [&](QTreeWidgetItem *item) {
        if (item == rootItem) return;
        setBold(item, false);
        if (item->childCount() != 0 || Kind(item) != ServerItem) return;
        if (NormaliseForMatch(item->data(0, ConnRole).toString()) != conn) return;
        setBold(item, true);
        tree_->scrollToItem(item);
        const QString name = item->data(0, NameRole).toString();
        // A nameless entry keeps its shown text; for a named one, the last part of the name is
        // prefixed with its folders, so "`Prod`Trade" gives "Prod\Trade".
        QString path = name.isEmpty() ? item->text(0) : ServerEntry{QString(), name, 0}.serverName();
        for (QTreeWidgetItem *it = item->parent(); it && it != rootItem; it = it->parent())
            path.prepend(it->text(0) + QLatin1Char('\\'));
        result += path + QLatin1Char('\n');
    });
    return TrimChars(result, QStringLiteral(" \r\n"));
}

void CServerView::UpdateCurrent(const QString &conn) {
    QString c = conn.isEmpty() ? activeConnection() : conn;
    if (!c.isEmpty()) c = NormaliseForMatch(c);
    QString names = TrimChars(MarkCurrent(c), QStringLiteral(" \n"));
    if (host_) host_->SetActiveServerPath(names);
    // The host has already been told, an empty path included; the fallback below runs only when a
    // connection is active but no shown entry matched it.
    if (!names.isEmpty() || c.isEmpty()) return;
    // Entries hidden by the filter, and connection strings that differ only
    // in case or in trailing colons.
    auto comparable = [](const QString &s) {
        QString t = s.toLower();
        while (t.endsWith(':')) t.chop(1);
        return t;
    };
    // Matches are compared in lower case without trailing colons, so "`:H:5010::" and "`:h:5010"
    // both compare as "`:h:5010".
    const QString key = comparable(c);
    bool found = false;
    for (const ServerEntry &e : entries_) {
        if (e.name.isEmpty() || comparable(e.conn) != key) continue;
        // Only the last matching named entry is reported, with its backticks turned into
        // backslashes.
        names = QString(e.name).replace(QLatin1Char('`'), QLatin1Char('\\'));
        found = true;
    }
    if (found && host_) host_->SetActiveServerPath(TrimChars(names, QStringLiteral(" \n")));
}

int CServerView::ConnectEntry(const QString &conn) {
    QString c = conn;
    if (c.isEmpty()) {
        QTreeWidgetItem *item = selected();
        if (Kind(item) != ServerItem) return 0; // folders and the root name no server
        c = item->data(0, ConnRole).toString();
        // The active server in other words ("h:5001" for "`:h:5001") is
        // the active server all the same.
        const QString active = activeConnection();
        // Connecting the selected entry of the active connection disconnects instead. The check
        // applies only to a connection string taken from the selection; an explicit conn always
        // connects.
        if (!active.isEmpty() &&
            (c == active || NormaliseConnectionString(c) == NormaliseConnectionString(active))) {
            if (host_) host_->Disconnect();
            return 0;
        }
    }
    if (!host_) return 0;
    // c is captured, so on success the entry's own string, not any normalised form of it, becomes
    // the active connection.
    const bool started = host_->ConnectToServer(c, this, [this, c](int result) {
        if (result > 0) {
            host_->SetActiveConnection(c);
            UpdateCurrent(QString());
            return;
        }
        Prompt::error(QStringLiteral("Unable to connect to ") + MaskPassword(c), QStringLiteral("Error"),
                      this);
    });
    return started ? 1 : 0;
}

void CServerView::activate(QTreeWidgetItem *item) {
    tree_->setCurrentItem(item);
    ConnectEntry(QString());
}

bool CServerView::eventFilter(QObject *watched, QEvent *event) {
    // Keys a rename's editor leaves (Enter, which commits it later) are the
    // editor's, not the list's.
    if (watched == tree_ && event->type() == QEvent::KeyPress && !renaming_) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        QTreeWidgetItem *item = selected();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Returning true swallows the key. Enter with no current item does nothing, and Enter
            // on a folder toggles it instead of connecting.
            if (!item) return true;
            if (item->childCount() == 0)
                activate(item);
            else
                item->setExpanded(!item->isExpanded());
            return true;
        }
        if (key == Qt::Key_Delete) {
            CmdDelete();
            return true;
        }
        // F2 counts only without modifiers.
        if (key == Qt::Key_F2 && static_cast<QKeyEvent *>(event)->modifiers() == Qt::NoModifier) {
            CmdRename();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CServerView::showContextMenu(const QPoint &pos) {
    // A click inside the selection keeps it; elsewhere it selects that item.
    if (QTreeWidgetItem *item = tree_->itemAt(pos)) {
        // NoUpdate moves the current item without changing the selection, so the menu commands act
        // on the clicked item while "Execute on Selected Servers" keeps the whole selection.
        if (item->isSelected())
            tree_->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
        else
            tree_->setCurrentItem(item);
    }
    tree_->setFocus();
    // Refreshed before the popup, because the current item may have just changed.
    UpdateCommands();
    menu_->popup(tree_->viewport()->mapToGlobal(pos));
}

void CServerView::UpdateCommands() {
    QTreeWidgetItem *item = selected();
    const bool server = item && Kind(item) == ServerItem;
    const bool folder = item && !server;
    QAction *connectAction = Action(QStringLiteral("connect"));
    connectAction->setEnabled(server);
    // The bold font set by MarkCurrent marks the active entry, which turns Connect into
    // Disconnect.
    connectAction->setText(server && item->font(0).bold() ? QStringLiteral("Disconnect")
                                                          : QStringLiteral("Connect"));
    for (const char *name : {"launch", "clone", "edit", "rename", "delete"})
        Action(QLatin1String(name))->setEnabled(server);
    // folder covers the root as well, so New folder works on any item that is not a server.
    Action(QStringLiteral("newFolder"))->setEnabled(folder);
}

void CServerView::CmdConnect() {
    if (Kind(selected()) != ServerItem) return;
    // When nothing started, for example after a disconnect, the bold marks are refreshed right
    // away rather than in the connect callback.
    if (ConnectEntry(QString()) == 0) UpdateCurrent(QString());
}

// Typing sets both flags; the next tick clears only typed, and a following tick that finds pending
// alone reloads. The reload therefore comes one to two seconds after the last keystroke, and
// further typing postpones it.
void CServerView::FilterTick() {
    if (pending_ && typed_) {
        typed_ = false;
    } else if (pending_) {
        pending_ = false;
        CmdReloadConfig();
    } else {
        typed_ = false;
    }
}

} // namespace tolvex::servers
