// CWatchBar: the "Watch" docking pane. It holds the watch list
// (CWatchListCtrl over a WatchModel), keeps it in Watches.cfg in the home
// folder (loaded when the pane is made, saved on every change and when the
// main window closes) and evaluates the active watches on a connection of
// its own, on a worker (ServerJob): one evaluation in flight, the reply
// matched to the list as it was when the query was built. A line under the
// list tells that an evaluation runs, and why the last one failed.
#pragma once

#include "results/watch_list.h"

#include <QDockWidget>
#include <QHash>
#include <QTableView>

#include <functional>

class QLabel;
class QMenu;
class QTimer;

namespace tolvex {

class CWatchBar;
class ServerJob;
class WatchModel;

class CWatchListCtrl : public QTableView {
    Q_OBJECT
  public:
    CWatchListCtrl(CWatchBar *bar, QWidget *parent = nullptr);

    // Sizes the expression column to the rows on screen (their shown
    // text), leaving the value column at least a third of the width.
    void sizeExpressionColumn();

  protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

  private:
    CWatchBar *bar_;
};

class CWatchBar : public QDockWidget {
    Q_OBJECT
  public:
    // With loadDefault the list of Watches.cfg is loaded at once (a failure
    // is reported and the pane starts empty).
    explicit CWatchBar(QWidget *parent = nullptr, bool loadDefault = true);
    ~CWatchBar() override;

    // What the pane needs from the main window.
    std::function<QString()> activeConnection;
    // The main connection is open and no query is pending.
    std::function<bool()> canRunQuery;
    std::function<void(const QString &)> runQuery;

    // Empty path: Watches.cfg in the home folder. Loading reads the file
    // only; a file that cannot be read is reported and the list kept.
    bool LoadWatches(const QString &path);
    // Writes a new file that replaces the old one; a failure is reported
    // (by a message when reportFailure, else on the pane's status line)
    // and the old file kept.
    bool SaveWatches(const QString &path, bool reportFailure = true);
    // Saves to Watches.cfg when the list changed since it was loaded or
    // saved there (the main window calls it when it closes).
    bool SaveIfChanged();
    // 0 nothing done, 1 added, -2 removed (QToggleWatches).
    int AddWatch(const QString &expression);

    // Evaluates the active watches on the server (empty: the active
    // connection). userAsked false (after a query, after a label edit)
    // does not try again a server whose last connect failed.
    void RefreshWatches(const QString &connection, bool userAsked = true);
    // After a query: refreshes when the pane is visible.
    void RefreshAfterQuery(const QString &connection);
    // The main window's connection changed; none left: the watches' own
    // connection closes too.
    void ActiveConnectionChanged(const QString &connection);

    // Commands of the context menu.
    void UpdateValues();
    void QueryToOutput();
    void CheckAll();
    void UncheckAll();
    void ReverseChecked();
    void AddWatchCommand();
    void DeleteWatch();
    void RemoveAllWatches();
    void SaveWatchesTo();
    void LoadWatchesFrom();
    // The context menu as it would open now; the caller owns it.
    QMenu *createContextMenu(QWidget *parent);

    // One line per watch: "[x]" or "[ ]", expression, value and state
    // ("changed", "error" or ""), separated by TABs; then the status line's
    // text, when it has one, after "status: ".
    QString DumpText() const;

    CWatchListCtrl *list() const { return list_; }
    WatchModel *model() const { return model_; }
    ServerJob *link() const { return link_; }
    QLabel *statusLine() const { return status_; }
    // The line above the list: the server the values came from (noting
    // when that is not the active one), or what fills an empty list.
    QLabel *serverLine() const { return server_; }
    bool evaluating() const { return !sent_.isEmpty(); }

  signals:
    // An evaluation ended (applied or not).
    void evaluated(int code);

  protected:
    void focusInEvent(QFocusEvent *event) override;

  private:
    void onReply(quint64 ticket, int code, int connectResult, const QVariant &prepared, const QString &error);
    void setStatus(const QString &text, bool error = false);
    void scheduleSave();
    void updateServerLine();

    WatchModel *model_;
    CWatchListCtrl *list_;
    QLabel *status_;
    QLabel *server_;
    QString valuesFrom_; // masked connection string of the last values shown
    QString active_;     // masked active connection string
    ServerJob *link_;
    QTimer *saveTimer_;
    QHash<quint64, WatchList::Evaluation> sent_;
    QHash<quint64, QString> sentTo_;
    bool dirty_ = false;
};

} // namespace tolvex
