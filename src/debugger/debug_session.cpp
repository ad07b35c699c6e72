#include "debugger/debug_session.h"

#include "debugger/debugger_script.h"

#include <QMetaObject>

namespace tolvex::debugger {

using namespace kdb;

namespace {

// The names every installed debugger has; a server whose .z.deb lacks one
// of them, or carries another version marker, is offered the script.
const char *const InterfaceNames = "`i`r`s`l`next`ef`cont`ba`bd`bs`bc`pf`pl`ps`psn`rfn`f";

} // namespace

DebugSession::DebugSession(QObject *parent) : QObject(parent) {
    qRegisterMetaType<Reply>();
    qRegisterMetaType<Job>();
}

DebugSession::~DebugSession() {
    helper_.Close();
    if (worker_.joinable()) worker_.join();
}

QString DebugSession::Prefix() {
    return QStringLiteral(".z.deb.");
}

QString DebugSession::QuoteQ(const QString &text) {
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (QChar c : text) {
        switch (c.unicode()) {
        case '"':
            out += QLatin1String("\\\"");
            break;
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        default:
            out += c;
        }
    }
    out += QLatin1Char('"');
    return out;
}

QString DebugSession::FunctionExpr(const QString &nameOrSource) {
    const QString t = nameOrSource.trimmed();
    if (t.startsWith(QLatin1Char('{')) || t.startsWith(QLatin1String("k)")))
        return QStringLiteral("value ") + QuoteQ(t);
    return QStringLiteral("`$") + QuoteQ(t);
}

QString DebugSession::ProbeQuery() {
    return QStringLiteral("@[{(.z.deb.ver;all %1 in key .z.deb;.z.deb.state)};::;{(\"\";0b;`)}]")
        .arg(QLatin1String(InterfaceNames));
}

QString DebugSession::PrepareText(const QString &call) {
    return Prefix() + QStringLiteral("i[{") + call.trimmed() + QStringLiteral("};()]");
}

QString DebugSession::ListingText(const QString &nameOrSource) {
    return Prefix() + QStringLiteral("pf[") + FunctionExpr(nameOrSource) + QLatin1Char(']');
}

QString DebugSession::BreakpointText(bool add, const QString &nameOrSource, int line) {
    return Prefix() + (add ? QStringLiteral("ba[") : QStringLiteral("bd[")) + FunctionExpr(nameOrSource) +
           QLatin1Char(';') + QString::number(line) + QLatin1Char(']');
}

QString DebugSession::SlotText(int slot) {
    return Prefix() + QStringLiteral("st[%1]").arg(slot);
}

QString DebugSession::LocalText(const QString &name) {
    return Prefix() + QStringLiteral("a[`$") + QuoteQ(name) + QLatin1Char(']');
}

QString DebugSession::SavedLocalText(int slot, const QString &name) {
    return Prefix() + QStringLiteral("st[%1][3][`$").arg(slot) + QuoteQ(name) + QLatin1Char(']');
}

QStringList DebugSession::RefreshParts() {
    // Values over 4242 serialised bytes come back as their one-line text,
    // functions that cannot be serialised as "locked".
    return {
        QStringLiteral("{$[4<>type @[-8!;x;`l];\"locked\";x]}each .z.deb.a`.f"),
        QStringLiteral("(enlist .z.deb.psn[5000]),{$[0h<>type "
                       "x;$[4242<-22!x;.Q.s1[x];x];$[(1#x)~(),`:dbg:fncall;(last where "
                       "x[2]>=key .z.deb.rfn[x[3][`.f]];{$[4<>type "
                       "@[-8!;x;`l];\"locked\";x]}x[3;`.f];{$[4242<-22!x;.Q.s1[x];x]} "
                       "each {$[4<>type @[-8!;x;`l];\"locked\";x]}each "
                       "x[3];`:dbg:fncall);{$[4242<-22!x;.Q.s1[x];x]} each x]]} each "
                       ".z.deb.st,enlist (`:dbg:fncall;0x00;.z.deb.n;.z.deb.a)"),
        QStringLiteral(
            "where each {({(key x)!{key x}each {.z.deb.rfn[x]} each key x}x) in' x} 1_.z.deb.bps[]"),
        QStringLiteral("{$[4<>type @[-8!;x;`l];\"locked\";x]}each {$[4242<-22!x;.Q.s1[x];x]} each .z.deb.a"),
        QStringLiteral(".z.deb.pl[]"),
        QStringLiteral(".z.deb.c"),
        QStringLiteral(".z.deb.n"),
        QStringLiteral(".z.deb.e"),
        QStringLiteral("`int$.z.deb.timeout"),
        QStringLiteral(".z.deb.na"),
    };
}

QString DebugSession::RefreshQuery() {
    QStringList quoted;
    for (const QString &part : RefreshParts()) quoted << QuoteQ(part);
    return QStringLiteral("{@[eval;parse x; {\"ERROR: '\",x}]}each(") + quoted.join(QLatin1Char(';')) +
           QLatin1Char(')');
}

QString DebugSession::refreshQuery() const {
    return refreshOverride_.isEmpty() ? RefreshQuery() : refreshOverride_;
}

bool DebugSession::open(const QString &connection) {
    return start({Job::Open, connection, ProbeQuery(), {}, {}});
}

bool DebugSession::install() {
    return start({Job::Install, connection_, ScriptText(), {}, {}});
}

bool DebugSession::command(const QString &expression, bool refreshAfter) {
    return start({Job::Command, connection_, expression, {}, refreshAfter ? refreshQuery() : QString()});
}

bool DebugSession::listing(const QString &nameOrSource) {
    return start({Job::Listing, connection_, ListingText(nameOrSource), nameOrSource, {}});
}

bool DebugSession::refresh() {
    return start({Job::Refresh, connection_, refreshQuery(), {}, {}});
}

void DebugSession::stop() {
    stopped_ = true;
    helper_.Close();
}

void DebugSession::close() {
    helper_.Close();
}

bool DebugSession::start(Request request) {
    if (busy_.exchange(true)) return false;
    if (worker_.joinable()) worker_.join(); // finished already: it posted its reply
    if (request.job == Job::Open) connection_ = request.connection;
    stopped_ = false;
    emit started(request.job);
    worker_ = std::thread([this, request] { work(request); });
    return true;
}

void DebugSession::work(const Request &request) {
    Reply reply;
    reply.job = request.job;
    reply.text = request.text;
    reply.name = request.name;

    bool ran = true;
    if (request.job == Job::Open && !helper_.isConnected()) {
        reply.connectResult = helper_.Connect(request.connection);
        reply.fresh = true;
        if (reply.connectResult < 1) {
            reply.code = CQHelper::RunBroken;
            reply.failure = helper_.LastFailure();
            ran = false;
        }
    }
    if (ran && !helper_.isConnected()) {
        reply.code = CQHelper::RunBroken;
        reply.failure = QStringLiteral("not connected");
        ran = false;
    }
    if (ran) {
        reply.code = helper_.Run(request.text);
        reply.value = helper_.LastResult();
        reply.failure = helper_.LastFailure();
    }
    K v = reply.value.get();
    if (ran && request.job == Job::Open && reply.code == CQHelper::RunResult) {
        // (version; all names present; state)
        if (v && v->t == 0 && v->n == 3 && kK(v)[0]->t == KChar && kK(v)[1]->t == -KBool) {
            const QString version = QString::fromUtf8(kC(kK(v)[0]), int(kK(v)[0]->n));
            const bool names = kK(v)[1]->g != 0;
            if (version.isEmpty())
                reply.probe = Probe::Missing;
            else if (version != ScriptVersion() || !names)
                reply.probe = Probe::Outdated;
            else
                reply.probe = Probe::Present;
            K state = kK(v)[2];
            if (reply.probe == Probe::Present && state->t == -KSym &&
                QLatin1String(state->s) == QLatin1String("s"))
                reply.fresh = true;
        }
    }
    if (ran && request.job == Job::Install && reply.code == CQHelper::RunResult) {
        reply.installed = v && v->t == KChar && QString::fromUtf8(kC(v), int(v->n)) == ScriptVersion();
    }
    // Why a refresh gave no state: the q error's text or the link's reason.
    auto refreshProblem = [this](int code) {
        const KResult r = helper_.LastResult();
        if (code == CQHelper::RunError && r) return QStringLiteral("'") + QString::fromUtf8(r->s);
        const QString failure = helper_.LastFailure();
        return failure.isEmpty() ? QStringLiteral("no answer") : failure;
    };
    reply.refreshAsked = !request.refreshQuery.isEmpty() || request.job == Job::Refresh;
    if (!request.refreshQuery.isEmpty() && reply.code != CQHelper::RunBroken && helper_.isConnected()) {
        reply.refreshCode = helper_.Run(request.refreshQuery);
        if (reply.refreshCode == CQHelper::RunResult) {
            reply.refreshed = true;
            reply.state = ParseRefresh(helper_.LastResult().get(), Prefix());
        } else {
            reply.refreshProblem = refreshProblem(reply.refreshCode);
        }
    }
    if (request.job == Job::Refresh && reply.code == CQHelper::RunResult) {
        reply.refreshed = true;
        reply.refreshCode = reply.code;
        reply.state = ParseRefresh(v, Prefix());
    } else if (request.job == Job::Refresh && ran) {
        reply.refreshProblem = refreshProblem(reply.code);
    }
    reply.stopped = stopped_.load();
    helper_.ReleaseLastResult();
    QMetaObject::invokeMethod(
        this,
        [this, reply] {
            busy_ = false;
            emit finished(reply);
        },
        Qt::QueuedConnection);
}

} // namespace tolvex::debugger
