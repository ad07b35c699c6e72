// CKorvaneView: the q source editor. A plain-text control that runs the
// current line or the selection on the active server, keeps its own undo
// and redo (one step per typing burst), indents blocks with Tab and
// Shift+Tab, highlights matching brackets, marks identifiers, opens q help,
// copies the selection as a q string or as an address of the server's HTTP
// interface, and remembers the connection it belongs to.
//
// Colours come from the presentation layer of CSyntaxHighlighting; after an
// edit only the window around the change is recoloured.
#pragma once

#include "editor/korvane_view_host.h"

#include <QColor>
#include <QDialog>
#include <QPlainTextEdit>
#include <QString>
#include <QTimer>
#include <functional>
#include <optional>
#include <vector>

class QAction;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QMimeData;
class QTextBlock;

namespace tolvex {

class CKorvaneDoc;
class CLookupListBox;
class CLineNumberGutter;

// One undoable change: at position, oldText was replaced by newText.
struct CTextChange {
    int position = 0;
    QString oldText;
    QString newText;
    // Line feeds of oldText and newText (offsets) that were soft breaks of a
    // line shown wrapped, so that undo and redo put them back as such.
    std::vector<int> oldSoft, newSoft;
};

// The pure rules behind the commands, reachable without a widget.
namespace korvane {

// The query of Execute Line for the caret (or selection end) c: the line
// holding c, vertical tabs as blanks, trimmed.
QString CurrentLineQuery(QStringView text, int c);
// The query of Execute Statement for the caret c: the whole q statement
// holding it, as q reads a script: the line that starts it and the lines
// that continue it (those starting with a blank or tab), without comment
// lines; trimmed. Empty on a comment or blank line.
QString StatementQuery(QStringView text, int c);
// Toggle comment over the lines of a selection: "/" in front of every
// non-blank line, or taken away when every one has it. The lines from
// `from` to `to` (a line start and a line end) become `text`.
struct ToggledComment {
    int from;
    int to;
    QString text;
};
std::optional<ToggledComment> ToggleComment(QStringView text, int selStart, int selEnd);
// The query of Execute Selection: line breaks as line feeds, vertical tabs
// as blanks, trimmed.
QString SelectionQuery(const QString &selection);
// The identifier at the caret: dotted names stay whole (.z.ts, .Q.en);
// leading digits and underscores are dropped.
QString IdentifierAt(QStringView text, int caret);
// The selection as a q string literal.
QString CopyAsStringText(const QString &selection);
// The selection as an address of the q process's HTTP interface.
QString CopyAsUrlText(const QString &selection, const QString &connection);
// Percent-encoding of Copy as URL.
QString UrlEncode(const QString &text);
// The q help address for a word (the selection when fromSelection, else the
// word at the caret by the control's word breaks); identifier is the
// identifier at the caret.
QString HelpAddress(const QString &word, bool fromSelection, const QString &identifier,
                    const QString &helpUrl, const QString &altHelpUrl);
// The bracket pair at the caret (the character after it first, then the
// one before), as {open, close}; {-1, -1} when none.
std::pair<int, int> FindBracketPair(QStringView text, int caret);
// The status bar text of the caret pane.
QString CaretStatusText(int line, int column, int row);

} // namespace korvane

class CKorvaneView : public QPlainTextEdit {
    Q_OBJECT
  public:
    explicit CKorvaneView(EditorHost *host, QWidget *parent = nullptr);
    ~CKorvaneView() override;

    EditorHost *host() const { return host_; }
    void setHost(EditorHost *host) { host_ = host; }
    CKorvaneDoc *korvaneDoc() const { return doc_; }
    // The line numbers on the left.
    CLineNumberGutter *gutter() const { return gutter_; }
    void setKorvaneDoc(CKorvaneDoc *doc) { doc_ = doc; }
    // The document's title without the modified mark ("" without one).
    QString sourceTitle() const;

    // The whole text as the editor holds it (line feeds between lines, a
    // line shown wrapped has one at each of its wraps).
    const QString &text() const;
    // Replaces the whole text as the first content of the editor: no undo
    // history (it starts afresh), not modified, full recolour.
    void setInitialText(const QString &text);
    // Replaces the whole text in one undoable step, keeping the selection
    // where it still fits.
    void replaceAllText(const QString &text);

