/*
 * Builds KResult handles: adopt wraps a held reference in one shared Ref, share first adds its own
 * with r1; the Ref's destructor, run when the last copy goes, hands the value to the given
 * releaser or else to ReleaseResult.
 */
#include "kdb/k_result.h"

#include "kdb/query_runner.h"

namespace tolvex {

KResult::Ref::~Ref() {
    if (release)
        release(x);
    else
        ReleaseResult(x);
}

KResult KResult::adopt(kdb::K x) {
    return adopt(x, nullptr);
}

KResult KResult::adopt(kdb::K x, Releaser release) {
    KResult r;
    // A null value makes no Ref, so nothing is released later.
    if (x) r.ref_ = std::make_shared<const Ref>(x, release);
    return r;
}

KResult KResult::share(kdb::K x) {
    return share(x, nullptr);
}

KResult KResult::share(kdb::K x, Releaser release) {
    if (x) kdb::r1(x);
    return adopt(x, release);
}

} // namespace tolvex
