#include "results/multi/servers_pane.h"

#include "base/settings.h"
#include "kdb/format_k.h"
#include "kdb/format_roundtrip.h"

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
#include <cmath>
#include <cstring>
#include <thread>

namespace tolvex {

using namespace kdb;

namespace {

constexpr int CellLimit = 150;
constexpr int DumpRows = 1000;

enum ServerColumn { ColServer, ColState, ColRoundtrip, ColCount, ColError, ServerColumns };

template <class T> int cmp(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Floats: nulls (NaN) first, as the grid sorts them.
int cmpFloat(double a, double b) {
    const bool na = std::isnan(a), nb = std::isnan(b);
    if (na || nb) return na == nb ? 0 : (na ? -1 : 1);
    return cmp(a, b);
}

int compareCells(const ResultUnion &u, int64_t r1, int64_t r2, int column) {
    const auto [p1, l1] = u.locate(r1);
    const auto [p2, l2] = u.locate(r2);
    if (column == 0) return cmp(p1, p2);
    K a = u.vector(p1, column);
    K b = u.vector(p2, column);
    if (a->t == b->t) {
        switch (a->t) {
        case KBool:
        case KByte:
        case KChar:
            return cmp(kG(a)[l1], kG(b)[l2]);
        case KShort:
            return cmp(kH(a)[l1], kH(b)[l2]);
        case KInt:
        case KMonth:
        case KDate:
        case KMinute:
        case KSecond:
        case KTime:
            return cmp(kI(a)[l1], kI(b)[l2]);
        case KLong:
        case KTimestamp:
        case KTimespan:
            return cmp(kJ(a)[l1], kJ(b)[l2]);
        case KReal:
            return cmpFloat(kE(a)[l1], kE(b)[l2]);
        case KFloat:
        case KDatetime:
            return cmpFloat(kF(a)[l1], kF(b)[l2]);
        case KSym:
            return std::strcmp(kS(a)[l1], kS(b)[l2]);
        default:
            break;
        }
    }
    const QString ta = FormatK(a, {.element = l1, .limit = 1000});
    const QString tb = FormatK(b, {.element = l2, .limit = 1000});
    return ta.compare(tb);
}

} // namespace

std::vector<int64_t> SortedUnionRows(const ResultUnion &u, int column, bool ascending,
                                     const std::atomic_bool *cancel) {
    std::vector<int64_t> order(static_cast<size_t>(u.rows()));
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int64_t>(i);
    size_t steps = 0;
    std::stable_sort(order.begin(), order.end(), [&](int64_t x, int64_t y) {
        // A cancelled sort finishes at once (the order is then dropped).
        if ((++steps & 0xfffff) == 0 && cancel && cancel->load()) return false;
        const int c = compareCells(u, x, y, column);
        return ascending ? c < 0 : c > 0;
    });
    return order;
}

// --- server rows -----------------------------------------------------------

ServerRowsModel::ServerRowsModel(const MultiServerRun &run, QObject *parent)
    : QAbstractTableModel(parent), run_(run) {}

void ServerRowsModel::reset() {
    beginResetModel();
    endResetModel();
}

void ServerRowsModel::rowUpdated(int row) {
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
    if (!index.isValid() || index.row() >= rowCount()) return {};
    if (role == Qt::DisplayRole) return cellText(index.row(), index.column());
    if (role == Qt::ToolTipRole && index.column() == ColError) return cellText(index.row(), index.column());
    if (role == Qt::ForegroundRole && index.column() == ColState) {
        using S = MultiServerRun::State;
        const S s = run_.rows()[static_cast<size_t>(index.row())].state;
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
    return section >= 0 && section < ServerColumns ? QString::fromLatin1(titles[section]) : QString();
}

// --- the union -------------------------------------------------------------

UnionModel::UnionModel(QObject *parent) : QAbstractTableModel(parent) {}

void UnionModel::setUnion(std::shared_ptr<const ResultUnion> u,
                          std::vector<std::pair<QString, QString>> texts) {
    beginResetModel();
    ++generation_;
    union_ = std::move(u);
    texts_ = std::move(texts);
    order_.reset();
    sortColumn_ = -1;
    sortDirection_ = 0;
    sorting_ = false;
    endResetModel();
}

int UnionModel::rowCount(const QModelIndex &parent) const {
    if (parent.isValid()) return 0;
    if (union_ && union_->isTable()) return static_cast<int>(std::min<int64_t>(union_->rows(), INT_MAX));
    return static_cast<int>(texts_.size());
}

int UnionModel::columnCount(const QModelIndex &parent) const {
    if (parent.isValid()) return 0;
    if (union_ && union_->isTable()) return union_->columnCount();
    return texts_.empty() ? 0 : 2;
}

QStringList UnionModel::titles() const {
    if (union_ && union_->isTable()) return union_->columns();
    return texts_.empty() ? QStringList() : QStringList{QStringLiteral("server"), QStringLiteral("result")};
}

QString UnionModel::cellText(int row, int column) const {
    if (union_ && union_->isTable()) {
        const int64_t r = order_ ? (*order_)[static_cast<size_t>(row)] : row;
        QString s;
        union_->appendCellText(s, r, column, renderSettings(), CellLimit);
        return s;
    }
    if (row < 0 || row >= static_cast<int>(texts_.size())) return QString();
    const auto &t = texts_[static_cast<size_t>(row)];
    return column == 0 ? t.first : t.second;
}

QVariant UnionModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid()) return {};
    if (role == Qt::DisplayRole) return cellText(index.row(), index.column());
    return {};
}

QVariant UnionModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Vertical) return section + 1;
    QString title = titles().value(section);
    if (section == sortColumn_ && sortDirection_ != 0)
        title += sortDirection_ > 0 ? QStringLiteral(" \u25b2") : QStringLiteral(" \u25bc");
    return title;
}

