/*
 * Shows the WatchList as a two-column Qt table model and is the path by which views and the save
 * logic learn of edits. List edits wrap the list call in Qt's reset, insert or remove
 * notifications and then emit listChanged; setFileText resets without listChanged. The evaluation
 * steps only repaint, because they change values and flags, not the list. data maps each role to a
 * text cut by Shown or to a colour from the watch flags.
 */
#include "results/watch_model.h"

#include "ui/fonts_colors.h"

#include <algorithm>

namespace tolvex {

WatchModel::WatchModel(QObject *parent) : QAbstractTableModel(parent) {}

// A high surrogate as the last kept character is dropped so the cut never splits a pair. With
// limit 500 and a pair at 499–500, 499 characters plus the ellipsis remain.
QString WatchModel::Shown(const QString &text, int limit) {
    if (text.size() <= limit) return text;
    int cut = limit;
    if (text[cut - 1].isHighSurrogate()) --cut;
    return text.left(cut) + QChar(0x2026);
}

// An empty list is skipped because index(-1, …) would be invalid.
void WatchModel::allChanged() {
    if (list_.isEmpty()) return;
    emit dataChanged(index(0, 0), index(list_.count() - 1, 1));
}

int WatchModel::AddWatch(const QString &expression, bool toggle) {
    // A reset covers both outcomes, an append at the end or a removal of any row. listChanged
    // follows only when something was done (r != 0).
    beginResetModel();
    const int r = list_.AddWatch(expression, toggle);
    endResetModel();
    if (r != 0) emit listChanged();
    return r;
}

int WatchModel::append(const QString &expression, bool checked) {
    beginInsertRows(QModelIndex(), list_.count(), list_.count());
    const int row = list_.append(expression, checked);
    endInsertRows();
    emit listChanged();
    return row;
}

void WatchModel::removeRows(QList<int> rows) {
    // Removing from the highest row down keeps lower rows still to remove from shifting.
    // Duplicates go after sorting: {2, 5, 2} becomes {5, 2}.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    if (rows.isEmpty()) return;
    for (int row : rows) {
        if (row < 0 || row >= list_.count()) continue;
        beginRemoveRows(QModelIndex(), row, row);
        list_.remove(row);
        endRemoveRows();
    }
    emit listChanged();
}

void WatchModel::clear() {
    if (list_.isEmpty()) return;
    beginResetModel();
    list_.clear();
    endResetModel();
    emit listChanged();
}

void WatchModel::setAllChecked(bool checked) {
    list_.setAllChecked(checked);
    allChanged();
    emit listChanged();
}

void WatchModel::reverseChecked() {
    list_.reverseChecked();
    allChanged();
    emit listChanged();
}

void WatchModel::setFileText(const QByteArray &text) {
    beginResetModel();
    list_.setFileText(text);
    endResetModel();
}

WatchList::Evaluation WatchModel::buildEvaluation() {
    WatchList::Evaluation e = list_.buildEvaluation();
    // Refused watches changed their value and flag in buildEvaluation, so they are repainted
    // before any reply.
    if (!e.refused.isEmpty()) allChanged();
    return e;
}

bool WatchModel::applyReply(const WatchList::Evaluation &evaluation, const QStringList &texts) {
    const bool changed = list_.applyReply(evaluation, texts);
    // Repaints unconditionally because applyReply resets the flags of every watch, even when no
    // value changed.
    allChanged();
    return changed;
}

int WatchModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : list_.count();
}

int WatchModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : 2;
}

QVariant WatchModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= list_.count()) return {};
    const WatchItem &w = list_.at(index.row());
    const bool expr = index.column() == ExpressionColumn;
    switch (role) {
    case Qt::DisplayRole:
        return Shown(expr ? w.expression : w.value);
    case Qt::ToolTipRole:
        return Shown(expr ? w.expression : w.value, kTipChars);
    case Qt::EditRole:
        return expr ? w.expression : w.value;
    case Qt::CheckStateRole:
        if (expr) return w.checked ? Qt::Checked : Qt::Unchecked;
        return {};
    case Qt::ForegroundRole:
        // Inactive beats failed, which beats changed. The changed colour applies only to the value
        // column.
        if (!w.checked) return FontsColors().qcolor(ceInactiveWatch);
        if (w.failed) return FontsColors().qcolor(ceUndefinedErrorWatch);
        if (!expr && w.changed) return FontsColors().qcolor(ceChangedValue);
        return {};
    default:
        return {};
    }
}

QVariant WatchModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return section == ExpressionColumn ? QStringLiteral("Expression") : QStringLiteral("Value");
}

Qt::ItemFlags WatchModel::flags(const QModelIndex &index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == ExpressionColumn) f |= Qt::ItemIsEditable | Qt::ItemIsUserCheckable;
    return f;
}

bool WatchModel::setData(const QModelIndex &index, const QVariant &value, int role) {
    if (!index.isValid() || index.column() != ExpressionColumn || index.row() >= list_.count()) return false;
    const int row = index.row();
    if (role == Qt::CheckStateRole) {
        // Only Qt::Checked counts as checked; a partial state unchecks. An unchanged state returns
        // false with no signals.
        if (!list_.setChecked(row, value.toInt() == Qt::Checked)) return false;
        emit dataChanged(this->index(row, 0), this->index(row, 1));
        emit listChanged();
        return true;
    }
    if (role != Qt::EditRole) return false;
    const QString text = value.toString();
    // Unlike AddWatch, the text is stored untrimmed. An unchanged text returns false with no
    // signals.
    if (text.isEmpty() || !list_.setExpression(row, text)) return false;
    emit dataChanged(this->index(row, 0), this->index(row, 1));
    emit listChanged();
    return true;
}

} // namespace tolvex
