/*
 * Compares two K values either as tables, row by row, or as formatted text. ViewTable flattens a
 * table or keyed table into named, borrowed columns. CompareResults buckets the second table's
 * rows by a hash of the match columns, then looks up each row of the first table. hashDeep and
 * equalDeep give a structural hash and an equality that agree with each other, falling back to
 * FormatK text past MaxDepth.
 */
#include "kdb/result_compare.h"

#include "kdb/format_k.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace tolvex {

using namespace kdb;

namespace {

// Past this depth nested values are compared by their text, which FormatK
// itself bounds.
constexpr int MaxDepth = 1000;

// Spreads each input bit over the whole word; CompareResults picks buckets from the low bits
// alone.
uint64_t mix(uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

// Folds v into the running seed through mix; every hash here is built by folding items in their
// order.
uint64_t combine(uint64_t seed, uint64_t v) {
    return mix(seed ^ (v + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2)));
}

uint64_t hashBytes(const void *p, size_t n) {
    // FNV-1a, then mixed: short keys (one long, one symbol) dominate.
    const auto *b = static_cast<const uint8_t *>(p);
    uint64_t h = 0xcbf29ce484222325ULL;
    for (size_t i = 0; i < n; ++i) {
        h ^= b[i];
        h *= 0x100000001b3ULL;
    }
    return mix(h);
}

uint64_t hashText(const char *s) {
    // A null text hashes as the empty string, matching sameText, which treats null and "" as
    // equal.
    return s ? hashBytes(s, std::strlen(s)) : hashBytes("", 0);
}

bool sameText(const char *a, const char *b) {
    if (a == b) return true;
    return std::strcmp(a ? a : "", b ? b : "") == 0;
}

bool isSimpleVector(int t) {
    // These are fixed-width item types, hashed and compared as raw bytes of itemSize(t) each.
    // Symbols are excluded because their items are string pointers.
    return t > 0 && t <= KTime && t != KSym;
}

// The bytes of an atom's value (not for symbols, guids and errors).
const void *atomBytes(K x) {
    // Returns the address of the atom's value field; callers read itemSize(-t) bytes from it.
    return &x->g;
}

uint64_t hashDeep(K x, int depth);
bool equalDeep(K a, K b, int depth);

// Hashes item i by the rules hashDeep applies to whole values: symbol text, raw bytes, or the
// nested value.
uint64_t hashItemDeep(K v, int64_t i, int depth) {
    const int t = v->t;
    if (t == KSym) return hashText(kS(v)[i]);
    if (isSimpleVector(t)) {
        const size_t w = itemSize(t);
        return hashBytes(kG(v) + static_cast<size_t>(i) * w, w);
    }
    return hashDeep(kK(v)[i], depth + 1);
}

bool itemsEqualDeep(K a, int64_t i, K b, int64_t j, int depth) {
    // Items of lists of different types are never equal; ColumnPair sends such columns to text
    // instead.
    if (a->t != b->t) return false;
    const int t = a->t;
    if (t == KSym) return sameText(kS(a)[i], kS(b)[j]);
    if (isSimpleVector(t)) {
        const size_t w = itemSize(t);
        return std::memcmp(kG(a) + static_cast<size_t>(i) * w, kG(b) + static_cast<size_t>(j) * w, w) == 0;
    }
    return equalDeep(kK(a)[i], kK(b)[j], depth + 1);
}

// Whether x keeps its parts as a K list: general lists, dictionaries and
// the function-like lists.
bool isKList(int t) {
    return t == KMixed || t == KDict || t == KLambda || (t >= KProjection && t <= KEachLeft);
}

uint64_t hashDeep(K x, int depth) {
    if (!x) return 0;
    if (depth > MaxDepth) {
        const QString text = FormatK(x);
        return hashBytes(text.constData(), static_cast<size_t>(text.size()) * sizeof(QChar));
    }
    const int t = x->t;
    // Seeds with the type, cast to a byte, so equal bytes under different types start from
    // different seeds.
    uint64_t h = mix(static_cast<uint64_t>(static_cast<uint8_t>(t)) + 1);
    if (t < 0) {
        if (t == -KSym || t == KError) return combine(h, hashText(x->s));
        if (t == -KGuid) return combine(h, hashBytes(kU(x), sizeof(Guid)));
        return combine(h, hashBytes(atomBytes(x), itemSize(-t)));
    }
    if (t == KTable) return combine(h, hashDeep(x->k, depth + 1));
    // Types KUnary through KTernary are identified by the byte g alone, and KDynLoad by its type
    // alone.
    if (t >= KUnary && t <= KTernary) return combine(h, x->g);
    if (t == KDynLoad) return h;
    h = combine(h, static_cast<uint64_t>(x->n));
    if (isSimpleVector(t)) return combine(h, hashBytes(kG(x), static_cast<size_t>(x->n) * itemSize(t)));
    if (t == KSym) {
        for (int64_t i = 0; i < x->n; ++i) h = combine(h, hashText(kS(x)[i]));
        return h;
    }
    // Other non-negative types not handled above contribute only their type and count.
    if (isKList(t)) {
        for (int64_t i = 0; i < x->n; ++i) h = combine(h, hashDeep(kK(x)[i], depth + 1));
    }
    return h;
}

bool equalDeep(K a, K b, int depth) {
    if (a == b) return true;
    if (!a || !b) return false;
    if (a->t != b->t) return false;
    // The types already match here, so equal text stands for equal values; hashDeep hashes the
    // same text.
    if (depth > MaxDepth) return FormatK(a) == FormatK(b);
    const int t = a->t;
    if (t < 0) {
        if (t == -KSym || t == KError) return sameText(a->s, b->s);
        if (t == -KGuid) return std::memcmp(kU(a), kU(b), sizeof(Guid)) == 0;
        return std::memcmp(atomBytes(a), atomBytes(b), itemSize(-t)) == 0;
    }
    if (t == KTable) return equalDeep(a->k, b->k, depth + 1);
    if (t >= KUnary && t <= KTernary) return a->g == b->g;
    // Distinct KDynLoad values are never equal; the same pointer was already accepted above.
    if (t == KDynLoad) return false;
    if (a->n != b->n) return false;
    if (isSimpleVector(t)) return std::memcmp(kG(a), kG(b), static_cast<size_t>(a->n) * itemSize(t)) == 0;
    if (t == KSym) {
        for (int64_t i = 0; i < a->n; ++i)
            if (!sameText(kS(a)[i], kS(b)[i])) return false;
        return true;
    }
    if (isKList(t)) {
        for (int64_t i = 0; i < a->n; ++i)
            if (!equalDeep(kK(a)[i], kK(b)[i], depth + 1)) return false;
        return true;
    }
    return false;
}

// One column of each side, compared by value when the types agree and by
// the cells' text otherwise (a long column against an int column).
struct ColumnPair {
    K a = nullptr;
    K b = nullptr;
    bool byText = false;