void UnionModel::clickSort(int column) {
    if (!union_ || !union_->isTable() || column < 0 || column >= union_->columnCount()) return;
    int direction = 1;
    if (column == sortColumn_) direction = sortDirection_ == 1 ? -1 : (sortDirection_ == -1 ? 0 : 1);
    const quint64 generation = ++generation_;
    if (direction == 0) {
        beginResetModel();
        order_.reset();
        sortColumn_ = -1;
        sortDirection_ = 0;
        sorting_ = false;
        endResetModel();
        emit sortFinished();
        return;
    }
    // The header shows the new order at once; the rows follow when the
    // worker has made it.
    sortColumn_ = column;
    sortDirection_ = direction;
    sorting_ = true;
    emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
    QPointer<UnionModel> self(this);
    std::thread([self, generation, u = union_, column, direction] {
        auto order = std::make_shared<const std::vector<int64_t>>(SortedUnionRows(*u, column, direction > 0));
        QMetaObject::invokeMethod(
            qApp,
            [self, generation, order] {
                if (!self || self->generation_ != generation) return;
                self->beginResetModel();
                self->order_ = order;
                self->sorting_ = false;
                self->endResetModel();
                emit self->sortFinished();
            },
            Qt::QueuedConnection);
    }).detach();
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
    header_ = new QLabel(hint(), body);
    header_->setWordWrap(true);
    layout->addWidget(header_);

    auto *split = new QSplitter(Qt::Vertical, body);
    servers_ = new QTableView(split);
    servers_->setObjectName(QStringLiteral("serverRows"));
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
    union_ = new QTableView(lower);
    union_->setObjectName(QStringLiteral("combined"));
    unionModel_ = new UnionModel(this);
    union_->setModel(unionModel_);
    union_->horizontalHeader()->setSectionsClickable(true);
    union_->setContextMenuPolicy(Qt::CustomContextMenu);
    lowerLayout->addWidget(union_, 1);
    split->addWidget(servers_);
    split->addWidget(lower);
    layout->addWidget(split, 1);
    setWidget(body);

    connect(&run_, &MultiServerRun::rowChanged, this, &CServersPane::rowChanged);
    connect(&run_, &MultiServerRun::finished, this, &CServersPane::finished);
    connect(servers_, &QTableView::doubleClicked, this,
            [this](const QModelIndex &i) { showInGridView(i.row()); });
    connect(union_->horizontalHeader(), &QHeaderView::sectionClicked, unionModel_, &UnionModel::clickSort);
    connect(unionModel_, &UnionModel::sortFinished, this,
            [this] { unionNote_->setText(unionNote_->text()); });
    connect(servers_, &QTableView::customContextMenuRequested, this, [this](const QPoint &pos) {
        QMenu menu(this);
        const QModelIndex at = servers_->indexAt(pos);
        QAction *show = menu.addAction(QStringLiteral("Show in Grid View"));
        show->setEnabled(at.isValid() && run_.rows()[static_cast<size_t>(at.row())].value);
        QAction *cmp = menu.addAction(QStringLiteral("Compare"));
        cmp->setEnabled(servers_->selectionModel()->selectedRows().size() == 2);
        // The pane may go while the menu is open: act only if it is still here.
        QPointer<CServersPane> self(this);
        QAction *chosen = menu.exec(servers_->viewport()->mapToGlobal(pos));
        if (!self) return;
        if (chosen == show) showInGridView(at.row());
        if (chosen == cmp) compareSelected();
    });
}

CServersPane::~CServersPane() = default;

void CServersPane::start(std::vector<MultiServerRun::Target> targets, const QString &query) {
    unionModel_->setUnion(nullptr, {});
    unionNote_->clear();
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
    if (run_.rows().empty() && run_.query().isEmpty()) return hint();
    const int n = static_cast<int>(run_.rows().size());
    QStringList parts;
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
    if (r.state == MultiServerRun::State::Done && r.value && actions_.addToHistory)
        actions_.addToHistory(r.value, resultInfo(row));
}

