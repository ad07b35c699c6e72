// The "Servers" pane: one query run on several servers at once. The upper
// list has a row per server (name, state, roundtrip, count, error); below
// it the combined result: the union of their tables behind a `server`
// column when every reply is a table with the same columns, otherwise one
// row per server with the value's text.
#pragma once

#include "kdb/multi_run.h"
#include "kdb/result_union.h"
#include "results/result_info.h"

#include <QAbstractTableModel>
#include <QDockWidget>

#include <atomic>
#include <functional>
#include <memory>

class QLabel;
class QMenu;
class QTableView;

namespace tolvex {

// The rows of the run, one a server.
class ServerRowsModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    explicit ServerRowsModel(const MultiServerRun &run, QObject *parent = nullptr);
    void reset();
    void rowUpdated(int row);
    QString cellText(int row, int column) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    const MultiServerRun &run_;
};

// The combined result, read from each server's own value. Sorting (a
// header click) makes the new row order on a worker.
class UnionModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    explicit UnionModel(QObject *parent = nullptr);
    // A table union, or (not a table) one row per server: name and text.
    void setUnion(std::shared_ptr<const ResultUnion> u, std::vector<std::pair<QString, QString>> texts);
    const std::shared_ptr<const ResultUnion> &resultUnion() const { return union_; }
    QString cellText(int row, int column) const;
    QStringList titles() const;

    // Sorts by a column: ascending, descending, then as received.
    void clickSort(int column);
    bool sorting() const { return sorting_; }
    int sortColumn() const { return sortColumn_; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  signals:
    void sortFinished();

  private:
    std::shared_ptr<const ResultUnion> union_;
    std::vector<std::pair<QString, QString>> texts_;
    std::shared_ptr<const std::vector<int64_t>> order_;
    int sortColumn_ = -1;
    int sortDirection_ = 0;
    bool sorting_ = false;
    quint64 generation_ = 0;
};

// Rows of a union in order by a column (stable), comparing values of the
// same type by value and others by their text.
std::vector<int64_t> SortedUnionRows(const ResultUnion &u, int column, bool ascending,
                                     const std::atomic_bool *cancel = nullptr);

class CServersPane : public QDockWidget {
    Q_OBJECT
  public:
    explicit CServersPane(QWidget *parent = nullptr);
    ~CServersPane() override;

    // What the pane asks of the rest of the program.
    struct Actions {
        std::function<void(const KResult &, const CResultInfo &)> showInGridView;
        std::function<void(const KResult &, const CResultInfo &)> addToHistory;
        std::function<void(const QString &, const KResult &, const QString &, const KResult &)> compare;
    };
    void setActions(Actions actions) { actions_ = std::move(actions); }

    // Runs query on the targets (a run still going is abandoned first).
    void start(std::vector<MultiServerRun::Target> targets, const QString &query);
    void abandon();
    bool running() const { return run_.running(); }
    const MultiServerRun &run() const { return run_; }
    UnionModel *unionModel() const { return unionModel_; }
    QTableView *serverTable() const { return servers_; }

    // The info a server's result is kept with in the history and the grid.
    CResultInfo resultInfo(int row) const;
    void showInGridView(int row);
    // Compares the two selected servers' results; false when not two.
    bool compareSelected();
    // Writes the combined result as CSV to path on a worker; done reports
    // the outcome on the interface thread.
    void exportCsv(const QString &path, std::function<void(bool ok, const QString &error)> done);

    // The pane as a user sees it: the query and the counts, the server rows
    // (tab-separated), a blank line, then the combined result's header and
    // rows (at most 1,000).
    QString DumpText() const;
    // What the pane says before its first run.
    static QString hint();

  signals:
    void runFinished();

  private:
    void rowChanged(int row);
    void finished();
    QString headerText() const;

    MultiServerRun run_;
    Actions actions_;
    QLabel *header_;
    QTableView *servers_;
    ServerRowsModel *serverModel_;
    QLabel *unionNote_;
    QTableView *union_;
    UnionModel *unionModel_;
};

} // namespace tolvex
