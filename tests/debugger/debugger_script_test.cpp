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
        {"pl", "-"},   {"ps", "-"},   {"psn", "m"},  {"rfn", "f"},  {"f", "-"},    {"sl", "c;b"},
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

TEST(DebuggerScript, EveryNameIsSetOnceAtTheTopLevel) {
    // A second definition silently replaces the first one on the server.
    static const QRegularExpression re(QStringLiteral(R"(^(\.z\.deb\.\w+):)"));
    QMap<QString, int> seen;
    for (const QString &line : Lines()) {
        auto m = re.match(line);
        if (m.hasMatch()) ++seen[m.captured(1)];
    }
    EXPECT_GT(seen.size(), 50);
    for (auto it = seen.cbegin(); it != seen.cend(); ++it) EXPECT_EQ(it.value(), 1) << it.key().toStdString();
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
    // value line of the stack printout: .Q.s1 is used in one place only,
    // the capped text, which renders at most 20 items of a large value.
    const QString text = debugger::ScriptText();
    EXPECT_TRUE(text.contains(QStringLiteral(".z.deb.limit:4242;")));
    EXPECT_TRUE(text.contains(QStringLiteral("$[.z.deb.state=`s; .z.deb.short .z.deb.top[];")));
    EXPECT_EQ(text.count(QStringLiteral(".Q.s1")), 1);
    static const QRegularExpression capped(
        QStringLiteral(
            R"(^\.z\.deb\.txt:\{\[v\] s:\.Q\.s1 \$\[\(\.z\.deb\.limit<@\[-22!;v;0\]\)&\(type v\)within 0 99h; 20 sublist v; v\];)"),
        QRegularExpression::MultilineOption);
    EXPECT_TRUE(capped.match(text).hasMatch());
}

TEST(DebuggerScript, RefusesServersOlderThanItSupports) {
    // The first statement, before anything is defined: a clear error on a
    // server older than 3.5 (where value of a lambda carries no source).
    const QString first = Lines().first();
    EXPECT_TRUE(first.startsWith(
        QStringLiteral(".z.deb.kv:$[3.5>.z.K;'\"The Tolvex debugger needs kdb+ 3.5 or later")))
        << first.toStdString();
    EXPECT_TRUE(first.contains(QStringLiteral("this server runs kdb+ \",string .z.K;.z.K];")));
}

namespace {

// A static check of q text for the patterns that once broke the debugger
// script, on the program's own tokenizer (strings and comments are not
// code):
//  - "each": a lambda of two or more parameters under each (or ') without
//    its arguments, which makes one projection per item;
//  - "int-in": a value cast to int (`int$) tested with in or = against long
//    literals (in is type-strict: an int is never found among longs);
//  - "args": a call name[a;b;...] with more arguments than the lambda
//    defined under that name takes.
struct Finding {
    QString rule;
    QString at; // the text around the finding
};

class QLint {
  public:
    explicit QLint(const QString &text) : t_(text), code_(size_t(text.size()), true) {
        for (const QTokenRegion &r : TokenizeQ(text))
            if (r.element == ceString || r.element == ceComment)
                for (int i = r.start; i <= r.end && i < int(t_.size()); ++i) code_[size_t(i)] = false;
        std::vector<int> open;
        close_.assign(size_t(t_.size()), -1);
        for (int i = 0; i < int(t_.size()); ++i) {
            if (!code_[size_t(i)]) continue;
            const QChar c = t_[i];
            if (c == u'(' || c == u'[' || c == u'{') open.push_back(i);
            if ((c == u')' || c == u']' || c == u'}') && !open.empty()) {
                close_[size_t(open.back())] = i;
                open.pop_back();
            }
        }
    }

    std::vector<Finding> run() const {
        std::vector<Finding> out;
        eachOfMultiParameterLambdas(out);
        intCastAgainstLongs(out);
        tooManyArguments(out);
        return out;
    }

