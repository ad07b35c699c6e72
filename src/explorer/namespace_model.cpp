/*
 * Holds a build's entities by full name and answers look-ups and call-graph walks over them. The
 * building steps run in order: SetNamespaces, then Add or Take, then CrossReference to credit each
 * referenced entity with its users, then PrepareTree to add description-only built-ins and collect
 * unresolved names. Walk does a depth-first search with its own stack and produces a CallGraph of
 * items and indented text. replay then passes those items to a caller's insert callback. Create
 * gives the model a deleter that frees it through FreeOffInterfaceThread.
 */
#include "explorer/namespace_model.h"

#include "explorer/builtins.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <climits>
#include <unordered_map>
#include <unordered_set>

namespace tolvex {
namespace {

const QString Comma = QStringLiteral(", ");

// Appends a part to a reference text, ", " between non-empty parts.
void appendPart(QString &text, const QString &part) {
    // Empty parts add nothing, so no stray separator appears: appending "a" to "" gives "a", and
    // appending "b" to "a" gives "a, b".
    if (part.isEmpty()) return;
    if (!text.isEmpty()) text += Comma;
    text += part;
}

// The deleter Create installs, so a model's last release decides where its delete runs.
void disposeModel(NamespaceModel *m) {
    FreeOffInterfaceThread([m] { delete m; });
}

} // namespace

void FreeOffInterfaceThread(std::function<void()> del) {
    // del is moved into the task so the task owns it and can be handed to the pool. malloc_trim
    // runs after del so that the just-freed blocks are returned to the system.
    auto run = [del = std::move(del)] {
        del();
#ifdef __GLIBC__
        // Freed blocks of a pool thread's arena are otherwise kept for the
        // next build: a second model would double what the process holds.
        malloc_trim(0);
#endif
    };
    QCoreApplication *app = QCoreApplication::instance();
    // With no application object, or when called off its thread, del runs at once on the calling
    // thread.
    if (app && QThread::currentThread() == app->thread())
        QThreadPool::globalInstance()->start(run);
    else
        run();
}

NamespaceModel::NamespaceModel() = default;
NamespaceModel::~NamespaceModel() = default;

std::shared_ptr<NamespaceModel> NamespaceModel::Create() {
    return std::shared_ptr<NamespaceModel>(new NamespaceModel, &disposeModel);
}

const CQEntity *NamespaceModel::Find(const QString &fullName) const {
    auto it = entities_.find(fullName);
    return it == entities_.end() ? nullptr : it->second.get();
}

const CQFunction *NamespaceModel::FindFunction(const QString &fullName) const {
    const CQEntity *e = Find(fullName);
    // The kind is checked before the static_cast, so a non-function of that name yields null
    // rather than a wrong cast.
    return e && e->Kind() == EntityKind::Function ? static_cast<const CQFunction *>(e) : nullptr;
}

CQEntity *NamespaceModel::FindMutable(const QString &fullName) {
    auto it = entities_.find(fullName);
    return it == entities_.end() ? nullptr : it->second.get();
}

// The set and the list text are rebuilt from scratch on each call, and each name is wrapped in
// semicolons. The root "" followed by ".app" gives ";;;.app;".
void NamespaceModel::SetNamespaces(std::vector<NamespaceInfo> namespaces) {
    namespaces_ = std::move(namespaces);
    namespaceSet_.clear();
    namespaceList_.clear();
    for (const NamespaceInfo &ns : namespaces_) {
        namespaceSet_.insert(ns.name);
        namespaceList_ += u';' + ns.name + u';';
    }
}

CQEntity *NamespaceModel::Add(std::unique_ptr<CQEntity> entity) {
    CQEntity *e = entity.get();
    // Keyed by the entity's own full name. An earlier entity under the same name is destroyed
    // here, and its pointer becomes invalid.
    entities_[e->FullName()] = std::move(entity);
    return e;
}

// Hands ownership back to the caller, or returns null when the name is absent.
std::unique_ptr<CQEntity> NamespaceModel::Take(const QString &fullName) {
    auto it = entities_.find(fullName);
    if (it == entities_.end()) return nullptr;
    std::unique_ptr<CQEntity> e = std::move(it->second);
    entities_.erase(it);
    return e;
}

void NamespaceModel::CrossReference(const std::vector<QString> &functionNames) {
    // Body map and projections, in reply order: a later lambda with the same
    // source wins.
    bodies_.clear();
    // functions runs parallel to functionNames, with nullptr for names that are missing or are not
    // functions, so index i still matches reply position i.
    std::vector<CQFunction *> functions;
    std::vector<CQFunction *> projections;
    functions.reserve(functionNames.size());
    for (const QString &name : functionNames) {
        CQEntity *e = FindMutable(name);
        if (!e || e->Kind() != EntityKind::Function) {
            functions.push_back(nullptr);
            continue;
        }
        auto *f = static_cast<CQFunction *>(e);
        functions.push_back(f);
        // QHash::insert replaces an existing key, which is why a later lambda with the same body
        // wins.
        if (f->FunctionType() == kdb::KProjection)
            projections.push_back(f);
        else if (f->FunctionType() == kdb::KLambda && !f->Body().isEmpty())
            bodies_.insert(f->Body(), name);
    }

    // A projection's own credit to the lambda it was matched to, so that the
    // references below never name it twice.
    std::unordered_map<const CQFunction *, const CQEntity *> matched;
    for (CQFunction *p : projections) {
        // Projections whose lambda text starts with "code" are not matched to any body.
        if (p->ProjectedLambda().startsWith(QLatin1String("code"))) continue;
        auto it = bodies_.constFind(p->ProjectedLambda());
        if (it == bodies_.constEnd()) continue;
        p->SetMatchedLambda(*it);
        if (CQEntity *target = FindMutable(*it)) {
            target->AddUser(p->FullName());
            matched[p] = target;
        }
    }

    // Every entity a function refers to gets the function as a user, once.
    std::unordered_set<const CQEntity *> credited;
    // credited is cleared for each function, so a target gets this function as a user at most once
    // per pass. For a matched projection it starts out holding that projection's lambda, which was
    // credited in the previous loop.
    for (size_t i = 0; i < functions.size(); ++i) {
        CQFunction *f = functions[i];
        if (!f) continue;
        credited.clear();
        if (auto m = matched.find(f); m != matched.end()) credited.insert(m->second);
        QString refs = f->Globals();
        appendPart(refs, f->NestedGlobals());
        appendPart(refs, f->SymbolReferences());
        if (refs.isEmpty()) continue;
        const QString self = f->FullName();
        for (const QString &raw : SplitNames(refs)) {
            CQEntity *target = FindMutable(CQFunction::Qualify(raw, f->ContextNamespace()));
            // A second mention of the same target fails the insert and is skipped.
            if (!target || !credited.insert(target).second) continue;
            target->AddUser(self);
        }
    }
}

// Only Globals and NestedGlobals are checked here, not symbol references. A name counts as
// resolved when it is an entity or a namespace. The problem text grows to "Unresolved:" followed
// by each qualified name and a ';'. Each unresolved name also records this function as a user.
bool NamespaceModel::CheckUnresolved(CQFunction &function, std::map<QString, QStringList> &unresolved) const {
    QString refs = function.Globals();
    appendPart(refs, function.NestedGlobals());
    bool any = false;
    const QString self = function.FullName();
    for (const QString &raw : SplitNames(refs)) {
        const QString name = CQFunction::Qualify(raw, function.ContextNamespace());
        if (entities_.count(name) || namespaceSet_.contains(name)) continue;
        if (function.ProblemText().isEmpty()) function.SetProblemText(QStringLiteral("Unresolved:"));
        function.SetProblemText(function.ProblemText() + name + u';');
        unresolved[name].append(self);
        any = true;
    }
    return any;
}

bool NamespaceModel::IsReservedNamespace(const QString &name) {
    return name == QLatin1String(".o") || name == QLatin1String(".h") || name == QLatin1String(".q") ||
           name == QLatin1String(".Q");
}

// Both passes skip reserved namespaces when hideReserved is set. The first pass adds the built-in
// entities before the second checks references, so calls to those built-ins count as resolved.
void NamespaceModel::PrepareTree(bool hideReserved) {
    // Built-in names the server lists but has not set still get an entity
    // that carries their description.
    for (const NamespaceInfo &ns : namespaces_) {
        if (hideReserved && IsReservedNamespace(ns.name)) continue;
        const QString prefix = ns.Prefix();
        for (const NamespaceCategory &cat : ns.categories) {
            for (const QString &name : cat.names) {
                const QString full = prefix + name;
                // Only names with no entity yet and with a built-in description get an entity, so
                // a name the server did set is never replaced.
                if (entities_.count(full) || !HasBuiltinDescription(full)) continue;
                auto f = std::make_unique<CQFunction>(name, ns.name, CQFunction::BuiltinNotSet, nullptr,
                                                      QString(), QString(), QString(), false);
                f->SetDescription(DescribeBuiltin(full));
                Add(std::move(f));
            }
        }
    }
    std::map<QString, QStringList> unresolved;
    for (const NamespaceInfo &ns : namespaces_) {
        if (hideReserved && IsReservedNamespace(ns.name)) continue;
        const QString prefix = ns.Prefix();
        for (const NamespaceCategory &cat : ns.categories) {
            for (const QString &name : cat.names) {
                CQEntity *e = FindMutable(prefix + name);
                if (!e || e->Kind() != EntityKind::Function) continue;
                auto *f = static_cast<CQFunction *>(e);
                // Functions with no signature are not checked. Neither are functions that already
                // carry problem text, so CheckUnresolved never appends to an earlier problem.
                if (f->Signature().isEmpty() || !f->ProblemText().isEmpty()) continue;
                CheckUnresolved(*f, unresolved);
            }
        }
    }
    // unresolved is a std::map, so unresolved_ is rebuilt in name order, with each user listed in
    // the order found.
    unresolved_.clear();
    for (auto &[name, users] : unresolved) {
        auto u = std::make_unique<CQUnresolved>(name);
        for (const QString &user : users) u->AddUser(user);
        unresolved_[name] = std::move(u);
    }
}

namespace {

// The label of an entity in a call graph: its signature (or name) after
// its namespace.
QString walkLabel(const CQEntity &entity) {
    // A function's signature is preferred over its bare name. A namespace, when present, is put in
    // front with a point: namespace ".app" and name "f" give ".app.f".
    QString label;
    if (entity.Kind() == EntityKind::Function &&
        !static_cast<const CQFunction &>(entity).Signature().isEmpty())
        label = static_cast<const CQFunction &>(entity).Signature();
    else
        label = entity.Name();
    if (!entity.Namespace().isEmpty()) label = entity.Namespace() + u'.' + label;
    return label;
}

} // namespace

QStringList NamespaceModel::walkNames(const CQEntity &entity, bool dependencies) const {
    // The users walk returns Users() as stored. A non-function has nothing to depend on.
    if (!dependencies) return entity.Users();
    if (entity.Kind() != EntityKind::Function) return {};
    const auto &fn = static_cast<const CQFunction &>(entity);
    QString deps = fn.Globals();
    appendPart(deps, fn.NestedGlobals());
    for (const QString &sym : SplitNames(fn.SymbolReferences()))
        if (Find(CQFunction::Qualify(sym, fn.ContextNamespace()))) appendPart(deps, sym);
    // With no references at all, a projection falls back to the lambda it was matched to.
    if (deps.isEmpty()) deps = fn.MatchedLambda();
    QStringList names;
    NameSet met;
    for (const QString &raw : SplitNames(deps)) {
        QString n = raw;
        // Names without a point are qualified with the context namespace. met drops repeats and
        // keeps the order of first appearance.
        if (!n.contains(u'.') && !fn.ContextNamespace().isEmpty())
            n = u'.' + fn.ContextNamespace() + u'.' + n;
        if (met.insert(n).second) names.append(n);
    }
    return names;
}

NamespaceModel::CallGraph NamespaceModel::Walk(const CQEntity &top, bool dependencies,
                                               const WalkLimits &limits, const QStringList &onPath) const {
    CallGraph g;
    // One frame per function being expanded: what it refers to, how far
    // through that list the walk is, its item and its level.
    struct Frame {
        const CQEntity *entity;
        QStringList names;
        qsizetype next;
        int item;
        int depth;
    };
    // path holds the entities on the current chain and detects loops. expanded holds those already
    // shown with their children and produces " (see above)".
    std::unordered_set<const CQEntity *> path, expanded;
    for (const QString &name : onPath)
        if (const CQEntity *e = Find(name)) path.insert(e);
    std::vector<Frame> stack;
    // Lines are counted even when limits.text is off, so the line budget bounds the items of a
    // walk without text as well.
    int lines = 0;
    auto line = [&](int depth, const QString &text) {
        ++lines;
        if (!limits.text) return;
        g.text += u'\n';
        // Pads with four spaces per level, so depth 2 gives eight spaces after the newline.
        g.text.resize(g.text.size() + 4 * depth, u' ');
        g.text += text;
    };
    auto node = [&](int parent, const QString &name, int image) {
        g.nodes.push_back({parent, name, image});
        return int(g.nodes.size()) - 1;
    };
    auto more = [&](int parent, int depth, qsizetype n) {
        const QString text = QStringLiteral("... %1 more").arg(n);
        node(parent, text, -1);
        line(depth, text);
        g.cut = true;
    };

    // A top already on the given path yields only the loop text and no items.
    if (path.count(&top)) {
        if (limits.text) g.text = top.FullName() + QStringLiteral(" (loop!)");
        return g;
    }
    if (limits.text) g.text = walkLabel(top);
    path.insert(&top);
    expanded.insert(&top);
    // The top frame has item -1, so its references become items with parent -1.
    stack.push_back({&top, walkNames(top, dependencies), 0, -1, 0});

    while (!stack.empty()) {
        // Fields of f are copied out below before any push_back, because a push can reallocate the
        // stack and leave f dangling.
        Frame &f = stack.back();
        if (f.next >= f.names.size()) {
            path.erase(f.entity);
            stack.pop_back();
            continue;
        }
        // Each open frame, innermost first, gets "... N more" under its own item, where N is its
        // unread names: five names with next at 2 give "... 3 more".
        if (lines >= limits.lines) {
            // Out of budget: each open level says how much it did not show.
            for (auto it = stack.rbegin(); it != stack.rend(); ++it)
                if (it->next < it->names.size()) more(it->item, it->depth + 1, it->names.size() - it->next);
            break;
        }
        const QString name = f.names[f.next++];
        const int depth = f.depth + 1;
        const int parent = f.item;
        const CQEntity *self = f.entity;
        const CQEntity *e = Find(name);
        if (!e) {
            // An unknown name becomes an item only in a dependency walk, but it always gets a text
            // line.
            if (dependencies) node(parent, name, int(EntityKind::Unresolved));
            line(depth, name + QStringLiteral(" (?\?\?)"));
            continue;
        }
        const int item = node(parent, e->FullName(), int(e->Kind()));
        if (e == self) {
            line(depth, name + QStringLiteral(" (slf)"));
        } else if (e->Kind() == EntityKind::Function) {
            if (path.count(e)) {
                line(depth, e->FullName() + QStringLiteral(" (loop!)"));
            } else if (expanded.count(e)) {
                line(depth, e->FullName() + QStringLiteral(" (see above)"));
            } else {
                line(depth, walkLabel(*e));
                QStringList names = walkNames(*e, dependencies);
                // A function with nothing under it is marked expanded at once, so later meetings
                // show " (see above)".
                if (names.isEmpty()) {
                    expanded.insert(e);
                } else if (depth >= limits.depth) {
                    // Too deep to go on: left unexpanded here, so that a
                    // shallower meeting may still expand it.
                    more(item, depth + 1, names.size());
                } else {
                    expanded.insert(e);
                    path.insert(e);
                    stack.push_back({e, std::move(names), 0, item, depth});
                }
            }
        } else if (e->Description().isEmpty()) {
            line(depth, name + QStringLiteral(" (var)"));
        } else {
            line(depth, name + QStringLiteral(" (") + e->Description() + u')');
        }
    }
    return g;
}

QStringList NamespaceModel::FunctionsReached(const CQFunction &function) const {
    WalkLimits all;
    all.depth = INT_MAX;
    all.lines = INT_MAX;
    all.text = false;
    // The walk has no depth or line budget and builds no text, only items.
    const CallGraph g = Walk(function, true, all);
    QStringList names{function.FullName()};
    std::unordered_set<QString, QStringHasher> seen{function.FullName()};
    // A function can appear as several items (loop or see above), so seen keeps only its first
    // appearance. The function itself is already listed first.
    for (const CallGraph::Node &n : g.nodes)
        if (n.image == int(EntityKind::Function) && seen.insert(n.name).second) names << n.name;
    return names;
}

QString NamespaceModel::WalkUsers(const CQEntity &entity, const QString &path, const WalkInsert &insert,
                                  int parent) const {
    // The path is split on ';' with empty parts skipped, so ";.a.f;;.b.g;" gives ".a.f" and
    // ".b.g". Default limits apply.
    return replay(Walk(entity, false, {}, path.split(u';', Qt::SkipEmptyParts)), insert, parent);
}

QString NamespaceModel::WalkDependencies(const CQFunction &function, const QString &path,
                                         const WalkInsert &insert, int parent) const {
    return replay(Walk(function, true, {}, path.split(u';', Qt::SkipEmptyParts)), insert, parent);
}

QString NamespaceModel::replay(const CallGraph &graph, const WalkInsert &insert, int parent) {
    if (insert) {
        std::vector<int> ids;
        ids.reserve(graph.nodes.size());
        for (const CallGraph::Node &n : graph.nodes)
            ids.push_back(insert(n.parent < 0 ? parent : ids[size_t(n.parent)], n.name, n.image));
    }
    return graph.text;
}

} // namespace tolvex