    // Text hashes pair with text equality and value hashes with value equality, so rows that
    // equal() accepts land in one bucket.
    uint64_t hashA(int64_t i) const { return byText ? hashCellText(a, i) : hashItemDeep(a, i, 0); }
    uint64_t hashB(int64_t j) const { return byText ? hashCellText(b, j) : hashItemDeep(b, j, 0); }
    bool equal(int64_t i, int64_t j) const {
        if (byText) return FormatK(a, {.element = i}) == FormatK(b, {.element = j});
        return itemsEqualDeep(a, i, b, j, 0);
    }
    static uint64_t hashCellText(K v, int64_t i) {
        const QString s = FormatK(v, {.element = i});
        return hashBytes(s.constData(), static_cast<size_t>(s.size()) * sizeof(QChar));
    }
};

bool cancelled(const std::atomic_bool *cancel) {
    return cancel && cancel->load(std::memory_order_relaxed);
}

void compareAsText(K first, K second, CompareOutcome &o) {
    o.tables = false;
    o.firstText = FormatK(first, {.limit = CompareTextLimit});
    o.secondText = FormatK(second, {.limit = CompareTextLimit});
    o.textCut = o.firstText.size() > CompareTextLimit || o.secondText.size() > CompareTextLimit;
    o.equal = o.firstText == o.secondText;
    if (!o.equal) {
        const qsizetype n = std::min(o.firstText.size(), o.secondText.size());
        qsizetype i = 0;
        while (i < n && o.firstText[i] == o.secondText[i]) ++i;
        o.firstDifference = i;
    }
}

bool sameNames(const TableColumns &a, const TableColumns &b) {
    // Needs the same count, with every name of a found in b. Column order may differ, because
    // columns are paired by name later.
    if (a.names.size() != b.names.size()) return false;
    for (const QString &n : a.names)
        if (b.indexOf(n) < 0) return false;
    return true;
}

} // namespace

