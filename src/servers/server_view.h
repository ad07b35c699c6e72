// The Server View: the user's servers from Servers.cfg as a tree of folders
// and entries, with a filter, bold marks on the entries of the active
// connection, and the commands that connect, launch, add, clone, edit,
// delete, save and load entries.
#pragma once

#include "servers/server_file.h"

#include <QHash>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace tolvex::servers {

class CDlgServerConn;

// What the Server View needs from the main window.
class ServerViewHost {
  public:
    virtual ~ServerViewHost() = default;
    // The active connection string; empty when disconnected.
    virtual QString ActiveConnection() const = 0;
    virtual void SetActiveConnection(const QString &conn) = 0;
    // Starts connecting the main window to conn (history kept); done
    // receives the result of the connect (> 0 connected) unless a newer
    // request or a disconnect supersedes it. False when nothing started:
    // the user kept a running query.
    virtual bool ConnectToServer(const QString &conn, QObject *context,
                                 std::function<void(int result)> done) = 0;
    virtual void Disconnect() = 0;
    // The names of the entries of the active connection, one a line, tree
    // levels separated by "\"; empty when none.
    virtual void SetActiveServerPath(const QString &path) = 0;
};

class CServerView : public QWidget {
    Q_OBJECT
  public:
    enum ItemKind { RootItem = 0, FolderItem = 1, ServerItem = 2 };
    enum Role { KindRole = Qt::UserRole, ConnRole, NameRole };

    // Builds the pane and loads Servers.cfg of the home folder.
    explicit CServerView(ServerViewHost *host = nullptr, QWidget *parent = nullptr);
    ~CServerView() override;

    // Rebuilds the tree from the file at path (empty: Servers.cfg of the home
    // folder).
    void LoadServerList(const QString &path = QString());
    // Writes an entry: a new one when oldName is empty, else in place of the
    // entry oldName (oldConn names the exact line when several share the
    // name). Asks before replacing another entry of the new name. Returns
    // true when the file was written.
    bool SaveEntry(const QString &newName, const QString &newConn, const QString &oldName,
                   const std::optional<QString> &oldConn = std::nullopt);
    // Removes the entry's lines, after asking when confirm is set.
    bool DeleteEntry(const QString &name, bool confirm, const std::optional<QString> &conn = std::nullopt);
    // Connects the main window to conn (empty: the selected entry's; the
    // active one disconnects instead). 1 when a connect started: once it
    // succeeds the entry's own string becomes the active one and the
    // entries are marked; a failure says "Unable to connect to ...". 0 when
    // nothing started (a folder, a disconnect, a running query kept).
    int ConnectEntry(const QString &conn = QString());
    // Marks the entries whose connection string equals conn (already
    // normalised) in bold and returns their paths, one a line.
    virtual QString MarkCurrent(const QString &conn);
    // Marks the entries of conn (empty: the active connection) and reports
    // their names to the main window.
    void UpdateCurrent(const QString &conn = QString());

    // Commands of the context menu and the tool bar.
    void CmdConnect();
    void CmdLaunch();
    void CmdAdd();
    void CmdClone();
    void CmdEdit();
    void CmdDelete();
    // F2: the selected entry's name edited in place (its last part: the
    // folders stay).
    void CmdRename();
    void CmdNewFolder();
    void CmdSaveTo();
    void CmdLoadFrom();
    void CmdReloadConfig();
    void CmdRefresh();
    // One tick of the filter timer (every second while the pane exists).
    void FilterTick();
    // Enables and names the menu commands for the selected item.
    void UpdateCommands();

    // What the pane shows and knows.
    QTreeWidget *Tree() const { return tree_; }
    QLineEdit *FilterBox() const { return filterBox_; }
    // Says how to add a server while the list has none.
    QLabel *EmptyHint() const { return emptyHint_; }
    QMenu *ContextMenu() const { return menu_; }
    QAction *Action(const QString &objectName) const;
    const QHash<QString, QString> &ServerMap() const { return map_; }
    QString FilterText() const { return filterText_; }
    QString FilePath() const;
    // The entry name of a tree item ("`Prod`Trade"); empty for the root and
    // for entries without a name.
    QString EntryName(QTreeWidgetItem *item) const;
    static ItemKind Kind(QTreeWidgetItem *item);
    // The servers of the selected entries and folders (a folder or the root
    // stands for every server below it), each once, in tree order: the
    // entry's path as shown ("Prod/RDB/rdb1") and its connection string.
    QList<QPair<QString, QString>> SelectedServers() const;

    // Seams for the dialogs and the launch, replaced by tests.
    std::function<bool(CDlgServerConn &)> runServerDialog;
    std::function<bool(QString &)> askFolderName;
    std::function<bool(const QString &program, const QStringList &args, const QStringList &environment)>
        startDetached;
    // Called when Servers.cfg cannot be opened at start-up (the program ends
    // with the given code).
    static void SetFatalExitHandler(std::function<void(int)> handler);

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    QTreeWidgetItem *selected() const;
    QTreeWidgetItem *root() const;
    void activate(QTreeWidgetItem *item);
    bool writeFile(const std::optional<EntryKey> &remove, const std::optional<EntryKey> &replace,
                   const QByteArray &newLine);
    void reload();
    void showContextMenu(const QPoint &pos);
    QString activeConnection() const;

    ServerViewHost *host_ = nullptr;
    QTreeWidget *tree_;
    QLineEdit *filterBox_;
    QMenu *menu_;
    QTimer *filterTimer_;
    QHash<QString, QString> map_;
    QVector<ServerEntry> entries_;
    QString filterText_;
    bool pending_ = false;
    bool typed_ = false;
    bool loadedOnce_ = false;
    QTreeWidgetItem *renaming_ = nullptr;
    QLabel *emptyHint_ = nullptr;
    void renamed(QTreeWidgetItem *item);
};

} // namespace tolvex::servers
