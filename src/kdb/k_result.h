// KResult: an owned, copyable handle on one reference to a K value that may
// have been made by a query worker. Copies share that one reference; when
// the last copy goes, the reference goes back through ReleaseResult, so a
// worker's value is freed on the worker that made it and any other value is
// dropped where the last copy went. Holders of results (grid, Grid View,
// history, stash, charts, watches, subscription) keep KResults and never
// call r0 or ReleaseResult themselves.
#pragma once

#include "kdb/core/k.h"

#include <memory>

namespace tolvex {

class KResult {
  public:
    KResult() = default;

    // Takes over one reference the caller holds (null gives an empty handle).
    static KResult adopt(kdb::K x);
    // Adds a reference of its own (r1) and holds that.
    static KResult share(kdb::K x);

    kdb::K get() const { return ref_ ? ref_->x : nullptr; }
    kdb::K operator->() const { return get(); }
    explicit operator bool() const { return get() != nullptr; }
    // Drops this copy's share now.
    void reset() { ref_.reset(); }
    // Copies sharing the one reference (0 for an empty handle).
    long useCount() const { return ref_ ? ref_.use_count() : 0; }

    friend bool operator==(const KResult &a, const KResult &b) { return a.get() == b.get(); }

  private:
    struct Ref {
        explicit Ref(kdb::K v) : x(v) {}
        ~Ref();
        Ref(const Ref &) = delete;
        Ref &operator=(const Ref &) = delete;
        kdb::K x;
    };
    std::shared_ptr<const Ref> ref_;
};

} // namespace tolvex