void CServersPane::finished() {
    header_->setText(headerText());
    std::vector<ServerValue> values;
    std::vector<std::pair<QString, QString>> texts;
    for (const MultiServerRun::Row &r : run_.rows()) {
        if (r.state != MultiServerRun::State::Done) continue;
        values.push_back({r.target.name, r.value});
        texts.emplace_back(r.target.name, r.text);
    }
    auto u = std::make_shared<const ResultUnion>(std::move(values));
    if (u->isTable()) {
        unionNote_->setText(
            QStringLiteral("Combined: %L1 rows from %2 servers").arg(u->rows()).arg(u->parts().size()));
        unionModel_->setUnion(u, {});
    } else {
        unionNote_->setText(u->parts().empty()
                                ? QStringLiteral("No server returned a result")
                                : u->problem() + QStringLiteral(": each server's result as text"));
        unionModel_->setUnion(u, std::move(texts));
    }
    emit runFinished();
}

CResultInfo CServersPane::resultInfo(int row) const {
    const MultiServerRun::Row &r = run_.rows()[static_cast<size_t>(row)];
    CResultInfo info;
    info.roundtrip = r.roundtripMs < 0 ? 0 : r.roundtripMs;
    info.size = -1;
    info.replyBytes = r.replyBytes;
    info.server = r.target.name;
    info.query = run_.query();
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
    if (rows.size() != 2 || !actions_.compare) return false;
    const MultiServerRun::Row &a = run_.rows()[static_cast<size_t>(rows[0].row())];
    const MultiServerRun::Row &b = run_.rows()[static_cast<size_t>(rows[1].row())];
    if (!a.value || !b.value) return false;
    actions_.compare(a.target.name, a.value, b.target.name, b.value);
    return true;
}

void CServersPane::exportCsv(const QString &path, std::function<void(bool, const QString &)> done) {
    auto u = unionModel_->resultUnion();
    std::vector<std::pair<QString, QString>> texts;
    for (int r = 0; r < unionModel_->rowCount(); ++r)
        if (!u || !u->isTable()) texts.emplace_back(unionModel_->cellText(r, 0), unionModel_->cellText(r, 1));
    QString sep = GetSettingString(key::CSVSeparator);
    if (sep.isEmpty()) sep = QStringLiteral(",");
    QPointer<CServersPane> self(this);
    std::thread([self, path, u, texts, sep = sep.at(0), done] {
        QSaveFile f(path);
        bool ok = f.open(QIODevice::WriteOnly);
        if (ok && u && u->isTable()) {
            // Written a block of rows at a time: memory stays small.
            const int64_t rows = u->rows();
            QString block;
            RenderSettings plain = renderSettings();
            plain.NumberLocaleFormat = false;
            auto field = [sep](QString &out, const QString &text) {
                const bool quote = text.contains(sep) || text.contains(QLatin1Char('"')) ||
                                   text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
                if (!quote) {
                    out += text;
                    return;
                }
                QString q = text;
                q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
                out += QLatin1Char('"') + q + QLatin1Char('"');
            };
            for (int c = 0; c < u->columnCount(); ++c) {
                if (c) block += sep;
                field(block, u->columns()[c]);
            }
            block += QLatin1Char('\n');
            QString cell;
            for (int64_t r = 0; r < rows && ok; ++r) {
                for (int c = 0; c < u->columnCount(); ++c) {
                    if (c) block += sep;
                    cell.clear();
                    u->appendCellText(cell, r, c, plain);
                    field(block, cell);
                }
                block += QLatin1Char('\n');
                if (block.size() > (1 << 19) || r + 1 == rows) {
                    ok = f.write(block.toUtf8()) >= 0;
                    block.clear();
                }
            }
            if (rows == 0) ok = f.write(block.toUtf8()) >= 0;
        } else if (ok) {
            QString out = QStringLiteral("server") + sep + QStringLiteral("result\n");
            for (const auto &[server, text] : texts) out += server + sep + text + QLatin1Char('\n');
            ok = f.write(out.toUtf8()) >= 0;
        }
        const QString error = f.errorString();
        ok = ok && f.commit();
        const QString why = ok ? QString() : (f.errorString().isEmpty() ? error : f.errorString());
        QMetaObject::invokeMethod(
            qApp,
            [self, ok, why, done] {
                if (done) done(ok, why);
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
    out += unionModel_->titles().join(QLatin1Char('\t')) + QLatin1Char('\n');
    const int rows = std::min(unionModel_->rowCount(), DumpRows);
    for (int r = 0; r < rows; ++r) {
        QStringList cells;
        for (int c = 0; c < unionModel_->columnCount(); ++c) cells << unionModel_->cellText(r, c);
        out += cells.join(QLatin1Char('\t')) + QLatin1Char('\n');
    }
    return out;
}

} // namespace tolvex
