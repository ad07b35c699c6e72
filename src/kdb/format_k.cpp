/*
 * Turns q values into q-like text for the console and for grid cells. FormatK copies the render
 * settings into a Ctx and calls formatAny, which dispatches on the type: atoms go through AtomView
 * into the same item writers as vectors, simple vectors are written through Buf's raw pointer, and
 * lists, dictionaries, tables and functions recurse with a shrinking character limit. Depth and
 * recursion are both bounded. A positive limit cuts the text and ends it in "..."; such cut texts,
 * and single elements, are marked bare and get no attribute prefix. AppendElementText writes one
 * element straight into the caller's string.
 */
#include "kdb/format_k.h"

#include "kdb/q_errors.h"
#include "kdb/render_settings.h"

#include <QLocale>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string_view>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace tolvex {
namespace {

using namespace kdb;

// Deepest value depth that is rendered; deeper values show the marker.
constexpr int MaxDepth = 1000;
// Bound on the renderer's own recursion. Keyed tables restart the depth
// count, so a chain of keyed tables nested in columns would otherwise recurse
// without limit.
constexpr int MaxNesting = 1100;

// Returned in place of a value whose depth passes MaxDepth or whose recursion reaches MaxNesting.
const QString TooDeep = QStringLiteral("!Too Deep>1000!");
const QString Ellipsis = QStringLiteral("...");

// nesting counts the formatAny frames alive; lambdaSource lets a lambda show its source text.
struct Ctx {
    RenderSettings s;
    int nesting = 0;
    bool lambdaSource = false;
};

// Increments on entry and decrements on every return path of formatAny, early returns included.
struct NestingGuard {
    explicit NestingGuard(Ctx &c) : c_(c) { ++c_.nesting; }
    ~NestingGuard() { --c_.nesting; }
    Ctx &c_;
};

// ---------------------------------------------------------------------------
// A growable UTF-16 buffer written through a raw pointer: the hot loops over
// vectors append a few characters per item without any per-item checks
// beyond one capacity test.
// ---------------------------------------------------------------------------
class Buf {
  public:
    // Without a reserve no buffer is allocated until the first write.
    explicit Buf(qsizetype reserve = 0) {
        if (reserve > 0) grow(reserve);
    }
    // Continues a text of the caller's, keeping its capacity; release()
    // gives it back.
    explicit Buf(QString &&text) : s_(std::move(text)) {
        // The string is resized to its full capacity so the whole allocation can be written
        // through p_; n_ marks the real length and release cuts the string back to it.
        n_ = s_.size();
        s_.resize(std::max(s_.capacity(), n_));
        cap_ = s_.size();
        p_ = reinterpret_cast<char16_t *>(s_.data());
    }
    // Only shrinks; a larger n leaves the text as it is.
    void truncate(qsizetype n) { n_ = std::min(n_, n); }
    QString release() {
        s_.resize(n_);
        p_ = nullptr;
        n_ = cap_ = 0;
        return std::move(s_);
    }
    // Guarantees k writable characters past the end without counting them; the caller writes and
    // then calls commit. A later grow moves the buffer, so the returned pointer is only good until
    // then.
    char16_t *room(qsizetype k) {
        if (n_ + k > cap_) grow(k);
        return p_ + n_;
    }
    void commit(qsizetype k) { n_ += k; }
    void put(char16_t c) {
        *room(1) = c;
        ++n_;
    }
    // Widens each byte to one character with no UTF-8 decoding, so it is only for ASCII text.
    void ascii(std::string_view s) {
        char16_t *d = room(qsizetype(s.size()));
        for (char ch : s) *d++ = char16_t(static_cast<unsigned char>(ch));
        n_ += qsizetype(s.size());
    }
    // An empty view returns early, so no room is made and its data pointer is never read.
    void str(QStringView s) {
        if (s.isEmpty()) return;
        char16_t *d = room(s.size());
        std::memcpy(d, s.utf16(), size_t(s.size()) * sizeof(char16_t));
        n_ += s.size();
    }
    // Makes room for `total` characters in all, so that a long render grows
    // at most rarely.
    void reserve(qsizetype total) {
        // total counts characters in all, not extra ones: with 100 written, reserve(1000) makes
        // room for 900 more.
        if (total > cap_) grow(total - n_);
    }
    qsizetype size() const { return n_; }
    char16_t back() const { return n_ ? p_[n_ - 1] : 0; }
    // A linear scan from index from to the end.
    bool contains(char16_t c, qsizetype from) const {
        for (qsizetype i = from; i < n_; ++i)
            if (p_[i] == c) return true;
        return false;
    }
    // Squeezes only when the capacity is well over the length: 1000 characters with capacity 2000
    // exceed 1000+500+64 and are squeezed; with capacity 1500 they are not.
    QString take() {
        s_.resize(n_);
        if (s_.capacity() > n_ + n_ / 2 + 64) s_.squeeze();
        p_ = nullptr;
        n_ = cap_ = 0;
        return std::move(s_);
    }

