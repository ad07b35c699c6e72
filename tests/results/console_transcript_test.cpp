/*
 * Checks the console transcript's trimming and the helpers that shape result text. Each append
 * ends its text with a CRLF. Only the last maxQueries echoed queries are kept, and an appended
 * text longer than maxK thousand characters is cut to that length with a "<...>" marker. A limit
 * of zero turns its rule off.
 */
#include "results/console_transcript.h"

#include <gtest/gtest.h>

using tolvex::ConsoleTranscript;

namespace {
// Runs one query through the transcript as the query path does: the echo,
// then the result with its trailing empty line.
void runQuery(ConsoleTranscript &t, const QString &q, int maxQueries, int maxK = 5) {
    t.append("q) " + q, maxQueries, maxK);
    t.append("res" + q + "\r\n", maxQueries, maxK);
}
} // namespace

TEST(ConsoleTranscript, KeepsTheLastNQueries) {
    ConsoleTranscript t;
    for (const char *q : {"A", "B", "C"}) runQuery(t, q, 2);
    EXPECT_EQ(t.text(), "q) B\r\nresB\r\n\r\nq) C\r\nresC\r\n\r\n");
}

TEST(ConsoleTranscript, LeadingMessageGoesWithTheOldestQueries) {
    ConsoleTranscript t;
    // A message before the first query goes with the oldest query's block, so it is dropped only
    // when A is.
    t.append("\n! Server changed to `:h:1\n", 2, 5);
    runQuery(t, "A", 2);
    runQuery(t, "B", 2);
    EXPECT_TRUE(t.text().startsWith("\n! Server changed")) << "two echoes fit";
    runQuery(t, "C", 2);
    EXPECT_EQ(t.text(), "q) B\r\nresB\r\n\r\nq) C\r\nresC\r\n\r\n");
}

TEST(ConsoleTranscript, ZeroLimitsKeepAndCutNothing) {
    ConsoleTranscript t;
    for (int i = 0; i < 40; ++i) runQuery(t, QString::number(i), 0, 0);
    EXPECT_EQ(t.text().count("q) "), 40);
    const QString big(12000, QChar('x'));
    t.append(big, 0, 0);
    EXPECT_TRUE(t.text().endsWith(big + "\r\n"));
}

TEST(ConsoleTranscript, LongResultIsCutWithMarker) {
    ConsoleTranscript t;
    const QString big(12000, QChar('x'));
    // maxK of 5 keeps the first 5000 of the 12000 characters, then the marker, then the CRLF.
    t.append(big, 25, 5);
    EXPECT_EQ(t.text(), QString(5000, QChar('x')) + "<...>\r\n");
}

TEST(ConsoleTranscript, ResultConsoleText) {
    // The round trip is padded to three digits, so 7 gives 007ms, and the header line is left out
    // when the flag is false.
    EXPECT_EQ(tolvex::ResultConsoleText("1 2 3", 7, true), "(Roundtrip: 007ms)\r\n1 2 3\r\n");
    EXPECT_EQ(tolvex::ResultConsoleText("1 2 3", 7, false), "1 2 3\r\n");
}

TEST(ConsoleTranscript, SymbolList) {
    EXPECT_EQ(tolvex::SymbolListExpression("x:`a`b`c"), "`$(\"a\";\"b\";\"c\")");
    // An assignment prefix is dropped and each backtick starts a new symbol, so the space stays
    // inside "d e"; text with no backtick becomes one symbol.
    EXPECT_EQ(tolvex::SymbolListExpression("`abc`d e"), "`$(\"abc\";\"d e\")");
    EXPECT_EQ(tolvex::SymbolListExpression("abc"), "`$(\"abc\")");
}

TEST(ConsoleTranscript, ResultsTextIsCode) {
    int start = -1;
    EXPECT_TRUE(tolvex::ResultsTextIsCode("{x+1}\r\n \r\n", &start));
    EXPECT_EQ(start, 0);
    EXPECT_TRUE(tolvex::ResultsTextIsCode("f:{[a] a}", &start));
    // start is where the code begins: 2 here, just past "f:". Trailing blank lines do not keep
    // "{x+1}" from counting as code.
    EXPECT_EQ(start, 2);
    EXPECT_TRUE(tolvex::ResultsTextIsCode("a[1]", &start));
    EXPECT_EQ(start, 0);
    EXPECT_FALSE(tolvex::ResultsTextIsCode("1 2 3", &start));
    EXPECT_FALSE(tolvex::ResultsTextIsCode("\r\n", &start));
}
