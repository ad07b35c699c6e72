#include "editor/korvane_view.h"

#include "editor/korvane_text.h"
#include "ui/q_tokenizer.h"

#include <QUrl>
#include <algorithm>

namespace tolvex {

using namespace korvane_text;

namespace korvane {

QString CurrentLineQuery(QStringView text, int c) {
    const int n = int(text.size());
    int end = n;
    if (c >= 0 && c < n)
        for (int i = c; i < n; ++i)
            if (isBreak(text[i])) {
                end = i;
                break;
            }
    int start = end;
    while (start > 0 && !isBreak(text[start - 1])) --start;
    QString line = text.mid(start, end - start).toString();
    line.replace(u'\v', u' ');
    return line.trimmed();
}

QString SelectionQuery(const QString &selection) {
    QString q = selection;
    q.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    for (QChar &ch : q) {
        if (ch == u'\r' || ch == QChar::ParagraphSeparator || ch == QChar::LineSeparator) ch = u'\n';
        if (ch == u'\v') ch = u' ';
    }
    return q.trimmed();
}

QString IdentifierAt(QStringView text, int caret) {
    const int n = int(text.size());
    caret = std::clamp(caret, 0, n);
    const int lo = std::max(0, caret - 1000), hi = std::min(n, caret + 1000);
    int a = caret, b = caret;
    while (a > lo && !kIdentifierStops.contains(text[a - 1])) --a;
    while (b < hi && !kIdentifierStops.contains(text[b])) ++b;
    QString id = text.mid(a, b - a).toString();
    int i = 0;
    while (i < id.size() && (id[i].isDigit() || id[i] == u'_')) ++i;
    id.remove(0, i);
    while (id.size() > 1 && id[0] == u'.' && (id[1].isDigit() || id[1] == u'_')) {
        int k = 1;
        while (k < id.size() && (id[k].isDigit() || id[k] == u'_')) ++k;
        id.remove(0, k);
    }
    return id;
}

QString CopyAsStringText(const QString &selection) {
    QString s = trimBlanks(selection);
    s.replace(u'\\', QStringLiteral("\\\\"));
    s.replace(u'"', QStringLiteral("\\\""));
    return u'"' + s + u'"';
}

QString UrlEncode(const QString &text) {
    static const QString special = QStringLiteral("%=\"<>\\^[]`+$,@:;/!#?&'");
    QString out;
    out.reserve(text.size() * 3);
    for (QChar ch : text) {
        const ushort u = ch.unicode();
        if (special.contains(ch) || (u >= 1 && u <= 32) || (u >= 124 && u <= 255))
            out += QStringLiteral("%%1").arg(u, 2, 16, QLatin1Char('0')).toUpper();
        else
            out += ch;
    }
    return out;
}

QString CopyAsUrlText(const QString &selection, const QString &connection) {
    // Host and port: the first two fields of the connection string after its
    // first character (the backquote); empty fields are skipped. The
    // credentials that follow are never used.
    const QStringList fields = connection.mid(1).split(u':', Qt::SkipEmptyParts);
    const QString host = fields.value(0), port = fields.value(1);
    QString url = QStringLiteral("http://") + host;
    if (!port.isEmpty()) url += u':' + port;
    return url + u'?' + UrlEncode(trimBlanks(selection));
}

QString HelpAddress(const QString &rawWord, bool fromSelection, const QString &identifier,
                    const QString &helpUrl, const QString &altHelpUrl) {
    QString word = trimSet(rawWord, kHelpTrim);
    if (const int blank = int(word.indexOf(u' ')); blank >= 0) word = word.mid(blank + 1);
    if (const int bq = int(word.indexOf(u'`')); bq >= 0) word = word.left(bq);
    QString base = helpUrl;
    if (!altHelpUrl.trimmed().isEmpty() && !IsQKeyword(word)) {
        base = altHelpUrl.trimmed();
        if (!fromSelection) word = identifier;
    }
    // The word goes into the address percent-encoded, so that it can never
    // change the address's structure.
    QString address = base + QString::fromLatin1(QUrl::toPercentEncoding(word));
    while (address.endsWith(u'/')) address.chop(1);
    return address;
}

std::pair<int, int> FindBracketPair(QStringView t, int caret) {
    static constexpr QStringView opens = u"([{", closes = u")]}";
    const int n = int(t.size());
    auto isBracket = [&](int i) {
        return i >= 0 && i < n && (opens.contains(t[i]) || closes.contains(t[i]));
    };
    int at = -1;
    if (isBracket(caret))
        at = caret;
    else if (isBracket(caret - 1))
        at = caret - 1;
    if (at < 0) return {-1, -1};
    const QChar c = t[at];
    if (const int k = int(opens.indexOf(c)); k >= 0) {
        const QChar partner = closes[k];
        int depth = 0;
        for (int i = at + 1; i < n; ++i) {
            if (t[i] == c)
                ++depth;
            else if (t[i] == partner) {
                if (depth == 0) return {at, i};
                --depth;
            }
        }
    } else {
        const QChar partner = opens[closes.indexOf(c)];
        int depth = 0;
        for (int i = at - 1; i >= 0; --i) {
            if (t[i] == c)
                ++depth;
            else if (t[i] == partner) {
                if (depth == 0) return {i, at};
                --depth;
            }
        }
    }
    return {-1, -1};
}

QString CaretStatusText(int line, int column, int row) {
    return QStringLiteral("Ln %1  Ch %2 Row %3").arg(line).arg(column).arg(row);
}

} // namespace korvane

} // namespace tolvex
