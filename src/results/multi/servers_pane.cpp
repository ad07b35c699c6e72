/*
 * Shows a multi-server run in two parts: a table model mirrors the run's rows, one per server, and
 * a lower grid shows the combined result once the run finishes. When the Done servers' replies
 * form one table, UnionGridSource presents them as a single grid by mapping each row to a part and
 * a row within that part. Otherwise TextRowsSource lists each server's reply text. Row changes
 * from the run refresh one model row and the header, and they send each Done value to the history
 * through the pane's actions. start clears the previous union before a new run; the export and the
 * dump read the grid's renderer, and the export writes on a detached thread.
 */
#include "results/multi/servers_pane.h"

#include "base/settings.h"
#include "kdb/format_k.h"
#include "kdb/format_roundtrip.h"
#include "results/grid_export.h"
#include "results/output_table.h"

#include <QApplication>
#include <QBrush>
#include <QDateTime>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QSaveFile>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>

namespace tolvex {

using namespace kdb;

namespace {

// Caps the grid rows written by DumpText; a 5000-row union dumps only its first 1000 rows.
constexpr int DumpRows = 1000;

// Column order of the server rows model; ServerColumns is the column count and bounds both the
// ranges and the header titles.
enum ServerColumn { ColServer, ColState, ColRoundtrip, ColCount, ColError, ServerColumns };

// Replies that are not one table: a row per server, its name and text.
class TextRowsSource final : public GridSource {
  public:
    // Each pair holds a server's name and its reply text, shown as grid columns 0 and 1.
    explicit TextRowsSource(std::vector<std::pair<QString, QString>> rows) : rows_(std::move(rows)) {}
    int rows() const override { return static_cast<int>(rows_.size()); }
    QStringList titles() const override { return {QStringLiteral("server"), QStringLiteral("result")}; }
    void appendCellText(QString &out, int row, int column, const RenderSettings &, int limit) const override {
        if (row < 0 || row >= rows()) return;
        const QString &t =
            column == 0 ? rows_[static_cast<size_t>(row)].first : rows_[static_cast<size_t>(row)].second;
        // A positive limit cuts the text to that many characters; zero or less appends the whole
        // text.
        out += limit > 0 ? t.left(limit) : t;
    }
    // Returns null for every column and cell, since these rows carry only text.
    K typeVector(int) const override { return nullptr; }
    K cellValue(int, int) const override { return nullptr; }
    bool isMarked(int, int) const override { return false; }
    void sortRows(std::vector<uint32_t> &order, int column, int direction) const override {
        auto text = [&](uint32_t r) -> const QString & {
            return column == 0 ? rows_[r].first : rows_[r].second;
        };
        // stable_sort keeps equal texts in their current order; a direction above zero sorts
        // ascending, and any other value swaps the operands to sort descending.
        std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
            return direction > 0 ? text(a) < text(b) : text(b) < text(a);
        });
    }

  private:
    std::vector<std::pair<QString, QString>> rows_;
};

} // namespace

// --- the union as the grid reads it ------------------------------------------

int UnionGridSource::rows() const {
    // Row counts above INT_MAX are clamped because the grid counts rows in int; a union that is
    // not a table has no rows.
    return u_->isTable() ? static_cast<int>(std::min<int64_t>(u_->rows(), INT_MAX)) : 0;
}

void UnionGridSource::appendCellText(QString &out, int row, int column, const RenderSettings &render,
                                     int limit) const {
    u_->appendCellText(out, row, column, render, limit);
}

K UnionGridSource::typeVector(int column) const {
    // Column 0, columns out of range and a union with no parts give no type vector.
    if (!u_->isTable() || column < 1 || column >= u_->columnCount() || u_->parts().empty()) return nullptr;
    K first = u_->vector(0, column);
    // A vector is returned only when every part has the same type in this column; a long column in
    // one part and an int column in another give null.
    for (int p = 1; p < static_cast<int>(u_->parts().size()); ++p)
        if (u_->vector(p, column)->t != first->t) return nullptr;
    return first;
}

