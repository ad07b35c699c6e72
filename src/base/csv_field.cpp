/*
 * Writes CSV fields, quoting only those that need it. AppendCsvField appends the raw text first
 * and QuoteCsvTail rewrites just that tail when CsvNeedsQuotes says so, so a plain field costs no
 * extra copy; CsvField wraps the same path for a single field.
 */
#include "base/csv_field.h"

namespace tolvex {

bool CsvNeedsQuotes(QStringView text, QStringView separator) {
    // The usual separator is one character: compared inline.
    const char16_t one = separator.size() == 1 ? separator.front().unicode() : u'"';
    const bool many = separator.size() > 1;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'"' || u == u'\r' || u == u'\n' || u == one || (many && separator.contains(c))) return true;
    }
    return false;
}

void QuoteCsvTail(QString &out, qsizetype from, QStringView separator) {
    if (!CsvNeedsQuotes(QStringView(out).mid(from), separator)) return;
    // Example with ",": a"b becomes "a""b".
    QString cell = out.mid(from);
    cell.replace(QLatin1Char('"'), QLatin1String("\"\""));
    out.truncate(from);
    out += QLatin1Char('"');
    out += cell;
    out += QLatin1Char('"');
}

void AppendCsvField(QString &out, QStringView text, QStringView separator) {
    const qsizetype at = out.size();
    out += text;
    QuoteCsvTail(out, at, separator);
}

QString CsvField(QStringView text, QStringView separator) {
    QString out;
    AppendCsvField(out, text, separator);
    return out;
}

} // namespace tolvex
