/*
 * Implements the main window of the q query workbench: it builds the tabbed editor area, the
 * docked panes, the commands, menus, tool bar and status bar, then ties them to a QueryRunner and
 * the connection object main_. Connecting flows through ConnectToServer and Disconnect, which keep
 * active_, the back_/forward_ history, the combo boxes, the status panes and the critical-server
 * editor background in step. Queries go out through RunQuery, and the runner's started and
 * finished signals drive the progress bar and the message and roundtrip panes. A 500 ms timer
 * animates the busy pane, updates the caret pane and rebuilds the title only when the connection
 * or server path changed. Closing saves the open documents, the watches and the window layout.
 */
#include "app/mainframe.h"

#include "app/dlg_settings.h"
#include "base/connection_string.h"
#include "base/settings.h"
#include "editor/doc_manager.h"
#include "editor/korvane_doc.h"
#include "editor/korvane_view.h"
#include "editor/korvane_view_host.h"
#include "kdb/format_k.h"
#include "kdb/format_roundtrip.h"
#include "kdb/query_runner.h"
#include "kdb/termination_guard.h"
#include "results/kt_view.h"
#include "results/output_table.h"
#include "results/output_table_hooks.h"
#include "results/output_wnd.h"
#include "results/quick_watch_dialog.h"
#include "results/watch_bar.h"
#include "servers/connect_combo.h"
#include "servers/dlg_server_conn.h"
#include "ui/dialog_fonts_colors.h"
#include "ui/fonts_colors.h"
#include "ui/prompt.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDate>
#include <QDesktopServices>
#include <QDockWidget>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QProgressBar>
#include <QStackedLayout>
#include <QStatusBar>
#include <QStyleFactory>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

#include <ctime>

namespace tolvex {

namespace {
// What the q editors need from the main window.
class FrameEditorHost : public EditorHost {
  public:
    // Gives the editors access to the frame through this interface only; each call forwards to the
    // frame at the moment it is made.
    explicit FrameEditorHost(CMainFrame *frame) : frame_(frame) {}
    bool IsConnected() const override { return frame_->Connection().isConnected(); }
    QString ActiveConnectionString() const override { return frame_->ActiveConnection(); }
    void RunQuery(const QString &query, int refreshAfter, bool runAsIs) override {
        frame_->RunQuery(query, refreshAfter, runAsIs);
    }
    bool LogQuery(const QString &connection, const QString &source, const QString &query) override {
        // CMainFrame::LogQuery returns 1 when the entry was written and 0 when the log file could
        // not be opened, so this is true only on a successful write.
        return frame_->LogQuery(connection, source, query) == 1;
    }
    void ConnectToServer(const QString &connection) override {
        // Every connect box shows the new text at once, but the connection itself runs from the
        // event loop through PostConnect, after this call has returned to the editor.
        for (servers::CConnectComboButton *box : frame_->ConnectBoxes()) box->setEditText(connection);
        frame_->PostConnect(connection, false);
    }
    void OpenFiles(const QStringList &paths) override {
        for (const QString &p : paths) frame_->Docs()->openDocument(p);
    }
    bool HasWatchPane() const override { return frame_->WatchBar() != nullptr; }
    // Dereferences the watch bar without a check, so callers are expected to ask HasWatchPane
    // first.
    void AddWatch(const QString &expression) override { frame_->WatchBar()->AddWatch(expression); }
    bool HasQuickWatch() const override { return true; }
    void QuickWatch(const QString &expression) override { frame_->OpenQuickWatch(expression); }

  private:
    CMainFrame *frame_;
};
} // namespace
namespace {

const QColor ErrorColour(255, 0, 0);

QString masked(const QString &conn) {
    // Every connection string that reaches the status bar, the console, the query log or a grid's
    // result info passes through here, so a password is never shown as typed.
    return MaskPassword(conn);
}

// Frames of the busy animation: a dot turning round a ring, 16 pixels.
QVector<QPixmap> makeBusyFrames() {
    QVector<QPixmap> frames;
    // Eight frames with the dot advanced 45 degrees each time make one full turn; at one frame per
    // 500 ms tick, a turn takes 4 seconds.
    for (int i = 0; i < 8; ++i) {
        QPixmap pm(16, 16);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(160, 160, 160), 2));
        p.drawEllipse(QRectF(2, 2, 12, 12));
        // Moves the origin to the centre of the 16x16 pixmap so that the rotation turns the dot
        // around the ring rather than around a corner.
        p.translate(8, 8);
        p.rotate(45.0 * i);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 120, 215));
        p.drawEllipse(QRectF(-2, -8, 4, 4));
        frames << pm;
    }
    return frames;
}

// The C library's date-and-time text of the current local time ("%c").
QString localTimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm tmNow{};
    // localtime_r writes into the local tm, so there is no shared static buffer that another
    // thread could overwrite.
    localtime_r(&now, &tmNow);
    char buf[128];
    // strftime returns 0 when the text does not fit in the buffer, and the result is then an empty
    // string rather than a partial one.
    const size_t n = std::strftime(buf, sizeof buf, "%c", &tmNow);
    return QString::fromLocal8Bit(buf, static_cast<int>(n));
}

} // namespace

