/*
 * Builds the program's main window from a set of workbench modules: each module registers its
 * panes, commands and services, and this window then declares its own commands, lays out the
 * docking panes and builds the menus, the tool bar and a five-pane status bar. Signals from the
 * query runner, the active connection and the settings notifier are routed into the status bar
 * panes, the progress bar and the command table's enabled states. A 500 ms timer drives TimerTick,
 * which animates the busy pane, shows the caret position, refreshes the title and the pane tab
 * icons, and emits the workbench tick. Window geometry and dock layout are kept as binary settings
 * through SaveWorkspace and RestoreWorkspace. Closing saves and closes the documents first, and
 * the close is refused when they cannot all be closed.
 */
#include "app/main_frame.h"

#include "app/about.h"
#include "app/dlg_settings.h"
#include "app/keyboard_page.h"
#include "app/keyboard_shortcuts.h"
#include "base/settings.h"
#include "debugger/dlg_debug.h"
#include "editor/doc_manager.h"
#include "editor/editor_commands.h"
#include "editor/editor_module.h"
#include "editor/korvane_view.h"
#include "kdb/format_roundtrip.h"
#include "kdb/query_runner.h"
#include "kdb/termination_guard.h"
#include "results/output_table.h"
#include "results/output_wnd.h"
#include "ui/dialog_dump.h"
#include "ui/dialog_fonts_colors.h"
#include "ui/fonts_colors.h"
#include "ui/icons.h"
#include "ui/prompt.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDockWidget>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QStackedLayout>
#include <QStatusBar>
#include <QStyleFactory>
#include <QTabBar>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

#include <algorithm>

namespace tolvex {

namespace {

// Red, for texts that report a failure: the connection pane while disconnected, settings that
// cannot be saved, connection messages and a roundtrip that ended with a run error.
const QColor ErrorColour(255, 0, 0);

// Frames of the busy animation: a dot turning round a ring, 16 pixels.
QVector<QPixmap> makeBusyFrames() {
    // Eight frames at 45-degree steps make one full turn. TimerTick shows the next frame on each
    // tick, so at 500 ms a turn takes four seconds.
    QVector<QPixmap> frames;
    for (int i = 0; i < 8; ++i) {
        QPixmap pm(16, 16);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(160, 160, 160), 2));
        // A grey ring of diameter 12 centred on (8, 8), the middle of the pixmap.
        p.drawEllipse(QRectF(2, 2, 12, 12));
        // After moving the origin to the centre and rotating, the dot at y = -8 to -4 sits on the
        // ring's edge, at the angle of this frame.
        p.translate(8, 8);
        p.rotate(45.0 * i);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 120, 215));
        p.drawEllipse(QRectF(-2, -8, 4, 4));
        frames << pm;
    }
    return frames;
}

} // namespace

