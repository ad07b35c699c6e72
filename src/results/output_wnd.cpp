/*
 * Runs the "Output" dock pane, a tab widget with a console transcript, a result grid and a Results
 * text view. Text arrives through AppendOutput, which queues it to the pane's thread when called
 * from another thread. appendNow adds the text to the bounded transcript, puts it in the Results
 * tab and then either appends to the console or rebuilds it. ShowResult first routes a result to
 * the grid, then passes a one-shot cut flag in nextTextCut_ that the next appendNow consumes.
 * previousTab_ records the last tab other than Table, so the pane can return there when a result
 * leaves the grid alone.
 */
#include "results/output_wnd.h"

#include "base/settings.h"
#include "kdb/cq_helper.h"
#include "kdb/format_k.h"
#include "kdb/format_q.h"
#include "results/output_table.h"
#include "ui/empty_placeholder.h"
#include "ui/fonts_colors.h"
#include "ui/syntax_highlighting.h"
#include "ui/window_lifetime.h"
#include "workbench/active_connection.h"
#include "workbench/command_table.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QScrollBar>
#include <QSyntaxHighlighter>
#include <QTabBar>
#include <QTabWidget>
#include <QTextCursor>
#include <QThread>

#include <memory>

namespace tolvex {
namespace {

// The widgets draw a CR LF pair as one line break.
QString forDisplay(const QString &text) {
    // CR LF pairs are replaced before lone CRs. The other order would turn "\r\n" into two breaks;
    // in this order "a\r\nb\rc" becomes "a\nb\nc".
    QString s = text;
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return s;
}

// QTextCursor::selectedText returns line ends as Unicode paragraph and line separators, so both
// are mapped back to '\n' before the text leaves the widget.
QString plainSelection(const QTextCursor &c) {
    QString s = c.selectedText();
    s.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    s.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return s;
}

// Error results in the error colour: the "ERROR: '" line and the
// explanation in parentheses that follows it. The transcript is bounded
// (the last few queries, each cut), so colouring it stays cheap.
class ConsoleErrors : public QSyntaxHighlighter {
  public:
    explicit ConsoleErrors(QTextDocument *doc) : QSyntaxHighlighter(doc) {}
    // Set through COutputEdit::setErrorColour, which rehighlights the document when the colour
    // changes.
    QColor colour;

  protected:
    // Block state 1 means an error continues into the next block. For example, blocks "ERROR:
    // 'type", "(explanation)" and "next" are coloured, coloured and plain: the first does not end
    // in ')' and so sets 1, the second ends in ')' and sets 0.
    void highlightBlock(const QString &text) override {
        const bool starts = text.startsWith(QLatin1String("ERROR: '"));
        // State 0 is set even on plain blocks, so a change of state makes the highlighter revisit
        // the following block.
        if (!starts && previousBlockState() != 1) {
            setCurrentBlockState(0);
            return;
        }
        setFormat(0, static_cast<int>(text.size()), colour);
        // The explanation ends the error at its closing parenthesis.
        setCurrentBlockState(text.endsWith(u')') ? 0 : 1);
    }
};

} // namespace

// The context menu is custom so that the pane can open the menu shared with the Results tab. The
// highlighter is parented to the document, which owns it.
COutputEdit::COutputEdit(QWidget *parent) : QPlainTextEdit(parent) {
    setObjectName(QStringLiteral("Console"));
    setReadOnly(true);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setContextMenuPolicy(Qt::CustomContextMenu);
    errors_ = new ConsoleErrors(document());
}

void COutputEdit::setErrorColour(const QColor &colour) {
    // The cast holds because the constructor always sets errors_ to a ConsoleErrors.
    auto *h = static_cast<ConsoleErrors *>(errors_);
    // The same colour returns early, because rehighlight rescans the whole transcript.
    if (h->colour == colour) return;
    h->colour = colour;
    h->rehighlight();
}

// Rich text is refused, so pasted or set text stays plain. Colour comes only from the syntax
// highlighting that setResultsText applies.
COutputREdit::COutputREdit(QWidget *parent) : QTextEdit(parent) {
    setObjectName(QStringLiteral("Results"));
    setReadOnly(true);
    setAcceptRichText(false);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setContextMenuPolicy(Qt::CustomContextMenu);
}

// The tabs must be added in the order Console, Table, Results, because indexOf and currentTab
// hard-code positions 0, 1 and 2.
COutputWnd::COutputWnd(QWidget *parent) : QDockWidget(QStringLiteral("Output"), parent) {
    setObjectName(QStringLiteral("Output"));
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("OutputTabs"));
    tabs_->setTabPosition(QTabWidget::South);
    tabs_->setDocumentMode(true);
    console_ = new COutputEdit(tabs_);
    table_ = new COutputTable(tabs_);
    table_->setObjectName(QStringLiteral("Table"));
    table_->setRecordsHistory(true);
    results_ = new COutputREdit(tabs_);
    tabs_->addTab(console_, QStringLiteral("Console"));
    tabs_->addTab(table_, QStringLiteral("Table"));
    tabs_->addTab(results_, QStringLiteral("Results"));
    setWidget(tabs_);
    ApplyFontsAndColours();

