// The output pane with real widgets: what the console and Results tabs show,
// which tab comes forward, the tab commands, and text arriving from other
// threads.
#include "results/output_wnd.h"

#include "base/settings.h"
#include "kdb/format_k.h"
#include "results/output_table.h"
#include "support/temp_home.h"
#include "ui/empty_placeholder.h"
#include "ui/fonts_colors.h"
#include "workbench/command_table.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

#include <cstring>

#include <gtest/gtest.h>
#include <thread>

using namespace tolvex;

namespace {

// Builds a long list from the given values in order; the caller owns the returned reference.
kdb::K longs(std::initializer_list<int64_t> v) {
    kdb::K x = kdb::ktn(kdb::KLong, static_cast<int64_t>(v.size()));
    int i = 0;
    for (int64_t j : v) kdb::kJ(x)[i++] = j;
    return x;
}

// A one-column table a with 1 2 3: xD pairs the name list with a one-item list of columns, and xT
// flips that into a table.
kdb::K table3() {
    kdb::K names = kdb::ktn(kdb::KSym, 1);
    kdb::kS(names)[0] = kdb::ss("a");
    return kdb::xT(kdb::xD(names, kdb::knk(1, longs({1, 2, 3}))));
}

// `x`y!1 2, a dictionary of two longs.
kdb::K dict() {
    kdb::K keys = kdb::ktn(kdb::KSym, 2);
    kdb::kS(keys)[0] = kdb::ss("x");
    kdb::kS(keys)[1] = kdb::ss("y");
    return kdb::xD(keys, longs({1, 2}));
}

class OutputWndTest : public ::testing::Test {
  protected:
    // Shown so that tab switching and text layout happen on a visible widget.
    void SetUp() override { wnd.show(); }
    void settle() {
        // Several passes of the event loop, so appends queued from within queued handlers also
        // arrive.
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
    }
    // Shows a value as a finished query does: the echo, then the result.
    void query(const QString &q, kdb::K value, const QString &text) {
        // The echo goes in first, so the result lines follow it in the transcript.
        wnd.AppendOutput("q) " + q);
        // share gives the window its own reference. 7 is the roundtrip in milliseconds, shown as
        // "(Roundtrip: 007ms)".
        wnd.ShowResult(KResult::share(value), text, 7);
        // Releases only the test's reference.
        kdb::r0(value);
        settle();
    }
    // The grid's key and value tables, compared by pointer to tell whether a query replaced what
    // the grid shows.
    std::pair<kdb::K, kdb::K> content() const { return {wnd.table()->keyTable(), wnd.table()->valueTable()}; }
    test::TempHome home;
    COutputWnd wnd;
};

} // namespace

TEST_F(OutputWndTest, TabsInOrderAndConsoleWidgetFollowsTheTrimmedTranscript) {
    ASSERT_EQ(wnd.tabs()->count(), 3);
    EXPECT_EQ(wnd.tabs()->tabText(0), "Console");
    EXPECT_EQ(wnd.tabs()->tabText(1), "Table");
    EXPECT_EQ(wnd.tabs()->tabText(2), "Results");

    // Keeps only the last two queries in the console transcript.
    WriteSettingInt(key::QMaxConsoleQueries, 2);
    wnd.AppendOutput("\n! Server changed to `:h:5001\n");
    for (const char *q : {"A", "B", "C"}) query(q, kdb::kj(1), QString("res") + q);
    // After A, B and C only B and C remain, and the server message before A went with A. The
    // transcript starts at B's echo, followed by the roundtrip, the text and a blank line, each
    // ending in CR LF.
    EXPECT_TRUE(wnd.transcript().startsWith("q) B\r\n(Roundtrip: 007ms)\r\nresB\r\n\r\n"));
    EXPECT_FALSE(wnd.transcript().contains("q) A"));
    EXPECT_FALSE(wnd.transcript().contains("Server changed"));
    // The widget shows the transcript with one line break per CR LF.
    QString shown = wnd.transcript();
    shown.replace("\r\n", "\n");
    // toPlainText gives LF line breaks, so the transcript is converted before comparing.
    EXPECT_EQ(wnd.console()->toPlainText(), shown);
}

