// The connection test of the server connection dialog: connect with the
// credentials as typed, ask the server about itself, close.
#include "kdb/cqhelper.h"
#include "kdb/formatk.h"
#include "servers/dlgserverconn.h"

namespace tolvex::servers {

const char *const kServerInfoQuery = ".Q.s (enlist raze (\"KDB+ v.\", string .z.K, \" build \", .z.k)), .z.h, "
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
}  // namespace

ProbeResult ProbeServer(const QString &host, int port, const QString &credentials) {
    ProbeResult r;
    CQHelper helper;
    r.code = helper.ConnectHostPort(host, port, credentials);
    if (r.code <= 0) return r;
    QString text;
    if (runInfoQuery(helper.handle(), &text)) {
        // The answer is a string: drop the quotes around it.
        r.answered = true;
        r.info = text.mid(1, text.size() - 2);
    }
    return r;
}

}  // namespace tolvex::servers
