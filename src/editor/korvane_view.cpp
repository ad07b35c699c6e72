#include "editor/korvane_view.h"

#include "base/settings.h"
#include "editor/korvane_doc.h"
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

namespace {

bool isBreak(QChar c) {
    return c == u'\n' || c == u'\r';
}
bool isBlank(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}
// Trims blanks, tabs, CR and LF at both ends.
QString trimBlanks(const QString &s) {
    int a = 0, b = int(s.size());
    while (a < b && isBlank(s[a])) ++a;
    while (b > a && isBlank(s[b - 1])) --b;
    return s.mid(a, b - a);
}
// Trims every character of set at both ends.
QString trimSet(const QString &s, QStringView set) {
    int a = 0, b = int(s.size());
    while (a < b && set.contains(s[a])) ++a;
    while (b > a && set.contains(s[b - 1])) --b;
    return s.mid(a, b - a);
}
// A selection as the control reports it, with line feeds between lines.
QString plainSelection(const QTextCursor &c) {
    QString s = c.selectedText();
    for (QChar &ch : s)
        if (ch == QChar::ParagraphSeparator || ch == QChar::LineSeparator) ch = u'\n';
    return s;
}
int lineStartOf(QStringView t, int i) {
    i = std::clamp(i, 0, int(t.size()));
    while (i > 0 && !isBreak(t[i - 1])) --i;
    return i;
}

constexpr QStringView kIdentifierStops = u" \n\r\t`{}[]!@#$%^&*()+-=/?\\|~<>'\":;,";
constexpr QStringView kHelpTrim = u" \n\r\t`{}[]!@#$%^&*()_+-=/?\\|~<>'\":;,";

} // namespace

