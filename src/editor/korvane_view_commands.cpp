/*
 * Implements the keyboard, selection and command side of the q source editor view. A key press
 * goes first to the lookup list, then to the editor command table, then to a backtick-aware
 * Ctrl+Left/Right move, and finally to QPlainTextEdit. Selection changes report the caret's line
 * and column, refresh the bracket-pair and marked-word highlighting, and update which commands are
 * enabled. Bracket and mark highlighting share bracketOpen_, bracketClose_, bracketLength_ and
 * marked_. Each highlighting pass goes through CSyntaxHighlighting, which is given colouring_, and
 * onSelectionChanged returns early while that flag is set. Commands that hand words to the host
 * first check host_ and its Has* answers.
 */
#include "editor/korvane_text.h"
#include "editor/korvane_view.h"

#include "base/settings.h"
#include "editor/editor_commands.h"
#include "editor/korvane_doc.h"
#include "editor/lookup_list_box.h"
#include "ui/color_layer.h"
#include "ui/fonts_colors.h"
#include "ui/prompt.h"
#include "ui/q_tokenizer.h"
#include "ui/syntax_highlighting.h"
#include "ui/window_lifetime.h"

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

// --- keys -------------------------------------------------------------------

bool CKorvaneView::event(QEvent *e) {
    // The editor's keys reach its own commands, never the window's shortcuts.
    if (e->type() == QEvent::ShortcutOverride && (EditorCommandForKey(static_cast<QKeyEvent *>(e)) ||
                                                  lookup_->wantsKey(static_cast<QKeyEvent *>(e)))) {
        // Accepting the ShortcutOverride makes Qt deliver the key to the editor as a KeyPress
        // instead of firing a window shortcut bound to the same key.
        e->accept();
        return true;
    }
    if (e->type() == QEvent::KeyPress) {
        // The auto-complete list follows every keystroke as it is typed.
        const bool done = QPlainTextEdit::event(e);
        // This runs after the base handler, so the lookup list sees the document with the
        // keystroke already applied.
        lookup_->editorKeyDone(static_cast<QKeyEvent *>(e));
        return done;
    }
    return QPlainTextEdit::event(e);
}

// Stops a word move at the first backtick between the caret and the place where Qt's own word move
// would land. For example, if the caret is at 0, Qt would land at 4, and t[1] is a backtick, the
// caret goes to 1. It returns false when there is no backtick in that span, so the caller falls
// back to the default move.
bool CKorvaneView::wordMove(bool right, bool extend) {
    QTextCursor c = textCursor();
    const int caret = c.position();
    QTextCursor probe = c;
    probe.clearSelection();
    probe.movePosition(right ? QTextCursor::NextWord : QTextCursor::PreviousWord);
    const int target = probe.position();
    const QString &t = text();
    int stop = -1;
    if (right) {
        // Starting one past the caret keeps a backtick right at the caret from stopping a
        // rightward move in place. The leftward scan includes the target itself.
        for (int i = caret + 1; i < target; ++i)
            if (t[i] == u'`') {
                stop = i;
                break;
            }
    } else {
        for (int i = caret - 1; i >= target; --i)
            if (t[i] == u'`') {
                stop = i;
                break;
            }
    }
    if (stop < 0) return false;
    // Keeping the anchor lets Shift extend the selection to the stop.
    c.setPosition(stop, extend ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor);
    setTextCursor(c);
    return true;
}

void CKorvaneView::keyPressEvent(QKeyEvent *e) {
    // The lookup list gets the first claim on every key and may consume it.
    if (lookup_->editorKeyPress(e)) return;
    if (const EditorCommand *c = EditorCommandForKey(e)) {
        c->run(*this, e);
        return;
    }
    // The keypad flag is dropped so keypad arrows behave like the main arrows. Alt combinations
    // are left to the default handler.
    const auto mods = e->modifiers() & ~Qt::KeypadModifier;
    if ((mods & Qt::ControlModifier) && !(mods & Qt::AltModifier) &&
        (e->key() == Qt::Key_Right || e->key() == Qt::Key_Left)) {
        if (wordMove(e->key() == Qt::Key_Right, mods & Qt::ShiftModifier)) return;
    }
    QPlainTextEdit::keyPressEvent(e);
}

