// Waiting in a test for what the window does on its threads (the active
// connection's connect threads among them): the event loop runs meanwhile,
// as it does in the window.
#pragma once

#include "support/wait_for.h"
#include "workbench/active_connection.h"

#include <QTest>

#include <climits>
#include <functional>

namespace tolvex::test {

// Waits up to ms until no connect is pending; false on time-out.
inline bool settle(const ActiveConnection &conn, int ms = 15000) {
    return QTest::qWaitFor([&] { return !conn.IsConnecting(); }, ms);
}

// Asks for a connect and waits for its result. INT_MIN when the connect
// did not finish in time (or was superseded); 1 when the user kept a
// running query (nothing started); 0 for an empty text.
inline int connectAndWait(ActiveConnection &conn, const QString &text, bool noHistory = false,
                          int ms = 15000) {
    int result = INT_MIN;
    bool done = false;
    const auto request = conn.ConnectToServer(text, noHistory, &conn, [&](int r) {
        result = r;
        done = true;
    });
    if (request == ActiveConnection::ConnectRequest::Declined) return 1;
    if (request == ActiveConnection::ConnectRequest::Cleared) return 0;
    if (!QTest::qWaitFor([&] { return done; }, ms)) return INT_MIN;
    return result;
}

} // namespace tolvex::test
