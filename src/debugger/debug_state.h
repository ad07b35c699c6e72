// What the debugger's refresh query read back from the server, as plain
// data: made on the worker from the reply, with every part's shape checked,
// and handed to the window whole. A part that failed on the server (its
// text begins "ERROR: '") or has an unexpected type is left unset and
// listed in partErrors; the window keeps what it showed for it.
#pragma once

#include "kdb/core/k.h"
#include "kdb/k_result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

namespace tolvex::debugger {

// Longest value text the debugger shows in one place (status, a local, a
// stack row); longer texts end in "...".
inline constexpr int ValueTextLimit = 4242;

struct StackRow {
    // A call frame: its function (source text, or "locked") and line;
    // otherwise the value text of the slot.
    bool frame = false;
    QString function;
    int line = -1;
    QString text;
    // The stack slot (-1 for the current frame) and, for frames, the
    // locals dictionary saved with it.
    int slot = -1;
    KResult locals;
};

struct Breakpoint {
    QString function; // source text of the function
    int line = -1;
};

struct Local {
    QString name;
    QString value;
};

struct DebugState {
    // The whole reply was not the ten-item list (then nothing else is set).
    QString error;
    QStringList partErrors;

    std::optional<QString> function;                // part 1
    std::optional<QVector<StackRow>> stack;         // part 2, row 0 the current frame
    std::optional<QVector<Breakpoint>> breakpoints; // part 3
    KResult locals;                                 // part 4, a dictionary (null: unset)
    std::optional<int> currentLine;                 // part 5 (-1: no current line)
    std::optional<QString> lineText;                // part 5 as sent
    // The statement about to run (part 6) and its character position in
    // the current function's source (part 7).
    std::optional<QString> code;
    std::optional<qint64> position;
    std::optional<qint64> signalsToIgnore; // part 8
    std::optional<int> timeoutSec;         // part 9
    std::optional<bool> noInterpret;       // part 10
};

// The reply of the refresh query.
DebugState ParseRefresh(kdb::K reply, const QString &prefix);
// The rows of a locals dictionary (symbol keys), values as shown, capped.
QVector<Local> LocalsOf(kdb::K dict);
// Text of a value as the debugger shows it: functions as source, other
// values as q text, cut at ValueTextLimit.
QString ValueText(kdb::K x);
// The line number in "Current line: N: text"; -1 when the text has none.
int CurrentLineOf(const QString &text);

// The changed-value marks of the locals list: names whose value text
// changed since the previous refresh of the same frame (the frame's ".id").
class ChangeTracker {
  public:
    // Takes the locals of a refresh; returns the names now marked.
    QStringList update(const QVector<Local> &locals);
    bool isChanged(const QString &name) const { return changed_.contains(name); }
    void clear();

  private:
    QString frameId_;
    QVector<Local> last_;
    QStringList changed_;
};

} // namespace tolvex::debugger