    // Text from worker threads is queued to this thread in call order.
    connect(this, &COutputWnd::appendRequested, this, &COutputWnd::appendNow, Qt::QueuedConnection);
    // A grid that reports a row count brings the Table tab forward with that count as its label;
    // clearing the grid puts back the plain "Table" label.
    connect(table_, &COutputTable::rowCountReported, this, &COutputWnd::gridReported);
    connect(table_, &COutputTable::cleared, this,
            [this] { tabs_->setTabText(indexOf(TableTab), QStringLiteral("Table")); });
    // The placeholder depends on whether the grid holds a key table, so it is recomputed on every
    // model reset and once at construction.
    connect(table_->model(), &QAbstractItemModel::modelReset, this, &COutputWnd::updateGridHint);
    updateGridHint();
    connect(console_, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        RunContextMenu(createTextMenu(ConsoleTab, this), console_->viewport()->mapToGlobal(pos));
    });
    connect(results_, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        RunContextMenu(createTextMenu(ResultsTab, this), results_->viewport()->mapToGlobal(pos));
    });
}

COutputWnd::~COutputWnd() = default;

// The Results tab's base and text colours come from the schema's background and default colours,
// so the syntax colours drawn over them match the editor.
void COutputWnd::ApplyFontsAndColours() {
    const CFontsColors &fc = FontsColors();
    console_->setFont(fc.font(ConsoleFont));
    console_->setErrorColour(fc.qcolor(ceParseError));
    table_->setFont(fc.font(GridFont));
    results_->setFont(fc.font(ResultFont));
    QPalette p = results_->palette();
    p.setColor(QPalette::Base, fc.qcolor(ceBackground));
    p.setColor(QPalette::Text, fc.qcolor(ceDefault));
    results_->setPalette(p);
}

// TabId values (2, 3, 4) are not tab positions, so this maps them. NoTab or any other value gives
// -1, which bringForward treats as nothing to do.
int COutputWnd::indexOf(TabId tab) {
    switch (tab) {
    case ConsoleTab:
        return 0;
    case TableTab:
        return 1;
    case ResultsTab:
        return 2;
    default:
        return -1;
    }
}

// An index of -1, which means no current tab, maps to NoTab.
COutputWnd::TabId COutputWnd::currentTab() const {
    switch (tabs_->currentIndex()) {
    case 0:
        return ConsoleTab;
    case 1:
        return TableTab;
    case 2:
        return ResultsTab;
    default:
        return NoTab;
    }
}

// The early return means the focus juggling below runs only on a real tab switch.
void COutputWnd::bringForward(TabId tab) {
    const int i = indexOf(tab);
    if (i < 0 || tabs_->currentIndex() == i) return;
    // The page that had the focus may lose it to the new page; give it back
    // to wherever it was outside the pane.
    QWidget *focus = QApplication::focusWidget();
    tabs_->setCurrentIndex(i);
    // Focus is restored only when the switch moved it and the old focus lay outside the tab
    // widget; focus already inside the pane stays where the switch put it.
    if (focus && focus != QApplication::focusWidget() && !tabs_->isAncestorOf(focus)) focus->setFocus();
}

