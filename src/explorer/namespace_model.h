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
    // insert(parent, name, image) adds a node under parent and returns its
    // id; the ids are the caller's. Without insert only the text is built.
    using WalkInsert = std::function<int(int parent, const QString &name, int image)>;
    // What uses the entity, recursively: an indented text ("\n" and four
    // spaces per level) with " (loop!)", " (slf)", " (???)", " (var)" or
    // " (description)" marks. path: the full names on the way down, each
    // in semicolons ("" at the top). Each function is expanded once per
    // walk: a later meeting away from the current path is shown with
    // " (see above)" and nothing under it, so a walk costs one visit per
    // reference, however the functions call one another.
    QString WalkUsers(const CQEntity &entity, const QString &path = QString(), const WalkInsert &insert = {},
                      int parent = -1) const;
    // What the function uses, recursively, in the same form.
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
    QString walk(const CQEntity &entity, bool dependencies, const QString &path, const WalkInsert &insert,
                 int parent, NameSet &expanded) const;

    EntityMap entities_;
    std::map<QString, QString> files_;
    QHash<QString, QString> bodies_;
    std::vector<NamespaceInfo> namespaces_;
    QSet<QString> namespaceSet_;
    QString namespaceList_;
    UnresolvedMap unresolved_;
};

} // namespace tolvex
