// CKTableView: the "Grid View" docking pane. It holds one result grid that
// other grids, the history and the stash send values to; it starts hidden
// and shows itself when something is sent to it.
#pragma once

#include <QDockWidget>

namespace tolvex {

class COutputTable;

class CKTableView : public QDockWidget {
    Q_OBJECT
  public:
    explicit CKTableView(QWidget *parent = nullptr);
    ~CKTableView() override;

    COutputTable *grid() const { return grid_; }
    // The Grid View pane of the program (the last one made), or null.
    static CKTableView *instance();

  private:
    COutputTable *grid_;
};

} // namespace tolvex
