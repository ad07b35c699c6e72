// K objects: construction, reference counts, symbol interning and appends.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "kdb/core/k.h"
#include "kdb/core/ktest_util.h"

using namespace kdb;
using ktest::KPtr;

namespace {

// Each case checks the type and raw bits of one atom, then float, guid, symbol, error and
// primitive atoms are checked one by one; a new atom is expected to start with r at 0.
TEST(KObject, AtomsCarryTypeAndValue) {
    struct Case {
        K x;
        int t;
        int64_t bits; // the value as the union holds it
    } cases[] = {
        {kb(5), -KBool, 1},
        {kg(0x1ff), -KByte, 0xff},
        {kh(-3), -KShort, static_cast<uint16_t>(-3)},
        {ki(NullInt), -KInt, static_cast<uint32_t>(NullInt)},
        {kj(NullLong), -KLong, NullLong},
        {kc('q'), -KChar, 'q'},
        {kd(-1826), -KDate, static_cast<uint32_t>(-1826)},
        {kt(1000), -KTime, 1000},
        {ktj(-KTimespan, 5), -KTimespan, 5},
        {ktj(-KTimestamp, -7), -KTimestamp, -7},
    };
    for (auto &c : cases) {
        KPtr x(c.x);
        EXPECT_EQ(x->t, c.t);
        EXPECT_EQ(x->r, 0);
        int64_t v = 0;
        // Only the item's width is copied out of the union into a zeroed v, so bytes beyond that
        // width cannot affect the comparison.
        std::memcpy(&v, &x->j, itemSize(-c.t));
        // The expected bits are masked to the item's width, e.g. kh(-3) has width 2, giving mask
        // (1<<16)-1 = 0xffff, so 0xfffd is expected; width 8 uses -1 and keeps every bit.
        EXPECT_EQ(v, c.bits & (itemSize(-c.t) == 8 ? -1 : ((int64_t(1) << (8 * itemSize(-c.t))) - 1))) << c.t;
    }
    KPtr e(ke(1.5)), f(kf(2.5)), z(kz(-0.25));
    EXPECT_EQ(e->e, 1.5f);
    EXPECT_EQ(f->f, 2.5);
    EXPECT_EQ(z->t, -KDatetime);
    EXPECT_EQ(z->f, -0.25);
    // ktj is expected to refuse any type other than timespan and timestamp by returning null.
    EXPECT_EQ(ktj(-KLong, 1), nullptr);

    Guid g{};
    g.b[0] = 1;
    g.b[15] = 0xff;
    KPtr u(ku(g));
    EXPECT_EQ(kU(u.get())[0].b[15], 0xff);
    // A guid atom made by ka is expected to be all zero bytes.
    KPtr nullGuid(ka(-KGuid));
    EXPECT_EQ(kU(nullGuid.get())[0].b[15], 0);

    char text[] = "abc";
    KPtr s(ks(text));
    text[0] = 'z'; // ks keeps its own copy
    EXPECT_STREQ(s->s, "abc");
    KPtr err(krr("type"));
    EXPECT_EQ(err->t, KError);
    EXPECT_STREQ(err->s, "type");
    KPtr generic(kprim(KUnary, 0));
    EXPECT_EQ(generic->t, KUnary);
    EXPECT_EQ(generic->g, 0);
}

TEST(KObject, VectorsAndStrings) {
    KPtr c(kp("hello"));
    EXPECT_EQ(c->t, KChar);
    EXPECT_EQ(charView(c.get()), "hello");
    KPtr cn(kpn("a\0b", 3));
    EXPECT_EQ(cn->n, 3);
    // Each vector type up to KTime is built with three items and must come back zero-filled; type
    // 3 is expected to be refused.
    for (int t = 0; t <= KTime; ++t) {
        if (t == 3) {
            EXPECT_EQ(ktn(t, 1), nullptr);
            continue;
        }
        KPtr v(ktn(t, 3));
        ASSERT_TRUE(v) << t;
        EXPECT_EQ(v->n, 3);
        if (t == KSym)
            EXPECT_STREQ(kS(v.get())[2], "");
        else if (t == KMixed)
            EXPECT_EQ(kK(v.get())[2], nullptr);
        else
            EXPECT_EQ(kG(v.get())[3 * itemSize(t) - 1], 0);
    }
    EXPECT_EQ(itemSize(KGuid), 16u);
    EXPECT_EQ(itemSize(KTimestamp), 8u);
    EXPECT_EQ(itemSize(KMinute), 4u);
    // A type past the known ones reports width 0.
    EXPECT_EQ(itemSize(20), 0u);
}

TEST(KObject, DictionariesAndTablesCheckTheirShape) {
    // Two keys against one value fail, and the error text is set to "length".
    EXPECT_EQ(xD(ktest::syms({"a", "b"}), ktest::vec<int32_t>(KInt, {1})), nullptr);
    EXPECT_EQ(lastError(), "length");
    // Columns of unequal counts (2 and 3) and an atom column are both rejected by xT.
    EXPECT_EQ(xT(xD(ktest::syms({"a", "b"}), knk(2, ktn(KInt, 2), ktn(KInt, 3)))), nullptr);
    EXPECT_EQ(xT(xD(ktest::syms({"a"}), knk(1, ki(1)))), nullptr);
    KPtr t(xT(xD(ktest::syms({"a", "b"}), knk(2, ktn(KInt, 2), ktn(KSym, 2)))));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->t, KTable);
    EXPECT_EQ(tableColumnNames(t.get())->n, 2);
    KPtr fn(kfn(KProjection, 3));
    EXPECT_EQ(fn->t, KProjection);
    EXPECT_EQ(fn->n, 3);
    EXPECT_EQ(kfn(KTable, 1), nullptr);
}