  private:
    bool isCode(int i) const { return i >= 0 && i < int(t_.size()) && code_[size_t(i)]; }
    int skipBlanks(int i) const {
        while (i < int(t_.size()) && (t_[i] == u' ' || t_[i] == u'\t')) ++i;
        return i;
    }
    static bool nameChar(QChar c) { return c.isLetterOrNumber() || c == u'_' || c == u'.'; }
    QString around(int i) const { return t_.mid(qMax(0, i - 20), 60); }
    // Top-level arguments of the bracket opened at o: ";" count + 1.
    int arguments(int o) const {
        int n = 1;
        for (int i = o + 1; i < close_[size_t(o)]; ++i) {
            if (!isCode(i)) continue;
            if ((t_[i] == u'(' || t_[i] == u'[' || t_[i] == u'{') && close_[size_t(i)] > 0) {
                i = close_[size_t(i)];
                continue;
            }
            if (t_[i] == u';') ++n;
        }
        return n;
    }
    // Parameters of the lambda opened at o: its bracket list, or the
    // implicit x, y, z it uses.
    int parameters(int o) const {
        if (isCode(o + 1) && t_[o + 1] == u'[' && close_[size_t(o + 1)] > 0) {
            const int e = close_[size_t(o + 1)];
            if (t_.mid(o + 2, e - o - 2).trimmed().isEmpty()) return 1;
            return arguments(o + 1);
        }
        const QString body = t_.mid(o, close_[size_t(o)] - o);
        static const QRegularExpression z(QStringLiteral(R"((?<![\w.`])z(?![\w.]))")),
            y(QStringLiteral(R"((?<![\w.`])y(?![\w.]))"));
        return body.contains(z) ? 3 : body.contains(y) ? 2 : 1;
    }
    static bool longLiteralAt(const QString &s, int i) {
        static const QRegularExpression lit(QStringLiteral(R"(^-?\d+(?:\s+-?\d+)*+j?(?![\w.:]))"));
        return lit.match(s.mid(i)).hasMatch();
    }

    void eachOfMultiParameterLambdas(std::vector<Finding> &out) const {
        for (int o = 0; o < int(t_.size()); ++o) {
            if (!isCode(o) || t_[o] != u'{' || close_[size_t(o)] < 0 || parameters(o) < 2) continue;
            const int after = skipBlanks(close_[size_t(o)] + 1);
            if (after >= int(t_.size()) || t_[after] == u'[') continue; // arguments given
            const bool each = t_.mid(after, 4) == QLatin1String("each") &&
                              (after + 4 >= int(t_.size()) || !nameChar(t_[after + 4]));
            bool eachBoth = t_[after] == u'\'' && (after + 1 >= int(t_.size()) || t_[after + 1] != u':');
            if (eachBoth) {
                // x f' y (a noun on the left) and f'[x;y] pair items up.
                int before = o - 1;
                while (before >= 0 && t_[before] == u' ') --before;
                const bool infix = before >= 0 && (nameChar(t_[before]) || t_[before] == u')' ||
                                                   t_[before] == u']' || t_[before] == u'"');
                const int next = skipBlanks(after + 1);
                const bool called = next < int(t_.size()) && t_[next] == u'[' && close_[size_t(next)] > 0 &&
                                    arguments(next) >= 2;
                eachBoth = !infix && !called;
            }
            if (each || eachBoth) out.push_back({QStringLiteral("each"), around(o)});
        }
    }

    void intCastAgainstLongs(std::vector<Finding> &out) const {
        static const QRegularExpression cast(QStringLiteral("`int\\$"));
        for (auto it = cast.globalMatch(t_); it.hasNext();) {
            const int at = int(it.next().capturedStart());
            if (!isCode(at)) continue;
            // The lambda around the cast (or the whole text).
            int from = 0, to = int(t_.size());
            for (int o = at; o >= 0; --o)
                if (isCode(o) && t_[o] == u'{' && close_[size_t(o)] > at) {
                    from = o;
                    to = close_[size_t(o)];
                    break;
                }
            // The cast's value: a name assigned from it, or the cast itself
            // in parentheses.
            QStringList subjects;
            static const QRegularExpression assigned(QStringLiteral(R"(([A-Za-z][\w]*)\s*:\s*$)"));
            auto m = assigned.match(t_.mid(from, at - from));
            if (m.hasMatch()) subjects << QRegularExpression::escape(m.captured(1));
            if (at > 0 && t_[at - 1] == u'(') {
                int o = at - 1;
                if (close_[size_t(o)] > 0)
                    subjects << QRegularExpression::escape(t_.mid(o, close_[size_t(o)] - o + 1));
            }
            const int base = qMax(from, at - 1);
            const QString scope = t_.mid(base, to - base);
            for (const QString &subject : subjects) {
                const QRegularExpression test(QStringLiteral("(?<![\\w.])") + subject +
                                              QStringLiteral(R"(\s*(in|=)\s*)"));
                for (auto t = test.globalMatch(scope); t.hasNext();) {
                    const auto hit = t.next();
                    if (isCode(base + int(hit.capturedStart())) &&
                        longLiteralAt(scope, int(hit.capturedEnd())))
                        out.push_back({QStringLiteral("int-in"), around(base + int(hit.capturedStart()))});
                }
            }
        }
    }

