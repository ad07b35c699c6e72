// CDlgResults: the "Results Stash" dialog. Results put here stay for the
// rest of the run, each listed under a label of its own and shown in the
// dialog's own grid when selected.
#pragma once

#include "results/history/history_pane.h"
#include "results/history/result_store.h"

#include <QDialog>

class QListWidget;
class QPushButton;

namespace tolvex {

class COutputTable;

class CDlgResults : public QDialog {
    Q_OBJECT
  public:
    // currentGrid gives the output pane's grid for "Add Current".
    CDlgResults(KeptResultActions actions, std::function<const COutputTable *()> currentGrid,
                QWidget *parent = nullptr);
    ~CDlgResults() override;

    // Appends an entry, selects it and shows it. A null value adds nothing.
    // The new entry's name is open for typing (its default selected).
    void AddToStash(KResult value, const CResultInfo &info);
    // Opens the selected entry's name for typing (F2, double-click,
    // "Rename").
    void RenameSelected();

    // The buttons.
    void AddCurrent();
    void RemoveSelected();
    void SendSelectedToInstance();
    void ShowSelectedProperties();
    void SendSelectedToGrid();
    // Compares the two selected entries, or the one selected with the
    // output grid's result; false when neither is possible.
    bool CompareSelected();

    const StashList &stash() const { return stash_; }
    QListWidget *names() const { return names_; }
    COutputTable *grid() const { return grid_; }
    QPushButton *button(const QString &text) const;
    // The names, the selected one marked "> ", then the grid.
    QString DumpText() const;

  private:
    void refill(uint64_t select);
    void showSelected();
    const StashList::Entry *selected() const;

    KeptResultActions actions_;
    std::function<const COutputTable *()> currentGrid_;
    StashList stash_;
    QListWidget *names_;
    COutputTable *grid_;
};

} // namespace tolvex