CMainFrame::CMainFrame(const std::vector<WorkbenchModule> &modules, QWidget *parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("MainFrame"));
    setWindowTitle(QStringLiteral("Tolvex"));
    setAcceptDrops(true);
    resize(1200, 800);

    // Modules run in order against the new workbench. Only after every module has registered, and
    // after the window has declared its own and its focus commands, does finishRegistration close
    // the table, so the menus built below see every command.
    wb_ = new Workbench(this);
    for (WorkbenchModule m : modules) m(*wb_);
    declareCommands();
    declareFocusCommands();
    wb_->finishRegistration();
    layOutPanes();

    CommandTable &t = wb_->commands();
    // Menus are made in this order of top-level names. The callback runs per menu and adds, only
    // to View, each pane's show/hide toggle after the table's own View entries.
    t.buildMenus(menuBar(),
                 {QStringLiteral("&File"), QStringLiteral("&Edit"), QStringLiteral("&View"),
                  QStringLiteral("&Query"), QStringLiteral("&Server"), QStringLiteral("&Results"),
                  QStringLiteral("&Tools"), QStringLiteral("&Help")},
                 [this](const QString &menu, QMenu *m) {
                     if (menu != QLatin1String("&View")) return;
                     for (QDockWidget *d : wb_->panes()) m->addAction(d->toggleViewAction());
                 });
    QToolBar *bar = addToolBar(QStringLiteral("Main"));
    bar->setObjectName(QStringLiteral("MainToolBar"));
    t.buildToolBar(bar);
    // Needs the tool bar already filled by buildToolBar, because it places the stop button
    // relative to the Execute buttons on it.
    placeStopButton(bar);
    // Runs after the menus and tool bar exist, so tool tips carry the keys bound to each action.
    applyIcons();
    // Creates progress_ and the pane labels, which the connections below and setPane rely on; it
    // must come before any of them.
    createStatusBar();
    connect(wb_, &Workbench::statusMessage, this,
            [this](const QString &text) { setPane(MessagePane, text); });

    ActiveConnection &conn = wb_->connection();
    QueryRunner &runner = wb_->runner();
    connect(&runner, &QueryRunner::started, this, &CMainFrame::onQueryStarted);
    connect(&runner, &QueryRunner::queryFinished, this, &CMainFrame::onQueryFinished);
    // After an automatic reconnect, command states (enabled, checked) are recomputed.
    connect(&runner, &QueryRunner::reconnected, this, [this] { wb_->commands().update(); });
    // Queued, so a stop request from the termination guard runs on a later turn of the event loop
    // instead of inside the guard's own emit.
    connect(TerminationGuard::instance(), &TerminationGuard::stopWorkerRequested, &runner,
            &QueryRunner::stopWorker, Qt::QueuedConnection);
    connect(settings::notifier(), &settings::Notifier::saveFailed, this, [this](const QString &why) {
        setPane(MessagePane, QStringLiteral("Settings cannot be saved: ") + why, ErrorColour);
    });
    connect(&conn, &ActiveConnection::statusChanged, this, [this](const QString &text, bool error) {
        setPane(ConnectionPane, text, error ? ErrorColour : QColor());
    });
    connect(&conn, &ActiveConnection::activeChanged, this, [this](const QString &active) {
        // An empty active name means no server is active, so a progress bar left from a running
        // query is hidden.
        if (active.isEmpty()) progress_->hide();
    });
    // The same signal is emitted by the StopQuery command, which is how abandoning hides the
    // progress bar.
    connect(&conn, &ActiveConnection::queryAbandoned, progress_, &QWidget::hide);
    connect(&conn, &ActiveConnection::stateChanged, this, [this] { wb_->commands().update(); });
    // One immediate tick starts the busy animation without waiting up to half a second for the
    // timer.
    connect(&conn, &ActiveConnection::connectStarting, this, [this] { TimerTick(); });
    connect(&runner, &QueryRunner::loading, this, [this](const QString &text) {
        setPane(MessagePane, text);
        // The runner reports loading with a text; an empty text ends loading and hides the bar.
        progress_->setVisible(!text.isEmpty());
        TimerTick();
    });
    connect(&conn, &ActiveConnection::messageText, this,
            [this](const QString &text) { setPane(MessagePane, text, ErrorColour); });
    // A connect ends on its own time: the focus moves to the window only
    // from the quick-connect box, never out of what the user works in.
    connect(&conn, &ActiveConnection::connectFinished, this, [this](const QString &, int result) {
        // "No active server: ..." is stale once a server is.
        if (result > 0 && panes_[MessagePane]->text().startsWith(QLatin1String("No active server")))
            setPane(MessagePane, QString());
        // Focus goes to the window itself only when no widget has it or the quick-connect box has
        // it. An editor or pane that has the focus keeps it.
        activateWindow();
        QWidget *focus = QApplication::focusWidget();
        if (!focus || focus->objectName() == QLatin1String("QuickConnectEdit")) setFocus();
    });

    timer_ = new QTimer(this);
    // Half a second between ticks; each tick runs TimerTick.
    timer_->setInterval(500);
    connect(timer_, &QTimer::timeout, this, &CMainFrame::TimerTick);
    timer_->start();

    // Applies the saved look before the first show. Values other than 211 and 205 give the light
    // Fusion look.
    setApplicationLook(GetSettingInt(key::ApplicationLook));
    // The start state is disconnected. The connection's statusChanged signal replaces this text
    // later.
    setPane(ConnectionPane, QStringLiteral("Disconnected"), ErrorColour);
    // Named text dumps: the title, the four text panes, and the settings dialog's contents.
    wb_->addDump(QStringLiteral("title"), [this] { return windowTitle() + QLatin1Char('\n'); });
    wb_->addDump(QStringLiteral("status"), [this] { return StatusText(); });
    wb_->addDump(QStringLiteral("settings"), [] { return DialogDumpText(OpenWindow<CDlgSettings>()); });
    t.update();
}

CMainFrame::~CMainFrame() {
    // Stopped first so that no tick runs against panes that are being deleted.
    timer_->stop();
    // The panes and editors go first and hand back their references to
    // query results; then the workbench's runner lets each parked worker
    // free what it made.
    for (QDockWidget *d : wb_->panes()) delete d;
    // The central widget holds the editors; it goes after the panes and before the workbench.
    delete centralWidget();
    // Deleting the workbench last takes its command table, connection and runner with it.
    delete wb_;
}

