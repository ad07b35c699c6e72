/*
 * Turns kdb+ columns into chart numbers and chart numbers back into q text. Vectors of the numeric
 * and temporal types are read, through an optional row order, as doubles in the type's own unit,
 * with nulls and infinities made missing. CChartModel sorts rows by the X column, keeps the view
 * and a zoom stack, and maps between pixels and values through a PlotRect. Axis steps, grid values
 * and labels, the query that restricts a result to the visible area, and the graph colour file
 * come from free functions that the model and the view share.
 */
#include "results/chart/chart_data.h"

#include "kdb/format_k.h"
#include "kdb/q_string.h"
#include "results/result_model.h"

#include <QDate>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

namespace tolvex {

using namespace kdb;

namespace {

constexpr double kNaN = kChartMissing;

// Integer nulls and both infinities read as missing; for example, a short null or 0Wh never
// reaches the plot.
template <class T> inline double intValue(T v, T null, T inf) {
    return (v == null || v == inf || v == -inf) ? kNaN : double(v);
}
// NaN and both float infinities read as missing.
inline double floatValue(double v) {
    return std::isfinite(v) ? v : kNaN;
}

// Reads count values through a typed loop (order null: consecutive rows).
template <class T, class F>
void readLoop(const T *data, int64_t n, const uint32_t *order, int64_t first, int64_t count, double *out,
              F conv) {
    // Without an order, rows past the vector's end fill with missing: n=10, first=8, count=4 gives
    // rows 8 and 9, then two NaN.
    if (!order) {
        const int64_t end = std::min(first + count, n);
        int64_t i = 0;
        for (int64_t row = first; row < end; ++row, ++i) out[i] = conv(data[row]);
        for (; i < count; ++i) out[i] = kNaN;
        return;
    }
    for (int64_t i = 0; i < count; ++i) {
        // order holds data row numbers, and the caller must size it for first+count entries; a row
        // beyond the vector reads as missing.
        const int64_t row = order[first + i];
        out[i] = row < n ? conv(data[row]) : kNaN;
    }
}

// Units of the temporal types in nanoseconds (0: not temporal here).
double unitNanos(int type) {
    // Dates and datetimes count days, minutes count minutes, seconds count seconds, time counts
    // milliseconds, and timestamp and timespan count nanoseconds. Month gives 0, so month axes get
    // plain decimal steps and labels.
    switch (type) {
    case KDate:
    case KDatetime:
        return 86400e9;
    case KMinute:
        return 60e9;
    case KSecond:
        return 1e9;
    case KTime:
        return 1e6;
    case KTimestamp:
    case KTimespan:
        return 1;
    default:
        return 0;
    }
}

// A q name: a letter, then letters, digits and underscores.
bool isPlainName(const QString &name) {
    static const QRegularExpression re(QStringLiteral("^[A-Za-z][A-Za-z0-9_]*$"));
    return re.match(name).hasMatch();
}

// A bound of the X range in a query: real, float and datetime columns keep
// every digit; the others are whole numbers in their type's text, rounded
// inward so that nothing outside the view is selected.
QString xBoundText(int type, double v, bool lower) {
    // Float bounds keep full precision; a whole result such as "3" gets an f suffix so that q
    // reads a float, not a long.
    if (type == KReal || type == KFloat) {
        if (!std::isfinite(v)) return std::isnan(v) ? QStringLiteral("0n") : v > 0 ? "0w" : "-0w";
        QString t = RoundTripText(v);
        if (!t.contains(QLatin1Char('.')) && !t.contains(QLatin1Char('e'))) t += QLatin1Char('f');
        return t;
    }
    // Integral bounds round inward: a view of 1.2..5.8 on an int column selects 2..5.
    if (IsIntegralChartType(type) && std::isfinite(v)) v = lower ? std::ceil(v) : std::floor(v);
    return ChartValueText(type, v);
}

QString yBoundText(double v) {
    if (!std::isfinite(v)) return std::isnan(v) ? QStringLiteral("0n") : v > 0 ? "0w" : "-0w";
    return RoundTripText(v);
}

} // namespace

// Two contiguous ranges of type codes, byte through float and timestamp through time.
bool IsChartableType(int type) {
    return (type >= KByte && type <= KFloat) || (type >= KTimestamp && type <= KTime);
}

bool IsNumericChartType(int type) {
    return type >= KByte && type <= KFloat;
}

bool IsIntegralChartType(int type) {
    return IsChartableType(type) && type != KReal && type != KFloat && type != KDatetime;
}

// Needs at least two rows and two chartable columns, at least one of them numeric: a timestamp
// column with a float column qualifies, two timestamp columns do not.
bool ChartCanPlot(bool hasTable, int64_t rows, const std::vector<int> &columnTypes) {
    if (!hasTable || rows < 2) return false;
    int chartable = 0;
    bool numeric = false;
    for (int t : columnTypes) {
        if (IsChartableType(t)) ++chartable;
        if (IsNumericChartType(t)) numeric = true;
    }
    return chartable >= 2 && numeric;
}

// Reads one value through the same typed reader; a null vector or a negative row gives missing.
double ChartValue(K v, int64_t row) {
    double out = kNaN;
    if (v && row >= 0) ChartValues(v, nullptr, row, 1, &out);
    return out;
}

void ChartValues(K v, const uint32_t *order, int64_t first, int64_t count, double *out) {
    // Only vector types 0..19 get a length. A null value gets type -1, which falls to the default,
    // as do atoms and other types, filling every slot with missing.
    const int t = v ? v->t : -1;
    const int64_t n = (v && t >= 0 && t < 20) ? v->n : 0;
    switch (t) {
    // Booleans and bytes share the one-byte reader and have no null, so every value is read as it
    // stands.
    case KBool:
    case KByte:
        readLoop(kG(v), n, order, first, count, out, [](uint8_t x) { return double(x); });
        return;
    case KShort:
        readLoop(kH(v), n, order, first, count, out,
                 [](int16_t x) { return intValue<int16_t>(x, NullShort, InfShort); });
        return;
    // Month, date, minute, second and time are stored as four-byte ints, so they share the int
    // null and infinity.
    case KInt:
    case KMonth:
    case KDate:
    case KMinute:
    case KSecond:
    case KTime:
        readLoop(kI(v), n, order, first, count, out,
                 [](int32_t x) { return intValue<int32_t>(x, NullInt, InfInt); });
        return;
    case KLong:
    case KTimestamp:
    case KTimespan:
        readLoop(kJ(v), n, order, first, count, out,
                 [](int64_t x) { return intValue<int64_t>(x, NullLong, InfLong); });
        return;
    case KReal:
        readLoop(kE(v), n, order, first, count, out, [](float x) { return floatValue(x); });
        return;
    case KFloat:
    // A datetime is stored as a float of days and is read like a float.
    case KDatetime:
        readLoop(kF(v), n, order, first, count, out, [](double x) { return floatValue(x); });
        return;
    default:
        for (int64_t i = 0; i < count; ++i) out[i] = kNaN;
    }
}

namespace {
template <class T> bool ascending(const T *v, int64_t n) {
    for (int64_t i = 1; i < n; ++i)
        if (v[i] < v[i - 1]) return false;
    return true;
}
// Leading NaN values pass, since nulls sort first. After the first number, any NaN or fall fails:
// (NaN,1,2) passes, (1,NaN,2) fails. An all-NaN vector passes.
template <class T> bool ascendingFloat(const T *v, int64_t n) {
    // NaN first, then numbers rising.
    int64_t i = 0;
    while (i < n && std::isnan(v[i])) ++i;
    for (++i; i < n; ++i)
        if (std::isnan(v[i]) || v[i] < v[i - 1]) return false;
    return true;
}
} // namespace

// A null value counts as ascending; other types count as not ascending, which makes orderBy sort
// them.
bool ChartIsAscending(K v) {
    if (!v) return true;
    switch (v->t) {
    case KBool:
    case KByte:
        return ascending(kG(v), v->n);
    case KShort:
        return ascending(kH(v), v->n);
    case KInt:
    case KMonth:
    case KDate:
    case KMinute:
    case KSecond:
    case KTime:
        return ascending(kI(v), v->n);
    case KLong:
    case KTimestamp:
    case KTimespan:
        return ascending(kJ(v), v->n);
    case KReal:
        return ascendingFloat(kE(v), v->n);
    case KFloat:
    case KDatetime:
        return ascendingFloat(kF(v), v->n);
    default:
        return false;
    }
}

// Temporal values become whole nanoseconds from the type's zero and are shown to the precision the
// step needs. Non-temporal types, non-positive steps and values past about 9e18 ns fall back to
// ChartValueText.
QString ChartAxisLabel(int type, double v, double step) {
    const double unit = unitNanos(type);
    if (unit <= 0 || !std::isfinite(v) || !std::isfinite(step) || step <= 0) return ChartValueText(type, v);
    constexpr int64_t Day = 86'400'000'000'000;
    const double stepNs = step * unit;
    // Whole nanoseconds of the value; day and time of day for the types
    // that carry a date.
    // Rounded to what the step shows: float days and large counts of
    // nanoseconds carry noise in the last digits.
    const double resolution = stepNs >= 1e9 ? 1e9 : stepNs >= 1e6 ? 1e6 : 1;
    // A step of 0.5 s on a timestamp gives stepNs=5e8 and resolution 1e6, so the value is rounded
    // to whole milliseconds.
    const double ns = std::round(v * unit / resolution);
    if (std::abs(ns) * resolution > 9e18) return ChartValueText(type, v);
    const int64_t total = int64_t(ns) * int64_t(resolution);
    const bool dated = type == KTimestamp || type == KDate || type == KDatetime;
    int64_t days = 0, inDay = total;
    if (dated) {
        // Floor division, so a time before 2000.01.01 gets a negative day and a time of day inside
        // the day: total=-1 gives days=-1 and inDay=Day-1.
        days = total / Day - (total % Day < 0 ? 1 : 0);
        inDay = total - days * Day;
    } else if (total < 0 || total >= Day) {
        // Types without a date show only a time of day, so anything outside one day falls back to
        // plain text.
        return ChartValueText(type, v);
    }
    const QDate date = QDate(2000, 1, 1).addDays(days);
    const QLocale c = QLocale::c();
    auto dayText = [&] {
        // Steps of a month and more name the month; shorter ones the day.
        if (stepNs >= 28.0 * double(Day))
            return c.monthName(date.month(), QLocale::ShortFormat) + u' ' + QString::number(date.year());
        return c.monthName(date.month(), QLocale::ShortFormat) + u' ' + QString::number(date.day());
    };
    // Day-sized steps, or midnight, show a date: steps of 28 days or more give month and year,
    // shorter ones give month and day.
    if (dated && (stepNs >= double(Day) || inDay == 0)) return dayText();
    const int64_t h = inDay / 3'600'000'000'000, m = inDay / 60'000'000'000 % 60,
                  sec = inDay / 1'000'000'000 % 60;
    QString t = QString::asprintf("%02d:%02d", int(h), int(m));
    // With a 1 s step, 09:30:00.250 shows seconds because the step is under a minute. Its fraction
    // has no sub-millisecond digits, but it is not zero, so ".250" follows.
    if (stepNs < 60e9 || sec != 0) t += QString::asprintf(":%02d", int(sec));
    const int64_t frac = inDay % 1'000'000'000;
    if (stepNs < 1e6 || frac % 1'000'000 != 0)
        t += QString::asprintf(".%09lld", static_cast<long long>(frac));
    else if (stepNs < 1e9 || frac != 0)
        t += QString::asprintf(".%03d", int(frac / 1'000'000));
    return t;
}

// Builds a q atom of the type from v and formats it as q text; non-finite values and unhandled
// types give an empty string.
QString ChartValueText(int type, double v) {
    if (!std::isfinite(v)) return QString();
    // Whole numbers are truncated like a cast; values beyond the type's range
    // stop at its largest value rather than wrapping.
    auto whole = [v](double lo, double hi) { return std::trunc(std::clamp(v, lo, hi)); };
    K a = nullptr;
    switch (type) {
    case KBool:
        a = kb(int(whole(0, 255)) != 0);
        break;
    case KByte:
        a = kg(int(whole(0, 255)));
        break;
    case KShort:
        // The lower limits stop one above the type's lowest value, which q uses for null, so
        // clamping never yields a null.
        a = kh(int(whole(-32767, 32767)));
        break;
    case KInt:
    case KMonth:
    case KDate:
    case KMinute:
    case KSecond:
    case KTime:
        a = ka(-type);
        // 3.9 gives 3, -3.9 gives -3, and 1e12 stops at 2147483647.
        a->i = int32_t(whole(-2147483647.0, 2147483647.0));
        break;
    case KLong:
    case KTimestamp:
    case KTimespan: {
        // 2^63 is the first double past the long range.
        const double limit = 9223372036854774784.0;
        a = ka(-type);
        a->j = int64_t(whole(-limit, limit));
        break;
    }
    case KReal:
        a = ke(float(v));
        break;
    case KFloat:
        a = kf(v);
        break;
    case KDatetime:
        a = kz(v);
        break;
    default:
        return QString();
    }
    const QString text = FormatK(a);
    r0(a);
    return text;
}

QString RoundTripText(double v) {
    char buf[64];
    // Without a precision, to_chars writes the shortest text that reads back to the same double:
    // 0.1 gives "0.1".
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    return QString::fromLatin1(buf, int(res.ptr - buf));
}

bool CArea::finite() const {
    return std::isfinite(xMin) && std::isfinite(xMax) && std::isfinite(yMin) && std::isfinite(yMax);
}

PlotRect PlotRectFor(int width, int height) {
    // Room for the axis labels left of and below the plot, once the area is
    // large enough to spare it.
    const bool room = width >= 4 * kChartYLabelRoom && height >= 8 * kChartXLabelRoom;
    // Each side gets a 6 px margin. Label room is added only when the area is at least four label
    // widths wide and eight label heights high, and max keeps right at or past left for tiny
    // areas.
    const int left = room ? 6 + kChartYLabelRoom : 6, below = room ? 6 + kChartXLabelRoom : 6;
    return PlotRect{left, 6, std::max(left, width - 6), std::max(6, height - below)};
}

// Ranges are worked in halves: a view from -1.7e308 to 1.7e308 is wider
// than the largest double.
double ChartXPixel(const CArea &v, const PlotRect &r, double x) {
    return (x * 0.5 - v.xMin * 0.5) / ChartHalfSpan(v.xMin, v.xMax) * r.width() + r.left;
}
double ChartYPixel(const CArea &v, const PlotRect &r, double y) {
    // Y grows upward: the offset is subtracted from the plot height, so yMin lands on the bottom
    // edge.
    return r.height() - (y * 0.5 - v.yMin * 0.5) / ChartHalfSpan(v.yMin, v.yMax) * r.height() + r.top;
}
double ChartXAt(const CArea &v, const PlotRect &r, double px) {
    // The scaled half-span is added twice, so that xMin plus the full offset never forms a sum
    // that overflows.
    const double d = (px - r.left) / r.width() * ChartHalfSpan(v.xMin, v.xMax);
    return v.xMin + d + d;
}
double ChartYAt(const CArea &v, const PlotRect &r, double py) {
    const double d = (r.bottom - py) / r.height() * ChartHalfSpan(v.yMin, v.yMax);
    return v.yMin + d + d;
}

double ChartDecimalStep(double range) {
    if (!std::isfinite(range) || range <= 0) return 0;
    double s = std::pow(10.0, std::floor(std::log10(range)));
    if (range / s < 1.4) s /= 10;
    return s;
}

double ChartYStep(double yMin, double yMax) {
    // A range wider than a double: the step of half of it (a few lines).
    if (!std::isfinite(yMax - yMin)) return ChartDecimalStep(ChartHalfSpan(yMin, yMax));
    return ChartDecimalStep(yMax - yMin);
}

double ChartXStep(int type, double xMin, double xMax) {
    const double range = xMax - xMin;
    if (!std::isfinite(range) || range <= 0) return 0;
    const double unit = unitNanos(type);
    double step;
    // A temporal range over 1.4 s takes the step before the first one that fits fewer than 1.4
    // times. A two-hour range (7200 s) first drops under 1.4 at 7200, so the step is 3600 s.
    if (unit > 0 && range * unit > 1.4e9) {
        static const double steps[] = {1,    5,     10,     60,      300,     600,     3600,
                                       7200, 86400, 604800, 2419200, 7862400, 31536000};
        const double seconds = range * unit / 1e9;
        double chosen = 0;
        for (size_t i = 0; i < std::size(steps); ++i) {
            if (seconds / steps[i] < 1.4) {
                chosen = i > 0 ? steps[i - 1] : steps[0];
                break;
            }
        }
        // Past 1.4 years: a decimal number of years.
        if (chosen == 0) chosen = 31536000 * ChartDecimalStep(seconds / 31536000);
        // Five years gives ChartDecimalStep(5)=1, so the step is one year of 31536000 s, converted
        // to the type's unit.
        step = chosen * 1e9 / unit;
    } else if (unit > 0) {
        // A short temporal range takes a decimal step in nanoseconds, converted back to the unit:
        // a time range of 500 ms is 5e8 ns, giving 1e8 ns, which is 100 ms.
        step = ChartDecimalStep(range * unit) / unit;
    } else {
        step = ChartDecimalStep(range);
    }
    // Integral types never step below 1, so grid lines fall on whole values.
    if (IsIntegralChartType(type) && step < 1) step = 1;
    return step;
}

// Returns the multiples of step from the first one at or above min up to, but not including, max,
// at most 30 of them: min 0.5, max 3, step 1 gives 1 and 2.
std::vector<double> ChartGridValues(double min, double max, double step) {
    std::vector<double> out;
    if (!std::isfinite(step) || step <= 0 || !std::isfinite(min) || !std::isfinite(max)) return out;
    const double k = std::ceil(min / step);
    for (int i = 0; i < 30; ++i) {
        const double v = (k + i) * step;
        if (v < min) continue;
        if (v >= max) break;
        out.push_back(v);
    }
    return out;
}

// Keeps the text before the last '(' that is not at position 0, and trims certain marker
// characters and spaces from both ends.
QString ChartColumnName(const QString &title) {
    QString name = title;
    const int paren = name.lastIndexOf(QLatin1Char('('));
    if (paren > 0) name.truncate(paren);
    auto trimmable = [](QChar c) { return c == QChar(0xa9) || c == QChar(0xac) || c == QLatin1Char(' '); };
    int a = 0, b = int(name.size());
    while (a < b && trimmable(name[a])) ++a;
    while (b > a && trimmable(name[b - 1])) --b;
    return name.mid(a, b - a);
}

// Wraps query so that only rows whose X lies within the view are kept, and with withY, also whose
// value in at least one Y column lies within the Y range.
QString ChartConstrainedQuery(const QString &query, const ChartQueryColumn &x,
                              const std::vector<ChartQueryColumn> &ys, const CArea &view, bool withY) {
    const QString xa = xBoundText(x.type, view.xMin, true), xb = xBoundText(x.type, view.xMax, false);
    // A whole-number column's Y bounds are rounded inward too (a cast would
    // round them to the nearest).
    auto yBounds = [&view](int type) {
        if (!IsIntegralChartType(type)) return std::pair(yBoundText(view.yMin), yBoundText(view.yMax));
        return std::pair(yBoundText(std::ceil(view.yMin)), yBoundText(std::floor(view.yMax)));
    };
    // Plain q-sql is used only when every name involved is a plain q name.
    bool plain = isPlainName(x.name);
    if (withY)
        for (const auto &c : ys) plain = plain && isPlainName(c.name);
    if (plain) {
        QString text = QStringLiteral("select from (%1) where %2 within (%3;%4)").arg(query, x.name, xa, xb);
        if (!withY) return text;
        text += QStringLiteral(", ");
        for (const auto &c : ys) {
            const auto [ya, yb] = yBounds(c.type);
            // Each Y condition casts its bounds to the column's type by name and ends with " | ".
            // The trim below removes the last separator, so the conditions are joined by q's or.
            text += QStringLiteral("(%1 within `%2$(%3;%4)) | ").arg(c.name, KTypeName(c.type), ya, yb);
        }
        auto trimmable = [](QChar ch) { return ch == QLatin1Char('|') || ch == QLatin1Char(' '); };
        int a = 0, b = int(text.size());
        while (a < b && trimmable(text[a])) ++a;
        while (b > a && trimmable(text[b - 1])) --b;
        return text.mid(a, b - a);
    }
    // Names q-sql cannot spell: a functional select whose column names are
    // q strings.
    QStringList conditions;
    // In the functional form, column names are made into symbols with `$ from quoted strings, so
    // any name works.
    conditions << QStringLiteral("(within;`$%1;(enlist;%2;%3))").arg(QuoteQString(x.name), xa, xb);
    if (withY && !ys.empty()) {
        QStringList any;
        for (const auto &c : ys) {
            const auto [ya, yb] = yBounds(c.type);
            any << QStringLiteral("(within;`$%1;($;enlist`%2;(enlist;%3;%4)))")
                       .arg(QuoteQString(c.name), KTypeName(c.type), ya, yb);
        }
        QString ored = any.first();
        // Conditions fold left into nested binary ors, such as (|;(|;a;b);c).
        for (int i = 1; i < any.size(); ++i) ored = QStringLiteral("(|;%1;%2)").arg(ored, any[i]);
        conditions << ored;
    }
    // A single condition is enlisted, so the where clause is always a list of conditions.
    const QString where = conditions.size() == 1 ? QStringLiteral("enlist ") + conditions.first()
                                                 : QLatin1Char('(') + conditions.join(QLatin1Char(';')) + ')';
    // A functional select of every column, with no grouping (0b) and no chosen columns (()).
    return QStringLiteral("?[(%1);%2;0b;()]").arg(query, where);
}

// Colours are parsed from six-digit hex RGB texts; their order is the order of the series colours.
QVector<QColor> BuiltInChartColours() {
    static const char *const hex[] = {"000000", "ff0000", "ff9900", "ccff00", "33ff00", "00ff66", "00ffff",
                                      "0066ff", "3300ff", "cc00ff", "ff0099", "ff3333", "3385ff", "ff6666",
                                      "ffc266", "e0ff66", "66ffa3", "66a3ff", "8566ff", "e066ff", "ff66c2",
                                      "d90000", "d9932b", "4ed92b", "4e2bd9", "8fb300", "00b347", "00b3b3",
                                      "0047b3", "2400b3", "8f00b3", "b2006b", "b22424", "245db3", "b24747",
                                      "b28847", "47b372", "4772b3", "5d47b3", "9d47b3", "b34788"};
    QVector<QColor> out;
    for (const char *h : hex) out << QColor(QLatin1Char('#') + QLatin1String(h));
    return out;
}

// Each line longer than five characters after trimming takes the next slot, whether it parses or
// not. The first such line is the background; the rest overwrite colours by index or append past
// the end. A line that fails to parse leaves its slot unchanged.
void ReadGraphConfig(const QByteArray &text, QColor *background, QVector<QColor> *colours) {
    int slot = -1; // -1: the background
    for (QByteArray line : text.split('\n')) {
        // Spaces, tabs, '#' and CR are trimmed from both ends, so "#ff0000\r" reads as "ff0000".
        auto trimmable = [](char c) { return c == ' ' || c == '#' || c == '\r' || c == '\t'; };
        int a = 0, b = int(line.size());
        while (a < b && trimmable(line[a])) ++a;
        while (b > a && trimmable(line[b - 1])) --b;
        line = line.mid(a, b - a);
        if (line.size() <= 5) continue;
        bool ok = line.size() >= 6;
        int rgb[3] = {0, 0, 0};
        for (int i = 0; ok && i < 3; ++i) rgb[i] = line.mid(i * 2, 2).toInt(&ok, 16);
        if (ok) {
            const QColor c(rgb[0], rgb[1], rgb[2]);
            if (slot < 0) {
                if (background) *background = c;
            } else if (colours) {
                if (slot < colours->size())
                    (*colours)[slot] = c;
                else
                    colours->append(c);
            }
        }
        ++slot;
    }
}

bool LoadGraphConfig(const QString &path, QColor *background, QVector<QColor> *colours) {
    QFile f(path);
    // An unreadable file resets the colours to the built-in list and leaves the background as it
    // was.
    if (!f.open(QIODevice::ReadOnly)) {
        if (colours) *colours = BuiltInChartColours();
        return false;
    }
    ReadGraphConfig(f.readAll(), background, colours);
    return true;
}

QByteArray GraphConfigText(const QVector<QColor> &colours) {
    QByteArray out;
    for (const QColor &c : colours) {
        // Invalid colours are written as white. Each line is "#rrggbb" with CRLF, a form
        // ReadGraphConfig reads back.
        const QColor v = c.isValid() ? c : QColor(Qt::white);
        out += QString::asprintf("#%02x%02x%02x\r\n", v.red(), v.green(), v.blue()).toLatin1();
    }
    return out;
}

// Computes the min and max of the non-missing values once, in 4096-value chunks on the stack. Both
// stay NaN for a null value, an atom or an all-missing column.
void CColChart::computeBounds() {
    if (boundsDone) return;
    boundsDone = true;
    min = max = kNaN;
    K v = vector.get();
    if (!v || v->t < 0 || v->t >= 20) return;
    constexpr int64_t chunk = 4096;
    double buf[chunk];
    for (int64_t first = 0; first < v->n; first += chunk) {
        const int64_t count = std::min(chunk, v->n - first);
        ChartValues(v, nullptr, first, count, buf);
        for (int64_t i = 0; i < count; ++i) {
            const double y = buf[i];
            if (std::isnan(y)) continue;
            if (std::isnan(min) || y < min) min = y;
            if (std::isnan(max) || y > max) max = y;
        }
    }
}

int CChartModel::xType() const {
    // Type 0 when no valid X column is chosen.
    return xColumn >= 0 && xColumn < int(columns.size()) ? columns[size_t(xColumn)].type : 0;
}

double CChartModel::xAtPosition(int64_t position) const {
    if (xColumn < 0 || position < 0 || position >= rows) return kNaN;
    // position is an index in the sorted order, and rowAt maps it to a data row.
    return ChartValue(columns[size_t(xColumn)].vector.get(), rowAt(position));
}

// The order is rebuilt only when the column changes. An already ascending column leaves order_
// empty, meaning rows in their own order; otherwise order_ holds row numbers sorted by the column.
void CChartModel::orderBy(int column) {
    xColumn = column;
    if (column == sortedBy_) return;
    sortedBy_ = column;
    K v = column >= 0 && column < int(columns.size()) ? columns[size_t(column)].vector.get() : nullptr;
    order_.clear();
    if (v && !ChartIsAscending(v)) {
        order_.resize(size_t(rows));
        for (int64_t i = 0; i < rows; ++i) order_[size_t(i)] = uint32_t(i);
        SortRowOrder(order_, v, 1);
    }
    // Missing values gather at both ends of the order (nulls and negative
    // infinities first, positive infinities last).
    firstX_ = 0;
    while (firstX_ < rows && std::isnan(xAtPosition(firstX_))) ++firstX_;
    // firstX_ and lastX_ bound the positions with a finite X; when every X is missing, lastX_ ends
    // as firstX_-1.
    lastX_ = rows - 1;
    while (lastX_ >= firstX_ && std::isnan(xAtPosition(lastX_))) --lastX_;
}

// Binary search over the finite-X positions for the first X at or above x, or above x when after
// is set. With X values 1,2,2,3 and x=2, it returns 1, or 3 with after.
int64_t CChartModel::lowerBound(double x, bool after) const {
    int64_t lo = firstX_, hi = lastX_ + 1;
    while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        const double v = xAtPosition(mid);
        if (after ? v <= x : v < x)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Sets the view to the finite X range and the union of the ticked columns' bounds, and clears the
// zoom stack. With bottomZero, Y 5..9 becomes 0..9 and Y -9..-5 becomes -9..0.
void CChartModel::resetView(bool bottomZero) {
    CArea v;
    v.xMin = firstX_ <= lastX_ ? xAtPosition(firstX_) : kNaN;
    v.xMax = firstX_ <= lastX_ ? xAtPosition(lastX_) : kNaN;
    v.yMin = v.yMax = kNaN;
    for (auto &c : columns) {
        if (!c.ticked) continue;
        c.computeBounds();
        if (std::isnan(c.min)) continue;
        if (std::isnan(v.yMin) || c.min < v.yMin) v.yMin = c.min;
        if (std::isnan(v.yMax) || c.max > v.yMax) v.yMax = c.max;
    }
    if (bottomZero && std::isfinite(v.yMax)) {
        // The axis starts at 0; data all below it end there instead.
        if (v.yMax >= 0)
            v.yMin = 0;
        else
            v.yMax = 0;
    }
    view = v;
    zoomStack.clear();
}

void CChartModel::widenFlatView() {
    // A single value or a flat column would leave a zero span, so the range is widened by 1 on
    // each side to give the pixel mapping something to scale by.
    if (view.xMin == view.xMax) view.xMin -= 1, view.xMax += 1;
    if (view.yMin == view.yMax) view.yMin -= 1, view.yMax += 1;
}

// px is in pixels and Y is flipped, so the rectangle's bottom becomes yMin. Empty, inverted or
// non-finite results leave the view unchanged and return false.
bool CChartModel::zoomTo(const PlotRect &r, const QRect &px, bool push) {
    if (!view.finite() || r.width() <= 0 || r.height() <= 0) return false;
    CArea next;
    next.xMin = ChartXAt(view, r, px.left());
    next.xMax = ChartXAt(view, r, px.right());
    next.yMin = ChartYAt(view, r, px.bottom());
    next.yMax = ChartYAt(view, r, px.top());
    if (!next.finite() || next.xMin >= next.xMax || next.yMin >= next.yMax) return false;
    if (push) zoomStack.push_back(view);
    view = next;
    return true;
}

bool CChartModel::undoZoom() {
    if (zoomStack.empty()) return false;
    view = zoomStack.back();
    zoomStack.pop_back();
    return true;
}

// Works only once zoomed in: it shifts the view, keeping its size, so the clicked point becomes
// the plot's centre, without pushing onto the zoom stack.
bool CChartModel::centerHere(const PlotRect &r, QPoint point) {
    if (zoomStack.empty()) return false;
    const int dx = point.x() - (r.left + r.right) / 2;
    const int dy = point.y() - (r.top + r.bottom) / 2;
    QRect moved(QPoint(r.left + dx, r.top + dy), QPoint(r.right + dx, r.bottom + dy));
    return zoomTo(r, moved, false);
}

QString CChartModel::cursorX(const PlotRect &r, int px) const {
    return ChartValueText(xType(), ChartXAt(view, r, px + 1));
}

QString CChartModel::cursorY(const PlotRect &r, int py) const {
    const double y = ChartYAt(view, r, py);
    // Ten significant digits; a non-finite value gives empty text.
    return std::isfinite(y) ? QString::asprintf("%.10g", y) : QString();
}

} // namespace tolvex
