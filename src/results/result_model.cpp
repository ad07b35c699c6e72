#include "results/result_model.h"

#include "base/settings.h"
#include "kdb/format_k.h"
#include "results/output_table_hooks.h"

#include <QBrush>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>

namespace tolvex {

using namespace kdb;

namespace {

const QString kKeyPrefix = QStringLiteral("\u00a9\u00ac ");

// Number of items of a list-like value (vectors, general lists,
// enumerations); 1 for anything else.
int64_t itemCount(K x) {
    if (!x) return 0;
    if (x->t >= 0 && x->t < 77) return x->n;
    return 1;
}

QString elementText(K vector, int64_t index, int limit) {
    return FormatK(vector, {.element = index, .limit = limit});
}

QString wholeText(K value) {
    QString text = FormatK(value);
    if (text.startsWith(QLatin1String("enlist "))) text.remove(0, 7);
    return text;
}

// Typed comparisons of two underlying rows, "a before b".
template <class T> struct NumericLess {
    const T *v;
    bool operator()(uint32_t a, uint32_t b) const { return v[a] < v[b]; }
};
struct ByteLess {
    const uint8_t *v;
    bool operator()(uint32_t a, uint32_t b) const { return v[a] < v[b]; }
};
template <class T> struct FloatLess {
    const T *v;
    // A null (NaN) comes before every number; two nulls are equal.
    bool operator()(uint32_t a, uint32_t b) const {
        const T x = v[a], y = v[b];
        if (std::isnan(x)) return !std::isnan(y);
        return !std::isnan(y) && x < y;
    }
};
struct GuidLess {
    const Guid *v;
    bool operator()(uint32_t a, uint32_t b) const { return std::memcmp(v[a].b, v[b].b, 16) < 0; }
};
struct SymbolLess {
    char *const *v;
    bool operator()(uint32_t a, uint32_t b) const {
        const char *x = v[a] ? v[a] : "";
        const char *y = v[b] ? v[b] : "";
        return std::strcmp(x, y) < 0; // strcmp compares unsigned bytes
    }
};
// General lists: byte-like vectors of the same type bytewise, everything
// else by its text (made once per row, only for the rows that need it).
struct MixedLess {
    K const *v;
    std::vector<std::optional<std::u16string>> *texts;
    static bool byteLike(K x) { return x->t == KBool || x->t == KByte || x->t == KChar; }
    const std::u16string &text(uint32_t row) const {
        auto &slot = (*texts)[row];
        if (!slot) {
            const QString t = wholeText(v[row]);
            slot.emplace(reinterpret_cast<const char16_t *>(t.utf16()), static_cast<size_t>(t.size()));
        }
        return *slot;
    }
    bool operator()(uint32_t a, uint32_t b) const {
        K x = v[a], y = v[b];
        if (!x || !y) return !x && y;
        if (x->t == y->t && byteLike(x)) {
            const size_t n = static_cast<size_t>(std::min(x->n, y->n));
            const int c = n ? std::memcmp(kG(x), kG(y), n) : 0;
            if (c) return c < 0;
            return x->n < y->n;
        }
        return text(a) < text(b);
    }
};

template <class Less> void stableSort(std::vector<uint32_t> &order, Less less, int direction, int64_t count) {
    const int64_t rows = static_cast<int64_t>(order.size());
    if (count >= rows) {
        if (direction > 0)
            std::stable_sort(order.begin(), order.end(), less);
        else
            std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return less(b, a); });
        return;
    }
    // A column shorter than the table: its missing rows come first.
    auto guarded = [&](uint32_t a, uint32_t b) {
        const bool ia = a < count, ib = b < count;
        if (!ia || !ib) return !ia && ib;
        return less(a, b);
    };
    if (direction > 0)
        std::stable_sort(order.begin(), order.end(), guarded);
    else
        std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return guarded(b, a); });
}

} // namespace

int ColumnType(K vector) {
    return vector ? vector->t : 0;
}

CKTableRenderer::CKTableRenderer(QObject *parent) : QAbstractTableModel(parent) {
    refreshSettings();
}

CKTableRenderer::~CKTableRenderer() {
    // Tables first: the owner may be what keeps their parts alive elsewhere.
    valueTable_.reset();
    keyTable_.reset();
    owner_.reset();
}