// ---------------------------------------------------------------------------
// Building the window
// ---------------------------------------------------------------------------
void CMainFrame::declareCommands() {
    // Each row gives an id, the menu text with its & mnemonic, the keys (";" between several),
    // where it is shown, the menu path and a number. The optional true makes it checkable, and a
    // trailing name such as "look" puts it in a group.
    CommandTable &t = wb_->commands();
    t.declare({
        {"OpenHomeFolder", "Open home folder...", "", InMenu, "&File", 0},
        {"AppExit", "E&xit", "", InMenu, "&File", 1},
    });
    // The standard edit commands are declared here, and EditCopy, EditCut, EditPaste and
    // EditSelectAll are bound to this window below.
    t.declare(StandardEditCommands());
    t.declare({
        {"FullScreen", "F&ull Screen", "Ctrl+Shift+F11", InMenu, "&View", 1, true},
        {"ResetLayout", "&Reset Layout", "", InMenu, "&View", 1},
        {"ApplicationLook210", "Fusion &Light", "", InMenu, "&View/&Application Look", 0, true, "look"},
        {"ApplicationLook211", "Fusion &Dark", "", InMenu, "&View/&Application Look", 0, true, "look"},
        {"ApplicationLook205", "&Native", "", InMenu, "&View/&Application Look", 0, true, "look"},
        {"FontsColors", "Fonts and Colors...", "", InMenu, "&Tools", 1},
        {"Settings", "Settings...", "", InMenu, "&Tools", 1},
        {"StopQuery", "&Abandon Query", "Ctrl+Shift+F5;Ctrl+Pause;Ctrl+Cancel", InMenu | InToolBar, "&Query",
         1},
        {"KeyboardShortcuts", "&Keyboard Shortcuts", "", InMenu, "&Help", 0},
        {"AppAbout", "&About Tolvex...", "", InMenu, "&Help", 0},
    });
    // Gives up the running query; the link is opened again on a worker.
    t.bind(QStringLiteral("StopQuery"), [this] {
        // With nothing running the command does nothing. Its enabled state, kept by onUpdate and
        // TimerTick, should already prevent this.
        if (!wb_->runner().isRunning()) return;
        wb_->runner().stopWorker();
        // Emitted here for the connection's listeners, the progress bar among them.
        emit wb_->connection().queryAbandoned();
        setPane(MessagePane, QStringLiteral("Query abandoned"));
        wb_->commands().update();
    });
    t.onUpdate(QStringLiteral("StopQuery"), [this](QAction *a) { a->setEnabled(wb_->runner().isRunning()); });
    t.bind(QStringLiteral("KeyboardShortcuts"), [this] { ShowKeyboardShortcuts(wb_->commands(), this); });
    t.bind(QStringLiteral("OpenHomeFolder"), [this] { openHomeFolder(); });
    t.bind(QStringLiteral("AppExit"), [this] { close(); });
    // Edit commands reach the focused widget.
    t.bind(QStringLiteral("EditCopy"), [this] { editCommand("copy", QKeySequence::Copy); });
    t.bind(QStringLiteral("EditCut"), [this] { editCommand("cut", QKeySequence::Cut); });
    t.bind(QStringLiteral("EditPaste"), [this] { paste(); });
    t.bind(QStringLiteral("EditSelectAll"), [this] { editCommand("selectAll", QKeySequence::SelectAll); });
    t.bind(QStringLiteral("FullScreen"), [this] {
        if (isFullScreen())
            showNormal();
        else
            showFullScreen();
    });
    // The numbers match the ApplicationLook ids declared above and the values setApplicationLook
    // tells apart: 210 light, 211 dark, 205 native.
    for (int look : {210, 211, 205}) {
        const QString id = QStringLiteral("ApplicationLook%1").arg(look);
        t.bind(id, [this, look] {
            WriteSettingInt(key::ApplicationLook, look);
            setApplicationLook(look);
        });
        // Checks the entry of the saved look at start. A saved value that is none of the three
        // leaves all three unchecked.
        t.action(id)->setChecked(GetSettingInt(key::ApplicationLook) == look);
    }
    t.bind(QStringLiteral("ResetLayout"), [this] { ResetLayout(); });
    t.bind(QStringLiteral("Settings"), [this] { showSettings(); });
    t.bind(QStringLiteral("AppAbout"), [this] { ShowAbout(this); });
    t.bind(QStringLiteral("FontsColors"), [this] {
        // The Fonts and Colors dialog returns true only when something was applied, and only then
        // are listeners told of changed settings.
        if (CDialogFontsColors::ShowStandalone(this)) emit wb_->settingsChanged();
    });
}

void CMainFrame::declareFocusCommands() {
    // Alt+0 the editor, Alt+1 ... Alt+9 the panes in their order.
    std::vector<CommandSpec> rows;
    // The docks are collected in the same order as the rows, so each row's id has a bound command
    // below.
    std::vector<QDockWidget *> docks;
    const std::vector<PaneSpec> &panes = wb_->paneSpecs();
    // Each row needs three strings (id, menu text, keys) for the editor row plus one row per pane.
    // With four panes that is 15. Reserving them all up front keeps the stored buffers from being
    // moved while the rows hold raw char pointers into them.
    focusTexts_.reserve(3 * (panes.size() + 1));
    auto add = [&](const QString &id, const QString &text, int number) {
        focusTexts_.push_back(id.toLatin1());
        const char *idText = focusTexts_.back().constData();
        focusTexts_.push_back(text.toUtf8());
        const char *menuText = focusTexts_.back().constData();
        // Numbers above 9 get an empty key, so from the tenth pane on a focus command exists in
        // the menu but has no key.
        focusTexts_.push_back(number <= 9 ? QByteArray("Alt+") + QByteArray::number(number) : QByteArray());
        rows.push_back({idText, menuText, focusTexts_.back().constData(), InMenu, "&View/&Focus", 0});
    };
    add(QStringLiteral("FocusEditor"), QStringLiteral("&Editor"), 0);
    int number = 1;
    for (const PaneSpec &p : panes) {
        // The id is "Focus" plus the dock's object name and the menu text is its title, so two
        // panes with the same object name would make the same id.
        add(QStringLiteral("Focus") + p.dock->objectName(), p.dock->windowTitle(), number++);
        docks.push_back(p.dock);
    }
    CommandTable &t = wb_->commands();
    t.declare(rows);
    t.bind(QStringLiteral("FocusEditor"), [this] {
        EditorWorkspace *ws = wb_->service<EditorWorkspace>();
        // Does nothing when there is no editor workspace or no active editor.
        if (CKorvaneView *e = ws ? ws->ActiveEditor() : nullptr) e->setFocus(Qt::ShortcutFocusReason);
    });
    for (QDockWidget *d : docks)
        t.bind(QStringLiteral("Focus") + d->objectName(), [this, d] { focusPane(d); });
}

