// Small K values for the grid tests, built through the kdb+ layer.
#pragma once

#include "kdb/core/k.h"

#include <QString>
#include <QStringList>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace tolvex::test {

using namespace kdb;

// The caller owns the returned vector; table, mixed and keyed take over such values, and anything
// else must be released with r0. Items are written in list order, so an empty list gives a vector
// of length zero.
inline K longs(std::initializer_list<int64_t> v) {
    K x = ktn(KLong, static_cast<int64_t>(v.size()));
    int64_t i = 0;
    for (int64_t e : v) kJ(x)[i++] = e;
    return x;
}
inline K ints(std::initializer_list<int32_t> v) {
    K x = ktn(KInt, static_cast<int64_t>(v.size()));
    int64_t i = 0;
    for (int32_t e : v) kI(x)[i++] = e;
    return x;
}
inline K floats(std::initializer_list<double> v) {
    K x = ktn(KFloat, static_cast<int64_t>(v.size()));
    int64_t i = 0;
    for (double e : v) kF(x)[i++] = e;
    return x;
}
// A date vector has the same 32-bit layout as an int vector, so the int vector is built and only
// its type is changed; the numbers keep the values given.
inline K dates(std::initializer_list<int32_t> v) {
    K x = ints(v);
    x->t = KDate;
    return x;
}
inline K bytes(std::initializer_list<uint8_t> v) {
    K x = ktn(KByte, static_cast<int64_t>(v.size()));
    int64_t i = 0;
    for (uint8_t e : v) kG(x)[i++] = e;
    return x;
}
// Each text is interned with ss before it is stored, so equal texts give the same symbol pointer.
inline K syms(std::initializer_list<const char *> v) {
    K x = ktn(KSym, static_cast<int64_t>(v.size()));
    int64_t i = 0;
    for (const char *e : v) kS(x)[i++] = ss(e);
    return x;
}
// A general list of the given items (consumed).
inline K mixed(std::initializer_list<K> v) {
    K x = ktn(KMixed, static_cast<int64_t>(v.size()));
    int64_t i = 0;
    for (K e : v) kK(x)[i++] = e;
    return x;
}
// Each text becomes its own char list through kp inside a general list, so every item is a
// separate vector and not a symbol.
inline K strings(std::initializer_list<const char *> v) {
    K x = ktn(KMixed, static_cast<int64_t>(v.size()));
    int64_t i = 0;
    for (const char *e : v) kK(x)[i++] = kp(e);
    return x;
}
// A table of the named columns (consumed).
inline K table(std::initializer_list<const char *> names, std::initializer_list<K> columns) {
    // Columns are matched to names by position. The names become a symbol vector, xD pairs it with
    // the column list, and xT turns that dictionary into a table.
    K c = ktn(KMixed, static_cast<int64_t>(columns.size()));
    int64_t i = 0;
    for (K e : columns) kK(c)[i++] = e;
    return xT(xD(syms(names), c));
}
// Gives a keyed table when both arguments are tables, as in the colour test; both are consumed.
inline K keyed(K keys, K values) {
    return xD(keys, values);
}

inline const double kNaN = std::numeric_limits<double>::quiet_NaN();
inline const double kInf = std::numeric_limits<double>::infinity();

} // namespace tolvex::test

// The printers sit in Qt's namespace so that gtest finds them by argument lookup and shows QString
// and QStringList values as quoted text when an expectation fails.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os) {
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList &l, std::ostream *os) {
    *os << "{";
    for (const QString &s : l) *os << '"' << s.toStdString() << "\" ";
    *os << "}";
}
QT_END_NAMESPACE
