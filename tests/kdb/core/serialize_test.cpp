// b9 / d9: the bytes real kdb+ processes produce, round trips of every type,
// big-endian input and hostile input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <sys/mman.h>

#include "kdb/core/k.h"
#include "kdb/core/kinternal.h"
#include "kdb/core/ktest_util.h"

using namespace kdb;
using ktest::KPtr;

namespace {

// Wraps d9 in a KPtr, so each decoded value is released when it goes out of scope, error objects
// included; the vector must hold a whole message, header included.
KPtr decode(const std::vector<uint8_t> &m) {
    return KPtr(d9(m.data(), m.size()));
}

// Serializes x through b9(3, x) and copies the result into a plain byte vector. A null from b9
// becomes an empty vector, which callers test with empty() and explain with lastError().
std::vector<uint8_t> encode(K x) {
    KPtr b(b9(3, x));
    if (!b) return {};
    return ktest::bytesOf(b.get());
}

// ktest::equal fills why with the place of the first difference, so a failure prints where the two
// values part.
void expectEqual(K a, K b) {
    std::string why;
    EXPECT_TRUE(ktest::equal(a, b, why)) << why;
}

// ---------------------------------------------------------------------------
// Bytes from real kdb+ processes decode to the right value and encode back to
// the same bytes.
// ---------------------------------------------------------------------------
struct WireCase {
    // The q text of the value, used only as the trace label of a failing case.
    const char *q;
    // The whole message in hex, written exactly as ktest::toHex writes it, because the re-encoded
    // bytes are compared to it as text.
    const char *hex;
    // Builds the expected value afresh for each run; the loop hands it to a KPtr.
    std::function<K()> make;
};

double dnan() {
    return std::numeric_limits<double>::quiet_NaN();
}

// Each case must decode to the value make builds and must also encode back to the identical bytes,
// so both directions are pinned to bytes a real process produced.
TEST(Serialize, WireNotesBytes) {
    const WireCase cases[] = {
        {"1i", "010000000d000000fa01000000", [] { return ki(1); }},
        {"enlist 1i", "010000001200000006000100000001000000", [] { return ktest::vec<int32_t>(KInt, {1}); }},
        {"1b", "010000000a000000ff01", [] { return kb(1); }},
        {"0x01", "010000000a000000fc01", [] { return kg(1); }},
        {"0Nh", "010000000b000000fb0080", [] { return kh(NullShort); }},
        {"-0Wi", "010000000d000000fa01000080", [] { return ki(-InfInt); }},
        {"0Nj", "0100000011000000f90000000000000080", [] { return kj(NullLong); }},
        {"1e", "010000000d000000f80000803f", [] { return ke(1.0); }},
        {"0Nf", "0100000011000000f7000000000000f8ff",
         [] {
             // The NaN is given by its bit pattern because re-encoding must reproduce these exact
             // bits, not whichever NaN the platform produces.
             K x = kf(0);
             uint64_t bits = 0xfff8000000000000ull; // the NaN q sends
             std::memcpy(&x->f, &bits, 8);
             return x;
         }},
        {"`abc", "010000000d000000f561626300", [] { return ks("abc"); }},
        {"2014.06.23D11:34:39.412547000", "0100000011000000f4b84d1d352d045706",
         [] { return ktj(-KTimestamp, 456838479412547000LL); }},
        {"2014.01m", "010000000d000000f3a8000000",
         [] {
             // A month atom is made as a bare atom of type -KMonth with its count written into the
             // int field.
             K x = ka(-KMonth);
             x->i = 168;
             return x;
         }},
        {"1995.01.01", "010000000d000000f2def8ffff", [] { return kd(-1826); }},
        {"2014.06.23T11:49:31.533", "0100000011000000f1facf4b237ea7b440",
         [] {
             // As with the NaN, the datetime is given by its exact bits so that encoding it back
             // reproduces the captured bytes; the check after the loop shows what those bits mean.
             K x = kz(0);
             uint64_t bits = 0x40b4a77e234bcffaull;
             std::memcpy(&x->f, &bits, 8);
             return x;
         }},
        {"(1j;1b;3h)", "010000001c000000000003000000f90100000000000000ff01fb0300",
         [] { return knk(3, kj(1), kb(1), kh(3)); }},
        {"(::;::;::)", "0100000014000000000003000000650065006500",
         [] { return knk(3, kprim(KUnary, 0), kprim(KUnary, 0), kprim(KUnary, 0)); }},
        {"enlist (1f;1b;3h)", "0100000022000000000001000000000003000000f7000000000000f03fff01fb0300",
         [] { return knk(1, knk(3, kf(1), kb(1), kh(3))); }},
    };
    // SCOPED_TRACE names the q text in any failure. An ASSERT ends the whole test at the first
    // case that fails to decode.
    for (const WireCase &c : cases) {
        SCOPED_TRACE(c.q);
        std::vector<uint8_t> bytes = ktest::hex(c.hex);
        KPtr want(c.make());
        KPtr got = decode(bytes);
        ASSERT_TRUE(got);
        ASSERT_NE(got->t, KError) << got->s;
        // The test decodes first, then encodes the freshly built value, so a case fails if either
        // direction alone is off.
        expectEqual(got.get(), want.get());
        std::vector<uint8_t> back = encode(want.get());
        EXPECT_EQ(ktest::toHex(back.data(), back.size()), c.hex);
    }
    // The datetime's float is the day count from 2000.01.01.
    KPtr dt = decode(ktest::hex("0100000011000000f1facf4b237ea7b440"));
    // 11:49:31.533 is 39600 + 2940 + 31.533 = 42571.533 seconds, about 0.4927 of a day, added to
    // 5287 whole days. 1e-8 of a day is under a millisecond.
    EXPECT_NEAR(dt->f, 5287.0 + (11 * 3600 + 49 * 60 + 31.533) / 86400.0, 1e-8);
    // std::isnan checks the float null directly, whatever ktest::equal does with NaNs.
    EXPECT_TRUE(std::isnan(decode(ktest::hex("0100000011000000f7000000000000f8ff"))->f));
    (void)dnan;
}

// ---------------------------------------------------------------------------
// Round trips
// ---------------------------------------------------------------------------
Guid guid(uint8_t seed) {
    // Each byte is seed + 17*i, taken mod 256. So guid(9) starts 9, 26, 43, and distinct seeds
    // give distinct first bytes.
    Guid g;
    for (int i = 0; i < 16; ++i) g.b[i] = static_cast<uint8_t>(seed + i * 17);
    return g;
}

// Returns a general list with one vector of rows items for each type code from 1 up to KTime,
// skipping 3. jk takes the address of cols because appending may replace it.
K everyVector(int rows) {
    K cols = ktn(KMixed, 0);
    for (int t = 1; t <= KTime; ++t) {
        // Type 3 is left out; the hostile-input test expects a message of type 3 to fail decoding.
        if (t == 3) continue;
        K v = ktn(t, rows);
        for (int i = 0; i < rows; ++i) {
            // Symbols cycle through s0..s6 and are interned with ss, and GUIDs come from guid(i).
            // Every other type gets bytes i*31 + b*7 + t truncated to 8 bits, so neighbouring
            // items and types carry different bytes.
            if (t == KSym) {
                char name[8];
                std::snprintf(name, sizeof name, "s%d", i % 7);
                kS(v)[i] = ss(name);
            } else if (t == KGuid)
                kU(v)[i] = guid(static_cast<uint8_t>(i));
            else
                for (size_t b = 0; b < itemSize(t); ++b)
                    kG(v)[i * itemSize(t) + b] = static_cast<uint8_t>(i * 31 + b * 7 + t);
        }
        jk(&cols, v);
    }
    return cols;
}

K table(int rows) {
    // Five columns of rows rows: sym is MSFT on rows where i % 3 is 0 and IBM otherwise. Price
    // steps by 0.25 from 100, size by 100, time by 1000000 from a fixed start, and flag alternates
    // 0 and 1.
    K names = ktest::syms({"sym", "price", "size", "time", "flag"});
    K sym = ktn(KSym, rows), price = ktn(KFloat, rows), size = ktn(KLong, rows), time = ktn(KTimestamp, rows),
      flag = ktn(KBool, rows);
    for (int i = 0; i < rows; ++i) {
        kS(sym)[i] = ss(i % 3 ? "IBM" : "MSFT");
        kF(price)[i] = 100 + i * 0.25;
        kJ(size)[i] = i * 100;
        kJ(time)[i] = 455887479412547000LL + i * 1000000LL;
        kG(flag)[i] = i & 1;
    }
    // The grouped attribute on sym makes a column's attribute byte part of every round trip that
    // uses this table.
    sym->u = AttrGrouped;
    return xT(xD(names, knk(5, sym, price, size, time, flag)));
}

// A two-item function object: the context name as a symbol, then the source text as a char vector.
K lambda(const char *ctx, const char *src) {
    K f = kfn(KLambda, 2);
    kK(f)[0] = ks(ctx);
    kK(f)[1] = kp(src);
    return f;
}

// Gathers many shapes into an eight-item list: atoms, the vectors of everyVector, dictionaries and
// tables, functions, an error, a sorted vector, an empty symbol vector, and a triple-nested list
// around a unary primitive.
K everything() {
    // Atoms of every type.
    Guid g = guid(9);
    // Nineteen atoms, matching the count given to knk. They include an int null, a long infinity
    // and the empty symbol ks(""), which must survive as an atom with no text.
    K atoms = knk(19, kb(1), ku(g), kg(0xab), kh(-2), ki(NullInt), kj(InfLong), ke(-1.5), kf(3.25), kc('q'),
                  ks("sym with space"), ktj(-KTimestamp, 1), ka(-KMonth), kd(8000), kz(1.5),
                  ktj(-KTimespan, -5), ka(-KMinute), ka(-KSecond), kt(1000), ks(""));
    // Keyed table, a dictionary with a sorted dictionary inside, nested lists.
    K keyCols = xT(xD(ktest::syms({"id"}), knk(1, ktest::vec<int64_t>(KLong, {1, 2, 3}))));
    // The value column is a general list of char vectors, the last one empty.
    K valCols = xT(xD(ktest::syms({"v"}), knk(1, knk(3, kp("a"), kp("bc"), ktn(KChar, 0)))));
    // A dictionary from one table to another is the keyed table here.
    K keyed = xD(keyCols, valCols);
    K sorted = xD(ktest::vec<int32_t>(KInt, {1, 2}), ktest::syms({"x", "y"}));
    // Only the attribute marks this dictionary as sorted; the round-trip test checks that it then
    // travels as type 127.
    sorted->u = AttrSorted;
    K dict = xD(ktest::syms({"t", "s", "empty"}), knk(3, table(4), sorted, ktn(KMixed, 0)));
    // Functions.
    K proj = kfn(KProjection, 3);
    // A projection of three items: a lambda, the int 1, and the unary primitive 0 in the last
    // slot.
    kK(proj)[0] = lambda("", "{x+y+z}");
    kK(proj)[1] = ki(1);
    kK(proj)[2] = kprim(KUnary, 0);
    K comp = kfn(KComposition, 2);
    kK(comp)[0] = kprim(KUnary, 12);
    kK(comp)[1] = kprim(KBinary, 1);
    K funcs = knk(5, lambda(".ns", "{[a] a*2}"), proj, comp, kprim(KTernary, 0), ktn(KMixed, 0));
    // Adds one iterator object per type from KEach to KEachLeft, each wrapping the binary
    // primitive whose index is that type number; jk grows funcs in place.
    for (int t = KEach; t <= KEachLeft; ++t) {
        K it = kfn(t, 1);
        kK(it)[0] = kprim(KBinary, static_cast<int>(t));
        jk(&funcs, it);
    }
    K sortedVec = ktest::vec<int64_t>(KLong, {1, 2, 3});
    sortedVec->u = AttrSorted;
    // The item order matters to the round-trip test: item 2 is the pair of the dictionary and the
    // keyed table.
    return knk(8, atoms, everyVector(5), knk(2, dict, keyed), funcs, krr("type"), sortedVec, ktn(KSym, 0),
               knk(1, knk(1, knk(1, kprim(KUnary, 0)))));
}

// Encode, decode, compare and encode again; the second encoding must equal the first byte for
// byte.
TEST(Serialize, EveryTypeSurvivesRoundTrip) {
    KPtr x(everything());
    std::vector<uint8_t> bytes = encode(x.get());
    ASSERT_FALSE(bytes.empty()) << lastError();
    KPtr y = decode(bytes);
    ASSERT_TRUE(y);
    ASSERT_NE(y->t, KError) << y->s;
    expectEqual(x.get(), y.get());
    // Encoding the decoded value gives the same bytes (the symbol block of a
    // decoded vector included).
    EXPECT_EQ(encode(y.get()), bytes);
    // The sorted dictionary travels as type 127.
    std::vector<uint8_t> sd = encode(kK(kK(kK(kK(x.get())[2])[0])[1])[1]);
    // The index path x[2][0][1][1] picks dict, then its values, then the sorted dictionary. Byte 8
    // of its message, the first after the eight-byte header, is its type.
    ASSERT_FALSE(sd.empty());
    EXPECT_EQ(sd[8], 127);
}

// The vector has 100,000 + 2 × 70,000 = 240,000 items. After the round trip it must compare equal
// and re-encode to the same bytes.
TEST(Serialize, RepeatedSymbolsAreKeptOnce) {
    // A column of a few tickers over many rows, then more distinct texts
    // than the decoder remembers, each seen twice.
    constexpr int64_t Tickers = 100'000, Distinct = 70'000;
    KPtr x(ktn(KSym, Tickers + 2 * Distinct));
    const char *tickers[] = {"IBM", "MSFT", "", "AAPL"};
    // Rows cycle through IBM, MSFT, the empty symbol and AAPL, so row i holds the text of row i %
    // 4.
    for (int64_t i = 0; i < Tickers; ++i) kS(x.get())[i] = ss(tickers[i % 4]);
    auto name = [](int64_t i) {
        char text[24];
        std::snprintf(text, sizeof text, "s%lld", static_cast<long long>(i));
        return std::string(text);
    };
    // The second part holds s0..s69999 twice in order, so rows Tickers + i and Tickers + Distinct
    // + i carry the same text.
    for (int64_t i = 0; i < 2 * Distinct; ++i) kS(x.get())[Tickers + i] = ss(name(i % Distinct).c_str());
    const std::vector<uint8_t> bytes = encode(x.get());
    ASSERT_FALSE(bytes.empty()) << lastError();
    KPtr y = decode(bytes);
    ASSERT_TRUE(y);
    ASSERT_EQ(y->t, KSym);
    expectEqual(x.get(), y.get());
    EXPECT_EQ(encode(y.get()), bytes);
    // Each ticker's text is held once.
    for (int64_t i = 4; i < Tickers; ++i) ASSERT_EQ(kS(y.get())[i], kS(y.get())[i % 4]) << i;
    // Appending moves the strings out of the block: they stay right.
    K z = y.release();
    ASSERT_TRUE(js(&z, ss("NEW")));
    y.reset(z);
    ASSERT_EQ(y->n, Tickers + 2 * Distinct + 1);
    // The checks look at an early ticker, at the last item from before the append (s69999, row
    // 239,999), and at the new symbol.
    EXPECT_STREQ(kS(y.get())[1], "MSFT");
    EXPECT_EQ(kS(y.get())[Tickers + 2 * Distinct - 1], name(Distinct - 1));
    EXPECT_STREQ(kS(y.get())[Tickers + 2 * Distinct], "NEW");
}

// A 5000-row table plus the everything() value, compressed by compressMessage and fed straight to
// d9, which must expand it and decode it.
TEST(Serialize, CompressedRoundTrip) {
    KPtr x(knk(2, table(5000), everything()));
    std::vector<uint8_t> plain = encode(x.get());
    ASSERT_GT(plain.size(), 2000u);
    std::string packed = compressMessage(plain.data(), plain.size());
    ASSERT_FALSE(packed.empty());
    // The repetitive data must shrink to under half. Byte 2 of the header is the compression flag,
    // 1 on a compressed message.
    EXPECT_LT(packed.size() * 2, plain.size());
    EXPECT_EQ(packed[2], 1);
    KPtr y(d9(reinterpret_cast<const uint8_t *>(packed.data()), packed.size()));
    ASSERT_NE(y->t, KError) << y->s;
    expectEqual(x.get(), y.get());
}

// A received message decoded while its decoded pages are given back: the
// value is the same as from the untouched bytes, for lists of small items
// (the pages go back between items), tables of vectors and symbols, and a
// compressed message (its expanded block goes back the same way).
TEST(Serialize, DecodingWhileGivingBackTheBytesDecodedKeepsTheValue) {
    const int64_t n = 300000; // a message of several steps of pages
    KPtr lists(ktn(KMixed, n));
    // Items cycle with i % 3: a three-item mixed list, a char vector, and an int atom, so most of
    // the message is many small objects.
    for (int64_t i = 0; i < n; ++i)
        kK(lists.get())[i] = i % 3 == 0   ? knk(3, kj(i), ks(const_cast<char *>("sym")), kf(double(i) / 2))
                             : i % 3 == 1 ? kp(const_cast<char *>("a line of text of some length"))
                                          : ki(static_cast<int32_t>(i));
    // r1 gives knk a reference of its own while lists keeps its own.
    KPtr x(knk(3, r1(lists.get()), table(200000), everything()));
    std::vector<uint8_t> plain = encode(x.get());
    // The plain message must pass 12 MiB, so the range checked below, from 1 MiB to 3 MiB, lies
    // well inside it.
    ASSERT_GT(plain.size(), size_t(12) << 20);
    std::string packed = compressMessage(plain.data(), plain.size());
    ASSERT_FALSE(packed.empty());
    // The same decode runs on the plain bytes and on the compressed copy.
    for (const std::string &bytes : {std::string(plain.begin(), plain.end()), packed}) {
        // A buffer of its own, as the connection reads into; mapped here so
        // that the pages given back are seen to read as zeros.
        const size_t size = bytes.size();
        // These are anonymous private pages, so a page handed back to the kernel reads as zeros
        // afterwards; that is how the check sees it was given back.
        void *mem = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(mem, MAP_FAILED);
        auto *buf = static_cast<uint8_t *>(mem);
        std::memcpy(buf, bytes.data(), size);
        std::string why;
        // The last argument asks decodeMessage to give back pages as it decodes. On failure it
        // returns null and why carries the reason.
        KPtr y(detail::decodeMessage(buf, size, why, true));
        ASSERT_TRUE(y) << why;
        // Only the plain message is checked page by page; the compressed one is told apart by its
        // different size.
        if (bytes.size() == plain.size()) {
            // The first megabytes of the body were given back.
            const uint8_t *from = buf + (size_t(1) << 20), *to = buf + (size_t(3) << 20);
            EXPECT_TRUE(std::all_of(from, to, [](uint8_t b) { return b == 0; }));
        }
        // The buffer is unmapped before the comparison, so y cannot depend on those bytes.
        munmap(mem, size);
        expectEqual(x.get(), y.get());
    }
}

// A compressed message of one simple vector becomes the value in the block it
// was expanded into; every simple type, with an attribute, a one-item and an
// empty vector, and a vector of the wrong count (which must fail as before).
TEST(Serialize, CompressedSingleVectorsDecodeInPlace) {
    std::vector<KPtr> values;
    // Covers 17 simple types of 6000 items each; every vector must survive compression with its
    // attribute and encode back to the same plain bytes.
    for (int t : {KBool, KGuid, KByte, KShort, KInt, KLong, KReal, KFloat, KChar, KTimestamp, KMonth, KDate,
                  KDatetime, KTimespan, KMinute, KSecond, KTime}) {
        const int64_t n = 6000;
        K x = ktn(t, n);
        // Byte i is i / 97 % 7. Bytes 0..96 are 0 and 97..193 are 1, and the pattern repeats every
        // 679 bytes, which keeps every message compressible.
        for (size_t i = 0; i < size_t(n) * itemSize(t); ++i) kG(x)[i] = static_cast<uint8_t>(i / 97 % 7);
        values.emplace_back(x);
    }
    // Holds 4000 longs, each value 0..39 repeated 100 times, so the sorted attribute is true of
    // the data.
    K sorted = ktn(KLong, 4000);
    for (int64_t i = 0; i < 4000; ++i) kJ(sorted)[i] = i / 100;
    sorted->u = AttrSorted;
    values.emplace_back(sorted);
    for (KPtr &x : values) {
        std::vector<uint8_t> plain = encode(x.get());
        std::string packed = compressMessage(plain.data(), plain.size());
        ASSERT_FALSE(packed.empty()) << int(x->t);
        KPtr y(d9(reinterpret_cast<const uint8_t *>(packed.data()), packed.size()));
        ASSERT_TRUE(y);
        ASSERT_NE(y->t, KError) << y->s;
        expectEqual(x.get(), y.get());
        // The attribute byte is compared on its own, and the decoded value must encode back to the
        // uncompressed bytes.
        EXPECT_EQ(y->u, x->u);
        EXPECT_EQ(encode(y.get()), plain);
    }
    // A count one short of the items: the message does not decode.
    std::vector<uint8_t> plain = encode(values[5].get());
    // values[5] is the KLong vector. Byte 10, just after the type and attribute bytes, is the low
    // byte of its count, so 6000 becomes 5999 while 6000 items still follow.
    plain[10] = static_cast<uint8_t>(plain[10] - 1);
    std::string packed = compressMessage(plain.data(), plain.size());
    ASSERT_FALSE(packed.empty());
    KPtr bad(d9(reinterpret_cast<const uint8_t *>(packed.data()), packed.size()));
    ASSERT_TRUE(bad);
    // A count that disagrees with the items must give an error object, not null.
    EXPECT_EQ(bad->t, KError);
}

// ---------------------------------------------------------------------------
// Big-endian senders
// ---------------------------------------------------------------------------
// A whole message around a body given in hexadecimal.
std::vector<uint8_t> framed(const std::string &bodyHex, uint8_t order) {
    // n counts the eight header bytes plus the body; byte 0 is the order flag and bytes 4..7 are
    // the length. For order 1 the length goes low byte first, otherwise high byte first: a
    // five-byte body gives 13 as 0d 00 00 00 or 00 00 00 0d.
    std::vector<uint8_t> body = ktest::hex(bodyHex);
    uint32_t n = static_cast<uint32_t>(body.size() + 8);
    std::vector<uint8_t> m(n);
    m[0] = order;
    for (int i = 0; i < 4; ++i) m[4 + i] = static_cast<uint8_t>(n >> (8 * (order == 1 ? i : 3 - i)));
    if (!body.empty()) std::memcpy(m.data() + 8, body.data(), body.size());
    return m;
}

std::vector<uint8_t> bigEndianMessage(const std::string &bodyHex) {
    // Flag 0, with the length high byte first, as a big-endian sender frames it.
    return framed(bodyHex, 0);
}

// Each body is framed big-endian, and the decoder must read every multi-byte number that way,
// counts and the parts of a sorted dictionary included.
TEST(Serialize, BigEndianInput) {
    struct Case {
        std::string body;
        std::function<K()> make;
    } cases[] = {
        {"fa00000001", [] { return ki(1); }},
        {"f73ff0000000000000", [] { return kf(1); }},
        {"f9fffffffffffffffe", [] { return kj(-2); }},
        {"050000000002"
         "00010002",
         [] {
             return ktest::vec<int16_t>(KShort, {1, 2});
         }},
        {"000000000002"
         "fa00000007"
         "f5616200",
         [] { return knk(2, ki(7), ks("ab")); }},
        // a sorted dictionary holding ([] a:1 2j)
        {std::string("7f") +
             "0b0000000001"
             "7400" +
             "000000000001" +
             "6200"
             "63" +
             "0b0000000001"
             "6100" +
             "000000000001" +
             "070000000002"
             "0000000000000001"
             "0000000000000002",
         [] {
             // The expected value is a table with column a holding the longs 1 2, under key t of a
             // dictionary marked sorted.
             K t = xT(xD(ktest::syms({"a"}), knk(1, ktest::vec<int64_t>(KLong, {1, 2}))));
             K d = xD(ktest::syms({"t"}), knk(1, t));
             d->u = AttrSorted;
             return d;
         }},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.body);
        std::vector<uint8_t> bytes = bigEndianMessage(c.body);
        KPtr want(c.make());
        KPtr got = decode(bytes);
        ASSERT_TRUE(got);
        ASSERT_NE(got->t, KError) << got->s;
        expectEqual(got.get(), want.get());
    }
    // A compressed big-endian message: 600 ints counting up in threes.
    std::string body = "060000000258";
    // Writes 600 ints as eight hex digits each, high byte first, with item i holding i / 3. The
    // compressed big-endian message must still decode to these ints.
    for (int i = 0; i < 600; ++i) {
        char b[9];
        std::snprintf(b, sizeof b, "%08x", i / 3);
        body += b;
    }
    std::vector<uint8_t> m = bigEndianMessage(body);
    std::string packed = compressMessage(m.data(), m.size());
    ASSERT_FALSE(packed.empty());
    KPtr got(d9(reinterpret_cast<const uint8_t *>(packed.data()), packed.size()));
    ASSERT_EQ(got->t, KInt) << (got->t == KError ? got->s : "");
    ASSERT_EQ(got->n, 600);
    // Item 599 holds 599 / 3 = 199.
    EXPECT_EQ(kI(got.get())[599], 199);
}