void CMainFrame::focusPane(QDockWidget *dock) {
    // A hidden or tabbed-behind pane is shown and brought to the front before its focus is set.
    dock->show();
    dock->raise();
    QWidget *w = dock->widget();
    if (!w) return;
    // The pane's list, tree or grid when it has one, else its first widget
    // that takes the focus from the keyboard.
    auto usable = [w](QWidget *x) {
        // A widget counts only if it takes Tab focus, would be visible while the pane is, and is
        // enabled.
        return (x->focusPolicy() & Qt::TabFocus) && x->isVisibleTo(w) && x->isEnabled();
    };
    // Search order: the pane widget when it is itself an item view, then its first usable item
    // view child, then the pane widget, then any usable child. When all fail the pane widget gets
    // the focus anyway.
    QWidget *target = qobject_cast<QAbstractItemView *>(w) && usable(w) ? w : nullptr;
    if (!target)
        for (QAbstractItemView *view : w->findChildren<QAbstractItemView *>())
            if (usable(view)) {
                target = view;
                break;
            }
    if (!target && usable(w)) target = w;
    if (!target)
        for (QWidget *child : w->findChildren<QWidget *>())
            if (usable(child)) {
                target = child;
                break;
            }
    (target ? target : w)->setFocus(Qt::ShortcutFocusReason);
}

// Worked numbers: a 1200-pixel window gives 1200 * 2 / 9 = 266 pixels per side. A 2000-pixel
// window gives 444, which is capped to 400.
void CMainFrame::sizeSidePanes() {
    // Two ninths of the window at most on each side (400 pixels on a wide
    // one), so that the editor keeps more than half of it.
    const int side = std::min(400, width() * 2 / 9);
    // Only the first pane in spec order that is shown and docked is kept per area. Resizing one
    // pane of a tabbed group sizes that whole side.
    QHash<int, QDockWidget *> shown;
    for (const PaneSpec &p : wb_->paneSpecs())
        if (!p.dock->isHidden() && !p.dock->isFloating() && !shown.contains(int(p.area)))
            shown.insert(int(p.area), p.dock);
    // Top and bottom areas are not touched here. The bottom height is set in layOutPanes.
    for (Qt::DockWidgetArea area : {Qt::LeftDockWidgetArea, Qt::RightDockWidgetArea})
        if (QDockWidget *d = shown.value(int(area))) resizeDocks({d}, {side}, Qt::Horizontal);
}

void CMainFrame::ResetLayout() {
    // Every pane is docked again and taken out of the window, so layOutPanes can re-add them in
    // their spec order.
    for (const PaneSpec &p : wb_->paneSpecs()) {
        p.dock->setFloating(false);
        removeDockWidget(p.dock);
    }
    // Only the window's direct tool bars are moved back to the top and shown.
    for (QToolBar *bar : findChildren<QToolBar *>(Qt::FindDirectChildrenOnly)) {
        addToolBar(Qt::TopToolBarArea, bar);
        bar->show();
    }
    // Puts every pane back in its area, tabbed in spec order; the showing and raising below then
    // brings each to the front.
    layOutPanes();
    for (const PaneSpec &p : wb_->paneSpecs()) p.dock->show();
    for (const PaneSpec &p : wb_->paneSpecs())
        if (p.raised) p.dock->raise();
    // Sized now for the present layout. The deferred call sizes again once the event loop has laid
    // the docks out at the window's real size.
    sizeSidePanes();
    // Once laid out again at the window's size.
    QTimer::singleShot(0, this, [this] { sizeSidePanes(); });
}

void CMainFrame::layOutPanes() {
    // Panes of one area are tabbed together, in their order; the raised one
    // is in front.
    QHash<int, QDockWidget *> firstOfArea;
    // Indexed by the area flag (1, 2, 4 or 8) masked to 4 bits, so every dock area fits in 16
    // slots. When several panes of one area are marked raised, the last in spec order wins.
    QDockWidget *raisedOf[16] = {};
    for (const PaneSpec &p : wb_->paneSpecs()) {
        addDockWidget(p.area, p.dock);
        // The first pane added to an area becomes the tab anchor; each later pane of that area is
        // tabbed onto it.
        QDockWidget *&first = firstOfArea[int(p.area)];
        if (first)
            tabifyDockWidget(first, p.dock);
        else
            first = p.dock;
        if (p.raised) raisedOf[int(p.area) & 15] = p.dock;
    }
    for (QDockWidget *d : raisedOf)
        if (d) d->raise();
    // The bottom area starts 300 pixels high, when it has any pane.
    if (QDockWidget *bottom = firstOfArea.value(int(Qt::BottomDockWidgetArea)))
        resizeDocks({bottom}, {300}, Qt::Vertical);
    sizeSidePanes();
    // Document tabs as wide as their titles, each with its close button.
    if (QWidget *docs = centralWidget())
        for (QTabBar *tabs : docs->findChildren<QTabBar *>()) {
            tabs->setExpanding(false);
            tabs->setElideMode(Qt::ElideNone);
            tabs->setUsesScrollButtons(true);
            tabs->setTabsClosable(true);
        }
    // The window's own tab bars for tabbed panes exist only after tabifyDockWidget, so they are
    // fitted last.
    fitTabBars();
}

