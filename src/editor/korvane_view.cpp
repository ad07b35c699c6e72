/*
 * The q script editor widget, built on a plain text edit that keeps its own undo history. Lines
 * longer than kLongLineLimit are shown broken at soft breaks, which are recorded as a block state;
 * logicalText and logicalPosition remove them, so running, copying and undo work on the script as
 * written. Each edit reaches onContentsChange, which widens a pending change span. processChange
 * turns that span into an undo entry, recolours, and brings prevText_ (the text before the change)
 * up to date, either at once or once the typing timer shows a pause. Large texts are loaded and
 * coloured in slices from zero-interval timers, and a 500 ms timer polls the document's file.
 */
#include "editor/korvane_view.h"

#include "base/settings.h"
#include "editor/editor_commands.h"
#include "editor/find_replace.h"
#include "editor/korvane_doc.h"
#include "editor/korvane_text.h"
#include "editor/line_number_gutter.h"
#include "editor/lookup_list_box.h"
#include "ui/color_layer.h"
#include "ui/fonts_colors.h"
#include "ui/prompt.h"
#include "ui/q_tokenizer.h"
#include "ui/syntax_highlighting.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>

namespace tolvex {

using namespace korvane_text;

namespace {
// The user state of a block whose line ends in a soft break; any other
// state is a line break of the script.
constexpr int kSoftEnd = 1;
constexpr int kHardEnd = 0;

// Where a long line may be broken: after a blank, ";" or ",", and not
// before "/" or "\\", which mean something at the start of a line.
bool breakableAt(QStringView t, int k) {
    // Callers pass k greater than at + 1, so t[k - 1] is in the text. Since a blank may not
    // follow, a break falls after the last blank of a run.
    const QChar a = t[k - 1], b = t[k];
    return (a == u' ' || a == u';' || a == u',') && b != u'/' && b != u'\\' && b != u' ';
}
} // namespace

// ---------------------------------------------------------------------------

CKorvaneView::CKorvaneView(EditorHost *host, QWidget *parent) : QPlainTextEdit(parent), host_(host) {
    setObjectName(QStringLiteral("KorvaneView"));
    // The editor keeps its own undo history.
    document()->setUndoRedoEnabled(false);
    syntaxOn_ = GetSettingInt(key::SyntaxHighlightingDef) != 0;
    wrapOn_ = GetSettingInt(key::LineWrappingDef) != 0;
    setLineWrapMode(wrapOn_ ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    setAcceptDrops(true);
    setTabChangesFocus(false);
    // The colour layer follows every edit first; the editor's own handler
    // then sees the text as it is now.
    CTextColorLayer::of(document())->setVisibleRange([this] { return shownRange(); });
    connect(document(), &QTextDocument::contentsChange, this, &CKorvaneView::onContentsChange);
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, &CKorvaneView::onSelectionChanged);
    connect(this, &QPlainTextEdit::selectionChanged, this, &CKorvaneView::onSelectionChanged);
    connect(&typingTimer_, &QTimer::timeout, this, &CKorvaneView::onTick);
    // Starts or stops the typing timer according to the TypingDelayMS setting.
    restartTypingTimer();
    // Stored fonts and colours reach the open editor, whichever dialog
    // stored them: one full recolour after a batch of writes.
    colourTimer_.setSingleShot(true);
    colourTimer_.setInterval(0);
    connect(&colourTimer_, &QTimer::timeout, this, [this] {
        // fullRecolor discards any pending change span, so typed edits are processed first to keep
        // them on the undo stack.
        processPendingChange();
        fullRecolor();
    });
    connect(settings::notifier(), &settings::Notifier::written, this, [this](const QString &name) {
        if (settings::is(name, key::TypingDelayMS)) restartTypingTimer();
        if (IsFontOrColourKey(name)) colourTimer_.start();
    });
    fileCheckTimer_.setInterval(500);
    connect(&fileCheckTimer_, &QTimer::timeout, this, [this] {
        if (doc_) doc_->checkFile();
    });
    fileCheckTimer_.start();
    deferTimer_.setInterval(0);
    connect(&deferTimer_, &QTimer::timeout, this, &CKorvaneView::colourNextSlice);
    createCommands();
    lookup_ = new CLookupListBox(this);
    // Any pending typing is processed before the host's completion source is handed to the list;
    // without a host the list gets null.
    lookup_->setPrepare([this]() -> CompletionSource * {
        processPendingChange();
        return host_ ? host_->Completions() : nullptr;
    });
    notice_ = new QLabel(this);
    notice_->setObjectName(QStringLiteral("LongLineNotice"));
    notice_->setWordWrap(true);
    notice_->setMargin(3);
    notice_->setAutoFillBackground(true);
    notice_->setBackgroundRole(QPalette::ToolTipBase);
    notice_->setForegroundRole(QPalette::ToolTipText);
    notice_->hide();
    gutter_ = new CLineNumberGutter(this, [this](int w) {
        // The gutter reports its width, and the margins are laid out again so the text starts to
        // the right of it.
        gutterWidth_ = w;
        layoutMargins();
    });
    fullRecolor();
}

CKorvaneView::~CKorvaneView() = default;

bool CKorvaneView::IsFontOrColourKey(const QString &name) {
    if (name.startsWith(QLatin1String("Font #")) || settings::is(name, key::KeywordsAreBold)) return true;
    for (int e = 0; e < ColorElementCount; ++e)
        if (name == QLatin1String(ColorElementName(e))) return true;
    return false;
}

void CKorvaneView::applyColours(const QColor &critical) {
    // Processed first for the same reason as the settings recolour: fullRecolor drops an
    // unprocessed change span.
    processPendingChange();
    critical_ = critical;
    fullRecolor();
}

QString CKorvaneView::sourceTitle() const {
    return doc_ ? doc_->baseTitle() : windowTitle();
}

const QString &CKorvaneView::text() const {
    // The colour layer keeps its own copy of the document text and follows every edit; the
    // reference stays valid only until the next edit.
    return CTextColorLayer::of(document())->text();
}

void CKorvaneView::restartTypingTimer() {
    // With a delay of 0 or less the timer stays stopped, and onContentsChange then processes every
    // edit as soon as it arrives; a change still waiting is processed here.
    const int delay = GetSettingInt(key::TypingDelayMS);
    typingTimer_.stop();
    if (delay > 0) {
        typingTimer_.setInterval(delay);
        typingTimer_.start();
    } else if (typed_ || pending_) {
        processPendingChange();
    }
}

void CKorvaneView::setInitialText(const QString &t) {
    // The new text becomes the baseline: pending changes and both history stacks are cleared, and
    // the document is marked unmodified.
    setWrappedText(0, 0, t, true);
    hasChange_ = typed_ = pending_ = false;
    undo_.clear();
    redo_.clear();
    document()->setModified(false);
    fullRecolor();
}

void CKorvaneView::replaceAllText(const QString &t) {
    // Unlike setInitialText, this is an ordinary change that goes on the undo stack. The selection
    // is put back, clamped to the new length.
    QTextCursor c = textCursor();
    const int anchor = c.anchor(), pos = c.position();
    setWrappedText(0, int(text().size()), t, false);
    const int n = int(text().size());
    c = textCursor();
    c.setPosition(std::min(anchor, n));
    c.setPosition(std::min(pos, n), QTextCursor::KeepAnchor);
    setTextCursor(c);
}

// Replaces start .. end - 1 with text as one change.
void CKorvaneView::replaceRange(int start, int end, const QString &t, bool fromUndoRedo) {
    // Repaints are held off while the text is replaced. The previous setting is restored rather
    // than switched on, so a caller that had turned updates off keeps them off.
    const bool updates = viewport()->updatesEnabled();
    viewport()->setUpdatesEnabled(false);
    // onContentsChange reads this flag during insertText: the change is processed at once, and is
    // not pushed as a new undo entry.
    undoRedoRunning_ = fromUndoRedo;
    QTextCursor c(document());
    c.beginEditBlock();
    c.setPosition(start);
    c.setPosition(end, QTextCursor::KeepAnchor);
    c.insertText(t);
    c.endEditBlock();
    undoRedoRunning_ = false;
    if (fromUndoRedo) {
        // After an undo or redo the caret is placed just after the restored text.
        QTextCursor caret = textCursor();
        caret.setPosition(start + int(t.size()));
        setTextCursor(caret);
    }
    viewport()->setUpdatesEnabled(updates);
}

// --- long lines ---------------------------------------------------------------

QString CKorvaneView::WrapLongLines(const QString &text, int limit, std::vector<int> *soft, int *wrapped,
                                    int *longest) {
    // Copies text, breaking each line longer than limit into pieces of at most limit characters;
    // soft receives the position in the result of every line feed that was inserted. For example,
    // with limit 10, "aaaa bbbb cccc" is cut at 10, because a blank precedes "c" there, giving
    // "aaaa bbbb \ncccc" and soft [10].
    if (soft) soft->clear();
    int count = 0, most = 0;
    QString out;
    bool any = false;
    const int n = int(text.size());
    // Unchanged stretches are copied only once a long line shows up; a text with no long line is
    // returned without being copied at all.
    int copied = 0; // text before this is in out
    for (int ls = 0; ls <= n;) {
        int le = int(text.indexOf(u'\n', ls));
        if (le < 0) le = n;
        if (le - ls > limit) {
            if (!any) {
                any = true;
                // The reserve allows about one inserted line feed per limit characters.
                out.reserve(n + n / std::max(limit, 1) + 16);
            }
            out += QStringView(text).mid(copied, ls - copied);
            ++count;
            most = std::max(most, le - ls);
            int at = ls;
            while (le - at > limit) {
                int cut = at + limit;
                // Looks back at most 256 characters, and never to the piece's first character, for
                // a breakable point; if none is found the line is cut hard at limit.
                for (int k = cut; k > cut - 256 && k > at + 1; --k)
                    if (breakableAt(text, k)) {
                        cut = k;
                        break;
                    }
                // A cut never separates a surrogate pair.
                if (text[cut - 1].isHighSurrogate()) --cut;
                out += QStringView(text).mid(at, cut - at);
                if (soft) soft->push_back(int(out.size()));
                out += u'\n';
                at = cut;
            }
            out += QStringView(text).mid(at, le - at);
            copied = le;
        }
        ls = le + 1;
    }
    if (wrapped) *wrapped = count;
    if (longest) *longest = most;
    if (!any) return text;
    out += QStringView(text).mid(copied);
    return out;
}

// Shows t in place of start..end, or as the whole document when initial is set. Every old soft
// mark is reset to hard, and then only the new breaks are marked, with offsets relative to start.
void CKorvaneView::setWrappedText(int start, int end, const QString &t, bool initial) {
    std::vector<int> soft;
    int wrapped = 0, longest = 0;
    const QString shown = WrapLongLines(t, kLongLineLimit, &soft, &wrapped, &longest);
    const bool hadSoft = softBreaks_;
    // Cleared before the replacement, so onContentsChange does not pass soft marks on to blocks
    // that are being rewritten.
    softBreaks_ = false;
    if (initial) {
        // While loading_ is set, onContentsChange only widens the change span; setInitialText then
        // clears that span.
        loading_ = true;
        setPlainText(shown);
        loading_ = false;
    } else {
        replaceRange(start, end, shown, false);
    }
    if (hadSoft)
        for (QTextBlock b = document()->begin(); b.isValid(); b = b.next())
            if (b.userState() == kSoftEnd) b.setUserState(kHardEnd);
    markSoft(start, soft);
    softBreaks_ = !soft.empty();
    // Only a fresh text sets prevSoft_ here.
    if (initial) prevSoft_ = soft;
    showWrapNotice(wrapped, longest);
}

void CKorvaneView::showWrapNotice(int wrapped, int longest) {
    // The counts come from WrapLongLines. The notice is hidden when there are none, and the
    // margins are laid out again because the notice occupies the top margin.
    wrappedLines_ = wrapped;
    if (wrapped > 0) {
        notice_->setText(
            QStringLiteral("%1 longer than %2 characters %3 shown wrapped (the longest has %4 characters). "
                           "Running, copying and saving keep each line whole.")
                .arg(wrapped == 1 ? QStringLiteral("A line") : QStringLiteral("%1 lines").arg(wrapped))
                .arg(kLongLineLimit)
                .arg(wrapped == 1 ? QStringLiteral("is") : QStringLiteral("are"))
                .arg(longest));
        notice_->setToolTip(notice_->text());
    }
    notice_->setVisible(wrapped > 0);
    layoutMargins();
}

void CKorvaneView::beginLoading(const QString &what) {
    cancelLoading();
    // The read-only state is saved only when no load is running, so a second load does not record
    // the temporary read-only state as the user's.
    if (!textLoading_) readOnlyBeforeLoading_ = isReadOnly();
    textLoading_ = true;
    loadWhat_ = what;
    loading_ = true;
    setPlainText(QString());
    setReadOnly(true);
    notice_->setText(QStringLiteral("Opening %1...").arg(what));
    notice_->setToolTip(QString());
    notice_->setVisible(true);
    layoutMargins();
}

void CKorvaneView::loadInSlices(QString shown, std::vector<int> soft, int wrapped, int longest,
                                std::function<void()> done) {
    // shown is already wrapped and soft holds offsets into it. done is called once the last slice
    // is in.
    if (!textLoading_) beginLoading(loadWhat_);
    loadText_ = std::move(shown);
    loadSoft_ = std::move(soft);
    loadWrapped_ = wrapped;
    loadLongest_ = longest;
    loadDone_ = std::move(done);
    loadAt_ = 0;
    // The previous text grows with the slices, a buffer of its own: shared
    // with the editor's, the first key would copy it whole.
    prevText_ = QString();
    prevText_.reserve(loadText_.size() + loadText_.size() / 8 + 4096);
    CTextColorLayer::of(document())->reserve(int(loadText_.size()));
    if (!loadTimer_.isActive()) {
        loadTimer_.setInterval(0);
        // The unique connection stops repeated loads from connecting twice; a timer that is
        // already running simply picks up the new text.
        connect(&loadTimer_, &QTimer::timeout, this, &CKorvaneView::loadNextSlice, Qt::UniqueConnection);
        loadTimer_.start();
    }
}

void CKorvaneView::loadNextSlice() {
    if (!textLoading_) {
        loadTimer_.stop();
        return;
    }
    const int n = int(loadText_.size());
    // Whole lines (at most kLongLineLimit long), about a slice's worth.
    int to = std::min(n, loadAt_ + kLoadSlice);
    if (to < n) {
        const int eol = int(loadText_.indexOf(u'\n', to));
        to = eol < 0 ? n : eol + 1;
    }
    const QString part = loadText_.mid(loadAt_, to - loadAt_);
    {
        QTextCursor c(document());
        c.movePosition(QTextCursor::End);
        // Inserted at the end while loading_ is set, so onContentsChange only widens the span and
        // records no undo entry.
        c.insertText(part);
    }
    // prevText_ grows with the text, so at the end it already matches the text and fullRecolor
    // keeps this buffer.
    prevText_ += part;
    // Again after each part: a change the layer had to find by comparing
    // gives it a mirror of its own size.
    CTextColorLayer::of(document())->reserve(n);
    loadAt_ = to;
    document()->setModified(false); // nothing the user changed
    if (loadAt_ < n) {
        notice_->setText(
            QStringLiteral("Opening %1: %2%").arg(loadWhat_).arg(int(qint64(loadAt_) * 100 / n)));
        return;
    }
    // All in: the editor starts afresh with it, as after setInitialText.
    loadTimer_.stop();
    textLoading_ = false;
    loading_ = false;
    loadText_ = QString();
    setReadOnly(readOnlyBeforeLoading_);
    softBreaks_ = false;
    // Soft marks can be set only now that every block exists.
    markSoft(0, loadSoft_);
    softBreaks_ = !loadSoft_.empty();
    prevSoft_ = std::move(loadSoft_);
    loadSoft_.clear();
    showWrapNotice(loadWrapped_, loadLongest_);
    hasChange_ = typed_ = pending_ = false;
    undo_.clear();
    redo_.clear();
    document()->setModified(false);
    fullRecolor();
    // done is moved out before it is called, so a callback that starts another load is not cleared
    // afterwards.
    if (auto done = std::move(loadDone_)) done();
}

void CKorvaneView::cancelLoading() {
    // Text that has already been inserted stays in the editor; only the remaining slices and the
    // callback are dropped.
    if (!textLoading_) return;
    loadTimer_.stop();
    textLoading_ = false;
    loading_ = false;
    loadText_ = QString();
    loadSoft_.clear();
    loadDone_ = nullptr;
    setReadOnly(readOnlyBeforeLoading_);
    notice_->hide();
    layoutMargins();
}

void CKorvaneView::markSoft(int at, const std::vector<int> &offsets) {
    // An offset marks a block only when at + k is exactly that block's last position, which is its
    // separator.
    ++editCount_; // the script changes with its soft breaks
    for (int k : offsets) {
        QTextBlock b = document()->findBlock(at + k);
        if (b.isValid() && b.position() + b.length() - 1 == at + k) b.setUserState(kSoftEnd);
    }
    if (!offsets.empty()) softBreaks_ = true;
}

bool CKorvaneView::EndsSoft(const QTextBlock &block) {
    return block.userState() == kSoftEnd;
}

// Qt keeps a block's state with the part of the block that comes first when
// a line is split, and with the later block when two are joined. The state
// tells how a line ends, so a split hands it on to the new last part.
void CKorvaneView::followSoftBreaks(int pos, int added) {
    // New blocks, which have state -1, between owner and the block holding pos + added take on the
    // owner's ending, and the owner then ends hard. For example, pressing Enter inside a
    // soft-ending line leaves the first part ending hard and the new part carrying the soft end.
    QTextBlock owner = document()->findBlock(pos);
    const int last = document()->findBlock(pos + added).blockNumber();
    for (QTextBlock b = owner.next(); b.isValid() && b.blockNumber() <= last; b = b.next()) {
        if (b.userState() == -1) {
            b.setUserState(owner.userState() == kSoftEnd ? kSoftEnd : kHardEnd);
            owner.setUserState(kHardEnd);
        }
        owner = b;
    }
}

// Returns the offset from from of each soft separator in [from, to); it is empty when the text has
// no soft breaks.
std::vector<int> CKorvaneView::softBreaksIn(int from, int to) const {
    std::vector<int> out;
    if (!softBreaks_) return out;
    for (QTextBlock b = document()->findBlock(from); b.isValid() && b.position() < to; b = b.next()) {
        const int sep = b.position() + b.length() - 1;
        if (EndsSoft(b) && sep >= from && sep < to) out.push_back(sep - from);
    }
    return out;
}

// Copies shown from from to to, leaving out the soft line feeds. For example, with "ab\ncd" and a
// soft break at 2, 0..5 gives "abcd".
QString CKorvaneView::dropSoftBreaks(QStringView shown, int from, int to) const {
    from = std::clamp(from, 0, int(shown.size()));
    to = std::clamp(to, from, int(shown.size()));
    if (!softBreaks_) return shown.mid(from, to - from).toString();
    QString out;
    out.reserve(to - from);
    int at = from;
    for (int k : softBreaksIn(from, to)) {
        out += shown.mid(at, from + k - at);
        at = from + k + 1;
    }
    out += shown.mid(at, to - at);
    return out;
}

QString CKorvaneView::logicalText() const {
    return softBreaks_ ? dropSoftBreaks(text(), 0, int(text().size())) : text();
}

QString CKorvaneView::logicalText(int from, int to) const {
    return dropSoftBreaks(text(), from, to);
}

bool CKorvaneView::scriptEquals(QStringView script) const {
    // Compares block by block without building the logical text. Separators inside a block count
    // as line feeds, and a soft-ending block has no line feed in script; any extra or missing
    // character returns false.
    qsizetype at = 0;
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
        const QString t = b.text();
        if (at + t.size() > script.size()) return false;
        const QStringView part = script.mid(at, t.size());
        if (part != QStringView(t))
            for (qsizetype i = 0; i < t.size(); ++i) {
                const QChar c = t[i];
                const bool separator = c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
                if (part[i] != (separator ? QChar(u'\n') : c)) return false;
            }
        at += t.size();
        if (!b.next().isValid()) break;
        if (!(softBreaks_ && EndsSoft(b))) {
            if (at >= script.size() || script[at] != u'\n') return false;
            ++at;
        }
    }
    return at == script.size();
}

