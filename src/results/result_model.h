// The result grid's model: one K table (or a key table and a value table)
// shown as rows and columns. Nothing is rendered until the view asks for a
// cell; the only per-row state is the row order, made at the first sort.
#pragma once

#include "kdb/core/k.h"
#include "kdb/k_result.h"
#include "results/result_info.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QStringList>
#include <cstdint>
#include <vector>

namespace tolvex {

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
    void setOwner(kdb::K owner);
    // Re-reads the grid's settings (cell character limit, colours).
    void refreshSettings();

    kdb::K keyTable() const { return keyTable_.get(); }
    kdb::K valueTable() const { return valueTable_.get(); }
    kdb::K owner() const { return owner_.get(); }
    const CResultInfo &info() const { return info_; }
    const QString &label() const { return label_; }
    // label + ":" + row count ("Table:25").
    QString displayLabel() const;
    int rows() const { return rows_; }
    bool busy() const { return busy_; }

    bool hasIndexColumn() const { return indexColumn_; }
    bool isIndexColumn(int column) const { return indexColumn_ && column == 0; }
    // A key column is one of the key table's columns while a value table
    // is shown.
    bool isKeyColumn(int column) const;
    // The K vector behind a grid column; null for the index column.
    kdb::K columnVector(int column) const;
    QString title(int column) const { return titles_.value(column); }
    const QStringList &titles() const { return titles_; }

    int underlyingRow(int displayRow) const {
        return order_.empty() ? displayRow : static_cast<int>(order_[static_cast<size_t>(displayRow)]);
    }
    QString cellText(int displayRow, int column) const;
    QColor cellColour(int displayRow, int column) const;
    // The element of a general-list column at a display row; null for the
    // index column, typed columns and out of range. Borrowed.
    kdb::K cellValue(int displayRow, int column) const;

    // Sorting: a header click on a column. Cycles none -> ascending ->
    // descending -> none on the same column; another column starts
    // ascending. Returns false when nothing changed (index column).
    bool clickSort(int column);
    int sortColumn() const { return sortColumn_; }
    int sortDirection() const { return sortDirection_; }
    // Memory the grid keeps per row beyond the value (bytes).
    size_t rowOrderBytes() const { return order_.capacity() * sizeof(uint32_t); }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    struct Column {
        kdb::K vector; // borrowed from the key or value table
        bool key;      // a key column of a keyed display
    };
    void sortOrder(kdb::K vector, int direction);
    kdb::K vectorForDataColumn(int dataColumn) const;

    // What the grid shows, held through the grid's release (the result-owner
    // rule, see output_table_hooks.h).
    KResult keyTable_;
    KResult valueTable_;
    KResult owner_;
    CResultInfo info_;
    QString label_;
    int rows_ = 0;
    bool indexColumn_ = false;
    int indexKind_ = 0; // 0: "#" (display row), 1: "#i" (underlying row)
    int keyColumns_ = 0;
    QStringList titles_;
    std::vector<Column> columns_; // data columns (no index column)
    int sortColumn_ = -1;
    int sortDirection_ = 0;
    std::vector<uint32_t> order_; // display row -> underlying row
    kdb::K sortVector_ = nullptr;
    bool busy_ = false;
    int cellLimit_ = 150;
    QColor odd_, even_, keyOdd_, keyEven_;
};

// The kind of a grid column for the export formats.
int ColumnType(kdb::K vector);

} // namespace tolvex
