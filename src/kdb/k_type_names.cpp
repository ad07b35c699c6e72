// The vocabulary of K values: type names, type letters, attribute names and
// byte sizes (declared in format_k.h).
#include "kdb/format_k.h"

#include <cstddef>
#include <iterator>
#include <string_view>

namespace tolvex {

// ---------------------------------------------------------------------------
// Vocabulary
// ---------------------------------------------------------------------------
namespace {

struct TypeRow {
    int type;
    const char *name;
};
// Names in ascending type order; type 3 and 20..97 have no row, so they, like any other unlisted
// type, read as "enumerated" in KTypeName.
constexpr TypeRow TypeRows[] = {
    {0, "mixed"},
    {1, "boolean"},
    {2, "guid"},
    {4, "byte"},
    {5, "short"},
    {6, "int"},
    {7, "long"},
    {8, "real"},
    {9, "float"},
    {10, "char"},
    {11, "symbol"},
    {12, "timestamp"},
    {13, "month"},
    {14, "date"},
    {15, "datetime"},
    {16, "timespan"},
    {17, "minute"},
    {18, "second"},
    {19, "time"},
    {98, "table/flip"},
    {99, "dictionary/keyed table"},
    {100, "lambda"},
    {101, "unary primitive"},
    {102, "binary primitive"},
    {103, "ternary (operator)"},
    {104, "projection"},
    {105, "composition"},
    {106, "f'"},
    {107, "f/"},
    {108, "f\\"},
    {109, "f':"},
    {110, "f/:"},
    {111, "f\\:"},
    {112, "dynamic load"},
    {128, "signal"},
};
// Adding or removing a row trips this check and also shifts the row positions that TypeLetters is
// read by.
static_assert(std::size(TypeRows) == 35, "35 type names");
// Indexed by row position, not type: long (7) sits at position 6 because type 3 has no row, so its
// letter is 'j'; mixed has a blank, and rows from position 19 on (tables, functions) lie past the
// end and get no letter.
constexpr std::string_view TypeLetters = " bgxhijefcspmdznuvt";

// Linear search over the rows; -1 when the type has no row.
int typePosition(int type) {
    for (size_t i = 0; i < std::size(TypeRows); ++i)
        if (TypeRows[i].type == type) return int(i);
    return -1;
}

} // namespace

QString KTypeName(int type) {
    // Atoms carry the negated type: -9 becomes "float (Scalar)". Values at or below -1000000 skip
    // this and, having no row, read as "enumerated".
    if (type < 0 && type > -1000000) return KTypeName(-type) + QStringLiteral(" (Scalar)");
    const int pos = typePosition(type);
    return pos < 0 ? QStringLiteral("enumerated") : QLatin1String(TypeRows[pos].name);
}

QString KTypeLetter(int type) {
    const int pos = typePosition(type);
    // Empty for unknown types, for positions past the letters and for the blank at position 0.
    if (pos < 0 || size_t(pos) >= TypeLetters.size() || TypeLetters[size_t(pos)] == ' ') return QString();
    return QString(QLatin1Char(TypeLetters[size_t(pos)]));
}

QString KAttributeName(QChar attribute) {
    switch (attribute.unicode()) {
    case u'g':
        return QStringLiteral("grouped");
    case u'p':
        return QStringLiteral("parted");
    case u's':
        return QStringLiteral("sorted");
    case u'u':
        return QStringLiteral("unique");
    default:
        return QString();
    }
}

QString FormatByteSize(int64_t bytes) {
    if (bytes < 0) return QStringLiteral("Unknown");
    // Up to and including 1024 the exact count is shown, so 1024 gives "1024 bytes".
    if (bytes <= 1024) return QStringLiteral("%1 bytes").arg(bytes);
    static const char *const units[] = {"KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
    double v = double(bytes);
    int unit = -1;
    // Divides by 1024 until the value is at most 1024 or the unit is YB; since bytes exceed 1024
    // here the loop runs at least once, so unit is never -1 at the lookup.
    while (v > 1024 && unit < 7) {
        v /= 1024;
        ++unit;
    }
    // %.5g keeps five significant digits and drops trailing zeros: 1536 gives 1.5 after one
    // division, so "~1.5KB".
    return QString::asprintf("~%.5g%s", v, units[unit]);
}

} // namespace tolvex
