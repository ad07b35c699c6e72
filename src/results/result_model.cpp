/*
 * Backs the results grid: a flat table model over either a kdb table held by K pointers or a
 * GridSource that answers for itself. All a cell needs (columns, titles, row order, colours, cell
 * limit) lives in a GridCells value, so cells() can hand out a copy for work that outlives the
 * next change. CKTableRenderer fills that value through addTable or setSource, each time inside a
 * model reset. A second addTable while a key table is held adds a value table whose columns follow
 * the key columns. Sorting never moves data: clickSort builds a vector of underlying row numbers
 * in display order, shared with copies.
 */
#include "results/result_model.h"

#include "base/settings.h"
#include "kdb/format_k.h"
#include "kdb/render_settings.h"
#include "results/output_table_hooks.h"

#include <QBrush>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace tolvex {

using namespace kdb;

namespace {

// Marker put before key-column titles once a value table joins them; the startsWith check keeps it
// from being added twice.
const QString kKeyPrefix = QStringLiteral("\u00a9\u00ac ");

// Number of items of a list-like value (vectors, general lists,
// enumerations); 1 for anything else.
int64_t itemCount(K x) {
    if (!x) return 0;
    // Types 0 to 76 carry a length in n; atoms, tables and dictionaries count as one.
    if (x->t >= 0 && x->t < 77) return x->n;
    return 1;
}

QString elementText(K vector, int64_t index, int limit) {
    return FormatK(vector, {.element = index, .limit = limit});
}

// A general-list cell's sort key: its whole-value text without a leading
// "enlist ", cut to GeneralListSortChars characters so that a comparison
// costs the same however big the cell is.
QString sortKeyText(K value) {
    // Asks for 7 extra characters so the text still fills GeneralListSortChars after "enlist " is
    // dropped.
    QString text = FormatK(value, {.limit = GeneralListSortChars + 7});
    if (text.startsWith(QLatin1String("enlist "))) text.remove(0, 7);
    if (text.size() > GeneralListSortChars) text.truncate(GeneralListSortChars);
    return text;
}

// Typed comparisons of two underlying rows, "a before b".
template <class T> struct NumericLess {
    const T *v;
    // Comparators take underlying row numbers and read the column at those rows.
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
        // NaN sorts before every number and equal to another NaN, which keeps the ordering strict
        // and weak, as stable_sort requires.
        if (std::isnan(x)) return !std::isnan(y);
        return !std::isnan(y) && x < y;
    }
};
struct GuidLess {
    const Guid *v;
    bool operator()(uint32_t a, uint32_t b) const { return std::memcmp(v[a].b, v[b].b, 16) < 0; }
};
// Symbols: each distinct symbol is ranked once by its bytes (strcmp
// compares unsigned bytes), then the rows sort by rank.
std::vector<uint32_t> symbolRanks(char *const *v, int64_t n) {
    std::unordered_map<const char *, uint32_t> index;
    std::vector<const char *> distinct;
    std::vector<uint32_t> ranks(static_cast<size_t>(n));
    const char *last = nullptr;
    uint32_t lastIndex = 0;
    for (int64_t i = 0; i < n; ++i) {
        // A null pointer is ranked as the empty symbol.
        const char *x = v[i] ? v[i] : "";
        // Neighbouring rows with the same pointer reuse the last lookup, which saves work on
        // sorted or repetitive columns.
        if (x != last || i == 0) {
            // Keyed by pointer: each new pointer gets the next number in order of first
            // appearance.
            auto [it, added] = index.try_emplace(x, static_cast<uint32_t>(distinct.size()));
            if (added) distinct.push_back(x);
            last = x;
            lastIndex = it->second;
        }
        ranks[static_cast<size_t>(i)] = lastIndex;
    }
    std::vector<uint32_t> byText(distinct.size());
    for (uint32_t i = 0; i < byText.size(); ++i) byText[i] = i;
    std::sort(byText.begin(), byText.end(),
              [&](uint32_t a, uint32_t b) { return std::strcmp(distinct[a], distinct[b]) < 0; });
    // Equal texts (symbols not interned alike) share a rank.
    std::vector<uint32_t> rankOf(distinct.size());
    uint32_t rank = 0;
    for (size_t i = 0; i < byText.size(); ++i) {
        // Example: rows b,a,b get first-seen numbers 0,1,0; sorted by text, a ranks 0 and b ranks
        // 1, so the rows get ranks 1,0,1.
        if (i > 0 && std::strcmp(distinct[byText[i - 1]], distinct[byText[i]]) != 0) ++rank;
        rankOf[byText[i]] = rank;
    }
    for (uint32_t &r : ranks) r = rankOf[r];
    return ranks;
}
// General lists: byte-like vectors of the same type bytewise, everything
// else by its text (made once per row, only for the rows that need it).
struct MixedLess {
    K const *v;
    std::vector<std::optional<std::u16string>> *texts;
    static bool byteLike(K x) { return x->t == KBool || x->t == KByte || x->t == KChar; }
    const std::u16string &text(uint32_t row) const {
        auto &slot = (*texts)[row];
        // A row's text is made at its first comparison and kept for the rest of the sort.
        if (!slot) {
            const QString t = sortKeyText(v[row]);
            slot.emplace(reinterpret_cast<const char16_t *>(t.utf16()), static_cast<size_t>(t.size()));
        }
        return *slot;
    }
    bool operator()(uint32_t a, uint32_t b) const {
        K x = v[a], y = v[b];
        // A null item comes first; two nulls are equal.
        if (!x || !y) return !x && y;
        if (x->t == y->t && byteLike(x)) {
            const size_t n = static_cast<size_t>(std::min(x->n, y->n));
            // The common prefix is compared as bytes; on a tie the shorter list comes first.
            const int c = n ? std::memcmp(kG(x), kG(y), n) : 0;
            if (c) return c < 0;
            return x->n < y->n;
        }
        // Everything else, including byte-like lists of different types, compares by sort-key text
        // as UTF-16 code units.
        return text(a) < text(b);
    }
};