TableColumns ViewTable(K x) {
    TableColumns v;
    if (!x) return v;
    // Appends a table's names and columns to v. Returns false unless the names are a symbol list
    // and the columns a general list of the same count.
    auto addTable = [&v](K table) {
        K names = tableColumnNames(table);
        K cols = tableColumns(table);
        if (names->t != KSym || cols->t != KMixed || names->n != cols->n) return false;
        for (int64_t i = 0; i < names->n; ++i) {
            v.names << QString::fromUtf8(kS(names)[i]);
            v.columns.push_back(kK(cols)[i]);
        }
        return true;
    };
    if (x->t == KTable) {
        if (!addTable(x)) return v;
        // The row count comes from the first column; a table with no columns has 0 rows.
        v.rows = v.columns.empty() ? 0 : v.columns[0]->n;
        v.valid = true;
        return v;
    }
    if (x->t == KDict && dictKeys(x)->t == KTable && dictValues(x)->t == KTable) {
        if (!addTable(dictKeys(x))) return v;
        v.keyColumns = static_cast<int>(v.columns.size());
        if (!addTable(dictValues(x))) return TableColumns{};
        v.rows = v.columns.empty() ? 0 : v.columns[0]->n;
        v.valid = true;
    }
    return v;
}

uint64_t HashValue(K x) {
    return hashDeep(x, 0);
}

bool ValuesEqual(K a, K b) {
    return equalDeep(a, b, 0);
}

QString CompareOutcome::summary() const {
    if (cancelled) return QStringLiteral("The comparison was cancelled");
    if (!tables) {
        if (equal) return QStringLiteral("The values are equal");
        // firstDifference is 0-based, so a difference at index 11 reads as character 12.
        return QStringLiteral("The values differ from character %1").arg(firstDifference + 1);
    }
    return QStringLiteral("Only in first: %1, only in second: %2, changed: %3, same: %4")
        .arg(onlyFirst.size())
        .arg(onlySecond.size())
        .arg(changed.size())
        .arg(same);
}

