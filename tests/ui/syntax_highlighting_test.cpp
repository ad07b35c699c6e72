// Syntax colouring on real text widgets: presentation formats only, the
// incremental window against a full recolour, occurrence marks.
#include "ui/color_layer.h"
#include "ui/fonts_colors.h"
#include "ui/syntax_highlighting.h"

#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <random>

using namespace tolvex;

namespace {

struct CharLook {
    QRgb fg = 0; // 0: the document's own colour
    int bold = -1;
    QRgb bg = 0;
    bool operator==(const CharLook &o) const { return fg == o.fg && bold == o.bold && bg == o.bg; }
};

// What the widget draws: the layout formats of every block, per character.
std::vector<CharLook> Looks(QTextDocument *doc) {
    std::vector<CharLook> out(size_t(doc->characterCount()));
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        for (const QTextLayout::FormatRange &r : b.layout()->formats())
            for (int i = r.start; i < r.start + r.length; ++i) {
                CharLook &l = out[size_t(b.position() + i)];
                if (r.format.hasProperty(QTextFormat::ForegroundBrush))
                    l.fg = r.format.foreground().color().rgb();
                if (r.format.hasProperty(QTextFormat::FontWeight))
                    l.bold = r.format.fontWeight() > QFont::Normal;
                if (r.format.hasProperty(QTextFormat::BackgroundBrush))
                    l.bg = r.format.background().color().rgb();
            }
    return out;
}

QRgb Fg(QTextDocument *doc, int pos) {
    return Looks(doc)[size_t(pos)].fg;
}
QRgb ColorOf(int element) {
    return FontsColors().qcolor(element).rgb();
}

// A q script of realistic shape: functions, tables, strings with escapes,
// comments of every kind, system commands and typed literals.
QString Script(int copies) {
    const QString chunk =
        QStringLiteral("/ trade analytics\n"
                       "\\l utils.q\n"
                       "\\d .ta\n"
                       "trade:([] time:`time$(); sym:`symbol$(); price:`float$(); size:`long$())\n"
                       "vwap:{[t;s] select vwap:size wavg price by sym from t where sym in s}  / per symbol\n"
                       "bars:{[t;n] select o:first price,h:max price,l:min price,c:last price by n xbar "
                       "time.minute from t}\n"
                       "msg:\"he said \\\"hi\\\" /not a comment\"\n"
                       "path:`:/data/hdb; x:0Nj; y:2024.01.15D10:00:00.000000000p; z:0x1f2e; b:101b\n"
                       "f:{x+/y}; g:{x +/ y}; h:{raze each x} \t/ tab comment\n"
                       "/\n"
                       "block comment \"with a quote\n"
                       "and a \\ lone-looking backslash that is not lone\n"
                       "\\\n"
                       "upd:{[t;d] t insert d; if[count d; .u.pub[t;d]]}\n"
                       "\n"
                       "s:\"multi\n"
                       "line string\"; e:12.5e; m:2024.01m; u:12:30u; v:12:30:00v; bad:2b\n"
                       ".z.ts:{[x] -1 string .z.p}\n");
    QString s;
    for (int i = 0; i < copies; ++i) s += chunk;
    return s;
}

} // namespace

TEST(SyntaxHighlighting, ColouringIsPresentationOnly) {
    QPlainTextEdit edit;
    edit.resize(400, 200);
    edit.setPlainText(Script(20));
    QTextCursor c = edit.textCursor();
    c.setPosition(100);
    c.insertText("x:1;"); // one undo step
    c.setPosition(300);
    c.setPosition(320, QTextCursor::KeepAnchor);
    edit.setTextCursor(c);
    edit.verticalScrollBar()->setValue(5);
    edit.document()->setModified(false);
    const int undo = edit.document()->availableUndoSteps();
    const QString text = edit.toPlainText();

    bool busy = false;
    const QString previous = FullRecolor(&edit, true, &busy);
    EXPECT_FALSE(busy);
    EXPECT_EQ(previous, text);
    EXPECT_EQ(edit.toPlainText(), text);
    EXPECT_EQ(edit.document()->availableUndoSteps(), undo);
    EXPECT_FALSE(edit.document()->isModified());
    EXPECT_EQ(edit.textCursor().anchor(), 300);
    EXPECT_EQ(edit.textCursor().position(), 320);
    EXPECT_EQ(edit.verticalScrollBar()->value(), 5);
    // Colours are there: "trade" Identifier at line 4, the comment at 0.
    EXPECT_EQ(Fg(edit.document(), 0), ColorOf(ceComment));
    const int trade = int(text.indexOf("trade:"));
    EXPECT_EQ(Fg(edit.document(), trade), ColorOf(ceIdentifier));

    // Undo still takes back exactly the user's edit.
    edit.document()->setModified(true);
    edit.undo();
    EXPECT_EQ(edit.toPlainText(), Script(20));
    EXPECT_EQ(edit.document()->availableUndoSteps(), undo - 1);
}