template <class Less> void stableSort(std::vector<uint32_t> &order, Less less, int direction, int64_t count) {
    const int64_t rows = static_cast<int64_t>(order.size());
    // When every row has a value in the column this is a plain stable sort; descending swaps the
    // arguments.
    if (count >= rows) {
        if (direction > 0)
            std::stable_sort(order.begin(), order.end(), less);
        else
            std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return less(b, a); });
        return;
    }
    // A column shorter than the table: its missing rows come first.
    auto guarded = [&](uint32_t a, uint32_t b) {
        // Rows at or past count have no value and sort first ascending; because descending swaps
        // the arguments, they go last there. Stability keeps ties in their previous order.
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
    // A missing column counts as type 0.
    return vector ? vector->t : 0;
}

// ---------------------------------------------------------------------------
// GridCells
// ---------------------------------------------------------------------------

bool GridCells::isKeyColumn(int column) const {
    // Key columns exist only for a keyed table, that is, once a value table has been added.
    if (!valueTable_) return false;
    const int d = dataColumn(column);
    return d >= 0 && d < keyColumns_;
}

K GridCells::columnVector(int column) const {
    const int d = dataColumn(column);
    // Any column outside columns_ gives null.
    if (d < 0 || d >= static_cast<int>(columns_.size())) return nullptr;
    return columns_[static_cast<size_t>(d)];
}

K GridCells::typeVector(int column) const {
    // Without a source, the column's own vector gives the type; with one, the source is asked by
    // data column.
    if (!source_) return columnVector(column);
    const int d = dataColumn(column);
    return d >= 0 && d < columnCount() ? source_->typeVector(d) : nullptr;
}

