/*
 * Keeps the watches in a vector, each with an id from a counter that only grows. It edits them by
 * row, reads and writes the TAB-prefixed CR LF file format, and turns every active watch into one
 * protected q query. An evaluation runs in a fixed order: buildEvaluation snapshots the ids and
 * expressions it sent, ReplyTexts formats the reply on the worker, and applyReply matches the
 * texts back to the watches by id and expression. Matching by id keeps a reply that arrives after
 * edits, removals or reloads from landing on the wrong watch.
 */
#include "results/watch_list.h"

#include "kdb/format_k.h"
#include "kdb/q_string.h"
#include "ui/fonts_colors.h"

#include <QFile>
#include <QFileInfo>

namespace tolvex {

const char *const WatchList::RefusedText = "ERROR: 'not evaluated: exit or a system command";

namespace {

bool isTrimmed(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

// Only space, TAB, CR and LF are stripped, not other Unicode blanks; "\t x \r\n" gives "x".
QString trimWatch(const QString &s) {
    int from = 0, to = int(s.size());
    while (from < to && isTrimmed(s[from])) ++from;
    while (to > from && isTrimmed(s[to - 1])) --to;
    return s.mid(from, to - from);
}

// Characters that continue a q name (and a symbol after its backquote).
bool isNameChar(QChar c) {
    // The backquote counts so that "`exit" (a symbol) and ".z.exit" are not taken as the bare
    // token exit.
    return c.isLetterOrNumber() || c == u'_' || c == u'.' || c == u'`';
}

} // namespace

int WatchList::rowOf(quint64 id) const {
    for (int i = 0; i < items_.size(); ++i)
        if (items_[i].id == id) return i;
    return -1;
}

WatchItem *WatchList::find(quint64 id) {
    const int row = rowOf(id);
    return row < 0 ? nullptr : &items_[row];
}

// Matching compares the trimmed text exactly with stored expressions, which may themselves be
// untrimmed when they came from a file or setExpression. With toggle, only the first match is
// removed.
int WatchList::AddWatch(const QString &expression, bool toggle) {
    if (expression.isEmpty()) return 0;
    const QString e = trimWatch(expression);
    if (e.isEmpty()) return 0;
    for (int i = 0; i < items_.size(); ++i) {
        if (items_[i].expression != e) continue;
        if (!toggle) return 0;
        items_.remove(i);
        return -2;
    }
    append(e, true);
    return 1;
}

int WatchList::append(const QString &expression, bool checked) {
    WatchItem w;
    // Ids are never reused, even after remove or clear, so applyReply cannot give an old reply to
    // a newer watch.
    w.id = nextId_++;
    w.expression = expression;
    w.checked = checked;
    items_.append(w);
    return int(items_.size()) - 1;
}

void WatchList::remove(int row) {
    if (row >= 0 && row < items_.size()) items_.remove(row);
}

void WatchList::clear() {
    items_.clear();
}

bool WatchList::setExpression(int row, const QString &expression) {
    if (row < 0 || row >= items_.size() || items_[row].expression == expression) return false;
    items_[row].expression = expression;
    return true;
}

bool WatchList::setChecked(int row, bool checked) {
    if (row < 0 || row >= items_.size() || items_[row].checked == checked) return false;
    items_[row].checked = checked;
    return true;
}

void WatchList::setAllChecked(bool checked) {
    for (WatchItem &w : items_) w.checked = checked;
}

void WatchList::reverseChecked() {
    for (WatchItem &w : items_) w.checked = !w.checked;
}

QByteArray WatchList::fileText() const {
    QByteArray out;
    for (const WatchItem &w : items_) {
        if (w.checked) out += '\t';
        out += w.expression.toUtf8();
        out += "\r\n";
    }
    return out;
}

// The counter is not reset, so reloaded watches get fresh ids. For "a\r\n\tb\r\n" the split gives
// "a\r", "\tb\r" and "", and the last piece is dropped. The result is "a" (inactive) and "b"
// (active). An empty line in the middle becomes an inactive watch with an empty expression.
void WatchList::setFileText(const QByteArray &text) {
    items_.clear();
    if (text.isEmpty()) return;
    QList<QByteArray> lines = text.split('\n');
    // The line end of the last line leaves one empty piece behind.
    if (text.endsWith('\n')) lines.removeLast();
    for (QByteArray line : lines) {
        if (line.endsWith('\r')) line.chop(1);
        const bool active = !line.isEmpty() && line[0] == '\t';
        if (active) line.remove(0, 1);
        append(QString::fromUtf8(line), active);
    }
}

bool WatchList::load(const QString &path, QString *error) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error) *error = f.errorString();
        return false;
    }
    const QByteArray data = f.readAll();
    // A read error after a successful open also fails here, before setFileText, so the list is
    // kept.
    if (f.error() != QFileDevice::NoError) {
        if (error) *error = f.errorString();
        return false;
    }
    setFileText(data);
    return true;
}

