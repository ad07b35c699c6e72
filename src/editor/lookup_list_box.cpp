/*
 * Implements the auto-complete list and the sorted-entry helpers it runs on. Entry vectors stay
 * sorted by CompletionLess and are shared through shared_ptr. fill takes a namespace's entries
 * from the source that the prepare callback returns, adds q's words at the top level and keeps the
 * result in all_. narrow hands the model the slice that the typed prefix begins, and SelectBest
 * picks the row. Edits arrive through onContentsChange, which only records the latest change and
 * counts them; processChange, run by editorKeyDone right after a key or by a zero-delay timer,
 * then refreshes, accepts, reopens or hides the list, while accepting_ mutes the handlers during
 * accept's own edit.
 */
#include "editor/lookup_list_box.h"

#include "base/settings.h"
#include "ui/color_layer.h"
#include "ui/q_tokenizer.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSet>
#include <QTextCursor>
#include <QTimer>

#include <algorithm>

namespace tolvex {

// --- order and search of the entries ------------------------------------------

bool CompletionLess(const CompletionEntry &a, const CompletionEntry &b) {
    // Orders names ignoring case first, so names that differ only in case sit side by side, then
    // breaks the tie by exact case, then by parameters: "Abc" comes before "abc" because 'A' sorts
    // below 'a', and both come before "abd".
    const QStringView x = a.name(), y = b.name();
    if (const int c = x.compare(y, Qt::CaseInsensitive)) return c < 0;
    if (const int c = x.compare(y, Qt::CaseSensitive)) return c < 0;
    return a.parameters < b.parameters;
}

// Returns the row of the first name that starts with t in exact case, else the first that starts
// with it ignoring case, else -1; entries must be sorted by CompletionLess. With "Sum", "sum",
// "sums" and t "su", row 0 is noted as the loose match and row 1 is returned.
int FindCompletion(const CompletionEntries &entries, QStringView t) {
    // The names that start with t ignoring case are one run of the order.
    auto it =
        std::lower_bound(entries.begin(), entries.end(), t, [](const CompletionEntry &e, QStringView v) {
            return e.name().compare(v, Qt::CaseInsensitive) < 0;
        });
    // Stays -1 until a case-insensitive match is seen, and is returned only if no exact-case match
    // follows in the run.
    int firstLoose = -1;
    for (; it != entries.end() && it->name().startsWith(t, Qt::CaseInsensitive); ++it) {
        const int row = int(it - entries.begin());
        if (it->name().startsWith(t, Qt::CaseSensitive)) return row;
        if (firstLoose < 0) firstLoose = row;
    }
    return firstLoose;
}

// Built on the first call and shared by every later caller; the list is sorted by CompletionLess
// so MergeCompletions can merge it.
std::shared_ptr<const CompletionEntries> QWordEntries() {
    static const std::shared_ptr<const CompletionEntries> words = [] {
        // The words that start q's templates rather than apply a function.
        static const QStringList control = {
            QStringLiteral("select"), QStringLiteral("exec"),  QStringLiteral("update"),
            QStringLiteral("delete"), QStringLiteral("from"),  QStringLiteral("by"),
            QStringLiteral("if"),     QStringLiteral("while"), QStringLiteral("do")};
        auto out = std::make_shared<CompletionEntries>();
        for (const QString &w : QKeywords()) {
            CompletionEntry e;
            e.fullName = w;
            e.kind = CompletionKind::Keyword;
            // Only the words in control are described as keywords; every other word of QKeywords
            // is described as a built-in function, though all get the Keyword kind.
            e.description =
                control.contains(w) ? QStringLiteral("q keyword") : QStringLiteral("q built-in function");
            out->push_back(std::move(e));
        }
        std::sort(out->begin(), out->end(), CompletionLess);
        return out;
    }();
    return words;
}

// Both inputs must already be sorted by CompletionLess, since std::merge needs that and the result
// keeps the order. A null or empty side returns the other pointer unchanged, without a copy.
std::shared_ptr<const CompletionEntries> MergeCompletions(std::shared_ptr<const CompletionEntries> a,
                                                          std::shared_ptr<const CompletionEntries> b) {
    if (!a || a->empty()) return b;
    if (!b || b->empty()) return a;
    // Names of b that a already holds are dropped, so on a clash a's entry wins; the match is
    // case-sensitive, so "Sum" in b survives next to "sum" in a. The views point into a's entries,
    // which live for the whole call.
    QSet<QStringView> names;
    names.reserve(qsizetype(a->size()));
    for (const CompletionEntry &e : *a) names.insert(e.name());
    CompletionEntries onlyB;
    for (const CompletionEntry &e : *b)
        if (!names.contains(e.name())) onlyB.push_back(e);
    auto out = std::make_shared<CompletionEntries>();
    out->reserve(a->size() + onlyB.size());
    std::merge(a->begin(), a->end(), onlyB.begin(), onlyB.end(), std::back_inserter(*out), CompletionLess);
    return out;
}

// Returns the run of entries whose names begin with t ignoring case as a new vector, or all itself
// when t is empty or the run covers every entry; the run may be empty. Handing back the same
// pointer lets narrow skip a model reset.
std::shared_ptr<const CompletionEntries>
NarrowCompletions(const std::shared_ptr<const CompletionEntries> &all, QStringView t) {
    if (!all || t.isEmpty()) return all;
    auto less = [](const CompletionEntry &e, QStringView v) {
        // Compares only the first t.size() characters of each name, so every name that starts with
        // t compares equal and lower_bound lands on the first of them.
        return e.name().left(v.size()).compare(v, Qt::CaseInsensitive) < 0;
    };
    auto first = std::lower_bound(all->begin(), all->end(), t, less);
    auto last = first;
    while (last != all->end() && last->name().startsWith(t, Qt::CaseInsensitive)) ++last;
    if (first == all->begin() && last == all->end()) return all;
    return std::make_shared<const CompletionEntries>(first, last);
}

namespace lookup {

// Dots and underscores are not in the set, so ".Q.addr" reads as one word and WordAt splits the
// namespace off at its last dot. The Unicode paragraph and line separators count as line breaks
// too.
bool IsWordDelimiter(QChar c) {
    static constexpr QStringView set = u" \n\r\t`{}[]!@#$%^&*()+-=/?\\|~<>'\":;,";
    return set.contains(c) || c == QChar::ParagraphSeparator || c == QChar::LineSeparator;
}

bool IsTypingDelimiter(QChar c) {
    return c != u'[' && IsWordDelimiter(c);
}

// Positions past either end are clamped. With ".Q.ad x" and k 5 the word runs from 0 to 5, and the
// last dot of the prefix gives ns ".Q.", prefix "ad", suffix "", start 3 and end 5. Only the
// prefix is searched for a dot, so a dot after the caret stays in the suffix.
Word WordAt(QStringView text, int k) {
    Word w;
    k = std::clamp(k, 0, int(text.size()));
    int a = k, b = k;
    while (b < text.size() && !IsWordDelimiter(text[b])) ++b;
    while (a > 0 && !IsWordDelimiter(text[a - 1])) --a;
    w.prefix = text.mid(a, k - a).toString();
    w.suffix = text.mid(k, b - k).toString();
    w.start = a;
    w.end = b;
    if (const int dot = int(w.prefix.lastIndexOf(u'.')); dot >= 0) {
        w.ns = w.prefix.left(dot + 1);
        w.prefix.remove(0, dot + 1);
        w.start += dot + 1;
    }
    return w;
}

// Starts from the prefix's row and lengthens the search by the suffix one character at a time,
// stopping short of the whole suffix. With "avg", "sum", "sums", prefix "su" and suffix "msx",
// "su" gives 1, "sum" 1 and "sums" 2, so row 2 is chosen. A lookup that returns 0 or -1 ends the
// lengthening, and an empty prefix skips it.
int SelectBest(const CompletionEntries &entries, const QString &prefix, const QString &suffix) {
    int best = FindCompletion(entries, prefix);
    if (!prefix.isEmpty()) {
        for (int n = 1; n < suffix.size(); ++n) {
            const int i = FindCompletion(entries, QString(prefix + suffix.left(n)));
            if (i <= 0) break;
            best = i;
        }
    }
    // Falls back to row 0 when even the prefix finds nothing.
    return std::max(best, 0);
}

} // namespace lookup

// --- the model ----------------------------------------------------------------

void LookupListModel::setEntries(std::shared_ptr<const CompletionEntries> entries,
                                 std::array<QIcon, 6> icons) {
    // A full reset, since the new vector can differ from the old one in every row.
    beginResetModel();
    entries_ = std::move(entries);
    icons_ = std::move(icons);
    endResetModel();
}

int LookupListModel::rowCount(const QModelIndex &parent) const {
    // A flat list: only the invisible root has rows, and no entries means no rows.
    return parent.isValid() || !entries_ ? 0 : int(entries_->size());
}

QVariant LookupListModel::data(const QModelIndex &index, int role) const {
    if (!entries_ || index.row() < 0 || index.row() >= int(entries_->size())) return {};
    const CompletionEntry &e = (*entries_)[size_t(index.row())];
    if (role == Qt::DisplayRole) return e.text();
    // The icon array has six slots, indexed by the entry's kind.
    if (role == Qt::DecorationRole) return icons_[size_t(e.kind)];
    if (role == Qt::ToolTipRole && !e.description.isEmpty()) return e.description;
    return {};
}

// --- the list -------------------------------------------------------------------

CLookupListBox::CLookupListBox(QPlainTextEdit *editor) : QListView(editor), editor_(editor) {
    setObjectName(QStringLiteral("LookupListBox"));
    setModel(&model_);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    // The list and its viewport refuse focus so keys keep going to the editor, which forwards them
    // through editorKeyPress.
    setFocusPolicy(Qt::NoFocus);
    viewport()->setFocusPolicy(Qt::NoFocus);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::Box);
    setIconSize(QSize(16, 16));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Black on white, the selected entry black on light yellow, also while
    // the editor (not the list) has the focus.
    QPalette p = palette();
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(g, QPalette::Base, Qt::white);
        p.setColor(g, QPalette::Text, Qt::black);
        p.setColor(g, QPalette::Highlight, QColor(0xFF, 0xF3, 0xCE));
        p.setColor(g, QPalette::HighlightedText, Qt::black);
    }
    setPalette(p);
    resize(300, 155);
    hide();

    // A double click accepts as if the entry had been chosen with Enter.
    connect(this, &QAbstractItemView::doubleClicked, this, [this] { accept(1); });
    // Text edits and caret moves are followed through signals; key presses come in through
    // editorKeyPress and editorKeyDone, which the editor calls.
    connect(editor_->document(), &QTextDocument::contentsChange, this, &CLookupListBox::onContentsChange);
    connect(editor_, &QPlainTextEdit::cursorPositionChanged, this, &CLookupListBox::onCaretMoved);
    connect(editor_, &QPlainTextEdit::selectionChanged, this, &CLookupListBox::onCaretMoved);
    // Filtering the editor, its viewport and both scroll bars lets a click, a wheel turn or the
    // editor losing focus close the list.
    editor_->installEventFilter(this);
    editor_->viewport()->installEventFilter(this);
    editor_->verticalScrollBar()->installEventFilter(this);
    editor_->horizontalScrollBar()->installEventFilter(this);
}