namespace korvane {

QString CurrentLineQuery(QStringView text, int c) {
    const int n = int(text.size());
    int end = n;
    if (c >= 0 && c < n)
        for (int i = c; i < n; ++i)
            if (isBreak(text[i])) {
                end = i;
                break;
            }
    int start = end;
    while (start > 0 && !isBreak(text[start - 1])) --start;
    QString line = text.mid(start, end - start).toString();
    line.replace(u'\v', u' ');
    return line.trimmed();
}

QString SelectionQuery(const QString &selection) {
    QString q = selection;
    q.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    for (QChar &ch : q) {
        if (ch == u'\r' || ch == QChar::ParagraphSeparator || ch == QChar::LineSeparator) ch = u'\n';
        if (ch == u'\v') ch = u' ';
    }
    return q.trimmed();
}

QString IdentifierAt(QStringView text, int caret) {
    const int n = int(text.size());
    caret = std::clamp(caret, 0, n);
    const int lo = std::max(0, caret - 1000), hi = std::min(n, caret + 1000);
    int a = caret, b = caret;
    while (a > lo && !kIdentifierStops.contains(text[a - 1])) --a;
    while (b < hi && !kIdentifierStops.contains(text[b])) ++b;
    QString id = text.mid(a, b - a).toString();
    int i = 0;
    while (i < id.size() && (id[i].isDigit() || id[i] == u'_')) ++i;
    id.remove(0, i);
    while (id.size() > 1 && id[0] == u'.' && (id[1].isDigit() || id[1] == u'_')) {
        int k = 1;
        while (k < id.size() && (id[k].isDigit() || id[k] == u'_')) ++k;
        id.remove(0, k);
    }
    return id;
}

QString CopyAsStringText(const QString &selection) {
    QString s = trimBlanks(selection);
    s.replace(u'\\', QStringLiteral("\\\\"));
    s.replace(u'"', QStringLiteral("\\\""));
    return u'"' + s + u'"';
}

QString UrlEncode(const QString &text) {
    static const QString special = QStringLiteral("%=\"<>\\^[]`+$,@:;/!#?&'");
    QString out;
    out.reserve(text.size() * 3);
    for (QChar ch : text) {
        const ushort u = ch.unicode();
        if (special.contains(ch) || (u >= 1 && u <= 32) || (u >= 124 && u <= 255))
            out += QStringLiteral("%%1").arg(u, 2, 16, QLatin1Char('0')).toUpper();
        else
            out += ch;
    }
    return out;
}

QString CopyAsUrlText(const QString &selection, const QString &connection) {
    // Host and port: the first two fields of the connection string after its
    // first character (the backquote); empty fields are skipped. The
    // credentials that follow are never used.
    const QStringList fields = connection.mid(1).split(u':', Qt::SkipEmptyParts);
    const QString host = fields.value(0), port = fields.value(1);
    QString url = QStringLiteral("http://") + host;
    if (!port.isEmpty()) url += u':' + port;
    return url + u'?' + UrlEncode(trimBlanks(selection));
}

QString HelpAddress(const QString &rawWord, bool fromSelection, const QString &identifier,
                    const QString &helpUrl, const QString &altHelpUrl) {
    QString word = trimSet(rawWord, kHelpTrim);
    if (const int blank = int(word.indexOf(u' ')); blank >= 0) word = word.mid(blank + 1);
    if (const int bq = int(word.indexOf(u'`')); bq >= 0) word = word.left(bq);
    QString base = helpUrl;
    if (!altHelpUrl.trimmed().isEmpty() && !IsQKeyword(word)) {
        base = altHelpUrl.trimmed();
        if (!fromSelection) word = identifier;
    }
    // The word goes into the address percent-encoded, so that it can never
    // change the address's structure.
    QString address = base + QString::fromLatin1(QUrl::toPercentEncoding(word));
    while (address.endsWith(u'/')) address.chop(1);
    return address;
}

std::pair<int, int> FindBracketPair(QStringView t, int caret) {
    static constexpr QStringView opens = u"([{", closes = u")]}";
    const int n = int(t.size());
    auto isBracket = [&](int i) {
        return i >= 0 && i < n && (opens.contains(t[i]) || closes.contains(t[i]));
    };
    int at = -1;
    if (isBracket(caret))
        at = caret;
    else if (isBracket(caret - 1))
        at = caret - 1;
    if (at < 0) return {-1, -1};
    const QChar c = t[at];
    if (const int k = int(opens.indexOf(c)); k >= 0) {
        const QChar partner = closes[k];
        int depth = 0;
        for (int i = at + 1; i < n; ++i) {
            if (t[i] == c)
                ++depth;
            else if (t[i] == partner) {
                if (depth == 0) return {at, i};
                --depth;
            }
        }
    } else {
        const QChar partner = opens[closes.indexOf(c)];
        int depth = 0;
        for (int i = at - 1; i >= 0; --i) {
            if (t[i] == c)
                ++depth;
            else if (t[i] == partner) {
                if (depth == 0) return {i, at};
                --depth;
            }
        }
    }
    return {-1, -1};
}

QString CaretStatusText(int line, int column, int row) {
    return QStringLiteral("Ln %1  Ch %2 Row %3").arg(line).arg(column).arg(row);
}

} // namespace korvane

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
    connect(settings::notifier(), &settings::Notifier::written, this, [this](const QString &name) {
        if (settings::is(name, key::TypingDelayMS)) restartTypingTimer();
    });
    fileCheckTimer_.setInterval(500);
    connect(&fileCheckTimer_, &QTimer::timeout, this, [this] {
        if (doc_) doc_->checkFile();
    });
    fileCheckTimer_.start();
    createCommands();
    fullRecolor();
}

CKorvaneView::~CKorvaneView() = default;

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
    if (q.isEmpty() || !host_ || !host_->IsConnected()) return;
    if (GetSettingInt(key::LogQueries)) host_->LogQuery(host_->ActiveConnectionString(), sourceTitle(), q);
    host_->RunQuery(q, 1, runAsTyped);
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
    if (q.isEmpty() || !host_ || !host_->IsConnected()) return;
    if (GetSettingInt(key::LogQueries)) host_->LogQuery(host_->ActiveConnectionString(), sourceTitle(), q);
    host_->RunQuery(q, 1, runAsTyped);
}