// TableTab is never stored, so previousTab_ is always NoTab, ConsoleTab or ResultsTab.
void COutputWnd::rememberTab() {
    const TabId t = currentTab();
    if (t != TableTab) previousTab_ = t;
}

// The tab is remembered before the switch, so ShowResult can later go back to it.
void COutputWnd::gridReported(const QString &label) {
    rememberTab();
    bringForward(TableTab);
    tabs_->setTabText(indexOf(TableTab), label);
}

// A non-null key table means a result is loaded but empty; otherwise the grid has never held one
// since the last reset.
void COutputWnd::updateGridHint() {
    SetEmptyPlaceholder(table_,
                        table_->keyTable()
                            ? QStringLiteral("The result has no rows.")
                            : QStringLiteral("Tables and dictionaries your queries return show here."));
}

// A call on the pane's thread runs at once; calls from other threads go through the queued signal
// and run in their emission order.
void COutputWnd::AppendOutput(const QString &text) {
    if (QThread::currentThread() != thread()) {
        emit appendRequested(text);
        return;
    }
    appendNow(text);
}

// The settings give the number of queries to keep and the largest result length. append reports
// whether older text was dropped to stay within them.
void COutputWnd::appendNow(const QString &text) {
    const bool trimmed = transcript_.append(text, GetSettingInt(key::QMaxConsoleQueries),
                                            GetSettingInt(key::QMaxConsoleResultLength));
    // The Results tab gets the same text and is told it is not whole when ShowResult flagged it as
    // cut. The flag is reset at once, so it applies to this one text only.
    setResultsText(text, !nextTextCut_);
    nextTextCut_ = false;
    // After a trim, the console's old contents no longer match the transcript, so the console is
    // rebuilt. Otherwise only the transcript's form of the new text is inserted, which avoids
    // laying out the whole transcript again.
    if (trimmed) {
        console_->setPlainText(forDisplay(transcript_.text()));
    } else {
        QTextCursor c(console_->document());
        c.movePosition(QTextCursor::End);
        c.insertText(forDisplay(transcript_.lastAppended()));
    }
    // Moving the caret to the end and scrolling to it keeps the newest output in view.
    QTextCursor end = console_->textCursor();
    end.movePosition(QTextCursor::End);
    console_->setTextCursor(end);
    console_->ensureCursorVisible();
}

// A whole text within the limit is returned unchanged. Otherwise the text is cut just after the
// last '\n' before the limit, unless that keeps less than half the limit. For example, a whole
// text of 300000 characters with its last newline before 200000 at 150000 is cut at 150001; with
// no newline, the cut is at 200000.
QString COutputWnd::ResultsShownText(const QString &text, bool whole) {
    if (text.isEmpty() || (whole && text.size() <= ResultsShownLimit)) return text;
    const qsizetype limit = std::min(text.size(), ResultsShownLimit);
    qsizetype cut = text.lastIndexOf(QLatin1Char('\n'), limit - 1) + 1;
    if (cut < limit / 2) cut = limit;
    const QString note =
        whole ? QStringLiteral("<... the Results tab shows the first %1 of %2 characters>")
                    .arg(cut)
                    .arg(text.size())
              : QStringLiteral("<... the Results tab shows the first %1 characters of the result>").arg(cut);
    // The CR LF is added only when the kept part does not already end in a newline, so the note
    // always starts on its own line.
    return text.left(cut) + (text[cut - 1] == QLatin1Char('\n') ? QString() : QStringLiteral("\r\n")) + note;
}

// The console setting is scaled by 1000. For example, a setting of 100 gives 100000, the larger of
// that and 200000 is 200000, and the result is then capped at CQHelper::ResultTextLimit.
int64_t COutputWnd::ResultTextLimit() {
    const int64_t console = static_cast<int64_t>(GetSettingInt(key::QMaxConsoleResultLength)) * 1000;
    return std::min<int64_t>(std::max<int64_t>(ResultsShownLimit, console), CQHelper::ResultTextLimit);
}

