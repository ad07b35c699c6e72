/*
 * Keeps the console transcript as one string and works out the text the output pane shows. append
 * cuts a long result, drops the oldest query echoes once there are too many, and records what it
 * added. The caller can then either append lastAppended to the widget or, when append returns
 * true, refill the widget from text. The free functions build a finished query's console text,
 * choose grid or text for a K result, turn a symbol-list selection into a q expression, and test
 * whether a Results text ends like code.
 */
#include "results/console_transcript.h"

#include "kdb/format_roundtrip.h"

#include <QStringList>

namespace tolvex {
namespace {
const QString kEchoMark = QStringLiteral("\r\nq) ");
const QString kEcho = QStringLiteral("q) ");
} // namespace

bool ConsoleTranscript::append(const QString &text, int maxQueries, int maxResultKChars) {
    QString shown = text;
    // Widened to 64 bits before multiplying, so a large setting cannot overflow int; 0 or less
    // means no cut.
    const qint64 limit = static_cast<qint64>(maxResultKChars) * 1000;
    if (limit > 0 && limit < shown.size()) {
        shown.truncate(static_cast<int>(limit));
        shown += QStringLiteral("<...>");
    }
    bool trimmed = false;
    // The transcript is trimmed before the new text is added, and not at all when the new text
    // itself opens with an echo.
    if (maxQueries > 0 && !text.startsWith(kEcho)) {
        const bool startsWithEcho = text_.startsWith(kEcho);
        // Echoes are the CR LF "q) " marks, plus one when the transcript opens with "q) ".
        // Example: maxQueries 2 and a transcript "q) …\r\nq) …\r\nq) …" give count 3 and excess 1.
        // The opening echo lowers excess to 0, so the loop finds the first mark and the transcript
        // keeps its last two echoes.
        qsizetype count = text_.count(kEchoMark) + (startsWithEcho ? 1 : 0);
        qsizetype excess = count - maxQueries;
        if (excess > 0) {
            if (startsWithEcho) --excess;
            // occurrence number excess + 1, searching from the second character
            qsizetype pos = 0;
            qsizetype from = 1;
            for (qsizetype i = 0; i <= excess; ++i) {
                pos = text_.indexOf(kEchoMark, from);
                if (pos < 0) break;
                from = pos + 1;
            }
            if (pos >= 0) {
                text_.remove(0, pos + 2); // keep the "q) " of that occurrence
                trimmed = true;
            }
        }
    }
    lastAppended_ = shown + QStringLiteral("\r\n");
    text_ += lastAppended_;
    return trimmed;
}

QString ResultConsoleText(const QString &resultText, int64_t roundtripMs, bool includeRoundtrip) {
    QString out;
    if (includeRoundtrip)
        out = QStringLiteral("(Roundtrip: ") + FormatRoundtrip(roundtripMs) + QStringLiteral(")\r\n");
    out += resultText;
    out += QStringLiteral("\r\n");
    return out;
}

bool ResultGoesToGrid(kdb::K r, bool showDicts, bool showLists) {
    if (!r || r->t < 0) return false;
    if (r->t == kdb::KTable) return true;
    if (r->t == kdb::KDict) {
        kdb::K keys = kdb::dictKeys(r), vals = kdb::dictValues(r);
        // A dictionary whose keys and values are both tables is a keyed table.
        if (keys && vals && keys->t == kdb::KTable && vals->t == kdb::KTable) return true;
        return showDicts;
    }
    if (r->t >= 0 && r->t <= 19) return showLists && r->t != kdb::KChar;
    return false;
}

QString SymbolListExpression(const QString &selection) {
    QString rest = selection;
    // Text before the first backtick is dropped and empty pieces are skipped. So "x:`a`b" gives
    // pieces a and b, the loop builds `$("a";"b";" and chop(2) removes the final ;" before the
    // closing parenthesis.
    const qsizetype tick = rest.indexOf(QLatin1Char('`'));
    if (tick >= 0) rest = rest.mid(tick);
    const QStringList pieces = rest.split(QLatin1Char('`'), Qt::SkipEmptyParts);
    QString out = QStringLiteral("`$(\"");
    for (const QString &p : pieces) out += p + QStringLiteral("\";\"");
    out.chop(2);
    out += QLatin1Char(')');
    return out;
}

bool ResultsTextIsCode(const QString &text, int *start) {
    qsizetype end = text.size();
    while (end > 0) {
        const QChar c = text.at(end - 1);
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QLatin1Char(' '))
            --end;
        else
            break;
    }
    if (end == 0) return false;
    const QChar last = text.at(end - 1);
    if (last != QLatin1Char('}') && last != QLatin1Char(']')) return false;
    if (start) {
        // The brace is searched from the start of the text, not back from the closing character.
        const qsizetype brace = text.indexOf(QLatin1Char('{'));
        *start = brace < 0 ? 0 : static_cast<int>(brace);
    }
    return true;
}

} // namespace tolvex