int CKorvaneView::logicalPosition(int pos) const {
    // For example, with one soft break at 10, position 15 becomes 14.
    return pos - int(softBreaksIn(0, pos).size());
}

void CKorvaneView::layoutMargins() {
    // The notice's height is computed for the current width; the gutter width becomes the left
    // margin.
    const int top = notice_ && !notice_->isHidden() ? notice_->heightForWidth(contentsRect().width()) : 0;
    setViewportMargins(gutterWidth_, std::max(top, 0), 0, 0);
    if (notice_ && !notice_->isHidden()) {
        const QRect cr = contentsRect();
        notice_->setGeometry(cr.left(), cr.top(), cr.width(), top);
        notice_->raise();
    }
}

std::pair<int, int> CKorvaneView::shownRange() const {
    // For a hidden view, a small text counts as wholly shown and a large one as not shown at all.
    // A visible view takes the lines that fit, estimated from the font's line spacing, plus three
    // lines on each side.
    if (!isVisible()) return {0, text().size() > kColourAtOnce ? 0 : INT_MAX};
    // Never cursorForPosition here: inside the document's change signal the
    // layout is not up to date, and asking it lays out a big script anew.
    const QTextBlock top = firstVisibleBlock();
    if (!top.isValid()) return {0, INT_MAX};
    const double spacing = std::max(1.0, QFontMetricsF(document()->defaultFont()).lineSpacing());
    const int lines = int(viewport()->height() / spacing) + 1;
    const int first = std::max(top.blockNumber() - 3, 0);
    QTextBlock last =
        document()->findBlockByNumber(std::min(top.blockNumber() + lines + 3, document()->blockCount() - 1));
    if (!last.isValid()) last = document()->lastBlock();
    return {document()->findBlockByNumber(first).position(), last.position() + last.length()};
}

