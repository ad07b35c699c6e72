/*
 * Builds q string literals from any text: QuoteQChars escapes each character, and QuoteQString
 * adds enlist for text of a single byte.
 */
#include "kdb/q_string.h"

namespace tolvex {

// Only a single character below 0x80 is one UTF-8 byte. "a" becomes enlist"a", while "é" is two
// bytes and stays a plain literal.
QString QuoteQString(const QString &text) {
    // One byte of UTF-8: a single character below 0x80.
    if (text.size() == 1 && text.at(0).unicode() < 0x80) return QLatin1String("enlist") + QuoteQChars(text);
    return QuoteQChars(text);
}

QString QuoteQChars(const QString &text) {
    QString out;
    out.reserve(text.size() + 4);
    out += u'"';
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'"':
            out += QLatin1String("\\\"");
            break;
        case u'\\':
            out += QLatin1String("\\\\");
            break;
        case u'\n':
            out += QLatin1String("\\n");
            break;
        case u'\r':
            out += QLatin1String("\\r");
            break;
        case u'\t':
            out += QLatin1String("\\t");
            break;
        default:
            // Other control characters get a three-digit octal escape: 0x01 becomes \001 and DEL
            // becomes \177.
            if (u < 0x20 || u == 0x7f)
                out += QStringLiteral("\\%1").arg(int(u), 3, 8, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += u'"';
    return out;
}

} // namespace tolvex
