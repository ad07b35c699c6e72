// The q editor on a real widget: what runs for each caret position and
// selection, the undo steps, the keyboard rules, brackets, marks, help
// addresses, the copy formats, go to line and the editor's connection.
#include "editor/find_replace.h"
#include "editor/korvane_doc.h"
#include "editor/korvane_view.h"
#include "editor/line_number_gutter.h"
#include "support/temp_home.h"
#include "ui/fonts_colors.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

using namespace tolvex;

// Readable failures.
void PrintTo(const QString &s, std::ostream *os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

// Records every call the view makes to its host, so each test can check what was run, logged,
// connected to, watched or looked up. The fields `connected`, `active` and `hasPanes` are the
// answers the view gets back; a test changes them before acting to steer the view down another
// path.
struct FakeHost : EditorHost {
    // Set to false in RunsLogsAndHonoursShiftAndConnection to check that executeLine and
    // executeSelection then send nothing and show no prompt.
    bool connected = true;
    // Returned as the active connection; the tests compare it with the first field of each log
    // entry and with the editor's own connection after activated().
    QString active = QStringLiteral("`:qhost:5001:ann:secret");
    // One RunQuery call as the view made it. CurrentLineForEachCaretPosition expects refresh 1 and
    // asIs false for Ctrl+Enter; the Shift variants of the run keys set asIs.
    struct Run {
        QString query;
        int refresh;
        bool asIs;
    };
    // Kept in call order; most loops clear it before each case, so index 0 is the run that case
    // made.
    std::vector<Run> runs;
    // `logs` joins connection, source name and query with '|', so one string comparison checks all
    // three, e.g. "…|Tolvex1|select from t".
    QStringList logs, connects, watches, lookups;
    // Answers both HasNamespaceLookup and HasWatchPane. It starts false, so the hand-off commands
    // start disabled until a test sets it and calls updateCommands.
    bool hasPanes = false;
    bool IsConnected() const override { return connected; }
    QString ActiveConnectionString() const override { return active; }
    void RunQuery(const QString &q, int r, bool a) override { runs.push_back({q, r, a}); }
    // Always reports success; the tests only look at what was logged, never at a failed log.
    bool LogQuery(const QString &c, const QString &s, const QString &q) override {
        logs << c + u'|' + s + u'|' + q;
        return true;
    }
    void ConnectToServer(const QString &c) override { connects << c; }
    void OpenFiles(const QStringList &) override {}
    bool HasNamespaceLookup() const override { return hasPanes; }
    // Every name asked for is recorded. Only names starting ".q." count as found, so a lookup of
    // "trade" fails and the view's retry ".q.trade" succeeds. That makes exactly two entries in
    // HandOffsStayDisabledWithoutTheirPanes.
    bool LookupInNamespaces(const QString &n) override {
        lookups << n;
        return n.startsWith(QStringLiteral(".q."));
    }
    bool HasWatchPane() const override { return hasPanes; }
    void AddWatch(const QString &n) override { watches << n; }
};

// Registered with QDesktopServices as the https handler in HelpAddresses. The handler is invoked
// through the slot named "open", so open must be a slot, and Q_OBJECT needs the moc file included
// at the end of this file.
class UrlCatcher : public QObject {
    Q_OBJECT
  public:
    QList<QUrl> urls;
  public slots:
    void open(const QUrl &u) { urls << u; }
};

// Each test gets a new view on the shared FakeHost. Members are destroyed in reverse order, so the
// view, which holds &host, goes before host.
class KorvaneView : public ::testing::Test {
  protected:
    // A typing delay of 0 makes each keystroke its own undo step at once; UndoAndRedoStepByStep
    // relies on "ab" giving two steps. Tests that need bursts set 250 and call restartTypingTimer.
    void SetUp() override {
        WriteSettingInt(key::TypingDelayMS, 0);
        view = std::make_unique<CKorvaneView>(&host);
        doc = new CKorvaneDoc(view.get());
        // The title is the source name the view logs. RunsLogsAndHonoursShiftAndConnection checks
        // that the "*" added on modification stays out of it.
        doc->setTitle(QStringLiteral("Tolvex1"));
        view->resize(600, 400);
        view->show();
    }
    // With no caret given, the caret goes to the end of the text, e.g. "select from t" puts it at
    // 13. Line-based runs then take the last line.
    void setText(const QString &t, int caret = -1) {
        view->setInitialText(t);
        caretAt(caret < 0 ? int(view->text().size()) : caret);
    }
    // The anchor is set first and the position second with KeepAnchor, so the caret ends at pos
    // and the selection runs back to anchor. For example, caretAt(5, 1) selects 1..5 with the
    // caret at 5. An anchor of -1 leaves no selection.
    void caretAt(int pos, int anchor = -1) {
        QTextCursor c = view->textCursor();
        c.setPosition(anchor < 0 ? pos : anchor);
        c.setPosition(pos, QTextCursor::KeepAnchor);
        view->setTextCursor(c);
    }
    QString text() const { return view->toPlainText(); }
    // The background drawn at a position (0 when none).
    QRgb bgAt(int pos) const {
        const QTextBlock b = view->document()->findBlock(pos);
        QRgb out = 0;
        for (const QTextLayout::FormatRange &r : b.layout()->formats())
            if (pos - b.position() >= r.start && pos - b.position() < r.start + r.length &&
                r.format.hasProperty(QTextFormat::BackgroundBrush))
                out = r.format.background().color().rgb();
        return out;
    }
    // Reads the expected colour from the current FontsColors, so the checks follow whatever scheme
    // is stored rather than fixed values.
    static QRgb colour(int element) { return FontsColors().qcolor(element).rgb(); }

    test::TempHome home;
    FakeHost host;
    std::unique_ptr<CKorvaneView> view;
    CKorvaneDoc *doc = nullptr;
};

// Ctrl+Enter runs the caret's line, trimmed, with vertical tabs read as blanks. Caret 3 in
// "a:1\nb:2\nc:3" sits before the first break, so "a:1" runs. Caret 8 in "a:1\nb:2\n" sits on the
// empty line after the last break, so nothing runs.
TEST_F(KorvaneView, CurrentLineForEachCaretPosition) {
    struct Case {
        const char *text;
        int caret;
        const char *expected; // nullptr: nothing runs
    } cases[] = {
        {"a:1\nb:2\nc:3", 11, "c:3"},   // caret at the very end: the last line
        {"a:1\nb:2\nc:3", 4, "b:2"},    // at the start of a line
        {"a:1\nb:2\nc:3", 3, "a:1"},    // just before the line break
        {"a:1\n\nc:3", 4, nullptr},     // a blank line
        {"a:1\n \v \nc:3", 5, nullptr}, // blanks and a vertical tab
        {"  x\vy  \n", 2, "x y"},       // vertical tab as blank, trimmed
        {"a:1\nb:2\n", 8, nullptr},     // after the last line break: an empty line
    };
    for (const Case &c : cases) {
        // Cleared per case, so an empty list means this case ran nothing, not an earlier one.
        host.runs.clear();
        setText(QString::fromUtf8(c.text), c.caret);
        QTest::keyClick(view.get(), Qt::Key_Return, Qt::ControlModifier);
        if (!c.expected) {
            EXPECT_TRUE(host.runs.empty()) << c.text << " @" << c.caret;
        } else {
            ASSERT_EQ(host.runs.size(), 1u) << c.text << " @" << c.caret;
            EXPECT_EQ(host.runs[0].query, QString::fromUtf8(c.expected));
            EXPECT_EQ(host.runs[0].refresh, 1);
            EXPECT_FALSE(host.runs[0].asIs);
        }
    }
    // The selection end decides the line.
    host.runs.clear();
    setText(QStringLiteral("a:1\nb:2"));
    // Selects 1..5 in "a:1\nb:2". Position 5 lies in "b:2", which starts at 4, so that line runs,
    // not "a:1" where the selection begins.
    caretAt(5, 1);
    view->executeLine();
    ASSERT_EQ(host.runs.size(), 1u);
    EXPECT_EQ(host.runs[0].query, QStringLiteral("b:2"));
}

// Alt+Enter gathers a statement: its first line plus the following indented lines. Comment lines
// in between are dropped, as in caret 27, where "/ a note" is left out. Lines between a lone "/"
// (44) and a lone "\" (50) are a comment block, so caret 47 on "h:4" runs nothing. Caret 60 is the
// very end: 56 plus the four characters of "  +1".
TEST_F(KorvaneView, ExecuteStatementSendsTheWholeStatement) {
    const char *script = "f:{[x]\n"     // 0
                         "  y:x+1;\n"   // 7
                         "/ a note\n"   // 16
                         "  y*2}\n"     // 25
                         "g:3 / tail\n" // 32
                         "\n"           // 43
                         "/\n"          // 44
                         "h:4\n"        // 46 (inside the comment block)
                         "\\\n"         // 50
                         "k:5\n"        // 52
                         "  +1";        // 56
    // `expected` holds the exact query text, line breaks included, so a statement's indentation
    // reaches the host unchanged.
    struct Case {
        const char *text;
        int caret;
        const char *expected; // nullptr: nothing runs
    } cases[] = {
        {script, 0, "f:{[x]\n  y:x+1;\n  y*2}"},  // the first line of a definition
        {script, 10, "f:{[x]\n  y:x+1;\n  y*2}"}, // a continuation line
        {script, 27, "f:{[x]\n  y:x+1;\n  y*2}"}, // its last line, past a comment line
        {script, 18, nullptr},                    // on the comment line itself
        {script, 33, "g:3 / tail"},               // a one-line statement keeps its comment
        {script, 43, nullptr},                    // a blank line
        {script, 47, nullptr},                    // inside a comment block
        {script, 52, "k:5\n  +1"},                // a statement at the end of the text
        {script, 60, "k:5\n  +1"},                // with the caret at the very end
        {"  x:1\ny:2", 1, "x:1"},                 // indented first line: nothing before it
        {"a:1\n\\\nb:2", 8, nullptr},             // after a lone backslash: not code
    };
    for (const Case &c : cases) {
        host.runs.clear();
        setText(QString::fromUtf8(c.text), c.caret);
        QTest::keyClick(view.get(), Qt::Key_Return, Qt::AltModifier);
        if (!c.expected) {
            EXPECT_TRUE(host.runs.empty()) << c.text << " @" << c.caret;
        } else {
            ASSERT_EQ(host.runs.size(), 1u) << c.text << " @" << c.caret;
            EXPECT_EQ(host.runs[0].query, QString::fromUtf8(c.expected)) << c.caret;
            EXPECT_FALSE(host.runs[0].asIs);
        }
    }
    // With Shift: run as typed.
    host.runs.clear();
    setText(QStringLiteral("x:1"), 0);
    // The same statement key with Shift only changes asIs; the statement it finds is the same.
    QTest::keyClick(view.get(), Qt::Key_Return, Qt::AltModifier | Qt::ShiftModifier);
    ASSERT_EQ(host.runs.size(), 1u);
    EXPECT_TRUE(host.runs[0].asIs);
}

// Ctrl+/ toggles a leading "/" on each line the selection touches. If all touched lines are
// commented, it removes one; otherwise it adds one to each non-blank line. In the last case the
// selection 0..4 ends at the start of "b:2", so only "a:1" changes.
TEST_F(KorvaneView, ToggleCommentIsOneStepThatUndoRestores) {
    struct Case {
        const char *text;
        int anchor, caret;
        const char *expected;
    } cases[] = {
        {"a:1\nb:2\nc:3", 5, 5, "a:1\n/b:2\nc:3"},      // the caret's line
        {"a:1\n\nb:2\nc:3", 1, 7, "/a:1\n\n/b:2\nc:3"}, // blank lines stay blank
        {"/a:1\n/b:2", 0, 9, "a:1\nb:2"},               // all commented: uncommented
        {"/a:1\nb:2", 0, 8, "//a:1\n/b:2"},             // mixed: commented
        {"a:1\nb:2\n", 0, 4, "/a:1\nb:2\n"},            // ending at a line start
    };
    for (const Case &c : cases) {
        setText(QString::fromUtf8(c.text));
        caretAt(c.caret, c.anchor);
        // The step count is taken before the toggle to prove it adds exactly one undo step, which
        // undo and redo then reverse whole.
        const size_t steps = view->undoList().size();
        QTest::keyClick(view.get(), Qt::Key_Slash, Qt::ControlModifier);
        EXPECT_EQ(text(), QString::fromUtf8(c.expected)) << c.text;
        EXPECT_EQ(view->undoList().size(), steps + 1) << c.text;
        view->undoChange();
        EXPECT_EQ(text(), QString::fromUtf8(c.text));
        view->redoChange();
        EXPECT_EQ(text(), QString::fromUtf8(c.expected));
    }
    // After typing with a delay, the typing and the toggle are two steps.
    WriteSettingInt(key::TypingDelayMS, 250);
    view->restartTypingTimer();
    setText(QStringLiteral("x"));
    QTest::keyClicks(view.get(), QStringLiteral(":1"));
    view->toggleComment();
    EXPECT_EQ(text(), QStringLiteral("/x:1"));
    view->undoChange();
    EXPECT_EQ(text(), QStringLiteral("x:1"));
    view->undoChange();
    EXPECT_EQ(text(), QStringLiteral("x"));
}

// 1200 lines each ending in "\n" make 1201 blocks, so the gutter must fit four digits, the width
// of "1201". Its right edge must touch the viewport's left edge.
TEST_F(KorvaneView, LineNumbersAndTheCurrentLine) {
    QString t;
    for (int i = 1; i <= 1200; ++i) t += QStringLiteral("x%1:%1\n").arg(i);
    setText(t, 0);
    QApplication::processEvents();
    CLineNumberGutter *g = view->gutter();
    ASSERT_NE(g, nullptr);
    // Room for four digits beside the text, and the numbers of what is shown.
    EXPECT_GE(g->width(), view->fontMetrics().horizontalAdvance(QStringLiteral("1201")));
    EXPECT_EQ(view->viewport()->geometry().left(), g->geometry().right() + 1);
    EXPECT_EQ(g->visibleLines().first, 1);
    view->goToLine(600);
    QApplication::processEvents();
    const auto [first, last] = g->visibleLines();
    EXPECT_LE(first, 600);
    EXPECT_GE(last, 600);
    EXPECT_GT(first, 1);
    // The caret's line is highlighted across the width.
    const QList<QTextEdit::ExtraSelection> sel = view->extraSelections();
    // Exactly one extra selection: the caret lands at the start of "x600:600", where there is no
    // bracket pair or mark to add more.
    ASSERT_EQ(sel.size(), 1);
    EXPECT_EQ(sel[0].cursor.blockNumber(), 599);
    EXPECT_TRUE(sel[0].format.property(QTextFormat::FullWidthSelection).toBool());
    EXPECT_NE(sel[0].format.background().color(), view->palette().color(QPalette::Base));
}

// Changing and storing the shared FontsColors must recolour and refont the open editor without
// editing its text or marking it modified. The old colour and font are stored back at the end so
// later tests' colour() expectations hold.
TEST_F(KorvaneView, StoredFontsAndColoursRecolourTheOpenEditor) {
    setText(QStringLiteral("select x"));
    auto fgAt = [&](int pos) {
        const QTextBlock blk = view->document()->findBlock(pos);
        QRgb out = 0;
        for (const QTextLayout::FormatRange &r : blk.layout()->formats())
            if (pos - blk.position() >= r.start && pos - blk.position() < r.start + r.length &&
                r.format.hasProperty(QTextFormat::ForegroundBrush))
                out = r.format.foreground().color().rgb();
        return out;
    };
    ASSERT_EQ(fgAt(0), colour(ceKeyword));
    // A new keyword colour with the background unchanged, as the settings
    // dialog stores it.
    CFontsColors &fc = FontsColors();
    const ColorRef old = fc.color(ceKeyword);
    const QFont oldFont = fc.font(SourceFont);
    fc.setColor(ceKeyword, CFontsColors::FromQColor(QColor(0, 160, 0)));
    QFont bigger = oldFont;
    bigger.setPointSize(oldFont.pointSize() + 3);
    fc.setFont(SourceFont, bigger);
    fc.Store();
    // Recolouring arrives through the event loop after Store, so the check polls for up to two
    // seconds rather than reading at once.
    QTRY_COMPARE_WITH_TIMEOUT(fgAt(0), QColor(0, 160, 0).rgb(), 2000);
    EXPECT_EQ(view->font().pointSize(), bigger.pointSize());
    EXPECT_EQ(view->toPlainText(), QStringLiteral("select x"));
    EXPECT_FALSE(doc->isModified());
    fc.setColor(ceKeyword, old);
    fc.setFont(SourceFont, oldFont);
    fc.Store();
    QTRY_COMPARE_WITH_TIMEOUT(fgAt(0), colour(ceKeyword), 2000);
}

// Each case gives the text, the search options, the start position and direction, and the expected
// start, -1 meaning none. Case-sensitive "abc" from 9 finds nothing ahead and wraps to 0. Backward
// from 2 finds nothing before it and wraps to 8. In the whole-word case, ".x" and "x_" do not
// count, so from 1 the next hit is 11.
TEST(FindRules, MatchesByCaseWordAndDirection) {
    struct Case {
        const char *text, *what;
        bool matchCase, wholeWord, wrap, backward;
        int from, start;
        bool wrapped;
    } cases[] = {
        {"abc ABC abc", "abc", false, false, true, false, 1, 4, false},  // case ignored
        {"abc ABC abc", "abc", true, false, true, false, 1, 8, false},   // case matched
        {"abc ABC abc", "abc", true, false, true, false, 9, 0, true},    // wraps to the start
        {"abc ABC abc", "abc", true, false, false, false, 9, -1, false}, // no wrap: none
        {"abc ABC abc", "abc", true, false, true, true, 8, 0, false},    // backward
        {"abc ABC abc", "abc", true, false, true, true, 2, 8, true},     // backward, wrapping
        {"x xs .x x_ x", "x", true, true, true, false, 1, 11, false},    // whole words only
        {"f[x];fx", "x", true, true, true, false, 0, 2, false},          // brackets delimit
        {"aaa", "", false, false, true, false, 0, -1, false},            // nothing to find
    };
    for (const Case &c : cases) {
        FindOptions o{QString::fromUtf8(c.what), {}, c.matchCase, c.wholeWord, c.wrap};
        const FindMatch m = korvane::FindIn(QString::fromUtf8(c.text), o, c.from, c.backward);
        EXPECT_EQ(m.start, c.start) << c.text << " " << c.what << " @" << c.from;
        // wrapped is only compared when a match was found; for a miss only start = -1 is checked.
        if (m.found()) {
            EXPECT_EQ(m.wrapped, c.wrapped) << c.text << " @" << c.from;
        }
    }
    // Whole word on, "xs" is left alone; the pair holds the new text and the count of
    // replacements, 3.
    FindOptions o{QStringLiteral("x"), QStringLiteral("yy"), true, true, true};
    EXPECT_EQ(korvane::ReplaceAllIn(QStringLiteral("x:x+xs;x"), o),
              std::make_pair(QStringLiteral("yy:yy+xs;yy"), 3));
}

// F3 and Shift+F3 search with the options in CFindReplaceDialog::lastOptions, set here before any
// key. Matches of "ab" in "ab\nab ab\nzz" start at 0, 3 and 6. The first F3 from caret 0 selects
// 0, the next 3, Shift+F3 goes back to 0, then wraps to 6.
TEST_F(KorvaneView, FindNextPreviousAndReplaceAllAsOneStep) {
    Prompt::clearRecorded();
    Prompt::setHandler([](const PromptRequest &) { return PromptAnswer{QMessageBox::Ok, {}}; });
    FindOptions &o = CFindReplaceDialog::lastOptions();
    o = FindOptions{QStringLiteral("ab"), QStringLiteral("xyz"), true, false, true};
    setText(QStringLiteral("ab\nab ab\nzz"), 0);
    QTest::keyClick(view.get(), Qt::Key_F3);
    EXPECT_EQ(view->textCursor().selectionStart(), 0);
    QTest::keyClick(view.get(), Qt::Key_F3);
    EXPECT_EQ(view->textCursor().selectionStart(), 3);
    QTest::keyClick(view.get(), Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_EQ(view->textCursor().selectionStart(), 0);
    QTest::keyClick(view.get(), Qt::Key_F3, Qt::ShiftModifier); // wraps to the end
    EXPECT_EQ(view->textCursor().selectionStart(), 6);
    EXPECT_EQ(view->textCursor().selectedText(), QStringLiteral("ab"));

    // Replace: the selected match, then on to the next one.
    view->replaceCurrent();
    EXPECT_EQ(text(), QStringLiteral("ab\nab xyz\nzz"));
    EXPECT_EQ(view->textCursor().selectionStart(), 0); // wrapped round
    view->undoChange();
    EXPECT_EQ(text(), QStringLiteral("ab\nab ab\nzz"));

    // Replace All through the dialog: one undo step.
    const size_t steps = view->undoList().size();
    CFindReplaceDialog *dlg = CFindReplaceDialog::instance(view.get());
    dlg->showFor(view.get(), true);
    dlg->findEdit()->setText(QStringLiteral("AB"));
    dlg->replaceEdit()->setText(QStringLiteral("q"));
    QPushButton *replaceAll = nullptr;
    for (QPushButton *b : dlg->findChildren<QPushButton *>())
        if (b->text() == QStringLiteral("Replace &All")) replaceAll = b;
    ASSERT_NE(replaceAll, nullptr);
    // With match case on, "AB" is absent, so Replace All shows the "Cannot find" prompt and
    // changes nothing. Only after unchecking the box does it replace all three.
    replaceAll->click(); // match case is on: "AB" is not there
    ASSERT_FALSE(Prompt::recorded().isEmpty());
    EXPECT_EQ(Prompt::recorded().back().text, QStringLiteral("Cannot find \"AB\"."));
    EXPECT_EQ(text(), QStringLiteral("ab\nab ab\nzz"));
    for (QCheckBox *b : dlg->findChildren<QCheckBox *>())
        if (b->text() == QStringLiteral("Match &case")) b->setChecked(false);
    replaceAll->click();
    EXPECT_EQ(text(), QStringLiteral("q\nq q\nzz"));
    EXPECT_EQ(view->undoList().size(), steps + 1);
    view->undoChange();
    EXPECT_EQ(text(), QStringLiteral("ab\nab ab\nzz"));
    dlg->close();

    // The dialog shows the selection to find; Find alone hides Replace.
    caretAt(5, 3);
    view->openFindDialog(false);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(dlg->findEdit()->text(), QStringLiteral("ab"));
    EXPECT_FALSE(dlg->replaceEdit()->isVisible());
    dlg->close();
    view->openFindDialog(true);
    EXPECT_TRUE(dlg->replaceEdit()->isVisible());
    dlg->close();
    Prompt::clearHandler();
}

// The text grows past twice kColourAtOnce, so the view colours the visible start at once and
// leaves the rest pending. Typing "y" at 0 shifts every pending slice by one; the end still has to
// come out right once pending clears.
TEST_F(KorvaneView, ABigScriptIsColouredOnScreenFirstThenWhole) {
    QString t;
    while (t.size() <= CKorvaneView::kColourAtOnce * 2) t += QStringLiteral("x:select from t / note\n");
    t += QStringLiteral("last:select");
    setText(t, 0);
    auto fgAt = [&](int pos) {
        const QTextBlock blk = view->document()->findBlock(pos);
        QRgb out = 0;
        for (const QTextLayout::FormatRange &r : blk.layout()->formats())
            if (pos - blk.position() >= r.start && pos - blk.position() < r.start + r.length &&
                r.format.hasProperty(QTextFormat::ForegroundBrush))
                out = r.format.foreground().color().rgb();
        return out;
    };
    const int end = int(t.size()) - 1;
    EXPECT_EQ(fgAt(2), colour(ceKeyword)); // on screen: coloured at once
    EXPECT_TRUE(view->colouringPending());
    // Far below the screen the keyword is not yet coloured while colouring is still pending.
    EXPECT_NE(fgAt(end), colour(ceKeyword)); // far down: not yet
    // An edit before the slices still to colour moves them along.
    caretAt(0);
    QTest::keyClicks(view.get(), QStringLiteral("y"));
    QTRY_VERIFY_WITH_TIMEOUT(!view->colouringPending(), 10000);
    // Lines get their colours drawn as they come into view.
    view->moveCursor(QTextCursor::End);
    view->ensureCursorVisible();
    view->viewport()->repaint();
    const QString now = view->text();
    // lastIndexOf finds the final "select", in "last:select", and the "note" of the last repeated
    // line. Both sit at the very end, reached only after the cursor moves there and repaints.
    EXPECT_EQ(fgAt(int(now.lastIndexOf(QStringLiteral("select")))), colour(ceKeyword));
    EXPECT_EQ(fgAt(int(now.lastIndexOf(QStringLiteral("note")))), colour(ceComment));
    // Passes unless the document is modified with no undo step. The typed "y" must be recorded,
    // and colouring alone must not mark a change.
    EXPECT_FALSE(doc->isModified() && view->undoList().empty());
}

// Ctrl+Shift+Enter runs the line as typed and logs connection, title and query. Turning LogQueries
// off still runs but no longer logs: three runs, two logs. Once disconnected, nothing runs and no
// prompt appears.
TEST_F(KorvaneView, RunsLogsAndHonoursShiftAndConnection) {
    setText(QStringLiteral("select from t"));
    QTest::keyClick(view.get(), Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(host.runs.size(), 1u);
    EXPECT_TRUE(host.runs[0].asIs);
    ASSERT_EQ(host.logs.size(), 1);
    EXPECT_EQ(host.logs[0], QStringLiteral("`:qhost:5001:ann:secret|Tolvex1|select from t"));

    // The modified mark is not part of the source name.
    QTest::keyClick(view.get(), Qt::Key_Space);
    EXPECT_EQ(doc->title(), QStringLiteral("Tolvex1*"));
    view->executeLine();
    EXPECT_TRUE(host.logs.last().contains(QStringLiteral("|Tolvex1|")));

    WriteSettingInt(key::LogQueries, 0);
    view->executeLine();
    EXPECT_EQ(host.logs.size(), 2);
    EXPECT_EQ(host.runs.size(), 3u);

    host.connected = false;
    view->executeLine();
    view->executeSelection();
    EXPECT_EQ(host.runs.size(), 3u);
    EXPECT_TRUE(Prompt::recorded().isEmpty());
}

// Ctrl+E runs the selection 0..7. The run "a:1\nb:2" shows the CRLF counted as one line break;
// with two characters there, 0..7 would end at "b:".
TEST_F(KorvaneView, ExecuteSelectionAndTheExecuteAllSetting) {
    Prompt::setHandler([](const PromptRequest &) { return PromptAnswer{QMessageBox::Ok, {}}; });
    setText(QStringLiteral("a:1\r\nb:2\nc:3"));
    caretAt(7, 0);
    QTest::keyClick(view.get(), Qt::Key_E, Qt::ControlModifier);
    ASSERT_EQ(host.runs.size(), 1u);
    EXPECT_EQ(host.runs[0].query, QStringLiteral("a:1\nb:2"));

    caretAt(2);
    // With no selection, passing true runs the whole text, as typed.
    view->executeSelection(true);
    ASSERT_EQ(host.runs.size(), 2u);
    EXPECT_EQ(host.runs[1].query, QStringLiteral("a:1\nb:2\nc:3"));
    EXPECT_TRUE(host.runs[1].asIs);

    // With ExecuteAll off and nothing selected, nothing runs and the one prompt explains why.
    WriteSettingInt(key::ExecuteAll, 0);
    view->executeSelection();
    EXPECT_EQ(host.runs.size(), 2u);
    ASSERT_EQ(Prompt::recorded().size(), 1);
    EXPECT_EQ(
        Prompt::recorded()[0].text,
        QStringLiteral("Nothing to execute as nothing is selected.\nYou can execute whole pane content in "
                       "such cases,\nif you'll check corresponding setting in the Editor tab"));
}

// With the delay at 0 each typed character is a step, so "ab" gives two. Alt+Backspace undoes like
// Ctrl+Z, and two presses empty the undo list.
TEST_F(KorvaneView, UndoAndRedoStepByStep) {
    setText(QString());
    QTest::keyClicks(view.get(), QStringLiteral("ab"));
    EXPECT_EQ(view->undoList().size(), 2u);
    QTest::keyClick(view.get(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(text(), QStringLiteral("a"));
    EXPECT_TRUE(view->canRedo());
    QTest::keyClick(view.get(), Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(text(), QStringLiteral("ab"));
    QTest::keyClick(view.get(), Qt::Key_Backspace, Qt::AltModifier);
    QTest::keyClick(view.get(), Qt::Key_Backspace, Qt::AltModifier);
    EXPECT_EQ(text(), QString());
    view->undoChange(); // empty list: nothing
    EXPECT_EQ(text(), QString());
    // A new change empties the redo list.
    QTest::keyClicks(view.get(), QStringLiteral("x"));
    EXPECT_FALSE(view->canRedo());

    // Backspace over one of three equal characters is undone where it was.
    setText(QStringLiteral("f[aaa]"), 4);
    QTest::keyClick(view.get(), Qt::Key_Backspace);
    EXPECT_EQ(text(), QStringLiteral("f[aa]"));
    ASSERT_FALSE(view->undoList().empty());
    EXPECT_EQ(view->undoList().back().position, 3);
    view->undoChange();
    EXPECT_EQ(text(), QStringLiteral("f[aaa]"));
    EXPECT_EQ(view->textCursor().position(), 4);

    // Typing over a selection is one step.
    setText(QStringLiteral("x:10"), 4);
    // Selects "10" in "x:10" (2..4). Typing "7" replaces it, and one undo restores the old text.
    caretAt(4, 2);
    QTest::keyClicks(view.get(), QStringLiteral("7"));
    EXPECT_EQ(text(), QStringLiteral("x:7"));
    view->undoChange();
    EXPECT_EQ(text(), QStringLiteral("x:10"));
}

// With a 250 ms delay, "123" stays one pending change until the timer fires. undoChange first
// records that burst and then undoes it, so the undo list ends empty and the redo list holds
// "123".
TEST_F(KorvaneView, TypingBurstIsOneUndoStep) {
    WriteSettingInt(key::TypingDelayMS, 250);
    view->restartTypingTimer();
    setText(QStringLiteral("x:"));
    QTest::keyClicks(view.get(), QStringLiteral("123"));
    EXPECT_TRUE(view->changePending());
    EXPECT_TRUE(view->canUndo());
    EXPECT_FALSE(view->canRedo());
    // Undo right after typing first records the burst, then undoes it.
    view->undoChange();
    EXPECT_EQ(text(), QStringLiteral("x:"));
    EXPECT_TRUE(view->undoList().empty());
    ASSERT_EQ(view->redoList().size(), 1u);
    EXPECT_EQ(view->redoList()[0].newText, QStringLiteral("123"));
    view->redoChange();
    EXPECT_EQ(text(), QStringLiteral("x:123"));

    // Left alone, the burst is processed within two periods.
    QTest::keyClicks(view.get(), QStringLiteral("45"));
    EXPECT_TRUE(view->changePending());
    // Left alone, the pending "45" becomes its own second step before the two-second timeout.
    QTRY_VERIFY_WITH_TIMEOUT(!view->changePending(), 2000);
    ASSERT_EQ(view->undoList().size(), 2u);
    EXPECT_EQ(view->undoList().back().newText, QStringLiteral("45"));
}

// With the default setting, Tab on one line inserts four spaces. Shift+Tab removes blanks only
// when nothing but blanks precedes the caret: from caret 1 in "      x" it removes four, leaving
// two. SpacesInTab 0 makes Tab do nothing.
TEST_F(KorvaneView, TabAndShiftTab) {
    // One line: spaces, never a tab character.
    setText(QStringLiteral("x"), 0);
    QTest::keyClick(view.get(), Qt::Key_Tab);
    EXPECT_EQ(text(), QStringLiteral("    x"));
    // Shift+Tab with text before the caret does nothing.
    caretAt(5);
    QTest::keyClick(view.get(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(text(), QStringLiteral("    x"));
    // With only blanks before the caret it removes up to SpacesInTab of them.
    setText(QStringLiteral("      x"), 1);
    QTest::keyClick(view.get(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(text(), QStringLiteral("  x"));
    WriteSettingInt(key::SpacesInTab, 0);
    setText(QStringLiteral("x"), 0);
    QTest::keyClick(view.get(), Qt::Key_Tab);
    EXPECT_EQ(text(), QStringLiteral("x"));
    WriteSettingInt(key::SpacesInTab, 2);

    // Three lines, one blank: each is indented, the selection keeps the text.
    setText(QStringLiteral("f:{\n\nx}\nrest"));
    caretAt(8, 1); // from inside the first line to the start of "rest"
    QTest::keyClick(view.get(), Qt::Key_Tab);
    EXPECT_EQ(text(), QStringLiteral("  f:{\n  \n  x}\nrest"));
    QTextCursor c = view->textCursor();
    EXPECT_EQ(c.selectionStart(), 3);
    EXPECT_EQ(c.selectionEnd(), 14);
    EXPECT_EQ(c.position(), 14);
    EXPECT_EQ(view->undoList().size(), 1u);
    QTest::keyClick(view.get(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(text(), QStringLiteral("f:{\n\nx}\nrest"));
    view->undoChange();
    EXPECT_EQ(text(), QStringLiteral("  f:{\n  \n  x}\nrest"));
}

// Shift+Enter, Ctrl+B and Ctrl+= leave the text as it is.
TEST_F(KorvaneView, KeysThatDoNothingOrStayWithTheEditor) {
    setText(QStringLiteral("a"));
    QTest::keyClick(view.get(), Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClick(view.get(), Qt::Key_B, Qt::ControlModifier);
    QTest::keyClick(view.get(), Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_EQ(text(), QStringLiteral("a"));

    // A window shortcut on Ctrl+Enter never takes the key from the editor.
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *editor = new CKorvaneView(&host, &window);
    layout->addWidget(editor);
    int stolen = 0;
    auto *action = new QAction(&window);
    action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
    QObject::connect(action, &QAction::triggered, [&] { ++stolen; });
    window.addAction(action);
    window.show();
    QApplication::setActiveWindow(&window);
    editor->setFocus();
    editor->setInitialText(QStringLiteral("1+1"));
    host.runs.clear();
    QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(stolen, 0);
    EXPECT_EQ(host.runs.size(), 1u);

    // Ctrl+Right stops at a backquote inside a word.
    setText(QStringLiteral("`a`b`c d"), 1);
    QTest::keyClick(view.get(), Qt::Key_Right, Qt::ControlModifier);
    const int stop = view->textCursor().position();
    EXPECT_GT(stop, 1);
    EXPECT_LE(stop, 3);
}

// FindBracketPair returns the opening and closing offsets, or -1/-1. Between ")" and "(" in "()()"
// it takes the bracket after the caret, giving 2 and 3. In "\"(\" )" the "(" inside the string
// still pairs with the ")" at 4.
TEST_F(KorvaneView, BracketPairsAndTheirHighlight) {
    struct Case {
        const char *text;
        int caret;
        int open, close;
    } cases[] = {
        {"()()", 2, 2, 3},     // between ")" and "(": the one after the caret first
        {"f[x;(y)]", 8, 1, 7}, // after a closing bracket
        {"{[x] x}", 0, 0, 6},  // nested, other kinds inside
        {"((x)", 0, -1, -1},   // no partner
        {"\"(\" )", 1, 1, 4},  // textual: strings count
        {"ab", 1, -1, -1},     // no bracket at the caret
    };
    for (const Case &c : cases) {
        auto p = korvane::FindBracketPair(QString::fromUtf8(c.text), c.caret);
        EXPECT_EQ(p.first, c.open) << c.text;
        EXPECT_EQ(p.second, c.close) << c.text;
    }

    // Caret 2 is on "{" of "f:{x+y}; g", pairing with "}" at 6. The brackets get one background
    // and the text between them another.
    setText(QStringLiteral("f:{x+y}; g"), 2);
    EXPECT_EQ(view->bracketPair(), std::make_pair(2, 6));
    EXPECT_EQ(bgAt(2), colour(ceBracketsBackground));
    EXPECT_EQ(bgAt(6), colour(ceBracketsBackground));
    EXPECT_EQ(bgAt(4), colour(ceBracketsContentBackground));
    EXPECT_TRUE(view->command(QStringLiteral("GoToMatchingBracket"))->isEnabled());
    // Ctrl+] jumps to the partner at 6. Shift+Ctrl+] then selects 2..7, the whole bracketed text,
    // with the caret at the opening bracket.
    QTest::keyClick(view.get(), Qt::Key_BracketRight, Qt::ControlModifier);
    EXPECT_EQ(view->textCursor().position(), 6);
    // Shift+Ctrl+] next to the closing bracket: caret at the opening one.
    QTest::keyClick(view.get(), Qt::Key_BraceRight, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(view->textCursor().selectionStart(), 2);
    EXPECT_EQ(view->textCursor().selectionEnd(), 7);
    EXPECT_EQ(view->textCursor().position(), 2);
    // Moving away clears the highlight.
    caretAt(9);
    EXPECT_EQ(view->bracketPair(), std::make_pair(-1, -1));
    EXPECT_EQ(bgAt(2), 0u);
    EXPECT_EQ(bgAt(4), 0u);
    EXPECT_FALSE(view->command(QStringLiteral("GoToMatchingBracket"))->isEnabled());
}

// Ctrl+M marks the identifier at the caret, "abc", everywhere it occurs, inside words too: at 0,
// inside "abcd" at 7, and at 12, but not "1" at 4. A second press on the same identifier clears
// the marks.
TEST_F(KorvaneView, MarkingIdentifiersAndSelections) {
    setText(QStringLiteral("abc:1; abcd:abc+1; x:.z.ts"), 1);
    QTest::keyClick(view.get(), Qt::Key_M, Qt::ControlModifier);
    EXPECT_EQ(view->markedString(), QStringLiteral("abc"));
    const QRgb marked = colour(ceMarkedTextBackground);
    EXPECT_EQ(bgAt(0), marked);
    EXPECT_EQ(bgAt(7), marked); // not whole-word: inside abcd too
    EXPECT_EQ(bgAt(12), marked);
    EXPECT_EQ(bgAt(4), 0u);
    // Twice on the same identifier removes the marks.
    QTest::keyClick(view.get(), Qt::Key_M, Qt::ControlModifier);
    EXPECT_TRUE(view->markedString().isEmpty());
    EXPECT_EQ(bgAt(0), 0u);
    EXPECT_EQ(bgAt(12), 0u);
    // A selection is trimmed and marked case-sensitively.
    caretAt(4, 3);
    view->markSelectionOrIdentifier();
    EXPECT_EQ(view->markedString(), QStringLiteral(":"));
    EXPECT_EQ(bgAt(20), marked);

    // Automatic marking follows the caret when WordHighlight is on.
    WriteSettingInt(key::WordHighlight, 1);
    // Caret 24 is inside ".z.ts" (21..25), which becomes the mark with WordHighlight on. Caret 5,
    // after "1", gives nothing to mark.
    caretAt(24);
    EXPECT_EQ(view->markedString(), QStringLiteral(".z.ts"));
    caretAt(5); // on "1"... digits are dropped: nothing to mark
    EXPECT_TRUE(view->markedString().isEmpty());
}

// Each case is text, caret and expected identifier. Leading digits are dropped, so "12abc" gives
// "abc". A backquote is not part of the name, so "`sym" gives "sym". Caret 2 in "a+ b" is on no
// name and gives "".
TEST_F(KorvaneView, IdentifierAtTheCaret) {
    struct Case {
        const char *text;
        int caret;
        const char *id;
    } cases[] = {
        {"x:.z.ts[]", 4, ".z.ts"}, {".Q.en[`:db]", 0, ".Q.en"},
        {"f[a_b;c]", 3, "a_b"},    {"12abc", 1, "abc"},
        {"._1x", 2, "x"},          {"a+ b", 2, ""},
        {"`sym", 2, "sym"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(korvane::IdentifierAt(QString::fromUtf8(c.text), c.caret), QString::fromUtf8(c.id))
            << c.text;
}

// HelpAddress takes the word, a flag, the identifier and the two base addresses. "select" goes to
// the help base, ".z.ts" to the alternative one, and "foo" to the help base when no alternative is
// set.
TEST_F(KorvaneView, HelpAddresses) {
    const QString help = GetSettingString(key::HelpURL);
    const QString alt = GetSettingString(key::AltHelpURL);
    EXPECT_EQ(korvane::HelpAddress(QStringLiteral("select"), false, QStringLiteral("select"), help, alt),
              help + QStringLiteral("select"));
    EXPECT_EQ(korvane::HelpAddress(QStringLiteral("foo"), false, QStringLiteral("foo"), help, QString()),
              help + QStringLiteral("foo"));
    EXPECT_EQ(korvane::HelpAddress(QStringLiteral("z"), false, QStringLiteral(".z.ts"), help, alt),
              alt + QStringLiteral(".z.ts"));
    // Blank: what follows it; backquote: what precedes it; trailing slashes go.
    EXPECT_EQ(korvane::HelpAddress(QStringLiteral("x ab`c"), true, QString(), help, alt),
              alt + QStringLiteral("ab"));
    EXPECT_EQ(korvane::HelpAddress(QString(), false, QString(), QStringLiteral("http://h/ref/"), QString()),
              QStringLiteral("http://h/ref"));
    // The word is percent-encoded into the address.
    EXPECT_EQ(
        korvane::HelpAddress(QStringLiteral("a.b%c"), true, QString(), help, QStringLiteral("http://s?q=")),
        QStringLiteral("http://s?q=a.b%25c"));

    // F1 opens the address with the system's handler.
    UrlCatcher catcher;
    // Registered only around the F1 press and removed before the checks. F1 at caret 2 in "select"
    // must open exactly the help address for "select".
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    setText(QStringLiteral("select from t"), 2);
    QTest::keyClick(view.get(), Qt::Key_F1);
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_EQ(catcher.urls[0].toString(), help + QStringLiteral("select"));
}

TEST_F(KorvaneView, CopyFormats) {
    EXPECT_EQ(korvane::CopyAsStringText(QStringLiteral("  a\"b\\c \r\n")), QStringLiteral("\"a\\\"b\\\\c\""));
    EXPECT_EQ(korvane::CopyAsUrlText(QStringLiteral(" 1 % x "), QStringLiteral("`:qhost:5001:ann:secret")),
              QStringLiteral("http://qhost:5001?1%20%25%20x"));
    EXPECT_EQ(korvane::CopyAsUrlText(QStringLiteral("a+b"), QStringLiteral("`:qhost")),
              QStringLiteral("http://qhost?a%2Bb"));
    // é becomes the single escape %E9 and "|" becomes %7C, while the CJK character passes through
    // unencoded.
    EXPECT_EQ(korvane::UrlEncode(QStringLiteral("é|\u4e2d")), QStringLiteral("%E9%7C\u4e2d"));

    setText(QStringLiteral("x:\"a\" , 1"));
    // Selects 2..7 of "x:\"a\" , 1", the text "\"a\" ,", which both copy commands then put on the
    // clipboard.
    caretAt(7, 2);
    view->copyAsStringHandle();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("\"\\\"a\\\" ,\""));
    view->copyAsUrl();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("http://qhost:5001?%22a%22%20%2C"));
}

TEST_F(KorvaneView, GoToLine) {
    setText(QStringLiteral("a\nb\nc\nd"), 2);
    CDlgGotoLine dlg(4, 2, QStringLiteral(";3;1;"));
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Go to line"));
    EXPECT_EQ(dlg.findChild<QLabel *>(QStringLiteral("LineLabel"))->text(),
              QStringLiteral("Line number (1 - 4):"));
    EXPECT_EQ(dlg.combo()->currentText(), QStringLiteral("2"));
    EXPECT_EQ(dlg.combo()->count(), 2);
    EXPECT_EQ(dlg.combo()->lineEdit()->maxLength(), 6);
    for (auto [entry, ok] : {std::pair{"4", true}, {"5", false}, {"0", false}, {"x", false}, {"1", true}}) {
        dlg.combo()->setEditText(QString::fromLatin1(entry));
        EXPECT_EQ(dlg.okEnabled(), ok) << entry;
    }
    // AddToHistory wraps the first entry in ";" and skips an entry already present.
    EXPECT_EQ(CDlgGotoLine::AddToHistory(QString(), QStringLiteral("3")), QStringLiteral(";3;"));
    EXPECT_EQ(CDlgGotoLine::AddToHistory(QStringLiteral(";3;"), QStringLiteral("3")), QStringLiteral(";3;"));

    // Through the command: the dialog, then the caret at the line's start.
    QTimer::singleShot(0, [] {
        auto *d = qobject_cast<CDlgGotoLine *>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        d->combo()->setEditText(QStringLiteral("3"));
        d->accept();
    });
    QTest::keyClick(view.get(), Qt::Key_G, Qt::ControlModifier);
    EXPECT_EQ(view->textCursor().position(), 4);
    EXPECT_EQ(view->caretLine(), 3);
    EXPECT_EQ(view->gotoHistory(), QStringLiteral(";3;"));
}

TEST_F(KorvaneView, CaretStatusAndConnection) {
    setText(QStringLiteral("ab\ncde"), 5);
    EXPECT_EQ(view->caretLine(), 2);
    EXPECT_EQ(view->caretColumn(), 3);
    EXPECT_EQ(korvane::CaretStatusText(2, 3, 0), QStringLiteral("Ln 2  Ch 3 Row 0"));

    // After activated the editor holds the host's connection. Changing the host's active
    // connection and reactivating connects only once SwitchConnections is on, and then to the
    // editor's own connection.
    view->activated();
    EXPECT_EQ(view->connectionString(), host.active);
    host.active = QStringLiteral("`:other:1");
    view->activated();
    EXPECT_TRUE(host.connects.isEmpty()); // SwitchConnections off
    WriteSettingInt(key::SwitchConnections, 1);
    view->activated();
    EXPECT_EQ(host.connects, QStringList{QStringLiteral("`:qhost:5001:ann:secret")});
}

TEST_F(KorvaneView, HandOffsStayDisabledWithoutTheirPanes) {
    // Caret 3 in "__trade:1". Without panes all three hand-off commands are disabled, and Ctrl+W
    // adds no watch.
    setText(QStringLiteral("__trade:1"), 3);
    EXPECT_FALSE(view->command(QStringLiteral("AddWatch"))->isEnabled());
    EXPECT_FALSE(view->command(QStringLiteral("LookupInNamespaces"))->isEnabled());
    EXPECT_FALSE(view->command(QStringLiteral("QuickWatch"))->isEnabled());
    QTest::keyClick(view.get(), Qt::Key_W, Qt::ControlModifier);
    EXPECT_TRUE(host.watches.isEmpty());

    host.hasPanes = true;
    view->updateCommands();
    EXPECT_TRUE(view->command(QStringLiteral("AddWatch"))->isEnabled());
    // Selects "__trade", yet the watch added is "trade", without the leading underscores.
    caretAt(7, 0);
    view->addWatch();
    EXPECT_EQ(host.watches, QStringList{QStringLiteral("trade")});
    caretAt(3);
    view->lookupInNamespaces(); // not found: tried again under .q.
    EXPECT_EQ(host.lookups, (QStringList{QStringLiteral("trade"), QStringLiteral(".q.trade")}));
}

TEST_F(KorvaneView, ColouringFollowsEditsWithoutTouchingTheText) {
    setText(QStringLiteral("x:1\ny:\"abc\"\n"));
    const QTextBlock b = view->document()->findBlockByNumber(1);
    auto fgAt = [&](int pos) {
        const QTextBlock blk = view->document()->findBlock(pos);
        QRgb out = 0;
        for (const QTextLayout::FormatRange &r : blk.layout()->formats())
            if (pos - blk.position() >= r.start && pos - blk.position() < r.start + r.length &&
                r.format.hasProperty(QTextFormat::ForegroundBrush))
                out = r.format.foreground().color().rgb();
        return out;
    };
    EXPECT_EQ(fgAt(b.position() + 3), colour(ceString));
    // Opening a string before it recolours what follows.
    caretAt(0);
    QTest::keyClicks(view.get(), QStringLiteral("\""));
    EXPECT_EQ(fgAt(2), colour(ceString));
    view->undoChange();
    EXPECT_EQ(fgAt(2), colour(ceInteger));
    EXPECT_EQ(view->toPlainText(), QStringLiteral("x:1\ny:\"abc\"\n"));
}

} // namespace

#include "korvane_view_test.moc"
