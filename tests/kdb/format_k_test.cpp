/*
 * Builds K values by hand with the C API helpers, renders them with FormatK and compares the text
 * with exact expected strings. Most tests are tables of Case entries that runCases walks: each
 * entry builds a fresh value, installs its RenderSettings through ScopedRenderSettings, renders
 * with the entry's element, limit and console options, and releases the value through Owned. Other
 * tests compare float text with printf, check the depth and character limits, and check the
 * type-name, attribute-name and byte-size vocabulary and the clamping of settings. A seeded
 * RandomValues generator drives a final render-everything test.
 */
#include "kdb/format_k.h"
#include "kdb/q_errors.h"
#include "kdb/render_settings.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

using namespace kdb;
using tolvex::FormatK;
using tolvex::RenderSettings;
using tolvex::ScopedRenderSettings;

namespace {

// Owns a K value for the length of a test.
struct Owned {
    explicit Owned(K x) : k(x) {}
    // Releases the value with r0 when the test scope ends, so a value handed to Owned must not be
    // released anywhere else.
    ~Owned() { r0(k); }
    // Copying is disabled because two owners would each call r0 on the same value.
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
    K k;
};

// Copies the items in as raw bytes, so T must have exactly the width of one item of type t: memcpy
// moves items.size() * sizeof(T) bytes into kG(x).
template <typename T> K vec(int t, std::initializer_list<T> items) {
    K x = ktn(t, int64_t(items.size()));
    std::memcpy(kG(x), items.begin(), items.size() * sizeof(T));
    return x;
}
K longs(std::initializer_list<int64_t> v) {
    return vec<int64_t>(KLong, v);
}
K ints(std::initializer_list<int32_t> v) {
    return vec<int32_t>(KInt, v);
}
K floats(std::initializer_list<double> v) {
    return vec<double>(KFloat, v);
}
K reals(std::initializer_list<float> v) {
    return vec<float>(KReal, v);
}
// Each name is interned with ss before it is stored.
K syms(std::initializer_list<const char *> names) {
    K x = ktn(KSym, int64_t(names.size()));
    int i = 0;
    for (const char *n : names) kS(x)[i++] = ss(n);
    return x;
}
// Writes the attribute byte with no check, so a test can set any value from 0 to 255, including
// the unusual ones AttributePrefixes feeds in.
K withAttr(K x, int u) {
    x->u = uint8_t(u);
    return x;
}
// Pairs a symbol vector of column names with a mixed list of columns and flips the dictionary with
// xT; the column objects passed in end up inside the table.
K table(std::initializer_list<const char *> names, std::initializer_list<K> cols) {
    K c = ktn(KMixed, int64_t(cols.size()));
    int i = 0;
    for (K col : cols) kK(c)[i++] = col;
    return xT(xD(syms(names), c));
}
// Fills items 0..n-1 only for KLong and KInt.
K iota(int t, int64_t n) {
    K x = ktn(t, n);
    for (int64_t i = 0; i < n; ++i) {
        if (t == KLong) kJ(x)[i] = i;
        if (t == KInt) kI(x)[i] = int32_t(i);
    }
    return x;
}
// Builds a function object of type t from its parts, e.g. a projection's function followed by its
// arguments; the parts end up inside it.
K fn(int t, std::initializer_list<K> parts) {
    K x = kfn(t, int(parts.size()));
    int i = 0;
    for (K p : parts) kK(x)[i++] = p;
    return x;
}
// A dictionary built directly, for shapes that xD refuses (an atom of values).
K rawDict(K keys, K values) {
    K d = ktn(KMixed, 2);
    // Retyping the two-item mixed list makes slot 0 the keys and slot 1 the values, without going
    // through xD.
    d->t = KDict;
    kK(d)[0] = keys;
    kK(d)[1] = values;
    return d;
}

// Each settings helper starts from the defaults and changes one field, so a case differs from the
// default render in exactly one way.
RenderSettings defaults() {
    return RenderSettings{};
}
RenderSettings postfix() {
    RenderSettings s;
    s.PostfixInts = true;
    return s;
}
RenderSettings noEscape() {
    RenderSettings s;
    s.EscapeSlash = false;
    return s;
}
RenderSettings precision(int p) {
    RenderSettings s;
    s.QFloatPrecision = p;
    return s;
}
RenderSettings nullsEmpty() {
    RenderSettings s;
    s.NullsAreEmpty = true;
    return s;
}

// One table-driven expectation: what labels failures, make builds a fresh value for the run, and
// the remaining fields feed ScopedRenderSettings and the FormatK options.
struct Case {
    const char *what;
    std::function<K()> make;
    QString expected;
    RenderSettings settings = defaults();
    // -1 renders the whole value; an index of 0 or more renders just that item, as ElementMode
    // shows.
    int64_t element = -1;
    // 0 means no limit; a negative limit gives empty text, as the CharacterLimit cases show.
    int64_t limit = 0;
    // Passed through as the console option; PartedTableNameQuirk shows that it moves the quirk
    // marker in front of flip.
    bool console = false;
};

// Each case's settings are installed by a scoped object that lives for a single loop pass.
void runCases(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        ScopedRenderSettings scoped(c.settings);
        Owned x(c.make());
        // ASSERT_NE returns from runCases on a null value, so the remaining cases in the list do
        // not run.
        ASSERT_NE(x.k, nullptr) << c.what;
        // Designated initializers must follow declaration order, so element, console and limit
        // appear in that order; comparing std::string copies gives readable failure output.
        EXPECT_EQ(FormatK(x.k, {.element = c.element, .console = c.console, .limit = c.limit}).toStdString(),
                  c.expected.toStdString())
            << c.what;
    }
}

// Float null and infinity, fed in as doubles or narrowed to float for reals.
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();
// Nanoseconds in a day (86400 s × 1e9): 8440 * Day + 45296789000123 is day 8440 plus
// 12:34:56.789000123, since 45296 s = 12 h 34 min 56 s.
constexpr int64_t Day = 86'400'000'000'000LL;

} // namespace

