/*
 * Pins ExplainQError, which maps a q error name to a readable explanation. Names with a row in its
 * table get that row's stored text, matched exactly and case-sensitively. In the cases here, a
 * name with no row gets one of two fallbacks: names holding a space get the user-defined signal
 * text, and the rest get the variable text with the name put in it. The three tests cover chosen
 * rows and fallback edges, rows whose stored text holds non-ASCII characters compared as UTF-8
 * bytes, and the full key list, where each key must resolve to a text of its own.
 */
#include "kdb/q_errors.h"

#include <gtest/gtest.h>

#include <QSet>
#include <QStringList>

using tolvex::ExplainQError;

namespace {

// The tail that follows "attempt to use variable <name>" for an unknown name without a space;
// EveryKeyIsKnown also uses it to catch a key that missed its row.
const char *const Fallback = " without defining/assigning first (or user-defined signal)";

} // namespace

// In the fallback half, "Type" and "ijs" miss the rows "type" and "IJS", "''" misses "'", the
// empty name still gets the variable text with nothing between "variable " and the tail, and "a%1"
// and "%1 %2" show that percent sequences in a name stay literal instead of being filled in as
// QString arguments.
TEST(ExplainQError, NamedRowsAndFallbacks) {
    // Pairs of name and whole expected text; the bracket and quote rows end in a space, and exact
    // equality checks it, so trimming the stored texts would fail them.
    const std::vector<std::pair<QString, QString>> cases = {
        {"type", "wrong type"},
        {"domain", "out of domain"},
        {"value", "no value"},
        {"parse", "invalid syntax"},
        {"'", "error while parsing expression (invalid syntax)"},
        {"Q7", "nyi op on file nested array"},
        {"Mlim", "more than 999 nested columns in splayed tables"}, // the first of its two rows
        {"conn", "too many incoming connections (1022 max)"},
        {"snd", "outgoing tcp/ip stream stopped (receiving party closed the socket)"},
        {"rcv", "incoming tcp/ip stream stopped (sending party closed the socket)"},
        {"stack", "ran out of stack space (usually recursion went wild)"},
        {"wsfull", "malloc failed. ran out of swap (or addressability on 32bit). or hit -w limit."},
        {"rank",
         "invalid rank or valence (usually attempt to call a function with more parameters than it accepts)"},
        {"stop",
         "User interrupt(ctrl-c) or time limit (-T) (usually query is too heavy for timeout defined on the "
         "instance)"},
        {"[", "opening [ without matching closing ] "},
        {"]", "closing ] without matching opening [ "},
        {"(", "opening ( without matching closing ) "},
        {"}", "closing } without matching opening { "},
        {"\"", "opening \" without matching closing \" "},
        // Fallbacks: exact, case-sensitive matching only.
        {"Type", QString("attempt to use variable Type") + Fallback},
        {"foo", QString("attempt to use variable foo") + Fallback},
        {"", QString("attempt to use variable ") + Fallback},
        {"''", QString("attempt to use variable ''") + Fallback},
        {"type ", "user-defined signal"},
        {"my custom failure", "user-defined signal"},
        {"ijs", QString("attempt to use variable ijs") + Fallback},
        {"%1 %2", "user-defined signal"},
        {"a%1", QString("attempt to use variable a%1") + Fallback},
    };
    // The name goes with each failure as std::string, which gtest can print, so a wrong row is
    // named.
    for (const auto &[name, text] : cases) EXPECT_EQ(ExplainQError(name), text) << name.toStdString();
}

// The stored texts hold characters outside ASCII; compare their UTF-8 bytes.
TEST(ExplainQError, UnusualCharactersByteForByte) {
    // Expected texts are UTF-8 bytes, so a look-alike character in a stored text fails here; the
    // literals are split right after a hex escape because a \x escape keeps reading hex digits, so
    // "\xa5" followed by "100" in one literal would take the 1 into the escape.
    const std::vector<std::pair<const char *, QByteArray>> rows = {
        {"close", "(1) content-length header missing from HTTP response\n"
                  "(2) handle: n \xe2\x80\x93 handle was closed by the remote while a msg was expected"},
        {"name too long", "filepath \xe2\x89\xa5"
                          "100 chars (until V3.6\xc2\xa0"
                          "2018.09.26)"},
        {"path too long", "path \xe2\x89\xa5"
                          "255 chars (100 before V3.6\xc2\xa0"
                          "2018.09.26)"},
        {"limit", "tried to generate a list longer than 2^40-1, or serialized object is >\xc2\xa0"
                  "1\xc2\xa0TB "
                  "(2\xc2\xa0GB until V3.4), or reading a file of size >\xc2\xa0"
                  "2\xc2\xa0GB"},
        {"d8", "the log had a partial transaction at the end but q couldn\xe2\x80\x99t truncate the file"},
        {"mismatch", "columns that can\xe2\x80\x99t be aligned for R,R or K,K"},
        {"[", "opening [ without matching closing ] "},
        {"IJS", "key type is not supported"},
        {"no `g#",
         "a thread other than the main q thread has attempted to add a group attribute to a vector"},
    };
    // The name is read from UTF-8 and the answer encoded back to UTF-8 before the byte comparison,
    // so both sides are compared as bytes.
    for (const auto &[name, bytes] : rows)
        EXPECT_EQ(ExplainQError(QString::fromUtf8(name)).toUtf8(), bytes) << name;
}