CompareOutcome CompareResults(K first, K second, const QStringList &matchColumns,
                              const std::atomic_bool *cancel) {
    CompareOutcome o;
    const TableColumns a = ViewTable(first);
    const TableColumns b = ViewTable(second);
    if (!a.valid || !b.valid) {
        compareAsText(first, second, o);
        return o;
    }
    // Tables whose column names differ are still compared, as text, with problem set.
    if (!sameNames(a, b)) {
        o.problem = QStringLiteral("The tables have different columns");
        compareAsText(first, second, o);
        return o;
    }

    // Which columns match rows.
    QStringList match = matchColumns;
    if (match.isEmpty()) {
        // Both tables need the same key column names in the same order, e.g. both keyed by date
        // then sym.
        const bool keyedAlike = a.keyColumns > 0 && a.keyColumns == b.keyColumns &&
                                a.names.mid(0, a.keyColumns) == b.names.mid(0, b.keyColumns);
        match = keyedAlike ? a.names.mid(0, a.keyColumns) : a.names;
    }
    for (const QString &m : match) {
        if (a.indexOf(m) < 0) {
            o.problem = QStringLiteral("No column %1 in both tables").arg(m);
            compareAsText(first, second, o);
            return o;
        }
    }

    o.tables = true;
    o.columns = a.names;
    o.matchColumns = match;
    o.firstRows = a.rows;
    o.secondRows = b.rows;

    std::vector<ColumnPair> keys;
    std::vector<std::pair<int, ColumnPair>> others; // first's column index, pair
    for (int c = 0; c < a.names.size(); ++c) {
        ColumnPair p;
        p.a = a.columns[static_cast<size_t>(c)];
        p.b = b.columns[static_cast<size_t>(b.indexOf(a.names[c]))];
        p.byText = p.a->t != p.b->t;
        // Match columns form the row key. The others only decide between changed and same, and are
        // recorded by their index in the first table.
        if (match.contains(a.names[c]))
            keys.push_back(p);
        else
            others.emplace_back(c, p);
    }

    // The second table's rows in buckets by the hash of their match
    // columns, each chain in row order so that duplicates pair in order.
    const int64_t nb = b.rows;
    size_t buckets = 16;
    while (buckets < static_cast<size_t>(nb) * 2) buckets <<= 1;
    const uint64_t mask = buckets - 1;
    std::vector<int64_t> head(buckets, -1);
    std::vector<int64_t> next(static_cast<size_t>(nb), -1);
    std::vector<uint64_t> hashB(static_cast<size_t>(nb));
    // Walking backwards and pushing each row onto its bucket's head leaves every chain in
    // ascending row order.
    for (int64_t j = nb - 1; j >= 0; --j) {
        // Checks for cancellation once per 65536 rows, at indexes whose low 16 bits are zero.
        if ((j & 0xffff) == 0 && cancelled(cancel)) {
            o.cancelled = true;
            return o;
        }
        // Uses the same seed and column order as the probe loop, so equal keys hash equally on
        // both sides.
        uint64_t h = 0x12345;
        for (const ColumnPair &k : keys) h = combine(h, k.hashB(j));
        hashB[static_cast<size_t>(j)] = h;
        const size_t bucket = h & mask;
        next[static_cast<size_t>(j)] = head[bucket];
        head[bucket] = j;
    }

    std::vector<uint8_t> used(static_cast<size_t>(nb), 0);
    for (int64_t i = 0; i < a.rows; ++i) {
        if ((i & 0xffff) == 0 && cancelled(cancel)) {
            // The outcome then holds only the rows handled before this check.
            o.cancelled = true;
            return o;
        }
        uint64_t h = 0x12345;
        for (const ColumnPair &k : keys) h = combine(h, k.hashA(i));
        const size_t bucket = h & mask;
        int64_t prev = -1;
        int64_t found = -1;
        for (int64_t j = head[bucket]; j >= 0; prev = j, j = next[static_cast<size_t>(j)]) {
            // The stored full hash skips most other keys that share the bucket before any cell is
            // compared.
            if (hashB[static_cast<size_t>(j)] != h) continue;
            bool equal = true;
            for (const ColumnPair &k : keys) {
                if (!k.equal(i, j)) {
                    equal = false;
                    break;
                }
            }
            if (!equal) continue;
            found = j;
            // Unlinked, so that the next duplicate finds the next row.
            if (prev < 0)
                head[bucket] = next[static_cast<size_t>(j)];
            else
                next[static_cast<size_t>(prev)] = next[static_cast<size_t>(j)];
            break;
        }
        // No unclaimed row of the second table has these match values.
        if (found < 0) {
            o.onlyFirst.push_back(i);
            continue;
        }
        used[static_cast<size_t>(found)] = 1;
        CompareOutcome::Changed change;
        for (const auto &[column, p] : others)
            if (!p.equal(i, found)) change.columns.push_back(column);
        // When every column is a match column, others is empty and every pair counts as same.
        if (change.columns.empty()) {
            ++o.same;
        } else {
            change.first = i;
            change.second = found;
            o.changed.push_back(std::move(change));
        }
    }
    for (int64_t j = 0; j < nb; ++j)
        if (!used[static_cast<size_t>(j)]) o.onlySecond.push_back(j);
    return o;
}

} // namespace tolvex
