// The connection test of the server connection dialog: connect with the
// credentials as typed, ask the server about itself, close.
#include "kdb/cq_helper.h"
#include "servers/dlg_server_conn.h"

#include "base/settings.h"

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
// Runs the information query on the helper's link; the console-less text of
// its answer, or nothing when the server sent an error or the link broke.
// The answer is dropped again on the calling thread.
std::optional<QString> runInfoQuery(CQHelper &helper) {
    std::optional<QString> text;
    if (helper.Run(QString::fromLatin1(kServerInfoQuery)) == CQHelper::RunResult)
        text = helper.ResultText(false);
    helper.ReleaseLastResult();
    return text;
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
    std::thread worker([&helper, &answer] {
        std::optional<QString> text = runInfoQuery(helper);
        kdb::m9();
        answer.set_value(std::move(text));
    });
    const int waitSec = std::max(1, GetSettingInt(key::ConnectTimeoutSec));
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
