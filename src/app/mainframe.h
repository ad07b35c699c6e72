// CMainFrame: the program's one top-level window. It owns the active
// connection and the user's query state, creates the docking panes, keeps
// the status bar and the title, switches between servers (quick connect,
// back and forward, the Server View), toggles TLS and asynchronous mode,
// writes the query log and colours the editors of "critical" servers.
#pragma once

#include "kdb/cq_helper.h"
#include "servers/server_view.h"

#include <QHash>
#include <QMainWindow>
#include <QPixmap>
#include <QPointer>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>

class QAction;
class QDockWidget;
class QLabel;
class QMdiArea;
class QProgressBar;
class QTimer;
class QUrl;

namespace tolvex {

class COutputWnd;
class CQuickWatchDialog;
class CWatchBar;
class CKTableView;
class CDocManager;
class CKorvaneView;
class EditorHost;
class QueryRunner;
namespace servers {
class CConnectComboButton;
class CDlgServerConn;
} // namespace servers

class CMainFrame : public QMainWindow, public servers::ServerViewHost {
    Q_OBJECT
  public:
    // Status bar panes, left to right.
    enum Pane { MessagePane = 0, ConnectionPane, BusyPane, RoundtripPane, CaretPane };

    explicit CMainFrame(QWidget *parent = nullptr);
    ~CMainFrame() override;

    // Connection switching. Returns the result of Connect, or 1 when the
    // user kept a running query.
    int ConnectToServer(const QString &text, bool noHistory);
    int ConnectToServer(const QString &text) override { return ConnectToServer(text, false); }
    void Disconnect() override;
    void SetActiveServerPath(const QString &path) override;
    QString ActiveConnection() const override { return active_; }
    void SetActiveConnection(const QString &conn) override;
    QString ActiveServerPath() const { return activePath_; }

    // "Connect to previous" / "Connect to next".
    void ConnectPrevious();
    void ConnectNext();
    // Quick connect from a box (null: the first box, without an entry name
    // for the dialog).
    void QuickConnect(servers::CConnectComboButton *box = nullptr, bool fromBox = true);
    // "Connected": disconnects, or quick-connects from the first box.
    void ToggleConnection();
    void ToggleTls();
    void ToggleAsync();
    // "Clear connect history".
    void ClearConnectHistory();
    // Marks the connection critical when CriticalMasks asks; recolours the
    // editors when that changes.
    void CriticalCheck();
    bool IsCritical() const { return critical_; }

    // Quick Watch of an expression on the active connection (nothing when
    // disconnected); an open one closes first.
    void OpenQuickWatch(const QString &expression);
    CQuickWatchDialog *QuickWatchDialog() const;

    // Runs a query on the active connection (worker thread).
    void RunQuery(const QString &query, int refreshAfter, bool runAsIs);
    // Appends an entry to the day's query log; 1 written, 0 not.
    int LogQuery(const QString &connection, const QString &source, const QString &query);
    static QString QueryLogName(const QDate &date);

    // One tick of the 500 ms timer: busy animation, caret pane, the first
    // quick-connect box's text, the title.
    void TimerTick();
    void UpdateTitle();
    // The title's "host:port" of a connection string.
    static QString TitleHostPort(const QString &conn);

    // A new q editor in the document area.
    CKorvaneView *NewEditor();
    CKorvaneView *ActiveEditor() const;
    QList<CKorvaneView *> Editors() const;
    // The q documents: new, open, save, recent files, restore at start.
    CDocManager *Docs() const { return docs_; }
    // Start-up: the files of the command line (false when one cannot be
    // opened), else the documents of the last run; a new document when none
    // is open then.
    bool OpenStartupDocuments(const QStringList &files);
    // The background editors get now.
    QColor EditorBackground() const;

    // Saves and restores the docking layout and the quick-connect list.
    void SaveWorkspace();
    void RestoreWorkspace();

    // What the window holds.
    CQHelper &Connection() { return main_; }
    QueryRunner *Runner() const { return runner_; }
    COutputWnd *Output() const { return output_; }
    CKTableView *GridView() const { return gridView_; }
    CWatchBar *WatchBar() const { return watchBar_; }
    servers::CServerView *ServerView() const { return serverView_; }
    QList<servers::CConnectComboButton *> ConnectBoxes() const { return boxes_; }
    QMdiArea *Documents() const { return mdi_; }
    const QStringList &BackList() const { return back_; }
    const QStringList &ForwardList() const { return forward_; }
    QString PaneText(Pane pane) const;
    QColor PaneColour(Pane pane) const;
    QProgressBar *Progress() const { return progress_; }
    int BusyFrame() const { return busyFrame_; }
    bool BusyAnimating() const { return busyOn_; }
    QAction *Action(const QString &objectName) const;
    QVector<QDockWidget *> Docks() const { return docks_; }

    // Seams replaced by tests: the server connection dialog and opening a
    // folder with the desktop.
    std::function<bool(servers::CDlgServerConn &)> runServerDialog;
    std::function<bool(const QUrl &)> openUrl;

  signals:
    // After a query with refresh-after 1 when the settings ask for it, and
    // on a server change (watches, namespace tree).
    void refreshWatchesRequested(const QString &connection);
    void refreshNamespaceRequested();
    void uncheckWatchesRequested();
    // The active connection string changed.
    void activeConnectionChanged(const QString &connection);

  public slots:
    // The "connect" message: connects later, in the order posted.
    void PostConnect(const QString &text, bool noHistory);

  protected:
    void closeEvent(QCloseEvent *event) override;

  private:
    void createActions();
    void createMenus();
    void createToolBar();
    void createStatusBar();
    void createPanes();
    void updateCommandStates();
    void onQueryStarted(const QString &query);
    void onQueryFinished(int code, const KResult &result);
    void setPane(Pane pane, const QString &text, const QColor &colour = QColor());
    void editCommand(const char *method, const QKeySequence &keys);
    void paste();
    void applyEditorBackground();
    void openHomeFolder();
    void showSettings();
    void setApplicationLook(int look);
    QAction *addAction(const char *name, const QString &text, std::function<void()> fn);

    CQHelper main_;
    QueryRunner *runner_ = nullptr;
    QString active_;
    QString activePath_;
    QString lastTitleConn_;
    QString lastTitlePath_;
    bool titleSet_ = false;
    QStringList back_, forward_;
    bool critical_ = false;
    bool boxSeeded_ = false;

    QMdiArea *mdi_ = nullptr;
    std::unique_ptr<EditorHost> editorHost_;
    CDocManager *docs_ = nullptr;
    COutputWnd *output_ = nullptr;
    CKTableView *gridView_ = nullptr;
    servers::CServerView *serverView_ = nullptr;
    CWatchBar *watchBar_ = nullptr;
    QPointer<CQuickWatchDialog> quickWatch_;
    QVector<QDockWidget *> docks_;
    QList<servers::CConnectComboButton *> boxes_;
    QHash<QString, QAction *> actions_;

    QLabel *panes_[5] = {};
    QProgressBar *progress_ = nullptr;
    QTimer *timer_ = nullptr;
    QVector<QPixmap> busyFrames_;
    int busyFrame_ = 0;
    bool busyOn_ = false;
};

} // namespace tolvex