const QString &CLookupListBox::text() const {
    // start_, end_ and the recorded change positions are all read against this text.
    return CTextColorLayer::of(editor_->document())->text();
}

QString CLookupListBox::entryText(int row) const {
    const CompletionEntries *e = model_.entries();
    if (!e || row < 0 || row >= int(e->size())) return {};
    return (*e)[size_t(row)].text();
}

// -1 when no row is current, which accept treats as nothing to accept.
int CLookupListBox::currentRow() const {
    return currentIndex().isValid() ? currentIndex().row() : -1;
}

void CLookupListBox::select(int row) {
    const QModelIndex i = model_.index(row);
    setCurrentIndex(i);
    scrollTo(i);
}

bool CLookupListBox::fill(const QString &ns, const QString &prefix, const QString &suffix) {
    // Cleared first so that a busy source leaves all_ null, and refresh then has nothing to
    // narrow; the emptied model and the false result make autoComplete hide.
    all_.reset();
    if (source_ && source_->busy()) {
        model_.setEntries(nullptr, {});
        return false;
    }
    all_ = source_ ? source_->entries(ns) : nullptr;
    // q's own words belong to the top level.
    if (ns.isEmpty()) all_ = MergeCompletions(all_, QWordEntries());
    for (size_t i = 0; i < icons_.size(); ++i)
        icons_[i] = source_ ? source_->icon(CompletionKind(i)) : QIcon();
    return narrow(prefix, suffix);
}