void GridCells::appendCellText(QString &out, int displayRow, int column, const RenderSettings &render) const {
    if (displayRow < 0 || displayRow >= rows_) return;
    const int u = underlyingRow(displayRow);
    if (isIndexColumn(column)) {
        // Kind 0 numbers rows as shown; kind 1 numbers them by underlying row, so the number stays
        // with its row through a sort.
        out += QString::number(indexKind_ == 0 ? displayRow : u);
        return;
    }
    if (source_) {
        // A negative cell limit leaves the cell empty.
        if (cellLimit_ >= 0) source_->appendCellText(out, u, dataColumn(column), render, cellLimit_);
        return;
    }
    K vector = columnVector(column);
    // Rows past the end of a shorter column, and missing columns, stay empty.
    if (!vector || u >= itemCount(vector) || cellLimit_ < 0) return;
    AppendElementText(out, vector, u, cellLimit_, render);
}

void GridCells::appendCellText(QString &out, int displayRow, int column) const {
    appendCellText(out, displayRow, column, render_);
}

QString GridCells::cellText(int displayRow, int column) const {
    QString out;
    appendCellText(out, displayRow, column, render_);
    return out;
}

QColor GridCells::cellColour(int displayRow, int column) const {
    // The index column always takes the even-row colour; a source's marked cells win over the row
    // stripes.
    if (isIndexColumn(column)) return even_;
    if (source_ && displayRow >= 0 && displayRow < rows_ &&
        source_->isMarked(underlyingRow(displayRow), dataColumn(column)))
        return marked_;
    const bool odd = displayRow % 2 != 0;
    if (isKeyColumn(column)) return odd ? keyOdd_ : keyEven_;
    return odd ? odd_ : even_;
}

// ---------------------------------------------------------------------------
// CKTableRenderer
// ---------------------------------------------------------------------------

CKTableRenderer::CKTableRenderer(QObject *parent) : QAbstractTableModel(parent) {
    // The marked colour is fixed; the other colours come from settings.
    s_.marked_ = QColor(255, 214, 140);
    refreshSettings();
}

CKTableRenderer::~CKTableRenderer() {
    // Tables first: the owner may be what keeps their parts alive elsewhere.
    s_.valueTable_.reset();
    s_.keyTable_.reset();
    owner_.reset();
}

// The cell limit and row colours as the settings have them now.
void CKTableRenderer::readLook() {
    s_.cellLimit_ = GetSettingInt(key::QCellCharsLimit);
    s_.odd_ = GridColour(QLatin1String(kOddRowsBackground));
    s_.even_ = GridColour(QLatin1String(kEvenRowsBackground));
    s_.keyOdd_ = GridColour(QLatin1String(kKeyOddRowsBackground));
    s_.keyEven_ = GridColour(QLatin1String(kKeyEvenRowsBackground));
}

void CKTableRenderer::refreshSettings() {
    readLook();
    // Repaints every cell's text and colours; an empty grid has no valid corner index to pass.
    if (rowCount() > 0 && columnCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1),
                         {Qt::DisplayRole, Qt::BackgroundRole, Qt::ForegroundRole});
}

void CKTableRenderer::clear() {
    beginResetModel();
    // The values are moved out and released only after endResetModel, so the K objects stay alive
    // until the reset is finished.
    KResult value = std::move(s_.valueTable_), key = std::move(s_.keyTable_), owner = std::move(owner_);
    std::shared_ptr<const GridSource> source = std::move(s_.source_);
    s_.source_.reset();
    s_.rows_ = 0;
    s_.titles_.clear();
    s_.columns_.clear();
    s_.keyColumns_ = 0;
    s_.indexColumn_ = false;
    s_.order_.reset();
    sortColumn_ = -1;
    sortDirection_ = 0;
    endResetModel();
    // Tables first: the owner may be what keeps their parts alive elsewhere.
    value.reset();
    key.reset();
    owner.reset();
    source.reset();
}