TEST_F(OutputWndTest, LongResultIsCutInTheConsoleAndWholeInResults) {
    // 12000 characters, over the console's cut.
    const QString big(12000, QChar('x'));
    wnd.AppendOutput(big);
    // The console keeps 5000 characters and then the "<...>" marker, while the Results tab keeps
    // all 12000.
    EXPECT_TRUE(wnd.transcript().contains(QString(5000, QChar('x')) + "<...>\r\n"));
    EXPECT_FALSE(wnd.transcript().contains(QString(5001, QChar('x'))));
    EXPECT_EQ(wnd.resultsText(), big);
    EXPECT_EQ(wnd.results()->toPlainText(), big);

    // With a limit of 0, the result is appended whole.
    WriteSettingInt(key::QMaxConsoleResultLength, 0);
    wnd.AppendOutput(big);
    EXPECT_TRUE(wnd.transcript().endsWith(big + "\r\n"));
}

TEST_F(OutputWndTest, AHugeResultIsRenderedOnlyAsFarAsThePaneShowsIt) {
    // Three million longs, far more text than the limit.
    const int64_t n = 3'000'000;
    kdb::K v = kdb::ktn(kdb::KLong, n);
    for (int64_t i = 0; i < n; ++i) kdb::kJ(v)[i] = i;
    bool cut = false;
    const QString text = COutputWnd::ResultText(v, &cut);
    EXPECT_TRUE(cut);
    // A cut text stays within the limit plus a short tail.
    EXPECT_LT(text.size(), COutputWnd::ResultTextLimit() + 64);
    // Up to the cut it is the whole value's text.
    const QString whole = FormatK(v, {.console = true});
    ASSERT_TRUE(text.endsWith("..."));
    // Dropping the trailing "..." leaves a prefix of the whole console form.
    EXPECT_TRUE(whole.startsWith(text.chopped(3)));

    wnd.AppendOutput("q) til 3000000");
    // cut tells the window that the text is only the start of the result.
    wnd.ShowResult(KResult::share(v), text, 7, cut);
    // The console shows what it showed of the whole text, cut where it was.
    ConsoleTranscript expected;
    expected.append(ResultConsoleText(whole, 7, true), 25, 5);
    EXPECT_TRUE(wnd.transcript().endsWith(expected.lastAppended()));
    // The Results tab says that it shows the start of the result.
    EXPECT_TRUE(wnd.results()->toPlainText().endsWith(
        QString("\n<... the Results tab shows the first %1 characters of the result>")
            .arg(COutputWnd::ResultsShownLimit)))
        << wnd.results()->toPlainText().right(100).toStdString();
    // Results begin with the roundtrip line and then the value's text.
    EXPECT_TRUE(wnd.resultsText().startsWith("(Roundtrip: 007ms)\r\n0j, 1j, 2j, 3j, "));
    kdb::r0(v);

    // A 100 MB string costs what is shown, not its size.
    kdb::K s = kdb::ktn(kdb::KChar, 100'000'000);
    std::memset(kdb::kC(s), 'a', 100'000'000);
    const QString start = COutputWnd::ResultText(s, &cut);
    EXPECT_TRUE(cut);
    // Only ResultTextLimit characters of the string are formatted: an opening quote, that many
    // a's, then "...".
    EXPECT_EQ(start, '"' + QString(int(COutputWnd::ResultTextLimit()), 'a') + "...");
    kdb::r0(s);
    // A text short of the limit is whole.
    EXPECT_EQ(COutputWnd::ResultText(kdb::kj(5), &cut), "5j");
    EXPECT_FALSE(cut);
}

TEST_F(OutputWndTest, GridTakesTablesAndAtomBringsBackThePreviousTab) {
    // Results comes forward first, so it becomes the tab to return to.
    wnd.bringForward(COutputWnd::ResultsTab);
    query("([]a:1 2 3)", table3(), "+(,`a)!,1 2 3");
    // A table result brings the grid forward and remembers Results as the previous tab.
    EXPECT_EQ(wnd.currentTab(), COutputWnd::TableTab);
    EXPECT_EQ(wnd.tabs()->tabText(1), wnd.table()->displayLabel());
    // The tab label ends with the row count, 3.
    EXPECT_TRUE(wnd.tabs()->tabText(1).endsWith(":3")) << wnd.tabs()->tabText(1).toStdString();
    EXPECT_EQ(wnd.previousTab(), COutputWnd::ResultsTab);

    const auto shown = content();
    // An atom does not replace the table, and the window returns to Results.
    query("1+1", kdb::kj(2), "2");
    EXPECT_EQ(wnd.currentTab(), COutputWnd::ResultsTab)
        << "an atom leaves the grid and the tab before it returns";
    EXPECT_EQ(content(), shown);
}