bool CLookupListBox::narrow(const QString &prefix, const QString &suffix) {
    std::shared_ptr<const CompletionEntries> entries = NarrowCompletions(all_, prefix);
    if (!entries || entries->empty()) {
        model_.setEntries(nullptr, {});
        return false;
    }
    // When the prefix is empty or matches everything, NarrowCompletions returns all_ itself, and
    // this pointer compare then keeps the current model instead of resetting it.
    if (entries != model_.shared()) model_.setEntries(entries, icons_);
    select(lookup::SelectBest(*entries, prefix, suffix));
    return true;
}

void CLookupListBox::autoComplete() {
    // The callback may return no source; fill then offers only q's words at the top level and
    // nothing below a namespace.
    source_ = prepare_ ? prepare_() : nullptr;
    // Drops counts of changes recorded before this fresh start.
    changes_ = 0;
    const QTextCursor c = editor_->textCursor();
    lookup::Word w;
    // With a selection the word is empty at the caret: no namespace, no prefix, start and end both
    // at the caret, so the whole top level is listed.
    if (c.hasSelection())
        w.start = w.end = c.position();
    else
        w = lookup::WordAt(text(), c.position());
    start_ = w.start;
    end_ = w.end;
    if (!fill(w.ns, w.prefix, w.suffix)) {
        hide();
        return;
    }
    place(w.prefix);
    show();
    raise();
}

