#include "kdb/k_result.h"

#include "kdb/query_runner.h"

namespace tolvex {

KResult::Ref::~Ref() {
    ReleaseResult(x);
}

KResult KResult::adopt(kdb::K x) {
    KResult r;
    if (x) r.ref_ = std::make_shared<const Ref>(x);
    return r;
}

KResult KResult::share(kdb::K x) {
    if (x) kdb::r1(x);
    return adopt(x);
}

} // namespace tolvex