void CKTableRenderer::setSource(std::shared_ptr<const GridSource> source, const QString &label,
                                const CResultInfo &info) {
    // Starts from an empty grid; a null source leaves it empty.
    clear();
    if (!source) return;
    beginResetModel();
    readLook();
    s_.info_ = info;
    s_.source_ = std::move(source);
    // The index column and its kind are read from settings at each load; its title is "#" or "#i".
    s_.indexColumn_ = GetSettingInt(key::AddHashColumn) != 0;
    s_.indexKind_ = GetSettingInt(key::QColNI) != 0 ? 1 : 0;
    if (s_.indexColumn_) s_.titles_ << (s_.indexKind_ == 0 ? QStringLiteral("#") : QStringLiteral("#i"));
    s_.titles_ << s_.source_->titles();
    // A negative row count from the source shows as no rows.
    s_.rows_ = std::max(0, s_.source_->rows());
    label_ = label;
    endResetModel();
}

void CKTableRenderer::setOwner(K owner) {
    if (owner == owner_.get()) return;
    // Assigning releases the old owner; the same owner again is kept without being held anew.
    owner_ = HoldGridValue(owner); // the old one goes here
}

void CKTableRenderer::addTable(K table, const QString &label, K owner, const CResultInfo &info) {
    // Only tables are taken; anything else leaves the grid unchanged.
    if (!table || table->t != KTable) return;
    const bool wantIndex = GetSettingInt(key::AddHashColumn) != 0;
    const int kind = GetSettingInt(key::QColNI) != 0 ? 1 : 0;

    beginResetModel();
    readLook();
    s_.info_ = info;
    // cellText and cellValue answer empty while the columns are being replaced.
    busy_ = true;
    setOwner(owner);
    // With a key table already held, this table is the value table of a keyed table; otherwise it
    // starts a new grid.
    const bool asValue = bool(s_.keyTable_);
    KResult released;
    if (asValue) {
        // The old value table stays alive until after the reset ends.
        released = std::move(s_.valueTable_);
        s_.valueTable_ = HoldGridValue(table);
        // Drop the columns of an earlier value table.
        s_.columns_.resize(static_cast<size_t>(s_.keyColumns_));
        // Keeps the index title and the key titles, and marks each key title.
        s_.titles_ = s_.titles_.mid(0, s_.keyColumns_ + (s_.indexColumn_ ? 1 : 0));
        for (int c = s_.indexColumn_ ? 1 : 0; c < s_.titles_.size(); ++c)
            if (!s_.titles_[c].startsWith(kKeyPrefix)) s_.titles_[c].prepend(kKeyPrefix);
    } else {
        s_.source_.reset();
        s_.keyTable_ = HoldGridValue(table);
        s_.indexColumn_ = wantIndex;
        s_.indexKind_ = kind;
        s_.titles_.clear();
        s_.columns_.clear();
        if (s_.indexColumn_) s_.titles_ << (s_.indexKind_ == 0 ? QStringLiteral("#") : QStringLiteral("#i"));
    }
    K names = tableColumnNames(table);
    K values = tableColumns(table);
    const int64_t n = itemCount(names);
    for (int64_t i = 0; i < n; ++i) {
        // Symbol column names are used as they are; other kinds are formatted.
        QString title = names->t == KSym ? QString::fromUtf8(kS(names)[i]) : elementText(names, i, 0);
        s_.titles_ << title;
        // Columns come from a general list of column vectors; any other layout gives null columns,
        // which show as empty cells.
        K vector = (values->t == KMixed && i < values->n) ? kK(values)[i] : nullptr;
        s_.columns_.push_back(vector);
    }
    // Only the first call sets the key-column count, so columns past it are value columns.
    if (!asValue) s_.keyColumns_ = static_cast<int>(s_.columns_.size());

    // Rows come from the key table's first column.
    K first = s_.columns_.empty() ? nullptr : s_.columns_.front();
    QString shownLabel = label;
    // The first column is always a key column. If it is list-typed, its length gives the row
    // count, clamped to INT_MAX; otherwise the grid shows one row and "(Quirked)" is added to the
    // label.
    if (first && first->t >= 0 && first->t < 20) {
        s_.rows_ = static_cast<int>(std::min<int64_t>(first->n, INT_MAX));
    } else {
        s_.rows_ = first ? 1 : 0;
        if (first) shownLabel += QStringLiteral("(Quirked)");
    }
    // A new table starts unsorted.
    s_.order_.reset();
    sortColumn_ = -1;
    sortDirection_ = 0;
    busy_ = false;
    label_ = shownLabel;
    endResetModel();
    released.reset();
}