// Suffixed ints and longs are joined with ", " and bare ones with spaces: by default longs carry j
// and ints are bare, and PostfixInts swaps this. One-item vectors get enlist, and empty ones print
// as a typed cast such as `long$().
TEST(FormatK, SimpleAtomsAndVectors) {
    runCases({
        {"boolean atom", [] { return kb(1); }, "1b"},
        {"boolean vector",
         [] {
             return vec<uint8_t>(KBool, {0, 1});
         },
         "01b"},
        {"one boolean", [] { return vec<uint8_t>(KBool, {1}); }, "enlist 1b"},
        {"empty booleans", [] { return ktn(KBool, 0); }, "`boolean$()"},
        {"byte atom", [] { return kg(31); }, "0x1f"},
        {"byte vector",
         [] {
             return vec<uint8_t>(KByte, {1, 255});
         },
         "0x01ff"},
        {"one byte", [] { return vec<uint8_t>(KByte, {31}); }, "enlist 0x1f"},
        {"shorts",
         [] {
             return vec<int16_t>(KShort, {1, 2, 3});
         },
         "1h, 2h, 3h"},
        {"short null atom", [] { return kh(NullShort); }, "0Nh"},
        {"short nulls and infinities",
         [] {
             return vec<int16_t>(KShort, {NullShort, InfShort, -InfShort});
         },
         "0Nh, 0Wh, -0Wh"},
        {"longs, plain ints",
         [] {
             return longs({1, 2});
         },
         "1j, 2j"},
        {"ints, plain ints",
         [] {
             return ints({1, 2});
         },
         "1 2"},
        {"longs, postfix",
         [] {
             return longs({1, 2});
         },
         "1 2", postfix()},
        {"ints, postfix",
         [] {
             return ints({1, 2});
         },
         "1i, 2i", postfix()},
        {"long atom", [] { return kj(-5); }, "-5j"},
        {"long atom, postfix", [] { return kj(-5); }, "-5", postfix()},
        {"int atom, postfix", [] { return ki(7); }, "7i", postfix()},
        {"long nulls",
         [] {
             return longs({NullLong, InfLong, -InfLong, 3});
         },
         "0Nj, 0Wj, -0Wj, 3j"},
        {"one long", [] { return longs({4}); }, "enlist 4j"},
        {"empty longs", [] { return ktn(KLong, 0); }, "`long$()"},
        {"guid atom",
         [] {
             Guid g;
             // Bytes i * 17 run 0x00, 0x11, … 0xff, which gives the hyphenated hex string
             // expected.
             for (int i = 0; i < 16; ++i) g.b[i] = uint8_t(i * 17);
             return ku(g);
         },
         "00112233-4455-6677-8899-aabbccddeeff"},
        {"two guids", [] { return ktn(KGuid, 2); },
         "00000000-0000-0000-0000-000000000000 00000000-0000-0000-0000-000000000000"},
        {"symbols",
         [] {
             return syms({"a", "b"});
         },
         "`a`b"},
        {"one symbol", [] { return syms({"a"}); }, "enlist `a"},
        {"null symbol atom", [] { return ks(""); }, "`"},
        {"empty symbols", [] { return ktn(KSym, 0); }, "`symbol$()"},
        {"utf-8 symbol", [] { return ks("\xc3\xa9t\xc3\xa9"); }, QString::fromUtf8("`\xc3\xa9t\xc3\xa9")},
    });
}

// A float vector gets one trailing f only when every item prints as a whole number (1 2 3f), and
// 1.5 2 has none; reals always end in e. Text follows %g at QFloatPrecision, default 7, so
// 3.14159265358979 prints as 3.141593.
TEST(FormatK, FloatAndRealSuffixes) {
    runCases({
        {"float 2", [] { return kf(2); }, "2f"},
        {"floats 1 2 3",
         [] {
             return floats({1, 2, 3});
         },
         "1 2 3f"},
        {"float 1.5", [] { return kf(1.5); }, "1.5"},
        {"floats 1.5 2",
         [] {
             return floats({1.5, 2});
         },
         "1.5 2"},
        {"float null atom", [] { return kf(NaN); }, "0nf"},
        {"float null and infinity",
         [] {
             return floats({NaN, Inf});
         },
         "0n 0wf"},
        {"float minus infinity", [] { return kf(-Inf); }, "-0wf"},
        {"float null bit pattern",
         [] {
             K x = kf(0);
             const uint64_t bits = 0xFFF8000000000000ULL;
             // Overwrites the atom's bits with a fixed pattern that the case expects to render as
             // the float null.
             std::memcpy(&x->f, &bits, 8);
             return x;
         },
         "0nf"},
        {"float with exponent", [] { return kf(1e10); }, "1e+10f"},
        {"small float", [] { return kf(0.00001); }, "1e-05f"},
        {"large exponent", [] { return kf(1.5e300); }, "1.5e+300"},
        {"float rounding to precision", [] { return kf(3.14159265358979); }, "3.141593"},
        {"float precision 3", [] { return kf(3.14159265358979); }, "3.14", precision(3)},
        {"float precision 17", [] { return kf(0.1); }, "0.10000000000000001", precision(17)},
        {"one float", [] { return floats({2}); }, "enlist 2f"},
        {"negative zero", [] { return kf(-0.0); }, "-0f"},
        {"empty floats", [] { return ktn(KFloat, 0); }, "`float$()"},
        {"reals 1.5 2.5",
         [] {
             return reals({1.5f, 2.5f});
         },
         "1.5 2.5e"},
        {"real atom", [] { return ke(1.5); }, "1.5e"},
        {"real atom 2", [] { return ke(2); }, "2e"},
        {"real null atom", [] { return ke(NaN); }, "0ne"},
        {"real vector ending in a null",
         [] {
             return reals({1.5f, float(NaN)});
         },
         "1.5 0ne"},
        {"real vector with infinities",
         [] {
             return reals({float(-Inf), 1});
         },
         "-0we 1e"},
        {"real 0.1 read as a double", [] { return ke(0.1); }, "0.1e"},
        {"empty reals", [] { return ktn(KReal, 0); }, "`real$()"},
    });
}

