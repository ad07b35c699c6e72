// The debugger script as the program carries it: its interface, its
// well-formedness by the program's own q tokenizer, and that it can be sent
// whole as one query.
#include "debugger/debugger_script.h"
#include "ui/q_tokenizer.h"

#include <QMap>
#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

using namespace tolvex;

namespace {

QStringList Lines() {
    return debugger::ScriptText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Parameter lists of every ".z.deb.NAME:{[...]" definition; a lambda
// without a bracket list gets "-" (implicit parameters).
QMap<QString, QString> Definitions() {
    QMap<QString, QString> defs;
    static const QRegularExpression re(QStringLiteral(R"(^\.z\.deb\.(\w+):\{(\[([^\]]*)\])?)"));
    for (const QString &line : Lines()) {
        auto m = re.match(line);
        if (m.hasMatch()) defs[m.captured(1)] = m.captured(2).isEmpty() ? QStringLiteral("-") : m.captured(3);
    }
    return defs;
}

} // namespace

TEST(DebuggerScript, IsAsciiAndCarriesItsVersion) {
    const QString text = debugger::ScriptText();
    ASSERT_FALSE(text.isEmpty());
    for (QChar c : text) ASSERT_LT(c.unicode(), 0x80) << "non-ASCII character in the script";
    EXPECT_TRUE(
        text.contains(QStringLiteral(".z.deb.ver:\"") + debugger::ScriptVersion() + QLatin1Char('"')));
    EXPECT_EQ(Lines().last(), QStringLiteral(".z.deb.ver")) << "the install answers with the marker";
}

TEST(DebuggerScript, EveryCommandOfTheInterfaceWithItsArguments) {
    const auto defs = Definitions();
    struct Case {
        const char *name;
        const char *params; // "-": no bracket list (called with [])
    };
    const Case cases[] = {
        {"i", "f;x"},  {"r", "f;x"},  {"s", "-"},    {"l", "-"},    {"next", "-"}, {"ef", "-"},
        {"cont", "-"}, {"ba", "f;b"}, {"bd", "f;b"}, {"bs", "f;b"}, {"bc", "-"},   {"pf", "f"},
        {"pl", "-"},   {"ps", "-"},   {"psn", "m"},  {"rfn", "f"},  {"f", "-"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(defs.contains(QLatin1String(c.name)));
        EXPECT_EQ(defs.value(QLatin1String(c.name)), QLatin1String(c.params));
    }
    // The state the window reads in its refresh.
    const QString text = debugger::ScriptText();
    for (const char *global : {"st", "sti", "a", "c", "n", "e", "timeout", "na", "bps", "state", "exstr"})
        EXPECT_TRUE(text.contains(QStringLiteral("\n.z.deb.%1:").arg(QLatin1String(global)))) << global;
}

TEST(DebuggerScript, TokenizesWithoutParseErrorsAndBalanced) {
    const QString text = debugger::ScriptText();
    const auto regions = TokenizeQ(text);
    std::vector<bool> quoted(size_t(text.size()), false);
    for (const QTokenRegion &r : regions) {
        EXPECT_NE(r.element, ceParseError)
            << "parse error at " << r.start << ": " << text.mid(r.start, 60).toStdString();
        EXPECT_NE(r.element, ceComment) << "comment at " << r.start;
        if (r.element == ceString)
            for (int i = r.start; i <= r.end; ++i) quoted[size_t(i)] = true;
    }
    EXPECT_EQ(CountUnescapedQuotes(text) % 2, 0);
    // Brackets balance within every line: each line is a whole statement.
    int lineNo = 0, lineStart = 0;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        ++lineNo;
        QString stack;
        for (int i = 0; i < line.size(); ++i) {
            if (quoted[size_t(lineStart + i)]) continue;
            const QChar c = line[i];
            if (c == u'(' || c == u'[' || c == u'{')
                stack.append(c);
            else if (c == u')' || c == u']' || c == u'}') {
                const QChar open = c == u')' ? u'(' : c == u']' ? u'[' : u'{';
                ASSERT_TRUE(!stack.isEmpty() && stack.back() == open) << "line " << lineNo << " col " << i;
                stack.chop(1);
            }
        }
        EXPECT_TRUE(stack.isEmpty()) << "unclosed bracket on line " << lineNo;
        lineStart += int(line.size()) + 1;
    }
}

TEST(DebuggerScript, NothingThatOnlyAScriptFileAccepts) {
    const QStringList lines = Lines();
    for (int i = 0; i < lines.size(); ++i) {
        const QString &line = lines[i];
        SCOPED_TRACE(line.left(40).toStdString());
        // Continuation lines, comment lines and system commands belong to
        // script files; a one-query text has none of them.
        ASSERT_FALSE(line.isEmpty());
        EXPECT_FALSE(line[0].isSpace());
        EXPECT_NE(line[0], u'/');
        EXPECT_NE(line[0], u'\\');
        EXPECT_FALSE(line.contains(QLatin1Char('\r')));
        EXPECT_FALSE(line.contains(QLatin1Char('\t')));
        // Whole statements: each ends in ";" so that line breaks never
        // matter to the parser, except the last one, the answer.
        if (i + 1 < lines.size()) {
            EXPECT_TRUE(line.endsWith(QLatin1Char(';')));
        }
        // Everything it defines is under .z.deb.
        EXPECT_TRUE(line.startsWith(QLatin1String(".z.deb."))) << "line " << i + 1;
    }
}

TEST(DebuggerScript, ChecksTheStackBoundOnEveryPush) {
    const QString text = debugger::ScriptText();
    EXPECT_TRUE(text.contains(QStringLiteral(".z.deb.maxst:4000;")));
    static const QRegularExpression push(
        QStringLiteral(R"(^\.z\.deb\.push:\{\[v\] if\[\.z\.deb\.sti>=\.z\.deb\.maxst;)"),
        QRegularExpression::MultilineOption);
    EXPECT_TRUE(push.match(text).hasMatch());
    // Values go onto the stack through push alone; other writes only clear
    // slots below the top.
    static const QRegularExpression write(QStringLiteral(R"(\.z\.deb\.st\[[^\]]*\]:(?!\(::\)))"));
    EXPECT_EQ(text.count(write), 1);
}

TEST(DebuggerScript, LargeValuesComeBackAsShortText) {
    // A finished run answers with the function's result; over the
    // threshold (serialised size) it is cut text instead, and so is every
    // value line of the stack printout.
    const QString text = debugger::ScriptText();
    EXPECT_TRUE(text.contains(QStringLiteral(".z.deb.limit:4242;")));
    EXPECT_TRUE(text.contains(QStringLiteral("$[.z.deb.state=`s; .z.deb.short .z.deb.top[];")));
    static const QRegularExpression rawS1(QStringLiteral(R"(\.Q\.s1 (?!v; \$\[\.z\.deb\.limit))"));
    EXPECT_FALSE(rawS1.match(text).hasMatch()) << "a value printed without the cap";
}
