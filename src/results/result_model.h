// The result grid's model: one K table (or a key table and a value table)
// shown as rows and columns. Nothing is rendered until the view asks for a
// cell; the only per-row state is the row order, made at the first sort.
#pragma once

#include "kdb/core/k.h"
#include "kdb/k_result.h"
#include "kdb/render_settings.h"
#include "results/result_info.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <vector>

namespace tolvex {

// Rows that are not one K table (several results read as one, the rows of
// a comparison): the grid asks the source for each cell it shows, so a
// source holds its values and nothing per row. Rows and columns here are
// the source's own (no index column, no row order). A source is read from
// other threads (exports, copies) and must not change once shown.
class GridSource {
  public:
    virtual ~GridSource() = default;
    virtual int rows() const = 0;
    virtual QStringList titles() const = 0;
    // Appends a cell's text, as FormatK renders an element, cut at limit
    // characters (0: whole).
    virtual void appendCellText(QString &out, int row, int column, const RenderSettings &render,
                                int limit) const = 0;
    // A vector of the column's type (alignment, the header's tool tip);
    // null when the column has no single type. Never read by row.
    virtual kdb::K typeVector(int column) const = 0;
    // The element of a general-list column (borrowed), or null.
    virtual kdb::K cellValue(int row, int column) const = 0;
    // Cells that differ from their counterpart (a comparison's).
    virtual bool isMarked(int row, int column) const = 0;
    // Sorts a row order stably by a column, direction 1 ascending and -1
    // descending, as the grid sorts its own columns.
    virtual void sortRows(std::vector<uint32_t> &order, int column, int direction) const = 0;
};

// What a grid shows, as a value: the tables (held), the columns, titles,
// row order, colours and the render settings of the moment it was taken.
// A copy costs a few references, so exports and copies take one and read
// it while the grid goes on (a copy may be read on another thread, and is
// dropped on the thread that took it).
class GridCells {
  public:
    int rows() const { return rows_; }
    int columnCount() const { return static_cast<int>(titles_.size()); }
    const QStringList &titles() const { return titles_; }
    QString title(int column) const { return titles_.value(column); }
    bool hasIndexColumn() const { return indexColumn_; }
    bool isIndexColumn(int column) const { return indexColumn_ && column == 0; }
    // A key column is one of the key table's columns while a value table
    // is shown.
    bool isKeyColumn(int column) const;
    // The K vector behind a grid column; null for the index column and
    // for every column of a source.
    kdb::K columnVector(int column) const;
    // A vector of the column's type: columnVector, or a source's.
    kdb::K typeVector(int column) const;
    const std::shared_ptr<const GridSource> &source() const { return source_; }
    int underlyingRow(int displayRow) const {
        return order_ ? static_cast<int>((*order_)[static_cast<size_t>(displayRow)]) : displayRow;
    }
    const CResultInfo &info() const { return info_; }
    const RenderSettings &renderSettings() const { return render_; }

    QString cellText(int displayRow, int column) const;
    // Appends the cell's text to out, as cellText gives it.
    void appendCellText(QString &out, int displayRow, int column) const;
    QColor cellColour(int displayRow, int column) const;

  private:
    friend class CKTableRenderer;
    void appendCellText(QString &out, int displayRow, int column, const RenderSettings &render) const;

    // The column of the source (or the tables) that a grid column shows.
    int dataColumn(int column) const { return column - (indexColumn_ ? 1 : 0); }

    KResult keyTable_;
    KResult valueTable_;
    std::shared_ptr<const GridSource> source_;
    std::vector<kdb::K> columns_; // data columns (no index column), borrowed from the tables
    QStringList titles_;
    bool indexColumn_ = false;
    int indexKind_ = 0; // 0: "#" (display row), 1: "#i" (underlying row)
    int keyColumns_ = 0;
    int rows_ = 0;
    std::shared_ptr<const std::vector<uint32_t>> order_; // display row -> underlying row
    int cellLimit_ = 150;
    QColor odd_, even_, keyOdd_, keyEven_, marked_;
    RenderSettings render_;
    CResultInfo info_;
};

// The grid's model part of COutputTable.
class CKTableRenderer : public QAbstractTableModel {
    Q_OBJECT
  public:
    explicit CKTableRenderer(QObject *parent = nullptr);
    ~CKTableRenderer() override;