// The float text must be exactly what printf's "%.Ng" gives, for every
// precision, including the fast path taken for short digit strings.
TEST(FormatK, FloatItemsMatchPrintf) {
    // The fixed values cover zeros, a subnormal, the largest double, short decimals and values
    // near digit-count boundaries.
    std::vector<double> values = {
        0.0, 1.0, -1.0, 0.5, 1e-5, 1.25e-5, 123456.0, 1234567.0, 9999999, 1e7, 1e15, 1e16, 1e21, 1e-300,
        5e-324, 1.7976931348623157e308, 0.1, 0.2, 0.3, 2.5, 100.125, 9.9999995, 99.5, 0.000123456,
        // exact ties and values that round up into the next decade
        0.125, 0.375, 0.0625, 1234565, 1.5, 999999.95, 9999999.5, 0.99999999, 0.00001, 0.0001, 123e-7};
    // A fixed seed keeps the random values, and so any failure, reproducible.
    std::mt19937_64 rng(42);
    std::uniform_int_distribution<int> exp(-30, 30);
    std::uniform_real_distribution<double> mant(-10, 10);
    // Mantissas in [-10, 10) scaled by 10^-30 to 10^30.
    for (int i = 0; i < 400; ++i) values.push_back(mant(rng) * std::pow(10.0, exp(rng)));
    // Two-decimal values: rounding to hundredths before dividing by 100.
    for (int i = 0; i < 200; ++i) values.push_back(std::round(mant(rng) * 1000) / 100); // prices
    // Random 64-bit patterns reused as doubles; only finite ones are kept, since the expected text
    // comes from printf.
    for (int i = 0; i < 200; ++i) {
        uint64_t bits = rng();
        double d;
        std::memcpy(&d, &bits, 8);
        if (std::isfinite(d)) values.push_back(d);
    }
    K fv = ktn(KFloat, int64_t(values.size()));
    K rv = ktn(KReal, int64_t(values.size()));
    for (size_t i = 0; i < values.size(); ++i) {
        kF(fv)[i] = values[i];
        // The real vector holds each value narrowed to float; doubles too large for float become
        // infinite there and are skipped below.
        kE(rv)[i] = float(values[i]);
    }
    Owned f(fv), r(rv);
    // Precisions from 1 up to 32, the ceiling that DefaultsAndClamping shows settings are clamped
    // to.
    for (int prec : {1, 2, 3, 5, 6, 7, 8, 10, 14, 15, 16, 17, 20, 32}) {
        ScopedRenderSettings s(precision(prec));
        for (size_t i = 0; i < values.size(); ++i) {
            char want[128];
            // The expected text is printf's %.*g at this precision, checked one element at a time;
            // ASSERT stops at the first mismatch.
            std::snprintf(want, sizeof want, "%.*g", prec, values[i]);
            ASSERT_EQ(FormatK(f.k, {.element = int64_t(i)}), QString::fromLatin1(want))
                << "float, precision " << prec;
            if (std::isinf(double(kE(r.k)[i]))) continue;
            // The real is widened to double before printf, so the expectation shows the float's
            // exact value to prec digits.
            std::snprintf(want, sizeof want, "%.*g", prec, double(kE(r.k)[i]));
            ASSERT_EQ(FormatK(r.k, {.element = int64_t(i)}), QString::fromLatin1(want))
                << "real, precision " << prec;
        }
    }
}

// Dates count days from 2000.01.01, so 59 → 2000.02.29 (31 January days + 28), and day -693960 is
// 100.01.01 while one day earlier is already Invalid DateTime, as are day 3000000 and datetime
// 1e300. Datetime holds fractional days: 8440.25 is 06:00 on 2023.02.09.
TEST(FormatK, TemporalTypes) {
    runCases({
        {"timestamp 0", [] { return ktj(-KTimestamp, 0); }, "2000.01.01D00:00:00.000000000"},
        {"timestamp -1ns", [] { return ktj(-KTimestamp, -1); }, "1999.12.31D23:59:59.999999999"},
        {"timestamp later", [] { return ktj(-KTimestamp, 8440 * Day + 45296789000123LL); },
         "2023.02.09D12:34:56.789000123"},
        {"timestamp nulls",
         [] {
             return vec<int64_t>(KTimestamp, {NullLong, InfLong, -InfLong});
         },
         "0Np 0Wp -0Wp"},
        {"month 0", [] { return vec<int32_t>(KMonth, {0}); }, "enlist 2000.01m"},
        {"month atom -1",
         [] {
             // Sets the month count directly: -1 is one month before 2000.01.
             K x = ka(-KMonth);
             x->i = -1;
             return x;
         },
         "1999.12m"},
        {"months",
         [] {
             return vec<int32_t>(KMonth, {0, 1});
         },
         "2000.01m, 2000.02m"},
        {"month 277",
         [] {
             // Month counts start at 2000.01, so 277 = 23 × 12 + 1 gives 2023.02.
             return vec<int32_t>(KMonth, {277, NullInt});
         },
         "2023.02m, 0Nm"},
        {"date", [] { return kd(8440); }, "2023.02.09"},
        {"date before 2000", [] { return kd(-1); }, "1999.12.31"},
        {"leap day", [] { return kd(59); }, "2000.02.29"},
        {"date nulls",
         [] {
             // Date nulls and infinities use lowercase n and w, unlike timestamps, which use 0Np
             // and 0Wp.
             return vec<int32_t>(KDate, {NullInt, InfInt, -InfInt});
         },
         "0nd 0wd -0wd"},
        {"date out of range", [] { return kd(3000000); }, "Invalid DateTime"},
        {"date year 100", [] { return kd(-693960); }, "100.01.01"},
        {"date year 99", [] { return kd(-693961); }, "Invalid DateTime"},
        {"datetime", [] { return kz(8440.25); }, "2023.02.09T06:00:00.000"},
        {"datetime milliseconds", [] { return kz(0.5 + 1.0 / 86400000); }, "2000.01.01T12:00:00.001"},
        {"datetime before 2000", [] { return kz(-0.5); }, "1999.12.31T12:00:00.000"},
        {"datetime nulls",
         [] {
             // NaN and ±Inf in a datetime vector give 0Nz and ±0wz.
             return vec<double>(KDatetime, {NaN, Inf, -Inf});
         },
         "0Nz 0wz -0wz"},
        {"datetime far out", [] { return kz(1e300); }, "Invalid DateTime"},
        {"timespan", [] { return ktj(-KTimespan, 3723000000004LL); }, "0D01:02:03.000000004"},
        {"timespan -1ns", [] { return ktj(-KTimespan, -1); }, "-0D00:00:00.000000001"},
        {"timespan -1D02", [] { return ktj(-KTimespan, -(Day + 7200000000000LL)); }, "-1D02:00:00.000000000"},
        {"timespan nulls",
         [] {
             // The timespan case above, 3723000000004 ns, is 3723 s = 01:02:03 plus 4 ns; a
             // negative span puts the sign before the day count.
             return vec<int64_t>(KTimespan, {NullLong, InfLong, -InfLong});
         },
         "0Nn 0Wn -0Wn"},
        {"minutes",
         [] {
             // Minutes do not wrap at a day: 1500 gives 25:00 and -5 gives -00:05.
             return vec<int32_t>(KMinute, {61, -5, 1500});
         },
         "01:01 -00:05 25:00"},
        {"seconds",
         [] {
             // 3661 seconds = 1 h + 1 min + 1 s.
             return vec<int32_t>(KSecond, {3661, NullInt});
         },
         "01:01:01 0Nv"},
        {"time", [] { return kt(45296789); }, "12:34:56.789"},
        {"time over a day", [] { return kt(100 * 3600000); }, "100:00:00.000"},
        {"negative time", [] { return kt(-1); }, "-00:00:00.001"},
        {"time infinities",
         [] {
             // Time counts milliseconds, so 45296789 above is 12:34:56.789, and 100 hours prints
             // as 100:00:00.000.
             return vec<int32_t>(KTime, {InfInt, -InfInt});
         },
         "0Wt -0Wt"},
    });
}

