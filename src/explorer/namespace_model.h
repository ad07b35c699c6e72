// NamespaceModel: everything one namespace build learnt about a q process.
// The entity map (full name -> entity), the script files behind the
// functions, the namespaces as the server listed them, the body map of the
// cross-reference pass and the unresolved names, with the two call-graph
// walks. A build fills a new model on its worker; it is then handed to the
// interface thread whole and only read from there on
// (std::shared_ptr<const NamespaceModel>), so whoever holds the pointer may
// keep entity pointers for as long as it holds it.
#pragma once

#include "explorer/q_entity.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tolvex {

struct NamespaceCategory {
    QString key;       // as the server gave it: ".Tables", ".app.Functions", ".z.Handlers"
    QString category;  // after the key's last point: "Tables", "Handlers", ...
    QStringList names; // bare names
};

struct NamespaceInfo {
    QString name; // "" for the root namespace, ".app", ".a.b", ".z"
    std::vector<NamespaceCategory> categories;
    // The prefix of the full names of its globals: "" or ".a.b.".
    QString Prefix() const { return name.isEmpty() ? QString() : name + u'.'; }
};

// Not noexcept on purpose: the standard library then keeps each node's hash,
// so a look-up never hashes the names of other nodes again.
struct QStringHasher {
    size_t operator()(const QString &s) const { return qHash(s); }
};

// A call graph as one walk found it: the items under the entity walked
// (parent -1: directly under it), in the order shown, and the graph as
// an indented text ("\n" and four spaces per level) with " (loop!)",
// " (slf)", " (see above)", " (???)", " (var)" or " (description)"
// marks. Where a budget cut the walk, a "... N more" item (image -1)
// and line says how many references were not followed.
struct CallGraph {
    struct Node {
        int parent;
        QString name; // a full name, or "... N more"
        int image;    // the entity's kind, -1 for "... N more"
    };
    std::vector<Node> nodes;
    QString text;
    bool cut = false;
};
struct WalkLimits {
    int depth = 64;    // levels below the entity walked
    int lines = 10000; // lines (items) in all
    bool text = true;  // build the text as well
};

// Runs del (which frees something large) off the interface thread when
// called there, and then gives the freed memory back to the system, so
// that a replaced model or tree neither stalls the window nor stays
// resident.
void FreeOffInterfaceThread(std::function<void()> del);

class NamespaceModel {
  public:
    // Full name -> entity, in no particular order.
    using EntityMap = std::unordered_map<QString, std::unique_ptr<CQEntity>, QStringHasher>;
    using UnresolvedMap = std::map<QString, std::unique_ptr<CQUnresolved>>;

    NamespaceModel();
    ~NamespaceModel();
    NamespaceModel(const NamespaceModel &) = delete;
    NamespaceModel &operator=(const NamespaceModel &) = delete;

    // A new, empty model whose last drop on the interface thread frees it
    // on a pool thread, so that dropping a large model never stalls the
    // interface.
    static std::shared_ptr<NamespaceModel> Create();

    // --- reading ---
    const EntityMap &Entities() const { return entities_; }
    const CQEntity *Find(const QString &fullName) const;
    const CQFunction *FindFunction(const QString &fullName) const;
    // Script path as the server reports it -> text of the file ("" when the
    // server could not read it).
    const std::map<QString, QString> &FileTexts() const { return files_; }
    // Lambda source -> full name of a lambda with that source.
    const QHash<QString, QString> &BodyMap() const { return bodies_; }
    const std::vector<NamespaceInfo> &Namespaces() const { return namespaces_; }
    const QSet<QString> &NamespaceSet() const { return namespaceSet_; }
    // ";;" for the root, then ";.app;" and so on, run together.
    const QString &NamespaceListText() const { return namespaceList_; }
    // Names that functions use but the server does not hold, with their
    // users (set by PrepareTree).
    const UnresolvedMap &Unresolved() const { return unresolved_; }

    // --- the call-graph walks ---
    using CallGraph = tolvex::CallGraph;
    using WalkLimits = tolvex::WalkLimits;
    // What uses the entity (dependencies false) or what the function uses
    // (true), followed level by level on a stack of its own, so a chain of
    // any depth costs no call stack. Each function is expanded once per
    // walk: a later meeting away from the current path is shown with
    // " (see above)" and nothing under it, a meeting on the path with
    // " (loop!)", so a walk costs one visit per reference and the text is
    // built once. onPath: full names taken as already on the way down.
    CallGraph Walk(const CQEntity &entity, bool dependencies, const WalkLimits &limits = WalkLimits(),
                   const QStringList &onPath = QStringList()) const;
    // The function and every function its call graph reaches, each once,
    // in the order the dependency walk first meets them; no budget.
    QStringList FunctionsReached(const CQFunction &function) const;

    // The walks as text, with each item also handed to insert(parent, name,
    // image), which returns the item's id (the ids are the caller's). path:
    // full names each in semicolons, taken as on the way down.
    using WalkInsert = std::function<int(int parent, const QString &name, int image)>;
    QString WalkUsers(const CQEntity &entity, const QString &path = QString(), const WalkInsert &insert = {},
                      int parent = -1) const;
    QString WalkDependencies(const CQFunction &function, const QString &path = QString(),
                             const WalkInsert &insert = {}, int parent = -1) const;

    // --- building (worker side, before the model is handed over) ---
    void SetNamespaces(std::vector<NamespaceInfo> namespaces);
    void Reserve(size_t entities) { entities_.reserve(entities); }
    CQEntity *Add(std::unique_ptr<CQEntity> entity);
    std::unique_ptr<CQEntity> Take(const QString &fullName);
    CQEntity *FindMutable(const QString &fullName);
    void AddFile(const QString &path) { files_[path] = QString(); }
    std::map<QString, QString> &MutableFileTexts() { return files_; }
    // The cross-reference pass over the functions of one functions reply
    // (full names in reply order); projections and the body map are
    // gathered from them.
    void CrossReference(const std::vector<QString> &functionNames);
    // The unresolved check of one function: names it refers to that are
    // neither entities nor namespaces go to `unresolved` (name -> users);
    // the function's problem text lists them. True when any was found.
    bool CheckUnresolved(CQFunction &function, std::map<QString, QStringList> &unresolved) const;
    // What the tree needs besides the entities: description-only functions
    // for built-in names the server has not set, the unresolved check of
    // every function shown and the unresolved entities. Namespaces .o, .h,
    // .q and .Q are left out when hideReserved is on.
    void PrepareTree(bool hideReserved);
    static bool IsReservedNamespace(const QString &name);

  private:
    using NameSet = std::unordered_set<QString, QStringHasher>;
    // The names a walk follows from an entity, qualified, each once.
    QStringList walkNames(const CQEntity &entity, bool dependencies) const;
    static QString replay(const CallGraph &graph, const WalkInsert &insert, int parent);

    EntityMap entities_;
    std::map<QString, QString> files_;
    QHash<QString, QString> bodies_;
    std::vector<NamespaceInfo> namespaces_;
    QSet<QString> namespaceSet_;
    QString namespaceList_;
    UnresolvedMap unresolved_;
};

} // namespace tolvex