void CMainFrame::fitTabBars() {
    // The docking panes' tab bars (made by the window as panes are tabbed):
    // whole titles while there is room, scroll buttons when there is not.
    // Each tab shows its pane's icon.
    for (QTabBar *tabs : findChildren<QTabBar *>(Qt::FindDirectChildrenOnly)) {
        tabs->setElideMode(Qt::ElideNone);
        tabs->setUsesScrollButtons(true);
        tabs->setExpanding(false);
        // A tab is matched to its pane by title. Comparing icon cache keys first avoids setting
        // the same icon again on every timer tick.
        for (int i = 0; i < tabs->count(); ++i)
            for (QDockWidget *d : wb_->panes())
                if (d->windowTitle() == tabs->tabText(i) &&
                    tabs->tabIcon(i).cacheKey() != d->windowIcon().cacheKey())
                    tabs->setTabIcon(i, d->windowIcon());
    }
}

// The base class handles the event first.
void CMainFrame::childEvent(QChildEvent *event) {
    QMainWindow::childEvent(event);
    // The window creates a tab bar when panes are first tabbed; the fit is deferred to the next
    // turn of the event loop so the bar has its tabs by then.
    if (event->added() && qobject_cast<QTabBar *>(event->child()))
        QTimer::singleShot(0, this, [this] { fitTabBars(); });
}

void CMainFrame::applyIcons() {
    CommandTable &t = wb_->commands();
    for (const QString &id : t.ids()) {
        // Commands with no icon name keep whatever icon they had.
        const QString name = Icons::ForCommand(id);
        if (!name.isEmpty()) t.action(id)->setIcon(Icons::get(name));
        // Tool bar buttons say what they do and which key does it.
        QAction *a = t.action(id);
        const QString keys = a->shortcut().toString(QKeySequence::NativeText);
        const QString text = PlainCommandText(a->text());
        // Example: text "Abandon Query" with primary key Ctrl+Shift+F5 gives "Abandon Query
        // (Ctrl+Shift+F5)". Only the action's first shortcut is shown. Commands whose plain text
        // is empty keep their tool tip.
        if (!text.isEmpty()) a->setToolTip(keys.isEmpty() ? text : QStringLiteral("%1 (%2)").arg(text, keys));
    }
    for (QDockWidget *d : wb_->panes()) {
        const QString name = Icons::ForPane(d->objectName());
        if (!name.isEmpty()) d->setWindowIcon(Icons::get(name));
    }
}

void CMainFrame::placeStopButton(QToolBar *bar) {
    // Abandoning goes right after the last Execute button.
    QAction *stop = Action(QStringLiteral("StopQuery"));
    // A copy of the bar's actions taken before the insert, so the indices below stay fixed.
    const QList<QAction *> actions = bar->actions();
    qsizetype lastRun = -1;
    for (qsizetype i = 0; i < actions.size(); ++i)
        if (actions[i]->objectName().startsWith(QLatin1String("Execute"))) lastRun = i;
    // Without a StopQuery action or any Execute button, the bar is left as built.
    if (!stop || lastRun < 0) return;
    // Inserts before the action after the last Execute button, or appends when that button is
    // last. An action the bar already holds is not shown twice.
    bar->insertAction(lastRun + 1 < actions.size() ? actions[lastRun + 1] : nullptr, stop);
}

void CMainFrame::fitToScreen(bool firstStart) {
    // A window not yet on any screen is measured against the primary screen. With no screen at all
    // nothing is changed.
    QScreen *s = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!s) return;
    const QRect avail = s->availableGeometry();
    if (firstStart) {
        // The first start fills the screen's available area.
        setGeometry(avail);
        setWindowState(windowState() | Qt::WindowMaximized);
        return;
    }
    // A window saved on a larger or another screen is brought back whole, so
    // that its status bar and tool bar stay in sight.
    QRect g = geometry();
    const QRect frame = frameGeometry();
    // geometry() excludes the window frame and frameGeometry() includes it. These give the frame's
    // left and top thickness and the width and height it adds.
    const int left = g.left() - frame.left(), top = g.top() - frame.top();
    const int extraW = frame.width() - g.width(), extraH = frame.height() - g.height();
    g.setWidth(std::min(g.width(), avail.width() - extraW));
    g.setHeight(std::min(g.height(), avail.height() - extraH));
    // Example: screen area 0..1919 wide, no frame, window at x = 2000 and 1000 wide. The width
    // stays 1000 and x is clamped into [0, 920], so the window moves to 920 and shows whole.
    g.moveLeft(std::clamp(g.left(), avail.left() + left, avail.right() + 1 - g.width() - extraW + left));
    g.moveTop(std::clamp(g.top(), avail.top() + top, avail.bottom() + 1 - g.height() - extraH + top));
    // Only a changed rectangle is applied, so a window already inside the screen is not moved.
    if (g != geometry()) setGeometry(g);
}