void CKorvaneView::paintEvent(QPaintEvent *e) {
    // Colours reach the lines that came into view.
    {
        // Format changes made while drawing also emit contentsChange; colouring_ keeps them out of
        // the change span. The old value is restored, so nested calls keep theirs.
        const bool was = colouring_;
        colouring_ = true;
        CTextColorLayer::of(document())->drawVisible();
        colouring_ = was;
    }
    QPlainTextEdit::paintEvent(e);
}

void CKorvaneView::resizeEvent(QResizeEvent *e) {
    QPlainTextEdit::resizeEvent(e);
    if (notice_ && !notice_->isHidden()) layoutMargins();
}

QMimeData *CKorvaneView::createMimeDataFromSelection() const {
    // With soft breaks present, copied or dragged text leaves out the soft line feeds.
    if (!softBreaks_) return QPlainTextEdit::createMimeDataFromSelection();
    const QTextCursor c = textCursor();
    auto *m = new QMimeData;
    m->setText(logicalText(c.selectionStart(), c.selectionEnd()));
    return m;
}

// --- change processing ------------------------------------------------------

void CKorvaneView::onContentsChange(int pos, int removed, int added) {
    // editCount_ counts every change, including format-only ones made while colouring.
    ++editCount_;
    if (softBreaks_ && !loading_) followSoftBreaks(pos, added);
    if (colouring_) return;
    // The slices still to colour move with the text.
    if (deferredFrom_ > pos) deferredFrom_ = std::max(pos, deferredFrom_ - removed + added);
    const int newLen = int(text().size());
    const int oldLen = newLen - added + removed;
    // The span is kept as a start and the length of the unchanged tail, so it stays valid across
    // later edits on either side, and each new edit only widens it.
    if (!hasChange_) {
        hasChange_ = true;
        changeFrom_ = pos;
        changeSuffix_ = oldLen - (pos + removed);
    } else {
        changeFrom_ = std::min(changeFrom_, pos);
        changeSuffix_ = std::min(changeSuffix_, oldLen - (pos + removed));
    }
    changeSuffix_ = std::max(changeSuffix_, 0);
    changeFrom_ = std::max(changeFrom_, 0);
    if (loading_) return;
    // An undo or redo is processed at once, so prevText_ follows without recording a new entry.
    if (undoRedoRunning_) {
        processChange(true);
        return;
    }
    // While the timer runs the change waits, but redo is cleared at once because a new edit ends
    // the redo chain.
    if (typingTimer_.isActive()) {
        redo_.clear();
        typed_ = true;
        updateCommands();
    } else {
        processChange(false);
    }
}