// Strings render quoted, except text shaped like {x+1} or k){x+1}, which prints bare with its
// backslashes untouched. With EscapeSlash a backslash is doubled, a NUL shows as a blank and a
// lone high byte shows as its Latin-1 character. In element mode a char item is neither quoted nor
// escaped.
TEST(FormatK, CharsAndStrings) {
    runCases({
        {"string", [] { return kp("abc"); }, "\"abc\""},
        {"one char", [] { return kp("a"); }, "enlist \"a\""},
        {"empty string", [] { return kp(""); }, "\"\""},
        {"function source", [] { return kp("{x+1}"); }, "{x+1}"},
        {"k function source", [] { return kp("k){x+1}"); }, "k){x+1}"},
        {"backslash doubled", [] { return kp("a\\b"); }, "\"a\\\\b\""},
        {"backslash kept", [] { return kp("a\\b"); }, "\"a\\b\"", noEscape()},
        {"source keeps its backslash", [] { return kp("{x\\y}"); }, "{x\\y}"},
        {"NUL shows as blank", [] { return kpn("a\0b", 3); }, "\"a b\""},
        {"utf-8 string", [] { return kp("\xe2\x82\xac"); }, QString::fromUtf8("\"\xe2\x82\xac\"")},
        {"char atom", [] { return kc('x'); }, "\"x\""},
        {"char atom NUL", [] { return kc(0); }, "\" \""},
        {"char atom backslash", [] { return kc('\\'); }, "\"\\\\\""},
        {"char atom backslash kept", [] { return kc('\\'); }, "\"\\\"", noEscape()},
        {"char atom high byte", [] { return kc(0xE9); }, QString::fromUtf16(u"\"\u00e9\"")},
        {"char element", [] { return kp("a\\b"); }, "\\", defaults(), 1},
        {"char element high byte", [] { return kp("\xe9"); }, QString::fromUtf16(u"\u00e9"), defaults(), 0},
    });
}

TEST(FormatK, InvalidUtf8NeverBreaksTheText) {
    // Bytes that are not valid UTF-8 between plain ASCII, so that both ends of the text can be
    // checked.
    const char bad[] = "a\xff\xc3(\xe2\x82z";
    Owned sym(ks(bad)), str(kp(bad)), err(krr(bad));
    const QString s = FormatK(sym.k), t = FormatK(str.k), e = FormatK(err.k);
    EXPECT_TRUE(s.startsWith("`a")) << s.toStdString();
    EXPECT_TRUE(s.contains(QChar::ReplacementCharacter));
    EXPECT_TRUE(s.endsWith("z"));
    EXPECT_TRUE(t.startsWith("\"a") && t.endsWith("z\"")) << t.toStdString();
    EXPECT_TRUE(e.startsWith("ERROR: 'a")) << e.toStdString();
    // A multi-byte sequence cut by the limit still gives clean text.
    Owned longBad(kp(QByteArray("\xe2\x82\xac").repeated(200).constData()));
    // The limit counts characters: ten whole three-byte characters survive, followed by "...".
    const QString cut = FormatK(longBad.k, {.limit = 10});
    EXPECT_EQ(cut, QString("\"") + QString::fromUtf16(u"\u20ac").repeated(10) + "...");
}

// Lists render as (a;b), dictionaries as keys!values, tables as flip of their column dictionary. A
// top-level table with more rows than QMaxTableRowsAsText (default 10) has its columns replaced by
// <large table skipped>; 10 rows still print in full, and tables nested in lists or dictionaries
// are never skipped.
TEST(FormatK, ListsDictionariesAndTables) {
    runCases({
        {"general list", [] { return knk(2, kj(1), ks("a")); }, "(1j;`a)"},
        {"one-item list",
         [] {
             // A one-item general list puts enlist before its only item.
             return knk(1, longs({1, 2}));
         },
         "enlist 1j, 2j"},
        {"empty list", [] { return ktn(KMixed, 0); }, "()"},
        {"dictionary",
         [] {
             return xD(syms({"a", "b"}), longs({1, 2}));
         },
         "(`a`b)!1j, 2j"},
        {"dictionary, postfix",
         [] {
             return xD(syms({"a", "b"}), longs({1, 2}));
         },
         "(`a`b)!1 2", postfix()},
        {"list keys", [] { return xD(knk(2, kj(1), kj(2)), knk(2, kj(3), kj(4))); }, "(1j;2j)!(3j;4j)"},
        {"sorted dictionary", [] { return withAttr(xD(syms({"a"}), longs({1})), 1); },
         "`s#(enlist `a)!enlist 1j"},
        {"table",
         [] {
             return table({"a", "b"}, {longs({1, 2}), syms({"x", "y"})});
         },
         "flip (`a`b)!(1j, 2j;`x`y)"},
        {"keyed table",
         [] {
             // Keyed table: a dictionary from a key table to a value table, with the key side in
             // parentheses.
             return xD(table({"k"}, {longs({1, 2})}), table({"v"}, {longs({3, 4})}));
         },
         "(flip (enlist `k)!enlist 1 2)!flip (enlist `v)!enlist 3 4", postfix()},
        {"large table skipped",
         [] {
             // 11 rows is one more than the default row limit of 10.
             return table({"a", "b"}, {iota(KLong, 11), iota(KLong, 11)});
         },
         "flip (`a`b)!<large table skipped>"},
        {"table of exactly the row limit", [] { return table({"a"}, {iota(KLong, 10)}); },
         "flip (enlist `a)!enlist 0 1 2 3 4 5 6 7 8 9", postfix()},
        {"large keyed table: both sides skipped",
         [] { return xD(table({"k"}, {iota(KLong, 11)}), table({"v"}, {iota(KLong, 11)})); },
         "(flip (enlist `k)!<large table skipped>)!flip (enlist `v)!<large table skipped>"},
        {"large table nested in a list is whole",
         [] { return knk(2, table({"a"}, {iota(KLong, 11)}), kj(0)); },
         "(flip (enlist `a)!enlist 0 1 2 3 4 5 6 7 8 9 10;0)", postfix()},
        {"table in a dictionary is whole",
         [] { return xD(syms({"t"}), knk(1, table({"a"}, {iota(KLong, 12)}))); },
         "(enlist `t)!enlist flip (enlist `a)!enlist 0 1 2 3 4 5 6 7 8 9 10 11", postfix()},
        {"attribute on a column",
         [] {
             return table({"a"}, {withAttr(longs({1, 2}), 1)});
         },
         "flip (enlist `a)!enlist `s#1 2", postfix()},
    });
}

