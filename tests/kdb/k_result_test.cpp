// KResult: copies share one reference; the last copy hands it back through
// the release protocol (the owning worker's abort signal is given up once).
#include "kdb/k_result.h"

#include "kdb/query_runner.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

using namespace tolvex;

TEST(KResult, CopiesShareOneReferenceAndShareAddsOne) {
    kdb::K x = kdb::ktn(kdb::KLong, 3);
    KResult a = KResult::share(x); // x: our reference plus the handle's
    EXPECT_EQ(x->r, 1);
    KResult b = a, c = b;
    EXPECT_EQ(x->r, 1);
    EXPECT_EQ(c.useCount(), 3);
    a.reset();
    b = KResult();
    EXPECT_EQ(x->r, 1);
    c.reset();
    EXPECT_EQ(x->r, 0); // the handle's reference went back
    kdb::r0(x);
    EXPECT_FALSE(KResult::adopt(nullptr));
    EXPECT_EQ(KResult::share(nullptr).useCount(), 0);
}

TEST(KResult, LastDropOfAWorkersValueReleasesItsSignalOnce) {
    kdb::K x = kdb::ktn(kdb::KLong, 3);
    auto signal = std::make_shared<AbortSignal>();
    ResultOwners::instance()->add(x, signal);
    KResult a = KResult::adopt(x);
    KResult b = a;
    a.reset();
    QCoreApplication::processEvents();
    EXPECT_TRUE(signal->isHeld());
    EXPECT_TRUE(ResultOwners::instance()->contains(x));
    b.reset();
    QCoreApplication::processEvents();
    EXPECT_FALSE(signal->isHeld());
    EXPECT_FALSE(ResultOwners::instance()->contains(x));
    kdb::r0(x); // the worker's step: it frees the value it made
}
