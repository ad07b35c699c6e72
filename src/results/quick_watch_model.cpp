/*
 * Builds the tree behind Quick Watch lazily over a held reply. setReply and setMode discard the
 * whole tree and make only the root, whose q path is the queried expression in parentheses. When a
 * view calls fetchMore, totalChildren says how many children a node has and makeChild makes them
 * one by one, ChildCap at a time; a trailing "more" node marks the rest, and fetchMoreAt swaps it
 * for the next batch. Each Node borrows its K object from reply_ and records its parent and row,
 * which index() and parent() turn back into model indexes through the internal pointer.
 * accessorPath and qPath read a node's path from the names and q texts stored when it was made.
 */
#include "results/quick_watch_model.h"

#include "kdb/format_k.h"

#include <algorithm>

namespace tolvex {

// One tree row. For an entry of a typed value vector, x is the whole vector and element is its
// position; otherwise element is -1. row must match the node's position among its parent's
// children, since indexes are made from it.
struct QuickWatchModel::Node {
    Node *parent = nullptr;
    int row = 0;
    kdb::K x = nullptr;
    int64_t element = -1;
    QString name;  // index part of the label ("[2]", "[`a]"), may be empty
    QString label; // what the tree shows
    QString q;     // Logical: q expression of the node
    // A "... N more" node has no children, no detail text and no paths; it only marks where
    // fetchMoreAt resumes.
    bool more = false;
    int64_t moreFrom = 0; // "... N more": first child it stands for
    // Set on the first fetchMore even when there are no children, so hasChildren reads the real
    // child list from then on.
    bool built = false;
    std::vector<std::unique_ptr<Node>> children;
};

namespace {

// True for a general list or a typed vector (types KMixed through KTime), the kinds makeChild can
// index entry by entry.
bool isList(kdb::K x) {
    return x && x->t >= kdb::KMixed && x->t <= kdb::KTime;
}

// An atom or vector element gives "<name> atom". A list below table type gives its count and name,
// plural for typed vectors but not for a general list. Tables and dictionaries give the bare name.
QString typeText(kdb::K x, int64_t element) {
    const int t = x->t;
    QString name = KTypeName(t < 0 ? -t : t);
    if (t < 0 || element >= 0) return name + QStringLiteral(" atom");
    if (t < kdb::KTable)
        return QString::number(x->n) + u' ' + name + (t > 0 ? QStringLiteral("s") : QString());
    return name;
}

// Prefix and suffix of the accessor of an object of type t.
void accessorParts(int t, QString &prefix, QString &suffix) {
    prefix.clear();
    suffix.clear();
    switch (t) {
    case 0:
    case 99:
        prefix = QStringLiteral("kK(");
        break;
    case 1:
    case 4:
        prefix = QStringLiteral("kG(");
        break;
    case 2:
        prefix = QStringLiteral("kU(");
        break;
    case 5:
        prefix = QStringLiteral("kH(");
        break;
    case 6:
    case 13:
    case 14:
    case 17:
    case 18:
    case 19:
        prefix = QStringLiteral("kI(");
        break;
    case 7:
    case 12:
    case 16:
        prefix = QStringLiteral("kJ(");
        break;
    case 8:
        prefix = QStringLiteral("kE(");
        break;
    case 9:
    case 15:
        prefix = QStringLiteral("kF(");
        break;
    case 10:
        prefix = QStringLiteral("kC(");
        break;
    case 11:
        prefix = QStringLiteral("kS(");
        break;
    case 98:
        suffix = QStringLiteral("->k");
        break;
    case -1:
    case -4:
        suffix = QStringLiteral("->g");
        break;
    case -2:
        suffix = QStringLiteral("->u");
        break;
    case -5:
        suffix = QStringLiteral("->h");
        break;
    case -6:
    case -13:
    case -14:
    case -17:
    case -18:
    case -19:
        suffix = QStringLiteral("->i");
        break;
    case -7:
    case -12:
    case -16:
        suffix = QStringLiteral("->j");
        break;
    case -8:
        suffix = QStringLiteral("->e");
        break;
    case -9:
    case -15:
        suffix = QStringLiteral("->f");
        break;
    case -10:
        suffix = QStringLiteral("->c");
        break;
    case -11:
        suffix = QStringLiteral("->s");
        break;
    default:
        break;
    }
    // Each kX( accessor is closed by a bracket after its argument; the ->x forms have no prefix
    // and keep their own suffix.
    if (!prefix.isEmpty()) suffix = QStringLiteral(")");
}

} // namespace

QuickWatchModel::QuickWatchModel(QObject *parent) : QAbstractItemModel(parent) {}

QuickWatchModel::~QuickWatchModel() = default;

void QuickWatchModel::setReply(const KResult &reply, const QString &expression) {
    beginResetModel();
    // The old tree borrows from the old reply: it goes first.
    root_.reset();
    reply_ = reply;
    expression_ = expression;
    rebuild();
    endResetModel();
}

void QuickWatchModel::setMode(Mode mode) {
    // No reset when the mode is unchanged, so open nodes stay open.
    if (mode == mode_) return;
    beginResetModel();
    root_.reset();
    mode_ = mode;
    rebuild();
    endResetModel();
}

void QuickWatchModel::rebuild() {
    // The counter restarts with each tree; an empty reply leaves no root and an empty model.
    created_ = 0;
    if (!reply_) return;
    // The parentheses make children's paths such as "(expr)[2]" or "(key (expr))" apply to the
    // whole expression's value.
    root_ = makeNode(reply_.get(), -1, QString(), QLatin1Char('(') + expression_ + QLatin1Char(')'));
}

std::unique_ptr<QuickWatchModel::Node> QuickWatchModel::makeNode(kdb::K x, int64_t element,
                                                                 const QString &name, const QString &q) {
    auto n = std::make_unique<Node>();
    n->x = x;
    n->element = element;
    n->name = name;
    n->q = q;
    const QString t = typeText(x, element);
    // The root and a table's column dictionary have no name, so they show the type text alone;
    // other nodes show the name with the type text in brackets.
    n->label = name.isEmpty() ? t : name + QStringLiteral(" (") + t + u')';
    ++created_;
    return n;
}

std::unique_ptr<QuickWatchModel::Node> QuickWatchModel::makeMore(Node &parent, int64_t from, int64_t total) {
    auto n = std::make_unique<Node>();
    n->more = true;
    n->moreFrom = from;
    n->x = parent.x;
    // Example: 2500 children with from = 1000 give "... 1500 more".
    n->label = QStringLiteral("... %1 more").arg(total - from);
    ++created_;
    return n;
}

int64_t QuickWatchModel::totalChildren(const Node &n) const {
    // More nodes, single elements and empty slots never have children.
    if (n.more || n.element >= 0 || !n.x) return 0;
    kdb::K x = n.x;
    switch (x->t) {
    case kdb::KMixed:
        return x->n;
    case kdb::KTable:
        // A table has one child, its column dictionary.
        return 1;
    case kdb::KDict: {
        if (mode_ == Physical) return 2;
        kdb::K keys = kdb::dictKeys(x), values = kdb::dictValues(x);
        // Keyed table: one node for the value table, but only when both sides are tables.
        if (keys->t == kdb::KTable) return values->t == kdb::KTable ? 1 : 0;
        // Entries only up to the shorter side, so no index runs past either list.
        if (isList(keys) && isList(values)) return std::min(keys->n, values->n);
        return 1; // values of another kind: one node for them
    }
    default:
        return 0;
    }
}

std::unique_ptr<QuickWatchModel::Node> QuickWatchModel::makeChild(Node &n, int64_t k) {
    kdb::K x = n.x;
    const QString &p = n.q;
    switch (x->t) {
    case kdb::KMixed:
        // General-list item k is named "[k]" and is reached in q by appending "[k]" to the
        // parent's path.
        return makeNode(kdb::kK(x)[k], -1, QStringLiteral("[%1]").arg(k), p + QStringLiteral("[%1]").arg(k));
    case kdb::KTable:
        return makeNode(kdb::tableDict(x), -1, QString(), QStringLiteral("(flip ") + p + u')');
    case kdb::KDict:
        break;
    default:
        return nullptr;
    }
    kdb::K keys = kdb::dictKeys(x), values = kdb::dictValues(x);
    if (mode_ == Physical) {
        // Physical dictionary: child 0 is the key object and child 1 the value object.
        if (k == 0) return makeNode(keys, -1, QStringLiteral("[0]"), QStringLiteral("(key ") + p + u')');
        return makeNode(values, -1, QStringLiteral("[1]"), QStringLiteral("(value ") + p + u')');
    }
    if (keys->t == kdb::KTable) {
        // The whole key table's text, cut at KeyTextLimit, names the single value-table node.
        const QString name = u'[' + FormatK(keys, {.limit = KeyTextLimit}) + u']';
        return makeNode(kdb::tableDict(values), -1, name, QStringLiteral("(flip value ") + p + u')');
    }
    if (!isList(keys) || !isList(values))
        return makeNode(values, -1, QStringLiteral("value"), QStringLiteral("(value ") + p + u')');
    QString name;
    // Symbol keys get a backtick; other keys show FormatK of the k-th key.
    if (keys->t == kdb::KSym)
        name = QStringLiteral("[`") + QString::fromUtf8(kdb::kS(keys)[k]) + u']';
    else
        name = u'[' + FormatK(keys, {.element = k, .limit = KeyTextLimit}) + u']';
    // The q path indexes the values by position, e.g. "(value (d))[1]", whatever the key's text.
    const QString q = QStringLiteral("(value ") + p + QStringLiteral(")[%1]").arg(k);
    // Items of general-list values become nodes of their own; typed values give an element node
    // that keeps the vector and k.
    if (values->t == kdb::KMixed) return makeNode(kdb::kK(values)[k], -1, name, q);
    return makeNode(values, k, name, q);
}

void QuickWatchModel::appendChildren(Node &n, int64_t from) {
    const int64_t total = totalChildren(n);
    // At most ChildCap per call: from = 1000 with total 2500 makes children 1000..1999.
    const int64_t end = std::min(total, from + ChildCap);
    for (int64_t k = from; k < end; ++k) {
        std::unique_ptr<Node> c = makeChild(n, k);
        if (!c) break;
        c->parent = &n;
        c->row = int(n.children.size());
        n.children.push_back(std::move(c));
    }
    // The batch ends with a more node that stands for children end..total-1.
    if (end < total) {
        std::unique_ptr<Node> m = makeMore(n, end, total);
        m->parent = &n;
        m->row = int(n.children.size());
        n.children.push_back(std::move(m));
    }
}

QuickWatchModel::Node *QuickWatchModel::nodeOf(const QModelIndex &index) const {
    return index.isValid() ? static_cast<Node *>(index.internalPointer()) : nullptr;
}

QModelIndex QuickWatchModel::indexOf(Node *n) const {
    return n ? createIndex(n->row, 0, n) : QModelIndex();
}

QModelIndex QuickWatchModel::rootIndex() const {
    return indexOf(root_.get());
}

QModelIndex QuickWatchModel::index(int row, int column, const QModelIndex &parent) const {
    if (column != 0 || row < 0) return {};
    // The top level has exactly one row, the root, when a reply is held.
    if (!parent.isValid()) return row == 0 && root_ ? indexOf(root_.get()) : QModelIndex();
    Node *p = nodeOf(parent);
    if (!p || row >= int(p->children.size())) return {};
    return indexOf(p->children[size_t(row)].get());
}

QModelIndex QuickWatchModel::parent(const QModelIndex &child) const {
    Node *n = nodeOf(child);
    // The root's parent is null, which gives an invalid index, the top level.
    return n ? indexOf(n->parent) : QModelIndex();
}

int QuickWatchModel::rowCount(const QModelIndex &parent) const {
    if (!parent.isValid()) return root_ ? 1 : 0;
    if (parent.column() != 0) return 0;
    Node *n = nodeOf(parent);
    return n ? int(n->children.size()) : 0;
}

int QuickWatchModel::columnCount(const QModelIndex &) const {
    return 1;
}

bool QuickWatchModel::hasChildren(const QModelIndex &parent) const {
    if (!parent.isValid()) return root_ != nullptr;
    Node *n = nodeOf(parent);
    if (!n) return false;
    // Before a node is built, totalChildren decides, so the view can show an expander without
    // making any children.
    return n->built ? !n->children.empty() : totalChildren(*n) > 0;
}

bool QuickWatchModel::canFetchMore(const QModelIndex &parent) const {
    Node *n = nodeOf(parent);
    return n && !n->built && totalChildren(*n) > 0;
}

void QuickWatchModel::fetchMore(const QModelIndex &parent) {
    Node *n = nodeOf(parent);
    if (!n || n->built) return;
    const int64_t total = totalChildren(*n);
    n->built = true;
    if (total == 0) return;
    // Rows to announce are the batch plus one for a more node. Example: total 2500 gives 1000 + 1
    // = 1001 rows.
    const int count = int(std::min<int64_t>(total, ChildCap) + (total > ChildCap ? 1 : 0));
    beginInsertRows(parent, 0, count - 1);
    appendChildren(*n, 0);
    endInsertRows();
}

void QuickWatchModel::fetchMoreAt(const QModelIndex &index) {
    Node *m = nodeOf(index);
    if (!m || !m->more || !m->parent) return;
    Node *p = m->parent;
    const int64_t from = m->moreFrom;
    const QModelIndex parentIndex = indexOf(p);
    const int row = m->row;
    beginRemoveRows(parentIndex, row, row);
    // The more node is always the last child, so pop_back removes it, and its row is where the
    // next batch starts.
    p->children.pop_back();
    endRemoveRows();
    const int64_t total = totalChildren(*p);
    // Example: total 2500, from 1000: row 1000 is removed, then 1001 rows (1000 children and "...
    // 500 more") are inserted at 1000..2000. The next call, with from 2000, inserts 500 rows.
    const int count = int(std::min<int64_t>(total - from, ChildCap) + (total - from > ChildCap ? 1 : 0));
    beginInsertRows(parentIndex, row, row + count - 1);
    appendChildren(*p, from);
    endInsertRows();
}

QVariant QuickWatchModel::data(const QModelIndex &index, int role) const {
    Node *n = nodeOf(index);
    if (!n) return {};
    if (role == Qt::DisplayRole) return n->label;
    return {};
}

QString QuickWatchModel::label(const QModelIndex &index) const {
    Node *n = nodeOf(index);
    return n ? n->label : QString();
}

bool QuickWatchModel::isMore(const QModelIndex &index) const {
    Node *n = nodeOf(index);
    return n && n->more;
}

QString QuickWatchModel::detailText(const QModelIndex &index) const {
    Node *n = nodeOf(index);
    if (!n || n->more) return QString();
    // An element node shows only its own element of the shared vector.
    return FormatK(n->x, {.element = n->element, .limit = TextLimit});
}

QString QuickWatchModel::accessorPath(const QModelIndex &index) const {
    Node *n = nodeOf(index);
    if (!n || n->more) return QString();
    QString prefix, suffix;
    // Walks from the node up to the root. Each level puts its prefix outside the deeper ones, and
    // its suffix, after its index name, before theirs. Example: for the long at item 2 of a
    // general list, the leaf gives "[2]->j", and the root adds "kK(" and ")", giving
    // "kK(p)[2]->j".
    for (; n; n = n->parent) {
        QString pre, post;
        accessorParts(n->x->t, pre, post);
        prefix += pre;
        suffix = post + suffix;
        // Only bracketed index names such as "[2]" enter the accessor; a name like "value" does
        // not.
        suffix = n->name.startsWith(u'[') ? n->name + suffix : suffix;
    }
    return prefix + QStringLiteral("p") + suffix;
}

QString QuickWatchModel::qPath(const QModelIndex &index) const {
    Node *n = nodeOf(index);
    if (!n || n->more) return QString();
    // The root answers with the expression as typed, without the wrapping parentheses.
    return n->parent ? n->q : expression_;
}

} // namespace tolvex
