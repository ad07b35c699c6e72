// The subscription test's module: "Test Subscription..." opens the one
// CDlgSubscription of the run; dump name "subscription".
#pragma once

namespace tolvex {

class Workbench;

void RegisterSubscription(Workbench &wb);

} // namespace tolvex