// In q console mode FormatQConsole fills *cut itself. Otherwise FormatK renders up to the limit,
// and a null result gives empty text.
QString COutputWnd::ResultText(kdb::K result, bool *cut) {
    const int64_t limit = ResultTextLimit();
    if (GetSettingInt(key::QConsoleAsQ) != 0) return FormatQConsole(result, limit, cut);
    QString text = result ? FormatK(result, {.console = true, .limit = limit}) : QString();
    // The text counts as cut only when it is longer than the limit and ends in "...".
    if (cut) *cut = text.size() > limit && text.endsWith(QLatin1String("..."));
    return text;
}

// resultsText_ keeps the full text even when the widget shows a cut form of it.
void COutputWnd::setResultsText(const QString &text, bool whole) {
    resultsText_ = text;
    results_->setPlainText(forDisplay(ResultsShownText(text, whole)));
    int start = 0;
    if (!ResultsTextIsCode(resultsText_, &start)) return;
    // The highlight limit setting is in thousands of characters, and 0 means no limit. For
    // example, a setting of 50 with 60000 characters of code skips colouring, because 50000 is
    // less than 60000.
    const int limit = GetSettingInt(key::QMaxHighlightResultKChars);
    qsizetype length = resultsText_.size();
    // Trailing CR, LF and spaces are not counted, so a text is not refused colouring just because
    // of its final line end.
    while (length > 0 &&
           (resultsText_[length - 1] == QLatin1Char('\r') || resultsText_[length - 1] == QLatin1Char('\n') ||
            resultsText_[length - 1] == QLatin1Char(' ')))
        --length;
    // Besides the setting, the trimmed length must also fit ResultsShownLimit, so colouring runs
    // only on a text that the widget shows whole.
    if ((limit == 0 || static_cast<qint64>(limit) * 1000 >= length) && length <= ResultsShownLimit) {
        // Positions in the widget: CR LF pairs count once there.
        const int from = static_cast<int>(forDisplay(resultsText_.left(start)).size());
        CSyntaxHighlighting hl(results_, &colouring_);
        hl.ColorText(from, -1);
        hl.ApplyRegions();
        // Colouring leaves the caret at the end of the text, so it is moved back to the start.
        QTextCursor c = results_->textCursor();
        c.movePosition(QTextCursor::Start);
        results_->setTextCursor(c);
    }
    // Only a text that is code gets this far, and it brings the Console tab forward after
    // recording the tab it leaves.
    rememberTab();
    bringForward(ConsoleTab);
}

// The grid's key and value tables are snapshot first, so the code can tell whether this result
// changed the grid.
void COutputWnd::ShowResult(const KResult &result, const QString &text, int64_t roundtripMs, bool textCut) {
    const kdb::K oldKey = table_->keyTable(), oldValue = table_->valueTable();
    const bool toGrid = ResultGoesToGrid(result.get(), GetSettingInt(key::QGridShowDicts) != 0,
                                         GetSettingInt(key::QGridShowLists) != 0);
    if (toGrid) table_->SetResult(result.get(), nullptr);
    const bool changed = toGrid || table_->keyTable() != oldKey || table_->valueTable() != oldValue;
    // When a result leaves the grid unchanged while the Table tab is showing, the pane returns to
    // the tab shown before the grid came forward.
    if (!changed && currentTab() == TableTab && previousTab_ != NoTab) bringForward(previousTab_);
    // appendNow consumes nextTextCut_ straight away through setResultsText.
    nextTextCut_ = textCut;
    appendNow(ResultConsoleText(text, roundtripMs, GetSettingInt(key::QIncludeRoundtrip) != 0));
}

// Only ConsoleTab and ResultsTab act; any other id is ignored.
void COutputWnd::Copy(TabId tab) {
    if (tab == ConsoleTab)
        console_->copy();
    else if (tab == ResultsTab)
        results_->copy();
}