CMainFrame::CMainFrame(QWidget *parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("MainFrame"));
    setWindowTitle(QStringLiteral("Tolvex"));
    setAcceptDrops(true);
    resize(1200, 800);

    // The runner is created before the panes and commands, because their lambdas and the grid
    // hooks read runner_ and main_.
    runner_ = new QueryRunner(&main_, this);
    // The runner asks for the active connection each time it needs it, so it always sees the
    // current active_ rather than a copy taken here.
    runner_->activeConnection = [this] { return active_; };
    connect(runner_, &QueryRunner::started, this, &CMainFrame::onQueryStarted);
    connect(runner_, &QueryRunner::queryFinished, this, &CMainFrame::onQueryFinished);
    // When an automatic reconnect fails, the frame goes through the full Disconnect path, so the
    // panes, the history and the commands show the lost connection.
    connect(runner_, &QueryRunner::reconnectFailed, this, &CMainFrame::Disconnect);
    connect(runner_, &QueryRunner::connectionError, this,
            [this] { setPane(ConnectionPane, QStringLiteral("Connection error"), ErrorColour); });

    mdi_ = new QMdiArea(this);
    mdi_->setObjectName(QStringLiteral("Documents"));
    mdi_->setViewMode(QMdiArea::TabbedView);
    mdi_->setTabsClosable(true);
    mdi_->setTabsMovable(true);
    setCentralWidget(mdi_);
    editorHost_ = std::make_unique<FrameEditorHost>(this);
    // The document manager places its editors as tabs in mdi_; ActiveEditor and Editors find them
    // again through mdi_'s sub-windows.
    docs_ = new CDocManager(mdi_, editorHost_.get(), this);

    // Order matters: createPanes makes output_ and the watch bar, createActions must register the
    // commands before the menus and tool bar look them up by name, and the tool bar creates the
    // connect box that boxes_ and QuickConnect use.
    createPanes();
    createActions();
    createMenus();
    createToolBar();
    createStatusBar();

    // The query worker's echo reaches the console through a queued call.
    connect(runner_, &QueryRunner::echo, output_, &COutputWnd::AppendOutput, Qt::QueuedConnection);
    // Unlike the echo above, console text is delivered with the default connection type, so it
    // appears as soon as the runner emits it.
    connect(runner_, &QueryRunner::consoleText, output_, &COutputWnd::AppendOutput);
    connect(TerminationGuard::instance(), &TerminationGuard::stopWorkerRequested, runner_,
            &QueryRunner::stopWorker, Qt::QueuedConnection);

    // The grids' links to the connection and the result-owner rule.
    GridHooks &h = gridHooks();
    // Grids hand results back through this hook, so result memory is released in one place.
    h.release = [](kdb::K x) { ReleaseResult(x); };
    h.activeConnection = [this] { return active_; };
    h.activeInfo = [this] {
        CResultInfo info;
        info.roundtrip = main_.Roundtrip();
        info.size = main_.MemoryDelta();
        info.server = masked(active_);
        info.query = runner_->lastQuery();
        // The info is built when a grid asks for it, so it reflects the connection, query and
        // roundtrip current at that moment.
        info.received = FormatReceivedNow();
        return info;
    };
    output_->lastResult = [this] { return main_.LastResult(); };
    output_->activeConnection = [this] { return active_; };

    timer_ = new QTimer(this);
    timer_->setInterval(500);
    connect(timer_, &QTimer::timeout, this, &CMainFrame::TimerTick);
    timer_->start();

    // Applies the saved look before the window is shown; the same setting decides which
    // Application Look item createMenus checks.
    setApplicationLook(GetSettingInt(key::ApplicationLook));
    setPane(ConnectionPane, QStringLiteral("Disconnected"), ErrorColour);
    // Brings the Connect, history, TLS, Async and Export commands in line with the initial state:
    // nothing connected and no history.
    updateCommandStates();
}

CMainFrame::~CMainFrame() {
    // Stops the timer first so that no TimerTick can reach panes or a runner that are being
    // deleted.
    timer_->stop();
    GridHooks &h = gridHooks();
    // Clearing the grid hooks keeps grids that outlive the frame from calling lambdas that capture
    // this frame.
    h.activeConnection = nullptr;
    h.activeInfo = nullptr;
    // The panes hand back their references to query results first; then
    // the runner lets each parked worker free what it made.
    delete output_;
    output_ = nullptr;
    delete gridView_;
    gridView_ = nullptr;
    delete runner_;
    runner_ = nullptr;
}

// ---------------------------------------------------------------------------
// Building the window
// ---------------------------------------------------------------------------
void CMainFrame::createPanes() {
    // Makes a placeholder dock with an empty widget; the object name is what saveState and
    // restoreState use to match the dock.
    auto emptyDock = [this](const char *name, const QString &caption) {
        auto *d = new QDockWidget(caption, this);
        d->setObjectName(QString::fromLatin1(name));
        d->setWidget(new QWidget(d));
        return d;
    };
    // In this order: Namespace Explorer, Server View, Watch, Results
    // History, File View, Output, Grid View, Properties.
    QDockWidget *ns = emptyDock("NamespaceExplorer", QStringLiteral("Namespace Explorer"));
    auto *sv = new QDockWidget(QStringLiteral("Server View"), this);
    sv->setObjectName(QStringLiteral("ServerViewPane"));
    serverView_ = new servers::CServerView(this, sv);
    sv->setWidget(serverView_);
    watchBar_ = new CWatchBar(this);
    watchBar_->activeConnection = [this] { return active_; };
    // Watches may run only while connected and while no query is pending, so a watch refresh never
    // competes with a running query.
    watchBar_->canRunQuery = [this] { return main_.isConnected() && runner_->pendingQuery().isEmpty(); };
    watchBar_->runQuery = [this](const QString &q) { RunQuery(q, 0, false); };
    connect(this, &CMainFrame::refreshWatchesRequested, watchBar_, &CWatchBar::RefreshAfterQuery);
    connect(this, &CMainFrame::uncheckWatchesRequested, watchBar_, &CWatchBar::UncheckAll);
    connect(this, &CMainFrame::activeConnectionChanged, watchBar_, &CWatchBar::ActiveConnectionChanged);
    QDockWidget *watch = watchBar_;
    QDockWidget *history = emptyDock("ResultsHistory", QStringLiteral("Results History"));
    QDockWidget *files = emptyDock("FileView", QStringLiteral("File View"));
    output_ = new COutputWnd(this);
    gridView_ = new CKTableView(this);
    QDockWidget *props = emptyDock("Properties", QStringLiteral("Properties"));
    // This order is the order of the pane items in the View menu.
    docks_ = {ns, sv, watch, history, files, output_, gridView_, props};

    addDockWidget(Qt::LeftDockWidgetArea, ns);
    addDockWidget(Qt::LeftDockWidgetArea, sv);
    // Chained tabify calls put Namespace Explorer, Server View and File View into one tab group,
    // and raise makes Server View the visible tab.
    tabifyDockWidget(ns, sv);
    addDockWidget(Qt::LeftDockWidgetArea, files);
    tabifyDockWidget(sv, files);
    sv->raise();
    addDockWidget(Qt::RightDockWidgetArea, watch);
    addDockWidget(Qt::RightDockWidgetArea, history);
    addDockWidget(Qt::RightDockWidgetArea, props);
    tabifyDockWidget(watch, history);
    tabifyDockWidget(history, props);
    watch->raise();
    addDockWidget(Qt::BottomDockWidgetArea, output_);
    addDockWidget(Qt::BottomDockWidgetArea, gridView_);
    tabifyDockWidget(output_, gridView_);
    output_->raise();
    // Initial sizes only: the bottom area starts 300 pixels tall and the left area 260 pixels
    // wide; a restored state overrides them.
    resizeDocks({output_}, {300}, Qt::Vertical);
    resizeDocks({sv}, {260}, Qt::Horizontal);
}

