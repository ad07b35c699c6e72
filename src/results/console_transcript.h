// What the output pane keeps as text: the console transcript with its
// trimming and length cut, the Results text, and the small text helpers of
// the two text tabs. No widgets here.
#pragma once

#include "kdb/core/k.h"

#include <QString>

namespace tolvex {

class ConsoleTranscript {
  public:
    // Appends one text as the console does: the shown text is cut to
    // maxResultKChars * 1000 characters (+ "<...>") when that is > 0, the
    // transcript is trimmed to the last maxQueries query echoes ("q) ")
    // when maxQueries > 0 and the text is not itself an echo, and the text
    // is stored followed by CR LF. Returns true when older text was dropped
    // (the widget must then be refilled rather than appended to).
    bool append(const QString &text, int maxQueries, int maxResultKChars);
    // The text that the last append added (shown text + CR LF).
    const QString &lastAppended() const { return lastAppended_; }
    const QString &text() const { return text_; }
    void clear() { text_.clear(); }

  private:
    QString text_;
    QString lastAppended_;
};

// The console text of a finished query: "(Roundtrip: ...)" CR LF in front
// when includeRoundtrip, and CR LF after the result text.
QString ResultConsoleText(const QString &resultText, int64_t roundtripMs, bool includeRoundtrip);

// Whether a result goes to the grid: tables and keyed tables always; other
// dictionaries with showDicts; lists and simple vectors but char vectors with
// showLists; atoms, errors, enumerations and functions never.
bool ResultGoesToGrid(kdb::K result, bool showDicts, bool showLists);

// "Copy as Symbol list": `$("a";"b") from a console-style symbol list.
QString SymbolListExpression(const QString &selection);

// The part of a Results text to colour as q code, or an empty string when
// it is not code (it must end, trailing CR, LF and spaces aside, in "}" or
// "]"). start receives the offset of the first "{" (0 when none).
bool ResultsTextIsCode(const QString &text, int *start);

} // namespace tolvex
