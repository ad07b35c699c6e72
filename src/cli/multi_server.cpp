/*
 * Runs one query on several servers and prints the answers together. RunOnServers gathers targets
 * in two steps: first the --server connections, in order, then the Server View folder entries that
 * ServersInFolder reads out of Servers.cfg. It drives a MultiServerRun inside a local event loop
 * until finished. Each failed row is reported on stderr and folded into one exit status. The rows
 * that answered are merged through ResultUnion into one table or CSV text, which goes to the print
 * callback.
 */
#include "cli/multi_server.h"

#include "base/connection_string.h"
#include "base/settings.h"
#include "kdb/format_k.h"
#include "kdb/format_roundtrip.h"
#include "kdb/multi_run.h"
#include "kdb/result_union.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>

#include <cstdio>

namespace tolvex::cli {

namespace {

void printErr(const QString &text) {
    const QByteArray b = (QStringLiteral("tolvexq: ") + text + QLatin1Char('\n')).toUtf8();
    std::fwrite(b.constData(), 1, static_cast<size_t>(b.size()), stderr);
}

QStringList folderParts(const QString &path) {
    QString p = path;
    // Backticks count as separators like slashes, so "`Prod`RDB" and "Prod/RDB" both give [Prod,
    // RDB]; empty pieces are dropped.
    p.replace(QLatin1Char('`'), QLatin1Char('/'));
    return p.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

} // namespace

QList<QPair<QString, QString>> ServersInFolder(const QByteArray &serverFile, const QString &folder) {
    QList<QPair<QString, QString>> out;
    const QStringList want = folderParts(folder);
    for (QByteArray line : serverFile.split('\n')) {
        if (line.endsWith('\r')) line.chop(1);
        // Lines are read as Latin-1 and trimmed; only lines starting with a backtick are entries.
        const QString text = QString::fromLatin1(line).trimmed();
        if (!text.startsWith(QLatin1Char('`'))) continue;
        // "`conn`name": the connection runs to the next backtick.
        const qsizetype tick = text.indexOf(QLatin1Char('`'), 1);
        const QString conn = tick < 0 ? text : text.left(tick);
        // Example: "`h:1`Prod`RDB`x" gives tick 4, conn "`h:1" and parts [Prod, RDB, x]; a line
        // with no second backtick has no parts.
        const QStringList parts = tick < 0 ? QStringList() : folderParts(text.mid(tick));
        // The folder must be a leading run of the entry's parts: want [Prod, RDB] takes [Prod,
        // RDB, x] but not [Prod] or [Prod, DB], and an empty want takes every entry.
        if (parts.size() < want.size() || parts.mid(0, want.size()) != want) continue;
        // An entry without folder parts is named by its connection with the password masked.
        out.append({parts.isEmpty() ? MaskPassword(conn) : parts.join(QLatin1Char('/')), conn});
    }
    return out;
}

int RunOnServers(const MultiOptions &o) {
    std::vector<MultiServerRun::Target> targets;
    for (const QString &c : o.connections) {
        const QString conn = NormaliseConnectionString(c);
        targets.push_back({MaskPassword(conn), conn});
    }
    if (!o.folder.isEmpty()) {
        QFile f(HomePath(QStringLiteral("Servers.cfg")));
        if (!f.open(QIODevice::ReadOnly)) {
            printErr(QStringLiteral("cannot read the server list %1: %2").arg(f.fileName(), f.errorString()));
            return 4;
        }
        const auto servers = ServersInFolder(f.readAll(), o.folder);
        if (servers.isEmpty()) {
            printErr(QStringLiteral("no server in %1").arg(o.folder));
            return 64;
        }
        for (const auto &[name, conn] : servers) targets.push_back({name, conn});
    }

    MultiServerRun run;
    QEventLoop loop;
    QObject::connect(&run, &MultiServerRun::finished, &loop, &QEventLoop::quit);
    run.start(targets, o.query, GetSettingInt(key::ServersAtOnce), false);
    // The loop is entered only while the run is still going, and it quits on finished.
    if (run.running()) loop.exec();

    int status = 0;
    std::vector<ServerValue> values;
    for (const MultiServerRun::Row &r : run.rows()) {
        using S = MultiServerRun::State;
        if (o.time && r.roundtripMs >= 0)
            printErr(QStringLiteral("%1: roundtrip %2").arg(r.target.name, FormatRoundtrip(r.roundtripMs)));
        if (r.state == S::Done) {
            values.push_back({r.target.name, r.value});
            continue;
        }
        printErr(QStringLiteral("%1: %2%3")
                     .arg(r.target.name, MultiServerRun::stateText(r.state),
                          r.error.isEmpty() ? QString() : QStringLiteral(": ") + r.error));
        // Any state other than Done, QError and Broken counts as 2.
        const int code = r.state == S::QError ? 1 : (r.state == S::Broken ? 3 : 2);
        // The worst code wins, in the order 3, 2, 1: rows failing with QError, then unreachable,
        // then QError leave status 1, then 2, then 2.
        if (code == 3 || (code == 2 && status != 3) || (code == 1 && status == 0)) status = code;
    }
    if (!values.empty()) {
        const ResultUnion u(values);
        // A single server's result gets no note about falling back to text.
        if (!u.isTable() && !u.problem().isEmpty() && values.size() > 1)
            printErr(u.problem() + QStringLiteral(": each server's result is shown as text"));
        QString text;
        if (o.csv) {
            text = u.toCsv();
            text.chop(1); // the last line end: print adds one
        } else {
            kdb::K t = u.toTable(100'000);
            text = FormatK(t, {.console = true});
            kdb::r0(t);
        }
        // The callback is optional; without it nothing is printed, but the status is still
        // returned.
        if (o.print) o.print(text);
    }
    return status;
}

} // namespace tolvex::cli