// --- Tab and Shift+Tab --------------------------------------------------------

void CKorvaneView::tabKey(bool unindent) {
    // If the selection holds no line break, Tab inserts n spaces at the caret, and insertText
    // replaces any selection. Shift+Tab removes blanks only when the caret sits inside the line's
    // leading whitespace. Otherwise every line from the first selected one up to b is indented or
    // unindented.
    const int n = GetSettingInt(key::SpacesInTab);
    QTextCursor c = textCursor();
    const int a = c.selectionStart(), b = c.selectionEnd();
    const bool caretAtStart = c.position() == a && c.hasSelection();
    const QString &t = text();
    bool multi = false;
    for (int i = a; i < b; ++i)
        if (isBreak(t[i])) {
            multi = true;
            break;
        }
    if (!multi) {
        if (!unindent) {
            if (n > 0) c.insertText(QString(n, u' '));
            return;
        }
        const int caret = c.position();
        const int ls = lineStartOf(t, caret);
        // Shift+Tab does nothing if a non-blank character lies between the line start and the
        // caret.
        for (int i = ls; i < caret; ++i)
            if (t[i] != u' ' && t[i] != u'\t') return;
        int first = ls;
        while (first < t.size() && (t[first] == u' ' || t[first] == u'\t')) ++first;
        int k = 0;
        while (k < n && first - k - 1 >= ls) ++k;
        if (k == 0) return;
        QTextCursor del(document());
        del.setPosition(first - k);
        del.setPosition(first, QTextCursor::KeepAnchor);
        del.removeSelectedText();
        return;
    }
    // The rebuilt text runs from the start of the first selected line to b, so anything after b on
    // the last line is left as it is.
    const int ws = lineStartOf(t, a);
    const QString block = t.mid(ws, b - ws);
    QString out;
    out.reserve(block.size() + block.size() / 8 + n);
    int firstDelta = 0, total = 0;
    bool firstLine = true;
    int i = 0;
    while (i < block.size()) {
        int e = i;
        while (e < block.size() && !isBreak(block[e])) ++e;
        // Each line carries its own line break, so the pieces join back into the same line
        // structure.
        if (e < block.size()) ++e; // the line with its line break
        QStringView line = QStringView(block).mid(i, e - i);
        int delta = 0;
        if (!unindent) {
            if (n > 0) out += QString(n, u' ');
            delta = std::max(n, 0);
            out += line;
        } else {
            int k = 0;
            while (k < n && k < line.size() && line[k] == u' ') ++k;
            out += line.mid(k);
            delta = -k;
        }
        if (firstLine) firstDelta = delta;
        firstLine = false;
        total += delta;
        i = e;
    }
    // With no net change, for example Shift+Tab on lines without leading spaces, no edit is made.
    if (total == 0) return;
    // These record the span now covered by the rewritten text.
    rewrittenFrom_ = ws;
    rewrittenTo_ = ws + int(out.size());
    replaceRange(ws, b, out, false);
    // A selection that began at a line start stays there. Otherwise its start moves by the first
    // line's change but never before the line start. For example, with ws=0, a=2 and n=4, Tab
    // gives 6 and Shift+Tab gives max(0,-2)=0. The end moves by the total change.
    int newStart = a == ws ? a : std::max(ws, a + firstDelta);
    int newEnd = std::max(newStart, b + total);
    QTextCursor sel = textCursor();
    // If the caret was at the start of the selection, it is put back at the start.
    if (caretAtStart) {
        sel.setPosition(newEnd);
        sel.setPosition(newStart, QTextCursor::KeepAnchor);
    } else {
        sel.setPosition(newStart);
        sel.setPosition(newEnd, QTextCursor::KeepAnchor);
    }
    setTextCursor(sel);
}

// --- brackets and marks -------------------------------------------------------