QAction *CMainFrame::addAction(const char *name, const QString &text, std::function<void()> fn) {
    auto *a = new QAction(text, this);
    a->setObjectName(QString::fromLatin1(name));
    // Text after a tab is a shortcut: for "&New\tCtrl+N" the action is named "&New" and gets the
    // shortcut Ctrl+N.
    const int tab = text.indexOf(QLatin1Char('\t'));
    if (tab >= 0) {
        a->setText(text.left(tab));
        a->setShortcut(QKeySequence(text.mid(tab + 1)));
    }
    // A null function makes an action with no handler, which is how the later commands are
    // registered below.
    if (fn) connect(a, &QAction::triggered, this, [fn] { fn(); });
    // Actions are looked up later by object name; registering a name twice replaces the earlier
    // entry in the map.
    actions_.insert(a->objectName(), a);
    return a;
}

QAction *CMainFrame::Action(const QString &objectName) const {
    // Returns null for a name that was never registered, and the menu, tool bar and state code
    // call through the result without checking it.
    return actions_.value(objectName);
}

void CMainFrame::createActions() {
    addAction("NewDocument", QStringLiteral("&New\tCtrl+N"), [this] { NewEditor(); });
    addAction("OpenDocument", QStringLiteral("&Open...\tCtrl+O"), [this] { docs_->openWithDialog(); });
    addAction("SaveDocument", QStringLiteral("&Save\tCtrl+S"), [this] { docs_->saveActive(); });
    addAction("SaveDocumentAs", QStringLiteral("Save &As..."), [this] { docs_->saveActiveAs(); });
    addAction("CloseDocument", QStringLiteral("&Close"), [this] {
        if (CKorvaneDoc *d = docs_->activeDocument()) docs_->closeDocument(d);
    });
    addAction("ConnectPrevious", QStringLiteral("Connect to previous"), [this] { ConnectPrevious(); });
    addAction("ConnectNext", QStringLiteral("Connect to next"), [this] { ConnectNext(); });
    addAction("QuickConnect", QStringLiteral("Quick Connect"), [this] { QuickConnect(); });
    QAction *conn = addAction("Connected", QStringLiteral("Connect"), [this] { ToggleConnection(); });
    // Connect is checkable so that it shows the connection state; updateCommandStates sets the
    // check and switches its text to Disconnect.
    conn->setCheckable(true);
    QAction *tls = addAction("EnableTLS", QStringLiteral("TLS/OpenSSL"), [this] { ToggleTls(); });
    tls->setCheckable(true);
    QAction *async = addAction("AsyncQuerying", QStringLiteral("Async"), [this] { ToggleAsync(); });
    async->setCheckable(true);
    addAction("Settings", QStringLiteral("Settings..."), [this] { showSettings(); });
    addAction("FontsColors", QStringLiteral("Fonts and Colors..."), [this] {
        // Refreshes the console, the watch list and the editors only when the dialog reports that
        // something was applied.
        if (CDialogFontsColors::ShowStandalone(this)) {
            output_->ApplyFontsAndColours();
            watchBar_->list()->viewport()->update();
            applyEditorBackground();
        }
    });
    addAction("OpenHomeFolder", QStringLiteral("Open home folder..."), [this] { openHomeFolder(); });
    addAction("ExportExcel", QStringLiteral("Export to excel..."),
              [this] { output_->table()->ExportExcel(); });
    addAction("AutoSizeColumns", QStringLiteral("Auto-size columns\tCtrl+J"), [this] {
        output_->table()->AutoSizeColumns();
        gridView_->grid()->AutoSizeColumns();
    });
    QAction *full = addAction("FullScreen", QStringLiteral("F&ull Screen\tF11"), [this] {
        if (isFullScreen())
            showNormal();
        else
            showFullScreen();
    });
    full->setCheckable(true);
    // Edit commands reach the focused window.
    addAction("EditCopy", QStringLiteral("&Copy\tCtrl+C"),
              [this] { editCommand("copy", QKeySequence::Copy); });
    addAction("EditCut", QStringLiteral("Cu&t\tCtrl+X"), [this] { editCommand("cut", QKeySequence::Cut); });
    addAction("EditPaste", QStringLiteral("&Paste\tCtrl+V"), [this] { paste(); });
    addAction("EditSelectAll", QStringLiteral("Select &All\tCtrl+A"),
              [this] { editCommand("selectAll", QKeySequence::SelectAll); });
    for (const char *n : {"EditCopy", "EditCut", "EditPaste", "EditSelectAll"})
        actions_.value(QString::fromLatin1(n))->setShortcutContext(Qt::WidgetShortcut);
    // Commands of features still to come: present, and off.
    const std::pair<const char *, const char *> later[] = {
        {"TestSubscription", "Test Subscription..."},
        {"Debugger", "Debugger..."},
        {"VariablesInventory", "Variables Inventory..."},
        {"FunctionsInventory", "Functions Inventory..."},
        {"RemoteFilesInventory", "Remote Files Inventory..."},
        {"ResultsStash", "Results Stash..."},
        {"ChartGrid", "&Chart grid content"},
        {"ShowInFileView", "Show in File View"},
    };
    for (const auto &[name, text] : later)
        addAction(name, QString::fromLatin1(text), nullptr)->setEnabled(false);
}

