#include "explorer/name_snapshot.h"

#include "explorer/builtins.h"
#include "explorer/class_view_tree.h"

#include "explorer/inventory.h"
#include "explorer/namespace_service.h"
#include "workbench/workbench.h"

#include <QMetaObject>

#include <utility>

#include <algorithm>

namespace tolvex {
namespace {

CompletionKind KindOf(const CQEntity &e, const NamespaceModel &model, const QString &fullName) {
    switch (e.Kind()) {
    case EntityKind::Table:
        return CompletionKind::Table;
    case EntityKind::Function: {
        const auto &f = static_cast<const CQFunction &>(e);
        if (f.FunctionType() == CQFunction::BuiltinNotSet) return CompletionKind::Other;
        return f.ProblemText().isEmpty() ? CompletionKind::Function : CompletionKind::FunctionWithProblems;
    }
    case EntityKind::Variable:
        // A namespace that \v lists as a variable.
        return model.NamespaceSet().contains(fullName) ? CompletionKind::Other : CompletionKind::Variable;
    default:
        return CompletionKind::Other;
    }
}

bool IsDotQ(const QString &name) {
    return name.startsWith(QLatin1String(".q."));
}

} // namespace

std::shared_ptr<const NameSnapshot> NameSnapshot::Build(const NamespaceModel &model) {
    QHash<QString, std::shared_ptr<CompletionEntries>> lists;
    auto add = [&lists](const QString &ns, CompletionEntry e) {
        std::shared_ptr<CompletionEntries> &l = lists[ns];
        if (!l) l = std::make_shared<CompletionEntries>();
        l->push_back(std::move(e));
    };
    for (const auto &[fullName, entity] : model.Entities()) {
        CompletionEntry e;
        e.fullName = fullName;
        e.kind = KindOf(*entity, model, fullName);
        e.description = DescribeBuiltin(fullName);
        if (entity->Kind() == EntityKind::Function)
            e.parameters = static_cast<const CQFunction &>(*entity).Parameters();
        const bool dotQ = IsDotQ(fullName);
        // The top level: root names as they are, .q's without ".q.".
        if (!fullName.startsWith(u'.')) {
            add(QString(), e);
        } else if (dotQ) {
            CompletionEntry top = e;
            top.skip = 3;
            add(QString(), std::move(top));
        }
        // Below each namespace the name can be typed after. .q's names are
        // already at the top level, so "." leaves them out; below ".q."
        // itself they are offered.
        for (qsizetype i = fullName.indexOf(u'.'); i >= 0 && i + 1 < fullName.size();
             i = fullName.indexOf(u'.', i + 1)) {
            if (dotQ && i < 2) continue;
            CompletionEntry below = e;
            below.skip = int(i + 1);
            add(fullName.left(i + 1), std::move(below));
        }
    }
    auto snapshot = std::make_shared<NameSnapshot>();
    for (auto it = lists.begin(); it != lists.end(); ++it) {
        std::sort(it.value()->begin(), it.value()->end(), CompletionLess);
        snapshot->byNamespace_.insert(it.key(), std::move(it.value()));
    }
    return snapshot;
}

NamesCompletion::NamesCompletion(std::function<bool()> busy, QObject *parent)
    : QObject(parent), busy_(std::move(busy)) {
    pool_.setMaxThreadCount(1);
}

NamesCompletion::~NamesCompletion() {
    pool_.waitForDone();
}

std::shared_ptr<const CompletionEntries> NamesCompletion::entries(const QString &ns) const {
    if (!snapshot_ || (busy_ && busy_())) return nullptr;
    return snapshot_->Entries(ns);
}

QIcon NamesCompletion::icon(CompletionKind kind) const {
    switch (kind) {
    case CompletionKind::Table:
        return EntityImage(tree_image::Table);
    case CompletionKind::Function:
        return EntityImage(tree_image::Function);
    case CompletionKind::FunctionWithProblems:
        return EntityImage(tree_image::FunctionUnresolved);
    case CompletionKind::Variable:
        return EntityImage(tree_image::Variable);
    case CompletionKind::Keyword:
        return EntityImage(tree_image::Function);
    case CompletionKind::Other:
        break;
    }
    return EntityImage(tree_image::Namespace);
}

void NamesCompletion::dropSnapshot(std::shared_ptr<const NameSnapshot> next) {
    // The names of a big model take a while to free: the replaced snapshot
    // goes on the pool (unless a completion still holds it).
    std::shared_ptr<const NameSnapshot> old = std::exchange(snapshot_, std::move(next));
    if (old) pool_.start([old = std::move(old)]() mutable { old.reset(); });
}

void NamesCompletion::ModelChanged(std::shared_ptr<const NamespaceModel> model) {
    const int generation = ++generation_;
    if (!model) {
        dropSnapshot(nullptr);
        if (listener_) listener_();
        emit snapshotChanged();
        return;
    }
    // The model is only read from here on, so the worker may read it while
    // the interface goes on; the snapshot comes back whole.
    pool_.start([this, model = std::move(model), generation]() mutable {
        std::shared_ptr<const NameSnapshot> snapshot = NameSnapshot::Build(*model);
        model.reset();
        QMetaObject::invokeMethod(
            this,
            [this, snapshot = std::move(snapshot), generation]() mutable {
                if (generation != generation_) return; // a newer model is on its way
                dropSnapshot(std::move(snapshot));
                if (listener_) listener_();
                emit snapshotChanged();
            },
            Qt::QueuedConnection);
    });
}

void RegisterCompletion(Workbench &wb) {
    // The names come from the explorer's namespace service.
    wb.whenAllRegistered([&wb] {
        auto *service = wb.service<NamespaceService>();
        if (!service) return;
        auto *names = new NamesCompletion([service] { return service->IsBusy(); }, &wb);
        QObject::connect(service, &NamespaceService::modelChanged, names, &NamesCompletion::ModelChanged);
        if (service->Model()) names->ModelChanged(service->Model());
        wb.provide<CompletionSource>(names);
    });
}

} // namespace tolvex
