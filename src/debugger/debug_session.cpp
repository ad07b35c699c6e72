/*
 * Drives a debugger installed as .z.deb on a q server through one ServerJob that takes one request
 * at a time. Each public action builds q text, mostly calls of .z.deb functions, and hands a
 * Request to start. start refuses while a job is busy or being abandoned, and otherwise records
 * the request's ticket. work then runs the text on the job's link, follows a sliced command step
 * by step, runs the optional refresh and leaves a Reply as the job's prepared value. The finished
 * handler accepts only the current ticket, resets the busy flags and emits finished. stop abandons
 * a busy job for a fresh one.
 */
#include "debugger/debug_session.h"

#include "debugger/debugger_script.h"
#include "kdb/q_string.h"

namespace tolvex::debugger {

using namespace kdb;

namespace {

// The names every installed debugger has; a server whose .z.deb lacks one
// of them, or carries another version marker, is offered the script.
const char *const InterfaceNames = "`i`r`s`l`next`ef`cont`ba`bd`bs`bc`pf`pl`ps`psn`rfn`f`sl";

} // namespace

DebugSession::DebugSession(QObject *parent) : QObject(parent), job_(nullptr) {
    // Reply travels inside a QVariant as the job's prepared value, which needs the registration.
    qRegisterMetaType<Reply>();
    qRegisterMetaType<Job>();
    makeJob();
}

void DebugSession::makeJob() {
    job_ = new ServerJob(ServerJob::Policy::OneAtATime, this);
    connect(job_, &ServerJob::note, this, [this](quint64 ticket, const QVariant &v) {
        // Progress is passed on only for the current request; after a finish or a stop, ticket_ is
        // 0 and notes are dropped.
        if (ticket == ticket_ && ticket_ != 0) emit progress(v.toInt());
    });
    connect(job_, &ServerJob::finished, this, [this](const ServerJob::Reply &r) {
        // A reply for an older or abandoned ticket is ignored.
        if (r.ticket != ticket_) return;
        ticket_ = 0;
        Reply reply;
        // prepared holds a Reply only when work got far enough to store one; otherwise a broken
        // reply is built from the job's own reply.
        if (r.prepared.canConvert<Reply>()) {
            reply = r.prepared.value<Reply>();
        } else {
            // Not connected, or stopped before the job could start.
            reply.job = running_;
            reply.text = r.query;
            reply.code = CQHelper::RunBroken;
            reply.failure = r.failure;
            if (r.connectResult != ServerJob::NoConnectAttempt) reply.connectResult = r.connectResult;
            reply.stopped = r.code == ServerJob::Cancelled;
        }
        // Whether the link survived is read from the job itself, not from the reply.
        connected_ = !job_->connectedTo().isEmpty();
        busy_ = false;
        slicing_ = false;
        stopping_ = false;
        emit finished(reply);
    });
}

DebugSession::~DebugSession() {
    job_->cancel();
}

QString DebugSession::Prefix() {
    return QStringLiteral(".z.deb.");
}

QString DebugSession::QuoteQ(const QString &text) {
    // Every use takes a character atom as well as a string (`$, value).
    return QuoteQChars(text);
}

QString DebugSession::FunctionExpr(const QString &nameOrSource) {
    // Text starting with { or k) is source and is evaluated with value; anything else is a name
    // turned into a symbol, so "  .a.f " gives `$ followed by the quoted .a.f.
    const QString t = nameOrSource.trimmed();
    if (t.startsWith(QLatin1Char('{')) || t.startsWith(QLatin1String("k)")))
        return QStringLiteral("value ") + QuoteQ(t);
    return QStringLiteral("`$") + QuoteQ(t);
}

QString DebugSession::ProbeQuery() {
    // The trap answers ("";0b;`) when reading .z.deb fails, so a server without the debugger shows
    // an empty version, which work reports as Missing.
    return QStringLiteral("@[{(.z.deb.ver;all %1 in key .z.deb;.z.deb.state)};::;{(\"\";0b;`)}]")
        .arg(QLatin1String(InterfaceNames));
}

QString DebugSession::PrepareText(const QString &call) {
    // The call is wrapped in a lambda and handed to .z.deb.i with an empty list.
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
    // Item 3 of a saved slot holds the locals, the place where RefreshParts' current-frame tuple
    // puts .z.deb.a.
    return Prefix() + QStringLiteral("st[%1][3][`$").arg(slot) + QuoteQ(name) + QLatin1Char(']');
}

// The parts are evaluated in this order, so the refresh answer handed to ParseRefresh holds their
// results at these positions; inserting or moving a part shifts every later one.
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
    // Each part is quoted, parsed and evaluated on its own under a trap, so one failing part
    // becomes an "ERROR: '..." string in its own position instead of failing the whole refresh.
    return QStringLiteral("{@[eval;parse x; {\"ERROR: '\",x}]}each(") + quoted.join(QLatin1Char(';')) +
           QLatin1Char(')');
}