TEST(SyntaxHighlighting, KeywordBoldFollowsTheSchemaAtPassTime) {
    QTextEdit edit; // rich-text control: the same path
    edit.setPlainText("select x from t");
    CFontsColors &fc = FontsColors();
    fc.setKeywordsAreBold(true);
    {
        CSyntaxHighlighting h(&edit);
        h.ColorText();
        ASSERT_FALSE(h.pendingRegions().empty());
        EXPECT_EQ(h.pendingRegions().front().bold, 1);
        EXPECT_EQ(h.pendingRegions().front().colour, fc.color(ceKeyword));
    } // the destructor applies
    EXPECT_EQ(Looks(edit.document())[0].bold, 1);
    EXPECT_EQ(Looks(edit.document())[7].bold, 0); // "x": bold is always written
    fc.setKeywordsAreBold(false);
    {
        CSyntaxHighlighting h(&edit);
        h.ColorText();
        h.ApplyRegions();
    }
    EXPECT_EQ(Looks(edit.document())[0].bold, 0);
    fc.setKeywordsAreBold(true);
}

TEST(SyntaxHighlighting, SchemaChangesShowOnTheNextPass) {
    QPlainTextEdit edit;
    edit.setPlainText("`sym");
    CFontsColors &fc = FontsColors();
    FullRecolor(&edit, true);
    EXPECT_EQ(Fg(edit.document(), 1), ColorOf(ceSymbol));
    const ColorRef old = fc.color(ceSymbol);
    fc.setColor(ceSymbol, Rgb(1, 2, 3));
    FullRecolor(&edit, true);
    EXPECT_EQ(Fg(edit.document(), 1), qRgb(1, 2, 3));
    fc.setColor(ceSymbol, old);
    EXPECT_EQ(edit.palette().color(QPalette::Base), fc.qcolor(ceBackground));
    // Syntax colouring off: plain text again.
    FullRecolor(&edit, false);
    EXPECT_EQ(Fg(edit.document(), 1), 0u);
    FullRecolor(&edit, true, nullptr, QColor(255, 200, 200)); // a critical connection
    EXPECT_EQ(edit.palette().color(QPalette::Base), QColor(255, 200, 200));
}

// After every edit of a scripted sequence on a real-sized script, the
// recoloured window leaves the widget exactly as a full recolour would.
TEST(SyntaxHighlighting, IncrementalWindowMatchesFullRecolour) {
    QPlainTextEdit edit, reference;
    edit.setPlainText(Script(40)); // about 26 KB
    QString previous = FullRecolor(&edit, true);

    const QStringList inserts = {"\"",  "/", "\\",    "\n",  " /",   "\n/\n", "\n\\\n", "\\\"",
                                 "\t/", "x", "\"a\"", "/\n", "\\\n", " ",     "`s"};
    std::mt19937 rng(20240115);
    int toEnd = 0, windowed = 0;
    for (int step = 0; step < 300; ++step) {
        QTextCursor c(edit.document());
        const int len = edit.document()->characterCount() - 1;
        // Most edits near a few hot spots, the rest anywhere.
        const int pos = step % 3 ? int(rng() % unsigned(len + 1)) : std::min(len, 400 + int(rng() % 300u));
        c.setPosition(pos);
        std::string lastEdit;
        if (rng() % 3 == 0 && pos < len) {
            c.setPosition(std::min(len, pos + 1 + int(rng() % 3u)), QTextCursor::KeepAnchor);
            lastEdit = "delete " + c.selectedText().toStdString();
            c.removeSelectedText();
        } else {
            const QString ins = inserts[int(rng() % unsigned(inserts.size()))];
            lastEdit = "insert " + ins.toStdString();
            c.insertText(ins);
        }
        lastEdit += " at " + std::to_string(pos);
        const RecolorWindow w = ComputeRecolorWindow(previous, edit.toPlainText());
        (w.to < 0 ? toEnd : windowed)++;
        previous = RecolorAfterEdit(&edit, previous);
        ASSERT_EQ(previous, edit.toPlainText());

        reference.setPlainText(previous);
        FullRecolor(&reference, true);
        const std::vector<CharLook> got = Looks(edit.document()), want = Looks(reference.document());
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_TRUE(got[i] == want[i])
                << "step " << step << " (" << lastEdit << ") at " << i << " window " << w.from << ".." << w.to
                << " text near: " << previous.mid(std::max<int>(0, int(i) - 20), 40).toStdString();
    }
    // The sequence exercises both kinds of window.
    EXPECT_GT(windowed, 50);
    EXPECT_GT(toEnd, 20);
}