void CMainFrame::createStatusBar() {
    QStatusBar *sb = statusBar();
    sb->setObjectName(QStringLiteral("StatusBar"));
    for (int i = 0; i < 5; ++i) {
        // The five labels are indexed by the Pane values. The busy and roundtrip labels are placed
        // differently from the other three below.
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
    // StackAll shows both widgets at once in the same 100-pixel box. The progress bar, while
    // visible, lies over the roundtrip text.
    stack->setStackingMode(QStackedLayout::StackAll);
    stack->setContentsMargins(0, 0, 0, 0);
    progress_ = new QProgressBar(roundtripBox);
    progress_->setObjectName(QStringLiteral("QueryProgress"));
    progress_->setRange(0, 100);
    progress_->setTextVisible(false);
    progress_->hide();
    stack->addWidget(panes_[RoundtripPane]);
    stack->addWidget(progress_);
    // Left to right: message (which takes the spare width), connection, busy, roundtrip box,
    // caret.
    sb->addWidget(panes_[MessagePane], 1);
    sb->addWidget(panes_[ConnectionPane]);
    sb->addWidget(panes_[BusyPane]);
    sb->addWidget(roundtripBox);
    sb->addWidget(panes_[CaretPane]);
    // The frames exist before the first TimerTick, which indexes them modulo their count.
    busyFrames_ = makeBusyFrames();
}

// ---------------------------------------------------------------------------
// Status bar
// ---------------------------------------------------------------------------
void CMainFrame::setPane(Pane pane, const QString &text, const QColor &colour) {
    // The text replaces the old one whole.
    QLabel *l = panes_[pane];
    l->setText(text);
    // Only the text colour is the pane's own; the rest follows the look.
    QPalette p;
    if (colour.isValid()) p.setColor(QPalette::WindowText, colour);
    l->setPalette(p);
    // Kept as a property because the label's palette cannot tell a chosen colour from the default.
    // PaneColour returns an invalid colour when none was given.
    l->setProperty("paneColour", colour);
}

QString CMainFrame::PaneText(Pane pane) const {
    return panes_[pane]->text();
}

QColor CMainFrame::PaneColour(Pane pane) const {
    return panes_[pane]->property("paneColour").value<QColor>();
}

QString CMainFrame::StatusText() const {
    QString out;
    // Four lines, one per text pane in this order; the busy pane is an image and is left out.
    for (Pane p : {MessagePane, ConnectionPane, RoundtripPane, CaretPane})
        out += PaneText(p) + QLatin1Char('\n');
    return out;
}

// ---------------------------------------------------------------------------
// Queries
// ---------------------------------------------------------------------------
void CMainFrame::onQueryStarted(const QString &query) {
    // Updated first so StopQuery and the commands that need an idle runner change state as the
    // query starts.
    wb_->commands().update();
    setPane(MessagePane, QStringLiteral("Running query: %1").arg(query));
    // A fixed 30 percent: the bar shows only that a query is in progress, not how far it has got.
    progress_->setValue(30);
    progress_->setPalette(QPalette());
    progress_->show();
    // The last query's roundtrip is cleared so it is not read as this one's.
    panes_[RoundtripPane]->clear();
    TimerTick();
}

void CMainFrame::onQueryFinished(int code, const KResult &) {
    // A result code of zero or more, or a run error, means the server answered. The roundtrip is
    // shown for both, in red for a run error.
    if (code >= 0 || code == CQHelper::RunError) {
        // The results module has shown the result by now.
        const QString rt = FormatRoundtrip(wb_->connection().Link().Roundtrip());
        progress_->setValue(100);
        progress_->hide();
        setPane(RoundtripPane, rt, code == CQHelper::RunError ? ErrorColour : QColor());
        setPane(MessagePane, QStringLiteral("Ready"));
        wb_->commands().update();
        TimerTick();
        return;
    }
    // No result: the connection broke. The runner reconnects once and
    // re-runs the query; its signals bring the messages here.
    progress_->hide();
    setPane(MessagePane, QString());
    wb_->commands().update();
    TimerTick();
}

// ---------------------------------------------------------------------------
// Timer and title
// ---------------------------------------------------------------------------
void CMainFrame::TimerTick() {
    // Busy while a query is pending or a connect is in progress.
    const bool busy = !wb_->runner().pendingQuery().isEmpty() || wb_->connection().IsConnecting();
    if (busy) {
        // busyOn_ records that a frame is showing, so leaving the busy state clears the pane once
        // instead of on every idle tick.
        busyOn_ = true;
        busyFrame_ = (busyFrame_ + 1) % busyFrames_.size();
        panes_[BusyPane]->setPixmap(busyFrames_[busyFrame_]);
    } else if (busyOn_) {
        busyOn_ = false;
        panes_[BusyPane]->clear();
    }
    // Kept here as well as in the command's onUpdate, because the runner can finish without a
    // command update.
    if (QAction *stop = Action(QStringLiteral("StopQuery"))) stop->setEnabled(wb_->runner().isRunning());

    EditorWorkspace *ws = wb_->service<EditorWorkspace>();
    if (CKorvaneView *e = ws ? ws->ActiveEditor() : nullptr) {
        const QTextCursor c = e->textCursor();
        int row = 0;
        if (COutputWnd *output = wb_->service<COutputWnd>()) {
            const RowRanges rows = output->table()->selectedRowRanges();
            // Row is the first row of the first selected range in the output table, or 0 when
            // nothing is selected there or there is no output window.
            if (!rows.empty()) row = rows.front().first;
        }
        // Line and column are counted from 1; for example, a caret at block 0, position 4 shows
        // "Ln 1  Ch 5".
        panes_[CaretPane]->setText(QStringLiteral("Ln %1  Ch %2 Row %3")
                                       .arg(c.blockNumber() + 1)
                                       .arg(c.positionInBlock() + 1)
                                       .arg(row));
    } else {
        panes_[CaretPane]->clear();
    }
    // Modules hang their own periodic work on this signal, once per tick.
    emit wb_->tick();
    UpdateTitle();
    fitTabBars();
}

void CMainFrame::UpdateTitle() {
    const QString title = wb_->connection().TitleText();
    // titleSet_ makes the first call set the title even if it equals the empty lastTitle_. Later
    // calls set it only when the text changes.
    if (titleSet_ && title == lastTitle_) return;
    titleSet_ = true;
    lastTitle_ = title;
    setWindowTitle(title);
}

// ---------------------------------------------------------------------------
// Commands
// ---------------------------------------------------------------------------
void CMainFrame::editCommand(const char *method, const QKeySequence &keys) {
    QWidget *w = QApplication::focusWidget();
    if (!w) return;
    // invokeMethod looks the slot up by name at run time; it returns false when the widget has no
    // such slot, and only then is a key sent.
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
        // A read-only text edit ignores the paste; any other text edit gets plain text, never the
        // clipboard's rich content.
        if (!te->isReadOnly()) te->insertPlainText(QGuiApplication::clipboard()->text());
        return;
    }
    // Any other widget goes through its paste slot or a Paste key press.
    editCommand("paste", QKeySequence::Paste);
}