// --- keys -------------------------------------------------------------------

namespace {
// Keys that reach only the editor's commands, never the window's shortcuts.
bool isEditorKey(const QKeyEvent *e) {
    const auto mods = e->modifiers() & ~Qt::KeypadModifier;
    const int k = e->key();
    const bool ctrl = mods & Qt::ControlModifier, alt = mods & Qt::AltModifier;
    if (k == Qt::Key_F1 && !ctrl && !alt) return true;
    if (k == Qt::Key_Tab || k == Qt::Key_Backtab) return !ctrl && !alt;
    if (alt && !ctrl && k == Qt::Key_Backspace) return true;
    if (!ctrl || alt) return false;
    switch (k) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_E:
    case Qt::Key_L:
    case Qt::Key_W:
    case Qt::Key_Y:
    case Qt::Key_Z:
    case Qt::Key_Q:
    case Qt::Key_D:
    case Qt::Key_M:
    case Qt::Key_G:
    case Qt::Key_U:
    case Qt::Key_BracketRight:
    case Qt::Key_BraceRight:
    case Qt::Key_1:
    case Qt::Key_2:
    case Qt::Key_5:
    case Qt::Key_B:
    case Qt::Key_R:
    case Qt::Key_Equal:
        return true;
    default:
        return false;
    }
}
} // namespace

bool CKorvaneView::event(QEvent *e) {
    if (e->type() == QEvent::ShortcutOverride && isEditorKey(static_cast<QKeyEvent *>(e))) {
        e->accept();
        return true;
    }
    return QPlainTextEdit::event(e);
}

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
    c.setPosition(stop, extend ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor);
    setTextCursor(c);
    return true;
}

void CKorvaneView::keyPressEvent(QKeyEvent *e) {
    const auto mods = e->modifiers() & ~Qt::KeypadModifier;
    const bool ctrl = mods & Qt::ControlModifier, shift = mods & Qt::ShiftModifier,
               alt = mods & Qt::AltModifier;
    const int k = e->key();
    if (ctrl && !alt) {
        switch (k) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            executeLine(shift);
            return;
        case Qt::Key_E:
            executeSelection(shift);
            return;
        case Qt::Key_Z:
            if (shift)
                redoChange();
            else
                undoChange();
            return;
        case Qt::Key_Y:
            redoChange();
            return;
        case Qt::Key_M:
            markSelectionOrIdentifier(false);
            return;
        case Qt::Key_G:
            goToLineDialog();
            return;
        case Qt::Key_U:
            setSyntaxHighlighting(!syntaxOn_);
            return;
        case Qt::Key_L:
            setLineWrapping(!wrapOn_);
            return;
        case Qt::Key_W:
            addWatch();
            return;
        case Qt::Key_Q:
            quickWatch();
            return;
        case Qt::Key_D:
            lookupInNamespaces();
            return;
        case Qt::Key_BracketRight:
        case Qt::Key_BraceRight:
            if (shift || k == Qt::Key_BraceRight)
                selectToMatchingBracket();
            else
                goToMatchingBracket();
            return;
        case Qt::Key_1:
        case Qt::Key_2:
        case Qt::Key_5:
        case Qt::Key_B:
        case Qt::Key_R:
        case Qt::Key_Equal:
            return; // no paragraph or character formatting in a q editor
        case Qt::Key_Right:
        case Qt::Key_Left:
            if (wordMove(k == Qt::Key_Right, shift)) return;
            break;
        default:
            break;
        }
    }
    if (alt && !ctrl && k == Qt::Key_Backspace) {
        undoChange();
        return;
    }
    if (!ctrl && !alt) {
        if (k == Qt::Key_F1) {
            showHelp();
            return;
        }
        if (k == Qt::Key_Tab || k == Qt::Key_Backtab) {
            tabKey(k == Qt::Key_Backtab || shift);
            return;
        }
        if (shift && (k == Qt::Key_Return || k == Qt::Key_Enter)) return; // no soft line breaks
    }
    QPlainTextEdit::keyPressEvent(e);
}