// Many small random edits on a short script, each recoloured by its window:
// not one character differs from a full recolour.
TEST(SyntaxHighlighting, RandomEditsLeaveNoStaleColours) {
    QPlainTextEdit edit, reference;
    edit.setPlainText(Script(1) + QStringLiteral("x:1 / note select"));
    QString previous = FullRecolor(&edit, true);
    const QStringList inserts = {"\"", "/", "\\", "\n", " ", "\t", "x", "1", "`", ":", "\n/", "\\\n"};
    std::mt19937 rng(7);
    int mismatches = 0, chars = 0;
    for (int step = 0; step < 3000; ++step) {
        QTextCursor c(edit.document());
        const int len = edit.document()->characterCount() - 1;
        const int pos = int(rng() % unsigned(len + 1));
        c.setPosition(pos);
        if (rng() % 2 == 0 && pos < len) {
            c.setPosition(std::min(len, pos + 1 + int(rng() % 2u)), QTextCursor::KeepAnchor);
            c.removeSelectedText();
        } else {
            c.insertText(inserts[int(rng() % unsigned(inserts.size()))]);
        }
        previous = RecolorAfterEdit(&edit, previous);
        reference.setPlainText(previous);
        FullRecolor(&reference, true);
        const std::vector<CharLook> got = Looks(edit.document()), want = Looks(reference.document());
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) mismatches += !(got[i] == want[i]);
        chars += int(got.size());
        // Keep the text short enough to stay interesting.
        if (previous.size() > 1500) {
            edit.setPlainText(Script(1));
            previous = FullRecolor(&edit, true);
        }
    }
    EXPECT_EQ(mismatches, 0) << "of " << chars << " characters compared";
}

// Edits that once left stale colours, each checked against a full recolour.
TEST(SyntaxHighlighting, EditsThatOnceLeftStaleColours) {
    struct Case {
        const char *text;
        const char *find; // the edit happens where this is found
        int remove;       // characters removed there
        const char *insert;
    } cases[] = {
        // The last line without a line break: deleting the blank before "/"
        // makes the note code.
        {"a:1\nx:1 / note select", " /", 1, ""},
        {"x:1 / note select", " /", 1, ""},
        // Enter inside a quoted word on a comment line.
        {"/ say \"hi\" here\nx:1\ny:`a", "hi", 1, "h\n"},
        {"x:1 / say \"hi\" here\ny:2", "hi", 1, "h\n"},
        // And back: a line break taken out of a comment.
        {"/ say \"h\ni\" here\nx:1", "h\ni", 2, "h"},
    };
    for (const Case &c : cases) {
        QPlainTextEdit edit, reference;
        edit.setPlainText(QString::fromUtf8(c.text));
        QString previous = FullRecolor(&edit, true);
        const int at = int(previous.indexOf(QString::fromUtf8(c.find)));
        ASSERT_GE(at, 0) << c.text;
        QTextCursor cur(edit.document());
        cur.setPosition(at);
        cur.setPosition(at + c.remove, QTextCursor::KeepAnchor);
        cur.insertText(QString::fromUtf8(c.insert));
        previous = RecolorAfterEdit(&edit, previous);
        reference.setPlainText(previous);
        FullRecolor(&reference, true);
        const std::vector<CharLook> got = Looks(edit.document()), want = Looks(reference.document());
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == want[i]) << c.text << ": at " << i;
    }
}

