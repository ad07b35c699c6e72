// The "Results History" pane (CHistoryPane with its CHistoryListCtrl) and
// what the history and the stash ask of the rest of the program.
#pragma once

#include "results/history/result_store.h"

#include <QDockWidget>
#include <QTreeWidget>

#include <functional>

class QMenu;

namespace tolvex {

class COutputTable;

// What a kept result can be sent to; the module fills these in.
struct KeptResultActions {
    std::function<void(const CResultWithInfo &)> showInGridView;
    // Brings the Grid View pane forward as it is.
    std::function<void()> showGridViewPane;
    std::function<void(const KResult &)> sendToInstance;
    std::function<void(const CResultWithInfo &)> addToStash;
    std::function<void(const CResultInfo &)> showProperties;
    // Opens (shows) the stash before several additions.
    std::function<void()> openStash;
};

// The history's list: several rows selectable; Enter and a double-click
// show the row in Grid View, Delete removes the selected rows.
class CHistoryListCtrl : public QTreeWidget {
    Q_OBJECT
  public:
    explicit CHistoryListCtrl(QWidget *parent = nullptr);

  signals:
    void showRequested();
    void removeRequested();

  protected:
    void keyPressEvent(QKeyEvent *event) override;
};

class CHistoryPane : public QDockWidget {
    Q_OBJECT
  public:
    explicit CHistoryPane(KeptResultActions actions, QWidget *parent = nullptr);

    // The most characters of a query the list shows ("..." follows).
    static constexpr qsizetype QueryShownChars = 1000;

    // What the output pane's grid shows now goes to the head of the list
    // (its owner, or its key table when it has none).
    void AddToHistory(const COutputTable *grid);
    void Add(KResult value, const CResultInfo &info);
    // Applies QMaxHistoryResults again (after the settings changed).
    void ApplyMaxResults();

    // The commands of the context menu, on the selected rows.
    void ShowSelectedProperties();
    void RemoveSelected();
    void SendSelectedToInstance();
    void SendSelectedToStash();
    void SendSelectedToGridView();
    // Opens the comparison of the two selected rows (the older first);
    // false unless exactly two are selected.
    bool CompareSelected();
    // The context menu as it would open now; the caller owns it.
    QMenu *createContextMenu(QWidget *parent = nullptr);

    CHistoryListCtrl *list() const { return list_; }
    const HistoryList &history() const { return history_; }
    // The list as a user sees it: the header and the rows, tab-separated.
    QString DumpText() const;

  private:
    void refill();
    std::vector<uint64_t> selectedIds() const;
    const HistoryList::Entry *singleSelected() const;

    KeptResultActions actions_;
    HistoryList history_;
    CHistoryListCtrl *list_;
};

} // namespace tolvex