K UnionGridSource::cellValue(int row, int column) const {
    if (!u_->isTable() || row < 0 || row >= rows() || column < 1 || column >= u_->columnCount())
        return nullptr;
    const auto [part, local] = u_->locate(row);
    K v = u_->vector(part, column);
    // Only a mixed-list column yields a cell value, and only when the local row lies within that
    // part's count; typed columns give null.
    return v->t == KMixed && local < v->n ? kK(v)[local] : nullptr;
}

// Numbers of different widths (one server's long column, another's int)
// gathered as floats, nulls as the float null, so that they sort by value.
// Null when the parts' vectors are not all numbers.
K numbersAsFloats(const ResultUnion &u, int column) {
    std::vector<K> vectors;
    for (int p = 0; p < static_cast<int>(u.parts().size()); ++p) {
        K v = u.vector(p, column);
        // A part whose type lies outside KShort to KFloat ends the gathering with null, and
        // nothing is allocated yet.
        if (v->t < KShort || v->t > KFloat) return nullptr;
        vectors.push_back(v);
    }
    // Parts are laid end to end in part order, with at advancing by each part's length.
    K out = ktn(KFloat, u.rows());
    int64_t at = 0;
    for (K v : vectors) {
        double *f = kF(out) + at;
        for (int64_t i = 0; i < v->n; ++i) {
            switch (v->t) {
            case KShort:
                // The type's minimum value is its integer null and becomes NaN, so a short of
                // INT16_MIN sorts as a float null.
                f[i] = kH(v)[i] == INT16_MIN ? NAN : kH(v)[i];
                break;
            case KInt:
                f[i] = kI(v)[i] == INT32_MIN ? NAN : kI(v)[i];
                break;
            case KLong:
                f[i] = kJ(v)[i] == INT64_MIN ? NAN : static_cast<double>(kJ(v)[i]);
                break;
            case KReal:
                // Reals and floats are copied as they are, without any null mapping.
                f[i] = kE(v)[i];
                break;
            default:
                f[i] = kF(v)[i];
                break;
            }
        }
        at += v->n;
    }
    return out;
}

void UnionGridSource::sortRows(std::vector<uint32_t> &order, int column, int direction) const {
    // The column's items gathered for the while of the sort, then sorted as
    // the grid sorts a column of its own.
    K v = nullptr;
    // Floats are gathered only where the parts disagree on type; a shared type, column 0 or a
    // non-numeric column falls through to the column copy.
    if (column > 0 && !typeVector(column)) v = numbersAsFloats(*u_, column);
    if (!v) v = u_->columnCopy(column);
    if (!v) return;
    SortRowOrder(order, v, direction);
    // The gathered vector is released with r0 after the sort, whichever path produced it.
    r0(v);
}

// --- server rows -----------------------------------------------------------

ServerRowsModel::ServerRowsModel(const MultiServerRun &run, QObject *parent)
    : QAbstractTableModel(parent), run_(run) {}

void ServerRowsModel::reset() {
    // An empty begin/end reset pair makes views re-read every row after the run's row list has
    // been replaced.
    beginResetModel();
    endResetModel();
}

void ServerRowsModel::rowUpdated(int row) {
    // A row past the current count means rows were added, so the whole model resets instead of
    // signalling one row.
    if (row >= rowCount()) {
        reset();
        return;
    }
    emit dataChanged(index(row, 0), index(row, ServerColumns - 1));
}

int ServerRowsModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : static_cast<int>(run_.rows().size());
}

int ServerRowsModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : ServerColumns;
}

QString ServerRowsModel::cellText(int row, int column) const {
    const MultiServerRun::Row &r = run_.rows()[static_cast<size_t>(row)];
    switch (column) {
    case ColServer:
        return r.target.name;
    case ColState:
        return MultiServerRun::stateText(r.state);
    case ColRoundtrip:
        return r.roundtripMs >= 0 ? FormatRoundtrip(r.roundtripMs) : QString();
    case ColCount:
        return r.count >= 0 ? QString::number(r.count) : QString();
    case ColError:
        return r.error;
    default:
        return QString();
    }
}

