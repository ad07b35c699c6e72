// The results of one query on several servers as one table: when every
// reply is a table (or keyed table) with the same columns, their rows one
// server after the other, behind a leading `server` column. Nothing is
// copied: each row is read from its server's own result through the held
// handles.
#pragma once

#include "kdb/k_result.h"
#include "kdb/render_settings.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <utility>
#include <vector>

namespace tolvex {

struct ServerValue {
    QString server; // as shown: a name, or a connection string with its password masked
    KResult value;
};

// Items of several vectors gathered into one: the type of the vector that
// can hold them all (their common type; a general list when they differ),
// and one item put into a vector of that type (symbols as pointers into
// vector, general-list items referenced).
int GatheredType(const std::vector<kdb::K> &vectors);
void PutItem(kdb::K out, int64_t at, kdb::K vector, int64_t index);

class ResultUnion {
  public:
    ResultUnion() = default;
    // parts: the servers' values in the order shown; empty values are
    // skipped. The union is a table when every value left is a table or a
    // keyed table with the same column names (in any order; the first's
    // order is used).
    explicit ResultUnion(std::vector<ServerValue> parts);

    bool isTable() const { return table_; }
    // Why the values are not one table ("" when they are, or there are none).
    const QString &problem() const { return problem_; }
    // "server" and then the tables' columns.
    const QStringList &columns() const { return columns_; }
    int columnCount() const { return static_cast<int>(columns_.size()); }
    // How many of the tables' columns are key columns (0 unless every
    // value is keyed alike).
    int keyColumns() const { return keyColumns_; }
    int64_t rows() const { return rows_; }
    const std::vector<ServerValue> &parts() const { return parts_; }

    // Union row -> (part, row of that part's table). row must be in range.
    std::pair<int, int64_t> locate(int64_t row) const;
    // The vector holding union column `column` (1 or more) of a part.
    kdb::K vector(int part, int column) const;
    // A cell's text as the grid shows it; column 0 is the server.
    QString cellText(int64_t row, int column) const;
    void appendCellText(QString &out, int64_t row, int column, const RenderSettings &render,
                        int64_t limit = 0) const;

    // One column of the union as a new vector (column 0: the servers'
    // names as symbols), typed when every part's vector has the same type,
    // else a general list of the items. Its symbols point into the parts'
    // vectors (valid while the union lives) unless internSymbols.
    kdb::K columnCopy(int column, bool internSymbols = false) const;

    // The union as a new K table (copied; tolvexq prints it): `server`
    // first. When the values are not one table, a table of `server` and
    // `result` (each value's console text, at most textLimit characters).
    kdb::K toTable(int64_t textLimit = 0) const;
    // CSV text of the union (or of the server/result table): a header and
    // one line a row, separator sep, RFC 4180 quoting.
    QString toCsv(QChar sep = QLatin1Char(',')) const;

  private:
    std::vector<ServerValue> parts_;
    std::vector<std::vector<kdb::K>> vectors_; // per part, per table column (union order)
    std::vector<int64_t> starts_;              // first union row of each part
    QStringList columns_;
    QString problem_;
    int keyColumns_ = 0;
    int64_t rows_ = 0;
    bool table_ = false;
};

} // namespace tolvex
