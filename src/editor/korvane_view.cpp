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

namespace tolvex {

using namespace korvane_text;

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
    CTextColorLayer::of(document());
    connect(document(), &QTextDocument::contentsChange, this, &CKorvaneView::onContentsChange);
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, &CKorvaneView::onSelectionChanged);
    connect(this, &QPlainTextEdit::selectionChanged, this, &CKorvaneView::onSelectionChanged);
    connect(&typingTimer_, &QTimer::timeout, this, &CKorvaneView::onTick);
    restartTypingTimer();
    // Stored fonts and colours reach the open editor, whichever dialog
    // stored them: one full recolour after a batch of writes.
    colourTimer_.setSingleShot(true);
    colourTimer_.setInterval(0);
    connect(&colourTimer_, &QTimer::timeout, this, [this] {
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
    lookup_->setPrepare([this]() -> CompletionSource * {
        processPendingChange();
        return host_ ? host_->Completions() : nullptr;
    });
    gutter_ = new CLineNumberGutter(this, [this](int w) { setViewportMargins(w, 0, 0, 0); });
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
    processPendingChange();
    critical_ = critical;
    fullRecolor();
}

QString CKorvaneView::sourceTitle() const {
    return doc_ ? doc_->baseTitle() : windowTitle();
}

const QString &CKorvaneView::text() const {
    return CTextColorLayer::of(document())->text();
}

void CKorvaneView::restartTypingTimer() {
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
    loading_ = true;
    setPlainText(t);
    loading_ = false;
    hasChange_ = typed_ = pending_ = false;
    undo_.clear();
    redo_.clear();
    document()->setModified(false);
    fullRecolor();
}

void CKorvaneView::replaceAllText(const QString &t) {
    QTextCursor c = textCursor();
    const int anchor = c.anchor(), pos = c.position();
    replaceRange(0, int(text().size()), t, false);
    const int n = int(text().size());
    c = textCursor();
    c.setPosition(std::min(anchor, n));
    c.setPosition(std::min(pos, n), QTextCursor::KeepAnchor);
    setTextCursor(c);
}

// Replaces start .. end - 1 with text as one change.
void CKorvaneView::replaceRange(int start, int end, const QString &t, bool fromUndoRedo) {
    const bool updates = viewport()->updatesEnabled();
    viewport()->setUpdatesEnabled(false);
    undoRedoRunning_ = fromUndoRedo;
    QTextCursor c(document());
    c.beginEditBlock();
    c.setPosition(start);
    c.setPosition(end, QTextCursor::KeepAnchor);
    c.insertText(t);
    c.endEditBlock();
    undoRedoRunning_ = false;
    if (fromUndoRedo) {
        QTextCursor caret = textCursor();
        caret.setPosition(start + int(t.size()));
        setTextCursor(caret);
    }
    viewport()->setUpdatesEnabled(updates);
}

// --- change processing ------------------------------------------------------

void CKorvaneView::onContentsChange(int pos, int removed, int added) {
    if (colouring_) return;
    // The slices still to colour move with the text.
    if (deferredFrom_ > pos) deferredFrom_ = std::max(pos, deferredFrom_ - removed + added);
    const int newLen = int(text().size());
    const int oldLen = newLen - added + removed;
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
    if (undoRedoRunning_) {
        processChange(true);
        return;
    }
    if (typingTimer_.isActive()) {
        redo_.clear();
        typed_ = true;
        updateCommands();
    } else {
        processChange(false);
    }
}

void CKorvaneView::onTick() {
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
        CTextChange change{p, prevText_.mid(p, lo - s - p), N.mid(p, ln - s - p)};
        if (change.oldText != change.newText) {
            undo_.push_back(std::move(change));
            redo_.clear();
        }
    }
    if (syntaxOn_) RecolorAfterEdit(this, prevText_, &colouring_, p, s, rewrittenFrom_, rewrittenTo_);
    // The previous text follows by the change alone: a copy of its own, so
    // that neither it nor the editor's text is copied whole per keystroke.
    prevText_.replace(p, lo - s - p, N.constData() + p, ln - s - p);
    rewrittenFrom_ = rewrittenTo_ = -1;
    if (doc_) doc_->textProcessed();
    updateCommands();
    emit textProcessed();
}