// A dictionary whose values slot holds a symbol atom gets a marker prefix; in console mode the
// marker moves in front of flip, which is then followed by two spaces.
TEST(FormatK, PartedTableNameQuirk) {
    auto quirk = [] {
        K t = table({"a"}, {longs({1})});
        // Releases the table's own column dictionary before the raw one replaces it, so the table
        // holds only the replacement.
        r0(t->k);
        t->k = rawDict(syms({"a", "b"}), ks("trade"));
        return t;
    };
    runCases({
        {"dictionary with an atom of values",
         [] {
             return rawDict(syms({"a", "b"}), ks("trade"));
         },
         "<Quirk(when using parted table name immediate via IPC)> (`a`b)!`trade"},
        {"table, result text", quirk,
         "flip <Quirk(when using parted table name immediate via IPC)> (`a`b)!`trade"},
        {"table, console", quirk,
         "<Quirk(when using parted table name immediate via IPC)>flip  (`a`b)!`trade", defaults(), -1, 0,
         true},
    });
}

// Primitives are named by type and code; unnamed codes print as !OPR:code! for binary, the same
// plus : for unary (42 → !OPR:42!:), and !ADV:code! for ternary. Iterators append their glyph,
// projections list arguments in brackets, and compositions join their parts.
TEST(FormatK, Functions) {
    runCases({
        {"binary +", [] { return kprim(KBinary, 1); }, "+"},
        {"unary negate", [] { return kprim(KUnary, 2); }, "-:"},
        {"identity", [] { return kprim(KUnary, 0); }, "::"},
        {"unary named", [] { return kprim(KUnary, 41); }, "enlist"},
        {"unary sum", [] { return kprim(KUnary, 25); }, "sum"},
        {"binary named", [] { return kprim(KBinary, 34); }, "binr"},
        {"binary within", [] { return kprim(KBinary, 24); }, "within"},
        {"unknown unary", [] { return kprim(KUnary, 42); }, "!OPR:42!:"},
        {"unknown binary", [] { return kprim(KBinary, 35); }, "!OPR:35!"},
        {"ternary", [] { return kprim(KTernary, 5); }, "\\:"},
        {"unknown ternary", [] { return kprim(KTernary, 6); }, "!ADV:6!"},
        {"+ over", [] { return fn(KOver, {kprim(KBinary, 1)}); }, "+/"},
        {"each left", [] { return fn(KEachLeft, {kprim(KBinary, 1)}); }, "+\\:"},
        {"each prior", [] { return fn(KEachPrior, {kprim(KBinary, 2)}); }, "-':"},
        {"projection",
         [] {
             // The identity primitive as the last argument leaves its slot empty: {x+y}[1j;].
             return fn(KProjection, {kp("{x+y}"), kj(1), kprim(KUnary, 0)});
         },
         "{x+y}[1j;]"},
        {"enlist projection",
         [] {
             // A projection of enlist uses parentheses instead of brackets.
             return fn(KProjection, {kprim(KUnary, 41), kj(1), kprim(KUnary, 0)});
         },
         "enlist(1j;)"},
        {"composition",
         [] {
             return fn(KComposition, {kprim(KUnary, 2), kprim(KBinary, 1)});
         },
         "-+"},
        {"nested composition",
         [] {
             // The k) prefix is dropped from lambda source inside a composition, giving {x}$+.
             return fn(KComposition, {fn(KComposition, {kp("k){x}"), kprim(KUnary, 11)}), kprim(KBinary, 1)});
         },
         "{x}$+"},
        {"lambda object",
         [] {
             // A KLambda object is not rendered as source; the marker gives its type and item
             // count.
             return fn(KLambda, {ks(""), kp("{x}")});
         },
         "!TYPE:100!n=2 "},
        {"dynamic load",
         [] {
             K x = kj(0);
             x->t = KDynLoad;
             return x;
         },
         "!TYPE:112!n=0 "},
    });
}

// Error text is ERROR: '<name>, a space, a newline and a parenthesised explanation; a name with no
// entry falls back to the undefined-variable explanation that quotes it.
TEST(FormatK, ErrorsUseTheExplanation) {
    runCases({
        {"type error", [] { return krr("type"); }, "ERROR: 'type \n(wrong type)"},
        {"unknown error", [] { return krr("foo"); },
         "ERROR: 'foo \n(attempt to use variable foo without defining/assigning first (or user-defined "
         "signal))"},
    });
}

// Types with no renderer give !TYPE:<t>!n=<n> with a trailing space; for the retyped atoms the
// expected n equals the long they were built with. A dictionary without its two slots takes the
// same path, a mixed list with empty slots prints as (;), and a null K gives an empty string.
TEST(FormatK, OddValuesGiveMarkers) {
    runCases({
        {"enumeration vector",
         [] {
             K x = longs({1, 2});
             x->t = 20;
             return x;
         },
         "!TYPE:20!n=2 "},
        {"type 3 atom",
         [] {
             K x = kj(9);
             x->t = -3;
             return x;
         },
         "!TYPE:-3!n=9 "},
        {"negative table type has no atom form",
         [] {
             K x = kj(4);
             x->t = -98;
             return x;
         },
         "!TYPE:-98!n=4 "},
        {"type 127",
         [] {
             K x = kj(0);
             x->t = 127;
             return x;
         },
         "!TYPE:127!n=0 "},
        {"dictionary without values",
         [] {
             K d = ktn(KMixed, 0);
             d->t = KDict;
             return d;
         },
         "!TYPE:99!n=0 "},
        {"list with a missing item", [] { return ktn(KMixed, 2); }, "(;)"},
        {"projection with no parts", [] { return fn(KProjection, {}); }, "[]"},
    });
    EXPECT_EQ(FormatK(nullptr), QString());
}

// Attribute bytes 1 to 4 print as s, u, p and g, bytes 5 to 9 as their digit, and 0, 10, 11 and
// 127 as nothing. In every listed case from 128 up, the result is the one for the byte minus 128,
// e.g. 132 → `g#.
TEST(FormatK, AttributePrefixes) {
    struct A {
        int u;
        QString expected;
    };
    const std::vector<A> cases = {
        {0, "1 2"},    {1, "`s#1 2"},   {2, "`u#1 2"},   {3, "`p#1 2"}, {4, "`g#1 2"},
        {5, "`5#1 2"}, {9, "`9#1 2"},   {10, "1 2"},     {11, "1 2"},   {127, "1 2"},
        {128, "1 2"},  {129, "`s#1 2"}, {132, "`g#1 2"}, {138, "1 2"},  {255, "1 2"},
    };
    ScopedRenderSettings s(postfix());
    for (const A &a : cases) {
        Owned x(withAttr(longs({1, 2}), a.u));
        EXPECT_EQ(FormatK(x.k), a.expected) << "attribute " << a.u;
    }
    // Atoms never carry a prefix; element mode and cut text neither.
    Owned atom(withAttr(kj(1), 1));
    EXPECT_EQ(FormatK(atom.k), "1");
    Owned v(withAttr(iota(KLong, 10), 1));
    EXPECT_EQ(FormatK(v.k, {.element = 3}), "3");
    // The cut text "0 1 2 ..." drops the `s# prefix as well.
    EXPECT_EQ(FormatK(v.k, {.limit = 4}), "0 1 2 ...");
}

