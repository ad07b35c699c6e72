#include "results/subscription/subscription_module.h"

#include "results/subscription/dlg_subscription.h"
#include "workbench/workbench.h"

#include <QPointer>

namespace tolvex {

void RegisterSubscription(Workbench &wb) {
    // Made on first use and kept for the rest of the run; deleted with the
    // window, which ends a running subscription.
    auto dialog = std::make_shared<QPointer<CDlgSubscription>>();
    auto open = [dialog, &wb] {
        if (!*dialog) *dialog = new CDlgSubscription(wb.window());
        (*dialog)->Open(wb.connection().Active());
    };
    wb.commands().declare({{"TestSubscription", "Test Subscription...", "", InMenu, "&Server", 20}});
    wb.commands().bind(QStringLiteral("TestSubscription"), open);
    wb.addDump(QStringLiteral("subscription"),
               [dialog] { return *dialog ? (*dialog)->DumpText() : QStringLiteral("(not opened)\n"); });
}

} // namespace tolvex