QString CKTableRenderer::displayLabel() const {
    // Example: label "t" with 42 rows gives "t:42".
    return label_ + QLatin1Char(':') + QString::number(s_.rows_);
}

QString CKTableRenderer::cellText(int displayRow, int column) const {
    if (busy_) return QString();
    QString out;
    // Uses the render settings current at each call.
    s_.appendCellText(out, displayRow, column, tolvex::renderSettings());
    return out;
}

GridCells CKTableRenderer::cells() const {
    // A copy of the state with the current render settings; the row order is shared, not copied,
    // which clickSort checks for.
    GridCells c = s_;
    c.render_ = tolvex::renderSettings();
    return c;
}

QColor CKTableRenderer::TextColourOn(const QColor &background) {
    // Relative luminance (sRGB weights) decides; the threshold sits where
    // black and white text have the same contrast.
    const double l = 0.2126 * background.redF() + 0.7152 * background.greenF() + 0.0722 * background.blueF();
    // Example: white (l = 1) gets black text, pure blue (l ≈ 0.07) gets white, pure green (l ≈
    // 0.72) gets black.
    return l >= 0.45 ? QColor(Qt::black) : QColor(Qt::white);
}

bool CKTableRenderer::isNumberColumn(int column) const {
    if (isIndexColumn(column)) return true;
    K v = s_.typeVector(column);
    // The index column and the types KShort through KFloat align right.
    return v && v->t >= KShort && v->t <= KFloat;
}

QString CKTableRenderer::columnTypeText(int column) const {
    K v = s_.typeVector(column);
    if (!v) return QString();
    QString text = KTypeName(v->t);
    const QString letter = KTypeLetter(v->t);
    if (!letter.isEmpty()) text += QStringLiteral(" (") + letter + QLatin1Char(')');
    unsigned u = v->u;
    // Values of 128 and up are masked to their low seven bits; 1 to 4 then pick s, u, p or g, e.g.
    // 3 gives p.
    if (u >= 128) u &= 0x7F;
    static const char letters[] = "supg";
    if (u >= 1 && u <= 4) text += QStringLiteral(", ") + KAttributeName(QLatin1Char(letters[u - 1]));
    return text;
}

K CKTableRenderer::cellValue(int displayRow, int column) const {
    if (busy_ || displayRow < 0 || displayRow >= s_.rows_ || isIndexColumn(column)) return nullptr;
    if (s_.source_) return s_.source_->cellValue(underlyingRow(displayRow), s_.dataColumn(column));
    K vector = columnVector(column);
    // Only general-list columns hand out a cell's K object; typed vectors give null.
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
    const auto rows = static_cast<uint32_t>(s_.rows_);
    // A copy of the grid (an export, a copy running) may still read the old
    // order: a new one is made unless nobody else holds it.
    std::shared_ptr<std::vector<uint32_t>> order;
    // As the sole holder, the order is reused in place.
    if (s_.order_ && s_.order_.use_count() == 1)
        order = std::const_pointer_cast<std::vector<uint32_t>>(s_.order_);
    else if (s_.order_)
        order = std::make_shared<std::vector<uint32_t>>(*s_.order_);
    else
        order = std::make_shared<std::vector<uint32_t>>();
    // Unsorting, or a first sort, starts from the identity. Otherwise the new sort starts from the
    // previous order, so ties keep the earlier order: after sorting by A and then by B, rows equal
    // in B stay in A order.
    if (order->empty() || direction == 0) {
        order->resize(rows);
        for (uint32_t i = 0; i < rows; ++i) (*order)[i] = i;
    }
    // A source sorts its own data; a column without a vector keeps the current order.
    if (direction != 0 && s_.source_)
        s_.source_->sortRows(*order, s_.dataColumn(column), direction);
    else if (direction != 0 && vector)
        SortRowOrder(*order, vector, direction);
    s_.order_ = std::move(order);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    return true;
}

