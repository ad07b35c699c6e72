// The "Servers" pane: one query run on several servers at once. The upper
// list has a row per server (name, state, roundtrip, count, error); below
// it the combined result: the union of their tables behind a `server`
// column when every reply is a table with the same columns, otherwise one
// row per server with the value's text.
#pragma once

#include "kdb/multi_run.h"
#include "kdb/result_union.h"
#include "results/result_info.h"
#include "results/result_model.h"

#include <QAbstractTableModel>
#include <QDockWidget>

#include <functional>
#include <memory>

class QLabel;
class QMenu;
class QTableView;

namespace tolvex {

class COutputTable;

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

// The combined result as the grid reads it: each cell from its server's
// own value, nothing held per row. A header click sorts as the grid sorts
// a column of its own.
class UnionGridSource final : public GridSource {
  public:
    explicit UnionGridSource(std::shared_ptr<const ResultUnion> u) : u_(std::move(u)) {}
    const ResultUnion &resultUnion() const { return *u_; }

    int rows() const override;
    QStringList titles() const override { return u_->columns(); }
    void appendCellText(QString &out, int row, int column, const RenderSettings &render,
                        int limit) const override;
    kdb::K typeVector(int column) const override;
    kdb::K cellValue(int row, int column) const override;
    bool isMarked(int, int) const override { return false; }
    void sortRows(std::vector<uint32_t> &order, int column, int direction) const override;

  private:
    std::shared_ptr<const ResultUnion> u_;
};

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
    // The combined result: the program's result grid.
    COutputTable *combinedGrid() const { return union_; }
    // The union shown (null before the first run ends).
    const std::shared_ptr<const ResultUnion> &resultUnion() const { return shownUnion_; }
    QTableView *serverTable() const { return servers_; }

    // The info a server's result is kept with in the history and the grid.
    CResultInfo resultInfo(int row) const;
    void showInGridView(int row);
    // Compares the two selected servers' results; false when not two.
    bool compareSelected();
    // Writes the combined result as CSV to path on a worker, as the grid's
    // CSV export writes it; done reports the outcome on the interface
    // thread.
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
    COutputTable *union_;
    std::shared_ptr<const ResultUnion> shownUnion_;
};

} // namespace tolvex