void CMainFrame::openHomeFolder() {
    // The folder is the one holding the Servers.cfg that HomePath resolves to; the file itself
    // need not exist.
    const QString folder = QFileInfo(HomePath(QStringLiteral("Servers.cfg"))).absolutePath();
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void CMainFrame::showSettings() {
    CDlgSettings dlg(this);
    auto *fc = new CDialogFontsColors(&FontsColors());
    // Hooks for the fonts page: load from settings, apply then store, report whether anything
    // changed, cancel; it has no filter.
    dlg.addPage(fc, CDialogFontsColors::pageTitle(),
                SettingsPageHooks{[fc] { fc->LoadFromSettings(); },
                                  [fc] {
                                      fc->apply();
                                      fc->StoreToSettings();
                                  },
                                  [fc] { return fc->changed(); },
                                  [fc] { fc->cancel(); },
                                  {}});
    auto *keys = new CKeyboardPage(wb_->commands(), ReservedKeys());
    // The keys page loads and stores its bindings and filters by the given text; it has no changed
    // or cancel hook.
    dlg.addPage(keys, CKeyboardPage::pageTitle(),
                SettingsPageHooks{[keys] { keys->load(); },
                                  [keys] { keys->store(); },
                                  {},
                                  {},
                                  [keys](const QString &text) { return keys->filter(text); }});
    // Clearing the connect history goes through the command of that id, so the code that owns it
    // does the work.
    connect(dlg.qSettingsPage(), &CQSettingsPage::clearConnectHistoryRequested, this,
            [this] { wb_->commands().trigger(QStringLiteral("ClearConnectHistory")); });
    connect(&dlg, &CDlgSettings::redrawRequested, this, [this] { emit wb_->settingsChanged(); });
    // Modal. Once it returns, the connection re-checks its critical state and command states are
    // recomputed from whatever was stored.
    dlg.exec();
    wb_->connection().CriticalCheck();
    wb_->commands().update();
}

QList<CKeyboardPage::Reserved> CMainFrame::ReservedKeys() const {
    QList<CKeyboardPage::Reserved> out;
    // The editor's key rules that no menu shows (Tab indents, ...).
    for (const EditorCommand &c : EditorCommands()) {
        // Editor commands that the command table already declares are skipped; their keys are
        // already listed there.
        if (wb_->commands().spec(QString::fromLatin1(c.spec.id))) continue;
        // Each key of such an editor rule is reserved under "Editor", so the keys page can show
        // the clash.
        for (const QKeySequence &k : CommandKeys(c.spec)) out.append({k, QStringLiteral("Editor")});
    }
    for (const QKeySequence &k : debugger::CDlgDebug::WindowKeys())
        out.append({k, QStringLiteral("Debugger window")});
    return out;
}

// Dark colours for every role used by Fusion. Disabled text of any kind is mid grey and a disabled
// selection is dark grey.
static QPalette DarkPalette() {
    QPalette dark;
    const QColor window(45, 45, 48), base(30, 30, 30), text(220, 220, 220), disabled(128, 128, 128);
    dark.setColor(QPalette::Window, window);
    dark.setColor(QPalette::WindowText, text);
    dark.setColor(QPalette::Base, base);
    dark.setColor(QPalette::AlternateBase, QColor(40, 40, 43));
    dark.setColor(QPalette::ToolTipBase, QColor(60, 60, 64));
    dark.setColor(QPalette::ToolTipText, text);
    dark.setColor(QPalette::PlaceholderText, disabled);
    dark.setColor(QPalette::Text, text);
    dark.setColor(QPalette::Button, QColor(55, 55, 58));
    dark.setColor(QPalette::ButtonText, text);
    dark.setColor(QPalette::BrightText, QColor(255, 90, 90));
    dark.setColor(QPalette::Light, QColor(75, 75, 78));
    dark.setColor(QPalette::Midlight, QColor(62, 62, 66));
    dark.setColor(QPalette::Mid, QColor(40, 40, 42));
    dark.setColor(QPalette::Dark, QColor(25, 25, 26));
    dark.setColor(QPalette::Shadow, QColor(10, 10, 10));
    dark.setColor(QPalette::Highlight, QColor(38, 110, 190));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    dark.setColor(QPalette::Link, QColor(100, 170, 255));
    dark.setColor(QPalette::LinkVisited, QColor(170, 140, 255));
    for (QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::HighlightedText})
        dark.setColor(QPalette::Disabled, role, disabled);
    dark.setColor(QPalette::Disabled, QPalette::Highlight, QColor(70, 70, 74));
    return dark;
}