void CMainFrame::createMenus() {
    QMenu *file = menuBar()->addMenu(QStringLiteral("&File"));
    file->addAction(Action(QStringLiteral("NewDocument")));
    for (const char *n : {"OpenDocument", "CloseDocument", "SaveDocument", "SaveDocumentAs"})
        file->addAction(Action(QString::fromLatin1(n)));
    QMenu *recent = file->addMenu(QStringLiteral("Recent &Files"));
    recent->setObjectName(QStringLiteral("RecentFiles"));
    // The recent-files menu is rebuilt each time it opens, so it always reflects the manager's
    // current list.
    connect(recent, &QMenu::aboutToShow, this, [this, recent] {
        recent->clear();
        docs_->fillRecentMenu(recent);
    });
    file->addAction(Action(QStringLiteral("OpenHomeFolder")));
    file->addSeparator();
    file->addAction(QStringLiteral("E&xit"), this, &QWidget::close);
    QMenu *edit = menuBar()->addMenu(QStringLiteral("&Edit"));
    for (const char *n : {"EditCut", "EditCopy", "EditPaste", "EditSelectAll"})
        edit->addAction(Action(QString::fromLatin1(n)));
    QMenu *view = menuBar()->addMenu(QStringLiteral("&View"));
    for (QDockWidget *d : docks_) view->addAction(d->toggleViewAction());
    view->addSeparator();
    view->addAction(Action(QStringLiteral("FullScreen")));
    QMenu *look = view->addMenu(QStringLiteral("&Application Look"));
    // The group makes the three look items exclusive, so choosing one unchecks the others.
    auto *group = new QActionGroup(this);
    const std::pair<int, const char *> looks[] = {
        {210, "Fusion &Light"}, {211, "Fusion &Dark"}, {205, "&Native"}};
    for (const auto &[id, text] : looks) {
        QAction *a = look->addAction(QString::fromLatin1(text));
        a->setObjectName(QStringLiteral("ApplicationLook%1").arg(id));
        a->setCheckable(true);
        // Checks only the item whose id matches the saved look; the ids are those in the table
        // above.
        a->setChecked(GetSettingInt(key::ApplicationLook) == id);
        group->addAction(a);
        const int lookId = id;
        connect(a, &QAction::triggered, this, [this, lookId] {
            // The choice is saved before it is applied, so the look survives a restart.
            WriteSettingInt(key::ApplicationLook, lookId);
            setApplicationLook(lookId);
        });
    }
    QMenu *server = menuBar()->addMenu(QStringLiteral("&Server"));
    for (const char *n : {"Connected", "ConnectPrevious", "ConnectNext", "EnableTLS", "AsyncQuerying"})
        server->addAction(Action(QString::fromLatin1(n)));
    server->addSeparator();
    for (const char *n : {"TestSubscription", "Debugger"}) server->addAction(Action(QString::fromLatin1(n)));
    QMenu *results = menuBar()->addMenu(QStringLiteral("&Results"));
    for (const char *n : {"ExportExcel", "AutoSizeColumns", "ChartGrid", "ResultsStash"})
        results->addAction(Action(QString::fromLatin1(n)));
    QMenu *tools = menuBar()->addMenu(QStringLiteral("&Tools"));
    for (const char *n :
         {"VariablesInventory", "FunctionsInventory", "RemoteFilesInventory", "ShowInFileView"})
        tools->addAction(Action(QString::fromLatin1(n)));
    tools->addSeparator();
    tools->addAction(Action(QStringLiteral("FontsColors")));
    tools->addAction(Action(QStringLiteral("Settings")));
    // Re-reads the settings into the checks each time the Server menu opens, so TLS and Async show
    // values changed elsewhere, for example in Settings.
    connect(server, &QMenu::aboutToShow, this, &CMainFrame::updateCommandStates);
}

void CMainFrame::createToolBar() {
    QToolBar *bar = addToolBar(QStringLiteral("Main"));
    bar->setObjectName(QStringLiteral("MainToolBar"));
    bar->addAction(Action(QStringLiteral("NewDocument")));
    bar->addSeparator();
    bar->addAction(Action(QStringLiteral("ConnectPrevious")));
    bar->addAction(Action(QStringLiteral("ConnectNext")));
    auto *box = new servers::CConnectComboButton(bar);
    // The box reads the connection and the server path through these callbacks, so it always sees
    // the current values.
    box->activeConnection = [this] { return active_; };
    box->activeServerPath = [this] { return activePath_; };
    connect(box, &servers::CConnectComboButton::connectRequested, this, [this, box] { QuickConnect(box); });
    bar->addWidget(box);
    // Every connect box is kept in boxes_; the first is the default for QuickConnect, and its list
    // is the one saved with the workspace.
    boxes_ << box;
    bar->addAction(Action(QStringLiteral("Connected")));
    bar->addAction(Action(QStringLiteral("EnableTLS")));
}

void CMainFrame::createStatusBar() {
    QStatusBar *sb = statusBar();
    sb->setObjectName(QStringLiteral("StatusBar"));
    // Five labels, indexed by the Pane enum; the order they are added to the bar below follows the
    // same enum.
    for (int i = 0; i < 5; ++i) {
        panes_[i] = new QLabel(sb);
        panes_[i]->setObjectName(QStringLiteral("StatusPane%1").arg(i));
    }
    panes_[MessagePane]->setMinimumWidth(300);
    panes_[ConnectionPane]->setFixedWidth(300);
    panes_[BusyPane]->setFixedSize(16, 16);
    panes_[CaretPane]->setFixedWidth(150);
    auto *roundtripBox = new QWidget(sb);
    roundtripBox->setFixedWidth(100);
    auto *stack = new QStackedLayout(roundtripBox);
    // StackAll shows both widgets in the same 100-pixel slot, so the progress bar overlays the
    // roundtrip text while a query runs and hides again to reveal it.
    stack->setStackingMode(QStackedLayout::StackAll);
    stack->setContentsMargins(0, 0, 0, 0);
    progress_ = new QProgressBar(roundtripBox);
    progress_->setObjectName(QStringLiteral("QueryProgress"));
    progress_->setRange(0, 100);
    progress_->setTextVisible(false);
    progress_->hide();
    stack->addWidget(panes_[RoundtripPane]);
    stack->addWidget(progress_);
    // Only the message pane stretches (factor 1); the other panes keep the fixed widths set above.
    sb->addWidget(panes_[MessagePane], 1);
    sb->addWidget(panes_[ConnectionPane]);
    sb->addWidget(panes_[BusyPane]);
    sb->addWidget(roundtripBox);
    sb->addWidget(panes_[CaretPane]);
    busyFrames_ = makeBusyFrames();
}

// ---------------------------------------------------------------------------
// Status bar
// ---------------------------------------------------------------------------
void CMainFrame::setPane(Pane pane, const QString &text, const QColor &colour) {
    QLabel *l = panes_[pane];
    l->setText(text);
    QPalette p = l->palette();
    // An invalid colour means the default: the label falls back to the window's text colour.
    p.setColor(QPalette::WindowText, colour.isValid() ? colour : palette().color(QPalette::WindowText));
    l->setPalette(p);
    // The requested colour, even an invalid one, is also stored as a property, so PaneColour
    // reports what was asked for and not the palette fallback.
    l->setProperty("paneColour", colour);
}

QString CMainFrame::PaneText(Pane pane) const {
    return panes_[pane]->text();
}

QColor CMainFrame::PaneColour(Pane pane) const {
    // Returns an invalid QColor for a pane that was set without a colour or never set.
    return panes_[pane]->property("paneColour").value<QColor>();
}