// Once the limit is used up, the remaining items are replaced by "...". Containers hand the unused
// part of the limit down to their items, so a nested vector is cut too.
TEST(FormatK, CharacterLimit) {
    runCases({
        {"ints cut after the separator",
         [] {
             // Limit 5: "1 2 3" uses all five characters and items remain, so " ..." follows the
             // separator.
             return ints({1, 2, 3, 4, 5, 6});
         },
         "1 2 3 ...", defaults(), -1, 5},
        {"fits exactly",
         [] {
             // Three items fill the limit exactly and nothing remains, so no dots are added.
             return ints({1, 2, 3});
         },
         "1 2 3", defaults(), -1, 5},
        {"no limit",
         [] {
             return ints({1, 2, 3, 4, 5, 6});
         },
         "1 2 3 4 5 6", defaults(), -1, 0},
        {"negative limit",
         [] {
             return ints({1, 2});
         },
         "", defaults(), -1, -1},
        {"float vector cut has no suffix",
         [] {
             return floats({1, 2, 3, 4});
         },
         "1 2 3 ...", defaults(), -1, 5},
        {"symbols cut",
         [] {
             // The third symbol is cut after its backtick: `ab`cd`...
             return syms({"ab", "cd", "ef"});
         },
         "`ab`cd`...", defaults(), -1, 5},
        {"list passes the rest of the limit on",
         [] {
             // Limit 6: the opening parenthesis uses one character, the inner ints get the rest
             // and are cut, and the second item becomes ...
             return knk(2, ints({1, 2, 3, 4, 5, 6}), kj(1));
         },
         "(1 2 3 ...;...", defaults(), -1, 6},
        {"list cut between items", [] { return knk(3, kj(1), kj(2), kj(3)); }, "(1j;2j;...", defaults(), -1,
         6},
        {"dictionary values get what is left",
         [] {
             // "(`a`b)!" already uses all seven characters, so the values render as just ...
             return xD(syms({"a", "b"}), longs({1, 2}));
         },
         "(`a`b)!...", defaults(), -1, 7},
        {"table",
         [] {
             return table({"a"}, {longs({1, 2, 3, 4, 5})});
         },
         "flip ...", defaults(), -1, 5},
        {"long string", [] { return kp("abcdefghij"); }, "\"abcde...", defaults(), -1, 5},
        {"element of a list",
         [] {
             // Element 0 of the list is the int vector, rendered under the same limit of 5.
             return knk(1, ints({1, 2, 3, 4, 5, 6}));
         },
         "1 2 3 ...", defaults(), 0, 5},
    });
}

// Element mode renders one item bare: no type suffix, quotes, attribute or enlist, and a byte as
// two hex digits, so 171 gives ab. An index past the end gives empty text, atoms and dictionaries
// ignore the index, and NullsAreEmpty blanks both nulls and infinities.
TEST(FormatK, ElementMode) {
    runCases({
        {"long element",
         [] {
             return longs({1, 2, 3});
         },
         "2", defaults(), 1},
        {"float element has no suffix",
         [] {
             return floats({1, 2});
         },
         "2", defaults(), 1},
        {"real element",
         [] {
             return reals({1.5f, 2});
         },
         "1.5", defaults(), 0},
        {"symbol element",
         [] {
             return syms({"a", "b"});
         },
         "b", defaults(), 1},
        {"date element", [] { return vec<int32_t>(KDate, {0}); }, "2000.01.01", defaults(), 0},
        {"boolean element",
         [] {
             return vec<uint8_t>(KBool, {0, 1});
         },
         "1", defaults(), 1},
        {"byte element",
         [] {
             return vec<uint8_t>(KByte, {0, 171});
         },
         "ab", defaults(), 1},
        {"list element",
         [] {
             return knk(2, kj(1), longs({2, 3}));
         },
         "2j, 3j", defaults(), 1},
        {"past the end", [] { return longs({1}); }, "", defaults(), 5},
        {"attribute not shown",
         [] {
             return withAttr(longs({1, 2}), 1);
         },
         "1", defaults(), 0},
        {"null shown", [] { return longs({NullLong}); }, "0N", defaults(), 0},
        {"null empty", [] { return longs({NullLong}); }, "", nullsEmpty(), 0},
        {"float null empty", [] { return floats({NaN}); }, "", nullsEmpty(), 0},
        {"date null empty", [] { return vec<int32_t>(KDate, {NullInt}); }, "", nullsEmpty(), 0},
        {"infinity empty", [] { return longs({InfLong}); }, "", nullsEmpty(), 0},
        {"atom ignores the index", [] { return kj(5); }, "5j", defaults(), 3},
        {"dictionary ignores the index", [] { return xD(syms({"a"}), longs({1})); }, "(enlist `a)!enlist 1j",
         defaults(), 0},
    });
}

// NumberLocaleFormat makes element mode format plain integers and floats with the system QLocale,
// so the expectations use the same locale. A float keeps QFloatPrecision (7) significant digits:
// 1234.5 has one decimal and 1234567.8 none, while 1e10, which %g prints with an exponent, is left
// as is.
TEST(FormatK, ElementModeLocaleNumbers) {
    RenderSettings s;
    s.NumberLocaleFormat = true;
    ScopedRenderSettings scoped(s);
    const QLocale locale = QLocale::system();
    Owned l(longs({1234567, NullLong})), f(floats({1234.5, 1e10, 1234567.8})),
        h(vec<int16_t>(KShort, {-3000}));
    EXPECT_EQ(FormatK(l.k, {.element = 0}), locale.toString(qlonglong(1234567)));
    EXPECT_EQ(FormatK(l.k, {.element = 1}), "0N"); // not a plain number
    EXPECT_EQ(FormatK(f.k, {.element = 0}), locale.toString(1234.5, 'f', 1));
    EXPECT_EQ(FormatK(f.k, {.element = 1}), "1e+10");
    EXPECT_EQ(FormatK(f.k, {.element = 2}), locale.toString(1234567.8, 'f', 0)); // the 7 digits stay
    EXPECT_EQ(FormatK(h.k, {.element = 0}), locale.toString(qlonglong(-3000)));
    // The whole-value text never uses the locale.
    EXPECT_EQ(FormatK(l.k), "1234567j, 0Nj");
}