void CKorvaneView::onTick() {
    // The change is processed only once a full tick has passed with no new typing: a tick after
    // typing marks it pending, and the next quiet tick processes it.
    if (typed_) {
        typed_ = false;
        pending_ = true;
    } else if (pending_) {
        pending_ = false;
        processChange(false);
    }
}

void CKorvaneView::processPendingChange() {
    if (!typed_ && !pending_) return;
    typed_ = pending_ = false;
    processChange(false);
}

void CKorvaneView::processChange(bool fromUndoRedo) {
    // Turns the span into an undo entry and updates prevText_. For example, prevText_ "abc" and
    // text "abXc", found by comparison, give p = 2 and s = 1, so the entry replaces "" with "X" at
    // 2.
    if (!hasChange_) return;
    hasChange_ = false;
    const QString &N = text();
    const int lo = int(prevText_.size()), ln = int(N.size());
    int p = changeFrom_, s = changeSuffix_;
    if (p + s > std::min(lo, ln)) {
        // Not a span of both texts: find it by comparing them.
        const int m = std::min(lo, ln);
        p = 0;
        while (p < m && prevText_[p] == N[p]) ++p;
        s = 0;
        while (s < m - p && prevText_[lo - 1 - s] == N[ln - 1 - s]) ++s;
    }
    if (!fromUndoRedo) {
        CTextChange change{p, prevText_.mid(p, lo - s - p), N.mid(p, ln - s - p), {}, {}};
        // Soft breaks inside the span are stored relative to p, so undo and redo can mark them
        // again.
        if (softBreaks_) {
            for (int k : prevSoft_)
                if (k >= p && k < lo - s) change.oldSoft.push_back(k - p);
            change.newSoft = softBreaksIn(p, ln - s);
        }
        // An edit that leaves both the text and the soft breaks unchanged is not recorded.
        if (change.oldText != change.newText || change.oldSoft != change.newSoft) {
            undo_.push_back(std::move(change));
            redo_.clear();
        }
    }
    // Recolouring runs before prevText_ is updated, because it is given the old text together with
    // the span.
    if (syntaxOn_) RecolorAfterEdit(this, prevText_, &colouring_, p, s, rewrittenFrom_, rewrittenTo_);
    // The previous text follows by the change alone: a copy of its own, so
    // that neither it nor the editor's text is copied whole per keystroke.
    prevText_.replace(p, lo - s - p, N.constData() + p, ln - s - p);
    if (softBreaks_) prevSoft_ = softBreaksIn(0, ln);
    // The rewritten span set by toggleComment or replaceAll applies to a single change only.
    rewrittenFrom_ = rewrittenTo_ = -1;
    if (doc_) doc_->textProcessed();
    updateCommands();
    emit textProcessed();
}