    // Releases both tables and the owner and removes every row and column.
    // The label stays as it was.
    void clear();
    // Appends one table's columns: the first table added becomes the key
    // table, the next one the value table (replacing an earlier one). The
    // grid takes its own references to table and owner.
    void addTable(kdb::K table, const QString &label, kdb::K owner, const CResultInfo &info);
    // Shows a source in place of tables (replacing all the grid held).
    void setSource(std::shared_ptr<const GridSource> source, const QString &label, const CResultInfo &info);
    const std::shared_ptr<const GridSource> &source() const { return s_.source_; }
    void setOwner(kdb::K owner);
    // Re-reads the grid's settings (cell character limit, colours) and
    // repaints what is shown with them.
    void refreshSettings();

    kdb::K keyTable() const { return s_.keyTable_.get(); }
    kdb::K valueTable() const { return s_.valueTable_.get(); }
    kdb::K owner() const { return owner_.get(); }
    const CResultInfo &info() const { return s_.info_; }
    const QString &label() const { return label_; }
    // label + ":" + row count ("Table:25").
    QString displayLabel() const;
    int rows() const { return s_.rows_; }
    bool busy() const { return busy_; }

    bool hasIndexColumn() const { return s_.indexColumn_; }
    bool isIndexColumn(int column) const { return s_.isIndexColumn(column); }
    bool isKeyColumn(int column) const { return s_.isKeyColumn(column); }
    kdb::K columnVector(int column) const { return s_.columnVector(column); }
    QString title(int column) const { return s_.title(column); }
    const QStringList &titles() const { return s_.titles_; }
    // The q type of a column as its header's tool tip shows it ("long (j)",
    // "symbol (s), sorted"); empty for the index column.
    QString columnTypeText(int column) const;
    // Numbers are right-aligned.
    bool isNumberColumn(int column) const;

    int underlyingRow(int displayRow) const { return s_.underlyingRow(displayRow); }
    QString cellText(int displayRow, int column) const;
    QColor cellColour(int displayRow, int column) const { return s_.cellColour(displayRow, column); }
    // The text colour on a background: dark on light rows, light on dark.
    static QColor TextColourOn(const QColor &background);
    // The element of a general-list column at a display row; null for the
    // index column, typed columns and out of range. Borrowed.
    kdb::K cellValue(int displayRow, int column) const;
    // What is shown now, with the current render settings.
    GridCells cells() const;

    // Sorting: a header click on a column. Cycles none -> ascending ->
    // descending -> none on the same column; another column starts
    // ascending. Returns false when nothing changed (index column).
    bool clickSort(int column);
    int sortColumn() const { return sortColumn_; }
    int sortDirection() const { return sortDirection_; }
    // Memory the grid keeps per row beyond the value (bytes).
    size_t rowOrderBytes() const { return s_.order_ ? s_.order_->capacity() * sizeof(uint32_t) : 0; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    void readLook();
    // What the grid shows, held through the grid's release (the result-owner
    // rule, see output_table_hooks.h).
    GridCells s_;
    KResult owner_;
    QString label_;
    int sortColumn_ = -1;
    int sortDirection_ = 0;
    bool busy_ = false;
};

// The kind of a grid column for the export formats.
int ColumnType(kdb::K vector);

// Sorts a row order (underlying row numbers) stably by one column with the
// grid's comparison: direction 1 ascending, -1 descending; rows that compare
// equal keep their places, rows past the column's length come first. Types
// without an order leave it as it is. The chart orders its rows this way.
// Symbols are ranked once and sorted by rank; general-list cells that need
// their texts compare by the first GeneralListSortChars characters.
void SortRowOrder(std::vector<uint32_t> &order, kdb::K vector, int direction);
inline constexpr int GeneralListSortChars = 128;

} // namespace tolvex
