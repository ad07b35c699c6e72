// COutputTable: the result grid. A list-style view over CKTableRenderer that
// paints only the rows in sight, so a table of any length costs nothing
// until it is scrolled; it keeps no state per row of its own.
#pragma once

#include "kdb/core/k.h"
#include "results/result_info.h"
#include "results/result_model.h"

#include <QAbstractItemView>
#include <QPointer>
#include <memory>
#include <vector>

class QHeaderView;
class QMenu;
class QProgressDialog;

namespace tolvex {

// A chart opened from a grid. When the grid takes new content it marks the
// chart out of date and closes it, so a chart never shows data the grid no
// longer holds.
class GridChartLink {
  public:
    virtual ~GridChartLink() = default;
    virtual void markOutOfDate() = 0;
    virtual void closeChart() = 0;
};

// Display rows as sorted, non-overlapping [first, last] ranges.
using RowRanges = std::vector<std::pair<int, int>>;

class GridCopyJob;

class COutputTable : public QAbstractItemView {
    Q_OBJECT
  public:
    explicit COutputTable(QWidget *parent = nullptr);
    ~COutputTable() override;

    // Shows a value: tables, keyed tables, dictionaries and lists; other
    // values leave the grid as it is. A null info takes the information
    // from the active connection. The value is borrowed: the grid takes its
    // own references.
    void SetResult(kdb::K value, const CResultInfo *info);
    void ClearGrid();
    // A list of at least this many items gets its index column made on a
    // pool thread: the grid is emptied at once and shows the list when the
    // column is made (listPending() meanwhile); a newer value or a clear
    // drops it.
    static constexpr int64_t ListOnWorkerMin = int64_t(1) << 20;
    bool listPending() const { return listPending_; }
    void AddTable(kdb::K table, const QString &label, kdb::K owner, const CResultInfo *info);
    // Shows rows that are not one K table (see GridSource), from the top,
    // columns sized from a sample of them.
    void SetSource(std::shared_ptr<const GridSource> source, const QString &label, const CResultInfo &info);
    void SetOwner(kdb::K value);
    void AutoSizeColumns();
    kdb::K CellValue(int row, int column) const { return model_->cellValue(row, column); }

    // Takes the program's Grid Font and colour schema (again, after they
    // changed): the font, the row colours and what is shown with them.
    void ApplyFontsAndColours();

    // Copy and export (the commands of the grid's menu). A copy of more
    // than backgroundCopyCells() cells runs on a worker thread with a
    // progress window and its Cancel; copyFinished tells when it ended.
    void CopyRows(bool withHeaders); // "&Copy Row(s)" / "Copy Row(s) with &Headers"
    void CopyCell();                 // "Copy Ce&ll": the hit cell
    void CopyColumn();               // "Copy Col&umn": the hit column, selected rows
    void ExportCsv(bool selectionOnly);
    // Writes the spreadsheet file and opens it; returns its path ("" when
    // nothing was written).
    QString ExportExcel();
    bool CanExportExcel() const { return model_->keyTable() != nullptr; }
    QString OpenInBrowser();
    bool copyRunning() const { return copyJob_ != nullptr; }
    void cancelCopy();
    static int64_t backgroundCopyCells();
    static void setBackgroundCopyCells(int64_t cells);
    void SendTableToGridView();
    void SendCellToGridView();
    void ShowUnderlyingObject();

    CKTableRenderer *renderer() const { return model_; }
    QHeaderView *header() const { return header_; }
    kdb::K keyTable() const { return model_->keyTable(); }
    kdb::K valueTable() const { return model_->valueTable(); }
    kdb::K owner() const { return model_->owner(); }
    const CResultInfo &resultInfo() const { return model_->info(); }
    QString label() const { return model_->label(); }
    QString displayLabel() const { return model_->displayLabel(); }

    // Hit cell: the cell last right-clicked or double-clicked (-1 when none).
    int hitRow() const { return hitRow_; }
    int hitColumn() const { return hitColumn_; }
    void setHitCell(int row, int column);

    // The output pane's grid records what it shows in the history.
    void setRecordsHistory(bool on) { recordsHistory_ = on; }
    bool recordsHistory() const { return recordsHistory_; }
    // The Grid View pane's grid brings its pane forward instead.
    void setInGridView(bool on) { inGridView_ = on; }
    bool inGridView() const { return inGridView_; }
    void setChartLink(GridChartLink *link) { chart_ = link; }
    GridChartLink *chartLink() const { return chart_; }

    // Selected display rows in display order.
    RowRanges selectedRowRanges() const;
    // Grid columns in the order they are shown (columns may be dragged).
    std::vector<int> columnsInDisplayOrder() const;
    // The context menu as it would open now (labels and enabled states
    // follow the hit cell and the settings). The caller owns it.
    QMenu *createContextMenu(QWidget *parent = nullptr);
    // Sorts as a click on a column header does.
    void clickHeader(int column);
    int rowHeight() const { return rowHeight_; }
    // The top row in sight.
    int topRow() const;

    QRect visualRect(const QModelIndex &index) const override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint &point) const override;

  signals:
    // Posted after a table was added: label + ":" + rows ("Table:25").
    void rowCountReported(const QString &displayLabel);
    // The grid was emptied.
    void cleared();
    // The value already shown was sent again.
    void bringForwardRequested();
    // A copy on the worker ended: its texts are on the clipboard when
    // completed, nothing changed when it was cancelled.
    void copyFinished(bool completed);

  protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex &index) const override;
    void setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection &selection) const override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;
    int sizeHintForColumn(int column) const override;

  private:
    // A chart of the old content is marked out of date and closed.
    void closeChart();
    void startList(kdb::K value, const CResultInfo &info);
    // After a new value is shown: history, scroll to the top, column sizes.
    void newValueShown();
    void postRowCount();
    void startAtTop();
    void updateRowHeight();
    int visibleRowCount() const;
    void selectRowRanges(const RowRanges &ranges);
    // The display rows whose widths stand for a column: the first and the
    // current screen, the last one and an even sample of the rest.
    std::vector<int> sizingRows() const;
    int columnWidth(int column, const std::vector<int> &rows) const;
    // Widens columns whose shown values no longer fit (after a sort).
    void widenColumnsToFit();
    void startCopy(const std::vector<int> &columns, const RowRanges &rows, bool headers);
    void endCopy(bool completed);

    CKTableRenderer *model_;
    QHeaderView *header_;
    int rowHeight_ = 20;
    int hitRow_ = -1;
    int hitColumn_ = -1;
    bool recordsHistory_ = false;
    bool inGridView_ = false;
    GridChartLink *chart_ = nullptr;
    bool chartClosed_ = false; // set while SetResult has told the chart
    bool inGeometries_ = false;
    std::unique_ptr<GridCopyJob> copyJob_;
    QPointer<QProgressDialog> copyProgress_;
    quint64 listGeneration_ = 0;
    bool listPending_ = false;
};

// Whether the grid can lay a value out (tables not on disk, dictionaries,
// lists); anything else leaves a grid as it is.
bool CanShowInGrid(kdb::K value);

} // namespace tolvex
