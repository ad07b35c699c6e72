// The q tokenizer as a pure function: texts and the regions they give.
#include "ui/q_tokenizer.h"

#include <gtest/gtest.h>

#include <QString>
#include <algorithm>
#include <cstdlib>
#include <iterator>

using namespace tolvex;

namespace {

// Renders regions as "[text]Element" in order of position; characters that
// no region covers appear as they are. A readable, complete description of
// what the tokenizer made of a text.
QString Render(const QString &text, std::vector<QTokenRegion> regions) {
    std::stable_sort(regions.begin(), regions.end(),
                     [](const QTokenRegion &a, const QTokenRegion &b) { return a.start < b.start; });
    QString out;
    int at = 0;
    for (const QTokenRegion &r : regions) {
        EXPECT_GE(r.start, at) << "overlapping regions in " << text.toStdString();
        EXPECT_LE(r.start, r.end);
        out += text.mid(at, r.start - at);
        out +=
            u'[' + text.mid(r.start, r.end - r.start + 1) + u']' + QLatin1String(ColorElementName(r.element));
        at = r.end + 1;
    }
    return out + text.mid(at);
}

QString Tokens(const QString &text, int from = -1, int to = -1) {
    return Render(text, TokenizeQ(text, from, to));
}

struct Case {
    const char *text;
    const char *expected;
};

void RunCases(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(Tokens(text).toStdString(), std::string(c.expected)) << "text: " << c.text;
    }
}

} // namespace

TEST(QTokenizer, StringsAndEscapes) {
    RunCases({
        {"", ""},
        {"x:\"abc", "[x]Identifier[:]Operator[\"abc]String"}, // never closed
        {"s:\"a\\\"b\";t", "[s]Identifier[:]Operator[\"a\\\"b\"]String[;]Operator[t]Identifier"},
        {"s:\"a\\\\\"b", "[s]Identifier[:]Operator[\"a\\\\\"]String[b]Identifier"}, // \\ then the end
        {"\"a\nb\" c", "[\"a\nb\"]String[ ]Operator[c]Identifier"},                 // spans lines
        {"\"a /b\"", "[\"a /b\"]String"},                                           // no comment inside
        {"\"x\"\\l y", "[\"x\"]String[\\]Operator[l]Identifier[ ]Operator[y]Identifier"},
    });
}

TEST(QTokenizer, CommentsSlashesAndBackslashes) {
    RunCases({
        {"x+/y", "[x]Identifier[+/]Operator[y]Identifier"},
        {"x +/ y", "[x]Identifier[ +/ ]Operator[y]Identifier"}, // +/ is over, not a comment
        {"x + / y", "[x]Identifier[ + ]Operator[/ y]Comment"},
        {"x\t/y \"q", "[x]Identifier[\t]Operator[/y \"q]Comment"}, // quote inside a comment is ignored
        {"/ a\nb", "[/ a]Comment\n[b]Identifier"},                 // slash and blank: one-line comment
        {"/a \"b\nc", "[/a \"b]Comment\n[c]Identifier"},
        {"a\n/\nb \"c\n\\\nd", "[a]Identifier\n[/\nb \"c\n\\]Comment\n[d]Identifier"}, // block comment
        {"a\n/\nb", "[a]Identifier\n[/\nb]Comment"},                                   // never closed
        {"a\n\\\nb \"c\nd", "[a]Identifier\n[\\\nb \"c\nd]Comment"},                   // rest is comment
        {"a\n/\nb\n\\\nc\n\\\nd", "[a]Identifier\n[/\nb\n\\]Comment\n[c]Identifier\n[\\\nd]Comment"},
        {"x:1 /", "[x]Identifier[:]Operator[1]Integer[ ]Operator[/]Comment"},
        {"x/ \n/", "[x]Identifier[/ ]Operator\n[/]Comment"}, // trailing lone slash: block to the end
    });
}