void CMainFrame::updateCommandStates() {
    // Connected here means that active_ is non-empty, not that main_ reports an open socket.
    const bool connected = !active_.isEmpty();
    QAction *conn = Action(QStringLiteral("Connected"));
    conn->setChecked(connected);
    conn->setText(connected ? QStringLiteral("Disconnect") : QStringLiteral("Connect"));
    // Back and forward are enabled only while their history lists have entries.
    Action(QStringLiteral("ConnectPrevious"))->setEnabled(!back_.isEmpty());
    Action(QStringLiteral("ConnectNext"))->setEnabled(!forward_.isEmpty());
    Action(QStringLiteral("EnableTLS"))->setChecked(GetSettingInt(key::EnableTLS) != 0);
    QAction *async = Action(QStringLiteral("AsyncQuerying"));
    // Async can be toggled only when settings allow it; its text reads Async or Sync to match the
    // setting.
    async->setEnabled(settings::asyncAllowed());
    const bool asyncOn = GetSettingInt(key::AsyncQuerying) != 0;
    async->setChecked(asyncOn);
    async->setText(asyncOn ? QStringLiteral("Async") : QStringLiteral("Sync"));
    Action(QStringLiteral("ExportExcel"))->setEnabled(output_->table()->CanExportExcel());
}

// ---------------------------------------------------------------------------
// Connections
// ---------------------------------------------------------------------------
int CMainFrame::ConnectToServer(const QString &given, bool noHistory) {
    const QString previous = active_;
    QString text = given;
    // An empty string is not normalised; it leads straight to the Disconnected pane with result 0.
    if (!text.isEmpty()) text = CQHelper::NormaliseConnectionString(text);
    int result = 0;
    if (text.isEmpty()) {
        setPane(ConnectionPane, QStringLiteral("Disconnected"), ErrorColour);
    } else {
        if (runner_->isRunning()) {
            // Declining returns 1 at once: nothing is closed, the history is unchanged, and
            // QuickConnect treats the result as done and opens no dialog.
            if (!Prompt::askYesNo(
                    QStringLiteral(
                        "Query is still running!\nDo you want to abort it and connect to another server?"),
                    QStringLiteral("Warning"), this))
                return 1;
            Disconnect();
            // Abandons the running query so that its result is not delivered for the new
            // connection.
            runner_->abandon();
            progress_->hide();
        }
        for (servers::CConnectComboButton *box : boxes_) {
            box->AddToList(text);
            box->setEditText(text);
        }
        result = main_.Connect(text);
        // When credentials are refused, the pane shows Disconnected but active_ is left unchanged.
        if (result == CQHelper::CredentialsRefused) {
            setPane(ConnectionPane, QStringLiteral("Disconnected"), ErrorColour);
        } else if (result < 0) {
            // A negative result is a failed connect: the socket is closed and active_ is cleared,
            // so later checks see no connection.
            main_.Close();
            active_.clear();
            setPane(ConnectionPane, QStringLiteral("Can't connect to %1").arg(masked(text)), ErrorColour);
        } else {
            // Watches are unchecked and the namespace is reloaded only when the server actually
            // changes, not when the same server is connected again.
            if (text != active_) {
                active_ = text;
                serverView_->UpdateCurrent(text);
                if (GetSettingInt(key::QUncheckWatches)) emit uncheckWatchesRequested();
                if (GetSettingInt(key::QLoadNSOnConnect)) emit refreshNamespaceRequested();
            }
            // A connection the user made again may reconnect after a break.
            runner_->setReconnectState(QueryRunner::MayReconnect);
            for (servers::CConnectComboButton *box : boxes_) box->setEditText(active_);
            setPane(ConnectionPane, QStringLiteral("Connected to %1").arg(masked(text)));
            output_->AppendOutput(QStringLiteral("\n! Server changed to ") + masked(text) +
                                  QStringLiteral("\n"));
            // Only the active editor takes the new connection string; other open editors keep
            // theirs.
            if (CKorvaneView *e = ActiveEditor()) e->setConnectionString(text);
        }
    }
    if (!noHistory && !previous.isEmpty()) {
        // Example: with A active, connecting to B puts A at the head of back_ and clears forward_,
        // as a browser does after a new visit.
        if (previous != active_ && (back_.isEmpty() || back_.first() != previous)) {
            back_.prepend(previous);
            forward_.clear();
        }
        // Drops a head entry that matches the now-active server, so back and forward never lead to
        // where you already are.
        if (!back_.isEmpty() && back_.first() == active_) back_.removeFirst();
        if (!forward_.isEmpty() && forward_.first() == active_) forward_.removeFirst();
    }
    // Both the connection and the server path may have changed, so critical status is checked
    // again before the boxes redraw.
    CriticalCheck();
    for (servers::CConnectComboButton *box : boxes_) box->Edit()->update();
    updateCommandStates();
    // The watch bar is connected to this signal, so it is told even when active_ did not change.
    emit activeConnectionChanged(active_);
    activateWindow();
    setFocus();
    return result;
}

void CMainFrame::Disconnect() {
    // The state is set before closing, so the runner does not treat this close as a break and
    // reconnect.
    runner_->setReconnectState(QueryRunner::UserDisconnected);
    const QString previous = active_;
    main_.Close();
    active_.clear();
    setPane(ConnectionPane, QStringLiteral("Disconnected"), ErrorColour);
    progress_->hide();
    serverView_->UpdateCurrent(QString());
    activePath_.clear();
    // The server being left goes to the head of back_ unless it is already there; forward_ is
    // kept.
    if (!previous.isEmpty() && (back_.isEmpty() || back_.first() != previous)) back_.prepend(previous);
    CriticalCheck();
    for (servers::CConnectComboButton *box : boxes_) box->Edit()->update();
    updateCommandStates();
    emit activeConnectionChanged(active_);
}

void CMainFrame::SetActiveServerPath(const QString &path) {
    // The path is shown in the title; UpdateTitle picks up the change on the next tick.
    activePath_ = path;
    CriticalCheck();
    for (servers::CConnectComboButton *box : boxes_) box->Edit()->update();
}

void CMainFrame::SetActiveConnection(const QString &conn) {
    if (conn.isEmpty()) return;
    const QString c = CQHelper::NormaliseConnectionString(conn);
    // Only relabels the current connection when connected and the text differs; no new connection
    // is made.
    if (c == active_ || !main_.isConnected()) return;
    active_ = c;
    updateCommandStates();
}

void CMainFrame::PostConnect(const QString &text, bool noHistory) {
    QMetaObject::invokeMethod(
        this, [this, text, noHistory] { ConnectToServer(text, noHistory); }, Qt::QueuedConnection);
}