void SortRowOrder(std::vector<uint32_t> &order, K v, int direction) {
    if (!v) return;
    const int64_t rows = static_cast<int64_t>(order.size());
    // n can be below order.size() for a short column; stableSort treats the rows past it as
    // missing.
    const int64_t n = itemCount(v);
    switch (v->t) {
    case KBool:
    case KByte:
    case KChar:
        stableSort(order, ByteLess{kG(v)}, direction, n);
        break;
    case KGuid:
        stableSort(order, GuidLess{kU(v)}, direction, n);
        break;
    case KShort:
        stableSort(order, NumericLess<int16_t>{kH(v)}, direction, n);
        break;
    case KInt:
    case KMonth:
    case KDate:
    case KMinute:
    case KSecond:
    case KTime:
        stableSort(order, NumericLess<int32_t>{kI(v)}, direction, n);
        break;
    case KLong:
    case KTimestamp:
    case KTimespan:
        stableSort(order, NumericLess<int64_t>{kJ(v)}, direction, n);
        break;
    case KReal:
        stableSort(order, FloatLess<float>{kE(v)}, direction, n);
        break;
    case KFloat:
    case KDatetime:
        stableSort(order, FloatLess<double>{kF(v)}, direction, n);
        break;
    case KSym: {
        // Ranks cover only rows present in both the column and the grid; the rest count as
        // missing.
        const std::vector<uint32_t> ranks = symbolRanks(kS(v), std::min(n, rows));
        stableSort(order, NumericLess<uint32_t>{ranks.data()}, direction, static_cast<int64_t>(ranks.size()));
        break;
    }
    case KMixed: {
        // One empty text slot per row that has an item; the texts are made on demand.
        std::vector<std::optional<std::u16string>> texts(static_cast<size_t>(std::min<int64_t>(n, rows)));
        stableSort(order, MixedLess{kK(v), &texts}, direction, static_cast<int64_t>(texts.size()));
        break;
    }
    default:
        break; // other types keep their order
    }
}

int CKTableRenderer::rowCount(const QModelIndex &parent) const {
    // Flat table: nothing lies below a cell.
    return parent.isValid() ? 0 : s_.rows_;
}

int CKTableRenderer::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : static_cast<int>(s_.titles_.size());
}

QVariant CKTableRenderer::data(const QModelIndex &index, int role) const {
    if (!index.isValid()) return {};
    switch (role) {
    case Qt::DisplayRole:
        return cellText(index.row(), index.column());
    case Qt::BackgroundRole:
        return QBrush(cellColour(index.row(), index.column()));
    case Qt::ForegroundRole:
        // The text colour follows the cell background for contrast.
        return QBrush(TextColourOn(cellColour(index.row(), index.column())));
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::Alignment(
            (isNumberColumn(index.column()) ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
    default:
        return {};
    }
}

QVariant CKTableRenderer::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) return {};
    // value() gives an empty title for a section past the end.
    if (role == Qt::DisplayRole) return s_.titles_.value(section);
    if (role == Qt::ToolTipRole) {
        const QString type = columnTypeText(section);
        // The tooltip shows the column's type and attribute; there is none when the type is
        // unknown.
        return type.isEmpty() ? QVariant() : QVariant(type);
    }
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(
            Qt::Alignment((isNumberColumn(section) ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
    return {};
}

} // namespace tolvex