QString DebugSession::SliceText(const QString &command) {
    // The command goes as a symbol, with SliceSteps as the second argument.
    return Prefix() + QStringLiteral("sl[`%1;%2]").arg(command).arg(SliceSteps);
}

QString DebugSession::MoreText() {
    return SliceText(QStringLiteral("more"));
}

QString DebugSession::refreshQuery() const {
    // A non-empty override replaces the built-in refresh for every later command, sliced run and
    // refresh.
    return refreshOverride_.isEmpty() ? RefreshQuery() : refreshOverride_;
}

bool DebugSession::open(const QString &connection) {
    // Only Open names a connection; start records it in connection_, which every later job reuses.
    return start({Job::Open, connection, ProbeQuery(), {}, {}});
}

bool DebugSession::install() {
    return start({Job::Install, connection_, ScriptText(), {}, {}});
}

bool DebugSession::command(const QString &expression, bool refreshAfter, const QStringList &before) {
    // An empty refresh text means no refresh runs after the command.
    Request r{Job::Command, connection_, expression, {}, refreshAfter ? refreshQuery() : QString()};
    r.before = before;
    return start(std::move(r));
}

bool DebugSession::sliced(const QString &command) {
    Request r{Job::Command, connection_, SliceText(command), {}, refreshQuery()};
    r.sliced = command;
    // The flag is shared with the running work, which checks it between slices; stopAfterSlice
    // sets it.
    r.stopAfterSlice = std::make_shared<std::atomic<bool>>(false);
    return start(std::move(r));
}

bool DebugSession::listing(const QString &nameOrSource) {
    return start({Job::Listing, connection_, ListingText(nameOrSource), nameOrSource, {}});
}

bool DebugSession::refresh() {
    return start({Job::Refresh, connection_, refreshQuery(), {}, {}});
}

void DebugSession::stop() {
    // When idle, or already abandoning, a plain cancel is enough.
    if (!busy_ || abandoning_) {
        job_->cancel();
        connected_ = false;
        return;
    }
    // The job may be inside a connect that cancel() cannot cut short: it is
    // given up whole (its worker ends by itself, answering nobody) and a
    // fresh one takes its place.
    Reply reply;
    reply.job = running_;
    reply.code = CQHelper::RunBroken;
    reply.stopped = true;
    reply.failure = QStringLiteral("stopped");
    // Zeroing the ticket and disconnecting the old job make any late answer from it vanish.
    ticket_ = 0;
    job_->cancel();
    job_->disconnect(this);
    delete job_;
    makeJob();
    connected_ = false;
    // While abandoning_ is set, start refuses new requests; the queued reply below clears it.
    abandoning_ = true;
    // Answered queued, like every other reply: the caller is not re-entered.
    QMetaObject::invokeMethod(
        this,
        [this, reply] {
            abandoning_ = false;
            busy_ = false;
            slicing_ = false;
            stopping_ = false;
            emit finished(reply);
        },
        Qt::QueuedConnection);
}

