// The comparison of two results: counts at the top, then the rows only in
// the first, the rows only in the second and each changed row as its two
// versions with the differing cells marked. Tables are matched by their key
// columns or by the columns typed in "Match by"; other values are compared
// as text. The comparison runs on a worker; the window says so meanwhile.
#pragma once

#include "kdb/k_result.h"
#include "kdb/result_compare.h"
#include "results/result_model.h"

#include <QDialog>

#include <memory>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;

namespace tolvex {

class COutputTable;

// The rows of a table comparison as the result grid reads them: a "side"
// column, then the first table's columns, each cell read from its table.
// A header click sorts; the two versions of a changed row stay together.
class CompareGridSource final : public GridSource {
  public:
    CompareGridSource(KResult first, KResult second, std::shared_ptr<const CompareOutcome> outcome);

    // "only in first", "only in second", "changed: first", "changed: second".
    QString sideText(int row) const;

    int rows() const override;
    QStringList titles() const override;
    void appendCellText(QString &out, int row, int column, const RenderSettings &render,
                        int limit) const override;
    kdb::K typeVector(int column) const override;
    kdb::K cellValue(int row, int column) const override;
    bool isMarked(int row, int column) const override;
    void sortRows(std::vector<uint32_t> &order, int column, int direction) const override;

  private:
    struct Where {
        int side = 0;      // 0 only first, 1 only second, 2 changed first, 3 changed second
        int64_t index = 0; // into the outcome's list
    };
    Where where(int row) const;
    // The vector and item a cell (column 1 or more) reads.
    std::pair<kdb::K, int64_t> item(const Where &w, int column) const;

    KResult first_;
    KResult second_;
    std::shared_ptr<const CompareOutcome> o_;
    std::vector<kdb::K> firstColumns_;
    std::vector<kdb::K> secondColumns_; // in the first's column order
};

class CompareWindow : public QDialog {
    Q_OBJECT
  public:
    CompareWindow(const QString &firstName, KResult first, const QString &secondName, KResult second,
                  QWidget *parent = nullptr);
    ~CompareWindow() override;

    // Opens a window of its own (deleted on close) and starts comparing.
    static CompareWindow *open(const QString &firstName, KResult first, const QString &secondName,
                               KResult second, QWidget *parent);
    // The window opened last and still open, or null.
    static CompareWindow *current();

    // Compares again with the match columns of the field.
    void compare();
    bool busy() const { return busy_; }
    const CompareOutcome *outcome() const { return outcome_.get(); }
    // The rows of a table comparison: the program's result grid.
    COutputTable *grid() const { return table_; }
    // The summary line, then (tables) the header and rows tab-separated, at
    // most 1,000 rows, or (text) both texts' first lines.
    QString DumpText() const;

  signals:
    void compared();

  private:
    void showOutcome(std::shared_ptr<const CompareOutcome> outcome);

    KResult first_;
    KResult second_;
    QString firstName_;
    QString secondName_;
    QLabel *summary_;
    QLineEdit *matchBy_;
    QPushButton *compareButton_;
    QStackedWidget *stack_;
    COutputTable *table_;
    QPlainTextEdit *text_;
    std::shared_ptr<const CompareOutcome> outcome_;
    std::shared_ptr<std::atomic_bool> cancel_;
    quint64 generation_ = 0;
    bool busy_ = false;
};

} // namespace tolvex
