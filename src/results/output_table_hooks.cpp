#include "results/output_table_hooks.h"

#include <QDesktopServices>

namespace tolvex {

GridHooks &gridHooks() {
    static GridHooks hooks;
    return hooks;
}

void ReleaseGridValue(kdb::K value) {
    if (!value) return;
    if (gridHooks().release)
        gridHooks().release(value);
    else
        kdb::r0(value);
}

CResultInfo ActiveResultInfo() {
    if (gridHooks().activeInfo) return gridHooks().activeInfo();
    CResultInfo info;
    if (gridHooks().activeConnection) info.server = gridHooks().activeConnection();
    info.received = FormatReceivedNow();
    return info;
}

QColor GridColour(const QString &name) {
    if (gridHooks().colour) {
        QColor c = gridHooks().colour(name);
        if (c.isValid()) return c;
    }
    if (name == QLatin1String(kOddRowsBackground)) return QColor(222, 220, 255);
    if (name == QLatin1String(kKeyOddRowsBackground) || name == QLatin1String(kKeyEvenRowsBackground))
        return QColor(222, 255, 222);
    return QColor(255, 255, 255);
}

bool OpenWithDesktop(const QUrl &url) {
    if (gridHooks().openUrl) return gridHooks().openUrl(url);
    return QDesktopServices::openUrl(url);
}

} // namespace tolvex