bool DebugSession::stopAfterSlice() {
    // Works only during a running sliced command that is not being abandoned; the slice in
    // progress still finishes before the pause.
    if (!busy_ || !slicing_ || abandoning_ || !stopFlag_) return false;
    stopFlag_->store(true);
    stopping_ = true;
    return true;
}

void DebugSession::close() {
    job_->disconnectLater();
    connected_ = false;
}

bool DebugSession::start(Request request) {
    // False while busy or abandoning, and false when the job refuses with ticket 0, leaving all
    // state untouched.
    if (busy_ || abandoning_) return false;
    if (request.job == Job::Open) connection_ = request.connection;
    ServerJob::Request r;
    r.connection = request.connection;
    r.query = request.text;
    // Only Open connects; the other jobs need the link Open made.
    r.mayConnect = request.job == Job::Open;
    r.work = [request](ServerJob::Context &ctx) { work(request, ctx); };
    const quint64 ticket = job_->request(std::move(r));
    if (ticket == 0) return false;
    busy_ = true;
    // State is set only after the job accepts, so the finished handler sees this request's ticket.
    slicing_ = !request.sliced.isEmpty();
    stopping_ = false;
    stopFlag_ = request.stopAfterSlice;
    ticket_ = ticket;
    running_ = request.job;
    emit started(request.job);
    return true;
}

