// Query results of every shape a q user meets daily, at any size, as the
// fake q server sends them: a long vector, the lines of a log file, lists of
// three items, long strings, a big dictionary, a mixed list, a keyed table
// with a text column, a symbol vector, nested lists and a dictionary of
// tables. Each is made once as a whole response message (header included),
// so that the server shares the bytes with every client without copying.
#pragma once

#include "kdb/core/k.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace tolvex::test {

enum class ResultShape {
    LongVector,        // til n
    Strings,           // n log lines, as read0 gives them
    ThreeItemLists,    // n lists of (long; symbol; float)
    String,            // one char vector of n bytes
    Dictionary,        // n symbol keys to longs
    MixedList,         // n atoms and strings of changing types
    KeyedTable,        // ([k] v; text) of n rows
    SymbolVector,      // n symbols from a thousand names
    NestedLists,       // n items (i; (i; `a; "bc"))
    DictionaryOfTables // 100 tables of n/100 rows each
};

struct ShapeInfo {
    ResultShape shape;
    const char *name;  // also the query the fake server answers
    const char *label; // what a q user would call it
};

inline const std::vector<ShapeInfo> &AllResultShapes() {
    static const std::vector<ShapeInfo> shapes = {
        {ResultShape::LongVector, "shape_til", "long vector (til)"},
        {ResultShape::Strings, "shape_read0", "strings (read0)"},
        {ResultShape::ThreeItemLists, "shape_triples", "three-item lists"},
        {ResultShape::String, "shape_string", "one string"},
        {ResultShape::Dictionary, "shape_dict", "dictionary"},
        {ResultShape::MixedList, "shape_mixed", "mixed list"},
        {ResultShape::KeyedTable, "shape_keyed", "keyed table with text"},
        {ResultShape::SymbolVector, "shape_syms", "symbol vector"},
        {ResultShape::NestedLists, "shape_nested", "nested lists"},
        {ResultShape::DictionaryOfTables, "shape_dict_tables", "dictionary of tables"},
    };
    return shapes;
}

namespace shapes_detail {
inline kdb::K symbols(std::initializer_list<const char *> names) {
    kdb::K s = kdb::ktn(kdb::KSym, static_cast<int64_t>(names.size()));
    int64_t i = 0;
    for (const char *n : names) kdb::kS(s)[i++] = kdb::ss(n);
    return s;
}
inline kdb::K logLine(int64_t i) {
    char line[96];
    const int len =
        std::snprintf(line, sizeof line, "2026.12.13D10:%02d:%02d.%03d INFO request %lld served in %lld us",
                      int(i / 60000 % 60), int(i / 1000 % 60), int(i % 1000), static_cast<long long>(i),
                      static_cast<long long>(i % 977));
    return kdb::kpn(line, len);
}
inline kdb::K longs(int64_t n, int64_t from = 0) {
    kdb::K x = kdb::ktn(kdb::KLong, n);
    for (int64_t i = 0; i < n; ++i) kdb::kJ(x)[i] = from + i;
    return x;
}
inline char *pooled(int64_t i) {
    static std::vector<std::string> pool = [] {
        std::vector<std::string> p;
        for (int k = 0; k < 1000; ++k) p.push_back("sym" + std::to_string(k));
        return p;
    }();
    return kdb::ss(pool[static_cast<size_t>(i % 1000)].c_str());
}
} // namespace shapes_detail

// The value of a shape with n items (bytes for String).
inline kdb::K MakeResultShape(ResultShape shape, int64_t n) {
    using namespace kdb;
    using namespace shapes_detail;
    switch (shape) {
    case ResultShape::LongVector:
        return longs(n);
    case ResultShape::Strings: {
        K x = ktn(KMixed, n);
        for (int64_t i = 0; i < n; ++i) kK(x)[i] = logLine(i);
        return x;
    }
    case ResultShape::ThreeItemLists: {
        K x = ktn(KMixed, n);
        for (int64_t i = 0; i < n; ++i) kK(x)[i] = knk(3, kj(i), ks(pooled(i)), kf(double(i) / 2));
        return x;
    }
    case ResultShape::String: {
        K x = ktn(KChar, n);
        static const char text[] = "the quick brown fox jumps over the lazy dog 0123456789\n";
        for (int64_t i = 0; i < n; ++i) kC(x)[i] = text[i % (sizeof text - 1)];
        return x;
    }
    case ResultShape::Dictionary: {
        K keys = ktn(KSym, n);
        char name[32];
        for (int64_t i = 0; i < n; ++i) {
            std::snprintf(name, sizeof name, "key%lld", static_cast<long long>(i));
            kS(keys)[i] = ss(name);
        }
        return xD(keys, longs(n));
    }
    case ResultShape::MixedList: {
        K x = ktn(KMixed, n);
        for (int64_t i = 0; i < n; ++i) {
            switch (i % 5) {
            case 0:
                kK(x)[i] = kj(i);
                break;
            case 1:
                kK(x)[i] = ks(pooled(i));
                break;
            case 2:
                kK(x)[i] = kp("text");
                break;
            case 3:
                kK(x)[i] = kf(double(i) / 4);
                break;
            default:
                kK(x)[i] = kd(int(i % 9000));
                break;
            }
        }
        return x;
    }
    case ResultShape::KeyedTable: {
        K text = ktn(KMixed, n);
        for (int64_t i = 0; i < n; ++i) kK(text)[i] = logLine(i);
        K key = xT(xD(symbols({"k"}), knk(1, longs(n))));
        K value = xT(xD(symbols({"v", "text"}), knk(2, longs(n, 7), text)));
        return xD(key, value);
    }
    case ResultShape::SymbolVector: {
        K x = ktn(KSym, n);
        for (int64_t i = 0; i < n; ++i) kS(x)[i] = pooled(i);
        return x;
    }
    case ResultShape::NestedLists: {
        K x = ktn(KMixed, n);
        for (int64_t i = 0; i < n; ++i) kK(x)[i] = knk(2, kj(i), knk(3, kj(i), ks(pooled(i)), kp("bc")));
        return x;
    }
    case ResultShape::DictionaryOfTables: {
        const int64_t tables = 100, rows = n / tables;
        K keys = ktn(KSym, tables), values = ktn(KMixed, tables);
        char name[32];
        for (int64_t t = 0; t < tables; ++t) {
            std::snprintf(name, sizeof name, "t%lld", static_cast<long long>(t));
            kS(keys)[t] = ss(name);
            K sym = ktn(KSym, rows), px = ktn(KFloat, rows);
            for (int64_t i = 0; i < rows; ++i) kS(sym)[i] = pooled(i), kF(px)[i] = double(i) / 8;
            kK(values)[t] = xT(xD(symbols({"sym", "px"}), knk(2, sym, px)));
        }
        return xD(keys, values);
    }
    }
    return nullptr;
}

// The shape as a whole response message; null when it cannot be made.
inline std::shared_ptr<const std::string> ResultShapeMessage(ResultShape shape, int64_t n) {
    kdb::K x = MakeResultShape(shape, n);
    kdb::K bytes = x ? kdb::b9(3, x) : nullptr;
    kdb::r0(x);
    if (!bytes) return nullptr;
    auto msg =
        std::make_shared<std::string>(reinterpret_cast<const char *>(kdb::kG(bytes)), size_t(bytes->n));
    (*msg)[1] = 2; // a response
    kdb::r0(bytes);
    return msg;
}

} // namespace tolvex::test
