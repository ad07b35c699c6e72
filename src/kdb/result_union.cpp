/*
 * Merges one query's replies from several servers into one row space without copying their data.
 * The constructor drops null replies and views each remaining one as a table. It checks that all
 * of them share the same column names, then records for each reply its column vectors in the first
 * reply's order and the union row where that reply starts. Every read goes through locate, which
 * maps a union row to a reply and a local row, so cell text, column copies, K tables and CSV all
 * read straight from the held replies. When the replies are not one table, toTable and toCsv fall
 * back to one server/result line per reply.
 */
#include "kdb/result_union.h"

#include "base/csv_field.h"
#include "kdb/format_k.h"
#include "kdb/result_compare.h"

#include <algorithm>
#include <cstring>

namespace tolvex {

using namespace kdb;

namespace {

// One item of a vector or list as a value of its own (for a column whose
// servers disagree on its type).
K itemValue(K v, int64_t i) {
    // General-list items are referenced with r1, and symbols and GUIDs go through their own atom
    // constructors; every other type goes to the generic branch below.
    const int t = v->t;
    if (t == KMixed) return r1(kK(v)[i]);
    if (t == KSym) return ks(kS(v)[i]);
    if (t == KGuid) return ku(kU(v)[i]);
    // The atom has the negated type, and its bytes are copied from offset i times itemSize: with
    // 8-byte items, i = 3 copies bytes 24 to 31.
    K a = ka(-t);
    std::memcpy(&a->g, kG(v) + static_cast<size_t>(i) * itemSize(t), itemSize(t));
    return a;
}

// A fresh symbol vector of n slots, which callers fill item by item.
K symbolColumn(int64_t n) {
    return ktn(KSym, n);
}

} // namespace

int GatheredType(const std::vector<K> &vectors) {
    // An empty list gives the general-list type; otherwise the first vector's type is the
    // candidate, and any vector of another type turns the result into a general list.
    int type = vectors.empty() ? static_cast<int>(KMixed) : static_cast<int>(vectors.front()->t);
    for (K v : vectors)
        if (v->t != type) return KMixed;
    // A common type below zero or above KTime is also returned as a general list, so a typed
    // result always lies between 0 and KTime.
    return type < 0 || type > KTime ? KMixed : type;
}

void PutItem(K out, int64_t at, K vector, int64_t index) {
    // A general-list target takes a new reference to a general-list item, or a fresh atom made
    // from a typed item.
    if (out->t == KMixed) {
        kK(out)[at] = vector->t == KMixed ? r1(kK(vector)[index]) : itemValue(vector, index);
        return;
    }
    // Symbols are copied as pointers: they stay valid while vector lives.
    const size_t w = itemSize(out->t);
    // A typed target copies raw bytes at width itemSize(out->t), so vector must have out's type:
    // at = 5, index = 2 and w = 8 copy bytes 16 to 23 of vector into bytes 40 to 47 of out.
    std::memcpy(kG(out) + static_cast<size_t>(at) * w, kG(vector) + static_cast<size_t>(index) * w, w);
}

ResultUnion::ResultUnion(std::vector<ServerValue> parts) {
    // Null values are dropped here, so parts_ and every later part index refer to this filtered
    // list, not to the caller's.
    for (ServerValue &p : parts)
        if (p.value) parts_.push_back(std::move(p));
    // With no values left, table_ stays false and problem_ stays empty.
    if (parts_.empty()) return;

    std::vector<TableColumns> views;
    for (const ServerValue &p : parts_) {
        views.push_back(ViewTable(p.value.get()));
        // The first value that is not a table stops construction with table_ false, but parts_
        // stays filled so toTable and toCsv can still show each value as text.
        if (!views.back().valid) {
            problem_ = QStringLiteral("The result of %1 is not a table").arg(p.server);
            return;
        }
    }
    const TableColumns &first = views.front();
    int keys = first.keyColumns;
    for (size_t i = 1; i < views.size(); ++i) {
        const TableColumns &v = views[i];
        // Same columns means an equal count and every name of the first found in the other; the
        // order may differ because columns are fetched by name below.
        bool same = v.names.size() == first.names.size();
        for (const QString &n : first.names) same = same && v.indexOf(n) >= 0;
        if (!same) {
            problem_ = QStringLiteral("The tables of %1 and %2 have different columns")
                           .arg(parts_.front().server, parts_[i].server);
            return;
        }
        // Keys survive only while every table has the first's key count and the same leading key
        // names in the same order; once keys is 0 it stays 0.
        if (v.keyColumns != keys || v.names.mid(0, v.keyColumns) != first.names.mid(0, keys)) keys = 0;
    }
    table_ = true;
    keyColumns_ = keys;
    // Column 0 is the added server column, so union column c is table column c - 1 (see vector()).
    columns_ << QStringLiteral("server") << first.names;
    for (const TableColumns &v : views) {
        std::vector<K> vectors;
        // Each part's vectors are reordered into the first table's order by name, so vectors_[p][c
        // - 1] is the same column for every part.
        for (const QString &n : first.names) vectors.push_back(v.columns[static_cast<size_t>(v.indexOf(n))]);
        vectors_.push_back(std::move(vectors));
        // starts_ ascends: parts of 3, 0 and 4 rows give starts 0, 3, 3 and rows_ 7.
        starts_.push_back(rows_);
        rows_ += v.rows;
    }
}

std::pair<int, int64_t> ResultUnion::locate(int64_t row) const {
    // upper_bound finds the first start greater than row, and the part before it owns the row.
    // With starts 0, 3, 3, row 3 lands past both 3s and goes to part 2, local row 0, which skips
    // the empty part; row 2 gives part 0, local row 2.
    const auto it = std::upper_bound(starts_.begin(), starts_.end(), row);
    const int part = static_cast<int>(it - starts_.begin()) - 1;
    return {part, row - starts_[static_cast<size_t>(part)]};
}

K ResultUnion::vector(int part, int column) const {
    // column must be 1 or more; the - 1 skips the server column, which has no vector.
    return vectors_[static_cast<size_t>(part)][static_cast<size_t>(column - 1)];
}

QString ResultUnion::cellText(int64_t row, int column) const {
    QString s;
    appendCellText(s, row, column, renderSettings());
    return s;
}

void ResultUnion::appendCellText(QString &out, int64_t row, int column, const RenderSettings &render,
                                 int64_t limit) const {
    // Out of range, or not a table: nothing is appended, so cellText returns an empty string.
    if (!table_ || row < 0 || row >= rows_ || column < 0 || column >= columnCount()) return;
    const auto [part, local] = locate(row);
    if (column == 0) {
        out += parts_[static_cast<size_t>(part)].server;
        return;
    }
    AppendElementText(out, vector(part, column), local, limit, render);
}

K ResultUnion::toTable(int64_t textLimit) const {
    // Not one table: a two-column table of server symbols and each value's console text (at most
    // textLimit characters) as a char vector.
    if (!table_) {
        const int64_t n = static_cast<int64_t>(parts_.size());
        K servers = symbolColumn(n);
        K results = ktn(KMixed, n);
        for (int64_t i = 0; i < n; ++i) {
            const ServerValue &p = parts_[static_cast<size_t>(i)];
            kS(servers)[i] = ss(p.server.toUtf8().constData());
            const QByteArray text = FormatK(p.value.get(), {.console = true, .limit = textLimit}).toUtf8();
            kK(results)[i] = kpn(text.constData(), text.size());
        }
        K names = ktn(KSym, 2);
        kS(names)[0] = ss("server");
        kS(names)[1] = ss("result");
        return xT(xD(names, knk(2, servers, results)));
    }

    const int count = columnCount();
    K names = ktn(KSym, count);
    K cols = ktn(KMixed, count);
    for (int c = 0; c < count; ++c) kS(names)[c] = ss(columns_[c].toUtf8().constData());

    // Symbols are interned because the returned table may outlive the parts' vectors.
    for (int c = 0; c < count; ++c) kK(cols)[c] = columnCopy(c, true);
    K table = xT(xD(names, cols));
    // A null xT result, or values that are not keyed alike, returns the flat table as is.
    if (!table || keyColumns_ == 0) return table;

    // Keyed alike: `server` joins the key columns.
    const int keyCount = keyColumns_ + 1;
    // The flat table is split into a key table (server plus the shared key columns) and a value
    // table. With 2 key columns among 6 union columns, that is 3 and 3. Each column gets an r1
    // first so it survives the r0 of the flat table.
    K all = tableColumns(table);
    K allNames = tableColumnNames(table);
    K kn = ktn(KSym, keyCount);
    K kc = ktn(KMixed, keyCount);
    K vn = ktn(KSym, count - keyCount);
    K vc = ktn(KMixed, count - keyCount);
    for (int c = 0; c < count; ++c) {
        if (c < keyCount) {
            kS(kn)[c] = kS(allNames)[c];
            kK(kc)[c] = r1(kK(all)[c]);
        } else {
            kS(vn)[c - keyCount] = kS(allNames)[c];
            kK(vc)[c - keyCount] = r1(kK(all)[c]);
        }
    }
    r0(table);
    return xD(xT(xD(kn, kc)), xT(xD(vn, vc)));
}

K ResultUnion::columnCopy(int column, bool internSymbols) const {
    if (!table_ || column < 0 || column >= columnCount()) return nullptr;
    if (column == 0) {
        // Each part's name is interned once and written over its row range, which ends at the next
        // part's start, or at rows_ for the last part.
        K servers = symbolColumn(rows_);
        for (size_t p = 0; p < parts_.size(); ++p) {
            char *name = ss(parts_[p].server.toUtf8().constData());
            const int64_t end = p + 1 < starts_.size() ? starts_[p + 1] : rows_;
            for (int64_t r = starts_[p]; r < end; ++r) kS(servers)[r] = name;
        }
        return servers;
    }
    std::vector<K> vectors;
    for (size_t p = 0; p < parts_.size(); ++p) vectors.push_back(vector(static_cast<int>(p), column));
    const int type = GatheredType(vectors);
    K out = ktn(type, rows_);
    for (size_t p = 0; p < parts_.size(); ++p) {
        K v = vectors[p];
        const int64_t at = starts_[p];
        // There are three paths. Symbols are interned one by one when asked for. Other typed
        // columns are copied as one byte block per part. General lists, and symbols kept as
        // pointers, go item by item through PutItem.
        if (type == KSym && internSymbols) {
            for (int64_t i = 0; i < v->n; ++i) kS(out)[at + i] = ss(kS(v)[i]);
        } else if (type != KMixed && type != KSym) {
            const size_t w = itemSize(type);
            // A part starting at union row 3 with 8-byte items writes v->n * 8 bytes from byte 24
            // of out.
            std::memcpy(kG(out) + static_cast<size_t>(at) * w, kG(v), static_cast<size_t>(v->n) * w);
        } else {
            for (int64_t i = 0; i < v->n; ++i) PutItem(out, at + i, v, i);
        }
    }
    return out;
}

QString ResultUnion::toCsv(QChar sep) const {
    // A one-character view over sep, as AppendCsvField expects.
    const QStringView separator(&sep, 1);
    QString out;
    if (!table_) {
        // Not one table: a header and one line per value, holding the server and the value's
        // formatted text.
        out += QStringLiteral("server") + sep + QStringLiteral("result\n");
        for (const ServerValue &p : parts_) {
            AppendCsvField(out, p.server, separator);
            out += sep;
            AppendCsvField(out, FormatK(p.value.get()), separator);
            out += QLatin1Char('\n');
        }
        return out;
    }
    for (int c = 0; c < columnCount(); ++c) {
        if (c) out += sep;
        AppendCsvField(out, columns_[c], separator);
    }
    out += QLatin1Char('\n');
    RenderSettings plain = renderSettings();
    // Locale number formatting is turned off so that CSV readers can parse numbers back.
    plain.NumberLocaleFormat = false;
    QString cell;
    // Cells go through appendCellText with no limit, so the text matches the grid apart from
    // number formatting.
    for (int64_t r = 0; r < rows_; ++r) {
        for (int c = 0; c < columnCount(); ++c) {
            if (c) out += sep;
            cell.clear();
            appendCellText(cell, r, c, plain);
            AppendCsvField(out, cell, separator);
        }
        out += QLatin1Char('\n');
    }
    return out;
}

} // namespace tolvex