  private:
    void grow(qsizetype k) {
        // Grows by at least half, or enough for k plus 32: capacity 100 with 90 used and k 50
        // gives max(150, 172) = 172.
        cap_ = std::max(cap_ + cap_ / 2, n_ + k + 32);
        s_.resize(cap_);
        p_ = reinterpret_cast<char16_t *>(s_.data());
        // Only the fresh tail is advised, the part past the written text.
        adviseHugePages(p_ + n_, cap_ - n_);
    }
    // The text of a big vector fills hundreds of megabytes of fresh memory;
    // huge pages cut the page faults that would otherwise dominate.
    static void adviseHugePages([[maybe_unused]] char16_t *from, [[maybe_unused]] qsizetype chars) {
#ifdef __linux__
        // Huge is 2 MiB; areas under 4*Huge characters are not advised. begin rounds up and end
        // rounds down to a 2 MiB boundary, so only whole huge pages inside the area are advised.
        constexpr uintptr_t Huge = uintptr_t(2) << 20;
        if (chars < qsizetype(4 * Huge)) return;
        const uintptr_t begin = (reinterpret_cast<uintptr_t>(from) + Huge - 1) & ~(Huge - 1);
        const uintptr_t end = (reinterpret_cast<uintptr_t>(from + chars)) & ~(Huge - 1);
        if (end > begin) madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#endif
    }
    QString s_;
    char16_t *p_ = nullptr;
    qsizetype n_ = 0;
    qsizetype cap_ = 0;
};

// Appends UTF-8 text; plain ASCII runs are widened in place, anything else
// goes through Qt's decoder (invalid bytes become replacement characters).
void putUtf8(Buf &b, const char *s, size_t n) {
    // room(n) suffices for the ASCII run, since each byte there gives one character; the rest
    // after the first non-ASCII byte goes through str, which makes its own room.
    size_t i = 0;
    char16_t *d = b.room(qsizetype(n));
    for (; i < n; ++i) {
        unsigned char ch = static_cast<unsigned char>(s[i]);
        if (ch >= 0x80) break;
        d[i] = ch;
    }
    b.commit(qsizetype(i));
    if (i < n) b.str(QString::fromUtf8(s + i, qsizetype(n - i)));
}

void putUtf8(Buf &b, const char *s) {
    if (s) putUtf8(b, s, std::strlen(s));
}

QString utf8Text(const char *s) {
    return s ? QString::fromUtf8(s) : QString();
}

// Entries 2r and 2r+1 are the two digits of r, for r from 0 to 99.
constexpr char DigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Decimal digits written straight into the buffer, two at a time.
void putInt(Buf &b, int64_t v) {
    // 21 characters: a sign and up to 20 digits. Negating in unsigned arithmetic also covers the
    // most negative value, which becomes 2^63. The length count stops at 20 so p cannot overflow.
    // Example -1234: "-" is written, len is 4, the loop writes "34" at the end, then u is 12 and
    // "12" goes before it.
    char16_t *const start = b.room(21);
    char16_t *d = start;
    uint64_t u = uint64_t(v);
    if (v < 0) {
        *d++ = u'-';
        u = 0 - u;
    }
    int len = 1;
    for (uint64_t p = 10; len < 20 && u >= p; p *= 10) ++len;
    char16_t *e = d + len;
    while (u >= 100) {
        const unsigned r = unsigned(u % 100) * 2;
        u /= 100;
        e -= 2;
        e[0] = char16_t(DigitPairs[r]);
        e[1] = char16_t(DigitPairs[r + 1]);
    }
    if (u >= 10) {
        e[-2] = char16_t(DigitPairs[u * 2]);
        e[-1] = char16_t(DigitPairs[u * 2 + 1]);
    } else {
        e[-1] = char16_t(u'0' + u);
    }
    b.commit(qsizetype(d + len - start));
}

// Writes exactly two digits; higher digits of v are dropped.
char *put2(char *p, unsigned v) {
    *p++ = char('0' + v / 10 % 10);
    *p++ = char('0' + v % 10);
    return p;
}

// Zero-padded to width; digits beyond the width are dropped.
char *putDigits(char *p, uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i) {
        p[i] = char('0' + v % 10);
        v /= 10;
    }
    return p + width;
}

// ---------------------------------------------------------------------------
// Floating point: the text of printf "%.<precision>g" without printf.
// ---------------------------------------------------------------------------
// Lays out significant digits D (no trailing zeros) with decimal exponent X as
// %g does for precision P.
template <typename C> int layoutG(C *out, bool neg, const char *dig, int k, int x, int prec) {
    // dig holds k significant digits and x the decimal exponent of the first one. Exponent form is
    // used when x < -4 or x >= prec, with at least two exponent digits. Examples with prec 6:
    // "123", x=-2 gives "0.00123"; x=7 gives "1.23e+07"; x=4 gives "12300".
    C *p = out;
    if (neg) *p++ = C('-');
    if (x < -4 || x >= prec) {
        *p++ = C(dig[0]);
        if (k > 1) {
            *p++ = C('.');
            for (int i = 1; i < k; ++i) *p++ = C(dig[i]);
        }
        *p++ = C('e');
        *p++ = C(x < 0 ? '-' : '+');
        const unsigned ax = unsigned(x < 0 ? -x : x);
        if (ax >= 100) *p++ = C('0' + ax / 100);
        *p++ = C('0' + ax / 10 % 10);
        *p++ = C('0' + ax % 10);
    } else if (x >= 0) {
        const int intDigits = x + 1;
        for (int i = 0; i < intDigits; ++i) *p++ = C(i < k ? dig[i] : '0');
        if (k > intDigits) {
            *p++ = C('.');
            for (int i = intDigits; i < k; ++i) *p++ = C(dig[i]);
        }
    } else {
        *p++ = C('0');
        *p++ = C('.');
        for (int i = 0; i < -x - 1; ++i) *p++ = C('0');
        for (int i = 0; i < k; ++i) *p++ = C(dig[i]);
    }
    return int(p - out);
}

// Every power up to 1e22 is exact in a double, so scaling by one is a single rounding.
constexpr double Pow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                            1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// "%.<prec>g" for precisions up to 9: v is scaled by an exact power of ten
// to a prec-digit number and rounded. The scaling rounds once, so its error
// stays far below 1e-6 at these sizes; a fraction within 1e-6 of one half
// could go either way and is left to the exact conversion (returns -1).
template <typename C> int formatScaled(C *out, double v, int prec) {
    // Example v=3.14159265, prec 6: the biased exponent 1024 gives x=0, s=5, scaled 314159.265
    // lies in [1e5,1e6), whole 314159 with fraction .265 rounds down, and layoutG writes
    // "3.14159".
    const bool neg = std::signbit(v);
    const double a = std::fabs(v);
    if (a == 0) {
        C *p = out;
        if (neg) *p++ = C('-');
        *p++ = C('0');
        return int(p - out);
    }
    uint64_t bits;
    std::memcpy(&bits, &a, 8);
    const int biased = int(bits >> 52);
    if (biased == 0) return -1;              // subnormal
    // 78913/2^18 is about log10(2), turning the binary exponent into a decimal one; a wrong guess
    // is corrected by the retries below.
    int x = ((biased - 1023) * 78913) >> 18; // floor(log2 * log10(2)), maybe one too low
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int s = prec - 1 - x;
        // A scale beyond ±22 would need a power that is not exact, so the exact conversion takes
        // over.
        if (s > 22 || s < -22) return -1;
        const double scaled = s >= 0 ? a * Pow10[s] : a / Pow10[-s];
        // At most three tries: each moves x by one until the scaled value has exactly prec integer
        // digits.
        if (scaled < Pow10[prec - 1]) {
            --x;
            continue;
        }
        if (scaled >= Pow10[prec]) {
            ++x;
            continue;
        }
        // Positive and below 1e9: truncation is the floor.
        const uint64_t whole = uint64_t(scaled);
        const double frac = scaled - double(whole);
        if (std::fabs(frac - 0.5) < 1e-6) return -1;
        uint64_t d = whole + (frac > 0.5 ? 1 : 0);
        // A round-up can carry to 10^prec: 9.999996 at prec 6 scales to 999999.6, rounds to
        // 1000000, and becomes 100000 with x raised to 1, written "10".
        if (d == uint64_t(Pow10[prec])) {
            d /= 10;
            ++x;
        }
        char dig[12];
        int k = prec;
        int i = prec;
        // Digits are filled from the right two at a time; an odd prec leaves dig[0] for the last
        // single digit. Trailing zeros are then dropped, keeping at least one digit.
        while (i >= 2) {
            const unsigned r = unsigned(d % 100) * 2;
            d /= 100;
            i -= 2;
            dig[i] = DigitPairs[r];
            dig[i + 1] = DigitPairs[r + 1];
        }
        if (i == 1) dig[0] = char('0' + d);
        while (k > 1 && dig[k - 1] == '0') --k;
        return layoutG(out, neg, dig, k, x, prec);
    }
    return -1;
}