// Re-reads the word after an edit and narrows all_ to it without asking the source again; the
// namespace is not re-read, so a dot goes through autoComplete instead. Nothing happens while all_
// is null.
void CLookupListBox::refresh() {
    const QTextCursor c = editor_->textCursor();
    if (c.hasSelection()) {
        hide();
        return;
    }
    const lookup::Word w = lookup::WordAt(text(), c.position());
    start_ = w.start;
    end_ = w.end;
    // The list narrows to the names the typed word begins; none: it hides.
    if (all_ && !narrow(w.prefix, w.suffix)) hide();
}

void CLookupListBox::place(const QString &prefix) {
    const QFontMetrics fm(editor_->font());
    const QRect caret = editor_->cursorRect();
    // The list is a child of the editor, so the caret rectangle is mapped from viewport to editor
    // coordinates.
    QPoint at = editor_->viewport()->mapTo(editor_, caret.bottomLeft());
    // The entries line up with the typed prefix.
    at.rx() -= fm.horizontalAdvance(prefix) + fm.horizontalAdvance(u'i');
    at.ry() += 1;
    const QSize room = editor_->size();
    // Kept inside the editor horizontally: with an editor 400 wide and a list 300 wide, x is
    // clamped to 0..100.
    at.setX(std::clamp(at.x(), 0, std::max(0, room.width() - width())));
    // Flips above the caret when the list would run past the editor's bottom and the space above
    // the caret, measured in viewport coordinates, can hold it.
    if (at.y() + height() > room.height() && caret.top() - height() >= 0)
        at.setY(editor_->viewport()->mapTo(editor_, caret.topLeft()).y() - height());
    move(at);
}

