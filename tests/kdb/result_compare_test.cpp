// Comparing two results and joining several servers' tables into one.
#include "kdb/format_k.h"
#include "kdb/k_result.h"
#include "kdb/result_compare.h"
#include "kdb/result_union.h"
#include "results/grid_fixtures.h"

#include <gtest/gtest.h>

using namespace tolvex;
using namespace tolvex::test;

namespace {

// Lets expected row lists be written as v({0, 2}) and compared directly with the
// std::vector<int64_t> fields of a CompareOutcome.
std::vector<int64_t> v(std::initializer_list<int64_t> l) {
    return l;
}

// `sym`price`size keyed by sym.
K quotes(std::initializer_list<const char *> s, std::initializer_list<double> p,
         std::initializer_list<int64_t> z) {
    // The three lists are read in the same order, so the i-th name, price and size form one row;
    // the key table holds only sym, and price and size sit in the value table at positions 1 and 2
    // of the combined column list.
    return keyed(table({"sym"}, {syms(s)}), table({"price", "size"}, {floats(p), longs(z)}));
}

} // namespace

// Rows pair up by key, not by position: a, b, c, d against d, c, b, e. Here a (first row 0) and e
// (second row 3) have no partner. For b, size is 20 against 21, so column 2 changes at first row 1
// and second row 2. For c, price is 3 against 3.5, so column 1 changes at first row 2 and second
// row 1. Only d matches in full, and changed entries come in first-side row order.
TEST(CompareResults, KeyedTablesMatchByKeyAndMarkChangedCells) {
    K a = quotes({"a", "b", "c", "d"}, {1, 2, 3, 4}, {10, 20, 30, 40});
    K b = quotes({"d", "c", "b", "e"}, {4, 3.5, 2, 5}, {40, 30, 21, 50});
    // With no match columns given, keyed tables match on their key columns, which lead the
    // combined column list.
    const CompareOutcome o = CompareResults(a, b);
    ASSERT_TRUE(o.tables) << o.problem.toStdString();
    EXPECT_EQ(o.columns, (QStringList{"sym", "price", "size"}));
    EXPECT_EQ(o.matchColumns, QStringList{"sym"});
    EXPECT_EQ(o.onlyFirst, v({0}));  // a
    EXPECT_EQ(o.onlySecond, v({3})); // e
    ASSERT_EQ(o.changed.size(), 2u);
    EXPECT_EQ(o.changed[0].first, 1); // b: size differs
    EXPECT_EQ(o.changed[0].second, 2);
    EXPECT_EQ(o.changed[0].columns, std::vector<int>{2});
    EXPECT_EQ(o.changed[1].first, 2); // c: price differs
    EXPECT_EQ(o.changed[1].second, 1);
    EXPECT_EQ(o.changed[1].columns, std::vector<int>{1});
    EXPECT_EQ(o.same, 1); // d
    EXPECT_EQ(o.summary(), QStringLiteral("Only in first: 1, only in second: 1, changed: 2, same: 1"));
    // The test still holds both tables after comparing and releases them itself.
    r0(a);
    r0(b);
}