// --- undo and redo ------------------------------------------------------------

bool CKorvaneView::canUndo() const {
    // Undo is possible while typing is pending, because undoChange processes it first; redo is
    // not, because that processing clears the redo stack.
    return changePending() || !undo_.empty();
}
bool CKorvaneView::canRedo() const {
    return !changePending() && !redo_.empty();
}

void CKorvaneView::undoChange() {
    // Pending typing becomes its own entry first, so undo removes it. The reverse replacement is
    // processed at once without being recorded, and its soft breaks are marked again.
    processPendingChange();
    if (undo_.empty()) return;
    CTextChange c = std::move(undo_.back());
    undo_.pop_back();
    replaceRange(c.position, c.position + int(c.newText.size()), c.oldText, true);
    if (!c.oldSoft.empty()) {
        markSoft(c.position, c.oldSoft);
        prevSoft_ = softBreaksIn(0, int(text().size()));
    }
    redo_.push_back(std::move(c));
    updateCommands();
}

void CKorvaneView::redoChange() {
    processPendingChange();
    if (redo_.empty()) return;
    CTextChange c = std::move(redo_.back());
    redo_.pop_back();
    replaceRange(c.position, c.position + int(c.oldText.size()), c.newText, true);
    if (!c.newSoft.empty()) {
        markSoft(c.position, c.newSoft);
        prevSoft_ = softBreaksIn(0, int(text().size()));
    }
    undo_.push_back(std::move(c));
    updateCommands();
}