// The empty grid says what fills it, and an empty table says it has no rows.
TEST_F(OutputWndTest, EmptyGridSaysWhatFillsIt) {
    // The text the placeholder shows when the grid holds nothing.
    const QString none = QStringLiteral("Tables and dictionaries your queries return show here.");
    EXPECT_EQ(EmptyPlaceholderShown(wnd.table()), none);
    query("([]a:1 2 3)", table3(), "+(,`a)!,1 2 3");
    EXPECT_EQ(EmptyPlaceholderShown(wnd.table()), QString());
    kdb::K names = kdb::ktn(kdb::KSym, 1);
    kdb::kS(names)[0] = kdb::ss("a");
    // A table whose one column is an empty long list.
    query("([]a:`long$())", kdb::xT(kdb::xD(names, kdb::knk(1, longs({})))), "+(,`a)!,`long$()");
    EXPECT_EQ(wnd.table()->model()->rowCount(), 0);
    EXPECT_EQ(EmptyPlaceholderShown(wnd.table()), QStringLiteral("The result has no rows."));
    wnd.table()->ClearGrid();
    // ClearGrid brings back the first placeholder rather than the no-rows one.
    EXPECT_EQ(EmptyPlaceholderShown(wnd.table()), none);
}

TEST_F(OutputWndTest, SettingsAndTypesThatLeaveTheGridUntouched) {
    query("([]a:1 2 3)", table3(), "t");
    const auto shown = content();
    ASSERT_NE(shown.first, nullptr);
    // With dictionaries off, a dictionary, a string and a symbol all leave the grid as it was.
    WriteSettingInt(key::QGridShowDicts, 0);
    query("`x`y!1 2", dict(), "`x`y!1 2");
    query("\"abc\"", kdb::kp("abc"), "\"abc\"");
    kdb::K sym = kdb::ks("e");
    // query releases sym like the other values.
    query("`e", sym, "`e");
    EXPECT_EQ(content(), shown);

    // With dictionaries on, the dictionary replaces the table.
    WriteSettingInt(key::QGridShowDicts, 1);
    query("`x`y!1 2", dict(), "`x`y!1 2");
    EXPECT_NE(content(), shown);
}

TEST_F(OutputWndTest, CodeResultIsColouredAndBringsTheConsoleForward) {
    wnd.bringForward(COutputWnd::ResultsTab);
    // A string that reads as a lambda is shown as code.
    query("f", kdb::kp("{x+y}"), "{x+y}");
    EXPECT_EQ(wnd.currentTab(), COutputWnd::ConsoleTab);
    // Some characters of the Results text now carry a colour of their own.
    QTextCursor c(wnd.results()->document());
    bool coloured = false;
    // Looks through every block's formats for any range that has a foreground colour of its own.
    for (QTextBlock b = wnd.results()->document()->begin(); b.isValid(); b = b.next())
        for (const QTextLayout::FormatRange &r : b.layout()->formats())
            if (r.format.hasProperty(QTextFormat::ForegroundBrush)) coloured = true;
    EXPECT_TRUE(coloured);
    // The cursor is left at the start of the Results text.
    EXPECT_EQ(wnd.results()->textCursor().position(), 0);
}

// The action of a menu whose object name is id.
QAction *actionOf(const QMenu *menu, const char *id) {
    // Searches only the menu's own action list and returns null when none matches.
    for (QAction *a : menu->actions())
        if (a->objectName() == QLatin1String(id)) return a;
    return nullptr;
}