// For modes -1 and -2 the delimiter has already been typed at end_, so the text after the word
// starts with it.
void CLookupListBox::accept(int mode) {
    const CompletionEntries *entries = model_.entries();
    const int row = currentRow();
    if (!entries || row < 0 || row >= int(entries->size())) {
        hide();
        return;
    }
    const CompletionEntry &e = (*entries)[size_t(row)];
    const QString &t = text();
    // Clamped because the text may have changed since the range was recorded; end never falls
    // below start.
    const int start = std::clamp(start_, 0, int(t.size())), end = std::clamp(end_, start, int(t.size()));
    if (mode < 0) {
        // A delimiter takes only a name that the typed word begins.
        if (!e.name().startsWith(QStringView(t).mid(start, end - start), Qt::CaseSensitive)) {
            hide();
            return;
        }
    }
    QTextCursor sel = editor_->textCursor();
    const int anchor = sel.anchor(), caret = sel.position();
    // b is 0 when the first non-blank character within ten characters after the word is "[", as in
    // "su [x]" or the "[" just typed in mode -2.
    const QString after = QStringView(t).mid(end, 10).trimmed().toString();
    const int b = int(after.indexOf(u'['));
    // With a "[" after the word the parameters are not inserted: the name
    // alone, whether or not the entry has any.
    const QString insert = b == 0 || mode == -2 ? e.name().toString() : e.text();
    // Signed length change that positions at or past end move by: replacing "su" with "sum" gives
    // 1.
    const int delta = int(insert.size()) - (end - start);

    // Set before the edit so that the change and caret signals it raises are ignored by
    // onContentsChange and onCaretMoved.
    accepting_ = true;
    hide();
    // An unchanged word is left alone, and a real replacement is wrapped in one edit block so it
    // undoes as a single step.
    if (QStringView(t).mid(start, end - start) != insert) {
        QTextCursor c(editor_->document());
        c.beginEditBlock();
        c.setPosition(start);
        c.setPosition(end, QTextCursor::KeepAnchor);
        c.insertText(insert);
        c.endEditBlock();
    }
    QTextCursor moved = editor_->textCursor();
    // When a delimiter or "[" follows, the original anchor and caret are kept and shifted past the
    // new text: a space typed after "su" leaves the caret at 3, and with "sum" in its place it
    // moves to 4, still after the space. Otherwise the caret goes to the end of the inserted text.
    if (b == 0 || mode < 0) {
        auto shift = [&](int p) { return p >= end ? p + delta : p; };
        moved.setPosition(shift(anchor));
        moved.setPosition(shift(caret), QTextCursor::KeepAnchor);
    } else {
        moved.setPosition(start + int(insert.size()));
    }
    editor_->setTextCursor(moved);
    // Clears any change count left from before the accept.
    changes_ = 0;
    accepting_ = false;
}

// --- following the editor ---------------------------------------------------------

void CLookupListBox::onContentsChange(int pos, int removed, int added) {
    // Only the latest change's position and sizes are kept; changes_ counts how many came, and
    // processChange gives up when there is more than one.
    if (accepting_ || !isVisible()) return;
    ++changes_;
    changePos_ = pos;
    changeRemoved_ = removed;
    changeAdded_ = added;
    // Changes that come without a key (a menu's paste, a drop) are taken up
    // once the event that made them is done.
    QTimer::singleShot(0, this, [this] { processChange(); });
}

// Hides once the caret leaves the word range, with one exception: a single added character puts
// the caret at end_ + 1 before processChange has moved end_. With the word at 3..5 and "x" typed
// at 5, the caret at 6 keeps the list open.
void CLookupListBox::onCaretMoved() {
    if (accepting_ || !isVisible()) return;
    const QTextCursor c = editor_->textCursor();
    if (c.hasSelection()) {
        hide();
        return;
    }
    const int k = c.position();
    const bool oneTyped = changes_ == 1 && changeAdded_ == 1 && changeRemoved_ == 0;
    if (k < start_ || (k > end_ && !(oneTyped && k == end_ + 1))) hide();
}

void CLookupListBox::processChange() {
    // Reading and clearing the count in one step makes a second call for the same change a no-op.
    const int changes = std::exchange(changes_, 0);
    if (changes == 0 || !isVisible()) return;
    // Several changes, or one insert of more than one character such as a paste, cannot be
    // followed as typing.
    if (changes > 1 || changeAdded_ > 1) {
        hide();
        return;
    }
    const QString &t = text();
    const int pos = changePos_;
    // The character at the change: for an insert it is the one typed, for a deletion the one that
    // now follows the gap; at the end of the text it counts as a space.
    const QChar c = pos < t.size() ? t[pos] : QChar(u' ');
    if (changeAdded_ < changeRemoved_) {
        // A deletion types no delimiter: it never accepts.
        if (c == u'.')
            autoComplete();
        else if (end_ > start_ || !lookup::IsTypingDelimiter(c))
            refresh();
        else
            hide();
        return;
    }
    // A change that neither adds nor removes characters leaves the list as it is.
    if (changeAdded_ == 0) return;
    if (lookup::IsTypingDelimiter(c) || c == u'[') {
        // Typed right after the word: the entry takes the word's place.
        // Anywhere else the word is not what the list was showing.
        if (pos == end_)
            accept(c == u'[' ? -2 : -1);
        else
            hide();
    } else if (c == u'.') {
        // A dot starts a new namespace, so the list is filled again from the source rather than
        // narrowed.
        autoComplete();
    } else {
        refresh();
    }
}

