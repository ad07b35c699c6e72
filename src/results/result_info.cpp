#include "results/result_info.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>

namespace tolvex {

QString FormatReceivedNow() {
    const QLocale locale = QLocale::system();
    // The long form without the time zone: the zone is always GMT here.
    QString format = locale.dateTimeFormat(QLocale::LongFormat);
    format.remove(QRegularExpression(QStringLiteral("\\s*\\(?t+\\)?")));
    return locale.toString(QDateTime::currentDateTimeUtc(), format.trimmed()) + QStringLiteral(" GMT");
}

} // namespace tolvex