void CMainFrame::setApplicationLook(int look) {
    // 211 is dark Fusion, 205 is the first style the factory lists (Fusion when it lists none),
    // and every other value, 210 among them, is light Fusion.
    const bool dark = look == 211;
    if (dark) {
        QApplication::setStyle(Icons::ProgramStyle(QStyleFactory::create(QStringLiteral("Fusion"))));
        QApplication::setPalette(DarkPalette());
    } else if (look == 205) {
        const QStringList keys = QStyleFactory::keys();
        QApplication::setStyle(Icons::ProgramStyle(
            QStyleFactory::create(keys.isEmpty() ? QStringLiteral("Fusion") : keys.first())));
        // The native look takes its style's own palette, so nothing of a previous dark palette
        // stays.
        QApplication::setPalette(QApplication::style()->standardPalette());
    } else {
        QApplication::setStyle(Icons::ProgramStyle(QStyleFactory::create(QStringLiteral("Fusion"))));
        QApplication::setPalette(QApplication::style()->standardPalette());
    }
    // The icon theme follows the look: dark icons for the dark look only.
    Icons::UseTheme(dark);
    // Editor colours that the user has not chosen follow the look.
    if (FontsColors().UseDarkDefaults(dark)) emit wb_->settingsChanged();
}

// ---------------------------------------------------------------------------
// Workspace
// ---------------------------------------------------------------------------
void CMainFrame::SaveWorkspace() {
    WriteSettingBinary(key::MainFrameGeometry, saveGeometry());
    WriteSettingBinary(key::MainFrameState, saveState());
    // Emitted after the window's own state is written, for modules to save theirs.
    emit wb_->savingWorkspace();
}

void CMainFrame::RestoreWorkspace() {
    const QByteArray geometry = GetSettingBinary(key::MainFrameGeometry);
    // No saved geometry, or geometry that cannot be restored, counts as a first start.
    const bool restored = !geometry.isEmpty() && restoreGeometry(geometry);
    if (!isMaximized() && !isFullScreen()) {
        // On a first start the window fills and maximizes on its screen; otherwise a restored
        // window is pulled back onto the screen it is now on.
        fitToScreen(!restored);
        // Once shown, with the window frame known, fitted again.
        if (restored)
            QTimer::singleShot(0, this, [this] {
                if (!isMaximized() && !isFullScreen()) fitToScreen(false);
            });
    }
    const QByteArray state = GetSettingBinary(key::MainFrameState);
    // The dock state is only restored when saved; otherwise the default layout from the
    // constructor stays and only the side widths are set.
    if (state.isEmpty() || !restoreState(state)) {
        // The first start: the side panes sized for the screen's window.
        sizeSidePanes();
        QTimer::singleShot(0, this, [this] { sizeSidePanes(); });
    }
    fitTabBars();
    // Emitted last, after the layout is in place, for modules to restore their own state.
    emit wb_->workspaceRestored();
}

void CMainFrame::closeEvent(QCloseEvent *event) {
    if (EditorWorkspace *ws = wb_->service<EditorWorkspace>()) {
        // Open documents are saved before the close attempt, which then only needs to close them.
        ws->docs()->saveOpenDocuments();
        if (!ws->docs()->closeAll()) {
            // A document that refuses to close stops the whole close, and the workspace is not
            // saved.
            event->ignore();
            return;
        }
    }
    // Saved only once the close goes ahead, while the panes and geometry still exist.
    SaveWorkspace();
    QMainWindow::closeEvent(event);
}

} // namespace tolvex