// --- running ----------------------------------------------------------------

void CKorvaneView::executeLine(bool runAsTyped) {
    if (textLoading_) return; // not all of the script is in yet
    // The text is the logical one, so the caret is converted to a logical position to match.
    const QString q = korvane::CurrentLineQuery(logicalText(), logicalPosition(textCursor().selectionEnd()));
    if (q.isEmpty() || !host_) return;
    if (!host_->IsConnected()) return host_->NoActiveServer();
    if (GetSettingInt(key::LogQueries)) host_->LogQuery(host_->ActiveConnectionString(), sourceTitle(), q);
    host_->RunQuery(q, 1, runAsTyped);
}

QString CKorvaneView::queryToSend() const {
    // Chooses the query in the same way as the run commands, without running it.
    const QTextCursor c = textCursor();
    if (c.hasSelection())
        return korvane::SelectionQuery(softBreaks_ ? logicalText(c.selectionStart(), c.selectionEnd())
                                                   : plainSelection(c));
    return korvane::CurrentLineQuery(logicalText(), logicalPosition(c.selectionEnd()));
}

void CKorvaneView::executeSelection(bool runAsTyped) {
    if (textLoading_) return; // not all of the script is in yet
    QString q;
    const QTextCursor c = textCursor();
    if (c.hasSelection()) {
        // With soft breaks present, the selection is taken from the logical text; otherwise the
        // control's selection is used, with its separators turned into line feeds.
        q = softBreaks_ ? logicalText(c.selectionStart(), c.selectionEnd()) : plainSelection(c);
    } else if (GetSettingInt(key::ExecuteAll)) {
        q = logicalText();
    } else {
        Prompt::info(QStringLiteral("Nothing to execute as nothing is selected.\nYou can execute whole pane "
                                    "content in such cases,\nif you'll check corresponding setting in the "
                                    "Editor tab"),
                     QStringLiteral("Tolvex"), this);
        return;
    }
    q = korvane::SelectionQuery(q);
    if (q.isEmpty() || !host_) return;
    if (!host_->IsConnected()) return host_->NoActiveServer();
    if (GetSettingInt(key::LogQueries)) host_->LogQuery(host_->ActiveConnectionString(), sourceTitle(), q);
    host_->RunQuery(q, 1, runAsTyped);
}