TEST(SyntaxHighlighting, WindowAfterTypingIsLocal) {
    const QString o = Script(40);
    QString n = o;
    const int at = int(o.indexOf("bars:")) + 2;
    n.insert(at, u'q');
    const RecolorWindow w = ComputeRecolorWindow(o, n);
    EXPECT_LE(w.from, at);
    EXPECT_GE(w.to, at);
    EXPECT_LT(w.to - w.from, 10);
    // A quote opens a string: to the end.
    n = o;
    n.insert(at, u'"');
    EXPECT_EQ(ComputeRecolorWindow(o, n).to, -1);
    // A supplied position and a marked range widen the window.
    const RecolorWindow m =
        ComputeRecolorWindow(o, n.replace(at, 1, "q"), at, int(n.size()) - at - 1, 5, 900);
    EXPECT_EQ(m.from, 5);
    EXPECT_EQ(m.to, 900);
}

TEST(SyntaxHighlighting, MarksOccurrencesAsBackground) {
    QPlainTextEdit edit;
    edit.setPlainText("abc Abc xabc abc_ abc");
    const ColorRef green = Rgb(222, 255, 222);
    const QRgb greenRgb = qRgb(222, 255, 222);
    FullRecolor(&edit, true);
    CSyntaxHighlighting h(&edit);
    h.MarkOccurrences("abc", green, 0, -1, -1, /*matchCase*/ 1, /*wholeWord*/ 1);
    std::vector<CharLook> l = Looks(edit.document());
    EXPECT_EQ(l[0].bg, greenRgb);
    EXPECT_EQ(l[4].bg, 0u);  // Abc: case differs
    EXPECT_EQ(l[9].bg, 0u);  // xabc: not a whole word
    EXPECT_EQ(l[13].bg, 0u); // abc_: not a whole word
    EXPECT_EQ(l[18].bg, greenRgb);
    EXPECT_EQ(l[0].fg, ColorOf(ceIdentifier)); // syntax colour kept under the mark

    // Ignoring case, window limited to the first ten characters.
    h.MarkOccurrences("ABC", green, 0, 0, 9, 0, 0);
    l = Looks(edit.document());
    EXPECT_EQ(l[4].bg, greenRgb);
    EXPECT_EQ(l[9].bg, greenRgb); // overlaps the window's end
    EXPECT_EQ(l[13].bg, 0u);

    // Automatic background removes the marks; new text never takes a mark.
    h.SetBackground(0, 3, 0, 1, 0);
    EXPECT_EQ(Looks(edit.document())[0].bg, 0u);
    QTextCursor c(edit.document());
    c.setPosition(19); // inside the last "abc"
    c.insertText("zz");
    l = Looks(edit.document());
    EXPECT_EQ(l[18].bg, greenRgb);
    EXPECT_EQ(l[19].bg, 0u);
    EXPECT_EQ(l[21].bg, greenRgb);                 // the rest of the mark moved with its text
    h.MarkOccurrences("", green, 0, -1, -1, 1, 0); // nothing to mark
}

TEST(SyntaxHighlighting, ColoursMoveWithTheTextUntilRecoloured) {
    QPlainTextEdit edit;
    edit.setPlainText("`a + 1\nselect");
    FullRecolor(&edit, true);
    QTextCursor c(edit.document());
    c.setPosition(0);
    c.insertText("xyz ");
    EXPECT_EQ(Fg(edit.document(), 4), ColorOf(ceSymbol));   // "`a" moved along
    EXPECT_EQ(Fg(edit.document(), 9), ColorOf(ceInteger));  // "1"
    EXPECT_EQ(Fg(edit.document(), 11), ColorOf(ceKeyword)); // next line untouched
    c.movePosition(QTextCursor::End);
    c.insertText("\nmore"); // new block
    EXPECT_EQ(edit.toPlainText(), CTextColorLayer::of(edit.document())->text());
    // Replacing the whole text keeps the layer in step.
    edit.setPlainText("\"s\"");
    EXPECT_EQ(CTextColorLayer::of(edit.document())->text(), QString("\"s\""));
    FullRecolor(&edit, true);
    EXPECT_EQ(Fg(edit.document(), 1), ColorOf(ceString));
}