    // Very long lines. Laying out, colouring and editing a line costs time
    // in proportion to its length, so a line longer than kLongLineLimit
    // characters given to setInitialText or replaceAllText is shown wrapped:
    // in lines of at most that many characters whose ends are soft breaks,
    // and a notice above the text says so. Soft breaks are not part of the
    // script: logicalText, the queries run, copies and saves leave them out.
    // Typing within a wrapped line keeps its breaks; deleting one joins the
    // two parts.
    static constexpr int kLongLineLimit = 2000;
    // The text with the soft breaks left out, from..to of text().
    QString logicalText() const;
    QString logicalText(int from, int to) const;
    // The same for any text as long as text() (the raw text, say).
    QString dropSoftBreaks(QStringView shown, int from, int to) const;
    // Whether the script (the document's raw text with the soft breaks left
    // out, line and paragraph separators as line feeds) is `script`,
    // compared block by block without a copy of the whole text.
    bool scriptEquals(QStringView script) const;
    // A position of text() as a position of logicalText().
    int logicalPosition(int pos) const;
    // Whether the line of this block ends in a soft break.
    static bool EndsSoft(const QTextBlock &block);
    // Whether some line is shown wrapped (the text has soft breaks).
    bool hasSoftBreaks() const { return softBreaks_; }
    // Counts the changes of the text (any change, processed or not).
    quint64 editCount() const { return editCount_; }
    // The number of lines shown wrapped at the last load (0: none).
    int wrappedLines() const { return wrappedLines_; }
    QLabel *longLineNotice() const { return notice_; }
    // The text as lines of at most `limit` characters: the positions (in the
    // result) of the breaks added, ascending. Pure, for tests.
    static QString WrapLongLines(const QString &text, int limit, std::vector<int> *softBreaks,
                                 int *wrappedLines = nullptr, int *longest = nullptr);

    // Opening a big file without stalling the window: beginLoading empties
    // the editor, makes it read-only and says that `what` is opening;
    // loadInSlices then puts in the text (as setWrappedText would show it:
    // `shown` with its soft breaks) a slice per turn of the event loop,
    // saying how far it got, and ends as setInitialText does before calling
    // done. cancelLoading drops what is still to come.
    static constexpr int kLoadSlice = 256 * 1024;
    void beginLoading(const QString &what);
    void loadInSlices(QString shown, std::vector<int> soft, int wrapped, int longest,
                      std::function<void()> done);
    void cancelLoading();
    bool loadingText() const { return textLoading_; }

    // What Execute Selection (with a selection) or Execute Line (without)
    // would send; empty when that is nothing.
    QString queryToSend() const;
    // Commands.
    void executeLine(bool runAsTyped = false);
    void executeSelection(bool runAsTyped = false);
    void executeStatement(bool runAsTyped = false);
    // Comments or uncomments the selected lines (the caret's line) in one
    // undoable step.
    void toggleComment();
    // Find and Replace with the options of the last search: the dialog,
    // the next (or previous) match selected, the selected match replaced
    // (then the next one found), every match replaced in one undoable step.
    void openFindDialog(bool replace);
    bool findNext(bool backward);
    void replaceCurrent();
    // Replaces the selection when it is a match of the last find options;
    // false when it is not.
    bool replaceSelectedMatch();
    int replaceAll();
    void undoChange();
    void redoChange();
    bool canUndo() const;
    bool canRedo() const;
    void tabKey(bool unindent);
    void markSelectionOrIdentifier(bool automatic = false);
    void goToMatchingBracket();
    void selectToMatchingBracket();
    void showHelp();
    QString helpAddress() const;
    void copyAsStringHandle();
    void copyAsUrl();
    void goToLineDialog();
    void goToLine(int line);
    void lookupInNamespaces();
    void addWatch();
    void quickWatch();
    // Ctrl+Space: the auto-complete list for the word at the caret.
    void autoComplete();
    CLookupListBox *lookupList() const { return lookup_; }
    void setSyntaxHighlighting(bool on);
    bool syntaxHighlighting() const { return syntaxOn_; }
    void setLineWrapping(bool on);
    bool lineWrapping() const { return wrapOn_; }
    // The selection, or the identifier at the caret.
    QString selectionOrIdentifier() const;
    QString identifierAtCaret() const;

    // Colours. A text longer than kColourAtOnce is coloured on screen first
    // and the rest in slices of about kColourSlice characters.
    void fullRecolor();
    static constexpr int kColourAtOnce = 256 * 1024;
    static constexpr int kColourSlice = 128 * 1024;
    // Slices still to colour (for tests).
    bool colouringPending() const { return deferredFrom_ >= 0; }
    // An invalid colour: the schema's Background.
    void setCriticalBackground(const QColor &colour);
    // The current fonts and colours with this background: always a full
    // recolour, even when the background stays.
    void applyColours(const QColor &critical);
    // Whether a settings name holds a font, a colour or "Keywords are bold".
    static bool IsFontOrColourKey(const QString &name);

    // The connection this editor belongs to.
    QString connectionString() const { return connection_; }
    void setConnectionString(const QString &connection) { connection_ = connection; }
    // The editor became the active view.
    void activated();

    // Caret line and column, both from 1.
    int caretLine() const { return caretLine_; }
    int caretColumn() const { return caretColumn_; }