void CKorvaneView::onSelectionChanged() {
    if (colouring_) return;
    const QTextCursor c = textCursor();
    // Line and column are 1-based, and caretMoved is emitted only when one of them changes.
    const int line = c.blockNumber() + 1, column = c.positionInBlock() + 1;
    if (line != caretLine_ || column != caretColumn_) {
        caretLine_ = line, caretColumn_ = column;
        emit caretMoved(line, column);
    }
    highlightBrackets(false);
    // Automatic word marking happens only with no selection and with the WordHighlight setting on.
    if (!c.hasSelection() && GetSettingInt(key::WordHighlight)) markSelectionOrIdentifier(true);
    updateCommands();
}

// With a selection, the highlight is left alone unless force is set. In that case the pair becomes
// -1,-1 and the old highlight is cleared.
void CKorvaneView::highlightBrackets(bool force) {
    const QTextCursor c = textCursor();
    std::pair<int, int> pair{-1, -1};
    if (!c.hasSelection())
        pair = korvane::FindBracketPair(text(), c.position());
    else if (!force)
        return;
    // An unchanged pair is not repainted.
    if (!force && pair.first == bracketOpen_ && pair.second == bracketClose_) return;
    clearBracketHighlight();
    bracketOpen_ = pair.first, bracketClose_ = pair.second;
    showBracketPair();
}

void CKorvaneView::clearBracketHighlight() {
    if (bracketOpen_ < 0) return;
    const int n = int(text().size());
    // bracketLength_ is the text length when the pair was painted. The cleared span is widened by
    // the change in length and clamped to the text, so the coloured positions are still covered
    // after edits moved them. For example, a pair at 10 and 20 painted at length 100 is cleared
    // over 7 to 24 at length 103.
    const int d = std::abs(n - bracketLength_);
    const int from = std::clamp(bracketOpen_ - d, 0, n), to = std::clamp(bracketClose_ + 1 + d, 0, n);
    bracketOpen_ = bracketClose_ = -1;
    CSyntaxHighlighting h(this, &colouring_);
    h.SetBackground(from, to, 0, 1, 0);
    // Clearing the background also drops mark colours, so occurrences of marked_ inside the
    // cleared span are painted again.
    if (!marked_.isEmpty())
        h.MarkOccurrences(marked_, FontsColors().color(ceMarkedTextBackground), 0, from, to, 1, 0);
}

void CKorvaneView::showBracketPair() {
    if (bracketOpen_ < 0) return;
    const int n = int(text().size());
    // If the text shrank below the closing bracket, the pair is forgotten unpainted.
    if (bracketClose_ >= n) {
        bracketOpen_ = bracketClose_ = -1;
        return;
    }
    const CFontsColors &fc = FontsColors();
    CSyntaxHighlighting h(this, &colouring_);
    h.SetBackground(bracketOpen_, bracketOpen_ + 1, fc.color(ceBracketsBackground), 0, 0);
    h.SetBackground(bracketClose_, bracketClose_ + 1, fc.color(ceBracketsBackground), 0, 0);
    // The content band is painted only when something lies between the brackets.
    if (bracketClose_ > bracketOpen_ + 1)
        h.SetBackground(bracketOpen_ + 1, bracketClose_, fc.color(ceBracketsContentBackground), 0, 0);
    // Marks are painted again over the pair so they stay visible above the bracket backgrounds.
    if (!marked_.isEmpty())
        h.MarkOccurrences(marked_, fc.color(ceMarkedTextBackground), 0, bracketOpen_, bracketClose_ + 1, 1,
                          0);
    // This records the length that clearBracketHighlight later compares against.
    bracketLength_ = n;
}

void CKorvaneView::goToMatchingBracket() {
    if (bracketOpen_ < 0) return;
    QTextCursor c = textCursor();
    const int caret = c.position();
    // In front of the partner of the bracket at the caret.
    const bool atOpen = caret == bracketOpen_ || caret == bracketOpen_ + 1;
    const bool atClose = caret == bracketClose_ || caret == bracketClose_ + 1;
    // For "()" at 5 and 6: caret 5 jumps to 6, caret 7 jumps to 5, and caret 6, which is next to
    // both, jumps to 5.
    int target = bracketClose_;
    if (atClose && !atOpen)
        target = bracketOpen_;
    else if (atClose && atOpen)
        target = caret == bracketClose_ ? bracketOpen_ : bracketClose_;
    c.setPosition(target);
    setTextCursor(c);
}

