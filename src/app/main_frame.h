// CMainFrame: the program's one top-level window. It is composed of the
// subsystems' modules (src/app/modules.cpp), each of which makes its panes
// and commands from the workbench context; the window lays the panes out,
// builds the menus and the tool bar from the command table, keeps the
// status bar and the title, and has only the commands that are its own:
// Exit, Full Screen, the application looks, Settings, Fonts and Colors, Open
// home folder and the edit commands that reach the focused widget.
#pragma once

#include "app/keyboard_page.h"
#include "app/modules.h"
#include "workbench/workbench.h"

#include <QMainWindow>
#include <QPixmap>
#include <QVector>

#include <vector>

class QAction;
class QDockWidget;
class QLabel;
class QProgressBar;
class QTimer;
class QToolBar;

namespace tolvex {

class KResult;

class CMainFrame : public QMainWindow {
    Q_OBJECT
  public:
    // Status bar panes, left to right.
    enum Pane { MessagePane = 0, ConnectionPane, BusyPane, RoundtripPane, CaretPane };

    explicit CMainFrame(const std::vector<WorkbenchModule> &modules = ProgramModules(),
                        QWidget *parent = nullptr);
    ~CMainFrame() override;

    Workbench &workbench() { return *wb_; }
    ActiveConnection &connection() { return wb_->connection(); }

    // One tick of the 500 ms timer: busy animation, caret pane, the title,
    // and the modules' own ticks.
    void TimerTick();
    void UpdateTitle();

    // Saves and restores the docking layout (and what the modules keep with
    // it).
    void SaveWorkspace();
    void RestoreWorkspace();

    QString PaneText(Pane pane) const;
    QColor PaneColour(Pane pane) const;
    // The status bar as text: one pane a line.
    QString StatusText() const;
    QProgressBar *Progress() const { return progress_; }
    int BusyFrame() const { return busyFrame_; }
    bool BusyAnimating() const { return busyOn_; }
    QAction *Action(const QString &id) const { return wb_->commands().action(id); }
    QVector<QDockWidget *> Docks() const { return wb_->panes(); }
    // Keys the Keyboard settings cannot give a command: the editor's key
    // rules and the Debugger window's keys.
    QList<CKeyboardPage::Reserved> ReservedKeys() const;
    // View > Reset Layout: the panes, their tabs and sizes, and the tool bar
    // as on the first start.
    void ResetLayout();

  protected:
    void closeEvent(QCloseEvent *event) override;
    void childEvent(QChildEvent *event) override;

  private:
    void declareCommands();
    // View > Focus Pane: a key for each pane and one for the editor.
    void declareFocusCommands();
    void focusPane(QDockWidget *dock);
    void layOutPanes();
    // Side panes no wider than leaves the editor most of the window.
    void sizeSidePanes();
    // Look and layout: icons on commands and panes, the stop button beside
    // the run buttons, tab bars that show whole titles, a window that fits
    // the screen.
    void applyIcons();
    void placeStopButton(QToolBar *bar);
    void fitTabBars();
    void fitToScreen(bool firstStart);
    void createStatusBar();
    void onQueryStarted(const QString &query);
    void onQueryFinished(int code, const KResult &result);
    void setPane(Pane pane, const QString &text, const QColor &colour = QColor());
    void editCommand(const char *method, const QKeySequence &keys);
    void paste();
    void openHomeFolder();
    void showSettings();
    void setApplicationLook(int look);

    Workbench *wb_;
    // The texts of the focus commands' rows (the rows point into them).
    std::vector<QByteArray> focusTexts_;
    QLabel *panes_[5] = {};
    QProgressBar *progress_ = nullptr;
    QTimer *timer_ = nullptr;
    QVector<QPixmap> busyFrames_;
    int busyFrame_ = 0;
    bool busyOn_ = false;
    bool titleSet_ = false;
    QString lastTitle_;
};

} // namespace tolvex