// Nesting 1000 one-item lists renders in full, and the 1001st level is replaced by !Too
// Deep>1000!. parentDepth starts the count higher, so a value handed in at depth 1000 becomes the
// marker at once.
TEST(FormatK, DepthLimit) {
    auto nested = [](int levels) {
        K x = kj(1);
        // Each pass wraps the value in another one-item list, which takes over the previous one.
        for (int i = 0; i < levels; ++i) x = knk(1, x);
        return x;
    };
    Owned ok(nested(1000)), deep(nested(1001));
    const QString fine = FormatK(ok.k);
    EXPECT_TRUE(fine.endsWith("enlist 1j")) << fine.right(20).toStdString();
    EXPECT_FALSE(fine.contains("!Too Deep"));
    EXPECT_TRUE(FormatK(deep.k).endsWith("enlist !Too Deep>1000!"));
    EXPECT_EQ(FormatK(ok.k, {.parentDepth = 1000}), "!Too Deep>1000!");
}

// Keyed tables restart the depth count; a chain of them nested in columns
// must still end in the marker instead of exhausting the stack.
TEST(FormatK, DeepKeyedTableChainEndsInMarker) {
    // Each pass builds a one-row key table and a value table whose single column holds the chain
    // so far, then keys them together, giving 3000 nested keyed tables.
    K inner = kj(0);
    for (int i = 0; i < 3000; ++i) {
        K col = ktn(KMixed, 1);
        kK(col)[0] = inner;
        K keys = table({"k"}, {longs({1})});
        K c = ktn(KMixed, 1);
        kK(c)[0] = col;
        K values = xT(xD(syms({"v"}), c));
        // Stops the test if xT gives null, before that result is used as the dictionary's values.
        ASSERT_NE(values, nullptr);
        inner = xD(keys, values);
    }
    Owned chain(inner);
    const QString text = FormatK(chain.k);
    EXPECT_TRUE(text.contains("!Too Deep>1000!"));
    // The outermost levels still render in full before the marker appears.
    EXPECT_TRUE(text.startsWith("(flip (enlist `k)!enlist enlist 1j)!flip (enlist `v)!enlist enlist (flip"))
        << text.left(80).toStdString();
}

// KTypeName adds (Scalar) for negative atom types, and KTypeLetter is empty for types that have no
// letter.
TEST(Vocabulary, TypeNamesAndLetters) {
    struct T {
        int type;
        const char *name;
        const char *letter;
    };
    const std::vector<T> cases = {
        {0, "mixed", ""},
        {1, "boolean", "b"},
        {2, "guid", "g"},
        {3, "enumerated", ""},
        {4, "byte", "x"},
        {7, "long", "j"},
        {9, "float", "f"},
        {10, "char", "c"},
        {11, "symbol", "s"},
        {12, "timestamp", "p"},
        {19, "time", "t"},
        {20, "enumerated", ""},
        {98, "table/flip", ""},
        {99, "dictionary/keyed table", ""},
        {100, "lambda", ""},
        {103, "ternary (operator)", ""},
        {108, "f\\", ""},
        {111, "f\\:", ""},
        {112, "dynamic load", ""},
        {128, "signal", ""},
        {-7, "long (Scalar)", ""},
        {-11, "symbol (Scalar)", ""},
        {-20, "enumerated (Scalar)", ""},
        {-128, "signal (Scalar)", ""},
    };
    for (const T &t : cases) {
        EXPECT_EQ(tolvex::KTypeName(t.type), QString::fromLatin1(t.name)) << t.type;
        EXPECT_EQ(tolvex::KTypeLetter(t.type), QString::fromLatin1(t.letter)) << t.type;
    }
    // The most negative int is also named enumerated.
    EXPECT_EQ(tolvex::KTypeName(std::numeric_limits<int>::min()), "enumerated");
}

// Only the four lowercase attribute letters have names; any other char gives an empty string.
TEST(Vocabulary, AttributeNames) {
    EXPECT_EQ(tolvex::KAttributeName('g'), "grouped");
    EXPECT_EQ(tolvex::KAttributeName('p'), "parted");
    EXPECT_EQ(tolvex::KAttributeName('s'), "sorted");
    EXPECT_EQ(tolvex::KAttributeName('u'), "unique");
    EXPECT_EQ(tolvex::KAttributeName('S'), "");
    EXPECT_EQ(tolvex::KAttributeName(' '), "");
}

// Sizes up to 1024 stay in bytes; above that the value is shown in the next unit with up to three
// decimals and a ~: 1025 / 1024 ≈ 1.000977 → ~1.001KB, and 12345678901 / 1024³ ≈ 11.4978 →
// ~11.498GB. 1048576 is still ~1024KB; only 1048577 moves to MB.
TEST(Vocabulary, ByteSizes) {
    const std::vector<std::pair<int64_t, const char *>> cases = {
        {-1, "Unknown"},
        {0, "0 bytes"},
        {1024, "1024 bytes"},
        {1025, "~1.001KB"},
        {1536, "~1.5KB"},
        {1048576, "~1024KB"},
        {1048577, "~1MB"},
        {12345678901LL, "~11.498GB"},
        {std::numeric_limits<int64_t>::max(), "~8EB"},
    };
    for (const auto &[bytes, text] : cases)
        EXPECT_EQ(tolvex::FormatByteSize(bytes), QString::fromLatin1(text)) << bytes;
}

// Checks the defaults, then that a QFloatPrecision of 99 comes back from renderSettings() as 32
// while the other fields pass through unchanged.
TEST(RenderSettings, DefaultsAndClamping) {
    const RenderSettings d;
    EXPECT_EQ(d.QFloatPrecision, 7);
    EXPECT_EQ(d.QMaxTableRowsAsText, 10);
    EXPECT_FALSE(d.PostfixInts);
    EXPECT_TRUE(d.EscapeSlash);
    EXPECT_FALSE(d.NullsAreEmpty);
    EXPECT_FALSE(d.NumberLocaleFormat);
    RenderSettings odd;
    odd.QFloatPrecision = 99;
    odd.QMaxTableRowsAsText = 1000;
    odd.NullsAreEmpty = true;
    ScopedRenderSettings s(odd);
    const RenderSettings now = tolvex::renderSettings();
    EXPECT_EQ(now.QFloatPrecision, 32);
    EXPECT_EQ(now.QMaxTableRowsAsText, 1000);
    EXPECT_TRUE(now.NullsAreEmpty);
    EXPECT_TRUE(now.EscapeSlash);
}

namespace {

// Random well-formed values of every shape, with odd attribute bytes, odd
// primitive codes and symbol or string bytes that are not valid UTF-8.
class RandomValues {
  public:
    // A fixed seed makes each generated sequence repeatable.
    explicit RandomValues(uint64_t seed) : rng_(seed) {}