void CKorvaneView::selectToMatchingBracket() {
    if (bracketOpen_ < 0) return;
    const int caret = textCursor().position();
    // Near the closing bracket, the selection runs from after it back to the opening one, leaving
    // the caret at the opening bracket. Otherwise the caret ends after the closing bracket.
    const bool nearClose = std::abs(caret - bracketClose_) <= 1;
    QTextCursor c = textCursor();
    if (nearClose) {
        c.setPosition(bracketClose_ + 1);
        c.setPosition(bracketOpen_, QTextCursor::KeepAnchor);
    } else {
        c.setPosition(bracketOpen_);
        c.setPosition(bracketClose_ + 1, QTextCursor::KeepAnchor);
    }
    setTextCursor(c);
}

void CKorvaneView::unmark(const QString &s) {
    CSyntaxHighlighting h(this, &colouring_);
    // Removes the marking of s with the same call used for painting, passing no colour.
    h.MarkOccurrences(s, 0, 1, -1, -1, 1, 0);
}

void CKorvaneView::markSelectionOrIdentifier(bool automatic) {
    const QTextCursor c = textCursor();
    const QString candidate = c.hasSelection() ? trimBlanks(plainSelection(c)) : identifierAtCaret();
    // If there is no selection and no identifier at the caret, any existing mark is removed.
    if (candidate.isEmpty()) {
        if (!marked_.isEmpty()) {
            unmark(marked_);
            marked_.clear();
            showBracketPair();
        }
        return;
    }
    if (automatic && candidate == marked_) return;
    const QString old = marked_;
    if (!old.isEmpty()) {
        unmark(old);
        marked_.clear();
        showBracketPair();
    }
    if (candidate == old) return;
    marked_ = candidate;
    CSyntaxHighlighting h(this, &colouring_);
    h.MarkOccurrences(marked_, FontsColors().color(ceMarkedTextBackground), 0, -1, -1, 1, 0);
}

QString CKorvaneView::identifierAtCaret() const {
    return korvane::IdentifierAt(text(), textCursor().position());
}

QString CKorvaneView::selectionOrIdentifier() const {
    const QTextCursor c = textCursor();
    return c.hasSelection() ? plainSelection(c) : identifierAtCaret();
}

// --- help, copy formats, go to line ---------------------------------------------

QString CKorvaneView::helpAddress() const {
    QTextCursor c = textCursor();
    const bool fromSelection = c.hasSelection();
    QString word;
    if (fromSelection) {
        word = plainSelection(c);
    } else {
        // Without a selection, the word comes from Qt's WordUnderCursor. Both the word and the
        // identifier at the caret go to HelpAddress with the two help URL settings.
        c.select(QTextCursor::WordUnderCursor);
        word = plainSelection(c);
    }
    return korvane::HelpAddress(word, fromSelection, identifierAtCaret(), GetSettingString(key::HelpURL),
                                GetSettingString(key::AltHelpURL));
}

void CKorvaneView::showHelp() {
    QDesktopServices::openUrl(QUrl(helpAddress(), QUrl::TolerantMode));
}

void CKorvaneView::copyAsStringHandle() {
    QGuiApplication::clipboard()->setText(korvane::CopyAsStringText(plainSelection(textCursor())));
}

void CKorvaneView::copyAsUrl() {
    // Without a host, the URL is built with an empty connection string.
    const QString connection = host_ ? host_->ActiveConnectionString() : QString();
    QGuiApplication::clipboard()->setText(korvane::CopyAsUrlText(plainSelection(textCursor()), connection));
}

void CKorvaneView::goToLine(int line) {
    QTextBlock b = document()->findBlockByNumber(std::clamp(line, 1, document()->blockCount()) - 1);
    QTextCursor c = textCursor();
    c.setPosition(b.position());
    setTextCursor(c);
    centerCursor();
}

void CKorvaneView::goToLineDialog() {
    CDlgGotoLine dlg(document()->blockCount(), caretLine_, gotoHistory_, this);
    // On cancel or a non-positive line, the history is left unchanged.
    if (dlg.exec() != QDialog::Accepted || dlg.line() <= 0) return;
    gotoHistory_ = CDlgGotoLine::AddToHistory(gotoHistory_, dlg.combo()->currentText().trimmed());
    goToLine(dlg.line());
}