// Matching on id: ids 1 and 2 find equal partners. The second a row with id 2 finds none left,
// since each second-side row pairs at most once. For id 3, qty is 7 against 8, so the change is at
// index 2 of the first side's order id, name, qty, not of the second side's order.
TEST(CompareResults, PlainTablesMatchByChosenColumnsOrAllColumnsWithDuplicatesOneToOne) {
    // Columns in another order on the second side; the text column is a
    // general list of strings.
    K a = table({"id", "name", "qty"},
                {longs({1, 2, 2, 3}), strings({"x", "y", "y", "z"}), ints({5, 6, 6, 7})});
    K b = table({"qty", "id", "name"}, {ints({5, 6, 8}), longs({1, 2, 3}), strings({"x", "y", "z"})});

    // Only id decides which rows pair; name and qty are then compared cell by cell.
    const CompareOutcome byId = CompareResults(a, b, {"id"});
    ASSERT_TRUE(byId.tables);
    EXPECT_EQ(byId.onlyFirst, v({2})); // the second row with id 2 has no partner left
    EXPECT_TRUE(byId.onlySecond.empty());
    ASSERT_EQ(byId.changed.size(), 1u);
    EXPECT_EQ(byId.changed[0].first, 3);
    EXPECT_EQ(byId.changed[0].columns, std::vector<int>{2}); // qty, in the first's order
    EXPECT_EQ(byId.same, 2);

    // With every column used for matching, a pair can only be equal, so nothing lands in changed.
    // The duplicate (2,y,6) and (3,z,7) on the first side and (3,z,8) on the second side stay
    // unpaired.
    const CompareOutcome all = CompareResults(a, b);
    EXPECT_EQ(all.matchColumns, (QStringList{"id", "name", "qty"}));
    EXPECT_EQ(all.onlyFirst, v({2, 3}));
    EXPECT_EQ(all.onlySecond, v({2}));
    EXPECT_TRUE(all.changed.empty());
    EXPECT_EQ(all.same, 2);
    r0(a);
    r0(b);
}

// The ids are long on one side and int on the other, yet 1 pairs with 1: first row 0 (v 1.5) meets
// second row 1 (v 1.25) and differs. The two id-2 rows agree.
TEST(CompareResults, ColumnsOfOtherTypesCompareByTheirText) {
    K a = table({"id", "v"}, {longs({1, 2}), floats({1.5, 2})});
    K b = table({"id", "v"}, {ints({2, 1}), floats({2, 1.25})});
    const CompareOutcome o = CompareResults(a, b, {"id"});
    ASSERT_TRUE(o.tables);
    EXPECT_TRUE(o.onlyFirst.empty());
    EXPECT_TRUE(o.onlySecond.empty());
    ASSERT_EQ(o.changed.size(), 1u);
    EXPECT_EQ(o.changed[0].first, 0);
    EXPECT_EQ(o.changed[0].second, 1);
    EXPECT_EQ(o.same, 1);
    r0(a);
    r0(b);
}

// The first two cases are lists, which compare as whole values. The third case has tables with
// different column names, which fall back to a comparison of the whole value and also report a
// problem. Only the last case, two alike tables, compares row by row.
TEST(CompareResults, OtherValuesAndUnlikeTablesCompareAsText) {
    struct Case {
        K a, b;
        bool tables, equal;
        int64_t difference;
        const char *problem;
    } cases[] = {
        {longs({1, 2, 3}), longs({1, 2, 3}), false, true, -1, ""},
        {longs({1, 2, 3}), longs({1, 5, 3}), false, false, 2, ""},
        {table({"a"}, {longs({1})}), table({"b"}, {longs({1})}), false, false, 0,
         "The tables have different columns"},
        {table({"a"}, {longs({1})}), table({"a"}, {longs({1})}), true, false, -1, ""},
    };
    for (const Case &c : cases) {
        // An empty column list is passed, so tables that are alike match on all their columns.
        const CompareOutcome o = CompareResults(c.a, c.b, {});
        EXPECT_EQ(o.tables, c.tables) << FormatK(c.a).toStdString();
        EXPECT_EQ(o.problem, QString::fromUtf8(c.problem));
        if (!c.tables) {
            EXPECT_EQ(o.equal, c.equal);
            // The difference position is checked only as a lower bound; for equal values the bound
            // is -1, which any position meets.
            EXPECT_GE(o.firstDifference, c.difference);
        }
        r0(c.a);
        r0(c.b);
    }
    K a = table({"a"}, {longs({1})});
    // A requested match column must exist on both sides; even comparing a table with itself fails
    // when it is missing.
    EXPECT_EQ(CompareResults(a, a, {"nope"}).problem, QStringLiteral("No column nope in both tables"));
    r0(a);
}

