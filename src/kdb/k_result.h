// KResult: the one owned, copyable handle on a K value, in particular one
// that a query worker made. Copies share one reference; when the last copy
// goes, that reference goes back through the release protocol (by default
// ReleaseResult, see query_runner.h): a worker's value is then freed where
// the runner frees its values, any other value is dropped where the last
// copy went. Holders of results (output pane, grid, Grid View, history,
// stash, charts, watches, subscription) keep KResults and never call r0 or
// ReleaseResult themselves. KResults cross threads by queued signal.
#pragma once

#include "kdb/core/k.h"

#include <QMetaType>

#include <memory>

namespace tolvex {

class KResult {
  public:
    // How the last copy gives its reference back.
    using Releaser = void (*)(kdb::K);

    KResult() = default;

    // Takes over one reference the caller holds (null gives an empty handle).
    static KResult adopt(kdb::K x);
    static KResult adopt(kdb::K x, Releaser release);
    // Adds a reference of its own (r1) and holds that.
    static KResult share(kdb::K x);
    static KResult share(kdb::K x, Releaser release);

    kdb::K get() const { return ref_ ? ref_->x : nullptr; }
    kdb::K operator->() const { return get(); }
    explicit operator bool() const { return get() != nullptr; }
    // Drops this copy's share now.
    void reset() { ref_.reset(); }
    void swap(KResult &other) noexcept { ref_.swap(other.ref_); }
    // Copies sharing the one reference (0 for an empty handle).
    long useCount() const { return ref_ ? ref_.use_count() : 0; }

    friend bool operator==(const KResult &a, const KResult &b) { return a.get() == b.get(); }

  private:
    struct Ref {
        Ref(kdb::K v, Releaser r) : x(v), release(r) {}
        ~Ref();
        Ref(const Ref &) = delete;
        Ref &operator=(const Ref &) = delete;
        kdb::K x;
        Releaser release;
    };
    std::shared_ptr<const Ref> ref_;
};

} // namespace tolvex

Q_DECLARE_METATYPE(tolvex::KResult)