    void tooManyArguments(std::vector<Finding> &out) const {
        QMap<QString, int> rank;
        static const QRegularExpression def(QStringLiteral(R"((?:^|[;\n])\s*([.A-Za-z][.\w]*):\{)"));
        for (auto it = def.globalMatch(t_); it.hasNext();) {
            const auto m = it.next();
            const int o = int(m.capturedEnd()) - 1;
            if (isCode(o) && close_[size_t(o)] > 0) rank[m.captured(1)] = parameters(o);
        }
        for (auto r = rank.constBegin(); r != rank.constEnd(); ++r) {
            const QString call = r.key() + QLatin1Char('[');
            for (int at = int(t_.indexOf(call)); at >= 0; at = int(t_.indexOf(call, at + 1))) {
                const int o = at + int(r.key().size());
                if (!isCode(at) || (at > 0 && nameChar(t_[at - 1])) || close_[size_t(o)] < 0) continue;
                if (close_[size_t(o)] + 1 < int(t_.size()) && t_[close_[size_t(o)] + 1] == u':') continue;
                if (arguments(o) > r.value()) out.push_back({QStringLiteral("args"), around(at)});
            }
        }
    }

    QString t_;
    std::vector<bool> code_;
    std::vector<int> close_;
};

QStringList Rules(const QString &text) {
    QStringList rules;
    for (const Finding &f : QLint(text).run()) rules << f.rule;
    return rules;
}

} // namespace

TEST(DebuggerScript, StaticCheckFindsThePatternsThatBrokeTheScript) {
    struct Case {
        const char *text;
        QStringList rules;
    };
    const Case cases[] = {
        // The handler table of before: one projection per constant.
        {".z.deb.H[11+til 7]:{[v;b] .z.deb.push v}each(();0;1;(,);`;::;`:dbg:11);", {"each"}},
        {"h:{[i;b] x:i}each til 6;", {"each"}},
        {"p:{[a;b] a+b}' (1 2;3 4);", {"each"}},
        {"ok:{[a;b] a+b}[1] each 1 2;", {}},
        {"ok:1 2 {[a;b] a+b}' 3 4;", {}},
        {"ok:{[a;b] a+b}'[1 2;3 4];", {}},
        {"ok:{[a;b] a-b}':[1 4 9];", {}},
        {"ok:{x+1} each 1 2;", {}},
        // The source rebuilder of before: an int tested against longs.
        {".z.deb.rs:{[c;p] b:`int$c p; k:$[b in 3 5 6 7 9 10;1;0]; k};", {"int-in"}},
        {"f:{[c;p] b:`int$c p; $[b=8;1;0]};", {"int-in"}},
        {"f:{(`int$x) in 1 2};", {"int-in"}},
        {"ok:{[c;p] b:`int$c p; b in 3 5 6i};", {}},
        {"ok:{[c;p] b:`long$c p; b in 3 5 6};", {}},
        {"ok:{\"b:`int$c; b in 3 5\"};", {}},
        // More arguments than the lambda takes.
        {".z.deb.g:{[a] a};\n.z.deb.h:{.z.deb.g[1;2]};", {"args"}},
        {".z.deb.g:{x+y};\n.z.deb.h:{.z.deb.g[1;2;3]};", {"args"}},
        {".z.deb.g:{[a;b] a};\n.z.deb.h:{.z.deb.g[1;2]+.z.deb.g[3]+.z.deb.g[]};", {}},
        {".z.deb.g:{[a] a};\n.z.deb.h:{.z.deb.g[f[1;2]]};", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Rules(QString::fromLatin1(c.text)), c.rules);
    }
}

TEST(DebuggerScript, StaticCheckFindsNoneOfThemInTheScript) {
    const auto findings = QLint(debugger::ScriptText()).run();
    for (const Finding &f : findings) ADD_FAILURE() << f.rule.toStdString() << ": " << f.at.toStdString();
    // The check saw the script's lambdas and calls at all.
    EXPECT_GT(debugger::ScriptText().count(QStringLiteral("each")), 10);
}