TEST(QTokenizer, CommandLines) {
    RunCases({
        {"\\l /tmp/a.q /x", "[\\l /tmp/a.q /x]Command"},
        {"\\cd \"a b\"\nx", "[\\cd \"a b\"]Command\n[x]Identifier"},
        {" \\l a.q", "[ \\]Operator[l]Identifier[ ]Operator[a.q]Identifier"}, // indented: not a command
        {"a\n\\t 100\nb", "[a]Identifier\n[\\t 100]Command\n[b]Identifier"},
    });
}

TEST(QTokenizer, NumbersAndSuffixes) {
    RunCases({
        {"0N", "[0N]Integer"},
        {"0W", "[0W]Integer"},
        {"0n", "[0n]Float"},
        {"0w", "[0w]Float"},
        {"0Nj", "[0Nj]Long"},
        {"0Nf", "[0Nf]Float"},
        {"0Wh", "[0Wh]Short"},
        {"0x", "[0x]Byte"},
        {"0x1f", "[0x1f]Byte"},
        {"0x1g", "[0x1g]Parse Error"},
        {"0x1.", "[0x1.]Parse Error"},
        {"7", "[7]Integer"},
        {"1.5", "[1.5]Integer"},
        {"2024.01.15", "[2024.01.15]Integer"},
        {"1.5e", "[1.5e]Real"},
        {"1e", "[1e]Real"},
        {"1.5f", "[1.5f]Float"},
        {"101b", "[101b]Boolean"},
        {"2b", "[2b]Parse Error"},
        {"0Nb", "[0Nb]Parse Error"},
        {"1.0b", "[1.0b]Parse Error"},
        {"42i", "[42i]Integer"},
        {"4.2i", "[4.2i]Parse Error"},
        {"42j", "[42j]Long"},
        {"4:2j", "[4:2j]Parse Error"},
        {"42h", "[42h]Short"},
        {"2024.01m", "[2024.01m]Month"},
        {"12:30u", "[12:30u]Minute"},
        {"12.30u", "[12.30u]Parse Error"},
        {"12:30:00v", "[12:30:00v]Second"},
        {"12:30:00.000t", "[12:30:00.000t]Time"},
        {"2024.01.15T10:00:00.000z", "[2024.01.15T10:00:00.000z]Datetime"},
        {"2024.01.15X10:00z", "[2024.01.15X10:00z]Parse Error"},
        {"0D10:00:00n", "[0D10:00:00n]Timespan"},
        {"2024.01.15D10:00:00p", "[2024.01.15D10:00:00p]Timestamp"},
        {"2024.01.15T10:00:00p", "[2024.01.15T10:00:00p]Parse Error"},
        {"12x", "[12x]Integer"}, // no suffix letter: Integer
        {"0Ng", "[0Ng]Integer"},
        {"1:x", "[1:]Operator[x]Identifier"},
        {"0:`a", "[0:]Operator[`a]Symbol"},
        {"3:4", "[3:4]Integer"},
        {"1_2", "[1]Integer[_]Operator[2]Integer"},
        {"5`a", "[5]Integer[`a]Symbol"},
        {"-1.5", "[-]Operator[1.5]Integer"},
        {".5", "[.5]Float"},
    });
}

TEST(QTokenizer, SymbolsNamesAndKeywords) {
    RunCases({
        {"`a", "[`a]Symbol"},
        {"`a`b`c", "[`a`b`c]Symbol"},
        {"`:path/x", "[`:path]Symbol[/]Operator[x]Identifier"},
        {"x:`y", "[x]Identifier[:]Operator[`y]Symbol"},
        {"_name", "[_]Operator[name]Identifier"},
        {"select", "[select]Keyword"},
        {"Select", "[Select]Identifier"},
        {"selects", "[selects]Identifier"},
        {"select a from t where b",
         "[select]Keyword[ ]Operator[a]Identifier[ ]Operator[from]Keyword[ ]Operator[t]"
         "Identifier[ ]Operator[where]Keyword[ ]Operator[b]Identifier"},
        {".z.ts", "[.z.ts]Identifier"},
        {".Q.en", "[.Q.en]Identifier"},
        {".", "[.]Operator"},
        {"aj0", "[aj0]Keyword"},
        {"f[x;y]", "[f]Identifier[[]Operator[x]Identifier[;]Operator[y]Identifier[]]Operator"},
        {"é1", "[é1]Operator"},
        {"  \n\t\n", "  \n\t\n"}, // blank lines get nothing
        {" x ", "[ ]Operator[x]Identifier[ ]Operator"},
    });
}

