// A copy of grid rows made on a worker thread: it reads a GridCells of its
// own (what the grid showed when the copy began), builds the clipboard
// texts, and puts them on the clipboard on the interface thread. It can be
// cancelled at any time; nothing is then put on the clipboard.
#pragma once

#include "results/grid_export.h"
#include "results/result_model.h"

#include <QObject>
#include <atomic>
#include <thread>

namespace tolvex {

class GridCopyJob : public QObject {
    Q_OBJECT
  public:
    GridCopyJob(GridCells cells, std::vector<int> columns, RowRanges rows, bool headers, QString fontFace,
                bool html, QObject *parent = nullptr);
    // Cancels a copy still running and waits for its thread.
    ~GridCopyJob() override;

    void start();
    void cancel() { cancel_.store(true); }
    int64_t totalRows() const { return total_; }

  signals:
    void progress(qint64 rowsDone);
    // The texts are on the clipboard when completed.
    void done(bool completed);

  private:
    void run();

    GridCells cells_;
    std::vector<int> columns_;
    RowRanges rows_;
    bool headers_;
    QString fontFace_;
    bool html_;
    int64_t total_ = 0;
    std::atomic<bool> cancel_{false};
    std::thread thread_;
};

} // namespace tolvex
