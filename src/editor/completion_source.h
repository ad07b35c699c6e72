// Where the editor's auto-complete gets names from. The editor defines this
// interface and asks it; the namespace explorer, which knows what the
// active server holds, implements it and hands an instance to the editor
// when the workbench is put together. So the explorer depends on the
// editor and never the other way round: no cycle between the two
// libraries, and the editor runs (and is tested) with a source of its own
// or none.
//
// Calls come on the interface thread and must not wait on the network:
// an implementation answers from what it has already loaded.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace tolvex {

class CompletionSource {
  public:
    virtual ~CompletionSource() = default;

    // Names that start with prefix (case-sensitive, as q is), dotted
    // namespace names included (".z.p"), sorted, at most limit.
    virtual QStringList completions(const QString &prefix, int limit) const = 0;
    // The names changed (a new connection, a namespace refresh): the editor
    // drops what it cached. Implementations call the listener they are given.
    virtual void setChangedListener(std::function<void()> listener) = 0;
};

} // namespace tolvex
