/*
 * Formats and stamps result arrival times, keeping both a long UTC text and milliseconds for the
 * short local form.
 */
#include "results/result_info.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>

namespace tolvex {

QString FormatReceivedNow() {
    const QLocale locale = QLocale::system();
    // The long form without the time zone: the zone is always GMT here.
    QString format = locale.dateTimeFormat(QLocale::LongFormat);
    // Removes runs of t, any brackets around them and the spaces before them.
    format.remove(QRegularExpression(QStringLiteral("\\s*\\(?t+\\)?")));
    return locale.toString(QDateTime::currentDateTimeUtc(), format.trimmed()) + QStringLiteral(" GMT");
}

void StampReceivedNow(CResultInfo &info) {
    info.received = FormatReceivedNow();
    info.receivedMs = QDateTime::currentMSecsSinceEpoch();
}

QString ShortReceivedText(const CResultInfo &info) {
    if (info.receivedMs <= 0) return info.received;
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(info.receivedMs).toLocalTime();
    // Today's results show the time alone; older ones add a month name from the C locale.
    if (at.date() == QDate::currentDate()) return at.toString(QStringLiteral("HH:mm:ss"));
    return QLocale::c().toString(at, QStringLiteral("MMM d HH:mm:ss"));
}

} // namespace tolvex
