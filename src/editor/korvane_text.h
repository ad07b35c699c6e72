// Text helpers shared by the q editor's files.
#pragma once

#include <QString>
#include <QStringView>
#include <QTextCursor>

#include <algorithm>

namespace tolvex::korvane_text {

inline bool isBreak(QChar c) {
    return c == u'\n' || c == u'\r';
}
inline bool isBlank(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}
// Trims blanks, tabs, CR and LF at both ends.
inline QString trimBlanks(const QString &s) {
    int a = 0, b = int(s.size());
    while (a < b && isBlank(s[a])) ++a;
    while (b > a && isBlank(s[b - 1])) --b;
    return s.mid(a, b - a);
}
// Trims every character of set at both ends.
inline QString trimSet(const QString &s, QStringView set) {
    int a = 0, b = int(s.size());
    while (a < b && set.contains(s[a])) ++a;
    while (b > a && set.contains(s[b - 1])) --b;
    return s.mid(a, b - a);
}
// A selection as the control reports it, with line feeds between lines.
inline QString plainSelection(const QTextCursor &c) {
    QString s = c.selectedText();
    for (QChar &ch : s)
        if (ch == QChar::ParagraphSeparator || ch == QChar::LineSeparator) ch = u'\n';
    return s;
}
inline int lineStartOf(QStringView t, int i) {
    i = std::clamp(i, 0, int(t.size()));
    while (i > 0 && !isBreak(t[i - 1])) --i;
    return i;
}

inline constexpr QStringView kIdentifierStops = u" \n\r\t`{}[]!@#$%^&*()+-=/?\\|~<>'\":;,";
inline constexpr QStringView kHelpTrim = u" \n\r\t`{}[]!@#$%^&*()_+-=/?\\|~<>'\":;,";

} // namespace tolvex::korvane_text