void CKorvaneView::executeStatement(bool runAsTyped) {
    if (textLoading_) return; // not all of the script is in yet
    // Uses the caret rather than the selection end, and returns without telling the host when
    // there is no connection.
    const QString q = korvane::StatementQuery(logicalText(), logicalPosition(textCursor().position()));
    if (q.isEmpty() || !host_ || !host_->IsConnected()) return;
    if (GetSettingInt(key::LogQueries)) host_->LogQuery(host_->ActiveConnectionString(), sourceTitle(), q);
    host_->RunQuery(q, 1, runAsTyped);
}

void CKorvaneView::toggleComment() {
    // Typing is processed before and after the replacement, so the toggle becomes an undo entry of
    // its own. The rewritten span limits recolouring to the lines that changed.
    processPendingChange();
    QTextCursor c = textCursor();
    const auto t = korvane::ToggleComment(text(), c.selectionStart(), c.selectionEnd());
    if (!t) return;
    const bool hadSelection = c.hasSelection();
    const int caret = c.position();
    const int delta = int(t->text.size()) - (t->to - t->from);
    rewrittenFrom_ = t->from;
    rewrittenTo_ = t->from + int(t->text.size());
    replaceRange(t->from, t->to, t->text, false);
    processPendingChange();
    // The lines stay selected; a caret stays on its line.
    QTextCursor sel = textCursor();
    if (hadSelection) {
        sel.setPosition(t->from);
        sel.setPosition(t->from + int(t->text.size()), QTextCursor::KeepAnchor);
    } else {
        // A caret after the block's start moves by the change in length, clamped to the block. For
        // example, a caret at 7 in a line starting at 5 that gains a "/" moves to 8.
        sel.setPosition(
            std::clamp(caret + (caret > t->from ? delta : 0), t->from, t->from + int(t->text.size())));
    }
    setTextCursor(sel);
}

// --- find and replace --------------------------------------------------------

void CKorvaneView::openFindDialog(bool replace) {
    CFindReplaceDialog::instance(window())->showFor(this, replace);
}

bool CKorvaneView::findNext(bool backward) {
    // Searches forward from the selection end or backward from its start. A backward match is
    // selected from its end, so the caret sits at its start.
    const FindOptions &o = CFindReplaceDialog::lastOptions();
    if (o.what.isEmpty()) {
        openFindDialog(false);
        return false;
    }
    const QTextCursor c = textCursor();
    const FindMatch m =
        korvane::FindIn(text(), o, backward ? c.selectionStart() : c.selectionEnd(), backward);
    if (!m.found()) {
        Prompt::info(QStringLiteral("Cannot find \"%1\".").arg(o.what), QStringLiteral("Find"), this);
        return false;
    }
    QTextCursor sel = textCursor();
    sel.setPosition(backward ? m.start + m.length : m.start);
    sel.setPosition(backward ? m.start : m.start + m.length, QTextCursor::KeepAnchor);
    setTextCursor(sel);
    ensureCursorVisible();
    return true;
}

void CKorvaneView::replaceCurrent() {
    replaceSelectedMatch();
    findNext(false);
}

bool CKorvaneView::replaceSelectedMatch() {
    // Replaces only when the selection is exactly a match for the current options; otherwise
    // nothing changes.
    const FindOptions &o = CFindReplaceDialog::lastOptions();
    const QTextCursor c = textCursor();
    const bool match = c.hasSelection() && korvane::IsMatchAt(text(), o, c.selectionStart(),
                                                              c.selectionEnd() - c.selectionStart());
    if (match) {
        processPendingChange();
        const int start = c.selectionStart();
        const QString with = korvane::ReplacementAt(text(), o, start, c.selectionEnd() - start);
        replaceRange(start, c.selectionEnd(), with, false);
        processPendingChange();
        QTextCursor after = textCursor();
        after.setPosition(start + int(with.size()));
        setTextCursor(after);
    }
    return match;
}

int CKorvaneView::replaceAll() {
    // Shrinks the replacement to the span between the common prefix and suffix. For example,
    // replacing "." with "-" in "a.b.c" gives p = 1 and s = 1, so ".b." is replaced with "-b-".
    const FindOptions &o = CFindReplaceDialog::lastOptions();
    processPendingChange();
    const QString &t = text();
    const auto [out, count] = korvane::ReplaceAllIn(t, o);
    if (count == 0) {
        Prompt::info(QStringLiteral("Cannot find \"%1\".").arg(o.what), QStringLiteral("Replace"), this);
        return 0;
    }
    // One step over the span from the first match to the end of the last.
    const int n = int(t.size()), m = int(out.size());
    int p = 0;
    while (p < n && p < m && t[p] == out[p]) ++p;
    int s = 0;
    while (s < n - p && s < m - p && t[n - 1 - s] == out[m - 1 - s]) ++s;
    rewrittenFrom_ = p;
    rewrittenTo_ = m - s;
    replaceRange(p, n - s, out.mid(p, m - s - p), false);
    processPendingChange();
    return count;
}

