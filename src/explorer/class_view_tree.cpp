/*
 * Builds a NamespaceTree in one pass over the model's namespaces, appending nodes to one vector
 * whose indexes serve as node ids while the item map records entity and namespace nodes by name. A
 * category or namespace left empty is popped again at once, which works because it is then the
 * last node added. After the pass children are sorted without regard to case and every row is set
 * from the final order. Without copies the tree and unhooks one node in the copy, so a tree
 * already shared stays as it was.
 */
#include "explorer/class_view_tree.h"

#include <algorithm>

namespace tolvex {

// The id is the node's index in nodes_. A parent of -1 makes a top-level node listed in no
// children; callers add it to top_ themselves.
int NamespaceTree::add(int parent, const QString &text, int image, const CQEntity *entity) {
    Node n;
    n.text = text;
    n.image = image;
    n.parent = parent;
    n.entity = entity;
    nodes_.push_back(std::move(n));
    const int id = int(nodes_.size()) - 1;
    if (parent >= 0) nodes_[size_t(parent)].children.push_back(id);
    return id;
}

// Each case-folded text is computed once per child; stable_sort keeps equal texts in the order
// they were added. Rows are not updated here; build sets them all at its end.
void NamespaceTree::sortChildren(int node) {
    std::vector<int> &c = nodes_[size_t(node)].children;
    if (c.size() < 2) return;
    std::vector<std::pair<QString, int>> keyed;
    keyed.reserve(c.size());
    for (int id : c) keyed.emplace_back(nodes_[size_t(id)].text.toCaseFolded(), id);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    for (size_t i = 0; i < c.size(); ++i) c[i] = keyed[i].second;
}

std::shared_ptr<const NamespaceTree> NamespaceTree::Build(std::shared_ptr<const NamespaceModel> model,
                                                          const NamespaceTreeOptions &options) {
    // Dropped last on the interface thread, a tree of a large model is freed
    // on a pool thread.
    std::shared_ptr<NamespaceTree> tree(new NamespaceTree,
                                        [](NamespaceTree *t) { FreeOffInterfaceThread([t] { delete t; }); });
    tree->model_ = std::move(model);
    tree->build(options);
    return tree;
}

void NamespaceTree::build(const NamespaceTreeOptions &options) {
    // The root is the first node, id 0.
    const int root = add(-1, QStringLiteral("Namespaces"), tree_image::Root);
    nodes_[size_t(root)].bold = true;
    top_.push_back(root);
    if (!model_) return;
    const NamespaceModel &m = *model_;
    nodes_.reserve(m.Entities().size() + 64);

    // Nesting is found by walking up from the previous kept namespace: after ".a.b", ".a.c" climbs
    // to ".a" and nests there, while ".b" climbs to the root. A namespace off that chain goes
    // under the root.
    int previous = -1; // the last namespace item kept
    for (const NamespaceInfo &ns : m.Namespaces()) {
        if (options.hideReserved && NamespaceModel::IsReservedNamespace(ns.name)) continue;
        const QString prefix = ns.Prefix();

        int item = root;
        if (!ns.name.isEmpty()) {
            int parent = root;
            if (!options.flattenNested) {
                // Up from the previous namespace to the first one this is
                // nested in (".a" holds ".a.b", never ".ab").
                int walk = previous;
                while (walk >= 0 && walk != root && !ns.name.startsWith(nodes_[size_t(walk)].text + u'.'))
                    walk = nodes_[size_t(walk)].parent;
                if (walk >= 0) parent = walk;
            }
            item = add(parent, ns.name, tree_image::Namespace);
        }

        for (size_t j = 0; j < ns.categories.size(); ++j) {
            const NamespaceCategory &cat = ns.categories[j];
            if (cat.names.isEmpty()) continue;
            const bool variables = cat.category == QLatin1String("Variables");
            // The image follows the category's position: the first gives Table (3), the second
            // Function (4), the third and later Variable (5).
            const int image = int(std::min<size_t>(j, 2)) + tree_image::Table;
            // The leading space sorts before "." and letters, so categories come before nested
            // namespaces in a namespace item; root children lose it after sorting.
            const int catItem = add(item, u' ' + cat.category, tree_image::Category);
            for (const QString &name : cat.names) {
                const QString full = prefix + name;
                // A namespace that \v lists as a variable has its own item.
                if (variables && m.NamespaceSet().contains(full)) continue;
                const CQEntity *e = m.Find(full);
                if (!e) {
                    // A name without an entity gets an item but no map entry, so Find never
                    // returns it.
                    add(catItem, name, image); // a bare name: no entity, not in the item map
                    continue;
                }
                // A table that \v lists too is shown under the tables only.
                if (variables && e->Kind() == EntityKind::Table) continue;
                QString text = name;
                int img = image;
                if (e->Kind() == EntityKind::Function) {
                    const auto *f = static_cast<const CQFunction *>(e);
                    if (!f->Signature().isEmpty()) text = f->Signature();
                    // Function (4) plus 2 gives FunctionUnresolved (6).
                    if (f->ProblemText().startsWith(QLatin1String("Unresolved:"))) img += 2;
                }
                items_.insert(full, add(catItem, text, img, e));
            }
            // When nothing was added under it, the category item is both the last node and its
            // parent's last child, so both pops remove exactly it.
            if (nodes_[size_t(catItem)].children.empty()) {
                // Always the last node added.
                nodes_.pop_back();
                nodes_[size_t(item)].children.pop_back();
            } else {
                sortChildren(catItem);
            }
        }

        if (item == root) continue;
        // A namespace with no kept category and nothing nested is removed the same way and never
        // becomes previous.
        if (nodes_[size_t(item)].children.empty()) {
            // No category kept and nothing nested yet: the last node added.
            const int parent = nodes_[size_t(item)].parent;
            nodes_.pop_back();
            nodes_[size_t(parent)].children.pop_back();
            continue;
        }
        items_.insert(ns.name, item);
        previous = item;
    }

    // The second top-level item; it exists only when the model has unresolved names.
    if (!m.Unresolved().empty()) {
        const int unresolved = add(-1, QStringLiteral("Unresolved dependencies"), tree_image::Root);
        top_.push_back(unresolved);
        for (const auto &[name, entity] : m.Unresolved())
            items_.insert(name, add(unresolved, name, tree_image::Unresolved, entity.get()));
        sortChildren(unresolved);
    }

    // Namespace items hold their categories and nested namespaces.
    for (int i = 0; i < int(nodes_.size()); ++i)
        if (nodes_[size_t(i)].image == tree_image::Namespace) sortChildren(i);
    // The root's image is Root, not Namespace, so the loop above skips it.
    sortChildren(root);
    for (int c : nodes_[size_t(root)].children) {
        QString &t = nodes_[size_t(c)].text;
        // The root's categories lose their leading space after sorting, so they keep their place
        // before the namespaces.
        if (t.startsWith(u' ')) t = t.trimmed();
    }
    // Rows come from the final sorted order; top-level nodes take theirs from top_.
    for (Node &n : nodes_)
        for (size_t i = 0; i < n.children.size(); ++i) nodes_[size_t(n.children[i])].row = int(i);
    for (size_t i = 0; i < top_.size(); ++i) nodes_[size_t(top_[i])].row = int(i);
}

std::shared_ptr<const NamespaceTree> NamespaceTree::Without(int node) const {
    std::shared_ptr<NamespaceTree> copy(new NamespaceTree(*this),
                                        [](NamespaceTree *t) { FreeOffInterfaceThread([t] { delete t; }); });
    // A top-level or already detached node leaves the copy unchanged.
    if (node < 0 || node >= size() || nodes_[size_t(node)].parent < 0) return copy;
    const QString key = KeyOf(node);
    // The map entry goes only while it still points at this node, since a later insert under the
    // same key may have replaced it.
    if (!key.isEmpty() && copy->items_.value(key, -1) == node) copy->items_.remove(key);
    Node &parent = copy->nodes_[size_t(nodes_[size_t(node)].parent)];
    std::erase(parent.children, node);
    for (size_t i = 0; i < parent.children.size(); ++i) copy->nodes_[size_t(parent.children[i])].row = int(i);
    // The node stays in the vector, only unhooked, so every other id stays valid.
    copy->nodes_[size_t(node)].parent = -1;
    return copy;
}

// Entities by full name, namespace items by text, anything else empty; this matches how build
// fills the item map.
QString NamespaceTree::KeyOf(int node) const {
    if (node < 0 || node >= size()) return QString();
    const Node &n = nodes_[size_t(node)];
    if (n.entity) return n.entity->FullName();
    if (n.image == tree_image::Namespace) return n.text;
    return QString();
}

QString NamespaceTree::DumpText() const {
    QString out;
    std::vector<std::pair<int, int>> stack; // node, depth
    // Pushed in reverse so the first top-level item pops first; children are pushed the same way
    // below, giving a depth-first walk in shown order.
    for (auto it = top_.rbegin(); it != top_.rend(); ++it) stack.emplace_back(*it, 0);
    while (!stack.empty()) {
        auto [id, depth] = stack.back();
        stack.pop_back();
        const Node &n = nodes_[size_t(id)];
        out += QString(depth * 2, u' ') + OneLineText(n.text) + u'\n';
        for (auto c = n.children.rbegin(); c != n.children.rend(); ++c) stack.emplace_back(*c, depth + 1);
    }
    return out;
}

} // namespace tolvex