// --- hand-offs --------------------------------------------------------------

void CKorvaneView::lookupInNamespaces() {
    if (!host_ || !host_->HasNamespaceLookup()) return;
    const QString name = trimBlanks(selectionOrIdentifier());
    if (name.isEmpty()) return;
    // If the plain name is not found, the lookup is retried with the .q. prefix.
    if (!host_->LookupInNamespaces(name)) host_->LookupInNamespaces(QStringLiteral(".q.") + name);
}

void CKorvaneView::addWatch() {
    if (!host_ || !host_->HasWatchPane()) return;
    QString name = selectionOrIdentifier();
    // Leading underscores are stripped, so "__x" becomes "x", and a name made only of underscores
    // adds nothing.
    int i = 0;
    while (i < name.size() && name[i] == u'_') ++i;
    name.remove(0, i);
    if (!name.isEmpty()) host_->AddWatch(name);
}

void CKorvaneView::autoComplete() {
    lookup_->autoComplete();
}

void CKorvaneView::quickWatch() {
    // Quick Watch also needs an open connection, unlike AddWatch.
    if (!host_ || !host_->HasQuickWatch() || !host_->IsConnected()) return;
    host_->QuickWatch(selectionOrIdentifier());
}

// --- commands and the context menu ---------------------------------------------

void CKorvaneView::createCommands() {
    for (const EditorCommand &c : EditorCommands()) {
        if (!*c.spec.text) continue; // key rules only
        auto *a = new QAction(QString::fromUtf8(c.spec.text), this);
        a->setObjectName(QString::fromLatin1(c.spec.id));
        // Shown in menus; the keys themselves are handled by the editor.
        a->setShortcuts(CommandKeys(c.spec));
        a->setShortcutContext(Qt::WidgetShortcut);
        a->setCheckable(c.spec.checkable);
        // The lambda holds its own copy of the run function and passes no key event.
        const auto run = c.run;
        connect(a, &QAction::triggered, this, [this, run] { run(*this, nullptr); });
        commands_.push_back(a);
    }
    // The enabled and checked state is set once all actions exist.
    updateCommands();
}

// Looks up the action by its object name, which is the spec id. Returns null when there is none,
// and the setter in updateCommands then skips it.
QAction *CKorvaneView::command(const QString &name) const {
    for (QAction *a : commands_)
        if (a->objectName() == name) return a;
    return nullptr;
}

void CKorvaneView::updateCommands() {
    auto set = [this](const char *name, bool enabled) {
        if (QAction *a = command(QString::fromLatin1(name))) a->setEnabled(enabled);
    };
    set("QuickWatch", host_ && host_->HasQuickWatch() && host_->IsConnected());
    set("AddWatch", host_ && host_->HasWatchPane());
    set("LookupInNamespaces", host_ && host_->HasNamespaceLookup());
    set("GoToMatchingBracket", bracketOpen_ >= 0);
    set("Undo", canUndo());
    set("Redo", canRedo());
    // The checkable actions mirror the current syntax and wrap flags.
    if (QAction *a = command(QStringLiteral("SyntaxHighlight"))) a->setChecked(syntaxOn_);
    if (QAction *a = command(QStringLiteral("LineWrapping"))) a->setChecked(wrapOn_);
    const bool sel = textCursor().hasSelection();
    set("EditCut", sel);
    set("EditCopy", sel);
}

void CKorvaneView::contextMenuEvent(QContextMenuEvent *e) {
    // Refreshes the enabled state so the menu matches the current selection and host.
    updateCommands();
    auto *menu = new QMenu(this);
    int section = 0;
    for (const EditorCommand &c : EditorCommands()) {
        if (!(c.spec.places & InEditorMenu)) continue;
        // A separator goes between sections, but never at the top of the menu.
        if (!menu->isEmpty() && c.spec.section != section) menu->addSeparator();
        section = c.spec.section;
        menu->addAction(command(QString::fromLatin1(c.spec.id)));
    }
    RunContextMenu(menu, e->globalPos());
}

} // namespace tolvex