// Writes v (finite) as "%.<prec>g" into out (room for 64 characters).
// shortestSafe: the largest precision for which the shortest round-trip
// digits are known to equal the rounded digits whenever there are no more
// of them than the precision (14 for doubles, 6 for reals read as doubles).
int formatG(char *out, double v, int prec, int shortestSafe) {
    // The scaled path first; -1 from it falls through to the general paths.
    if (prec <= 9) {
        const int len = formatScaled(out, v, prec);
        if (len >= 0) return len;
    }
    // Subnormals carry too few bits for the argument above; they take the
    // general path.
    if (prec <= shortestSafe && (v == 0 || std::fabs(v) >= std::numeric_limits<double>::min())) {
        char tmp[40];
        auto r = std::to_chars(tmp, tmp + sizeof tmp, v, std::chars_format::scientific);
        const char *p = tmp;
        bool neg = *p == '-';
        if (neg) ++p;
        char dig[24];
        int k = 0;
        while (p < r.ptr && *p != 'e' && k < 24) {
            if (*p != '.') dig[k++] = *p;
            ++p;
        }
        if (k <= prec && p < r.ptr) {
            ++p;
            int sign = *p == '-' ? -1 : 1;
            ++p;
            int x = 0;
            while (p < r.ptr) x = x * 10 + (*p++ - '0');
            return layoutG(out, neg, dig, k, sign * x, prec);
        }
    }
    // The general form of to_chars with a precision gives the text of %g.
    auto r = std::to_chars(out, out + 64, v, std::chars_format::general, prec);
    return int(r.ptr - out);
}

// ---------------------------------------------------------------------------
// Temporal items
// ---------------------------------------------------------------------------
constexpr int64_t NanosPerDay = 86'400'000'000'000LL;
constexpr int64_t MsPerDay = 86'400'000LL;