// Every key of the table, in its order: each has a text of its own (never
// one of the fallbacks), so a mistyped or missing key shows here.
TEST(ExplainQError, EveryKeyIsKnown) {
    // The keys follow the table's order and include names with spaces, such as "bad lambda" and
    // "Could not initialize ssl", which must hit their own rows instead of getting the text for
    // spaced names; mixed-case keys such as "IJS" and "PKCS5_PBKDF2_HMAC" must match exactly as
    // written.
    const QStringList keys = {"'",
                              "Q7",
                              "Mlim",
                              "[",
                              "]",
                              "(",
                              ")",
                              "{",
                              "}",
                              "\"",
                              "arch",
                              "access",
                              "accp",
                              "adict",
                              "snd",
                              "rcv",
                              "assign",
                              "badtail",
                              "bad lambda",
                              "binary mismatch",
                              "branch",
                              "can't",
                              "cast",
                              "char",
                              "close",
                              "con",
                              "conn",
                              "cond",
                              "Could not initialize ssl",
                              "constants",
                              "cores",
                              "cpu",
                              "d8",
                              "decompression error at block [b] in",
                              "domain",
                              "dup",
                              "dup names for cols/groups",
                              "elim",
                              "empty",
                              "enable secondary threads via cmd line -s only",
                              "encryption lib unavailable",
                              "expected response",
                              "Failed to load TLS certificates",
                              "exp",
                              "from",
                              "glim",
                              "hop",
                              "hwr",
                              "IJS",
                              "globals",
                              "host",
                              "insert",
                              "k4.lic",
                              "length",
                              "limit",
                              "locals",
                              "loop",
                              "load",
                              "main thread only",
                              "mismatch",
                              "mq",
                              "name too long",
                              "need zlib to compress",
                              "noamend",
                              "no append to zipped enums",
                              "no `g#",
                              "noupdate",
                              "nosocket",
                              "nyi",
                              "os",
                              "par",
                              "params",
                              "parse",
                              "part",
                              "path too long",
                              "pl",
                              "PKCS5_PBKDF2_HMAC",
                              "pwuid",
                              "rank",
                              "rb",
                              "restricted",
                              "s-fail",
                              "splay",
                              "srv",
                              "stack",
                              "step",
                              "stop",
                              "stype",
                              "sys",
                              "threadview",
                              "type",
                              "timeout",
                              "TLS not enabled",
                              "too many syms",
                              "trunc",
                              "type/attr error amending file",
                              "u-fail",
                              "upd",
                              "user",
                              "unmappable",
                              "unrecognized key format",
                              "utf8",
                              "value",
                              "vd1",
                              "view",
                              "wha",
                              "wsfull",
                              "wsm"};
    // ASSERT stops the test when the list is the wrong size, since the per-key checks would then
    // cover a different set than the table.
    ASSERT_EQ(keys.size(), 108);
    // Collects the keys so that a key listed twice leaves the set smaller than the list.
    QSet<QString> seen;
    // Each key must give a non-empty text that is neither fallback; one that misses its row fails
    // the check for the fallback it fell into.
    for (const QString &k : keys) {
        const QString text = ExplainQError(k);
        EXPECT_FALSE(text.isEmpty()) << k.toStdString();
        // Rules out the text given to unknown names that hold a space.
        EXPECT_NE(text, "user-defined signal") << k.toStdString();
        // endsWith catches the variable fallback whatever name is embedded in front of the tail.
        EXPECT_FALSE(text.endsWith(Fallback)) << k.toStdString();
        seen.insert(k);
    }
    // The set reaches 108 only when no key appears twice, so together with the size check every
    // listed key is distinct.
    EXPECT_EQ(seen.size(), 108);
}
