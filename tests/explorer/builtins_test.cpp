/*
 * Checks the table of built-in q names behind DescribeBuiltin and HasBuiltinDescription. It covers
 * the exact text for each listed name and an empty text for names that are unknown or mistyped. It
 * also covers the size, prefixes and ends of the table that BuiltinEntries returns.
 */
#include "explorer/builtins.h"

#include <gtest/gtest.h>

#include <QSet>

using tolvex::BuiltinEntries;
using tolvex::DescribeBuiltin;
using tolvex::HasBuiltinDescription;

TEST(Builtins, Descriptions) {
    // Lookup is exact. Case matters, so .z.PG and .Q.X fail, and .Q.X does not match the listed
    // .Q.Xf. A trailing space fails, and so does a name without its leading point or under .q
    // instead of .Q.
    const std::vector<std::pair<QString, QString>> cases = {
        {".z.pg", "Handler: get"},
        {".z.P", "timestamp Local"},
        {".z.p", "timestamp GMT"},
        {".z.ac", "Handler: auth from cookie"},
        {".z.zd", "zip defaults"},
        {".h.c0", "webcolor"},
        {".h.c1", "webcolor"},
        {".h.ht", "Marqdown to HTML"},
        {".h.xmp", "xmp"},
        {".Q.fps", "streaming algorithm"},
        {".Q.fs", "streaming algorithm"},
        {".Q.fsn", "streaming algorithm"},
        {".Q.Xf", "create file"},
        {".Q.x", "non-command parameters"},
        {".Q.X", ""},
        {".Q.def", ""},
        {".h.code", ""},
        {".z.PG", ""},
        {".z.pg ", ""},
        {".z", ""},
        {".pg", ""}, // a root name never has one
        {"", ""},
        {"z.pg", ""},
        {".q.pg", ""},
    };
    // The name is streamed into the failure message, so a mismatch shows which case failed.
    for (const auto &[name, text] : cases) EXPECT_EQ(DescribeBuiltin(name), text) << name.toStdString();
    // HasBuiltinDescription is true only for a name whose text is not empty.
    EXPECT_TRUE(HasBuiltinDescription(u".z.pc"));
    EXPECT_FALSE(HasBuiltinDescription(u".Q.addmonths")); // listed, but without a text
    EXPECT_FALSE(HasBuiltinDescription(u".z.zz"));
}

TEST(Builtins, TableShape) {
    const auto entries = BuiltinEntries();
    // The table has 153 entries, each named once, as the set below checks. The loop counts 52
    // under .z, 42 under .h and 59 under .Q, and 52+42+59=153, so no other prefix appears.
    ASSERT_EQ(entries.size(), 153u);
    QSet<QString> names;
    int z = 0, h = 0, q = 0, empty = 0;
    for (const auto &e : entries) {
        names.insert(e.name.toString());
        z += e.name.startsWith(u".z.");
        h += e.name.startsWith(u".h.");
        q += e.name.startsWith(u".Q.");
        empty += e.description.isEmpty();
        // Every entry must round-trip through DescribeBuiltin, so the lookup and the table agree,
        // empty descriptions included.
        EXPECT_EQ(DescribeBuiltin(e.name), e.description.toString());
    }
    EXPECT_EQ(names.size(), 153);
    EXPECT_EQ(z, 52);
    EXPECT_EQ(h, 42);
    EXPECT_EQ(q, 59);
    EXPECT_EQ(empty, 5);
    // The first and last names pin the two ends of the table's order.
    EXPECT_EQ(entries[0].name, u".z.ac");
    EXPECT_EQ(entries[152].name, u".Q.Xf");
}