// --- Tab and Shift+Tab --------------------------------------------------------

void CKorvaneView::tabKey(bool unindent) {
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
    if (total == 0) return;
    rewrittenFrom_ = ws;
    rewrittenTo_ = ws + int(out.size());
    replaceRange(ws, b, out, false);
    int newStart = a == ws ? a : std::max(ws, a + firstDelta);
    int newEnd = std::max(newStart, b + total);
    QTextCursor sel = textCursor();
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
    const int line = c.blockNumber() + 1, column = c.positionInBlock() + 1;
    if (line != caretLine_ || column != caretColumn_) {
        caretLine_ = line, caretColumn_ = column;
        emit caretMoved(line, column);
    }
    highlightBrackets(false);
    if (!c.hasSelection() && GetSettingInt(key::WordHighlight)) markSelectionOrIdentifier(true);
    updateCommands();
}

void CKorvaneView::highlightBrackets(bool force) {
    const QTextCursor c = textCursor();
    std::pair<int, int> pair{-1, -1};
    if (!c.hasSelection())
        pair = korvane::FindBracketPair(text(), c.position());
    else if (!force)
        return;
    if (!force && pair.first == bracketOpen_ && pair.second == bracketClose_) return;
    clearBracketHighlight();
    bracketOpen_ = pair.first, bracketClose_ = pair.second;
    showBracketPair();
}

void CKorvaneView::clearBracketHighlight() {
    if (bracketOpen_ < 0) return;
    const int n = int(text().size());
    const int d = std::abs(n - bracketLength_);
    const int from = std::clamp(bracketOpen_ - d, 0, n), to = std::clamp(bracketClose_ + 1 + d, 0, n);
    bracketOpen_ = bracketClose_ = -1;
    CSyntaxHighlighting h(this, &colouring_);
    h.SetBackground(from, to, 0, 1, 0);
    if (!marked_.isEmpty())
        h.MarkOccurrences(marked_, FontsColors().color(ceMarkedTextBackground), 0, from, to, 1, 0);
}

void CKorvaneView::showBracketPair() {
    if (bracketOpen_ < 0) return;
    const int n = int(text().size());
    if (bracketClose_ >= n) {
        bracketOpen_ = bracketClose_ = -1;
        return;
    }
    const CFontsColors &fc = FontsColors();
    CSyntaxHighlighting h(this, &colouring_);
    h.SetBackground(bracketOpen_, bracketOpen_ + 1, fc.color(ceBracketsBackground), 0, 0);
    h.SetBackground(bracketClose_, bracketClose_ + 1, fc.color(ceBracketsBackground), 0, 0);
    if (bracketClose_ > bracketOpen_ + 1)
        h.SetBackground(bracketOpen_ + 1, bracketClose_, fc.color(ceBracketsContentBackground), 0, 0);
    if (!marked_.isEmpty())
        h.MarkOccurrences(marked_, fc.color(ceMarkedTextBackground), 0, bracketOpen_, bracketClose_ + 1, 1,
                          0);
    bracketLength_ = n;
}

void CKorvaneView::goToMatchingBracket() {
    if (bracketOpen_ < 0) return;
    QTextCursor c = textCursor();
    const int caret = c.position();
    // In front of the partner of the bracket at the caret.
    const bool atOpen = caret == bracketOpen_ || caret == bracketOpen_ + 1;
    const bool atClose = caret == bracketClose_ || caret == bracketClose_ + 1;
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
    h.MarkOccurrences(s, 0, 1, -1, -1, 1, 0);
}

