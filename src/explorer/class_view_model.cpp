/*
 * Presents an immutable NamespaceTree, held by shared_ptr, as a one-column Qt item model. Each
 * index carries its node number as internalId, so nodeOf and indexOf convert both ways. parent()
 * follows the node's parent field, and top-level rows come from TopLevel(). setTree swaps the tree
 * whole inside a model reset, and removeNode swaps in a copy without one node inside a row
 * removal. setRootText overrides the root row's text until the next setTree.
 */
#include "explorer/class_view_model.h"

#include <QFont>
#include <QPainter>
#include <QPixmap>

namespace tolvex {

CClassViewModel::CClassViewModel(QObject *parent) : QAbstractItemModel(parent) {
    // Starts with the tree built from no model, so tree_ is set before any view asks for rows.
    setTree(NamespaceTree::Build(nullptr, {}));
}

void CClassViewModel::setTree(std::shared_ptr<const NamespaceTree> tree) {
    beginResetModel();
    tree_ = std::move(tree);
    rootText_.clear();
    endResetModel();
}

void CClassViewModel::setRootText(const QString &text) {
    rootText_ = text;
    const QModelIndex root = indexOf(tree_->Root());
    emit dataChanged(root, root, {Qt::DisplayRole});
}

void CClassViewModel::removeNode(int node) {
    const QModelIndex index = indexOf(node);
    // Invalid nodes and nodes without a parent, such as the root, are not removed.
    if (!index.isValid() || tree_->node(node).parent < 0) return;
    beginRemoveRows(index.parent(), index.row(), index.row());
    // Without returns a new tree. tree_ is replaced between beginRemoveRows and endRemoveRows, so
    // attached views see exactly one row vanish.
    tree_ = tree_->Without(node);
    endRemoveRows();
}

QString CClassViewModel::rootText() const {
    // An empty override falls back to the root node's own text.
    return rootText_.isEmpty() ? tree_->node(tree_->Root()).text : rootText_;
}

int CClassViewModel::nodeOf(const QModelIndex &index) const {
    // An index from another model maps to -1 rather than to a node number of this tree.
    if (!index.isValid() || index.model() != this) return -1;
    return int(index.internalId());
}

QModelIndex CClassViewModel::indexOf(int node) const {
    if (node < 0 || node >= tree_->size()) return QModelIndex();
    // The row comes from the node's stored row field, which must match its position among the
    // parent's children for index() and indexOf() to agree.
    return createIndex(tree_->node(node).row, 0, quintptr(node));
}

QModelIndex CClassViewModel::index(int row, int column, const QModelIndex &parent) const {
    if (column != 0 || row < 0) return QModelIndex();
    if (!parent.isValid()) {
        const auto &top = tree_->TopLevel();
        return row < int(top.size()) ? createIndex(row, 0, quintptr(top[size_t(row)])) : QModelIndex();
    }
    const auto &children = tree_->node(nodeOf(parent)).children;
    return row < int(children.size()) ? createIndex(row, 0, quintptr(children[size_t(row)])) : QModelIndex();
}

QModelIndex CClassViewModel::parent(const QModelIndex &child) const {
    const int node = nodeOf(child);
    if (node < 0) return QModelIndex();
    return indexOf(tree_->node(node).parent);
}

int CClassViewModel::rowCount(const QModelIndex &parent) const {
    if (!parent.isValid()) return int(tree_->TopLevel().size());
    if (parent.column() != 0) return 0;
    return int(tree_->node(nodeOf(parent)).children.size());
}

int CClassViewModel::columnCount(const QModelIndex &) const {
    return 1;
}

bool CClassViewModel::hasChildren(const QModelIndex &parent) const {
    return rowCount(parent) > 0;
}

QVariant CClassViewModel::data(const QModelIndex &index, int role) const {
    const int node = nodeOf(index);
    if (node < 0) return QVariant();
    const NamespaceTree::Node &n = tree_->node(node);
    switch (role) {
    case Qt::DisplayRole:
        // Only the root row shows the override text. Other rows have their text passed through
        // OneLineText.
        return node == tree_->Root() ? rootText() : OneLineText(n.text);
    case Qt::DecorationRole:
        return icon(n.image);
    case Qt::FontRole:
        if (n.bold) {
            QFont f;
            f.setBold(true);
            return f;
        }
        return QVariant();
    case Qt::ToolTipRole:
        return n.entity ? n.entity->FullName() : QVariant();
    default:
        return QVariant();
    }
}

QIcon CClassViewModel::icon(int image) {
    // The icons are painted once, on the first call. Image numbers 0 to 7 select one of eight
    // 16x16 rounded squares, each with a letter.
    static std::vector<QIcon> icons = [] {
        // Small drawn shapes, one colour per kind.
        struct Look {
            QColor colour;
            char letter;
        };
        const Look looks[] = {{QColor(90, 90, 90), 'N'},    {QColor(200, 150, 40), 'n'},
                              {QColor(120, 120, 160), 'c'}, {QColor(40, 120, 200), 'T'},
                              {QColor(150, 60, 180), 'f'},  {QColor(40, 150, 80), 'v'},
                              {QColor(200, 60, 60), 'f'},   {QColor(200, 60, 60), '?'}};
        std::vector<QIcon> out;
        for (const Look &l : looks) {
            QPixmap pm(16, 16);
            pm.fill(Qt::transparent);
            QPainter p(&pm);
            p.setRenderHint(QPainter::Antialiasing);
            p.setBrush(l.colour);
            p.setPen(Qt::NoPen);
            p.drawRoundedRect(1, 1, 14, 14, 3, 3);
            p.setPen(Qt::white);
            QFont f = p.font();
            f.setPixelSize(11);
            f.setBold(true);
            p.setFont(f);
            p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, QString(QLatin1Char(l.letter)));
            out.push_back(QIcon(pm));
        }
        return out;
    }();
    // Any image number outside the table gives an empty icon.
    return image >= 0 && image < int(icons.size()) ? icons[size_t(image)] : QIcon();
}

} // namespace tolvex
