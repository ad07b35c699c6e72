#include "explorer/namespace_model.h"

#include "explorer/builtins.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

#include <unordered_map>
#include <unordered_set>

namespace tolvex {
namespace {

const QString Comma = QStringLiteral(", ");
const QString Indent = QStringLiteral("\n    ");

// Appends a part to a reference text, ", " between non-empty parts.
void appendPart(QString &text, const QString &part) {
    if (part.isEmpty()) return;
    if (!text.isEmpty()) text += Comma;
    text += part;
}

void disposeModel(NamespaceModel *m) {
    QCoreApplication *app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread()) {
        QThreadPool::globalInstance()->start([m] { delete m; });
        return;
    }
    delete m;
}

} // namespace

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
    return e && e->Kind() == EntityKind::Function ? static_cast<const CQFunction *>(e) : nullptr;
}

CQEntity *NamespaceModel::FindMutable(const QString &fullName) {
    auto it = entities_.find(fullName);
    return it == entities_.end() ? nullptr : it->second.get();
}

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
    entities_[e->FullName()] = std::move(entity);
    return e;
}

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
        if (f->FunctionType() == kdb::KProjection)
            projections.push_back(f);
        else if (f->FunctionType() == kdb::KLambda && !f->Body().isEmpty())
            bodies_.insert(f->Body(), name);
    }

    // A projection's own credit to the lambda it was matched to, so that the
    // references below never name it twice.
    std::unordered_map<const CQFunction *, const CQEntity *> matched;
    for (CQFunction *p : projections) {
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
            if (!target || !credited.insert(target).second) continue;
            target->AddUser(self);
        }
    }
}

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

void NamespaceModel::PrepareTree(bool hideReserved) {
    // Built-in names the server lists but has not set still get an entity
    // that carries their description.
    for (const NamespaceInfo &ns : namespaces_) {
        if (hideReserved && IsReservedNamespace(ns.name)) continue;
        const QString prefix = ns.Prefix();
        for (const NamespaceCategory &cat : ns.categories) {
            for (const QString &name : cat.names) {
                const QString full = prefix + name;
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
                if (f->Signature().isEmpty() || !f->ProblemText().isEmpty()) continue;
                CheckUnresolved(*f, unresolved);
            }
        }
    }
    unresolved_.clear();
    for (auto &[name, users] : unresolved) {
        auto u = std::make_unique<CQUnresolved>(name);
        for (const QString &user : users) u->AddUser(user);
        unresolved_[name] = std::move(u);
    }
}

QString NamespaceModel::WalkUsers(const CQEntity &entity, const QString &path, const WalkInsert &insert,
                                  int parent) const {
    NameSet expanded;
    return walk(entity, false, path, insert, parent, expanded);
}

QString NamespaceModel::WalkDependencies(const CQFunction &function, const QString &path,
                                         const WalkInsert &insert, int parent) const {
    NameSet expanded;
    return walk(function, true, path, insert, parent, expanded);
}

QString NamespaceModel::walk(const CQEntity &entity, bool dependencies, const QString &path,
                             const WalkInsert &insert, int parent, NameSet &expanded) const {
    const QString self = entity.FullName();
    if (path.contains(u';' + self + u';')) return self + QStringLiteral(" (loop!)");
    if (!expanded.insert(self).second) return self + QStringLiteral(" (see above)");

    QString label;
    if (entity.Kind() == EntityKind::Function &&
        !static_cast<const CQFunction &>(entity).Signature().isEmpty())
        label = static_cast<const CQFunction &>(entity).Signature();
    else
        label = entity.Name();
    if (!entity.Namespace().isEmpty()) label = entity.Namespace() + u'.' + label;

    QStringList names;
    const CQFunction *fn =
        entity.Kind() == EntityKind::Function ? static_cast<const CQFunction *>(&entity) : nullptr;
    if (dependencies && fn) {
        QString deps = fn->Globals();
        appendPart(deps, fn->NestedGlobals());
        for (const QString &sym : SplitNames(fn->SymbolReferences()))
            if (Find(CQFunction::Qualify(sym, fn->ContextNamespace()))) appendPart(deps, sym);
        if (deps.isEmpty()) deps = fn->MatchedLambda();
        QSet<QString> met;
        for (const QString &raw : SplitNames(deps)) {
            QString n = raw;
            if (!n.contains(u'.') && !fn->ContextNamespace().isEmpty())
                n = u'.' + fn->ContextNamespace() + u'.' + n;
            if (met.contains(n)) continue;
            met.insert(n);
            names.append(n);
        }
    } else if (!dependencies) {
        names = SplitNames(entity.UsersText());
    }

    const QString deeper = path + u';' + self + u';';
    QString out = label;
    for (const QString &name : names) {
        const CQEntity *e = Find(name);
        if (!e) {
            if (dependencies && insert) insert(parent, name, int(EntityKind::Unresolved));
            out += Indent + name + QStringLiteral(" (?\?\?)");
            continue;
        }
        const int image = int(e->Kind());
        const int item = insert ? insert(parent, e->FullName(), image) : -1;
        if (e == &entity) {
            out += Indent + name + QStringLiteral(" (slf)");
        } else if (e->Kind() == EntityKind::Function) {
            QString sub = walk(*e, dependencies, deeper, insert, item, expanded);
            sub.replace(u'\n', Indent);
            out += Indent + sub;
        } else if (e->Description().isEmpty()) {
            out += Indent + name + QStringLiteral(" (var)");
        } else {
            out += Indent + name + QStringLiteral(" (") + e->Description() + u')';
        }
    }
    return out;
}

} // namespace tolvex
