// AppendElementText gives exactly the cell text of FormatK's element form,
// for every simple type with its nulls and infinities and for values that
// are no simple vector, under each combination of the settings that change
// cell texts; and it appends, leaving what was there.
#include "kdb/format_k.h"
#include "kdb/render_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace kdb;
using namespace tolvex;

namespace {

// Builds a K simple vector of type t by copying the raw bytes of items into it. T must have the
// item size of t, since memcpy copies items.size() * sizeof(T) bytes with no check; for example, a
// KLong vector needs int64_t.
template <typename T> K vec(int t, std::vector<T> items) {
    K x = ktn(t, int64_t(items.size()));
    std::memcpy(kG(x), items.data(), items.size() * sizeof(T));
    return x;
}

// Gives one vector per simple type, plus a symbol list and a mixed list. Each vector carries the
// nulls and infinities its type has beside ordinary values. The caller owns every K returned and
// must release it with r0.
std::vector<K> samples() {
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    const float enan = std::numeric_limits<float>::quiet_NaN(), einf = std::numeric_limits<float>::infinity();
    std::vector<K> v;
    v.push_back(vec<uint8_t>(KBool, {0, 1}));
    v.push_back(vec<uint8_t>(KByte, {0, 0x1f, 0xff}));
    v.push_back(vec<int16_t>(KShort, {0, -7, NullShort, InfShort, -InfShort}));
    v.push_back(vec<int32_t>(KInt, {123456, -1, NullInt, InfInt, -InfInt}));
    v.push_back(vec<int64_t>(KLong, {1234567890123LL, -5, NullLong, InfLong, -InfLong}));
    v.push_back(vec<float>(KReal, {1.5f, -0.25f, 1234567.f, enan, einf, -einf}));
    v.push_back(vec<double>(KFloat, {1.5, 1e-12, 3.14159265358979, 1234567.891, nan, inf, -inf}));
    v.push_back(vec<char>(KChar, {'a', '\0', 'z'}));
    // Symbol vector with an empty symbol between two others; symbols are interned with ss rather
    // than copied as bytes.
    K s = ktn(KSym, 3);
    kS(s)[0] = ss("abc");
    kS(s)[1] = ss("");
    kS(s)[2] = ss("\xc3\xa9t\xc3\xa9");
    v.push_back(s);
    v.push_back(vec<int64_t>(KTimestamp, {0, 86400000000123LL, NullLong, InfLong}));
    v.push_back(vec<int32_t>(KMonth, {0, 277, NullInt}));
    v.push_back(vec<int32_t>(KDate, {0, 8440, -1, NullInt, InfInt}));
    v.push_back(vec<double>(KDatetime, {0.5, -1.25, nan, inf}));
    v.push_back(vec<int64_t>(KTimespan, {0, 3723000000123LL, -1, NullLong}));
    v.push_back(vec<int32_t>(KMinute, {0, 75, NullInt}));
    v.push_back(vec<int32_t>(KSecond, {0, 3723, NullInt}));
    v.push_back(vec<int32_t>(KTime, {0, 3723004, -1, NullInt}));
    K g = ktn(KGuid, 1);
    // Gives the single guid bytes 0, 17, 34 and so on up to 255 for b = 15, so every byte differs
    // and each still fits in uint8_t.
    for (int b = 0; b < 16; ++b) kU(g)[0].b[b] = uint8_t(b * 17);
    v.push_back(g);
    K m = ktn(KMixed, 3);
    // The string is longer than the limit of 10 used below, so the cut-off text of a long cell is
    // compared as well.
    kK(m)[0] = kp("a long string that runs past the limit of the cell");
    kK(m)[1] = vec<int64_t>(KLong, {1, 2, 3});
    kK(m)[2] = kj(NullLong);
    v.push_back(m);
    return v;
}

TEST(AppendElementText, GivesFormatKsElementTextUnderEverySetting) {
    const std::vector<K> values = samples();
    // Each bit of mask switches one setting: bit 0 empty nulls, bit 1 locale number format, bit 2
    // a precision of 3 instead of 7. For example, mask 5 gives empty nulls and precision 3 without
    // locale format, and the eight values cover every combination.
    for (int mask = 0; mask < 8; ++mask) {
        RenderSettings s;
        s.NullsAreEmpty = mask & 1;
        s.NumberLocaleFormat = mask & 2;
        s.QFloatPrecision = mask & 4 ? 3 : 7;
        // Keeps s in force for this pass. AppendElementText is given s explicitly while FormatK is
        // called without it, so the two texts are only comparable when both see the same settings.
        ScopedRenderSettings scoped(s);
        for (K x : values) {
            // Runs i from -1 to x->n inclusive, so one index before the range and one just past
            // its end are tried along with every item. For -1 nothing may be appended; for x->n
            // the expected text is whatever FormatK gives for that index.
            for (int64_t i = -1; i <= x->n; ++i) {
                for (int64_t limit : {0, 10}) {
                    // The prefix must survive unchanged, which shows the text is appended to out
                    // and does not replace it.
                    QString out = QStringLiteral("before|");
                    AppendElementText(out, x, i, limit, s);
                    const QString expected = i < 0 ? QString() : FormatK(x, {.element = i, .limit = limit});
                    EXPECT_EQ(out, QStringLiteral("before|") + expected)
                        << "type " << int(x->t) << " item " << i << " limit " << limit << " settings "
                        << mask;
                }
            }
        }
    }
    // The sample vectors are shared by all eight passes, so they are released only once, here.
    for (K x : values) r0(x);
}

// A negative limit must leave out untouched; a limit of 0 is covered by the comparison with
// FormatK above.
TEST(AppendElementText, ANegativeLimitAddsNothing) {
    K x = vec<int64_t>(KLong, {5});
    QString out = QStringLiteral("x");
    AppendElementText(out, x, 0, -1, RenderSettings{});
    EXPECT_EQ(out, "x");
    r0(x);
}

} // namespace