    // Picks a shape at random and recurses for nested items. Past depth 4 only kinds 0 to 2 (an
    // atom or a vector) can be drawn, which ends the recursion. Draw 11 falls to the default
    // branch.
    K make(int depth) {
        const int kind = pick(depth > 4 ? 3 : 12);
        K x = nullptr;
        switch (kind) {
        case 0:
            x = atom();
            break;
        case 1:
        case 2:
            x = vector();
            break;
        case 3:
            x = krr(bytes(6).c_str());
            break;
        case 4: {
            const int n = pick(4);
            x = ktn(KMixed, n);
            for (int i = 0; i < n; ++i) kK(x)[i] = make(depth + 1);
            break;
        }
        case 5: {
            const int n = 1 + pick(3);
            K keys = ktn(KSym, n), values = ktn(KMixed, n);
            for (int i = 0; i < n; ++i) {
                kS(keys)[i] = ss(name('k', i).c_str());
                kK(values)[i] = make(depth + 1);
            }
            x = xD(keys, values);
            break;
        }
        case 6:
            x = randomTable();
            break;
        case 7: {
            const int rows = pick(14);
            x = xD(randomTable(1, rows), randomTable(1, rows));
            break;
        }
        case 8:
            // Any of the three primitive types with any code from 0 to 255, so codes past the
            // named ones reach the marker path.
            x = kprim(KUnary + pick(3), pick(256));
            break;
        case 9:
        case 10: {
            const int t = KProjection + pick(7); // projection, composition, the six iterations
            // Only projections and compositions get 0 to 3 parts; every iterator gets exactly one.
            const int n = t == KProjection || t == KComposition ? pick(4) : 1;
            x = kfn(t, n);
            // Each part is either a primitive with a small code or another random value.
            for (int i = 0; i < n; ++i)
                kK(x)[i] = pick(2) ? kprim(KUnary + pick(3), pick(50)) : make(depth + 1);
            break;
        }
        default: {
            x = vector();
            // Retypes the vector to a type from 20 to 76 and leaves its bytes as they were.
            x->t = int8_t(20 + pick(57)); // enumerations
            break;
        }
        }
        // Every value of non-negative type gets a random attribute byte, including values with no
        // letter.
        if (x && x->t >= 0) x->u = uint8_t(pick(256));
        return x;
    }

  private:
    // A modulo draw in [0, n); n must be positive.
    int pick(int n) { return int(rng_() % uint64_t(n)); }
    std::string bytes(int max) {
        std::string s(size_t(pick(max + 1)), '\0');
        // Two bytes in three are lowercase letters and the rest are high bytes from 0x80 to 0xFF.
        for (char &c : s) c = char(pick(3) ? 'a' + pick(26) : 0x80 + pick(128));
        return s;
    }
    K atom() {
        // Types 1 to 19, with 3 replaced by long.
        int t = 1 + pick(19);
        if (t == 3) t = KLong;
        if (t == KSym) return ks(bytes(5).c_str());
        if (t == KGuid) return ka(-KGuid);
        K x = ka(-t);
        x->j = int64_t(rng_());
        // One atom in four gets a null: a fixed bit pattern for float and datetime, NullLong for
        // the rest.
        if (pick(4) == 0) x->j = t == KFloat || t == KDatetime ? 0x7FF8000000000000LL : NullLong;
        return x;
    }
    K vector() {
        int t = 1 + pick(19);
        // Type 3 becomes char; n runs from 0 to 5, so empty and one-item vectors occur.
        if (t == 3) t = KChar;
        const int n = pick(6);
        K x = ktn(t, n);
        if (t == KSym) {
            for (int i = 0; i < n; ++i) {
                const std::string b = bytes(4);
                kS(x)[i] = sn(b.data(), int64_t(b.size()));
            }
        } else {
            // Non-symbol items are filled byte by byte: three bytes in four are random and the
            // rest are 0x80.
            for (size_t i = 0; i < size_t(n) * itemSize(t); ++i) kG(x)[i] = uint8_t(pick(4) ? rng_() : 0x80);
        }
        return x;
    }
    static std::string name(char prefix, int i) {
        std::string s(1, prefix);
        s += char('0' + i);
        return s;
    }
    // cols of 0 means 1 to 3 columns and rows of -1 means 0 to 13 rows, so tables fall on both
    // sides of the row limit.
    K randomTable(int cols = 0, int rows = -1) {
        const int n = cols ? cols : 1 + pick(3);
        if (rows < 0) rows = pick(14);
        K names = ktn(KSym, n), columns = ktn(KMixed, n);
        for (int i = 0; i < n; ++i) {
            kS(names)[i] = ss(name('c', i).c_str());
            // Each column is either 0..rows-1 as longs or a symbol vector of that length.
            kK(columns)[i] = pick(2) ? iota(KLong, rows) : ktn(KSym, rows);
        }
        return xT(xD(names, columns));
    }
    std::mt19937_64 rng_;
};

} // namespace

// Every random value renders; a limit that the whole text fits in changes
// nothing, and element texts of lists render too.
TEST(FormatK, RandomValuesAlwaysRender) {
    // The fixed seed makes all 3000 rounds repeatable.
    RandomValues gen(2024);
    for (int round = 0; round < 3000; ++round) {
        Owned x(gen.make(0));
        ASSERT_NE(x.k, nullptr);
        RenderSettings s;
        // PostfixInts is on in odd rounds, EscapeSlash is off in multiples of 3, NullsAreEmpty is
        // on in multiples of 5, console is on in multiples of 7, and the row limit cycles through
        // 1 to 12.
        s.PostfixInts = round % 2;
        s.EscapeSlash = round % 3;
        s.NullsAreEmpty = round % 5 == 0;
        s.QMaxTableRowsAsText = 1 + round % 12;
        ScopedRenderSettings scoped(s);
        const QString whole = FormatK(x.k, {.console = round % 7 == 0});
        // A limit one past the full length must leave the text unchanged.
        EXPECT_EQ(FormatK(x.k, {.console = round % 7 == 0, .limit = whole.size() + 1}), whole) << round;
        for (int64_t limit : {1, 3, 10, 40}) {
            const QString cut = FormatK(x.k, {.limit = limit});
            // Allows 40 characters beyond the limit before checking how the cut text ends.
            if (cut.size() > limit + 40) {
                // Only atoms and whole items of the value may run past the limit.
                EXPECT_TRUE(cut.endsWith("...") || x.k->t < 0 || x.k->t >= KUnary) << round;
            }
        }
        // Element mode for every general-list and vector type up to KTime, including index n, one
        // past the end; the result is discarded, so the call only has to return.
        if (x.k->t >= 0 && x.k->t <= KTime)
            for (int64_t i = 0; i <= x.k->n; ++i) (void)FormatK(x.k, {.element = i, .limit = 20});
    }
}
