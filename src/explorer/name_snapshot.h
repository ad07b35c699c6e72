// The names auto-complete offers, read once from a namespace model: for
// every namespace that a name can be typed below (".", ".Q.", ".app.sub.")
// and for the top level, the entries sorted as the list shows them. A
// snapshot is made on a worker from a model that is no longer written, and
// never changes after; NamesCompletion swaps the new one in on the
// interface thread after each namespace build, so the list never reads
// what a build is filling.
#pragma once

#include "editor/completion_source.h"
#include "explorer/namespace_model.h"

#include <QHash>
#include <QObject>
#include <QThreadPool>

#include <functional>
#include <memory>

namespace tolvex {

class NamespaceService;
class Workbench;

class NameSnapshot {
  public:
    // The entries of a model's globals below each namespace.
    static std::shared_ptr<const NameSnapshot> Build(const NamespaceModel &model);

    // The entries below ns ("" top level: root names and those of .q
    // without ".q."); null when there are none.
    std::shared_ptr<const CompletionEntries> Entries(const QString &ns) const {
        return byNamespace_.value(ns);
    }
    int NamespaceCount() const { return int(byNamespace_.size()); }

  private:
    QHash<QString, std::shared_ptr<const CompletionEntries>> byNamespace_;
};

// The editor's CompletionSource over the namespace service's models.
class NamesCompletion : public QObject, public CompletionSource {
    Q_OBJECT
  public:
    // busy: whether a namespace build runs (no entries are offered then).
    explicit NamesCompletion(std::function<bool()> busy, QObject *parent = nullptr);
    // Waits for a snapshot being made.
    ~NamesCompletion() override;

    std::shared_ptr<const CompletionEntries> entries(const QString &ns) const override;
    QIcon icon(CompletionKind kind) const override;
    bool busy() const override { return busy_ && busy_(); }
    void setChangedListener(std::function<void()> listener) override { listener_ = std::move(listener); }

    std::shared_ptr<const NameSnapshot> Snapshot() const { return snapshot_; }

  public slots:
    // A new model: its snapshot is made on a worker and swapped in here.
    void ModelChanged(std::shared_ptr<const NamespaceModel> model);

  signals:
    void snapshotChanged();

  private:
    // Puts next in place; the replaced snapshot is freed on the pool.
    void dropSnapshot(std::shared_ptr<const NameSnapshot> next);

    std::function<bool()> busy_;
    std::function<void()> listener_;
    std::shared_ptr<const NameSnapshot> snapshot_;
    QThreadPool pool_;
    int generation_ = 0;
};

// Makes the names of each namespace build the editor's CompletionSource.
void RegisterCompletion(Workbench &wb);

} // namespace tolvex
