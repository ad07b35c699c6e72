/*
 * Runs one grid copy on a worker thread. The constructor sums the rows, start launches run, and
 * run builds the texts with BuildCopyTexts, passing it the shared cancel_ flag and a progress
 * callback. It then queues the clipboard write to the object's own thread. The destructor cancels
 * and joins the thread.
 */
#include "results/output_table_copy.h"

#include <memory>

namespace tolvex {

GridCopyJob::GridCopyJob(GridCells cells, std::vector<int> columns, RowRanges rows, bool headers,
                         QString fontFace, bool html, QObject *parent)
    : QObject(parent), cells_(std::move(cells)), columns_(std::move(columns)), rows_(std::move(rows)),
      headers_(headers), fontFace_(std::move(fontFace)), html_(html) {
    // Ranges are inclusive pairs, so {3, 7} adds 5 rows.
    for (const auto &[a, b] : rows_) total_ += b - a + 1;
}

GridCopyJob::~GridCopyJob() {
    // The flag is set before the join so the build, which reads it through control.cancel, can
    // stop.
    cancel();
    if (thread_.joinable()) thread_.join();
}

void GridCopyJob::start() {
    // Call start only once: assigning to a thread that is still joinable calls std::terminate.
    thread_ = std::thread([this] { run(); });
}

void GridCopyJob::run() {
    CopyControl control;
    control.cancel = &cancel_;
    control.html = html_;
    control.progress = [this](int64_t done) {
        // This runs on the worker; the queued call with this as context emits progress on the
        // object's thread.
        QMetaObject::invokeMethod(
            this, [this, done] { emit progress(done); }, Qt::QueuedConnection);
    };
    auto texts = std::make_shared<CopyTexts>(
        BuildCopyTexts(cells_, columns_, rows_, headers_, html_ ? &fontFace_ : nullptr, control));
    if (cancel_.load()) {
        texts.reset();
        QMetaObject::invokeMethod(
            this, [this] { emit done(false); }, Qt::QueuedConnection);
        return;
    }
    // The texts move to the interface thread; the clipboard is set there.
    QMetaObject::invokeMethod(
        this,
        [this, texts]() mutable {
            // A cancel can arrive after this call was queued and before it runs, so the flag is
            // checked again.
            if (cancel_.load()) {
                emit done(false);
                return;
            }
            PutOnClipboard(*texts, fontFace_, html_);
            texts.reset();
            emit done(true);
        },
        Qt::QueuedConnection);
}

} // namespace tolvex
