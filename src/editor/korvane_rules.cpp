/*
 * Pure text functions behind the q editor's commands: picking the line or statement at the caret,
 * normalising a selection into a query, toggling "/" comments, finding the identifier or bracket
 * pair at the caret, and building clipboard strings and help addresses. Each takes a text and
 * positions and returns a value without touching any widget, so they can be called on any string.
 * The run commands in the view pass the logical text, with soft breaks removed, and positions
 * converted to match.
 */
#include "editor/korvane_view.h"

#include "editor/korvane_text.h"
#include "ui/q_tokenizer.h"

#include <QUrl>
#include <algorithm>

namespace tolvex {

using namespace korvane_text;

namespace korvane {

// The line holding c ends at the first CR or LF at or after c, and its start is found by walking
// back to the previous break. A c outside the text leaves end at n, so the last line is taken. For
// example, text "a\nbc" with c = 2 gives end 4 and start 2, so the result is "bc".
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

QString StatementQuery(QStringView text, int c) {
    // The text's lines, each marked as code, comment or blank as q reads a
    // script: "/" in the first column starts a comment line; a lone "/"
    // opens a comment block that a lone "\\" closes; a lone "\\" outside
    // a block ends the script.
    enum Kind { Code, Comment, Blank };
    struct Line {
        int start, end;
        Kind kind;
    };
    std::vector<Line> lines;
    const int n = int(text.size());
    bool block = false, ended = false;
    // The loop runs while i <= n, so an empty text, or one ending in a break, still gets a final
    // empty line; lines is therefore never empty when it is indexed below.
    for (int i = 0; i <= n;) {
        int e = i;
        while (e < n && !isBreak(text[e])) ++e;
        const QStringView line = text.mid(i, e - i);
        Kind kind = Code;
        if (ended) {
            kind = Comment;
        } else if (block) {
            kind = Comment;
            if (line == u"\\") block = false;
        } else if (line == u"/") {
            kind = Comment, block = true;
        } else if (line == u"\\") {
            kind = Comment, ended = true;
        } else if (line.trimmed().isEmpty()) {
            kind = Blank;
        } else if (line.startsWith(u'/')) {
            kind = Comment;
        }
        lines.push_back({i, e, kind});
        if (e >= n) break;
        // A CR LF pair is stepped over as one break; a lone CR or LF advances by one.
        i = e + (e + 1 < n && text[e] == u'\r' && text[e + 1] == u'\n' ? 2 : 1);
    }
    c = std::clamp(c, 0, n);
    int at = 0;
    while (at + 1 < int(lines.size()) && lines[size_t(at + 1)].start <= c) ++at;
    if (lines[size_t(at)].kind != Code) return QString();
    // A code line starting with a blank, tab or vertical tab continues the statement above it.
    // Only code lines are checked, and those are never blank, so start is always inside the text.
    auto continues = [&](int k) {
        const QChar first = text[lines[size_t(k)].start];
        return first == u' ' || first == u'\t' || first == u'\v';
    };
    // Back to the line that starts the statement, forward over the lines
    // that continue it (comment and blank lines between are left out).
    int first = at;
    // Steps from indented code line to the previous code line until an unindented one starts the
    // statement; with no earlier code line, the indented line itself is taken as the start.
    for (int k = at; k >= 0 && continues(k);) {
        int prev = k - 1;
        while (prev >= 0 && lines[size_t(prev)].kind != Code) --prev;
        if (prev < 0) break;
        first = k = prev;
    }
    int last = at;
    for (int k = at + 1; k < int(lines.size()); ++k) {
        if (lines[size_t(k)].kind != Code) continue;
        if (!continues(k)) break;
        last = k;
    }
    QString q;
    // For example, "f:{\n  x+1}" with the caret on the second line gives first 0 and last 1, and q
    // becomes "f:{\n  x+1}".
    for (int k = first; k <= last; ++k) {
        if (lines[size_t(k)].kind != Code) continue;
        if (!q.isEmpty()) q += u'\n';
        q += text.mid(lines[size_t(k)].start, lines[size_t(k)].end - lines[size_t(k)].start);
    }
    q.replace(u'\v', u' ');
    return q.trimmed();
}

// Widens the selection to whole lines. If every non-blank line starts with "/", one character is
// removed from each; otherwise each gets a "/" in front. Blank lines stay as they are, and nullopt
// means only blank lines were selected. For example, "a\n/b" is not all comments, so it becomes
// "/a\n//b".
std::optional<ToggledComment> ToggleComment(QStringView text, int selStart, int selEnd) {
    const int n = int(text.size());
    selStart = std::clamp(selStart, 0, n);
    selEnd = std::clamp(selEnd, selStart, n);
    // A selection that ends at the start of a line leaves that line out.
    if (selEnd > selStart && selEnd > 0 && isBreak(text[selEnd - 1])) --selEnd;
    const int from = lineStartOf(text, selStart);
    int to = selEnd;
    while (to < n && !isBreak(text[to])) ++to;
    const QStringView block = text.mid(from, to - from);
    const QStringList lines = block.toString().split(u'\n');
    bool allComments = true, any = false;
    for (const QString &l : lines) {
        if (l.trimmed().isEmpty()) continue;
        any = true;
        if (!l.startsWith(u'/')) allComments = false;
    }
    if (!any) return std::nullopt;
    QStringList out;
    for (const QString &l : lines) {
        if (l.trimmed().isEmpty())
            out << l;
        else
            out << (allComments ? l.mid(1) : QStringLiteral("/") + l);
    }
    return ToggledComment{from, to, out.join(u'\n')};
}

QString SelectionQuery(const QString &selection) {
    QString q = selection;
    // CR LF is folded first so that the loop below does not turn it into two line feeds.
    q.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    for (QChar &ch : q) {
        if (ch == u'\r' || ch == QChar::ParagraphSeparator || ch == QChar::LineSeparator) ch = u'\n';
        if (ch == u'\v') ch = u' ';
    }
    return q.trimmed();
}

// Grows outwards from the caret to the nearest stop characters, looking no more than 1000
// characters either way. Leading digits and underscores are then dropped, as are leading "." parts
// made of digits or underscores. For example, "12ab" gives "ab", and ".5x" gives "x".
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
    // Backslashes are doubled before quotes are escaped, so the backslashes added for quotes are
    // not doubled. For example, a"b becomes "a\"b".
    s.replace(u'\\', QStringLiteral("\\\\"));
    s.replace(u'"', QStringLiteral("\\\""));
    return u'"' + s + u'"';
}

// Characters in special, codes 1 to 32, and codes 124 to 255 become "%" plus two uppercase hex
// digits, so a blank becomes "%20". Everything else, including characters above 255, is copied
// unchanged.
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
    // The word is taken after its first blank and cut at its first backquote. The alternative
    // address is used when one is set and the word is not a q keyword; then, unless the word came
    // from a selection, the identifier at the caret replaces it.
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

// A bracket at the caret wins over the one just before it. The scan counts only the same kind of
// bracket, so other kinds are ignored, while brackets inside strings and comments are counted. For
// example, "(a(b))" with the caret at 0 reaches depth 1 at index 2, back to 0 at index 4, and
// stops at index 5, giving {0, 5}.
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