// The count is first raised by Threads*Rounds; each round then nets one decrement, so all threads
// together bring r back to 0.
TEST(KObject, ReferenceCountsAcrossThreads) {
    K shared = knk(2, kp("payload"), ktest::syms({"x"}));
    constexpr int Threads = 4, Rounds = 20000;
    for (int i = 0; i < Threads * Rounds; ++i) r1(shared);
    std::vector<std::thread> ts;
    for (int i = 0; i < Threads; ++i)
        ts.emplace_back([&] {
            for (int j = 0; j < Rounds; ++j) {
                r1(shared);
                r0(shared);
                r0(shared);
            }
        });
    for (auto &t : ts) t.join();
    EXPECT_EQ(shared->r, 0);
    EXPECT_TRUE(isLastReference(shared));
    r0(shared); // the last one frees (the sanitizer build checks for leaks)

    KPtr prim(kprim(KBinary, 1));
    // After r1 a primitive is still expected to report itself as the last reference.
    r1(prim.get());
    EXPECT_TRUE(isLastReference(prim.get()));
    r0(prim.get());
}

TEST(KObject, DeepNestingFreesWithoutRecursion) {
    K x = ki(1);
    // A million levels of one-item lists must be freed by r0 without exhausting the stack.
    for (int i = 0; i < 1000000; ++i) x = knk(1, x);
    r0(x);
}

TEST(KObject, InternedSymbolsAreSharedAndStable) {
    char *a = ss("trade");
    EXPECT_EQ(a, ss("trade"));
    // sn interns only the first n characters, so "trades" cut to 5 yields the same pointer as
    // "trade".
    EXPECT_EQ(a, sn("trades", 5));
    EXPECT_STREQ(sn("abc", 0), "");
    std::vector<std::thread> ts;
    std::vector<std::set<char *>> seen(4);
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([&, t] {
            // Each thread interns the same 500 names ten times over; all threads must see
            // identical pointers.
            for (int i = 0; i < 5000; ++i) seen[t].insert(ss(("name" + std::to_string(i % 500)).c_str()));
        });
    for (auto &t : ts) t.join();
    for (int t = 1; t < 4; ++t) EXPECT_EQ(seen[t], seen[0]);
    EXPECT_EQ(seen[0].size(), 500u);
}

TEST(KObject, AppendsGrowVectors) {
    K v = ktn(KLong, 0);
    // ja takes the vector's address because appending may move the object.
    for (int64_t i = 0; i < 1000; ++i) ASSERT_TRUE(ja(&v, &i));
    EXPECT_EQ(v->n, 1000);
    EXPECT_EQ(kJ(v)[999], 999);
    r0(v);

    K l = ktn(KMixed, 0);
    for (int i = 0; i < 100; ++i) jk(&l, ki(i));
    EXPECT_EQ(kK(l)[99]->i, 99);
    r0(l);
    K notList = ktn(KInt, 0);
    // jk appends only to mixed lists and returns null otherwise.
    EXPECT_EQ(jk(&notList, ki(1)), nullptr);
    r0(notList);

    // A decoded symbol vector keeps its strings inside the object; appending
    // moves them out before the object moves.
    std::vector<uint8_t> msg = ktest::hex("0100000015000000"
                                          "0b0003000000"
                                          "61006263006400");
    K s = d9(msg.data(), msg.size());
    ASSERT_EQ(s->t, KSym);
    for (int i = 0; i < 100; ++i) js(&s, ss("more"));
    // Three decoded symbols plus 100 appended ones give 103.
    EXPECT_EQ(s->n, 103);
    EXPECT_STREQ(kS(s)[0], "a");
    EXPECT_STREQ(kS(s)[1], "bc");
    EXPECT_STREQ(kS(s)[2], "d");
    EXPECT_STREQ(kS(s)[102], "more");
    r0(s);
}

TEST(KObject, ErrorTextPerThread) {
    setLastError("conn");
    KPtr e(ee(nullptr));
    EXPECT_STREQ(e->s, "conn");
    // Error text is per thread, so a new thread starts with an empty one.
    std::thread([] { EXPECT_EQ(lastError(), ""); }).join();
    K x = ki(1);
    // Given a non-null object, ee hands back that same object.
    EXPECT_EQ(ee(x), x);
    r0(x);
}

} // namespace
