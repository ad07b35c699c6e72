// The one way a text from a user or a server goes into q source: a q string
// literal. Double quote and backslash are escaped, newline, return and tab
// written as \n, \r and \t, every other control character (below 0x20, and
// DEL) as a three-digit octal escape; everything else goes through as it is
// (queries are sent as UTF-8). A text of exactly one byte becomes
// enlist"a", since "a" alone is a character atom, not a string.
#pragma once

#include <QString>

namespace tolvex {

QString QuoteQString(const QString &text);
// The same literal without the enlist, for a caller that makes a list of it
// itself (or where a character atom will do).
QString QuoteQChars(const QString &text);

} // namespace tolvex
