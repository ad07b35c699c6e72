// The one q string quoter: every rule in a table, and the texts it makes
// read back as the text given when q's own string rules are applied.
#include "kdb/q_string.h"

#include <gtest/gtest.h>

using namespace tolvex;

namespace {

// Reads a q string literal back the way q does (the escapes q knows).
QString unquote(QString q) {
    if (q.startsWith(QLatin1String("enlist"))) q.remove(0, 6);
    EXPECT_TRUE(q.startsWith(u'"') && q.endsWith(u'"')) << q.toStdString();
    QString out;
    for (int i = 1; i + 1 < q.size(); ++i) {
        if (q[i] != u'\\') {
            EXPECT_NE(q[i], u'"') << "unescaped quote in " << q.toStdString();
            out += q[i];
            continue;
        }
        const QChar e = q[++i];
        if (e == u'n')
            out += u'\n';
        else if (e == u'r')
            out += u'\r';
        else if (e == u't')
            out += u'\t';
        else if (e == u'"' || e == u'\\')
            out += e;
        else {
            out += QChar(q.mid(i, 3).toInt(nullptr, 8));
            i += 2;
        }
    }
    return out;
}

TEST(QuoteQString, EveryRule) {
    const struct {
        QString text;
        QString quoted;
    } cases[] = {
        {"", "\"\""},
        {"a", "enlist\"a\""}, // one byte: a character atom otherwise
        {"ab", "\"ab\""},
        {"\"", "enlist\"\\\"\""},
        {"x\"y\\z", "\"x\\\"y\\\\z\""},
        {"a\nb\rc\td", "\"a\\nb\\rc\\td\""},
        {QString("a") + QChar(0) + "b", "\"a\\000b\""},
        {QString("\x01\x1f\x7f"), "\"\\001\\037\\177\""},
        {"é", "\"é\""}, // two bytes of UTF-8: already a list
        {"名前", "\"名前\""},
        {"a;system\"rm x\"", "\"a;system\\\"rm x\\\"\""},
        {"\\", "enlist\"\\\\\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(QuoteQString(c.text), c.quoted);
        EXPECT_EQ(unquote(QuoteQString(c.text)), c.text);
        // Without the enlist: the same escapes.
        QString chars = c.quoted;
        if (chars.startsWith(QLatin1String("enlist"))) chars.remove(0, 6);
        EXPECT_EQ(QuoteQChars(c.text), chars);
    }
}

} // namespace
