// Comparing two results: tables row by row (matched by their key columns,
// or by columns the user chooses), any other pair of values as text. Runs
// on whatever thread calls it; the window calls it on a worker.
#pragma once

#include "kdb/core/k.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <vector>

namespace tolvex {

// A table as named columns over rows: a plain table, or a keyed table with
// its key columns first. The columns are borrowed from the value.
struct TableColumns {
    bool valid = false;
    QStringList names;
    std::vector<kdb::K> columns;
    int keyColumns = 0;
    int64_t rows = 0;

    int indexOf(const QString &name) const { return static_cast<int>(names.indexOf(name)); }
};

// Valid for a table (98) and for a keyed table (a dictionary of two tables
// with as many rows).
TableColumns ViewTable(kdb::K x);

// Hash and equality of whole values; two items of different types are
// never equal here.
uint64_t HashValue(kdb::K x);
bool ValuesEqual(kdb::K a, kdb::K b);

struct CompareOutcome {
    // Set when both values were tables compared row by row; otherwise the
    // values were compared as text (problem says why, when they were
    // tables that could not be matched).
    bool tables = false;
    QString problem;
    bool cancelled = false;

    // Row comparison, in the first table's column order.
    QStringList columns;
    QStringList matchColumns;
    int64_t firstRows = 0;
    int64_t secondRows = 0;
    std::vector<int64_t> onlyFirst;
    std::vector<int64_t> onlySecond;
    struct Changed {
        int64_t first = 0;
        int64_t second = 0;
        std::vector<int> columns; // indexes into `columns` of the cells that differ
    };
    std::vector<Changed> changed;
    int64_t same = 0;

    // Text comparison.
    QString firstText;
    QString secondText;
    bool textCut = false; // a text was cut at the limit below
    bool equal = false;
    int64_t firstDifference = -1; // character index, -1 when equal

    // "Only in first: 3, only in second: 1, changed: 2, same: 994" or, as
    // text, "The values are equal" / "The values differ from character 12".
    QString summary() const;
};

inline constexpr int64_t CompareTextLimit = 2'000'000;

// Compares first with second. Tables (and keyed tables) with the same
// column names are matched row by row: by matchColumns when given (every
// one must be a column of both), else by the key columns when both are
// keyed alike, else by all columns. Rows whose match columns are equal pair
// up in order (duplicates one to one); a pair whose other columns differ is
// a changed row. Anything else is compared as text (FormatK). cancel, when
// set, ends the work early with `cancelled`.
CompareOutcome CompareResults(kdb::K first, kdb::K second, const QStringList &matchColumns = {},
                              const std::atomic_bool *cancel = nullptr);

} // namespace tolvex