// --- undo and redo ------------------------------------------------------------

bool CKorvaneView::canUndo() const {
    return changePending() || !undo_.empty();
}
bool CKorvaneView::canRedo() const {
    return !changePending() && !redo_.empty();
}

void CKorvaneView::undoChange() {
    processPendingChange();
    if (undo_.empty()) return;
    CTextChange c = std::move(undo_.back());
    undo_.pop_back();
    replaceRange(c.position, c.position + int(c.newText.size()), c.oldText, true);
    redo_.push_back(std::move(c));
    updateCommands();
}

void CKorvaneView::redoChange() {
    processPendingChange();
    if (redo_.empty()) return;
    CTextChange c = std::move(redo_.back());
    redo_.pop_back();
    replaceRange(c.position, c.position + int(c.oldText.size()), c.newText, true);
    undo_.push_back(std::move(c));
    updateCommands();
}

// --- running ----------------------------------------------------------------

void CKorvaneView::executeLine(bool runAsTyped) {
    const QString q = korvane::CurrentLineQuery(text(), textCursor().selectionEnd());
    if (q.isEmpty() || !host_) return;
    if (!host_->IsConnected()) return host_->NoActiveServer();
    if (GetSettingInt(key::LogQueries)) host_->LogQuery(host_->ActiveConnectionString(), sourceTitle(), q);
    host_->RunQuery(q, 1, runAsTyped);
}

QString CKorvaneView::queryToSend() const {
    const QTextCursor c = textCursor();
    if (c.hasSelection()) return korvane::SelectionQuery(plainSelection(c));
    return korvane::CurrentLineQuery(text(), c.selectionEnd());
}

void CKorvaneView::executeSelection(bool runAsTyped) {
    QString q;
    const QTextCursor c = textCursor();
    if (c.hasSelection()) {
        q = plainSelection(c);
    } else if (GetSettingInt(key::ExecuteAll)) {
        q = text();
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
    const QString q = korvane::StatementQuery(text(), textCursor().position());
    if (q.isEmpty() || !host_ || !host_->IsConnected()) return;
    if (GetSettingInt(key::LogQueries)) host_->LogQuery(host_->ActiveConnectionString(), sourceTitle(), q);
    host_->RunQuery(q, 1, runAsTyped);
}

void CKorvaneView::toggleComment() {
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
    const FindOptions &o = CFindReplaceDialog::lastOptions();
    const QTextCursor c = textCursor();
    if (c.hasSelection() &&
        korvane::IsMatchAt(text(), o, c.selectionStart(), c.selectionEnd() - c.selectionStart())) {
        processPendingChange();
        const int start = c.selectionStart();
        replaceRange(start, c.selectionEnd(), o.with, false);
        processPendingChange();
        QTextCursor after = textCursor();
        after.setPosition(start + int(o.with.size()));
        setTextCursor(after);
    }
    findNext(false);
}

int CKorvaneView::replaceAll() {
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
    prevText_ = FullRecolor(this, syntaxOn_ && !defer, &colouring_, critical_);
    hasChange_ = false;
    if (defer) {
        const int first = cursorForPosition(QPoint(0, 0)).block().position();
        const int last =
            cursorForPosition(QPoint(viewport()->width(), viewport()->height())).block().position();
        colourRange(first, last + 4096);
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
    const QString active = host_->ActiveConnectionString();
    if (connection_.isEmpty()) {
        connection_ = active;
    } else if (GetSettingInt(key::SwitchConnections) && connection_ != active) {
        host_->ConnectToServer(connection_);
    }
}

void CKorvaneView::focusInEvent(QFocusEvent *e) {
    QPlainTextEdit::focusInEvent(e);
    updateCommands();
}

// --- drops and the context menu ---------------------------------------------------

void CKorvaneView::dragEnterEvent(QDragEnterEvent *e) {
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
        for (const QUrl &u : e->mimeData()->urls())
            if (u.isLocalFile()) paths << u.toLocalFile();
        if (!paths.isEmpty() && host_) host_->OpenFiles(paths);
        e->acceptProposedAction();
        return;
    }
    QPlainTextEdit::dropEvent(e);
}

} // namespace tolvex
