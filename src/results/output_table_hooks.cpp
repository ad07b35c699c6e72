/*
 * Each grid helper calls its hook from the single gridHooks instance when one is installed, and
 * otherwise falls back to a built-in default.
 */
#include "results/output_table_hooks.h"

#include "ui/color_elements.h"
#include "ui/fonts_colors.h"

#include <QDesktopServices>

namespace tolvex {

GridHooks &gridHooks() {
    // A function-local static is created on first use, so hooks may be installed before any grid
    // exists.
    static GridHooks hooks;
    return hooks;
}

void ReleaseGridValue(kdb::K value) {
    // A null value is ignored, whether or not a hook is installed.
    if (!value) return;
    if (gridHooks().release)
        gridHooks().release(value);
    else
        kdb::r0(value);
}

CResultInfo ActiveResultInfo() {
    // When activeInfo is installed it takes precedence; otherwise the server comes from
    // activeConnection and the receive time is stamped now.
    if (gridHooks().activeInfo) return gridHooks().activeInfo();
    CResultInfo info;
    if (gridHooks().activeConnection) info.server = gridHooks().activeConnection();
    StampReceivedNow(info);
    return info;
}

QColor GridColour(const QString &name) {
    if (gridHooks().colour) {
        QColor c = gridHooks().colour(name);
        // An invalid colour from the hook falls through to the schema.
        if (c.isValid()) return c;
    }
    // The program's colour schema.
    int element = ceEvenRowsBackground;
    // Any name not matched here, including kEvenRowsBackground, gets the even-rows element.
    if (name == QLatin1String(kOddRowsBackground))
        element = ceOddRowsBackground;
    else if (name == QLatin1String(kKeyOddRowsBackground))
        element = ceKeyOddRowsBackground;
    else if (name == QLatin1String(kKeyEvenRowsBackground))
        element = ceKeyEvenRowsBackground;
    return FontsColors().qcolor(element);
}

bool OpenWithDesktop(const QUrl &url) {
    if (gridHooks().openUrl) return gridHooks().openUrl(url);
    return QDesktopServices::openUrl(url);
}

} // namespace tolvex
