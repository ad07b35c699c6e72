/*
 * Turns the reply of the debugger's refresh query into a DebugState and supplies the value-to-text
 * helpers the window uses. ParseRefresh first checks that the whole reply is a general list of ten
 * items. It then reads each part on its own, using ParseStack and ParseBreakpoints for the two
 * structured parts. A part that failed on the server, or has the wrong type, adds a line to
 * partErrors and leaves its field unset, so one bad part does not hide the others. ChangeTracker
 * keeps the previous locals of one frame, identified by its ".id" local, to mark the names whose
 * text changed.
 */
#include "debugger/debug_state.h"

#include "kdb/format_k.h"
#include "kdb/function_text.h"

#include <QRegularExpression>

namespace tolvex::debugger {

using namespace kdb;

namespace {

// True only for a char vector (type KChar); a char atom or a null K is not text.
bool IsText(K x) {
    return x && x->t == KChar;
}

// Precondition: x is a char vector; its n bytes are read as UTF-8, with no terminator needed.
QString Text(K x) {
    return QString::fromUtf8(reinterpret_cast<const char *>(kC(x)), int(x->n));
}

// The script reports a part that failed on the server as text beginning with this marker, so a
// real string value that begins the same way would be taken as a failure too.
bool IsPartError(K x) {
    return IsText(x) && Text(x).startsWith(QLatin1String("ERROR: '"));
}

// Only short, int and long atoms count; a vector, a float or any other type gives nullopt, so the
// caller reports the part as having the wrong type.
std::optional<qint64> Integer(K x) {
    if (!x) return std::nullopt;
    switch (x->t) {
    case -KShort:
        return x->h;
    case -KInt:
        return x->i;
    case -KLong:
        return x->j;
    default:
        return std::nullopt;
    }
}

// Function values are the type codes 100 to 112; null is not a function.
bool IsFunction(K x) {
    return x && x->t >= 100 && x->t <= 112;
}

// The marker symbol is the fourth item of a saved frame.
bool IsFrameMarker(K x) {
    return x && x->t == -KSym && QLatin1String(x->s) == QLatin1String(":dbg:fncall");
}

// A frame of the stack part: (line; function; locals; `:dbg:fncall).
bool IsSavedFrame(K x) {
    // The length check comes before kK(x)[3] is read, so a shorter list is never indexed past its
    // end.
    return x && x->t == 0 && x->n == 4 && IsFrameMarker(kK(x)[3]);
}

// The part is a general list: item 0 is the printed stack, items 1 to n-2 are the slot values, and
// the last item is the current frame. The printed text is split at each "\n" + prefix + "st[", so
// with the prefix ".z.deb." each piece starts "N]: ...". Slot rows are prepended and the current
// frame is prepended last, so it ends up as row 0 and the slots follow in reverse order.
QVector<StackRow> ParseStack(K part, const QString &prefix, QString *error) {
    QVector<StackRow> rows;
    if (!part || part->t != 0 || part->n < 2 || !IsText(kK(part)[0])) {
        *error = QStringLiteral("Getting stack yeilded malformed result:\n") + ValueText(part);
        return rows;
    }
    const QString printed = Text(kK(part)[0]);
    const QString head = QStringLiteral("\n") + prefix + QStringLiteral("st[");
    QStringList lines = printed.split(head);
    // split always returns at least one piece, and the text before the first slot header is
    // dropped.
    lines.removeFirst(); // "Top of the stack: "
    static const QRegularExpression slotRe(QStringLiteral(R"(^(\d+)\]: )"));
    // The loop stops at whichever runs out first, the printed pieces or the slot items, and never
    // reaches the last item, which is the current frame.
    for (int k = 0; k < lines.size() && k + 1 < part->n - 1; ++k) {
        const QString &line = lines[k];
        K item = kK(part)[k + 1];
        StackRow row;
        auto m = slotRe.match(line);
        // When a piece does not begin with a slot number, its position k stands in for the slot.
        row.slot = m.hasMatch() ? m.captured(1).toInt() : k;
        if (IsSavedFrame(item)) {
            row.frame = true;
            // A line that is not an integer atom shows as -1.
            row.line = int(Integer(kK(item)[0]).value_or(-1));
            K fn = kK(item)[1];
            // The function is either text (as the script sends it when it cannot give source) or a
            // lambda shown by its source.
            row.function = IsText(fn) ? Text(fn) : FunctionText(fn);
            row.locals = KResult::share(kK(item)[2]);
        } else {
            // For plain slots, the text after the first ": " is kept; when "line:" appears later
            // in it, everything before that is cut off. For example "3]: foo line: 4" becomes
            // "line: 4".
            const int colon = line.indexOf(QLatin1String(": "));
            row.text = colon >= 0 ? line.mid(colon + 2) : line;
            const int at = row.text.indexOf(QLatin1String("line:"));
            if (at > 0) row.text = row.text.mid(at);
            if (row.text.size() > ValueTextLimit)
                row.text = row.text.left(ValueTextLimit) + QStringLiteral("...");
        }
        rows.prepend(row);
    }
    // The current frame is shown only when it has the saved-frame shape; otherwise the stack has
    // no row with slot -1.
    K current = kK(part)[part->n - 1];
    if (IsSavedFrame(current)) {
        StackRow row;
        row.frame = true;
        row.slot = -1;
        row.line = int(Integer(kK(current)[0]).value_or(-1));
        K fn = kK(current)[1];
        row.function = IsText(fn) ? Text(fn) : FunctionText(fn);
        row.locals = KResult::share(kK(current)[2]);
        rows.prepend(row);
    }
    return rows;
}

std::optional<QVector<Breakpoint>> ParseBreakpoints(K part) {
    if (!part || part->t != KDict) return std::nullopt;
    K keys = dictKeys(part), values = dictValues(part);
    QVector<Breakpoint> out;
    // An empty dictionary of any key and value types means there are no breakpoints; a non-empty
    // one must have general-list keys and values.
    if (keys->t != 0 || values->t != 0) {
        // No breakpoints at all comes back as an empty dictionary of any
        // kind.
        if (keys->n == 0) return out;
        return std::nullopt;
    }
    for (int64_t i = 0; i < keys->n; ++i) {
        const QString fn = IsText(kK(keys)[i]) ? Text(kK(keys)[i]) : FunctionText(kK(keys)[i]);
        K lines = kK(values)[i];
        // A null value or a line list that is neither long nor int adds no rows and is not
        // reported.
        if (!lines) continue;
        if (lines->t == KLong)
            for (int64_t j = 0; j < lines->n; ++j) out.append({fn, int(kJ(lines)[j])});
        else if (lines->t == KInt)
            for (int64_t j = 0; j < lines->n; ++j) out.append({fn, kI(lines)[j]});
    }
    return out;
}

} // namespace

// Null gives empty text. Functions other than types 101, 102 and 103 show as their source, cut to
// the limit without "..."; everything else, including those three types, goes through FormatK with
// the same limit.
QString ValueText(K x) {
    if (!x) return QString();
    if (IsFunction(x) && x->t != 101 && x->t != 102 && x->t != 103)
        return FunctionText(x).left(ValueTextLimit);
    FormatOptions o;
    o.limit = ValueTextLimit;
    return FormatK(x, o);
}

// For example "Current line: 4: x+1" gives 4, and "Current line: -1: ..." gives -1. Text without
// the pattern also gives -1, so callers cannot tell the two cases apart.
int CurrentLineOf(const QString &text) {
    static const QRegularExpression re(QStringLiteral(R"(Current line: (-?\d+):)"));
    auto m = re.match(text);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// Anything other than a dictionary with symbol keys gives no rows. When the values are a general
// list, each is shown by ValueText; when they are a typed vector, FormatK shows only element i of
// it.
QVector<Local> LocalsOf(K dict) {
    QVector<Local> out;
    if (!dict || dict->t != KDict) return out;
    K keys = dictKeys(dict), values = dictValues(dict);
    if (keys->t != KSym) return out;
    for (int64_t i = 0; i < keys->n; ++i) {
        Local l;
        l.name = QString::fromUtf8(kS(keys)[i]);
        if (l.name.isEmpty()) continue; // the null key of an empty frame
        if (values->t == 0) {
            l.value = ValueText(kK(values)[i]);
        } else {
            FormatOptions o;
            o.element = i;
            o.limit = ValueTextLimit;
            l.value = FormatK(values, o);
        }
        out.append(l);
    }
    return out;
}

// The early returns set only error; every other field stays unset, and that is what applyState
// checks first.
DebugState ParseRefresh(K reply, const QString &prefix) {
    DebugState s;
    if (!reply) {
        s.error = QStringLiteral("The refresh returned nothing.");
        return s;
    }
    if (IsText(reply)) {
        s.error = QStringLiteral("The refresh returned text instead of its ten parts: ") + ValueText(reply);
        return s;
    }
    if (reply->t != 0 || reply->n != 10) {
        s.error = QStringLiteral("The refresh returned %1 instead of its ten parts.")
                      .arg(reply->t == 0 ? QStringLiteral("%1 items").arg(reply->n) : KTypeName(reply->t));
        return s;
    }
    K *p = kK(reply);
    // Part numbers in messages are 1-based; failed also records the server's own error text.
    auto failed = [&](int i) {
        if (!IsPartError(p[i])) return false;
        s.partErrors.append(QStringLiteral("part %1: %2").arg(i + 1).arg(Text(p[i])));
        return true;
    };
    // A null part is reported with type name 0.
    auto wrongType = [&](int i) {
        s.partErrors.append(
            QStringLiteral("part %1: unexpected %2").arg(i + 1).arg(KTypeName(p[i] ? p[i]->t : 0)));
    };
    if (!failed(0)) {
        if (IsText(p[0]) || IsFunction(p[0]))
            s.function = IsText(p[0]) ? Text(p[0]) : FunctionText(p[0]);
        else
            wrongType(0);
    }
    // A malformed stack adds ParseStack's own message, which begins with the fixed text that
    // applyState looks for to show it in a message box.
    if (!failed(1)) {
        QString error;
        auto rows = ParseStack(p[1], prefix, &error);
        if (error.isEmpty())
            s.stack = rows;
        else
            s.partErrors.append(error);
    }
    if (!failed(2)) {
        s.breakpoints = ParseBreakpoints(p[2]);
        if (!s.breakpoints) wrongType(2);
    }
    if (!failed(3)) {
        if (p[3] && p[3]->t == KDict)
            s.locals = KResult::share(p[3]);
        else
            wrongType(3);
    }
    if (!failed(4)) {
        if (IsText(p[4])) {
            s.lineText = Text(p[4]);
            s.currentLine = CurrentLineOf(*s.lineText);
        } else {
            wrongType(4);
        }
    }
    if (!failed(5)) {
        if (IsText(p[5]))
            s.code = Text(p[5]);
        else
            wrongType(5);
    }
    // Parts 7 and 8 are both integers stored in optional<qint64> fields, so one loop fills both
    // through pointers.
    const struct {
        int part;
        std::optional<qint64> *target;
    } numbers[] = {{6, &s.position}, {7, &s.signalsToIgnore}};
    for (const auto &n : numbers) {
        if (failed(n.part)) continue;
        *n.target = Integer(p[n.part]);
        if (!*n.target) wrongType(n.part);
    }
    if (!failed(8)) {
        // The timeout accepts any integer atom and is cut down to int.
        auto t = Integer(p[8]);
        if (t)
            s.timeoutSec = int(*t);
        else
            wrongType(8);
    }
    if (!failed(9)) {
        // Only a boolean atom is accepted; an integer 0 or 1 is reported as the wrong type.
        if (p[9] && p[9]->t == -KBool)
            s.noInterpret = p[9]->g != 0;
        else
            wrongType(9);
    }
    return s;
}

// Two passes. The first pass looks for a ".id" local whose value differs from the stored one,
// which means a different frame: the old marks and values are dropped, so the first refresh of any
// frame marks nothing. The second pass marks each name present both before and now whose text
// differs, and adds it only once. Marks stay until the frame changes: if x goes from "1" to "2" it
// is marked, and it is still marked when the next refresh shows "2" again. New names are not
// marked.
QStringList ChangeTracker::update(const QVector<Local> &locals) {
    for (const Local &l : locals) {
        if (l.name == QLatin1String(".id") && l.value != frameId_) {
            frameId_ = l.value;
            changed_.clear();
            last_.clear();
        }
    }
    for (const Local &l : locals) {
        for (const Local &old : last_) {
            if (old.name == l.name && old.value != l.value && !changed_.contains(l.name))
                changed_.append(l.name);
        }
    }
    last_ = locals;
    return changed_;
}

// After clear, the next update has no previous values to compare against and so marks nothing.
void ChangeTracker::clear() {
    frameId_.clear();
    last_.clear();
    changed_.clear();
}

} // namespace tolvex::debugger