// --- colours ------------------------------------------------------------------

void CKorvaneView::fullRecolor() {
    // A big text: the part on screen is coloured now, the rest in slices
    // while the event loop turns, so a large script opens at once.
    const bool defer = syntaxOn_ && text().size() > kColourAtOnce;
    deferredFrom_ = -1;
    deferTimer_.stop();
    const QString now = FullRecolor(this, syntaxOn_ && !defer, &colouring_, critical_);
    // A previous text that holds the same keeps its own buffer (sharing the
    // editor's, the next key would copy it whole).
    if (prevText_.size() != now.size() || prevText_ != now) prevText_ = now;
    hasChange_ = false;
    if (defer) {
        // Colours the text from the first visible block to 4096 characters past the start of the
        // last visible block right away.
        const int first = cursorForPosition(QPoint(0, 0)).block().position();
        const int last =
            cursorForPosition(QPoint(viewport()->width(), viewport()->height())).block().position();
        colourRange(first, last + 4096);
        // The slices then cover the whole text from its start, the visible part included.
        deferredFrom_ = 0;
        deferTimer_.start();
    }
    // Marks and the bracket pair are backgrounds of their own: put them back.
    const QString marked = marked_;
    if (!marked.isEmpty()) {
        CSyntaxHighlighting h(this, &colouring_);
        h.MarkOccurrences(marked, FontsColors().color(ceMarkedTextBackground), 0, -1, -1, 1, 0);
    }
    showBracketPair();
}

void CKorvaneView::colourRange(int from, int to) {
    // The modified flag is put back, so colouring never counts as an edit.
    const bool modified = document()->isModified();
    {
        CSyntaxHighlighting h(this, &colouring_);
        h.ColorText(from, std::min(to, int(text().size())));
        h.ApplyRegions();
    }
    document()->setModified(modified);
}

void CKorvaneView::colourNextSlice() {
    if (deferredFrom_ < 0) return;
    const int n = int(text().size());
    if (!syntaxOn_ || deferredFrom_ >= n) {
        deferredFrom_ = -1;
        deferTimer_.stop();
        return;
    }
    // Whole lines, about a slice's worth.
    int to = std::min(n, deferredFrom_ + kColourSlice);
    while (to < n && text()[to] != u'\n') ++to;
    colourRange(deferredFrom_, to);
    deferredFrom_ = to + 1;
}

void CKorvaneView::setCriticalBackground(const QColor &colour) {
    // An unchanged colour needs no recolour.
    if (colour == critical_) return;
    critical_ = colour;
    fullRecolor();
}

void CKorvaneView::setSyntaxHighlighting(bool on) {
    processPendingChange();
    syntaxOn_ = on;
    fullRecolor();
    updateCommands();
}

void CKorvaneView::setLineWrapping(bool on) {
    wrapOn_ = on;
    setLineWrapMode(on ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    updateCommands();
}

// --- connection -----------------------------------------------------------------

void CKorvaneView::activated() {
    if (!host_) return;
    // The first activation records the host's current connection; later ones, with
    // SwitchConnections set, reconnect the host to this view's connection.
    const QString active = host_->ActiveConnectionString();
    if (connection_.isEmpty()) {
        connection_ = active;
    } else if (GetSettingInt(key::SwitchConnections) && connection_ != active) {
        host_->ConnectToServer(connection_);
    }
}

void CKorvaneView::focusInEvent(QFocusEvent *e) {
    QPlainTextEdit::focusInEvent(e);
    // The commands are refreshed so they reflect this view's state.
    updateCommands();
}

// --- drops and the context menu ---------------------------------------------------

void CKorvaneView::dragEnterEvent(QDragEnterEvent *e) {
    // Dragged URLs are accepted so the files can be opened; any other drag goes to the editor as
    // text.
    if (e->mimeData()->hasUrls()) {
        e->acceptProposedAction();
        return;
    }
    QPlainTextEdit::dragEnterEvent(e);
}

void CKorvaneView::dragMoveEvent(QDragMoveEvent *e) {
    if (e->mimeData()->hasUrls()) {
        e->acceptProposedAction();
        return;
    }
    QPlainTextEdit::dragMoveEvent(e);
}

void CKorvaneView::dropEvent(QDropEvent *e) {
    if (e->mimeData()->hasUrls()) {
        QStringList paths;
        // Only local files are opened, yet the drop is accepted even when none are found.
        for (const QUrl &u : e->mimeData()->urls())
            if (u.isLocalFile()) paths << u.toLocalFile();
        if (!paths.isEmpty() && host_) host_->OpenFiles(paths);
        e->acceptProposedAction();
        return;
    }
    QPlainTextEdit::dropEvent(e);
}

} // namespace tolvex