TEST_F(OutputWndTest, TextCommandsOfBothTabs) {
    namespace id = output_commands;
    QWidget owner;
    // The command table is owned by a plain widget that outlives the menus built below.
    CommandTable commands(&owner);
    wnd.InstallTextCommands(commands);
    // The text goes to both the console and the Results tab.
    wnd.AppendOutput("x:`a`b`c");
    // Copy as Symbol list from a selection of the Results text.
    wnd.SelectAll(COutputWnd::ResultsTab);
    std::unique_ptr<QMenu> menu(wnd.createTextMenu(COutputWnd::ResultsTab));
    QAction *sym = actionOf(menu.get(), id::CopySymbolList);
    ASSERT_TRUE(sym);
    ASSERT_TRUE(sym->isEnabled());
    sym->trigger();
    // The selected symbols come out as a cast of a list of strings.
    EXPECT_EQ(QApplication::clipboard()->text(), "`$(\"a\";\"b\";\"c\")");
    // The result commands no module offered stay off.
    EXPECT_FALSE(actionOf(menu.get(), id::SaveToBinary)->isEnabled());
    EXPECT_FALSE(actionOf(menu.get(), id::LoadFromBinary)->isEnabled());

    std::unique_ptr<QMenu> consoleMenu(wnd.createTextMenu(COutputWnd::ConsoleTab));
    EXPECT_EQ(consoleMenu->actions().size(), 7) << "six commands and a separator";
    EXPECT_FALSE(actionOf(consoleMenu.get(), id::CopySymbolList)->isEnabled());
    EXPECT_FALSE(actionOf(consoleMenu.get(), id::Copy)->isEnabled()) << "nothing selected";
    // Binding a handler is what can enable the command.
    commands.bind(id::LoadFromBinary, [] {});
    // The last menu built was the console's, where loading stays off, so trigger reports false.
    EXPECT_FALSE(commands.trigger(id::LoadFromBinary)) << "off on the console's menu";
    std::unique_ptr<QMenu> again(wnd.createTextMenu(COutputWnd::ResultsTab));
    // A new Results menu turns it on.
    EXPECT_TRUE(actionOf(again.get(), id::LoadFromBinary)->isEnabled());
    // Binding and triggering left no problems recorded.
    EXPECT_TRUE(commands.problems().isEmpty()) << commands.problems().join(", ").toStdString();

    // Clear empties only the tab whose menu it runs from.
    std::unique_ptr<QMenu> consoleAgain(wnd.createTextMenu(COutputWnd::ConsoleTab));
    // With the console menu built last, Clear acts on the console.
    ASSERT_TRUE(commands.trigger(id::Clear));
    EXPECT_TRUE(wnd.transcript().isEmpty());
    EXPECT_TRUE(wnd.console()->toPlainText().isEmpty());
    // The Results tab keeps its text.
    EXPECT_EQ(wnd.resultsText(), "x:`a`b`c");
    // Clearing Results directly empties its widget too.
    wnd.Clear(COutputWnd::ResultsTab);
    EXPECT_TRUE(wnd.results()->toPlainText().isEmpty());
}

TEST_F(OutputWndTest, TextFromAnotherThreadArrivesInOrder) {
    // Fifty appends from a plain thread.
    std::thread t([this] {
        for (int i = 0; i < 50; ++i) wnd.AppendOutput(QString("q) %1").arg(i));
    });
    // join makes sure all 50 calls have returned before the check.
    t.join();
    EXPECT_TRUE(wnd.transcript().isEmpty()) << "nothing is touched off the interface thread";
    // The queued appends are delivered here, in the order they were made.
    settle();
    QString expected;
    for (int i = 0; i < 50; ++i) expected += QString("q) %1\r\n").arg(i);
    EXPECT_EQ(wnd.transcript(), expected);
}

namespace {

kdb::K lambda(const char *source) {
    // Builds a two-item general list of a symbol and the source text, then retypes it as a lambda.
    kdb::K f = kdb::knk(2, kdb::ks(""), kdb::kp(source));
    f->t = kdb::KLambda;
    return f;
}

kdb::K symbols(std::initializer_list<const char *> v) {
    kdb::K x = kdb::ktn(kdb::KSym, static_cast<int64_t>(v.size()));
    int i = 0;
    for (const char *s : v) kdb::kS(x)[i++] = kdb::ss(s);
    return x;
}

// xD pairs the names with the columns, and xT flips the dictionary into a table.
kdb::K table(kdb::K names, kdb::K columns) {
    return kdb::xT(kdb::xD(names, columns));
}

} // namespace