bool CLookupListBox::wantsKey(const QKeyEvent *e) const {
    if (!isVisible()) return false;
    // The keypad modifier is dropped, so keypad Enter and arrows count like the main keys.
    const auto mods = e->modifiers() & ~Qt::KeypadModifier;
    switch (e->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Up:
    case Qt::Key_Down:
        return mods == Qt::NoModifier;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        return mods == Qt::NoModifier || mods == Qt::ControlModifier;
    default:
        return false;
    }
}

// Handles the keys wantsKey claims and accepts the event so the editor does not act on it too; any
// other key returns false and stays with the editor.
bool CLookupListBox::editorKeyPress(QKeyEvent *e) {
    if (!wantsKey(e)) return false;
    const int n = model_.rowCount(), row = currentRow();
    // Rows that fit in the viewport less one, at least 1: a 150-pixel viewport with 18-pixel rows
    // moves 7 rows per page.
    const int page = std::max(1, viewport()->height() / std::max(1, sizeHintForRow(0)) - 1);
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    switch (e->key()) {
    case Qt::Key_Escape:
        hide();
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        accept(1);
        break;
    case Qt::Key_Up:
        // Clamped at both ends; with no current row (-1) either arrow selects row 0.
        select(std::max(0, row - 1));
        break;
    case Qt::Key_Down:
        select(std::min(n - 1, row + 1));
        break;
    case Qt::Key_PageUp:
        // Ctrl+PageUp and Ctrl+PageDown jump to the first and the last entry.
        select(ctrl ? 0 : std::max(0, row - page));
        break;
    case Qt::Key_PageDown:
        select(ctrl ? n - 1 : std::min(n - 1, row + page));
        break;
    default:
        return false;
    }
    e->accept();
    return true;
}

void CLookupListBox::editorKeyDone(const QKeyEvent *e) {
    // While the list shows, the key's change is handled now rather than on the zero-delay timer,
    // so the list is current before the next key.
    if (isVisible()) {
        processChange();
        return;
    }
    // While the list is hidden, leftover counts are dropped.
    changes_ = 0;
    // A dot typed while the list is hidden opens it for the namespace typed.
    const auto mods = e->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
    if (e->text() == QLatin1String(".") && mods == Qt::NoModifier && GetSettingInt(key::CompleteOnDots))
        autoComplete();
}

bool CLookupListBox::eventFilter(QObject *watched, QEvent *e) {
    // Reacts only while the list shows, and hands every event on to QListView's own filter rather
    // than consuming it here.
    if (isVisible()) {
        switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::Wheel:
            hide();
            break;
        case QEvent::FocusOut:
            // Only the editor itself losing focus counts, not its viewport or scroll bars.
            if (watched == editor_) hide();
            break;
        default:
            break;
        }
    }
    return QListView::eventFilter(watched, e);
}

void CLookupListBox::focusInEvent(QFocusEvent *e) {
    QListView::focusInEvent(e);
    // The list never keeps focus: whenever it gets it, it hands it straight back to the editor.
    editor_->setFocus();
}

void CLookupListBox::keyPressEvent(QKeyEvent *e) {
    // Reached only if the list holds the keyboard after all; Return and Escape act as they do from
    // the editor and then return focus, while other keys keep the view's default handling.
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        accept(1);
        break;
    case Qt::Key_Escape:
        hide();
        break;
    default:
        QListView::keyPressEvent(e);
        return;
    }
    editor_->setFocus();
}

} // namespace tolvex