// Days since 2000.01.01 as "YYYY.MM.DD"; false outside the years 100..9999.
bool dateText(int64_t days, char *&p) {
    // Shifts the day count to days since 0000-03-01 and splits it into 400-year eras; starting
    // years in March puts leap days at the end of the year. Examples: days 0 gives "2000.01.01",
    // days -1 gives "1999.12.31".
    int64_t z = days + 10957 + 719468; // days since 0000-03-01
    // Floor division, so negative day counts fall into the earlier era.
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    unsigned doe = unsigned(z - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = int64_t(yoe) + era * 400;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    unsigned d = doy - (153 * mp + 2) / 5 + 1;
    unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the following year, since the computed year began in March.
    if (m <= 2) ++y;
    if (y < 100 || y > 9999) return false;
    // The year is between 100 and 9999 here, so at most four characters are written.
    auto r = std::to_chars(p, p + 8, y);
    p = r.ptr;
    *p++ = '.';
    p = put2(p, m);
    *p++ = '.';
    p = put2(p, d);
    return true;
}

const std::string_view InvalidDate = "Invalid DateTime";

void putDate(Buf &b, int64_t days) {
    char tmp[24];
    char *p = tmp;
    if (dateText(days, p))
        b.ascii({tmp, size_t(p - tmp)});
    else
        b.ascii(InvalidDate);
}

void putTimestamp(Buf &b, int64_t v) {
    // Floor division: -1 ns gives days -1 and rest 86399999999999, written
    // "1999.12.31D23:59:59.999999999".
    int64_t days = v / NanosPerDay, rest = v % NanosPerDay;
    if (rest < 0) {
        rest += NanosPerDay;
        --days;
    }
    putDate(b, days);
    char tmp[24];
    char *p = tmp;
    *p++ = 'D';
    int64_t secs = rest / 1'000'000'000;
    p = put2(p, unsigned(secs / 3600));
    *p++ = ':';
    p = put2(p, unsigned(secs / 60 % 60));
    *p++ = ':';
    p = put2(p, unsigned(secs % 60));
    *p++ = '.';
    p = putDigits(p, uint64_t(rest % 1'000'000'000), 9);
    b.ascii({tmp, size_t(p - tmp)});
}

void putMonth(Buf &b, int32_t m) {
    // Months counted from 2000.01 with floor division: -1 gives "1999.12m", 13 gives "2001.02m".
    int64_t q = m / 12, r = m % 12;
    if (r < 0) {
        r += 12;
        --q;
    }
    putInt(b, 2000 + q);
    char tmp[4] = {'.', char('0' + (r + 1) / 10), char('0' + (r + 1) % 10), 'm'};
    b.ascii({tmp, 4});
}

void putDatetime(Buf &b, double d) {
    // Beyond these bounds the date is outside the years 100..9999 anyway.
    if (!(d > -800000.0 && d < 3000000.0)) {
        b.ascii(InvalidDate);
        return;
    }
    // Rounds to the nearest millisecond before flooring: 0.5 days gives 43200000 ms,
    // "2000.01.01T12:00:00.000".
    int64_t ms = int64_t(std::floor(d * double(MsPerDay) + 0.0005));
    int64_t days = ms / MsPerDay, rest = ms % MsPerDay;
    if (rest < 0) {
        rest += MsPerDay;
        --days;
    }
    char tmp[40];
    char *p = tmp;
    if (!dateText(days, p)) {
        b.ascii(InvalidDate);
        return;
    }
    *p++ = 'T';
    int64_t secs = rest / 1000;
    p = put2(p, unsigned(secs / 3600));
    *p++ = ':';
    p = put2(p, unsigned(secs / 60 % 60));
    *p++ = ':';
    p = put2(p, unsigned(secs % 60));
    *p++ = '.';
    p = putDigits(p, uint64_t(rest % 1000), 3);
    b.ascii({tmp, size_t(p - tmp)});
}

void putTimespan(Buf &b, int64_t v) {
    int64_t days = v / NanosPerDay, rest = v % NanosPerDay;
    // Both parts carry the sign of v, so the whole span is negated once: -1 ns gives
    // "-0D00:00:00.000000001".
    if (days < 0 || rest < 0) {
        b.put(u'-');
        days = -days;
        rest = -rest;
    }
    putInt(b, days);
    char tmp[24];
    char *p = tmp;
    *p++ = 'D';
    int64_t secs = rest / 1'000'000'000;
    p = put2(p, unsigned(secs / 3600));
    *p++ = ':';
    p = put2(p, unsigned(secs / 60 % 60));
    *p++ = ':';
    p = put2(p, unsigned(secs % 60));
    *p++ = '.';
    p = putDigits(p, uint64_t(rest % 1'000'000'000), 9);
    b.ascii({tmp, size_t(p - tmp)});
}

// Minutes, seconds and milliseconds of the day; hours are not capped at 24.
void putClock(Buf &b, int t, int32_t v) {
    // Negated in 64 bits, so the most negative 32-bit value does not overflow. Hours get a leading
    // zero below 10 but no upper bound: 90000 seconds gives "25:00:00".
    if (v < 0) b.put(u'-');
    int64_t a = v < 0 ? -int64_t(v) : int64_t(v);
    int64_t hours, mins, secs = 0, ms = 0;
    if (t == KMinute) {
        hours = a / 60;
        mins = a % 60;
    } else if (t == KSecond) {
        hours = a / 3600;
        mins = a / 60 % 60;
        secs = a % 60;
    } else {
        ms = a % 1000;
        a /= 1000;
        hours = a / 3600;
        mins = a / 60 % 60;
        secs = a % 60;
    }
    if (hours < 10) b.put(u'0');
    putInt(b, hours);
    char tmp[12];
    char *p = tmp;
    *p++ = ':';
    p = put2(p, unsigned(mins));
    if (t != KMinute) {
        *p++ = ':';
        p = put2(p, unsigned(secs));
    }
    if (t == KTime) {
        *p++ = '.';
        p = putDigits(p, uint64_t(ms), 3);
    }
    b.ascii({tmp, size_t(p - tmp)});
}

// Groups of 8-4-4-4-12 hex digits: dashes go before bytes 4, 6, 8 and 10.
void putGuid(Buf &b, const Guid &g) {
    static const char hex[] = "0123456789abcdef";
    char tmp[36];
    char *p = tmp;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) *p++ = '-';
        *p++ = hex[g.b[i] >> 4];
        *p++ = hex[g.b[i] & 15];
    }
    b.ascii({tmp, 36});
}

void putHexByte(Buf &b, uint8_t v) {
    static const char hex[] = "0123456789abcdef";
    char16_t *d = b.room(2);
    d[0] = char16_t(hex[v >> 4]);
    d[1] = char16_t(hex[v & 15]);
    b.commit(2);
}

// ---------------------------------------------------------------------------
// Vector items. Each writer appends the text of one item of a vector (or of
// an atom, which the callers treat as item 0 of a one-item payload) and
// reports whether the item is null.
// ---------------------------------------------------------------------------
struct Nulls {
    // The texts for null, positive infinity and negative infinity of one type.
    std::string_view null, inf, ninf;
};

// Null is tested first, then the infinity and its negation in type T.
template <typename T> bool putIntegral(Buf &b, T v, T nullV, T infV, const Nulls &n) {
    if (v == nullV) {
        b.ascii(n.null);
        return true;
    }
    if (v == infV) {
        b.ascii(n.inf);
        return true;
    }
    if (v == T(-infV)) {
        b.ascii(n.ninf);
        return true;
    }
    putInt(b, int64_t(v));
    return false;
}

// Any NaN is a null whatever its sign bit.
bool putFloating(Buf &b, double v, int prec, int shortestSafe, const Nulls &n) {
    if (std::isnan(v)) {
        b.ascii(n.null);
        return true;
    }
    if (std::isinf(v)) {
        b.ascii(v > 0 ? n.inf : n.ninf);
        return true;
    }
    if (prec <= 9) {
        // The common case goes straight into the text.
        const int len = formatScaled(b.room(48), v, prec);
        if (len >= 0) {
            b.commit(len);
            return false;
        }
    }
    char tmp[64];
    int len = formatG(tmp, v, prec, shortestSafe);
    b.ascii({tmp, size_t(len)});
    return false;
}

const Nulls IntNulls{"0N", "0W", "-0W"};
const Nulls RealAtomNulls{"0n", "0w", "-0w"};
// Real items in a vector take an e of their own on nulls, so a vector whose last item is null ends
// in e and gets no second one.
const Nulls RealItemNulls{"0ne", "0we", "-0we"};
const Nulls FloatNulls{"0n", "0w", "-0w"};

// The default case covers time.
Nulls temporalNulls(int t) {
    switch (t) {
    case KTimestamp:
        return {"0Np", "0Wp", "-0Wp"};
    case KMonth:
        return {"0Nm", "0Wm", "-0Wm"};
    case KDate:
        return {"0nd", "0wd", "-0wd"};
    case KDatetime:
        return {"0Nz", "0wz", "-0wz"};
    case KTimespan:
        return {"0Nn", "0Wn", "-0Wn"};
    case KMinute:
        return {"0Nu", "0Wu", "-0Wu"};
    case KSecond:
        return {"0Nv", "0Wv", "-0Wv"};
    default:
        return {"0Nt", "0Wt", "-0Wt"};
    }
}

// One item of a vector of type t (1..19, not char) at payload p, index i.
// Returns true when the item is a null or an infinity.
bool putItem(Buf &b, const Ctx &c, int t, K x, int64_t i, bool atom) {
    // Booleans are written as 0 or 1; the b suffix comes from the shape or the atom writer.
    switch (t) {
    case KBool:
        putInt(b, kG(x)[i]);
        return false;
    case KGuid:
        putGuid(b, kU(x)[i]);
        return false;
    case KByte:
        putHexByte(b, kG(x)[i]);
        return false;
    case KShort:
        return putIntegral<int16_t>(b, kH(x)[i], NullShort, InfShort, IntNulls);
    case KInt:
        return putIntegral<int32_t>(b, kI(x)[i], NullInt, InfInt, IntNulls);
    case KLong:
        return putIntegral<int64_t>(b, kJ(x)[i], NullLong, InfLong, IntNulls);
    case KReal:
        return putFloating(b, double(kE(x)[i]), c.s.QFloatPrecision, 6, atom ? RealAtomNulls : RealItemNulls);
    case KFloat:
        return putFloating(b, kF(x)[i], c.s.QFloatPrecision, 14, FloatNulls);
    // A null pointer writes nothing; it and an empty symbol both count as null.
    case KSym: {
        const char *s = kS(x)[i];
        if (s) putUtf8(b, s);
        return !s || !*s;
    }
    case KTimestamp:
    case KTimespan: {
        int64_t v = kJ(x)[i];
        const Nulls n = temporalNulls(t);
        if (v == NullLong || v == InfLong || v == -InfLong) {
            b.ascii(v == NullLong ? n.null : v == InfLong ? n.inf : n.ninf);
            return true;
        }
        if (t == KTimestamp)
            putTimestamp(b, v);
        else
            putTimespan(b, v);
        return false;
    }
    case KDatetime: {
        double v = kF(x)[i];
        const Nulls n = temporalNulls(t);
        if (std::isnan(v) || std::isinf(v)) {
            b.ascii(std::isnan(v) ? n.null : v > 0 ? n.inf : n.ninf);
            return true;
        }
        putDatetime(b, v);
        return false;
    }
    // Null and both infinities are tested on the raw value before any conversion.
    default: { // month, date, minute, second, time: 32-bit
        int32_t v = kI(x)[i];
        const Nulls n = temporalNulls(t);
        if (v == NullInt || v == InfInt || v == -InfInt) {
            b.ascii(v == NullInt ? n.null : v == InfInt ? n.inf : n.ninf);
            return true;
        }
        if (t == KMonth)
            putMonth(b, v);
        else if (t == KDate)
            putDate(b, v);
        else
            putClock(b, t, v);
        return false;
    }
    }
}

// Atoms keep their value in the header; vectors in the payload. Gives the
// address that putItem reads item 0 from: a fake K whose payload is the atom.
struct AtomView {
    // The atom's value is copied from the header into the payload right after it, so putItem reads
    // it as item 0. Guid, char and symbol atoms are written by atom() before any view is made.
    explicit AtomView(K x) {
        std::memset(&hdr, 0, sizeof hdr);
        hdr.t = int8_t(-x->t);
        hdr.n = 1;
        std::memcpy(payload, &x->j, 8);
    }
    K k() { return &hdr; }
    k0 hdr;
    alignas(8) unsigned char payload[16];
};
// Guards the layout that makes the payload item 0 of the fake K.
static_assert(offsetof(AtomView, payload) == sizeof(k0), "payload must follow the header");

// Char vectors are handled before this is reached; an unlisted type gives "".
QString emptyForm(int t) {
    switch (t) {
    case KBool:
        return QStringLiteral("`boolean$()");
    case KGuid:
        return QStringLiteral("`guid$()");
    case KByte:
        return QStringLiteral("`byte$()");
    case KShort:
        return QStringLiteral("`short$()");
    case KInt:
        return QStringLiteral("`int$()");
    case KLong:
        return QStringLiteral("`long$()");
    case KReal:
        return QStringLiteral("`real$()");
    case KFloat:
        return QStringLiteral("`float$()");
    case KSym:
        return QStringLiteral("`symbol$()");
    case KTimestamp:
        return QStringLiteral("`timestamp$()");
    case KMonth:
        return QStringLiteral("`month$()");
    case KDate:
        return QStringLiteral("`date$()");
    case KDatetime:
        return QStringLiteral("`datetime$()");
    case KTimespan:
        return QStringLiteral("`timespan$()");
    case KMinute:
        return QStringLiteral("`minute$()");
    case KSecond:
        return QStringLiteral("`second$()");
    case KTime:
        return QStringLiteral("`time$()");
    default:
        return QString();
    }
}

// open precedes the first item, sep goes between items and close follows the last.
struct Shape {
    std::string_view open, sep, close;
};

Shape vectorShape(int t, const RenderSettings &s) {
    switch (t) {
    case KBool:
        return {"", "", "b"};
    case KGuid:
        return {"", " ", ""};
    case KByte:
        return {"0x", "", ""};
    case KShort:
        return {"", "h, ", "h"};
    case KInt:
        // With PostfixInts an int vector is written as "1i, 2i, 3i" and a long vector bare;
        // without it ints are bare and longs take j.
        return s.PostfixInts ? Shape{"", "i, ", "i"} : Shape{"", " ", ""};
    case KLong:
        return s.PostfixInts ? Shape{"", " ", ""} : Shape{"", "j, ", "j"};
    case KSym:
        // Gives "`a`b`c"; symbols have no separator.
        return {"`", "`", ""};
    case KMonth:
        // Each month item carries its own m from putMonth.
        return {"", ", ", ""};
    default:
        return {"", " ", ""}; // real, float (suffixes added after), temporal
    }
}

// Grid cells: a plain number in the user's locale format, keeping the digits
// that the precision setting gave.
QString localeNumber(int t, K x, int64_t i, const QString &text) {
    // Integers are rewritten from the value; floats keep the number of decimals in text. "3.14159"
    // has 5 decimals and gives "3,14159" under a comma-decimal locale; an exponent form is
    // returned unchanged.
    const QLocale locale = QLocale::system();
    switch (t) {
    case KShort:
        return locale.toString(qlonglong(kH(x)[i]));
    case KInt:
        return locale.toString(qlonglong(kI(x)[i]));
    case KLong:
        return locale.toString(qlonglong(kJ(x)[i]));
    default: {
        if (text.contains(u'e')) return text; // exponent form stays as it is
        const qsizetype dot = text.indexOf(u'.');
        const int decimals = dot < 0 ? 0 : int(text.size() - dot - 1);
        const double v = t == KReal ? double(kE(x)[i]) : kF(x)[i];
        return locale.toString(v, 'f', decimals);
    }
    }
}

// The bytes of a UTF-8 text that decode to at least `units` UTF-16 code
// units, or all of them: a sequence gives one unit (two from a four-byte
// lead), an invalid byte a replacement character of its own. Ends at a
// sequence boundary.
int64_t utf8PrefixFor(const char *s, int64_t n, int64_t units) {
    // A lead byte of F0 or above counts two units for its surrogate pair; continuation bytes are
    // skipped with their lead. Example "aé" (61 C3 A9) with units 2 ends at byte 3.
    int64_t i = 0, u = 0;
    while (i < n && u < units) {
        u += static_cast<unsigned char>(s[i]) >= 0xF0 ? 2 : 1;
        ++i;
        while (i < n && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    }
    return i;
}

// Char vectors: NUL bytes show as blanks, the rest is UTF-8. With a limit,
// only the prefix that passes it is decoded, straight into the text: a
// string of any length costs what the limit allows.
QString charVector(const Ctx &c, K x, int64_t limit, bool &bare) {
    const int64_t n = x->n;
    // A few units past the limit are decoded so that the cut below has text beyond it.
    const int64_t take = limit > 0 ? utf8PrefixFor(kC(x), n, limit + 3) : n;
    QString t;
    t.reserve(qsizetype(take) + 10);
    t += n == 1 ? QStringLiteral("enlist \"") : QStringLiteral("\"");
    // Decoded a megabyte at a time into the text, at sequence boundaries:
    // no second copy of a long text.
    const char *p = kC(x);
    for (int64_t at = 0; at < take;) {
        int64_t part = std::min<int64_t>(take - at, int64_t(1) << 20);
        // Backs off while the next byte is a continuation byte, so a chunk never splits a
        // sequence; part stays at least 1.
        while (at + part < take && part > 1 && (static_cast<unsigned char>(p[at + part]) & 0xC0) == 0x80)
            --part;
        t += QString::fromUtf8(p + at, qsizetype(part));
        at += part;
    }
    t.replace(QChar(u'\0'), QChar(u' '));
    if (take == n) {
        t += u'"';
        // A quoted text that looks like function source, "{x+1}" or "k){...}", is shown without
        // its quotes.
        const bool source = t.endsWith(QLatin1String("}\"")) &&
                            (t.startsWith(QLatin1String("\"{")) || t.startsWith(QLatin1String("\"k){")));
        if (source)
            t = t.mid(1, t.size() - 2);
        else if (c.s.EscapeSlash)
            t.replace(u'\\', QLatin1String("\\\\"));
    } else if (c.s.EscapeSlash) {
        t.replace(u'\\', QLatin1String("\\\\"));
    }
    // Keeps limit+1 characters, one more if the last one kept is a high surrogate, so a pair is
    // not split.
    if (limit > 0 && t.size() > limit) {
        qsizetype keep = qsizetype(limit) + 1;
        if (keep < t.size() && t.at(keep - 1).isHighSurrogate()) ++keep;
        bare = true;
        t.truncate(keep);
        t += Ellipsis;
    }
    return t;
}

// The byte is taken as a Latin-1 code point, not decoded as UTF-8.
QChar charAtom(uint8_t byte) {
    return QChar(char16_t(byte));
}

QString formatAny(Ctx &c, K x, int parentDepth, int tableFlag, int64_t element, bool console, int64_t limit);

// Simple vectors, types 1..19.
QString vector(Ctx &c, K x, int64_t element, int64_t limit, bool &bare) {
    // With element >= 0 one item is written bare: "" past the end, "" for a null when
    // NullsAreEmpty, else possibly in locale form.
    const int t = x->t;
    const int64_t n = x->n;
    if (element >= 0) {
        bare = true;
        if (element >= n) return QString();
        if (t == KChar) return QString(charAtom(kG(x)[element]));
        Buf b;
        const bool null = putItem(b, c, t, x, element, false);
        if (null && c.s.NullsAreEmpty) return QString();
        QString text = b.take();
        if (!null && c.s.NumberLocaleFormat && t >= KShort && t <= KFloat)
            return localeNumber(t, x, element, text);
        return text;
    }
    if (t == KChar) return charVector(c, x, limit, bare);
    if (n <= 0) return emptyForm(t);

    const Shape shape = vectorShape(t, c.s);
    // With a limit the text stays near it. Without one, the first items
    // give the average width, and the rest is reserved from it at once.
    constexpr int64_t Sample = 512;
    // With a limit the text stays near it; without one, 12 characters are reserved for each of the
    // first 512 items.
    Buf b{qsizetype(limit > 0 ? std::min<int64_t>(limit + 64, n * 8 + 16)
                              : std::min<int64_t>(n, Sample) * 12 + 32)};
    if (n == 1) b.ascii("enlist ");
    b.ascii(shape.open);
    const bool hasSep = !shape.sep.empty();

    // One loop per type so that the item writer is inlined.
    auto loop = [&](auto &&item) -> bool {
        // The limit is checked after each item and its separator; passing it stops the loop, so a
        // cut text has no closing suffix.
        for (int64_t i = 0; i < n; ++i) {
            item(i);
            if (hasSep && i + 1 < n) b.ascii(shape.sep);
            if (limit > 0) {
                if (b.size() > limit) return false;
            } else if (i == Sample - 1 && n > Sample) {
                // After 512 items the rest is reserved from their average plus 5%: 4096 characters
                // for 512 items with n 1000000 reserves about 8.4 million.
                b.reserve(qsizetype(double(b.size()) / Sample * double(n) * 1.05) + 64);
            }
        }
        return true;
    };
    bool whole;
    switch (t) {
    // Longs and floats get loops of their own so that their item writers are inlined; other types
    // go through putItem's switch.
    case KLong: {
        const int64_t *v = kJ(x);
        whole = loop([&](int64_t i) { putIntegral<int64_t>(b, v[i], NullLong, InfLong, IntNulls); });
        break;
    }
    case KFloat: {
        const double *v = kF(x);
        const int prec = c.s.QFloatPrecision;
        whole = loop([&](int64_t i) { putFloating(b, v[i], prec, 14, FloatNulls); });
        break;
    }
    default:
        whole = loop([&](int64_t i) { putItem(b, c, t, x, i, false); });
        break;
    }
    if (!whole) {
        bare = true;
        b.str(Ellipsis);
        return b.take();
    }
    b.ascii(shape.close);
    // "1.5 2" becomes "1.5 2e"; a text already ending in e, such as "1 0ne", is left as it is.
    if (t == KReal && b.back() != u'e') b.put(u'e');
    // f is added only when no item has a dot: "1 2 3" gives "1 2 3f", "1.5 2" is left alone.
    if (t == KFloat && !b.contains(u'.', 0)) b.put(u'f');
    return b.take();
}

// Char, symbol and guid atoms are written directly; the others go through AtomView and putItem
// with the atom nulls, then get their type suffix.
QString atom(Ctx &c, K x) {
    const int t = -x->t;
    Buf b;
    switch (t) {
    case KChar: {
        const uint8_t byte = x->g;
        b.put(u'"');
        if (byte == 0)
            b.put(u' ');
        else if (byte == '\\' && c.s.EscapeSlash)
            b.ascii("\\\\");
        else
            b.put(char16_t(byte));
        b.put(u'"');
        return b.take();
    }
    case KSym:
        b.put(u'`');
        putUtf8(b, x->s);
        return b.take();
    case KGuid:
        putGuid(b, kU(x)[0]);
        return b.take();
    default:
        break;
    }
    AtomView view(x);
    if (t == KByte) b.ascii("0x");
    putItem(b, c, t, view.k(), 0, true);
    switch (t) {
    case KBool:
        b.put(u'b');
        break;
    case KShort:
        b.put(u'h');
        break;
    case KInt:
        if (c.s.PostfixInts) b.put(u'i');
        break;
    case KLong:
        if (!c.s.PostfixInts) b.put(u'j');
        break;
    case KReal:
        b.put(u'e');
        break;
    case KFloat:
        // "2" becomes "2f"; "2.5" is left alone.
        if (!b.contains(u'.', 0)) b.put(u'f');
        break;
    default:
        break;
    }
    return b.take();
}

// The limit a nested value gets; false when no room is left.
bool nestedLimit(int64_t limit, const QString &t, int64_t &sub) {
    // sub is what remains of the limit after the text so far; with limit 100 and 99 characters
    // written sub is 1, with 100 none is left. Without a limit sub is 0, which means no limit.
    sub = 0;
    if (limit <= 0) return true;
    sub = limit - t.size();
    return sub >= 1;
}

bool over(int64_t limit, const QString &t) {
    return limit > 0 && t.size() > limit;
}

QString generalList(Ctx &c, K x, int depth, int tableFlag, int64_t element, int64_t limit, bool &bare) {
    const int64_t n = x->n;
    // Nested values pass the table flag down only to depth 3.
    const int flag = depth <= 3 ? tableFlag : 0;
    if (element >= 0) {
        bare = true;
        if (element >= n) return QString();
        return formatAny(c, kK(x)[element], depth, flag, -1, false, limit);
    }
    if (n <= 0) return QStringLiteral("()");
    // One item is written "enlist x" without parentheses; otherwise "(a;b)".
    QString t = n == 1 ? QStringLiteral("enlist ") : QStringLiteral("(");
    for (int64_t i = 0; i < n; ++i) {
        int64_t sub;
        if (!nestedLimit(limit, t, sub)) {
            bare = true;
            return t + Ellipsis;
        }
        t += formatAny(c, kK(x)[i], depth, flag, -1, false, sub);
        if (i + 1 < n) t += u';';
        if (over(limit, t)) {
            bare = true;
            return t + Ellipsis;
        }
    }
    if (n != 1) t += u')';
    return t;
}

// Keys are parenthesised unless they already are one parenthesised group.
void wrapKeys(QString &k) {
    // "(`a`b)" is kept; "`a`b" and "(1)(2)", whose first ')' is not the last character, are
    // wrapped.
    if (!k.startsWith(u'(') || k.indexOf(u')') != k.size() - 1) k = u'(' + k + u')';
}

QString dictionary(Ctx &c, K x, int depth, int tableFlag, bool console, int64_t limit, bool &bare) {
    // A dictionary without both keys and values shows its type and count.
    if (x->n < 2) return QString::asprintf("!TYPE:%d!n=%lld ", int(x->t), static_cast<long long>(x->n));
    K keys = dictKeys(x), values = dictValues(x);
    QString t;
    int64_t sub;
    // A keyed table: keys render at depth 0 and values at depth -1, so table() treats both as
    // top-level tables; this is where depth restarts.
    if (keys && values && keys->t == KTable && values->t == KTable) {
        t = formatAny(c, keys, -1, 0, -1, console, limit);
        wrapKeys(t);
        t += u'!';
        if (!nestedLimit(limit, t, sub)) {
            bare = true;
            return t + Ellipsis;
        }
        return t + formatAny(c, values, -2, 0, -1, console, sub);
    }
    t = formatAny(c, keys, depth, tableFlag, -1, false, limit);
    wrapKeys(t);
    t += u'!';
    // Values that are an atom are rendered with no limit.
    if (values && values->t < 0) {
        // A partitioned table named directly over IPC arrives with its name
        // in place of its columns.
        return QStringLiteral("<Quirk(when using parted table name immediate via IPC)> ") + t +
               formatAny(c, values, depth, tableFlag, -1, false, 0);
    }
    // Skipped when the first column is a simple vector longer than QMaxTableRowsAsText.
    if (tableFlag && values && values->t == KMixed && values->n > 0) {
        K first = kK(values)[0];
        if (first && first->t >= 0 && first->t <= 19 && first->n > c.s.QMaxTableRowsAsText)
            return t + QStringLiteral("<large table skipped>");
    }
    if (!nestedLimit(limit, t, sub)) {
        bare = true;
        return t + Ellipsis;
    }
    return t + formatAny(c, values, depth, 0, -1, false, sub);
}

// A table is "flip " followed by its column dictionary. At negative depth it renders one level up
// with the table flag; at depth 0 with the flag; deeper without it.
QString table(Ctx &c, K x, int depth, bool console, int64_t limit, bool &bare) {
    QString t = QStringLiteral("flip ");
    int64_t sub;
    if (!nestedLimit(limit, t, sub)) {
        bare = true;
        return t + Ellipsis;
    }
    K d = x->k;
    if (depth < 0) return t + formatAny(c, d, depth + 1, 1, -1, false, sub);
    if (depth == 0) {
        QString text = formatAny(c, d, 0, 1, -1, false, sub);
        // A quirk marker from the dictionary is moved in front of "flip ".
        if (console && text.startsWith(QLatin1String("<Quirk"))) {
            const qsizetype gt = text.indexOf(u'>');
            return text.left(gt + 1) + t + text.mid(gt + 1);
        }
        return t + text;
    }
    return t + formatAny(c, d, depth, 0, -1, false, sub);
}

// Names are indexed by code minus 20 (22 unary names for codes 20..41, 15 binary for 20..34);
// codes below 20 index the 20 operator glyphs; the 6 adverbs use codes 0..5.
const char *const UnaryNames[] = {"0::",  "1::",  "2::",    "avg", "last", "sum",   "prd", "min",
                                  "max",  "exit", "getenv", "abs", "sqrt", "log",   "exp", "sin",
                                  "asin", "cos",  "acos",   "tan", "atan", "enlist"};
const char *const BinaryNames[] = {"0:",     "1:",   "2:",   "in",  "within", "like",   "bin", "ss",
                                   "insert", "wsum", "wavg", "div", "xexp",   "setenv", "binr"};
const char *const Adverbs[] = {"'", "/", "\\", "':", "/:", "\\:"};
const char Operators[] = ":+-*%&|^=<>$,#_~!?@.";

// Unary operators get a trailing colon: code 1 gives "+:". Codes outside the tables give marker
// texts.
QString primitive(K x) {
    const int code = x->g;
    switch (x->t) {
    case KUnary:
        if (code >= 20 && code <= 41) return QLatin1String(UnaryNames[code - 20]);
        if (code < 20) return QString(QLatin1Char(Operators[code])) + u':';
        return QStringLiteral("!OPR:%1!:").arg(code);
    case KBinary:
        if (code >= 20 && code <= 34) return QLatin1String(BinaryNames[code - 20]);
        if (code < 20) return QString(QLatin1Char(Operators[code]));
        return QStringLiteral("!OPR:%1!").arg(code);
    default:
        if (code <= 5) return QLatin1String(Adverbs[code]);
        return QStringLiteral("!ADV:%1!").arg(code);
    }
}

// A null p never matches.
bool isPrim(K p, int t, int code) {
    return p && p->t == t && p->g == code;
}

// The first item is the function; items that are unary code 0 are shown empty, so elided arguments
// appear as gaps, e.g. "f[;2]". When the function is enlist (unary 41) the arguments go in
// parentheses instead of brackets.
QString projection(Ctx &c, K x, int depth, int tableFlag, int64_t limit, bool &bare) {
    const int64_t n = x->n;
    if (n <= 0) return QStringLiteral("[]");
    auto part = [&](K p, int64_t sub) {
        return isPrim(p, KUnary, 0) ? QString() : formatAny(c, p, depth, tableFlag, -1, false, sub);
    };
    const bool list = isPrim(kK(x)[0], KUnary, 41);
    QString t = part(kK(x)[0], limit);
    t += list ? u'(' : u'[';
    for (int64_t i = 1; i < n; ++i) {
        int64_t sub;
        if (!nestedLimit(limit, t, sub)) {
            bare = true;
            return t + Ellipsis;
        }
        t += part(kK(x)[i], sub);
        if (i + 1 < n) t += u';';
        if (over(limit, t)) {
            bare = true;
            return t + Ellipsis;
        }
    }
    t += list ? u')' : u']';
    return t;
}

QString composition(Ctx &c, K x, int depth, int tableFlag, int64_t limit, bool &bare) {
    const int64_t n = x->n;
    QString t;
    for (int64_t i = 0; i < n; ++i) {
        int64_t sub;
        if (!nestedLimit(limit, t, sub)) {
            bare = true;
            return t + Ellipsis;
        }
        K p = kK(x)[i];
        t += formatAny(c, p, depth, tableFlag, -1, false, sub);
        const int pt = p ? p->t : 0;
        // A unary operator not in last place loses its trailing colon, so "-:" inside a
        // composition is written "-".
        if ((pt == KUnary || pt == KComposition) && i + 1 < n && t.endsWith(u':')) t.chop(1);
        if (pt == KComposition) t.remove(QLatin1String("k)"));
        if (over(limit, t)) {
            bare = true;
            return t + Ellipsis;
        }
    }
    return t;
}

// The function is written first, then the adverb glyph picked by the type's offset from KEach;
// with no items only the glyph is written.
QString iterated(Ctx &c, K x, int depth, int tableFlag, int64_t limit) {
    QString t = x->n > 0 ? formatAny(c, kK(x)[0], depth, tableFlag, -1, false, limit) : QString();
    return t + QLatin1String(Adverbs[x->t - KEach]);
}

// Values 1 to 4 give s, u, p and g: u=3 gives "`p#"; 5 to 9 give their digit.
QString attributePrefix(K x) {
    unsigned u = x->u;
    // The high bit marks a vector of a large message on the wire; the
    // attribute is in the low bits.
    if (u >= 128) u &= 0x7F;
    if (u < 1 || u > 9) return QString();
    static const char letters[] = "supg56789";
    return QStringLiteral("`%1#").arg(QLatin1Char(letters[u - 1]));
}

QString unknownType(K x) {
    return QString::asprintf("!TYPE:%d!n=%lld ", int(x->t), static_cast<long long>(x->n));
}

// A negative limit or a null value gives "". The depth is the parent's plus one; an error shows as
// "ERROR: 'name " followed by a line with its explanation in parentheses.
QString formatAny(Ctx &c, K x, int parentDepth, int tableFlag, int64_t element, bool console, int64_t limit) {
    if (limit < 0 || !x) return QString();
    const int depth = parentDepth + 1;
    if (depth > MaxDepth || c.nesting >= MaxNesting) return TooDeep;
    NestingGuard guard(c);

    const int t = x->t;
    bool bare = false;
    QString text;
    if (t == KError) {
        const QString name = utf8Text(x->s);
        return QStringLiteral("ERROR: '") + name + QStringLiteral(" \n(") + ExplainQError(name) + u')';
    }
    // Atoms of types -1..-KTime except -3; type 3 is also left out of the vector path below and
    // goes to unknownType.
    if (t < 0) {
        // Atoms; anything else negative has no atom form.
        if (t >= -KTime && t != -3) return atom(c, x);
        return unknownType(x);
    }
    if (t >= KBool && t <= KTime && t != 3) {
        text = vector(c, x, element, limit, bare);
    } else {
        switch (t) {
        case KMixed:
            text = generalList(c, x, depth, tableFlag, element, limit, bare);
            break;
        case KDict:
            text = dictionary(c, x, depth, tableFlag, console, limit, bare);
            break;
        case KTable:
            text = table(c, x, depth, console, limit, bare);
            break;
        case KUnary:
        case KBinary:
        case KTernary:
            text = primitive(x);
            break;
        case KProjection:
            text = projection(c, x, depth, tableFlag, limit, bare);
            break;
        case KComposition:
            text = composition(c, x, depth, tableFlag, limit, bare);
            break;
        case KEach:
        case KOver:
        case KScan:
        case KEachPrior:
        case KEachRight:
        case KEachLeft:
            text = iterated(c, x, depth, tableFlag, limit);
            break;
        // Source is shown only with lambdaSource set and a char vector in the second item; the
        // limit then counts bytes, not characters.
        case KLambda:
            // A lambda is (context; source).
            if (c.lambdaSource && x->n >= 2 && kK(x)[1] && kK(x)[1]->t == KChar) {
                K src = kK(x)[1];
                const int64_t n = limit > 0 ? std::min<int64_t>(src->n, limit) : src->n;
                text = QString::fromUtf8(kC(src), static_cast<qsizetype>(n));
                if (n < src->n) text += Ellipsis;
                bare = true;
                break;
            }
            text = unknownType(x);
            break;
        default:
            text = unknownType(x);
            break;
        }
    }
    // Cut texts and single elements skip the attribute prefix.
    if (bare) return text;
    const QString prefix = attributePrefix(x);
    return prefix.isEmpty() ? text : prefix + text;
}

} // namespace

// A console render always shows lambda source.
QString FormatK(K x, const FormatOptions &o) {
    Ctx c{renderSettings()};
    c.lambdaSource = o.console || o.lambdaSource;
    return formatAny(c, x, o.parentDepth, 0, o.element, o.console, o.limit);
}

// Negative limit or index, a null value, or an index past the end of a simple vector appends
// nothing. Non-simple types and type 3 go through formatAny for element i.
void AppendElementText(QString &out, K x, int64_t i, int64_t limit, const RenderSettings &s) {
    if (limit < 0 || !x || i < 0) return;
    Ctx c{s};
    const int t = x->t;
    if (t < KBool || t > KTime || t == 3) {
        out += formatAny(c, x, -1, 0, i, false, limit);
        return;
    }
    if (i >= x->n) return;
    if (t == KChar) {
        out += charAtom(kG(x)[i]);
        return;
    }
    const qsizetype start = out.size();
    // out's own buffer is moved in and written through Buf, then moved back, so its capacity is
    // reused.
    Buf b(std::move(out));
    const bool null = putItem(b, c, t, x, i, false);
    // A null with NullsAreEmpty removes the text just written.
    if (null && s.NullsAreEmpty) b.truncate(start);
    out = b.release();
    // The written item is cut off and replaced by its locale form.
    if (!null && s.NumberLocaleFormat && t >= KShort && t <= KFloat) {
        const QString text = out.mid(start);
        out.truncate(start);
        out += localeNumber(t, x, i, text);
    }
}

} // namespace tolvex
