// The grid's links to the rest of the program. Subsystems that are built
// elsewhere (query runner, history, stash, binary files, charts, colour
// schema) install their functions here once at start-up; until then the
// grid works with the stand-ins noted below.
#pragma once

#include "kdb/core/k.h"
#include "kdb/k_result.h"
#include "results/result_info.h"

#include <QColor>
#include <QString>
#include <QUrl>
#include <functional>

namespace tolvex {

class COutputTable;

struct GridHooks {
    // Drops a reference to a value that may have come from a query worker
    // (the result-owner rule). Stand-in: r0.
    std::function<void(kdb::K)> release;
    // The result information of the active connection's last result, for
    // values shown without information of their own. Stand-in: empty texts
    // and the current time.
    std::function<CResultInfo()> activeInfo;
    // The active connection string (empty when disconnected).
    std::function<QString()> activeConnection;
    // Records what the output pane's grid now shows in the results history.
    std::function<void(COutputTable *)> addToHistory;
    // "Send to Instance...", "Send to Stash...", "Show Result Properties".
    std::function<void(kdb::K, const CResultInfo &)> sendToInstance;
    std::function<void(kdb::K, const CResultInfo &)> sendToStash;
    std::function<void(const CResultInfo &)> showProperties;
    // "Save to binary...", "Load from binary...", "Plot result..." and
    // whether the grid can be plotted.
    std::function<void(COutputTable *)> saveBinary;
    std::function<void(COutputTable *)> loadBinary;
    std::function<void(COutputTable *)> plot;
    std::function<bool(const COutputTable *)> canPlot;
    // The colour of a named element ("Odd rows background", ...) where it
    // should not be the program's colour schema (tests). Stand-in: the
    // live schema, FontsColors().
    std::function<QColor(const QString &)> colour;
    // Opens a file with the desktop's default program. Stand-in:
    // QDesktopServices::openUrl.
    std::function<bool(const QUrl &)> openUrl;
};

GridHooks &gridHooks();

// The helpers the grid calls; each uses the hook when installed.
void ReleaseGridValue(kdb::K value);
// A handle of the grid's own on a value (one more reference), or on a value
// the grid made (its one reference), given back through ReleaseGridValue.
inline KResult HoldGridValue(kdb::K value) {
    return KResult::share(value, &ReleaseGridValue);
}
inline KResult AdoptGridValue(kdb::K value) {
    return KResult::adopt(value, &ReleaseGridValue);
}
CResultInfo ActiveResultInfo();
QColor GridColour(const QString &name);
bool OpenWithDesktop(const QUrl &url);

// Colour element names of the grid.
inline constexpr const char *kOddRowsBackground = "Odd rows background";
inline constexpr const char *kEvenRowsBackground = "Even rows background";
inline constexpr const char *kKeyOddRowsBackground = "Key odd rows background";
inline constexpr const char *kKeyEvenRowsBackground = "Key even rows background";

} // namespace tolvex