void CMainFrame::ConnectPrevious() {
    if (back_.isEmpty()) return;
    const QString before = active_;
    const QString target = back_.first();
    // Passes noHistory so that ConnectToServer leaves the lists alone; this method moves the
    // entries itself.
    ConnectToServer(target, true);
    if (!back_.isEmpty()) back_.removeFirst();
    // Example: back_ [A], active B → connects A, back_ becomes empty and forward_ becomes [B]; if
    // the connect leaves active_ as B, nothing is added to forward_.
    if (!before.isEmpty() && before != active_) forward_.prepend(before);
    updateCommandStates();
}

void CMainFrame::ConnectNext() {
    if (forward_.isEmpty()) return;
    const QString before = active_;
    const QString target = forward_.first();
    ConnectToServer(target, true);
    if (!forward_.isEmpty()) forward_.removeFirst();
    // Mirrors ConnectPrevious: the server being left moves to the head of back_.
    if (!before.isEmpty() && before != active_) back_.prepend(before);
    updateCommandStates();
}

void CMainFrame::QuickConnect(servers::CConnectComboButton *box, bool fromBox) {
    if (!box) {
        // With no box given, the first tool-bar box is used, and the dialog does not get the Quick
        // Connect title.
        box = boxes_.value(0);
        fromBox = false;
    }
    QString text = box ? box->currentText().trimmed() : QString();
    // A lone backtick counts as empty input.
    if (text == QStringLiteral("`")) text.clear();
    if (!text.isEmpty() && box) box->AddToList(text);
    int result = 1;
    if (!text.isEmpty()) {
        result = ConnectToServer(text, false);
        // A positive result ends here without the dialog; this includes the case where the user
        // declined to abort a running query.
        if (result > 0) return;
    }
    servers::CDlgServerConn dlg(fromBox ? QStringLiteral("`Quick Connect`New server") : QString(), text,
                                this);
    // Passes the failed result to the dialog so it can show why the attempt did not succeed.
    if (!text.isEmpty()) dlg.SetResultCode(result);
    // A runServerDialog hook, when set, is used instead of running the dialog modally.
    const bool ok = runServerDialog ? runServerDialog(dlg) : dlg.exec() == QDialog::Accepted;
    if (ok) ConnectToServer(dlg.Connection(), false);
}

void CMainFrame::ToggleConnection() {
    if (!active_.isEmpty())
        Disconnect();
    else
        QuickConnect();
}

void CMainFrame::ToggleTls() {
    const bool connected = !active_.isEmpty();
    if (connected &&
        !Prompt::askYesNo(
            QStringLiteral("You are currently connected to the instance.\nChanging TLS Mode only "
                           "possible by disconnecting and reconnecting with changed capability.\nAre "
                           "you sure you want to do that?"),
            QStringLiteral("Warning"), this)) {
        // The click has already toggled the checkable action; re-syncing from the setting puts the
        // check back.
        updateCommandStates();
        return;
    }
    WriteSettingInt(key::EnableTLS, GetSettingInt(key::EnableTLS) ? 0 : 1);
    if (connected) {
        const QString conn = active_;
        Disconnect();
        // Reconnecting to the same string is what applies the new TLS mode.
        ConnectToServer(conn, false);
    }
    updateCommandStates();
}

void CMainFrame::ToggleAsync() {
    if (!settings::asyncAllowed()) return;
    WriteSettingInt(key::AsyncQuerying, GetSettingInt(key::AsyncQuerying) ? 0 : 1);
    updateCommandStates();
}

void CMainFrame::ClearConnectHistory() {
    for (servers::CConnectComboButton *box : boxes_) box->ClearHistory();
}

void CMainFrame::CriticalCheck() {
    bool critical = false;
    const QStringList masks =
        GetSettingString(key::CriticalMasks).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString &m : masks) {
        // Plain substring match: for example, the mask "prod" marks both a connection
        // ":prod1:5000" and a server path containing "prod".
        if ((!activePath_.isEmpty() && activePath_.contains(m)) ||
            (!active_.isEmpty() && active_.contains(m))) {
            critical = true;
            break;
        }
    }
    // The editors are repainted only when critical status flips.
    if (critical == critical_) return;
    critical_ = critical;
    applyEditorBackground();
}

QColor CMainFrame::EditorBackground() const {
    if (critical_)
        return CFontsColors::ToQColor(static_cast<ColorRef>(GetSettingInt(key::CriticalBackground)));
    return FontsColors().qcolor(ceBackground);
}

void CMainFrame::applyEditorBackground() {
    const QColor c = EditorBackground();
    // An invalid colour clears the critical background, so editors return to their normal colours.
    for (CKorvaneView *e : Editors()) e->setCriticalBackground(critical_ ? c : QColor());
}

// ---------------------------------------------------------------------------
// Queries
// ---------------------------------------------------------------------------
CQuickWatchDialog *CMainFrame::QuickWatchDialog() const {
    return quickWatch_;
}

void CMainFrame::OpenQuickWatch(const QString &expression) {
    if (active_.isEmpty()) return;
    // Only one quick watch is open at a time; the old one is rejected first.
    if (quickWatch_) quickWatch_->reject();
    quickWatch_ = new CQuickWatchDialog(active_, expression, this);
    // Deletes itself on close, so the frame only ever rejects the one it opened last.
    quickWatch_->setAttribute(Qt::WA_DeleteOnClose);
    quickWatch_->open();
}

void CMainFrame::RunQuery(const QString &query, int refreshAfter, bool runAsIs) {
    runner_->runQuery(query, refreshAfter, runAsIs);
}

void CMainFrame::onQueryStarted(const QString &query) {
    setPane(MessagePane, QStringLiteral("Running query: %1").arg(query));
    // The bar goes to 30 when the query starts, 60 while results are parsed, and 100 just before
    // it hides.
    progress_->setValue(30);
    progress_->setPalette(QPalette());
    progress_->show();
    panes_[RoundtripPane]->clear();
    // Ticks at once instead of waiting up to 500 ms, so the busy animation starts with the query.
    TimerTick();
}