    // State, for the commands' enabled states and for tests.
    std::pair<int, int> bracketPair() const { return {bracketOpen_, bracketClose_}; }
    const QString &markedString() const { return marked_; }
    const std::vector<CTextChange> &undoList() const { return undo_; }
    const std::vector<CTextChange> &redoList() const { return redo_; }
    bool changePending() const { return typed_ || pending_; }
    // Processes a change that waits for the typing delay.
    void processPendingChange();
    // Restarts the typing timer with TypingDelayMS (after the settings
    // changed).
    void restartTypingTimer();
    // The Go to line history: entries enclosed in semicolons.
    const QString &gotoHistory() const { return gotoHistory_; }

    // The editor's commands by object name ("ExecuteLine", "Undo", ...),
    // with their enabled and checked states kept up to date.
    QAction *command(const QString &name) const;
    void updateCommands();

  signals:
    void caretMoved(int line, int column);
    // A processed change (after the typing delay).
    void textProcessed();

  protected:
    bool event(QEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void contextMenuEvent(QContextMenuEvent *e) override;
    void dragEnterEvent(QDragEnterEvent *e) override;
    void dragMoveEvent(QDragMoveEvent *e) override;
    void dropEvent(QDropEvent *e) override;
    void focusInEvent(QFocusEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    void paintEvent(QPaintEvent *e) override;
    QMimeData *createMimeDataFromSelection() const override;

  private:
    void onContentsChange(int pos, int removed, int added);
    void onTick();
    void onSelectionChanged();
    void processChange(bool fromUndoRedo);
    void replaceRange(int start, int end, const QString &text, bool fromUndoRedo);
    void highlightBrackets(bool force);
    void clearBracketHighlight();
    void showBracketPair();
    void unmark(const QString &s);
    bool wordMove(bool right, bool extend);
    void createCommands();
    void colourRange(int from, int to);
    void colourNextSlice();
    // Puts text in place of start .. end with long lines wrapped.
    void setWrappedText(int start, int end, const QString &text, bool initial);
    void followSoftBreaks(int pos, int added);
    // The soft breaks of text() from .. to - 1, as offsets from `from`.
    std::vector<int> softBreaksIn(int from, int to) const;
    void markSoft(int at, const std::vector<int> &offsets);
    void layoutMargins();
    void loadNextSlice();
    void showWrapNotice(int wrapped, int longest);
    // The positions on screen and a few lines around them (all of a small
    // text while the editor is hidden). Asked while the document reports a
    // change, so it needs no layout: from the first block shown, as many
    // blocks as the viewport has lines (a block takes at least one).
    std::pair<int, int> shownRange() const;

    CKorvaneDoc *doc_ = nullptr; // a child of the view
    CLineNumberGutter *gutter_ = nullptr;
    EditorHost *host_;
    QString prevText_;
    bool colouring_ = false;
    bool syntaxOn_ = true;
    bool wrapOn_ = true;
    std::vector<CTextChange> undo_, redo_;
    bool typed_ = false, pending_ = false;
    bool undoRedoRunning_ = false;
    bool loading_ = false;
    // The span of the changes since the last processing: from changeFrom_
    // to changeSuffix_ characters before the end.
    bool hasChange_ = false;
    int changeFrom_ = 0, changeSuffix_ = 0;
    int rewrittenFrom_ = -1, rewrittenTo_ = -1;
    int bracketOpen_ = -1, bracketClose_ = -1, bracketLength_ = 0;
    QString marked_;
    QString connection_;
    QColor critical_;
    int caretLine_ = 1, caretColumn_ = 1;
    QString gotoHistory_;
    QTimer typingTimer_;
    QTimer fileCheckTimer_;
    QTimer colourTimer_;
    QTimer deferTimer_;
    int deferredFrom_ = -1; // the start of what is still to colour, -1: nothing
    std::vector<QAction *> commands_;
    CLookupListBox *lookup_ = nullptr; // a child of the view
    bool softBreaks_ = false;          // some line was shown wrapped since the text was set
    std::vector<int> prevSoft_;        // the soft breaks of prevText_
    int wrappedLines_ = 0;
    QLabel *notice_ = nullptr;
    int gutterWidth_ = 0;
    quint64 editCount_ = 0;
    // A text being opened in slices.
    bool textLoading_ = false, readOnlyBeforeLoading_ = false;
    QString loadWhat_, loadText_;
    std::vector<int> loadSoft_;
    int loadAt_ = 0, loadWrapped_ = 0, loadLongest_ = 0;
    std::function<void()> loadDone_;
    QTimer loadTimer_;
};

// The Go to line dialog.
class CDlgGotoLine : public QDialog {
    Q_OBJECT
  public:
    CDlgGotoLine(int lineCount, int currentLine, const QString &history, QWidget *parent = nullptr);
    // The line entered, 0 when not valid.
    int line() const;
    QComboBox *combo() const { return combo_; }
    bool okEnabled() const;
    // The history with the accepted entry added (once per distinct text).
    static QString AddToHistory(const QString &history, const QString &entry);

  private:
    void validate();
    int lineCount_;
    QComboBox *combo_;
    QDialogButtonBox *buttons_;
};

} // namespace tolvex