void CKTableRenderer::refreshSettings() {
    cellLimit_ = GetSettingInt(key::QCellCharsLimit);
    odd_ = GridColour(QLatin1String(kOddRowsBackground));
    even_ = GridColour(QLatin1String(kEvenRowsBackground));
    keyOdd_ = GridColour(QLatin1String(kKeyOddRowsBackground));
    keyEven_ = GridColour(QLatin1String(kKeyEvenRowsBackground));
}

void CKTableRenderer::clear() {
    beginResetModel();
    rows_ = 0;
    titles_.clear();
    columns_.clear();
    keyColumns_ = 0;
    indexColumn_ = false;
    order_ = {};
    sortColumn_ = -1;
    sortDirection_ = 0;
    sortVector_ = nullptr;
    KResult value = std::move(valueTable_), key = std::move(keyTable_), owner = std::move(owner_);
    endResetModel();
    // Tables first: the owner may be what keeps their parts alive elsewhere.
    value.reset();
    key.reset();
    owner.reset();
}

void CKTableRenderer::setOwner(K owner) {
    if (owner == owner_.get()) return;
    owner_ = HoldGridValue(owner); // the old one goes here
}

void CKTableRenderer::addTable(K table, const QString &label, K owner, const CResultInfo &info) {
    if (!table || table->t != KTable) return;
    refreshSettings();
    const bool wantIndex = GetSettingInt(key::AddHashColumn) != 0;
    const int kind = GetSettingInt(key::QColNI) != 0 ? 1 : 0;

    beginResetModel();
    info_ = info;
    busy_ = true;
    setOwner(owner);
    const bool asValue = bool(keyTable_);
    KResult released;
    if (asValue) {
        released = std::move(valueTable_);
        valueTable_ = HoldGridValue(table);
        // Drop the columns of an earlier value table.
        columns_.resize(static_cast<size_t>(keyColumns_));
        titles_ = titles_.mid(0, keyColumns_ + (indexColumn_ ? 1 : 0));
        for (int c = indexColumn_ ? 1 : 0; c < titles_.size(); ++c)
            if (!titles_[c].startsWith(kKeyPrefix)) titles_[c].prepend(kKeyPrefix);
        for (auto &col : columns_) col.key = true;
    } else {
        keyTable_ = HoldGridValue(table);
        indexColumn_ = wantIndex;
        indexKind_ = kind;
        titles_.clear();
        columns_.clear();
        if (indexColumn_) titles_ << (indexKind_ == 0 ? QStringLiteral("#") : QStringLiteral("#i"));
    }
    K names = tableColumnNames(table);
    K values = tableColumns(table);
    const int64_t n = itemCount(names);
    for (int64_t i = 0; i < n; ++i) {
        QString title = names->t == KSym ? QString::fromUtf8(kS(names)[i]) : elementText(names, i, 0);
        titles_ << title;
        K vector = (values->t == KMixed && i < values->n) ? kK(values)[i] : nullptr;
        columns_.push_back(Column{vector, false});
    }
    if (!asValue) keyColumns_ = static_cast<int>(columns_.size());

    // Rows come from the key table's first column.
    K first = columns_.empty() ? nullptr : columns_.front().vector;
    QString shownLabel = label;
    if (first && first->t >= 0 && first->t < 20) {
        rows_ = static_cast<int>(std::min<int64_t>(first->n, INT_MAX));
    } else {
        rows_ = first ? 1 : 0;
        if (first) shownLabel += QStringLiteral("(Quirked)");
    }
    order_ = {};
    sortColumn_ = -1;
    sortDirection_ = 0;
    sortVector_ = nullptr;
    busy_ = false;
    label_ = shownLabel;
    endResetModel();
    released.reset();
}

QString CKTableRenderer::displayLabel() const {
    return label_ + QLatin1Char(':') + QString::number(rows_);
}

bool CKTableRenderer::isKeyColumn(int column) const {
    if (!valueTable_) return false;
    const int d = column - (indexColumn_ ? 1 : 0);
    return d >= 0 && d < keyColumns_;
}

K CKTableRenderer::vectorForDataColumn(int d) const {
    if (d < 0 || d >= static_cast<int>(columns_.size())) return nullptr;
    return columns_[static_cast<size_t>(d)].vector;
}

