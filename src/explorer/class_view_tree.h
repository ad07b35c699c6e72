// The namespace tree as data: what the Namespace Explorer shows for one
// NamespaceModel, built without widgets (on a worker for a large server)
// and handed to the interface thread whole. Nodes are kept in one vector;
// children are sorted by text without regard to case, the way the tree
// always shows them.
//
//   Namespaces                      root, image 0
//     Functions                     categories of the root namespace
//       f[x]                        an entity: signature or name
//     .app                          namespace, image 1
//       .app.sub                    nested (unless flattened)
//        Variables                  category inside a namespace (leading space)
//   Unresolved dependencies         image 0, names functions use but nobody holds
#pragma once

#include "explorer/namespace_model.h"

#include <QHash>
#include <QString>

#include <memory>
#include <vector>

namespace tolvex {

// Icon indexes of the tree.
namespace tree_image {
inline constexpr int Root = 0;
inline constexpr int Namespace = 1;
inline constexpr int Category = 2;
inline constexpr int Table = 3;
inline constexpr int Function = 4;
inline constexpr int Variable = 5;
inline constexpr int FunctionUnresolved = 6;
inline constexpr int Unresolved = 7;
} // namespace tree_image

struct NamespaceTreeOptions {
    bool hideReserved = true;   // QNSHideReserved: no .o, .h, .q, .Q
    bool flattenNested = false; // QNSFlattenNested: every namespace under the root
};

class NamespaceTree {
  public:
    struct Node {
        QString text;
        int image = 0;
        int parent = -1;
        int row = 0; // position among its parent's children (or the top-level items)
        std::vector<int> children;
        const CQEntity *entity = nullptr; // null for namespaces, categories and bare names
        bool bold = false;
    };

    // The tree of a model (none: the bare root item "Namespaces"). The tree
    // keeps the model alive for as long as its nodes point into it.
    static std::shared_ptr<const NamespaceTree> Build(std::shared_ptr<const NamespaceModel> model,
                                                      const NamespaceTreeOptions &options);

    const std::vector<Node> &Nodes() const { return nodes_; }
    const Node &node(int i) const { return nodes_[size_t(i)]; }
    // Top-level items: the root, then "Unresolved dependencies" when any.
    const std::vector<int> &TopLevel() const { return top_; }
    int Root() const { return top_.front(); }
    const std::shared_ptr<const NamespaceModel> &Model() const { return model_; }

    // The item map: full name of every entity item, text of every namespace
    // item kept, every unresolved name -> node. -1 when absent.
    int Find(const QString &key) const { return items_.value(key, -1); }
    // The key under which a node is in the item map ("" for none).
    QString KeyOf(int node) const;
    int size() const { return int(nodes_.size()); }

    // A copy without one childless node (a global deleted on the server):
    // out of its parent's children and out of the item map.
    std::shared_ptr<const NamespaceTree> Without(int node) const;

    // The text a user sees: one node a line, indented two spaces a level,
    // the entity's full name in brackets after its text when it differs.
    QString DumpText() const;

  private:
    int add(int parent, const QString &text, int image, const CQEntity *entity = nullptr);
    void sortChildren(int node);
    void build(const NamespaceTreeOptions &options);

    std::shared_ptr<const NamespaceModel> model_;
    std::vector<Node> nodes_;
    std::vector<int> top_;
    QHash<QString, int> items_;
};

} // namespace tolvex