bool WatchList::save(const QString &path, QString *error) const {
    // Read-only: no write permission for us, or none for anybody (the
    // administrator may write anything, but a file marked read-only is
    // still left alone).
    const QFileInfo info(path);
    const QFileDevice::Permissions anyWrite =
        QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    // The check covers a file this process may not write, and also one with no write bit at all,
    // which is refused even when isWritable says yes. A missing file is always written.
    if (info.exists() && (!info.isWritable() || !(info.permissions() & anyWrite))) {
        if (error) *error = QStringLiteral("the file is read-only");
        return false;
    }
    return WriteFileReplacing(path, fileText(), error);
}

bool WatchList::IsRefused(const QString &expression) {
    int i = 0;
    while (i < expression.size() && (expression[i] == u' ' || expression[i] == u'\t')) ++i;
    // Leading spaces and TABs are skipped first, so " \\l x" is refused as a system command.
    if (i < expression.size() && expression[i] == u'\\') return true;
    static const QString exitWord = QStringLiteral("exit");
    // Every occurrence is checked. In "exits; exit 0" the first hit fails endsWord because 's'
    // continues a name, and the second is refused.
    for (qsizetype at = expression.indexOf(exitWord); at >= 0; at = expression.indexOf(exitWord, at + 1)) {
        const bool startsWord = at == 0 || !isNameChar(expression[at - 1]);
        const qsizetype end = at + exitWord.size();
        const bool endsWord = end >= expression.size() || !isNameChar(expression[end]);
        if (startsWord && endsWord) return true;
    }
    return false;
}

WatchList::Evaluation WatchList::buildEvaluation() {
    Evaluation e;
    QStringList elements;
    for (WatchItem &w : items_) {
        if (!w.checked) continue;
        // Refused watches get their text and failed flag now and never reach the query or its id
        // list.
        if (IsRefused(w.expression)) {
            w.value = QString::fromLatin1(RefusedText);
            w.failed = true;
            w.changed = false;
            e.refused.append(w.id);
            continue;
        }
        // Each watch is applied in protected mode. On an error the handler prepends "!SIGNAL!" to
        // the q error text and casts it to a symbol. Formatted, that symbol starts with
        // ErrorMarker.
        elements << QStringLiteral("@[value;") + QuoteQString(w.expression) +
                        QStringLiteral(";`$\"!SIGNAL!\",]");
        e.ids.append(w.id);
        e.expressions.append(w.expression);
    }
    if (!elements.isEmpty())
        e.query = QLatin1Char('(') + elements.join(QLatin1Char(';')) + QStringLiteral(";1;0h)");
    return e;
}

QStringList WatchList::ReplyTexts(kdb::K reply, int n, bool *ok) {
    *ok = false;
    QStringList texts;
    // A null reply, a non-general list or one shorter than n + 2 leaves ok false and returns an
    // empty list.
    if (!reply || reply->t != kdb::KMixed || n < 0 || reply->n < int64_t(n) + 2) return texts;
    texts.reserve(n);
    for (int k = 0; k < n; ++k) texts << FormatK(kdb::kK(reply)[k], {.limit = ValueTextLimit});
    *ok = true;
    return texts;
}

bool WatchList::applyReply(const Evaluation &evaluation, const QStringList &texts) {
    // Flags are reset for every watch, inactive ones included. Only refused ids stay failed, so an
    // old error or change mark does not linger.
    for (WatchItem &w : items_) {
        w.changed = false;
        w.failed = evaluation.refused.contains(w.id);
    }
    bool anyChanged = false;
    const QString marker = QString::fromLatin1(ErrorMarker);
    for (int k = 0; k < evaluation.ids.size() && k < texts.size(); ++k) {
        WatchItem *w = find(evaluation.ids[k]);
        // A watch removed, unchecked or edited since the query was built keeps its old value, with
        // both flags cleared.
        if (!w || !w->checked || w->expression != evaluation.expressions[k]) continue;
        QString v = texts[k];
        // A text such as "`!SIGNAL!type" becomes "ERROR: 'type" and marks the watch failed.
        if (v.startsWith(marker)) {
            v = QStringLiteral("ERROR: '") + v.mid(marker.size());
            w->failed = true;
        }
        // Changed means the text differs from the previous one. The first value after a load
        // counts, since the old value is empty.
        if (v != w->value) {
            w->changed = true;
            anyChanged = true;
        }
        w->value = v;
    }
    return anyChanged;
}

} // namespace tolvex
