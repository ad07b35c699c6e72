/*
 * Formats a millisecond count as roundtrip text: negatives count as zero, under a second as padded
 * milliseconds, otherwise hh:mm:ss.mmm with hours wrapped at 24.
 */
#include "kdb/format_roundtrip.h"

namespace tolvex {

QString FormatRoundtrip(int64_t ms) {
    if (ms < 0) ms = 0;
    if (ms < 1000) return QString::asprintf("%03dms", static_cast<int>(ms));
    const int64_t secs = ms / 1000;
    const int h = static_cast<int>((secs / 3600) % 24);
    const int m = static_cast<int>((secs / 60) % 60);
    const int s = static_cast<int>(secs % 60);
    QString text = QString::asprintf("%02d:%02d:%02d.%03d", h, m, s, static_cast<int>(ms % 1000));
    // E.g. 61000 gives "00:01:01.000", then "01:01.000"; only a zero hour is dropped.
    if (text.startsWith(QLatin1String("00:"))) text.remove(0, 3);
    return text;
}

} // namespace tolvex