void CMainFrame::onQueryFinished(int code, const KResult &result) {
    // Both ordinary results and run errors bring a result to show; other negative codes mean the
    // connection broke.
    if (code >= 0 || code == CQHelper::RunError) {
        progress_->setValue(60);
        setPane(MessagePane, QStringLiteral("Parsing results"));
        // The result comes with the signal: nothing here reads what a
        // worker may be writing.
        const QString text =
            result ? FormatK(result.get(), {.console = true, .limit = CQHelper::ResultTextLimit}) : QString();
        output_->ShowResult(result, text, main_.Roundtrip());
        const QString rt = FormatRoundtrip(main_.Roundtrip());
        progress_->setValue(100);
        progress_->hide();
        // The roundtrip pane turns red when the formatted result is a q error, which begins with
        // "ERROR: '".
        setPane(RoundtripPane, rt, text.startsWith(QStringLiteral("ERROR: '")) ? ErrorColour : QColor());
        setPane(MessagePane, QStringLiteral("Ready"));
        // A refresh-after value other than 1 skips the refresh for this query only and is reset to
        // 1, so later queries refresh again.
        if (runner_->refreshAfter() == 1) {
            if (GetSettingInt(key::QRefreshWatches)) emit refreshWatchesRequested(active_);
            if (GetSettingInt(key::QRefreshNamespace)) emit refreshNamespaceRequested();
        } else {
            runner_->setRefreshAfter(1);
        }
        updateCommandStates();
        TimerTick();
        return;
    }
    // No result: the connection broke. The runner reconnects once and
    // re-runs the query; its signals bring the messages here.
    progress_->hide();
    setPane(MessagePane, QString());
    TimerTick();
}

QString CMainFrame::QueryLogName(const QDate &date) {
    // One log file per day; the date goes into the name in year.month.day order.
    return QStringLiteral("queries_%1.log").arg(date.toString(QStringLiteral("yyyy.MM.dd")));
}

int CMainFrame::LogQuery(const QString &connection, const QString &source, const QString &query) {
    QFile f(HomePath(QueryLogName(QDate::currentDate())));
    // Opened in append mode, so each query adds to that day's log; a failure is reported to the
    // user and returns 0.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        Prompt::error(f.fileName() + QStringLiteral("\n") + f.errorString(), QStringLiteral("Error"), this);
        return 0;
    }
    // Each entry is a "/ " header line with the local time, the masked connection and the source,
    // followed by the query indented two spaces.
    const QString entry = QStringLiteral("/ ") + localTimeText() + QStringLiteral(" on ") +
                          masked(connection) + QStringLiteral(" from ") + source + QStringLiteral("\n  ") +
                          query + QStringLiteral("\n");
    f.write(entry.toUtf8());
    return 1;
}

// ---------------------------------------------------------------------------
// Timer and title
// ---------------------------------------------------------------------------
void CMainFrame::TimerTick() {
    // Busy means that the runner has a pending query; the check on runner_ covers ticks while
    // runner_ is null.
    const bool busy = runner_ && !runner_->pendingQuery().isEmpty();
    if (busy) {
        busyOn_ = true;
        // Cycles through the 8 frames, 0 to 7, one frame per tick.
        busyFrame_ = (busyFrame_ + 1) % busyFrames_.size();
        panes_[BusyPane]->setPixmap(busyFrames_[busyFrame_]);
    } else if (busyOn_) {
        busyOn_ = false;
        panes_[BusyPane]->clear();
    }

    if (CKorvaneView *e = ActiveEditor()) {
        const QTextCursor c = e->textCursor();
        int row = 0;
        const RowRanges rows = output_->table()->selectedRowRanges();
        // The row shown is the start of the first range selected in the output table, or 0 when
        // nothing is selected.
        if (!rows.empty()) row = rows.front().first;
        // Line and character are 1-based, while the cursor's block number and position are
        // 0-based.
        panes_[CaretPane]->setText(QStringLiteral("Ln %1  Ch %2 Row %3")
                                       .arg(c.blockNumber() + 1)
                                       .arg(c.positionInBlock() + 1)
                                       .arg(row));
    } else {
        panes_[CaretPane]->clear();
    }

    // Seeds the first box with the active connection once, on the first tick that finds a box.
    if (!boxSeeded_ && !boxes_.isEmpty()) {
        boxSeeded_ = true;
        boxes_.first()->setEditText(active_);
    }
    UpdateTitle();
}

QString CMainFrame::TitleHostPort(const QString &conn) {
    QStringList fields;
    // Keeps the first two non-empty fields that are not a lone backtick: ":host:5000:user:pw"
    // gives "host:5000", so a user or password never reaches the title.
    for (const QString &f : conn.split(QLatin1Char(':'))) {
        if (f.isEmpty() || f == QStringLiteral("`")) continue;
        fields << f;
        if (fields.size() == 2) break;
    }
    if (fields.isEmpty()) return QString();
    QString host = fields[0];
    // Strips backticks and colons from a host written as a symbol: "`host:5000" gives "host:5000".
    if (host.startsWith(QLatin1Char('`'))) {
        while (!host.isEmpty() && (host[0] == QLatin1Char('`') || host[0] == QLatin1Char(':')))
            host.remove(0, 1);
        while (!host.isEmpty() && (host.back() == QLatin1Char('`') || host.back() == QLatin1Char(':')))
            host.chop(1);
    }
    return fields.size() > 1 ? host + QLatin1Char(':') + fields[1] : host;
}

void CMainFrame::UpdateTitle() {
    // Runs on every tick but rebuilds the title only when the connection or the server path has
    // changed since the last build.
    if (titleSet_ && active_ == lastTitleConn_ && activePath_ == lastTitlePath_) return;
    titleSet_ = true;
    lastTitleConn_ = active_;
    lastTitlePath_ = activePath_;
    QString title = QStringLiteral("Tolvex");
    if (!active_.isEmpty()) {
        title += QStringLiteral(" - ") + TitleHostPort(active_);
        if (!activePath_.isEmpty())
            title += QStringLiteral(" (") +
                     QString(activePath_).replace(QLatin1Char('\n'), QStringLiteral(" | ")) +
                     QLatin1Char(')');
    }
    setWindowTitle(title);
}

// ---------------------------------------------------------------------------
// Documents
// ---------------------------------------------------------------------------
CKorvaneView *CMainFrame::NewEditor() {
    CKorvaneView *e = docs_->newDocument()->view();
    // A new editor takes the current connection and, on a critical server, the critical
    // background.
    e->setConnectionString(active_);
    e->setCriticalBackground(critical_ ? EditorBackground() : QColor());
    e->setFocus();
    return e;
}

bool CMainFrame::OpenStartupDocuments(const QStringList &files) {
    // Stops at the first file that fails to open and returns false, leaving the rest unopened.
    for (const QString &f : files)
        if (!docs_->openDocument(f)) return false;
    // With no files given, the documents open at the last close are restored instead.
    if (files.isEmpty()) docs_->restoreOpenDocuments();
    // At least one editor is always left open and active.
    if (docs_->documents().isEmpty() || !docs_->activeView()) NewEditor();
    applyEditorBackground();
    return true;
}