void COutputWnd::Clear(TabId tab) {
    if (tab == ConsoleTab) {
        // The transcript is cleared together with the widget; otherwise the next trim would
        // rebuild the console with the old text.
        transcript_.clear();
        console_->clear();
    } else if (tab == ResultsTab) {
        resultsText_.clear();
        results_->clear();
    }
}

void COutputWnd::SelectAll(TabId tab) {
    if (tab == ConsoleTab) {
        console_->selectAll();
        // selectAll leaves the caret at the end, and the console scrolls to it.
        console_->ensureCursorVisible();
    } else if (tab == ResultsTab) {
        results_->selectAll();
    }
}

// The command always reads the Results tab's selection. An empty selection leaves the clipboard
// untouched.
void COutputWnd::CopyAsSymbolList() {
    const QString selection = plainSelection(results_->textCursor());
    if (selection.isEmpty()) return;
    if (QClipboard *cb = QGuiApplication::clipboard()) cb->setText(SymbolListExpression(selection));
}

// The result is ConsoleTab only when the command table's current context is "console"; any other
// context, or no table installed, gives ResultsTab.
COutputWnd::TabId COutputWnd::menuTab() const {
    return commands_ && commands_->context() == QLatin1String("console") ? ConsoleTab : ResultsTab;
}

// The table pointer is kept, because menuTab and createTextMenu read it later. Only Copy, Clear
// and Copy as Symbol list are bound here.
void COutputWnd::InstallTextCommands(CommandTable &t) {
    namespace id = output_commands;
    commands_ = &t;
    const unsigned place = InContextMenu;
    t.declare({
        {id::Copy, "&Copy\tCtrl+C", "", place, "console;results", 0},
        {id::Clear, "C&lear", "", place, "console;results", 0},
        {id::CopySymbolList, "Copy as &Symbol list", "", place, "console;results", 0},
        {id::SendResultToInstance, "Send Result to Instance...", "", place, "console;results", 1},
        {id::SaveToBinary, "Save to Binary...", "", place, "console;results", 1},
        {id::LoadFromBinary, "Load from Binary...", "", place, "console;results", 1},
    });
    t.bind(id::Copy, [this] { Copy(menuTab()); });
    t.bind(id::Clear, [this] { Clear(menuTab()); });
    t.bind(id::CopySymbolList, [this] { CopyAsSymbolList(); });
    // Copy is always on in the Results tab, and on in the console only when it has a selection.
    t.onUpdate(id::Copy, [this](QAction *a) {
        a->setEnabled(menuTab() == ResultsTab || console_->textCursor().hasSelection());
    });
    t.onUpdate(id::CopySymbolList, [this](QAction *a) {
        a->setEnabled(menuTab() == ResultsTab && results_->textCursor().hasSelection());
    });
    // The result commands: the active connection's last result.
    auto last = [this] { return connection_ ? connection_->Link().LastResult() : KResult(); };
    // The result commands are on only in the Results tab and when some module has bound them. Send
    // also needs an active connection string and a last result, Save needs only the last result,
    // and Load needs neither.
    t.onUpdate(id::SendResultToInstance, [this, &t, last](QAction *a) {
        a->setEnabled(menuTab() == ResultsTab && t.isBound(id::SendResultToInstance) && connection_ &&
                      !connection_->Active().isEmpty() && bool(last()));
    });
    t.onUpdate(id::SaveToBinary, [this, &t, last](QAction *a) {
        a->setEnabled(menuTab() == ResultsTab && t.isBound(id::SaveToBinary) && bool(last()));
    });
    t.onUpdate(id::LoadFromBinary, [this, &t](QAction *a) {
        a->setEnabled(menuTab() == ResultsTab && t.isBound(id::LoadFromBinary));
    });
}

// With no command table installed, the caller gets an empty menu.
QMenu *COutputWnd::createTextMenu(TabId tab, QWidget *parent) {
    if (!commands_) return new QMenu(parent);
    return commands_->contextMenu(tab == ResultsTab ? QStringLiteral("results") : QStringLiteral("console"),
                                  parent);
}

} // namespace tolvex
