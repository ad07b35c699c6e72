/*
 * Implements the inline find bar of one editor view: a QFrame child of the view holding the find
 * and replace rows, a mouse-transparent overlay that paints the matches on screen, and two
 * single-shot timers. Typing or toggling an option stores the options as the shared last options,
 * checks the pattern, repaints the marks and recounts; after 100 ms without further changes the
 * search as typed selects the first match from the anchor. Counting runs on the global thread pool
 * with a shared cancel flag and a generation number, and its result is posted back to the GUI
 * thread, where a stale result or one for a deleted bar is dropped. Event filters on the view, its
 * viewport, the overlay and both edits handle resizing, painting and keys.
 */
#include "editor/find_bar.h"

#include "editor/korvane_text.h"
#include "editor/korvane_view.h"

#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>

namespace tolvex {

namespace {

// Every match on screen at most; a screen of one-letter matches stays cheap.
constexpr int kMaxMarks = 2000;
// Regular expressions are searched as typed only in texts up to this size;
// in larger ones Enter searches.
constexpr qsizetype kTypedRegexLimit = 4'000'000;

// NoFocus keeps the focus in the find edit when a button is clicked, so typing and Enter keep
// going to the edit's key filter.
QToolButton *toolButton(QWidget *parent, const char *name, const QString &text, const QString &tip,
                        bool checkable) {
    auto *b = new QToolButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setText(text);
    b->setToolTip(tip);
    b->setCheckable(checkable);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

} // namespace

// At most one bar per view: the constructor names it FindBar, so a direct child of that name is
// reused, and otherwise one is made with the view as its parent.
CFindBar *CFindBar::of(CKorvaneView *view) {
    if (auto *bar = view->findChild<CFindBar *>(QStringLiteral("FindBar"), Qt::FindDirectChildrenOnly))
        return bar;
    return new CFindBar(view);
}

CFindBar::CFindBar(CKorvaneView *view) : QFrame(view), view_(view) {
    setObjectName(QStringLiteral("FindBar"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    setCursor(Qt::ArrowCursor);

    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(4, 3, 4, 3);
    grid->setHorizontalSpacing(2);
    grid->setVerticalSpacing(2);
    toggleReplace_ =
        toolButton(this, "ToggleReplace", QStringLiteral("\u25B8"), QStringLiteral("Toggle Replace"), false);
    find_ = new QLineEdit(this);
    find_->setObjectName(QStringLiteral("FindText"));
    find_->setPlaceholderText(QStringLiteral("Find"));
    find_->setClearButtonEnabled(true);
    count_label_ = new QLabel(this);
    count_label_->setObjectName(QStringLiteral("FindCount"));
    // Sized for the widest count text so the row does not jump as the count changes.
    count_label_->setMinimumWidth(
        QFontMetrics(count_label_->font()).horizontalAdvance(QStringLiteral("100000+ matches")));
    matchCase_ = toolButton(this, "MatchCase", QStringLiteral("Aa"), QStringLiteral("Match Case"), true);
    wholeWord_ =
        toolButton(this, "WholeWord", QStringLiteral("ab|"), QStringLiteral("Match Whole Word"), true);
    regex_ = toolButton(this, "RegularExpression", QStringLiteral(".*"),
                        QStringLiteral("Use Regular Expression"), true);
    prev_ = toolButton(this, "FindPrevious", QStringLiteral("\u2191"),
                       QStringLiteral("Previous Match (Shift+Enter)"), false);
    next_ =
        toolButton(this, "FindNext", QStringLiteral("\u2193"), QStringLiteral("Next Match (Enter)"), false);
    close_ = toolButton(this, "CloseFind", QStringLiteral("\u2715"), QStringLiteral("Close (Escape)"), false);
    int col = 0;
    grid->addWidget(toggleReplace_, 0, col++);
    grid->addWidget(find_, 0, col++);
    for (QWidget *w :
         {static_cast<QWidget *>(count_label_), static_cast<QWidget *>(matchCase_),
          static_cast<QWidget *>(wholeWord_), static_cast<QWidget *>(regex_), static_cast<QWidget *>(prev_),
          static_cast<QWidget *>(next_), static_cast<QWidget *>(close_)})
        grid->addWidget(w, 0, col++);
    replaceRow_ = new QWidget(this);
    auto *row = new QHBoxLayout(replaceRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    replace_ = new QLineEdit(replaceRow_);
    replace_->setObjectName(QStringLiteral("ReplaceText"));
    replace_->setPlaceholderText(QStringLiteral("Replace"));
    replaceOne_ = toolButton(replaceRow_, "ReplaceOne", QStringLiteral("Replace"),
                             QStringLiteral("Replace (Enter)"), false);
    replaceAll_ = toolButton(replaceRow_, "ReplaceAll", QStringLiteral("All"),
                             QStringLiteral("Replace All (Ctrl+Alt+Enter)"), false);
    row->addWidget(replace_, 1);
    row->addWidget(replaceOne_);
    row->addWidget(replaceAll_);
    // After the toggle, the find edit and seven more widgets, col is 9, so the replace row spans
    // columns 1 to 8, under the find edit and all the buttons.
    grid->addWidget(replaceRow_, 1, 1, 1, col - 1);
    grid->setColumnStretch(1, 1);
    // The replace row starts hidden and the whole bar stays hidden until open is called.
    setReplaceShown(false);
    hide();

    // The marks of the matches: a layer over the text that the mouse passes
    // through. It lies over the viewport rather than in it, so that
    // scrolling the viewport does not carry it away.
    overlay_ = new QWidget(view);
    overlay_->setObjectName(QStringLiteral("FindMarks"));
    overlay_->setAttribute(Qt::WA_TransparentForMouseEvents);
    overlay_->setAttribute(Qt::WA_NoSystemBackground);
    overlay_->hide();
    // The bar filters the overlay's paints, the view's and viewport's resizes and both edits' key
    // presses; all of them arrive in eventFilter.
    overlay_->installEventFilter(this);
    view->viewport()->installEventFilter(this);
    view->installEventFilter(this);
    find_->installEventFilter(this);
    replace_->installEventFilter(this);

    typing_ = new QTimer(this);
    typing_->setSingleShot(true);
    // Search as typed waits 100 ms after the last change and recounts after edits or caret moves
    // wait 150 ms, so a burst of keystrokes starts one search and one count.
    typing_->setInterval(100);
    connect(typing_, &QTimer::timeout, this, &CFindBar::searchAsTyped);
    recount_ = new QTimer(this);
    recount_->setSingleShot(true);
    recount_->setInterval(150);
    connect(recount_, &QTimer::timeout, this, &CFindBar::recount);

    connect(find_, &QLineEdit::textChanged, this, [this] {
        // Changed options recount at once, while the selecting search waits for the timer.
        optionsChanged();
        typing_->start();
    });
    connect(replace_, &QLineEdit::textChanged, this,
            [this] { CFindReplaceDialog::lastOptions() = options(); });
    for (QToolButton *b : {matchCase_, wholeWord_, regex_})
        connect(b, &QToolButton::toggled, this, [this] {
            optionsChanged();
            typing_->start();
        });
    connect(toggleReplace_, &QToolButton::clicked, this,
            [this] { setReplaceShown(!replaceRow_->isVisible()); });
    connect(prev_, &QToolButton::clicked, this, [this] { findNext(true); });
    connect(next_, &QToolButton::clicked, this, [this] { findNext(false); });
    connect(close_, &QToolButton::clicked, this, &CFindBar::close);
    connect(replaceOne_, &QToolButton::clicked, this, &CFindBar::replaceOne);
    connect(replaceAll_, &QToolButton::clicked, this, &CFindBar::replaceAll);
    // Any repaint of the view, scrolling included, also repaints the marks while they are shown.
    connect(view, &QPlainTextEdit::updateRequest, overlay_, [this] {
        if (overlay_->isVisible()) overlay_->update();
    });
    connect(view->document(), &QTextDocument::contentsChanged, this, [this] {
        // Edits and caret moves recount only while the bar shows; a caret move matters because the
        // count of matches before the selection depends on its position.
        if (isVisible()) recount_->start();
    });
    connect(view, &QPlainTextEdit::cursorPositionChanged, this, [this] {
        if (isVisible()) recount_->start();
    });
}

void CFindBar::setReplaceShown(bool shown) {
    replaceRow_->setVisible(shown);
    toggleReplace_->setText(shown ? QStringLiteral("\u25BE") : QStringLiteral("\u25B8"));
    adjustSize();
    place();
}

void CFindBar::place() {
    const QRect vp = view_->viewport()->geometry();
    // At least the layout's minimum and 440, but no wider than the viewport less 8 and never under
    // 120: for a 300-pixel viewport and a 400 minimum, min(max(400, 440), max(120, 292)) gives
    // 292.
    const int w = std::min(std::max(minimumSizeHint().width(), 440), std::max(120, vp.width() - 8));
    resize(w, sizeHint().height());
    // Right-aligned 4 pixels in from the viewport's right edge, but never left of its left edge.
    move(std::max(vp.left(), vp.right() - w - 4), vp.top());
    // overlay_ is still null when the constructor reaches this through setReplaceShown, before the
    // overlay is made.
    if (overlay_) overlay_->setGeometry(vp);
}

void CFindBar::open(bool replace) {
    // The selection when it is one line, else the word at the caret.
    const QTextCursor c = view_->textCursor();
    QString start = korvane_text::plainSelection(c);
    if (start.isEmpty() || start.contains(u'\n'))
        start = c.hasSelection() ? QString() : korvane::IdentifierAt(view_->text(), c.position());
    // The search as typed begins at the selection's start, so a selected match can be found again
    // in place.
    anchor_ = c.selectionStart();
    if (!start.isEmpty()) {
        // Signals are blocked so setting the text does not start the typing timer; optionsChanged
        // below recounts once instead.
        const QSignalBlocker block(find_);
        find_->setText(start);
    }
    setReplaceShown(replace);
    show();
    raise();
    overlay_->show();
    overlay_->raise();
    // The bar is raised again after the overlay, both being children of the view, so it stays
    // above the marks layer.
    raise();
    optionsChanged();
    find_->setFocus();
    find_->selectAll();
}

void CFindBar::close() {
    hide();
    overlay_->hide();
    // Setting the running count's cancel flag makes its worker stop and post nothing.
    if (cancel_) *cancel_ = true;
    counting_ = false;
    view_->setFocus();
}

FindOptions CFindBar::options() const {
    FindOptions o;
    o.what = find_->text();
    o.with = replace_->text();
    o.matchCase = matchCase_->isChecked();
    o.wholeWord = wholeWord_->isChecked();
    o.regex = regex_->isChecked();
    // The bar's searches always wrap around the end of the script.
    o.wrapAround = true;
    return o;
}

void CFindBar::optionsChanged() {
    const FindOptions o = options();
    // F3 and Shift+F3 in the editor, and the dialog, go on with the bar's search.
    CFindReplaceDialog::lastOptions() = o;
    // A non-empty pattern error blocks every search, replace, count and mark until the pattern is
    // changed.
    error_ = korvane::PatternError(o);
    overlay_->update();
    recount();
}

void CFindBar::searchAsTyped() {
    const FindOptions o = options();
    // Does nothing when the bar was hidden during the delay, the find text is empty or the pattern
    // has an error.
    if (!isVisible() || o.what.isEmpty() || !error_.isEmpty()) return;
    const QString &text = view_->text();
    // Regular expressions in scripts over 4,000,000 characters are searched only on Enter.
    if (o.regex && text.size() > kTypedRegexLimit) return;
    // Searches from anchor_ rather than from the caret, so each keystroke refines the same match
    // instead of moving past it: with "a" selected at 10, typing "b" searches from 10 again and
    // can select "ab" there.
    const FindMatch m = korvane::FindIn(text, o, anchor_, false);
    if (!m.found()) return;
    QTextCursor sel = view_->textCursor();
    sel.setPosition(m.start);
    sel.setPosition(m.start + m.length, QTextCursor::KeepAnchor);
    view_->setTextCursor(sel);
    view_->ensureCursorVisible();
}

bool CFindBar::findNext(bool backward) {
    const FindOptions o = options();
    if (o.what.isEmpty() || !error_.isEmpty()) return false;
    CFindReplaceDialog::lastOptions() = o;
    const QTextCursor c = view_->textCursor();
    const FindMatch m =
        korvane::FindIn(view_->text(), o, backward ? c.selectionStart() : c.selectionEnd(), backward);
    if (!m.found()) {
        // The count is reset and counting stopped so the label reflects that nothing was found.
        count_ = {};
        counting_ = false;
        showCount();
        return false;
    }
    QTextCursor sel = view_->textCursor();
    // A backward match is selected from its end to its start, leaving the caret at its start.
    sel.setPosition(backward ? m.start + m.length : m.start);
    sel.setPosition(backward ? m.start : m.start + m.length, QTextCursor::KeepAnchor);
    view_->setTextCursor(sel);
    view_->ensureCursorVisible();
    // anchor_ moves to the match so a later change of the find text searches on from here.
    anchor_ = m.start;
    return true;
}

void CFindBar::replaceOne() {
    if (options().what.isEmpty() || !error_.isEmpty()) return;
    CFindReplaceDialog::lastOptions() = options();
    // The view replaces its selection only when it is a match; when it did, the anchor moves to
    // the caret, and then the next match is selected.
    if (view_->replaceSelectedMatch()) anchor_ = view_->textCursor().position();
    findNext(false);
}

int CFindBar::replaceAll() {
    const FindOptions o = options();
    if (o.what.isEmpty() || !error_.isEmpty()) return 0;
    CFindReplaceDialog::lastOptions() = o;
    // A first-match check skips the view's replaceAll when nothing matches, resetting the count
    // and returning 0; otherwise the view's own result is returned.
    if (!korvane::FindIn(view_->text(), o, 0, false).found()) {
        count_ = {};
        showCount();
        return 0;
    }
    return view_->replaceAll();
}

void CFindBar::recount() {
    // The earlier worker is told to stop and the generation moves on before anything else, so even
    // an early return leaves no older result to be shown.
    if (cancel_) *cancel_ = true;
    const FindOptions o = options();
    const int generation = ++generation_;
    if (!isVisible() || o.what.isEmpty() || !error_.isEmpty()) {
        counting_ = false;
        count_ = {};
        showCount();
        return;
    }
    counting_ = true;
    showCount();
    // Each count gets a fresh flag; the older worker keeps its own, already set.
    cancel_ = std::make_shared<std::atomic<bool>>(false);
    // The text is shared, not copied: an edit meanwhile makes the editor a
    // copy of its own, and a newer count replaces this one.
    QThreadPool::globalInstance()->start([text = QString(view_->text()), o,
                                          position = view_->textCursor().selectionStart(), cancel = cancel_,
                                          self = QPointer<CFindBar>(this), generation]() mutable {
        // CountMatches stops at CountLimit, reporting the count as capped, or when the flag is
        // set; the position gives how many matches lie before the selection.
        const korvane::MatchCount c = korvane::CountMatches(text, o, position, CountLimit, cancel.get());
        if (*cancel) return;
        // The result is queued to the application object's thread, the GUI thread, because the
        // bar's widgets may only be touched there.
        QMetaObject::invokeMethod(
            qApp,
            [self = std::move(self), generation, c] {
                // The QPointer catches a bar deleted meanwhile and the generation catches a newer
                // count started since.
                if (!self || self->generation_ != generation) return;
                self->counting_ = false;
                self->count_ = c;
                self->showCount();
            },
            Qt::QueuedConnection);
    });
}

bool CFindBar::settled() const {
    // True only when no count is running or due and no search as typed is waiting.
    return !counting_ && !recount_->isActive() && !typing_->isActive();
}

QString CFindBar::countText() const {
    if (!error_.isEmpty()) return error_;
    // Empty while counting or with no find text, so the label is blank rather than stale.
    if (counting_ || find_->text().isEmpty()) return QString();
    if (count_.total == 0) return QStringLiteral("No results");
    if (count_.capped) return QStringLiteral("%1+ matches").arg(count_.total);
    const QTextCursor c = view_->textCursor();
    // "N of M" only when the selection itself is a match: with 17 matches and 2 before the
    // selection, it reads "3 of 17".
    if (c.hasSelection() && korvane::IsMatchAt(view_->text(), options(), c.selectionStart(),
                                               c.selectionEnd() - c.selectionStart()))
        return QStringLiteral("%1 of %2").arg(count_.before + 1).arg(count_.total);
    return count_.total == 1 ? QStringLiteral("1 match") : QStringLiteral("%1 matches").arg(count_.total);
}

void CFindBar::showCount() {
    count_label_->setText(countText());
    QPalette p = count_label_->palette();
    // Red for a pattern error, or for a finished count of zero with find text present; the bar's
    // own text colour otherwise.
    p.setColor(QPalette::WindowText,
               !error_.isEmpty() || (!counting_ && count_.total == 0 && !find_->text().isEmpty())
                   ? QColor(0xd0, 0x30, 0x30)
                   : palette().color(QPalette::WindowText));
    count_label_->setPalette(p);
    // The tooltip holds the full error and is cleared when there is none.
    count_label_->setToolTip(error_);
}

void CFindBar::paintMarks(QWidget *overlay) {
    // Reset first so a bar with nothing to mark reports 0.
    marked_ = 0;
    const FindOptions o = options();
    if (!isVisible() || o.what.isEmpty() || !error_.isEmpty()) return;
    // Only the lines in sight are searched.
    QWidget *vp = view_->viewport();
    // The blocks under the viewport's top-left and bottom-right corners bound the search, from the
    // start of the first visible block to the end of the last.
    const QTextCursor first = view_->cursorForPosition(QPoint(0, 0));
    const QTextCursor last = view_->cursorForPosition(QPoint(vp->width(), vp->height()));
    const int from = first.block().position();
    const int to = last.block().position() + last.block().length();
    const QTextCursor sel = view_->textCursor();
    QPainter p(overlay);
    const QColor mark(255, 200, 0, 100), current(255, 140, 0, 170);
    // At most kMaxMarks matches are painted; the callback returns true to go on.
    korvane::ForEachMatch(view_->text(), o, from, to, kMaxMarks, [&](int start, int length) {
        QTextCursor c(view_->document());
        c.setPosition(start);
        const QRect a = view_->cursorRect(c);
        c.setPosition(start + length);
        const QRect b = view_->cursorRect(c);
        // A match on one visual line is filled from its start to its end; one that runs onto the
        // next line is filled from its start to the viewport's right edge, on its first line only.
        const QRect r = a.top() == b.top()
                            ? QRect(QPoint(a.left(), a.top()), QPoint(b.left(), a.bottom()))
                            : QRect(QPoint(a.left(), a.top()), QPoint(vp->width(), a.bottom()));
        // The match that exactly equals the selection is filled with the stronger orange.
        const bool isCurrent = sel.selectionStart() == start && sel.selectionEnd() == start + length;
        p.fillRect(r, isCurrent ? current : mark);
        ++marked_;
        return true;
    });
}

bool CFindBar::eventFilter(QObject *watched, QEvent *event) {
    // The overlay's painting is done entirely here and not passed on.
    if (watched == overlay_ && event->type() == QEvent::Paint) {
        paintMarks(overlay_);
        return true;
    }
    if ((watched == view_ || watched == view_->viewport()) && event->type() == QEvent::Resize) {
        place();
        // Resizes are passed on after the bar is placed, so the view still handles them.
        return false;
    }
    if ((watched == find_ || watched == replace_) && event->type() == QEvent::KeyPress) {
        auto *k = static_cast<QKeyEvent *>(event);
        const bool enter = k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter;
        if (k->key() == Qt::Key_Escape) {
            close();
            return true;
        }
        if (k->key() == Qt::Key_F3) {
            // F3 in either edit finds the next match, Shift+F3 the previous one.
            findNext(k->modifiers() & Qt::ShiftModifier);
            return true;
        }
        // Enter in the replace edit replaces the current match; Ctrl+Alt+Enter replaces all.
        if (enter && watched == replace_) {
            if ((k->modifiers() & Qt::ControlModifier) && (k->modifiers() & Qt::AltModifier))
                replaceAll();
            else
                replaceOne();
            return true;
        }
        // Enter in the find edit steps to the next match, Shift+Enter to the previous one.
        if (enter) {
            findNext(k->modifiers() & Qt::ShiftModifier);
            return true;
        }
    }
    // All other events go on to their targets.
    return QFrame::eventFilter(watched, event);
}

} // namespace tolvex