void DebugSession::work(const Request &request, ServerJob::Context &ctx) {
    CQHelper &helper = ctx.link();
    Reply reply;
    reply.job = request.job;
    reply.text = request.text;
    reply.name = request.name;
    if (request.job == Job::Open && ctx.reply().connectResult != ServerJob::NoConnectAttempt) {
        reply.connectResult = ctx.reply().connectResult;
        reply.fresh = true;
    }
    // Settings first: the refresh after the command reads them back.
    for (const QString &setting : request.before) {
        // Settings stop at the first broken or cancelled run or lost link; a q error in one
        // setting does not stop the rest.
        const int code = ctx.run(setting);
        if (code == CQHelper::RunBroken || code == ServerJob::Cancelled || !helper.isConnected()) break;
    }
    // Without a link the main text is not run, and the reply reports the link's failure.
    if (!request.before.isEmpty() && !helper.isConnected()) {
        reply.code = CQHelper::RunBroken;
        reply.failure = ctx.reply().failure;
        reply.stopped = ctx.cancelled();
        ctx.reply().prepared = QVariant::fromValue(reply);
        return;
    }
    reply.code = ctx.run(request.text);
    // A cancelled run is reported as broken, here and after each further slice.
    if (reply.code == ServerJob::Cancelled) reply.code = CQHelper::RunBroken;
    reply.value = ctx.reply().value;
    reply.failure = ctx.reply().failure;
    // A sliced command: (`more;"") while it goes on, (`done;answer) at its
    // end, where answer is what the plain command answers.
    while (!request.sliced.isEmpty() && reply.code == CQHelper::RunResult) {
        // Example: a first answer (`more;"") counts slice 1, notes 1 and sends MoreText; a later
        // (`done;42) makes 42 the value and ends the loop.
        K w = reply.value.get();
        QString tag;
        KResult answer;
        if (w && w->t == 0 && w->n == 2 && kK(w)[0]->t == -KSym) {
            tag = QString::fromUtf8(kK(w)[0]->s);
            answer = KResult::share(kK(w)[1]);
        } else if (w && w->t == KSym && w->n == 2) {
            // (`done;`sym) comes as one symbol list.
            tag = QString::fromUtf8(kS(w)[0]);
            // The symbol is rebuilt as an atom, so the answer looks as it would from the plain
            // command.
            answer = KResult::adopt(ks(kS(w)[1]));
        }
        if (tag == QLatin1String("done")) {
            reply.value = answer;
            break;
        }
        // An answer of neither shape leaves tag empty and also lands here.
        if (tag != QLatin1String("more")) {
            reply.code = CQHelper::RunMalformed;
            reply.failure = QStringLiteral("the debugger's answer to a slice of steps was not understood");
            break;
        }
        ++reply.slices;
        if (ctx.cancelled()) {
            reply.code = CQHelper::RunBroken;
            break;
        }
        // Checked only between slices, after each answer has been counted.
        if (request.stopAfterSlice && request.stopAfterSlice->load()) {
            // Paused on the server; the refresh below shows where.
            reply.paused = true;
            reply.value = KResult::adopt(kp("Paused"));
            break;
        }
        ctx.note(reply.slices);
        reply.code = ctx.run(MoreText());
        if (reply.code == ServerJob::Cancelled) reply.code = CQHelper::RunBroken;
        reply.value = ctx.reply().value;
        reply.failure = ctx.reply().failure;
    }
    K v = reply.value.get();
    if (request.job == Job::Open && reply.code == CQHelper::RunResult) {
        // (version; all names present; state)
        if (v && v->t == 0 && v->n == 3 && kK(v)[0]->t == KChar && kK(v)[1]->t == -KBool) {
            const QString version = QString::fromUtf8(kC(kK(v)[0]), int(kK(v)[0]->n));
            const bool names = kK(v)[1]->g != 0;
            // An empty version, as the probe's trap gives, means no debugger; a different version
            // or a missing interface name means an outdated one.
            if (version.isEmpty())
                reply.probe = Probe::Missing;
            else if (version != ScriptVersion() || !names)
                reply.probe = Probe::Outdated;
            else
                reply.probe = Probe::Present;
            K state = kK(v)[2];
            // A present debugger whose state is the symbol s also marks the reply fresh.
            if (reply.probe == Probe::Present && state->t == -KSym &&
                QLatin1String(state->s) == QLatin1String("s"))
                reply.fresh = true;
        }
    }
    if (request.job == Job::Install && reply.code == CQHelper::RunResult) {
        // Install answers with the script's version string; any other answer counts as not
        // installed.
        reply.installed = v && v->t == KChar && QString::fromUtf8(kC(v), int(v->n)) == ScriptVersion();
    }
    // Why a refresh gave no state: the q error's text or the link's reason.
    auto refreshProblem = [&helper](int code) {
        const KResult r = helper.LastResult();
        if (code == CQHelper::RunError && r) return QStringLiteral("'") + QString::fromUtf8(r->s);
        const QString failure = helper.LastFailure();
        return failure.isEmpty() ? QStringLiteral("no answer") : failure;
    };
    reply.refreshAsked = !request.refreshQuery.isEmpty() || request.job == Job::Refresh;
    // The refresh after a command runs only when the command did not break, the link is up and
    // nothing was cancelled; a q error in the command still gets a refresh.
    if (!request.refreshQuery.isEmpty() && reply.code != CQHelper::RunBroken && helper.isConnected() &&
        !ctx.cancelled()) {
        reply.refreshCode = helper.Run(request.refreshQuery);
        if (reply.refreshCode == CQHelper::RunResult) {
            reply.refreshed = true;
            reply.state = ParseRefresh(helper.LastResult().get(), Prefix());
        } else {
            reply.refreshProblem = refreshProblem(reply.refreshCode);
        }
        // The refresh answer is released after parsing, or after its error text was read.
        helper.ReleaseLastResult();
    }
    // A Refresh job's own answer is the state, parsed from the main value.
    if (request.job == Job::Refresh && reply.code == CQHelper::RunResult) {
        reply.refreshed = true;
        reply.refreshCode = reply.code;
        reply.state = ParseRefresh(v, Prefix());
    } else if (request.job == Job::Refresh) {
        reply.refreshProblem = reply.code == CQHelper::RunError && v && v->t == KError
                                   ? QStringLiteral("'") + QString::fromUtf8(v->s)
                                   : (reply.failure.isEmpty() ? QStringLiteral("no answer") : reply.failure);
    }
    // Set last, so a cancel that arrives during the refresh still shows as stopped.
    reply.stopped = ctx.cancelled();
    ctx.reply().prepared = QVariant::fromValue(reply);
}

} // namespace tolvex::debugger
