// COutputWnd: the "Output" docking pane with its "Console", "Table" and
// "Results" tabs. The console keeps a transcript of the queries run and
// their results, trimmed to the last few queries; the Results tab holds the
// last text whole and colours it when it is q code; the Table tab is the
// result grid.
#pragma once

#include "kdb/core/k.h"
#include "kdb/k_result.h"
#include "results/console_transcript.h"

#include <QDockWidget>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <functional>

class QMenu;
class QSyntaxHighlighter;
class QTabWidget;

namespace tolvex {

class ActiveConnection;
class COutputTable;
class CommandTable;

// The commands of the context menu of the Console and Results tabs (menu
// names "console" and "results", the tabs' dump names).
namespace output_commands {
inline constexpr char Copy[] = "OutputCopy";
inline constexpr char Clear[] = "OutputClear";
inline constexpr char CopySymbolList[] = "OutputCopySymbolList";
inline constexpr char SendResultToInstance[] = "ResultsSendToInstance";
inline constexpr char SaveToBinary[] = "ResultsSaveToBinary";
inline constexpr char LoadFromBinary[] = "ResultsLoadFromBinary";
} // namespace output_commands

// The Console tab: plain, read-only, both scroll bars.
class COutputEdit : public QPlainTextEdit {
    Q_OBJECT
  public:
    explicit COutputEdit(QWidget *parent = nullptr);
    // The colour of error results in the transcript.
    void setErrorColour(const QColor &colour);

  private:
    QSyntaxHighlighter *errors_;
};

// The Results tab: rich text, read-only, wrapped at the window edge.
class COutputREdit : public QTextEdit {
    Q_OBJECT
  public:
    explicit COutputREdit(QWidget *parent = nullptr);
};

class COutputWnd : public QDockWidget {
    Q_OBJECT
  public:
    // Tab ids, in the order the tabs appear: Console, Table, Results.
    enum TabId { NoTab = 0, TableTab = 2, ConsoleTab = 3, ResultsTab = 4 };

    explicit COutputWnd(QWidget *parent = nullptr);
    ~COutputWnd() override;

    // The most characters of the Results text that the Results tab shows:
    // as much as a wrapping text widget lays out at once. A longer text is
    // cut at a line end before it, and a last line says where.
    static constexpr qsizetype ResultsShownLimit = 200000;
    // The text the Results tab shows for the Results text; whole is false
    // for the text of a result that was itself cut (its length is then not
    // that of the result's whole text).
    static QString ResultsShownText(const QString &text, bool whole = true);

    // The most characters of a result's text that the pane shows: the
    // Results tab's limit, or the console's when that is more. A result is
    // rendered that far and no further (ResultText), so that no result,
    // however large, is walked whole on the interface thread; up to the
    // cut the text is the whole value's.
    static int64_t ResultTextLimit();
    // The console text of a result, rendered up to ResultTextLimit();
    // *cut tells whether it stops short of the whole value's text.
    static QString ResultText(kdb::K result, bool *cut = nullptr);

    // The one way text reaches the console; safe from any thread (the work
    // is carried out on the pane's thread, in the order of the calls).
    void AppendOutput(const QString &text);
    // A finished query: routes the result to the grid as the settings ask,
    // then the roundtrip line and the text to the console. textCut: the
    // text is the start of the result's text (ResultText), and the Results
    // tab says so.
    void ShowResult(const KResult &result, const QString &text, int64_t roundtripMs, bool textCut = false);

    // The tab commands. tab is ConsoleTab or ResultsTab.
    void Copy(TabId tab);
    void Clear(TabId tab);
    void SelectAll(TabId tab);
    // "Copy as Symbol list" of the Results tab's selection.
    void CopyAsSymbolList();
    // Declares the rows of the two text tabs' context menu on the table and
    // binds the tabs' own (Copy, Clear, Copy as Symbol list). The result
    // commands (Send Result to Instance, Save and Load from Binary) are
    // bound by the modules that offer them; they are on in the Results
    // tab's menu only.
    void InstallTextCommands(CommandTable &table);
    // The shared context menu of the two text tabs, as it would open on the
    // given tab now. The caller owns it.
    QMenu *createTextMenu(TabId tab, QWidget *parent = nullptr);
    // The active connection, whose last result and connection string the
    // menus look at (none: disconnected).
    void SetConnection(const ActiveConnection *connection) { connection_ = connection; }

    // Fonts and colours of the schema again (after the settings changed).
    void ApplyFontsAndColours();

    QTabWidget *tabs() const { return tabs_; }
    COutputEdit *console() const { return console_; }
    COutputTable *table() const { return table_; }
    COutputREdit *results() const { return results_; }
    const QString &transcript() const { return transcript_.text(); }
    const QString &resultsText() const { return resultsText_; }
    TabId currentTab() const;
    TabId previousTab() const { return previousTab_; }
    // Brings a tab to the front without taking the keyboard focus.
    void bringForward(TabId tab);

  signals:
    void appendRequested(const QString &text);

  private:
    void appendNow(const QString &text);
    void setResultsText(const QString &text, bool whole);
    void rememberTab();
    void gridReported(const QString &label);
    // What the grid's empty viewport says: what fills it, or that the
    // result shown has no rows.
    void updateGridHint();
    static int indexOf(TabId tab);
    // The tab whose context menu the table made last.
    TabId menuTab() const;

    QTabWidget *tabs_;
    COutputEdit *console_;
    COutputTable *table_;
    COutputREdit *results_;
    ConsoleTranscript transcript_;
    QString resultsText_;
    const ActiveConnection *connection_ = nullptr;
    CommandTable *commands_ = nullptr;
    TabId previousTab_ = NoTab;
    bool colouring_ = false;
    // Set by ShowResult for the text it hands to the console: a result's
    // text that was cut.
    bool nextTextCut_ = false;
};

} // namespace tolvex