TEST(QTokenizer, KeywordListHasAllWords) {
    const char *words[] = {"neg", "not", "xbar", "md5", "read0", "aj0", "wj1", "sdev", "reval", "ljf", "ww"};
    for (const char *w : words) EXPECT_TRUE(IsQKeyword(QString::fromLatin1(w))) << w;
    EXPECT_FALSE(IsQKeyword(u""));
    EXPECT_FALSE(IsQKeyword(u"neg,not"));
    EXPECT_FALSE(IsQKeyword(u"ne"));
    EXPECT_FALSE(IsQKeyword(u"Neg"));
}

TEST(QTokenizer, WindowColoursOnlyWhatReachesIt) {
    const QString text = "a:1\nb:\"s\"\nc:2\nd:3";
    // Window on the third line (positions 10..12).
    EXPECT_EQ(Tokens(text, 10, 12).toStdString(), "a:1\nb:\"s\"\n[c]Identifier[:]Operator[2]Integer\nd:3");
    // A string that ends inside the window is coloured whole.
    EXPECT_EQ(Tokens(text, 8, 8).toStdString(), "a:1\nb:[\"s\"]String\nc:2\nd:3");
    // Tokens of a line that end before the window are skipped; the line stops
    // at the first token that starts after it.
    EXPECT_EQ(Tokens("abc+def+ghi", 5, 5).toStdString(), "abc[+]Operator[def]Identifier[+]Operator"
                                                         "ghi");
    // The window's start inside a block comment colours the whole comment.
    EXPECT_EQ(Tokens("a\n/\nb\n\\\nc", 4, 4).toStdString(), "a\n[/\nb\n\\]Comment\nc");
}

// A scan resumed from checkpoints gives the regions of a scan from 0, for
// any window, as the text is edited: quotes, block comments, command lines
// and comments opened and closed before, inside and after the window, and
// the points that follow each edit dropped.
TEST(QTokenizer, ResumedScanMatchesTheWholeScanThroughEdits) {
    const QString pieces[] = {"a:1 ",    "\"s t\"", "\n",         "/",         "\\",
                              " / note", "\n/\n",   "\n\\\n",     "\\l x.q\n", "select from t;",
                              "`sym",    "\\\"",    "2024.01.15", "\r"};
    std::srand(7);
    QString text;
    // The lone backslash line (the rest is a comment) only comes by edits.
    for (int k = 0; k < 20000; ++k)
        if (const QString &p = pieces[std::rand() % std::size(pieces)]; p != "\n\\\n") text += p;
    QTokenizerCheckpoints cp;
    int most = 0;
    for (int round = 0; round < 300; ++round) {
        const int n = int(text.size());
        int from = std::rand() % (n + 1), to = from + std::rand() % 3000;
        if (round % 7 == 0) to = -1;
        const auto whole = TokenizeQ(text, from, to);
        const auto resumed = TokenizeQ(text, from, to, &cp);
        ASSERT_EQ(Render(text, resumed).toStdString(), Render(text, whole).toStdString())
            << "round " << round << " window " << from << ".." << to;
        most = std::max(most, cp.count());
        // An edit somewhere: a piece put in, or some characters taken out.
        const int at = std::rand() % (n + 1);
        if (std::rand() % 2)
            text.insert(at, pieces[std::rand() % std::size(pieces)]);
        else
            text.remove(at, std::rand() % 8);
        cp.invalidateFrom(at);
    }
    EXPECT_GT(most, 4); // the scans did resume
}

TEST(QTokenizer, UnescapedQuotes) {
    EXPECT_EQ(CountUnescapedQuotes(u""), 0);
    EXPECT_EQ(CountUnescapedQuotes(u"\"a\""), 2);
    EXPECT_EQ(CountUnescapedQuotes(u"\"a\\\""), 1);
    EXPECT_EQ(CountUnescapedQuotes(u"\"a\\\\\""), 2);
}