// The three values differ only in the innermost symbol of c. Values that are equal must also hash
// equal, including through nested general lists.
TEST(CompareResults, NestedValuesHashAndCompareDeeply) {
    K a = mixed({longs({1, 2}), mixed({syms({"x"}), kp("text")})});
    K b = mixed({longs({1, 2}), mixed({syms({"x"}), kp("text")})});
    K c = mixed({longs({1, 2}), mixed({syms({"y"}), kp("text")})});
    EXPECT_TRUE(ValuesEqual(a, b));
    EXPECT_EQ(HashValue(a), HashValue(b));
    EXPECT_FALSE(ValuesEqual(a, c));
    r0(a);
    r0(b);
    r0(c);
}

TEST(ResultUnion, TablesWithTheSameColumnsBecomeOneWithAServerColumn) {
    // The empty KResult for "down" adds no rows. The rdb table lists its columns as n, sym but
    // joins under the first table's order sym, n, with the server name put in front.
    ResultUnion u({{"hdb", KResult::adopt(table({"sym", "n"}, {syms({"a", "b"}), longs({1, 2})}))},
                   {"down", KResult()},
                   {"rdb", KResult::adopt(table({"n", "sym"}, {longs({3}), syms({"c"})}))}});
    ASSERT_TRUE(u.isTable()) << u.problem().toStdString();
    EXPECT_EQ(u.columns(), (QStringList{"server", "sym", "n"}));
    // Two rows come from hdb and one from rdb.
    EXPECT_EQ(u.rows(), 3);
    // Row 2 is row 0 of the union's second table, so locate counts only the results that gave a
    // table, and "down" is not counted.
    EXPECT_EQ(u.locate(2), std::make_pair(1, int64_t(0)));
    EXPECT_EQ(u.cellText(0, 0), QStringLiteral("hdb"));
    EXPECT_EQ(u.cellText(2, 0), QStringLiteral("rdb"));
    // Cell 1 of rdb's row is its sym value "c", even though sym is rdb's second column: cells are
    // taken by column name.
    EXPECT_EQ(u.cellText(2, 1), QStringLiteral("c"));
    EXPECT_EQ(u.cellText(2, 2), QStringLiteral("3"));
    EXPECT_EQ(u.toCsv(), QStringLiteral("server,sym,n\nhdb,a,1\nhdb,b,2\nrdb,c,3\n"));

    K t = u.toTable();
    ASSERT_TRUE(t);
    // The server column becomes a symbol column of the joined table.
    EXPECT_EQ(FormatK(t), QStringLiteral("flip (`server`sym`n)!(`hdb`hdb`rdb;`a`b`c;1j, 2j, 3j)"));
    r0(t);
}

TEST(ResultUnion, KeyedAlikeKeepsTheKeysAndUnlikeValuesAreNotOneTable) {
    // Both servers have key x, and the server column joins the key table, so the two rows stay
    // distinct.
    ResultUnion keyedUnion(
        {{"a", KResult::adopt(quotes({"x"}, {1}, {2}))}, {"b", KResult::adopt(quotes({"x"}, {3}, {4}))}});
    ASSERT_TRUE(keyedUnion.isTable());
    // keyColumns counts only the sources' own key column, sym, although the joined key table also
    // holds server.
    EXPECT_EQ(keyedUnion.keyColumns(), 1);
    K t = keyedUnion.toTable();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->t, KDict);
    EXPECT_EQ(FormatK(dictKeys(t)), QStringLiteral("flip (`server`sym)!(`a`b;`x`x)"));
    r0(t);

    // One result is a list rather than a table, so no joined table is built.
    ResultUnion unlike(
        {{"a", KResult::adopt(table({"x"}, {longs({1})}))}, {"b", KResult::adopt(longs({1, 2}))}});
    EXPECT_FALSE(unlike.isTable());
    EXPECT_EQ(unlike.problem(), QStringLiteral("The result of b is not a table"));
    // Without a joined table, the CSV has one row per server holding its formatted result. b's
    // text contains commas, so it is quoted.
    EXPECT_EQ(unlike.toCsv(),
              QStringLiteral("server,result\na,flip (enlist `x)!enlist enlist 1j\nb,\"1j, 2j\"\n"));
}