void CKorvaneView::markSelectionOrIdentifier(bool automatic) {
    const QTextCursor c = textCursor();
    const QString candidate = c.hasSelection() ? trimBlanks(plainSelection(c)) : identifierAtCaret();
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
    if (dlg.exec() != QDialog::Accepted || dlg.line() <= 0) return;
    gotoHistory_ = CDlgGotoLine::AddToHistory(gotoHistory_, dlg.combo()->currentText().trimmed());
    goToLine(dlg.line());
}

// --- hand-offs --------------------------------------------------------------

void CKorvaneView::lookupInNamespaces() {
    if (!host_ || !host_->HasNamespaceLookup()) return;
    const QString name = trimBlanks(selectionOrIdentifier());
    if (name.isEmpty()) return;
    if (!host_->LookupInNamespaces(name)) host_->LookupInNamespaces(QStringLiteral(".q.") + name);
}

void CKorvaneView::addWatch() {
    if (!host_ || !host_->HasWatchPane()) return;
    QString name = selectionOrIdentifier();
    int i = 0;
    while (i < name.size() && name[i] == u'_') ++i;
    name.remove(0, i);
    if (!name.isEmpty()) host_->AddWatch(name);
}

void CKorvaneView::quickWatch() {
    if (!host_ || !host_->HasQuickWatch() || !host_->IsConnected()) return;
    host_->QuickWatch(selectionOrIdentifier());
}

// --- colours ------------------------------------------------------------------

void CKorvaneView::fullRecolor() {
    prevText_ = FullRecolor(this, syntaxOn_, &colouring_, critical_);
    hasChange_ = false;
    // Marks and the bracket pair are backgrounds of their own: put them back.
    const QString marked = marked_;
    if (!marked.isEmpty()) {
        CSyntaxHighlighting h(this, &colouring_);
        h.MarkOccurrences(marked, FontsColors().color(ceMarkedTextBackground), 0, -1, -1, 1, 0);
    }
    showBracketPair();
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

void CKorvaneView::createCommands() {
    struct Spec {
        const char *name;
        const char *text;
        const char *keys;
        std::function<void()> run;
        bool checkable;
    };
    const Spec specs[] = {
        {"ExecuteLine", "Execute Line", "Ctrl+Return", [this] { executeLine(false); }, false},
        {"ExecuteSelection", "Execute Selection", "Ctrl+E", [this] { executeSelection(false); }, false},
        {"QuickWatch", "Quick Watch", "Ctrl+Q", [this] { quickWatch(); }, false},
        {"AddWatch", "Add Watch", "Ctrl+W", [this] { addWatch(); }, false},
        {"LookupInNamespaces", "Lookup in Namespaces", "Ctrl+D", [this] { lookupInNamespaces(); }, false},
        {"MarkSelection", "Mark selection/identifier", "Ctrl+M", [this] { markSelectionOrIdentifier(false); },
         false},
        {"CopyAsString", "Copy as String->Handle", "", [this] { copyAsStringHandle(); }, false},
        {"CopyAsURL", "Copy as URL", "", [this] { copyAsUrl(); }, false},
        {"GoToLine", "Go to line", "Ctrl+G", [this] { goToLineDialog(); }, false},
        {"GoToMatchingBracket", "Go to matching bracket", "Ctrl+]", [this] { goToMatchingBracket(); }, false},
        {"SyntaxHighlight", "Syntax Highlight", "Ctrl+U", [this] { setSyntaxHighlighting(!syntaxOn_); },
         true},
        {"LineWrapping", "Line Wrapping", "Ctrl+L", [this] { setLineWrapping(!wrapOn_); }, true},
        {"Undo", "Undo", "Ctrl+Z", [this] { undoChange(); }, false},
        {"Redo", "Redo", "Ctrl+Y", [this] { redoChange(); }, false},
        {"QHelp", "q help", "F1", [this] { showHelp(); }, false},
        {"Cut", "Cu&t", "Ctrl+X", [this] { cut(); }, false},
        {"Copy", "&Copy", "Ctrl+C", [this] { copy(); }, false},
        {"Paste", "&Paste", "Ctrl+V", [this] { paste(); }, false},
        {"SelectAll", "Select &All", "Ctrl+A", [this] { selectAll(); }, false},
    };
    for (const Spec &s : specs) {
        auto *a = new QAction(QString::fromUtf8(s.text), this);
        a->setObjectName(QString::fromUtf8(s.name));
        // Shown in menus; the keys themselves are handled by the editor.
        if (*s.keys) a->setShortcut(QKeySequence(QString::fromUtf8(s.keys)));
        a->setShortcutContext(Qt::WidgetShortcut);
        a->setCheckable(s.checkable);
        connect(a, &QAction::triggered, this, s.run);
        commands_.push_back(a);
    }
    updateCommands();
}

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
    if (QAction *a = command(QStringLiteral("SyntaxHighlight"))) a->setChecked(syntaxOn_);
    if (QAction *a = command(QStringLiteral("LineWrapping"))) a->setChecked(wrapOn_);
    const bool sel = textCursor().hasSelection();
    set("Cut", sel);
    set("Copy", sel);
}