QVariant ServerRowsModel::data(const QModelIndex &index, int role) const {
    // Rows beyond the run's list give no data. The Error column's tooltip repeats its text, so
    // long errors can be read in full.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    if (role == Qt::DisplayRole) return cellText(index.row(), index.column());
    if (role == Qt::ToolTipRole && index.column() == ColError) return cellText(index.row(), index.column());
    if (role == Qt::ForegroundRole && index.column() == ColState) {
        using S = MultiServerRun::State;
        const S s = run_.rows()[static_cast<size_t>(index.row())].state;
        // The failure states are drawn red in the State column; all other states keep the default
        // color.
        if (s == S::QError || s == S::ConnectFailed || s == S::TimedOut || s == S::Broken)
            return QBrush(QColor(200, 30, 30));
    }
    if (role == Qt::TextAlignmentRole && (index.column() == ColCount || index.column() == ColRoundtrip))
        return int(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant ServerRowsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return {};
    static const char *const titles[] = {"Server", "State", "Roundtrip", "Count", "Error"};
    // A section outside the five titles gives an empty string rather than reading past the array.
    return section >= 0 && section < ServerColumns ? QString::fromLatin1(titles[section]) : QString();
}

// --- the pane --------------------------------------------------------------

QString CServersPane::hint() {
    return QStringLiteral("Select servers or folders in the Server View and run \"Execute on Selected "
                          "Servers\" (Query menu) to query them all at once.");
}

CServersPane::CServersPane(QWidget *parent) : QDockWidget(QStringLiteral("Servers"), parent) {
    setObjectName(QStringLiteral("ServersPane"));
    auto *body = new QWidget(this);
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(2, 2, 2, 2);
    // The header shows the usage hint until a run replaces it with state counts.
    header_ = new QLabel(hint(), body);
    header_->setWordWrap(true);
    layout->addWidget(header_);

    auto *split = new QSplitter(Qt::Vertical, body);
    servers_ = new QTableView(split);
    servers_->setObjectName(QStringLiteral("serverRows"));
    // The model keeps a reference to run_ and reads the run's rows on each call, so it holds no
    // copy of its own.
    serverModel_ = new ServerRowsModel(run_, this);
    servers_->setModel(serverModel_);
    servers_->setSelectionBehavior(QAbstractItemView::SelectRows);
    servers_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    servers_->horizontalHeader()->setStretchLastSection(true);
    servers_->verticalHeader()->hide();
    servers_->setContextMenuPolicy(Qt::CustomContextMenu);

    auto *lower = new QWidget(split);
    auto *lowerLayout = new QVBoxLayout(lower);
    lowerLayout->setContentsMargins(0, 0, 0, 0);
    unionNote_ = new QLabel(lower);
    unionNote_->setWordWrap(true);
    lowerLayout->addWidget(unionNote_);
    union_ = new COutputTable(lower);
    union_->setObjectName(QStringLiteral("combined"));
    lowerLayout->addWidget(union_, 1);
    split->addWidget(servers_);
    split->addWidget(lower);
    layout->addWidget(split, 1);
    setWidget(body);

    connect(&run_, &MultiServerRun::rowChanged, this, &CServersPane::rowChanged);
    connect(&run_, &MultiServerRun::finished, this, &CServersPane::finished);
    connect(servers_, &QTableView::doubleClicked, this,
            [this](const QModelIndex &i) { showInGridView(i.row()); });
    connect(servers_, &QTableView::customContextMenuRequested, this, [this](const QPoint &pos) {
        QMenu menu(this);
        const QModelIndex at = servers_->indexAt(pos);
        QAction *show = menu.addAction(QStringLiteral("Show in Grid View"));
        // Show is enabled only for a row that holds a value; Compare needs exactly two selected
        // rows.
        show->setEnabled(at.isValid() && run_.rows()[static_cast<size_t>(at.row())].value);
        QAction *cmp = menu.addAction(QStringLiteral("Compare"));
        cmp->setEnabled(servers_->selectionModel()->selectedRows().size() == 2);
        // The pane may go while the menu is open: act only if it is still here.
        QPointer<CServersPane> self(this);
        QAction *chosen = menu.exec(servers_->viewport()->mapToGlobal(pos));
        if (!self) return;
        // at is the row under the cursor when the menu opened, which is not necessarily a selected
        // row.
        if (chosen == show) showInGridView(at.row());
        if (chosen == cmp) compareSelected();
    });
}

CServersPane::~CServersPane() = default;

void CServersPane::start(std::vector<MultiServerRun::Target> targets, const QString &query) {
    // The previous union is dropped before the run starts, so the grid never shows old results
    // beside new server rows.
    union_->ClearGrid();
    shownUnion_.reset();
    unionNote_->clear();
    // The servers-at-once and query-wrapping settings are read on every start, so a change takes
    // effect from the next run.
    run_.start(std::move(targets), query, GetSettingInt(key::ServersAtOnce),
               GetSettingInt(key::WrapSyncQueries) != 0);
    serverModel_->reset();
    header_->setText(headerText());
    show();
    raise();
}

void CServersPane::abandon() {
    run_.abandon();
}

QString CServersPane::headerText() const {
    using S = MultiServerRun::State;
    // With no rows and no query, no run has been started, so the hint stays in place.
    if (run_.rows().empty() && run_.query().isEmpty()) return hint();
    const int n = static_cast<int>(run_.rows().size());
    QStringList parts;
    // States appear in this fixed order, and only those with a non-zero count are listed. Three
    // servers with two Done and one TimedOut give "3 servers: " followed by the Done part, then
    // the TimedOut part.
    const S states[] = {S::Waiting,       S::Running,  S::Done,   S::QError,
                        S::ConnectFailed, S::TimedOut, S::Broken, S::Abandoned};
    for (S s : states)
        if (int c = run_.count(s)) parts << QStringLiteral("%1 %2").arg(c).arg(MultiServerRun::stateText(s));
    return QStringLiteral("%1 server%2: %3\nQuery: %4")
        .arg(n)
        .arg(n == 1 ? "" : "s", parts.join(QStringLiteral(", ")), run_.query());
}

void CServersPane::rowChanged(int row) {
    serverModel_->rowUpdated(row);
    header_->setText(headerText());
    const MultiServerRun::Row &r = run_.rows()[static_cast<size_t>(row)];
    // Each server's value goes to the history as soon as its row turns Done, before the whole run
    // finishes.
    if (r.state == MultiServerRun::State::Done && r.value && actions_.addToHistory)
        actions_.addToHistory(r.value, resultInfo(row));
}

void CServersPane::finished() {
    header_->setText(headerText());
    std::vector<ServerValue> values;
    std::vector<std::pair<QString, QString>> texts;
    for (const MultiServerRun::Row &r : run_.rows()) {
        // Only Done rows enter the union and the text list, so failed and abandoned servers are
        // left out.
        if (r.state != MultiServerRun::State::Done) continue;
        values.push_back({r.target.name, r.value});
        texts.emplace_back(r.target.name, r.text);
    }
    auto u = std::make_shared<const ResultUnion>(std::move(values));
    shownUnion_ = u;
    CResultInfo info;
    // The server field counts the union's parts rather than every target of the run.
    info.server = QStringLiteral("%1 servers").arg(u->parts().size());
    info.query = run_.query();
    info.size = -1;
    if (u->isTable()) {
        unionNote_->setText(
            QStringLiteral("Combined: %L1 rows from %2 servers").arg(u->rows()).arg(u->parts().size()));
        union_->SetSource(std::make_shared<const UnionGridSource>(u), QStringLiteral("Table"), info);
    } else {
        unionNote_->setText(u->parts().empty()
                                ? QStringLiteral("No server returned a result")
                                : u->problem() + QStringLiteral(": each server's result as text"));
        // With no Done rows, the grid stays as start cleared it and only the note explains why.
        if (!texts.empty())
            union_->SetSource(std::make_shared<const TextRowsSource>(std::move(texts)),
                              QStringLiteral("Table"), info);
    }
    emit runFinished();
}

CResultInfo CServersPane::resultInfo(int row) const {
    const MultiServerRun::Row &r = run_.rows()[static_cast<size_t>(row)];
    CResultInfo info;
    // A negative roundtrip, meaning none was measured, is recorded as 0 in the info.
    info.roundtrip = r.roundtripMs < 0 ? 0 : r.roundtripMs;
    info.size = -1;
    info.replyBytes = r.replyBytes;
    info.server = r.target.name;
    info.query = run_.query();
    // received is in milliseconds since the epoch; it is formatted in UTC with a " GMT" suffix,
    // and the raw value is also kept in receivedMs.
    info.received =
        QDateTime::fromMSecsSinceEpoch(r.received, Qt::UTC).toString(Qt::TextDate) + QStringLiteral(" GMT");
    info.receivedMs = r.received;
    return info;
}

void CServersPane::showInGridView(int row) {
    if (row < 0 || row >= static_cast<int>(run_.rows().size())) return;
    const MultiServerRun::Row &r = run_.rows()[static_cast<size_t>(row)];
    if (r.value && actions_.showInGridView) actions_.showInGridView(r.value, resultInfo(row));
}

bool CServersPane::compareSelected() {
    const QModelIndexList rows = servers_->selectionModel()->selectedRows();
    // Compare needs exactly two selected rows and a compare action. The first row in the selection
    // list is passed as the first side.
    if (rows.size() != 2 || !actions_.compare) return false;
    const MultiServerRun::Row &a = run_.rows()[static_cast<size_t>(rows[0].row())];
    const MultiServerRun::Row &b = run_.rows()[static_cast<size_t>(rows[1].row())];
    // Both rows must hold a value; otherwise nothing opens and false is returned.
    if (!a.value || !b.value) return false;
    actions_.compare(a.target.name, a.value, b.target.name, b.value);
    return true;
}

void CServersPane::exportCsv(const QString &path, std::function<void(bool, const QString &)> done) {
    QString separator = GetSettingString(key::CSVSeparator);
    // An empty separator setting falls back to a comma.
    if (separator.isEmpty()) separator = QStringLiteral(",");
    RowRanges rows;
    // One range covers every grid row, from 0 to rows-1; an empty grid gives no ranges at all.
    if (union_->renderer()->rows() > 0) rows.emplace_back(0, union_->renderer()->rows() - 1);
    // The grid's cells are held in a shared object that the worker thread reads from.
    auto cells = std::make_shared<GridCells>(union_->renderer()->cells());
    QPointer<CServersPane> self(this);
    // The thread is detached. Its outcome comes back through a queued call on the application
    // object, so done runs on the interface thread.
    std::thread([self, path, cells, rows, separator, done]() mutable {
        QString error;
        const bool ok = WriteCsvFile(path, *cells, rows, separator, &error);
        // What the grid showed is let go on the interface thread, as it
        // was taken there.
        QMetaObject::invokeMethod(
            qApp,
            [self, ok, error, done, cells = std::move(cells)]() mutable {
                cells.reset();
                if (done) done(ok, error);
            },
            Qt::QueuedConnection);
    }).detach();
}

QString CServersPane::DumpText() const {
    QString out = headerText() + QStringLiteral("\n");
    out += QStringLiteral("Server\tState\tRoundtrip\tCount\tError\n");
    for (int r = 0; r < serverModel_->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < ServerColumns; ++c) cells << serverModel_->cellText(r, c);
        out += cells.join(QLatin1Char('\t')) + QLatin1Char('\n');
    }
    out += QLatin1Char('\n') + unionNote_->text() + QLatin1Char('\n');
    // The grid's rows as it shows them, its row-number column left out.
    const CKTableRenderer &grid = *union_->renderer();
    // Index columns are skipped, and the kept column numbers drive both the titles and the cells
    // so that the two line up.
    std::vector<int> columns;
    QStringList titles;
    for (int c = 0; c < grid.columnCount(); ++c) {
        if (grid.isIndexColumn(c)) continue;
        columns.push_back(c);
        titles << grid.title(c);
    }
    out += titles.join(QLatin1Char('\t')) + QLatin1Char('\n');
    // Only the first DumpRows rows are written, or fewer when the grid is shorter.
    const int rows = std::min(grid.rows(), DumpRows);
    for (int r = 0; r < rows; ++r) {
        QStringList cells;
        for (int c : columns) cells << grid.cellText(r, c);
        out += cells.join(QLatin1Char('\t')) + QLatin1Char('\n');
    }
    return out;
}

} // namespace tolvex
