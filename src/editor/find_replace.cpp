/*
 * The search rules of Find and Replace, plus the one program-wide dialog that drives them on an
 * editor view. FindIn finds a single match forward or backward, with optional wrapping.
 * ForEachMatch walks the matches of a range and underlies CountMatches and ReplaceAllIn. IsMatchAt
 * and ReplacementAt re-check one given span. Every call compiles its regular expression anew from
 * FindOptions. Before each button action the dialog copies its widgets into the static
 * lastOptions, and showFor loads them back.
 */
#include "editor/find_replace.h"

#include "editor/korvane_text.h"
#include "editor/korvane_view.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <climits>

namespace tolvex {

namespace korvane {

namespace {
// A name character is a letter, digit, underscore or dot; a whole word must not touch one on
// either side.
bool nameChar(QChar c) {
    return c.isLetterOrNumber() || c == u'_' || c == u'.';
}

// Both text edges count as bounds. For example, in "a.b" the "b" at 2 fails because a dot precedes
// it.
bool wordBounded(QStringView text, int start, int length) {
    return (start == 0 || !nameChar(text[start - 1])) &&
           (start + length >= text.size() || !nameChar(text[start + length]));
}

// Case is ignored unless matchCase. An invalid pattern is still returned, so callers check
// isValid.
QRegularExpression compile(const FindOptions &o) {
    // ^ and $ at every line, as in an editor.
    QRegularExpression::PatternOptions p =
        QRegularExpression::UseUnicodePropertiesOption | QRegularExpression::MultilineOption;
    if (!o.matchCase) p |= QRegularExpression::CaseInsensitiveOption;
    return QRegularExpression(o.what, p);
}

// The text without a copy: a regular expression needs a QString.
QString raw(QStringView text) {
    // The QString shares the view's buffer, so it must not outlive the text it was made from.
    return QString::fromRawData(text.data(), text.size());
}

// The regular expression's next non-empty match starting in [from, last]
// that passes the whole-word rule; -1 when none.
QRegularExpressionMatch nextRegex(const QRegularExpression &re, const QString &s, const FindOptions &o,
                                  int from, int last) {
    // Empty matches and whole-word misses retry one character later, so from always advances and
    // the loop ends. For example, "ab" whole-word in "xab ab" fails at 1 (x before it), and the
    // retry from 2 finds 4.
    while (from <= last && from <= s.size()) {
        QRegularExpressionMatch m = re.match(s, from);
        if (!m.hasMatch() || m.capturedStart() > last) return {};
        const int start = int(m.capturedStart()), length = int(m.capturedLength());
        if (length > 0 && (!o.wholeWord || wordBounded(s, start, length))) return m;
        from = start + 1;
    }
    return {};
}
} // namespace

// A plain search or an empty pattern always yields an empty string, so only a regular expression
// can report an error.
QString PatternError(const FindOptions &o) {
    if (!o.regex || o.what.isEmpty()) return QString();
    const QRegularExpression re = compile(o);
    return re.isValid() ? QString() : re.errorString();
}

bool IsMatchAt(QStringView text, const FindOptions &o, int start, int length) {
    // Empty, negative or overrunning spans are never a match.
    if (o.what.isEmpty() || start < 0 || length <= 0 || start + length > text.size()) return false;
    if (o.regex) {
        const QRegularExpression re = compile(o);
        // The anchor forces the match to begin exactly at start, and the length check rejects a
        // greedy match of another size. For example, "a+" on "aaa" asked with length 2 fails.
        const QRegularExpressionMatch m = re.match(raw(text), start, QRegularExpression::NormalMatch,
                                                   QRegularExpression::AnchorAtOffsetMatchOption);
        return m.hasMatch() && m.capturedLength() == length &&
               (!o.wholeWord || wordBounded(text, start, length));
    }
    // A plain match must have exactly the pattern's length.
    if (length != o.what.size()) return false;
    const Qt::CaseSensitivity cs = o.matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
    if (text.mid(start, length).compare(o.what, cs) != 0) return false;
    return !o.wholeWord || wordBounded(text, start, length);
}

FindMatch FindIn(QStringView text, const FindOptions &o, int from, bool backward) {
    const int n = int(text.size());
    if (o.what.isEmpty()) return {};
    from = std::clamp(from, 0, n);
    if (o.regex) {
        const QRegularExpression re = compile(o);
        if (!re.isValid()) return {};
        const QString s = raw(text);
        if (!backward) {
            // The first pass takes starts in [from, n]; the wrap pass takes [0, from].
            QRegularExpressionMatch m = nextRegex(re, s, o, from, n);
            bool wrapped = false;
            if (!m.hasMatch() && o.wrapAround) {
                m = nextRegex(re, s, o, 0, from);
                wrapped = true;
            }
            return m.hasMatch() ? FindMatch{int(m.capturedStart()), int(m.capturedLength()), wrapped}
                                : FindMatch{};
        }
        // Backward: the last match ending at or before from, else (wrapping)
        // the last one of all.
        FindMatch before, last;
        // Backward walks every non-overlapping match from the text's start, so each call costs the
        // whole text. before keeps the last match that ends at or before from.
        for (QRegularExpressionMatch m = nextRegex(re, s, o, 0, n); m.hasMatch();
             m = nextRegex(re, s, o, int(m.capturedEnd()), n)) {
            const FindMatch f{int(m.capturedStart()), int(m.capturedLength()), false};
            if (f.start + f.length <= from) before = f;
            last = f;
        }
        if (before.found()) return before;
        if (!o.wrapAround || !last.found()) return {};
        last.wrapped = true;
        return last;
    }
    const int len = int(o.what.size());
    // A plain pattern longer than the text cannot match.
    if (len > n) return {};
    const Qt::CaseSensitivity cs = o.matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
    // IsMatchAt re-checks case and the whole-word rule for each candidate that indexOf or
    // lastIndexOf offers.
    auto scan = [&](int a, int b) -> int { // matches starting in [a, b]
        if (b < a) return -1;
        if (!backward) {
            for (qsizetype i = text.indexOf(o.what, a, cs); i >= 0 && i <= b;
                 i = text.indexOf(o.what, i + 1, cs))
                if (IsMatchAt(text, o, int(i), len)) return int(i);
        } else {
            // The i > 0 guard matters: lastIndexOf with -1 would search again from the end.
            for (qsizetype i = text.lastIndexOf(o.what, b, cs); i >= a;
                 i = i > 0 ? text.lastIndexOf(o.what, i - 1, cs) : -1)
                if (IsMatchAt(text, o, int(i), len)) return int(i);
        }
        return -1;
    };
    // Forward takes starts from from to n-len. Backward needs the match to end by from. For
    // example, from=10 and len=3 gives starts 0..7.
    int at = backward ? scan(0, from - len) : scan(from, n - len);
    if (at >= 0) return {at, len, false};
    if (!o.wrapAround) return {};
    // Wrapping covers the starts the first pass skipped. Forward with from=10 and len=3 retries
    // 0..12, capped at n-len; backward takes from-len+1 to the end.
    at = backward ? scan(std::max(0, from - len + 1), n - len) : scan(0, std::min(from + len - 1, n - len));
    return at >= 0 ? FindMatch{at, len, true} : FindMatch{};
}

void ForEachMatch(QStringView text, const FindOptions &o, int from, int to, int limit,
                  const std::function<bool(int, int)> &visit) {
    if (o.what.isEmpty()) return;
    from = std::clamp(from, 0, int(text.size()));
    // to is clamped into [from, size], so an inverted range becomes empty.
    to = std::clamp(to, from, int(text.size()));
    int found = 0;
    if (o.regex) {
        const QRegularExpression re = compile(o);
        if (!re.isValid()) return;
        // The matches of the range alone: a text of any size costs the range.
        const QString s = raw(text.mid(0, to));
        // Each search resumes at the previous match's end, so matches never overlap.
        for (QRegularExpressionMatch m = nextRegex(re, s, o, from, to - 1); m.hasMatch() && found < limit;
             m = nextRegex(re, s, o, int(m.capturedEnd()), to - 1)) {
            ++found;
            if (!visit(int(m.capturedStart()), int(m.capturedLength()))) return;
        }
        return;
    }
    const Qt::CaseSensitivity cs = o.matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
    const int len = int(o.what.size());
    // Searched up to the range's end only, whatever follows it.
    const QStringView hay = text.left(to);
    // i + len <= to keeps each match inside the range. The whole-word check still reads the full
    // text, one character past to.
    for (qsizetype i = hay.indexOf(o.what, from, cs); i >= 0 && i + len <= to && found < limit;
         i = hay.indexOf(o.what, i + len, cs)) {
        if (o.wholeWord && !wordBounded(text, int(i), len)) {
            // The next indexOf starts at i + len. For example, with len 3 and i 5, i becomes 3 and
            // the search resumes at 6, one past the miss.
            i -= len - 1; // look again from the next character
            continue;
        }
        ++found;
        if (!visit(int(i), len)) return;
    }
}

MatchCount CountMatches(QStringView text, const FindOptions &o, int position, int limit,
                        const std::atomic<bool> *cancel) {
    MatchCount c;
    int seen = 0;
    // One extra match is asked for: on visit limit+1, total already equals limit, so capped is set
    // and the walk stops.
    ForEachMatch(text, o, 0, int(text.size()), limit + 1, [&](int start, int) {
        // cancel is polled only on every 1024th match. Without cancel the count runs on to the
        // limit.
        if ((++seen & 1023) == 0 && cancel && cancel->load(std::memory_order_relaxed)) return false;
        if (c.total == limit) {
            c.capped = true;
            return false;
        }
        ++c.total;
        // before counts only starts strictly below position.
        if (start < position) ++c.before;
        return true;
    });
    return c;
}

QString ReplacementAt(QStringView text, const FindOptions &o, int start, int length) {
    // Plain searches take with literally, with no escapes.
    if (!o.regex) return o.with;
    const QRegularExpression re = compile(o);
    const QRegularExpressionMatch m = re.match(raw(text), start, QRegularExpression::NormalMatch,
                                               QRegularExpression::AnchorAtOffsetMatchOption);
    // A span that is not a match of the pattern gets the literal text.
    if (!m.hasMatch() || m.capturedLength() != length) return o.with;
    QString out;
    // \N inserts capture N, which is empty when there is no such group; \\, \n and \t become a
    // backslash, newline or tab. Any other backslash, a trailing one included, stays as is. For
    // example, "\1-\n" on "ab" with pattern "(a)b" gives "a-" and a newline.
    for (qsizetype i = 0; i < o.with.size(); ++i) {
        const QChar c = o.with[i];
        if (c == u'\\' && i + 1 < o.with.size()) {
            const QChar d = o.with[i + 1];
            if (d.isDigit()) {
                out += m.captured(d.digitValue());
                ++i;
                continue;
            }
            if (d == u'\\' || d == u'n' || d == u't') {
                out += d == u'n' ? QChar(u'\n') : d == u't' ? QChar(u'\t') : d;
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

std::pair<QString, int> ReplaceAllIn(const QString &text, const FindOptions &o) {
    // An empty pattern returns the text unchanged with a count of 0.
    if (o.what.isEmpty()) return {text, 0};
    QString out;
    int count = 0, i = 0;
    // i tracks the end of the previous match, so the text between matches is copied as it is.
    // INT_MAX lets every match through.
    ForEachMatch(text, o, 0, int(text.size()), INT_MAX, [&](int start, int length) {
        out += QStringView(text).mid(i, start - i);
        // In regex mode this recompiles the pattern for each match.
        out += ReplacementAt(text, o, start, length);
        i = start + length;
        ++count;
        return true;
    });
    // The text after the last match.
    out += QStringView(text).mid(i);
    return {out, count};
}

} // namespace korvane

FindOptions &CFindReplaceDialog::lastOptions() {
    // A function-local static gives one set of options for the whole program, shared by the dialog
    // and Find Next or Find Previous.
    static FindOptions o;
    return o;
}

CFindReplaceDialog *CFindReplaceDialog::instance(QWidget *window) {
    // The QPointer becomes null if the dialog is deleted; a new one is then made under the given
    // window. While it lives, window is ignored.
    static QPointer<CFindReplaceDialog> dlg;
    if (!dlg) dlg = new CFindReplaceDialog(window);
    return dlg;
}

CFindReplaceDialog::CFindReplaceDialog(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FindReplace"));
    setModal(false);
    auto *grid = new QGridLayout;
    find_ = new QLineEdit(this);
    find_->setObjectName(QStringLiteral("FindWhat"));
    replace_ = new QLineEdit(this);
    replace_->setObjectName(QStringLiteral("ReplaceWith"));
    replaceLabel_ = new QLabel(QStringLiteral("Re&place with:"), this);
    replaceLabel_->setBuddy(replace_);
    auto *findLabel = new QLabel(QStringLiteral("Fi&nd what:"), this);
    findLabel->setBuddy(find_);
    grid->addWidget(findLabel, 0, 0);
    grid->addWidget(find_, 0, 1);
    grid->addWidget(replaceLabel_, 1, 0);
    grid->addWidget(replace_, 1, 1);
    matchCase_ = new QCheckBox(QStringLiteral("Match &case"), this);
    wholeWord_ = new QCheckBox(QStringLiteral("Match &whole word only"), this);
    wrap_ = new QCheckBox(QStringLiteral("Wra&p around"), this);
    wrap_->setChecked(true);
    auto *boxes = new QVBoxLayout;
    boxes->addWidget(matchCase_);
    boxes->addWidget(wholeWord_);
    boxes->addWidget(wrap_);
    grid->addLayout(boxes, 2, 1);

    auto *buttons = new QDialogButtonBox(Qt::Vertical, this);
    findNext_ = buttons->addButton(QStringLiteral("&Find Next"), QDialogButtonBox::ActionRole);
    findPrev_ = buttons->addButton(QStringLiteral("Find Pre&vious"), QDialogButtonBox::ActionRole);
    replaceOne_ = buttons->addButton(QStringLiteral("&Replace"), QDialogButtonBox::ActionRole);
    replaceAll_ = buttons->addButton(QStringLiteral("Replace &All"), QDialogButtonBox::ActionRole);
    buttons->addButton(QDialogButtonBox::Close);
    findNext_->setDefault(true);
    auto *top = new QHBoxLayout(this);
    top->addLayout(grid, 1);
    top->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // act captures the options first, then runs the action only while the view still exists.
    auto act = [this](auto fn) {
        return [this, fn] {
            takeOptions();
            if (view_) fn(*view_);
        };
    };
    connect(findNext_, &QPushButton::clicked, this, act([](CKorvaneView &v) { v.findNext(false); }));
    connect(findPrev_, &QPushButton::clicked, this, act([](CKorvaneView &v) { v.findNext(true); }));
    connect(replaceOne_, &QPushButton::clicked, this, act([](CKorvaneView &v) { v.replaceCurrent(); }));
    connect(replaceAll_, &QPushButton::clicked, this, act([](CKorvaneView &v) { v.replaceAll(); }));
    // The buttons stay disabled while the find text is empty.
    auto enable = [this] {
        const bool any = !find_->text().isEmpty();
        for (QPushButton *b : {findNext_, findPrev_, replaceOne_, replaceAll_}) b->setEnabled(any);
    };
    connect(find_, &QLineEdit::textChanged, this, enable);
    enable();
}

// Five fields are copied; regex keeps whatever value it already had.
void CFindReplaceDialog::takeOptions() {
    FindOptions &o = lastOptions();
    o.what = find_->text();
    o.with = replace_->text();
    o.matchCase = matchCase_->isChecked();
    o.wholeWord = wholeWord_->isChecked();
    o.wrapAround = wrap_->isChecked();
}

void CFindReplaceDialog::showFor(CKorvaneView *view, bool replace) {
    view_ = view;
    setWindowTitle(replace ? QStringLiteral("Replace") : QStringLiteral("Find"));
    // The replace controls show only in Replace mode.
    for (QWidget *w : {static_cast<QWidget *>(replaceLabel_), static_cast<QWidget *>(replace_),
                       static_cast<QWidget *>(replaceOne_), static_cast<QWidget *>(replaceAll_)})
        w->setVisible(replace);
    const FindOptions &o = lastOptions();
    const QString selected = view ? korvane_text::plainSelection(view->textCursor()) : QString();
    // The selection is used only when it is non-empty and on one line; otherwise the last find
    // text is used.
    find_->setText(!selected.isEmpty() && !selected.contains(u'\n') ? selected : o.what);
    replace_->setText(o.with);
    matchCase_->setChecked(o.matchCase);
    wholeWord_->setChecked(o.wholeWord);
    wrap_->setChecked(o.wrapAround);
    // Raising and activating bring an already open dialog to the front; selecting all lets typing
    // replace the old text.
    show();
    raise();
    activateWindow();
    find_->setFocus();
    find_->selectAll();
}

} // namespace tolvex