TEST_F(OutputWndTest, ConsoleShowsValuesAsQDoesWhenSetAndLambdasAsSourceEitherWay) {
    struct Case {
        const char *name;
        kdb::K value;
        const char *qForm;
    };
    // Each case pairs a value with the text q itself prints for it.
    const Case cases[] = {
        {"table", table(symbols({"a", "sym"}), kdb::knk(2, longs({1, 20, 3}), symbols({"x", "y", "z"}))),
         "a  sym\n------\n1  x\n20 y\n3  z"},
        {"keyed table",
         kdb::xD(table(symbols({"k"}), kdb::knk(1, longs({1, 2}))),
                 table(symbols({"v"}), kdb::knk(1, symbols({"a", "b"})))),
         "k| v\n-| -\n1| a\n2| b"},
        {"dictionary", kdb::xD(symbols({"a", "bb"}), longs({1, 2})), "a | 1\nbb| 2"},
        {"long list", longs({0, 1, 2}), "0 1 2"},
        {"one item", longs({7}), ",7"},
        {"symbols", symbols({"a", "b"}), "`a`b"},
        {"long atom", kdb::kj(5), "5"},
        {"lambda", lambda("{x+1}"), "{x+1}"},
        {"general list", kdb::knk(3, kdb::kj(1), symbols({"a"}), lambda("{y}")), "1\n,`a\n{y}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // With the q form off, the console keeps the default form.
        WriteSettingInt(key::QConsoleAsQ, 0);
        const QString today = COutputWnd::ResultText(c.value);
        // The marker for an unknown type never appears, lambdas included.
        EXPECT_FALSE(today.contains("!TYPE:100!")) << today.toStdString();
        // Lambdas show their source in both modes.
        if (c.value->t == kdb::KLambda)
            EXPECT_EQ(today, c.qForm);
        else
            EXPECT_EQ(today, FormatK(c.value, {.console = true})) << "the default form stays";

        WriteSettingInt(key::QConsoleAsQ, 1);
        bool cut = true;
        // Each q form here is short and is never cut.
        EXPECT_EQ(COutputWnd::ResultText(c.value, &cut), c.qForm);
        EXPECT_FALSE(cut);
        // What the console shows is that text.
        wnd.AppendOutput("q) x");
        // ShowResult appends the q form followed by a blank line.
        wnd.ShowResult(KResult::share(c.value), COutputWnd::ResultText(c.value), 7);
        EXPECT_TRUE(wnd.transcript().endsWith(QString(c.qForm) + "\r\n\r\n"))
            << wnd.transcript().toStdString();
        // Releases the case's value; the window holds its own shared reference.
        kdb::r0(c.value);
    }
}

TEST_F(OutputWndTest, TheQFormOfAHugeTableIsCutAtTheLimit) {
    WriteSettingInt(key::QConsoleAsQ, 1);
    // A million rows, far past the text limit.
    const int64_t n = 1'000'000;
    kdb::K v = kdb::ktn(kdb::KLong, n);
    for (int64_t i = 0; i < n; ++i) kdb::kJ(v)[i] = i;
    kdb::K t = table(symbols({"a"}), kdb::knk(1, v));
    bool cut = false;
    const QString text = COutputWnd::ResultText(t, &cut);
    EXPECT_TRUE(cut);
    EXPECT_LT(text.size(), COutputWnd::ResultTextLimit() + 64);
    // The dashes are as wide as the widest value shown.
    EXPECT_TRUE(text.startsWith("a\n---"));
    EXPECT_TRUE(text.contains("-\n0\n1\n2\n"));
    // The cut q form ends with a line of two dots.
    EXPECT_TRUE(text.endsWith("\n..")) << text.right(20).toStdString();
    kdb::r0(t);
}

TEST_F(OutputWndTest, ErrorsShowInTheErrorColour) {
    // An error result: krr("type") is the value, and ResultText formats its text.
    query("1+`a", kdb::krr("type"), COutputWnd::ResultText(kdb::krr("type")));
    query("1+1", kdb::kj(2), "2");
    // The error colour comes from the configured fonts and colours.
    const QColor error = FontsColors().qcolor(ceParseError);
    int errorLines = 0, plainLines = 0;
    bool inError = false;
    for (QTextBlock b = wnd.console()->document()->begin(); b.isValid(); b = b.next()) {
        bool coloured = false;
        for (const QTextLayout::FormatRange &r : b.layout()->formats())
            coloured = coloured || (r.format.foreground().color() == error && r.length == b.length() - 1);
        (coloured ? errorLines : plainLines)++;
        // The error line and the explanation under it; not the roundtrip line.
        const bool expected = b.text().startsWith("ERROR: '") || (inError && b.text().startsWith("("));
        EXPECT_EQ(coloured, expected) << b.text().toStdString();
        // inError remembers whether the previous block was the error line.
        inError = b.text().startsWith("ERROR: '");
    }
    EXPECT_EQ(errorLines, 2) << "the error and its explanation";
    // The echo, roundtrip and result lines stay plain.
    EXPECT_GT(plainLines, 3);
}