void CKorvaneView::contextMenuEvent(QContextMenuEvent *e) {
    updateCommands();
    QMenu menu(this);
    for (const char *name : {"QuickWatch", "AddWatch", "LookupInNamespaces", "MarkSelection", "",
                             "CopyAsString", "CopyAsURL", "", "Cut", "Copy", "Paste", "SelectAll"}) {
        if (!*name)
            menu.addSeparator();
        else
            menu.addAction(command(QString::fromLatin1(name)));
    }
    menu.exec(e->globalPos());
}

// --- Go to line dialog --------------------------------------------------------------

CDlgGotoLine::CDlgGotoLine(int lineCount, int currentLine, const QString &history, QWidget *parent)
    : QDialog(parent), lineCount_(lineCount) {
    setObjectName(QStringLiteral("DlgGotoLine"));
    setWindowTitle(QStringLiteral("Go to line"));
    auto *layout = new QVBoxLayout(this);
    auto *label = new QLabel(QStringLiteral("Line number (1 - %1):").arg(lineCount), this);
    label->setObjectName(QStringLiteral("LineLabel"));
    combo_ = new QComboBox(this);
    combo_->setObjectName(QStringLiteral("LineCombo"));
    combo_->setEditable(true);
    combo_->setInsertPolicy(QComboBox::NoInsert);
    combo_->lineEdit()->setMaxLength(6);
    for (const QString &h : history.split(u';', Qt::SkipEmptyParts)) combo_->addItem(h);
    combo_->setEditText(QString::number(currentLine));
    label->setBuddy(combo_);
    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(label);
    layout->addWidget(combo_);
    layout->addWidget(buttons_);
    connect(buttons_, &QDialogButtonBox::accepted, this, [this] {
        if (okEnabled()) accept();
    });
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(combo_, &QComboBox::editTextChanged, this, &CDlgGotoLine::validate);
    validate();
    combo_->lineEdit()->selectAll();
}

int CDlgGotoLine::line() const {
    bool ok = false;
    const int n = combo_->currentText().trimmed().toInt(&ok);
    return ok && n > 0 && n <= lineCount_ ? n : 0;
}

bool CDlgGotoLine::okEnabled() const {
    return buttons_->button(QDialogButtonBox::Ok)->isEnabled();
}

void CDlgGotoLine::validate() {
    buttons_->button(QDialogButtonBox::Ok)->setEnabled(line() > 0);
}

QString CDlgGotoLine::AddToHistory(const QString &history, const QString &entry) {
    if (entry.isEmpty()) return history;
    const QString h = history.isEmpty() ? QStringLiteral(";") : history;
    if (h.contains(u';' + entry + u';')) return h;
    return h + entry + u';';
}

} // namespace tolvex