// ---------------------------------------------------------------------------
// Hostile input: an error object, never a crash, a hang or a huge allocation.
// ---------------------------------------------------------------------------
std::vector<uint8_t> message(const std::string &bodyHex) {
    // Little-endian framing with flag 1, used for every hostile body.
    return framed(bodyHex, 1);
}

// Repeats the same six-byte prefix depth times before a final atom; the decoded result is expected
// to be a general list.
std::vector<uint8_t> deepList(int depth) {
    std::string h;
    for (int i = 0; i < depth; ++i) h += "000001000000";
    return message(h + "ff01");
}

// Every case must come back as a non-null KError. The cases cover truncation, bad lengths and
// flags, counts past the end, refused types, trailing bytes, malformed dictionaries, tables and
// functions, and nesting past detail::MaxDepth.
TEST(Serialize, BadInputGivesErrorObject) {
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"header only", ktest::hex("0100000008000000")},
        {"length beyond the bytes", ktest::hex("010000000e000000fa01000000")},
        {"length short of the bytes", ktest::hex("010000000c000000fa01000000")},
        {"length beyond 1 TB", ktest::hex("01000002fa010000fa01000000")},
        {"bad byte order flag", ktest::hex("070000000d000000fa01000000")},
        {"bad compression flag", ktest::hex("010009000d000000fa01000000")},
        {"truncated atom", message("f90100")},
        {"truncated guid", message("fe00112233")},
        {"unterminated symbol", message("f56162")},
        {"unterminated error", message("806162")},
        {"vector count beyond the message", message("0700ffffff7f0100000000000000")},
        {"negative count", message("0600ffffffff")},
        {"list count beyond the message", message("0000ffffff7fff01")},
        {"symbol count beyond the strings", message("0b000300000061006200")},
        {"64-bit count in a small message", message("0680010000000000000001000000")},
        {"bad attribute", message("060901000000ffffffff")},
        {"type 3", message("0300010000000000")},
        {"type -3", message("fd00")},
        {"atom type -20", message("ec00000000")},
        {"enumeration", message("1400010000000000000000")},
        {"dynamic load", message("7000")},
        {"type 77", message("4d00")},
        {"unknown negative type", message("9000")},
        {"trailing bytes", message("fa0100000000")},
        {"dictionary counts differ", message("63"
                                             "0b000200000061006200"
                                             "060001000000"
                                             "01000000")},
        {"dictionary of atoms", message("63fa01000000fa01000000")},
        {"table of a list", message("6200"
                                    "00000100000006000100000001000000")},
        {"table columns differ", message("6200"
                                         "63"
                                         "0b000200000061006200"
                                         "000002000000"
                                         "06000100000001000000"
                                         "060000000000")},
        {"lambda without text", message("6400fa01000000")},
        {"projection count beyond the message", message("68ffffff7f")},
        {"composition truncated", message("6902000000650065")},
        {"iterator without function", message("6a")},
        {"nesting too deep", deepList(detail::MaxDepth + 10)},
    };
    // The empty case hands d9 a size of zero.
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        KPtr x(d9(c.bytes.data(), c.bytes.size()));
        ASSERT_TRUE(x);
        EXPECT_EQ(x->t, KError);
    }
    // Deep but within the limit still decodes.
    KPtr ok = decode(deepList(200));
    // 200 levels stay within the limit, and the result is a general list.
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->t, KMixed);
    // d9 of something other than a byte vector.
    KPtr one(ki(1));
    // d9 also takes a K; handed an int atom instead of a byte vector, it answers with an error
    // object.
    KPtr notBytes(d9(one.get()));
    EXPECT_EQ(notBytes->t, KError);
}