K CKTableRenderer::columnVector(int column) const {
    return vectorForDataColumn(column - (indexColumn_ ? 1 : 0));
}

QString CKTableRenderer::cellText(int displayRow, int column) const {
    if (busy_ || displayRow < 0 || displayRow >= rows_) return QString();
    const int u = underlyingRow(displayRow);
    if (isIndexColumn(column)) return QString::number(indexKind_ == 0 ? displayRow : u);
    K vector = columnVector(column);
    if (!vector || u >= itemCount(vector)) return QString();
    if (cellLimit_ < 0) return QString();
    return elementText(vector, u, cellLimit_);
}

QColor CKTableRenderer::cellColour(int displayRow, int column) const {
    if (isIndexColumn(column)) return even_;
    const bool odd = displayRow % 2 != 0;
    if (isKeyColumn(column)) return odd ? keyOdd_ : keyEven_;
    return odd ? odd_ : even_;
}

K CKTableRenderer::cellValue(int displayRow, int column) const {
    if (busy_ || displayRow < 0 || displayRow >= rows_ || isIndexColumn(column)) return nullptr;
    K vector = columnVector(column);
    if (!vector || vector->t != KMixed) return nullptr;
    const int u = underlyingRow(displayRow);
    if (u >= vector->n) return nullptr;
    return kK(vector)[u];
}

bool CKTableRenderer::clickSort(int column) {
    if (column < 0 || column >= columnCount() || isIndexColumn(column)) return false;
    int direction;
    if (column == sortColumn_)
        direction = sortDirection_ == 0 ? 1 : sortDirection_ == 1 ? -1 : 0;
    else
        direction = 1;
    K vector = columnVector(column);
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    sortColumn_ = column;
    sortDirection_ = direction;
    sortVector_ = vector;
    if (order_.empty()) {
        order_.resize(static_cast<size_t>(rows_));
        for (uint32_t i = 0; i < static_cast<uint32_t>(rows_); ++i) order_[i] = i;
    }
    if (direction == 0) {
        for (uint32_t i = 0; i < static_cast<uint32_t>(rows_); ++i) order_[i] = i;
    } else if (vector) {
        sortOrder(vector, direction);
    }
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    return true;
}

void CKTableRenderer::sortOrder(K v, int direction) {
    const int64_t n = itemCount(v);
    switch (v->t) {
    case KBool:
    case KByte:
    case KChar:
        stableSort(order_, ByteLess{kG(v)}, direction, n);
        break;
    case KGuid:
        stableSort(order_, GuidLess{kU(v)}, direction, n);
        break;
    case KShort:
        stableSort(order_, NumericLess<int16_t>{kH(v)}, direction, n);
        break;
    case KInt:
    case KMonth:
    case KDate:
    case KMinute:
    case KSecond:
    case KTime:
        stableSort(order_, NumericLess<int32_t>{kI(v)}, direction, n);
        break;
    case KLong:
    case KTimestamp:
    case KTimespan:
        stableSort(order_, NumericLess<int64_t>{kJ(v)}, direction, n);
        break;
    case KReal:
        stableSort(order_, FloatLess<float>{kE(v)}, direction, n);
        break;
    case KFloat:
    case KDatetime:
        stableSort(order_, FloatLess<double>{kF(v)}, direction, n);
        break;
    case KSym:
        stableSort(order_, SymbolLess{kS(v)}, direction, n);
        break;
    case KMixed: {
        std::vector<std::optional<std::u16string>> texts(static_cast<size_t>(std::min<int64_t>(n, rows_)));
        stableSort(order_, MixedLess{kK(v), &texts}, direction, static_cast<int64_t>(texts.size()));
        break;
    }
    default:
        break; // other types keep their order
    }
}

int CKTableRenderer::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : rows_;
}

int CKTableRenderer::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : static_cast<int>(titles_.size());
}

QVariant CKTableRenderer::data(const QModelIndex &index, int role) const {
    if (!index.isValid()) return {};
    switch (role) {
    case Qt::DisplayRole:
        return cellText(index.row(), index.column());
    case Qt::BackgroundRole:
        return QBrush(cellColour(index.row(), index.column()));
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    default:
        return {};
    }
}

QVariant CKTableRenderer::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) return {};
    if (role == Qt::DisplayRole) return titles_.value(section);
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    return {};
}

} // namespace tolvex