CKorvaneView *CMainFrame::ActiveEditor() const {
    QMdiSubWindow *w = mdi_->activeSubWindow();
    // Falls back from the active sub-window to the current one and then to the first, so an editor
    // is found even when the window is not focused.
    if (!w) w = mdi_->currentSubWindow();
    if (!w && !mdi_->subWindowList().isEmpty()) w = mdi_->subWindowList().first();
    // Null when there are no sub-windows or the chosen one does not hold an editor.
    return w ? qobject_cast<CKorvaneView *>(w->widget()) : nullptr;
}

QList<CKorvaneView *> CMainFrame::Editors() const {
    QList<CKorvaneView *> list;
    for (QMdiSubWindow *w : mdi_->subWindowList())
        if (auto *e = qobject_cast<CKorvaneView *>(w->widget())) list << e;
    return list;
}

// ---------------------------------------------------------------------------
// Commands
// ---------------------------------------------------------------------------
void CMainFrame::editCommand(const char *method, const QKeySequence &keys) {
    QWidget *w = QApplication::focusWidget();
    if (!w) return;
    // Calls a slot of that name when the focused widget has one, as text fields do for copy, cut,
    // paste and selectAll.
    if (QMetaObject::invokeMethod(w, method)) return;
    // Widgets without the slot get the key press.
    const QKeyCombination kc = keys[0];
    QKeyEvent press(QEvent::KeyPress, kc.key(), kc.keyboardModifiers());
    QApplication::sendEvent(w, &press);
}

void CMainFrame::paste() {
    QWidget *w = QApplication::focusWidget();
    if (!w) return;
    // Rich-text fields take the clipboard as plain text.
    if (auto *te = qobject_cast<QTextEdit *>(w)) {
        // A read-only text edit ignores the paste rather than receiving a key press.
        if (!te->isReadOnly()) te->insertPlainText(QGuiApplication::clipboard()->text());
        return;
    }
    editCommand("paste", QKeySequence::Paste);
}

void CMainFrame::openHomeFolder() {
    // The home folder is the one that holds Servers.cfg under the home path.
    const QString folder = QFileInfo(HomePath(QStringLiteral("Servers.cfg"))).absolutePath();
    const QUrl url = QUrl::fromLocalFile(folder);
    // A test hook, when set, is used instead of opening the folder through the desktop.
    if (openUrl)
        openUrl(url);
    else
        QDesktopServices::openUrl(url);
}

void CMainFrame::showSettings() {
    CDlgSettings dlg(this);
    auto *fc = new CDialogFontsColors(&FontsColors());
    // The Fonts and Colors page joins the dialog with four hooks: load from settings, apply and
    // store, report changes, and cancel.
    dlg.addPage(fc, CDialogFontsColors::pageTitle(),
                SettingsPageHooks{[fc] { fc->LoadFromSettings(); },
                                  [fc] {
                                      fc->apply();
                                      fc->StoreToSettings();
                                  },
                                  [fc] { return fc->changed(); }, [fc] { fc->cancel(); }});
    connect(dlg.qSettingsPage(), &CQSettingsPage::clearConnectHistoryRequested, this,
            &CMainFrame::ClearConnectHistory);
    // Redraws the console, the output grid and the editors when the dialog asks for a redraw.
    connect(&dlg, &CDlgSettings::redrawRequested, this, [this] {
        output_->ApplyFontsAndColours();
        output_->table()->viewport()->update();
        applyEditorBackground();
    });
    dlg.exec();
    // Settings may have changed the critical masks and the TLS and Async values, so both are
    // checked again after the dialog closes.
    CriticalCheck();
    updateCommandStates();
}

void CMainFrame::setApplicationLook(int look) {
    // Look ids as in the Application Look menu: 211 is Fusion with a dark palette set here.
    if (look == 211) {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QPalette dark;
        dark.setColor(QPalette::Window, QColor(53, 53, 53));
        dark.setColor(QPalette::WindowText, Qt::white);
        dark.setColor(QPalette::Base, QColor(35, 35, 35));
        dark.setColor(QPalette::AlternateBase, QColor(53, 53, 53));
        dark.setColor(QPalette::Text, Qt::white);
        dark.setColor(QPalette::Button, QColor(53, 53, 53));
        dark.setColor(QPalette::ButtonText, Qt::white);
        dark.setColor(QPalette::Highlight, QColor(42, 130, 218));
        dark.setColor(QPalette::HighlightedText, Qt::black);
        QApplication::setPalette(dark);
    } else if (look == 205) {
        const QStringList keys = QStyleFactory::keys();
        // Native uses the first style name the factory lists and leaves the style unchanged when
        // it lists none.
        if (!keys.isEmpty()) QApplication::setStyle(QStyleFactory::create(keys.first()));
        QApplication::setPalette(QApplication::style()->standardPalette());
    } else {
        // Any other id, including 210 (Fusion Light), gets Fusion with its standard palette.
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(QApplication::style()->standardPalette());
    }
}

// ---------------------------------------------------------------------------
// Workspace
// ---------------------------------------------------------------------------
void CMainFrame::SaveWorkspace() {
    WriteSettingBinary(key::MainFrameGeometry, saveGeometry());
    WriteSettingBinary(key::MainFrameState, saveState());
    if (!boxes_.isEmpty())
        WriteSettingBinary(key::QuickConnectList, boxes_.first()->List().join(QLatin1Char('\n')).toUtf8());
}

void CMainFrame::RestoreWorkspace() {
    const QByteArray geometry = GetSettingBinary(key::MainFrameGeometry);
    // Empty values mean nothing was saved, and the built-in layout is kept; geometry is restored
    // before the docking state.
    if (!geometry.isEmpty()) restoreGeometry(geometry);
    const QByteArray state = GetSettingBinary(key::MainFrameState);
    if (!state.isEmpty()) restoreState(state);
    const QByteArray list = GetSettingBinary(key::QuickConnectList);
    if (!list.isEmpty())
        for (servers::CConnectComboButton *box : boxes_)
            box->SetList(QString::fromUtf8(list).split(QLatin1Char('\n'), Qt::SkipEmptyParts));
}

void CMainFrame::closeEvent(QCloseEvent *event) {
    // The list of open documents is saved before closing them, so the next start can restore it
    // even if a close is refused.
    docs_->saveOpenDocuments();
    if (!docs_->closeAll()) {
        // When a document refuses to close, the window stays open and nothing else is saved.
        event->ignore();
        return;
    }
    watchBar_->SaveIfChanged();
    if (quickWatch_) quickWatch_->reject();
    // The workspace is saved last, after the documents have closed.
    SaveWorkspace();
    QMainWindow::closeEvent(event);
}

} // namespace tolvex