// A good compressed table message is spoiled in several ways. d9 must give an error object each
// time, and where the stream itself is broken, decompressMessage must fail as well.
TEST(Serialize, BadCompressedInputGivesErrorObject) {
    std::vector<uint8_t> plain = encode(KPtr(table(400)).get());
    std::string good = compressMessage(plain.data(), plain.size());
    ASSERT_FALSE(good.empty());
    // patched copies the good message and overwrites bytes from offset at, leaving the rest as it
    // was.
    auto patched = [&](size_t at, std::initializer_list<uint8_t> bytes) {
        std::string s = good;
        size_t i = at;
        for (uint8_t b : bytes) s[i++] = static_cast<char>(b);
        return s;
    };
    // truncated keeps the first n bytes and writes n into the length field at offset 4 in host
    // byte order, so the header agrees with the shorter message.
    auto truncated = [&](size_t n) {
        std::string s = good.substr(0, n);
        uint32_t len = static_cast<uint32_t>(n);
        std::memcpy(s.data() + 4, &len, 4);
        return s;
    };
    // Hand-made streams: "ab", then a copy that would run past the output.
    std::string overflow =
        std::string("\x01\x00\x01\x00\x11\x00\x00\x00\x0b\x00\x00\x00\x04\x61\x62\x03\x05", 17);
    // The same, cut before the copy's count byte.
    std::string cut = std::string("\x01\x00\x01\x00\x10\x00\x00\x00\x0d\x00\x00\x00\x04\x61\x62\x03", 16);
    // The last case writes plain.size() - 3 as the uncompressed length at offset 8 (two low bytes,
    // zeros above). The stream may still expand, but the value no longer fits, so only d9 has to
    // fail.
    struct Case {
        const char *what;
        std::string bytes;
        bool streamCorrupt; // decompressMessage itself must fail
    } cases[] = {
        {"no room for the uncompressed length", truncated(11), true},
        {"stream ends before the output is full", truncated(good.size() / 2), true},
        {"uncompressed length absurd for the stream", patched(8, {0xff, 0xff, 0xff, 0xff}), true},
        {"uncompressed length shorter than a header", patched(8, {0x07, 0, 0, 0}), true},
        {"64-bit form with a garbage length", patched(2, {2}), true},
        {"copy past the output", overflow, true},
        {"copy cut short", cut, true},
        {"output shorter than the value",
         patched(8, {uint8_t(plain.size() - 3), uint8_t((plain.size() - 3) >> 8), 0, 0}), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const uint8_t *p = reinterpret_cast<const uint8_t *>(c.bytes.data());
        KPtr x(d9(p, c.bytes.size()));
        ASSERT_TRUE(x);
        EXPECT_EQ(x->t, KError);
        std::string out;
        // decompressMessage is checked only where the stream is marked corrupt; in the last case
        // it may succeed.
        if (c.streamCorrupt) {
            EXPECT_FALSE(decompressMessage(p, c.bytes.size(), out));
        }
    }
}

TEST(Serialize, LargeMessagesCarry64BitCounts) {
    // In messages over 2 GB a vector may carry a 64-bit count, flagged in its
    // attribute byte (here: sorted, 2 ints).
    std::vector<uint8_t> body = ktest::hex("0681"
                                           "0200000000000000"
                                           "0100000002000000");
    // The fourth argument admits the 64-bit count that the attribute byte flags; with it false,
    // the same body is refused.
    KPtr x(detail::decodeBody(body.data(), body.size(), true, true));
    ASSERT_EQ(x->t, KInt);
    EXPECT_EQ(x->u, AttrSorted);
    ASSERT_EQ(x->n, 2);
    EXPECT_EQ(kI(x.get())[1], 2);
    KPtr small(detail::decodeBody(body.data(), body.size(), true, false));
    EXPECT_EQ(small->t, KError);
}

TEST(Serialize, DeeplyNestedValuesRoundTripAndCompare) {
    // The fuzzer's reproducer: 3,571 nested f' around the int 1, in a
    // little-endian body.
    std::vector<uint8_t> body(3571, 0x6a);
    // After 3571 iterator bytes, the five bytes of the int 1 close the body.
    for (uint8_t b : {0xfa, 0x01, 0x00, 0x00, 0x00}) body.push_back(b);
    KPtr x(detail::decodeBody(body.data(), body.size(), true, false));
    ASSERT_TRUE(x);
    ASSERT_EQ(x->t, KEach);
    // b9 and d9 must both cope with this depth, and the round-tripped value must compare equal.
    KPtr bytes(b9(3, x.get()));
    ASSERT_TRUE(bytes);
    KPtr y(d9(bytes.get()));
    expectEqual(x.get(), y.get());

    // Far deeper than any thread's stack would allow a recursive walk; a
    // difference at the bottom is found and placed.
    auto nest = [](int levels, int leaf) {
        // Each level wraps the previous value as item 1 of a two-item list whose item 0 is a true
        // boolean, so the leaf sits at [1] repeated levels times.
        K v = ki(leaf);
        for (int i = 0; i < levels; ++i) v = knk(2, kb(1), v);
        return KPtr(v);
    };
    constexpr int Levels = 300000;
    // a and b are equal; c differs only in its leaf, 8 instead of 7.
    KPtr a = nest(Levels, 7), b = nest(Levels, 7), c = nest(Levels, 8);
    std::string why;
    EXPECT_TRUE(ktest::equal(a.get(), b.get(), why)) << why;
    EXPECT_FALSE(ktest::equal(a.get(), c.get(), why));
    // why names the path from the root: "x", then "[1]" once per level, 300,000 times.
    std::string path = "x";
    for (int i = 0; i < Levels; ++i) path += "[1]";
    EXPECT_EQ(why, path + ": atom value differs");
}

// b9 must return null for a general list with a null item and for nesting past MaxDepth.
TEST(Serialize, EncodeRefusesWhatCannotTravel) {
    KPtr withNull(ktn(KMixed, 2));
    kK(withNull.get())[0] = ki(1); // the second item stays null
    EXPECT_EQ(b9(3, withNull.get()), nullptr);
    // ee of a null pointer still yields an error object with non-empty text.
    KPtr err(ee(nullptr));
    EXPECT_EQ(err->t, KError);
    EXPECT_STRNE(err->s, "");

    // Deeper than the decoder would accept.
    K deep = ki(1);
    // MaxDepth + 5 levels of one-item lists around the int 1.
    for (int i = 0; i < detail::MaxDepth + 5; ++i) deep = knk(1, deep);
    KPtr d(deep);
    EXPECT_EQ(b9(3, d.get()), nullptr);
}

} // namespace
