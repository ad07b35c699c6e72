// The connection test of the server connection dialog: connect with the
// credentials as typed, ask the server about itself, close.
#include "kdb/cqhelper.h"
#include "kdb/formatk.h"
#include "servers/dlgserverconn.h"

#include "app/base/settings.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

namespace tolvex::servers {

const char *const kServerInfoQuery =
    ".Q.s (enlist raze (\"KDB+ v.\", string .z.K, \" build \", .z.k)), .z.h, "
    "(enlist string[.z.o]), .z.D+.z.T";

namespace {
// Runs the information query on handle; the text of its answer, or false
// when the server sent an error or the link broke.
bool runInfoQuery(int handle, QString *text) {
    kdb::K x = kdb::k(handle, kServerInfoQuery, static_cast<kdb::K>(nullptr));
    if (!x) return false;
    const bool ok = x->t != kdb::KError;
    if (ok) *text = FormatK(x);
    kdb::r0(x);
    return ok;
}
} // namespace

ProbeResult ProbeServer(const QString &host, int port, const QString &credentials) {
    ProbeResult r;
    CQHelper helper;
    r.code = helper.ConnectHostPort(host, port, credentials);
    if (r.code <= 0) return r;
    // The query runs on a thread of its own so that a server that never
    // answers holds the dialog for the connect time-out at most: closing
    // the link then ends the wait. The answer is made, rendered and freed on
    // that thread.
    std::promise<std::optional<QString>> answer;
    std::future<std::optional<QString>> future = answer.get_future();
    const int handle = helper.handle();
    std::thread worker([handle, &answer] {
        QString text;
        const bool ok = runInfoQuery(handle, &text);
        kdb::m9();
        answer.set_value(ok ? std::optional<QString>(text) : std::nullopt);
    });
    const int waitSec = std::max(1, GetSettingInt(QStringLiteral("ConnectTimeoutSec")));
    if (future.wait_for(std::chrono::seconds(waitSec)) != std::future_status::ready) {
        r.timedOut = true;
        helper.Close();
    }
    worker.join();
    const std::optional<QString> text = future.get();
    if (text && !r.timedOut) {
        // The answer is a string: drop the quotes around it.
        r.answered = true;
        r.info = text->mid(1, text->size() - 2);
    }
    return r;
}

} // namespace tolvex::servers
