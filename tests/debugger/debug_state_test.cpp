// Reading the refresh reply: the shape of the whole and of each part, as a
// server may send them when a part fails or is not what the window expects.
#include "debugger/debug_state.h"

#include <gtest/gtest.h>

using namespace tolvex::debugger;
using namespace kdb;

namespace {

// A q char vector of the given text.
K Str(const char *s) {
    return kp(s);
}

// A general list whose items are the given K objects, placed into it as they are.
K List(std::initializer_list<K> items) {
    K x = ktn(KMixed, int64_t(items.size()));
    int i = 0;
    for (K k : items) kK(x)[i++] = k;
    return x;
}

// kfn gives a two-item lambda; its default items are released and replaced by an empty symbol and
// the source text, which is where the parser reads the function from.
K Lambda(const char *src) {
    K f = kfn(KLambda, 2);
    r0(kK(f)[0]);
    r0(kK(f)[1]);
    kK(f)[0] = ks("");
    kK(f)[1] = kp(src);
    return f;
}

// A well-formed reply with part i replaced.
K Reply(int replace = -1, K with = nullptr) {
    K parts[10] = {
        Lambda("{x}"),
        List({Str("Top of the stack: \n.z.deb.st[0]: 5"), kj(5),
              List({kj(0), Lambda("{x}"), xD(ktn(KSym, 0), ktn(KMixed, 0)), ks(":dbg:fncall")})}),
        xD(ktn(KMixed, 0), ktn(KMixed, 0)),
        xD(ktn(KSym, 0), ktn(KMixed, 0)),
        Str("Current line: 3: x"),
        Str("c:a+b"),
        kj(7),
        kj(10000),
        ki(300),
        kb(1),
    };
    // The default part is released first, so the result owns `with` in its place.
    if (replace >= 0) {
        r0(parts[replace]);
        parts[replace] = with;
    }
    K x = ktn(KMixed, 10);
    for (int i = 0; i < 10; ++i) kK(x)[i] = parts[i];
    return x;
}

} // namespace

// The stack has two entries, the second with text "5" in slot 0, and the line number 3 comes from
// "Current line: 3: x".
TEST(DebugState, AWellFormedReplyFillsEveryPart) {
    K r = Reply();
    DebugState s = ParseRefresh(r, ".z.deb.");
    r0(r);
    EXPECT_TRUE(s.error.isEmpty());
    EXPECT_TRUE(s.partErrors.isEmpty()) << s.partErrors.join('\n').toStdString();
    EXPECT_EQ(s.function.value_or(""), "{x}");
    ASSERT_TRUE(s.stack);
    ASSERT_EQ(s.stack->size(), 2);
    EXPECT_EQ((*s.stack)[1].text, "5");
    EXPECT_EQ((*s.stack)[1].slot, 0);
    EXPECT_EQ(s.currentLine.value_or(-2), 3);
    EXPECT_EQ(s.code.value_or(""), "c:a+b");
    EXPECT_EQ(s.position.value_or(-1), 7);
    EXPECT_EQ(s.noInterpret.value_or(false), true);
}

// Replacing one part gives exactly one part error numbered from 1 (a long in the stack part gives
// the stack's own message), leaves state.error empty, and leaves only that field unset.
TEST(DebugState, PartsThatFailedOrHaveAnotherTypeAreLeftUnset) {
    struct Case {
        int part;
        K value;
        const char *error;
    } cases[] = {
        {0, Str("ERROR: 'rank"), "part 1: ERROR: 'rank"},
        {1, Str("ERROR: 'type"), "part 2: ERROR: 'type"},
        {1, kj(1), "Getting stack yeilded malformed result:\n1j"},
        {2, kj(1), "part 3: unexpected long (Scalar)"},
        {3, Str("no"), "part 4: unexpected"},
        {4, kj(1), "part 5: unexpected"},
        {5, kj(1), "part 6: unexpected"},
        {6, kf(1.5), "part 7: unexpected"},
        {7, Str("x"), "part 8: unexpected"},
        {8, kb(1), "part 9: unexpected"},
        {9, kj(1), "part 10: unexpected"},
    };
    for (const Case &c : cases) {
        K r = Reply(c.part, c.value);
        DebugState s = ParseRefresh(r, ".z.deb.");
        r0(r);
        SCOPED_TRACE(c.error);
        EXPECT_TRUE(s.error.isEmpty());
        ASSERT_EQ(s.partErrors.size(), 1);
        EXPECT_TRUE(s.partErrors[0].startsWith(QString::fromLatin1(c.error)))
            << s.partErrors[0].toStdString();
        // The order matches the parts, so index i pairs with part i.
        const bool set[] = {bool(s.function),   bool(s.stack),           bool(s.breakpoints),
                            bool(s.locals),     bool(s.lineText),        bool(s.code),
                            bool(s.position),   bool(s.signalsToIgnore), bool(s.timeoutSec),
                            bool(s.noInterpret)};
        for (int i = 0; i < 10; ++i) EXPECT_EQ(set[i], i != c.part) << "part " << i + 1;
    }
}

TEST(DebugState, CurrentLineAndLocals) {
    struct Line {
        const char *text;
        int line;
    } lines[] = {{"Current line: 0: a:1", 0}, {"Current line: 12: x", 12}, {"Not running", -1}, {"", -1}};
    // Any text without the "Current line: N:" form gives -1.
    for (const Line &l : lines) EXPECT_EQ(CurrentLineOf(QString::fromLatin1(l.text)), l.line) << l.text;

    // The null key of an empty frame is no local; long values are capped.
    const std::string big(ValueTextLimit + 100, 'a');
    K keys = ktn(KSym, 3);
    kS(keys)[0] = ss("");
    kS(keys)[1] = ss("x");
    kS(keys)[2] = ss("s");
    // The empty key with a unary primitive is dropped, leaving x and s; the long string stays
    // within the limit plus eight characters for its quote and "...".
    K d = xD(keys, List({kprim(KUnary, 0), kj(7), kpn(big.data(), int64_t(big.size()))}));
    const auto locals = LocalsOf(d);
    r0(d);
    ASSERT_EQ(locals.size(), 2);
    EXPECT_EQ(locals[0].name, "x");
    EXPECT_EQ(locals[0].value, "7j");
    EXPECT_LE(locals[1].value.size(), ValueTextLimit + 8); // the quote and "..."
    EXPECT_TRUE(locals[1].value.endsWith("..."));
}
