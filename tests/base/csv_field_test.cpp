// CSV fields: when a field is quoted and how, for the usual separators and
// for separators of several characters.
#include "base/csv_field.h"

#include <gtest/gtest.h>

using namespace tolvex;

TEST(CsvField, QuotesOnlyWhatNeedsIt) {
    struct Case {
        const char16_t *text;
        const char16_t *separator;
        const char16_t *field;
    };
    const Case cases[] = {
        {u"", u",", u""},
        {u"abc", u",", u"abc"},
        {u"a b", u",", u"a b"},
        {u"a,b", u",", u"\"a,b\""},
        {u",", u",", u"\",\""},
        {u"a;b", u",", u"a;b"}, // another program's separator is plain text
        {u"a;b", u";", u"\"a;b\""},
        {u"a,b", u";", u"a,b"},
        {u"a\tb", u"\t", u"\"a\tb\""},
        {u"say \"hi\"", u",", u"\"say \"\"hi\"\"\""},
        {u"\"", u",", u"\"\"\"\""},
        {u"\"\"", u",", u"\"\"\"\"\"\""},
        {u"line1\nline2", u",", u"\"line1\nline2\""},
        {u"cr\r", u",", u"\"cr\r\""},
        {u"\r\n", u",", u"\"\r\n\""},
        {u" lead", u",", u" lead"}, // spaces are kept as they are, unquoted
        {u"caf\u00e9,\u00fc", u",", u"\"caf\u00e9,\u00fc\""},
        {u"a|b", u"||", u"\"a|b\""}, // any character of a longer separator
        {u"a:b", u"|:", u"\"a:b\""},
        {u"a-b", u"|:", u"a-b"},
        {u"a,b", u"", u"a,b"}, // no separator: only quotes and line ends count
        {u"a\"b", u"", u"\"a\"\"b\""},
    };
    for (const Case &c : cases) {
        const QString text = QString::fromUtf16(c.text), sep = QString::fromUtf16(c.separator),
                      want = QString::fromUtf16(c.field);
        SCOPED_TRACE(text.toStdString() + " / " + sep.toStdString());
        EXPECT_EQ(CsvField(text, sep), want);
        EXPECT_EQ(CsvNeedsQuotes(text, sep), want != text);
        // Appended after what a line already holds, and quoted in place.
        QString line = QStringLiteral("x") + sep;
        AppendCsvField(line, text, sep);
        EXPECT_EQ(line, QStringLiteral("x") + sep + want);
        QString tail = QStringLiteral("x") + sep;
        const qsizetype at = tail.size();
        tail += text;
        QuoteCsvTail(tail, at, sep);
        EXPECT_EQ(tail, line);
    }
}
