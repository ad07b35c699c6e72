// CSV fields as every export of the program writes them (RFC 4180): a field
// that holds a double quote, CR, LF or a character of the separator is put
// in double quotes, its own double quotes doubled; any other field is
// written as it is.
#pragma once

#include <QString>
#include <QStringView>

namespace tolvex {

// Whether text must be quoted with this separator.
bool CsvNeedsQuotes(QStringView text, QStringView separator);
// Appends text to out as one field.
void AppendCsvField(QString &out, QStringView text, QStringView separator);
// Quotes, when it needs it, the field already appended to out from
// position `from` on (cells rendered straight into a buffer).
void QuoteCsvTail(QString &out, qsizetype from, QStringView separator);
// One field as text.
QString CsvField(QStringView text, QStringView separator);

} // namespace tolvex
