// tolvexq: runs one q query from a terminal or a script and prints the
// console text of its result, on the same connection, credential and
// rendering rules as the workbench. Needs no display.
//
//   tolvexq [--profile:NAME] [--homedir:DIR] [--time] [--timeout SEC] CONNECTION QUERY
//   tolvexq [--profile:NAME] [--homedir:DIR] [--time] [--timeout SEC] --save FILE CONNECTION QUERY
//   tolvexq [--profile:NAME] [--homedir:DIR] [--time] --load FILE
//   tolvexq [--profile:NAME] [--homedir:DIR] [--time] [--csv] --server CONNECTION [--server ...] QUERY
//   tolvexq [--profile:NAME] [--homedir:DIR] [--time] [--csv] --servers FOLDER QUERY
//   tolvexq --version
//
// Exit status: 0 a result, 1 a q error, 2 no connection, 3 the connection
// broke during the query, the reply was malformed or did not come within
// --timeout, 4 a file that cannot be read, written or loaded (standard
// output included), 64 a usage error. On several servers the status is the
// worst of theirs (3, then 2, then 1).
//
// On a terminal, control characters in the output (a server's strings may
// hold escape sequences) are shown escaped ("\x1b[2J"), as ls and git do;
// into a pipe or a file the text goes as it is.
#include "base/connection_string.h"
#include "base/settings.h"
#include "base/user_prompt.h"
#include "cli/multi_server.h"
#include "kdb/cq_helper.h"
#include "kdb/format_roundtrip.h"
#include "kdb/render_settings.h"
#include "tolvex_version.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>

using namespace tolvex;

namespace {

enum Exit : int {
    ExitResult = 0,
    ExitQError = 1,
    ExitNoConnection = 2,
    ExitBroken = 3,
    ExitFile = 4,
    ExitUsage = 64
};

const char *const Usage =
    "usage: tolvexq [--profile:NAME] [--homedir:DIR] [--time] [--timeout SEC] CONNECTION QUERY\n"
    "       tolvexq [--profile:NAME] [--homedir:DIR] [--time] [--timeout SEC] --save FILE CONNECTION QUERY\n"
    "       tolvexq [--profile:NAME] [--homedir:DIR] [--time] --load FILE\n"
    "       tolvexq [--profile:NAME] [--homedir:DIR] [--time] [--csv] --server CONNECTION [--server ...] "
    "QUERY\n"
    "       tolvexq [--profile:NAME] [--homedir:DIR] [--time] [--csv] --servers FOLDER QUERY\n"
    "       tolvexq --version\n"
    "\n"
    "Runs QUERY (\"-\" reads it from standard input) on the q process named by\n"
    "CONNECTION (`:host:port[:user:password], host:port, ...) and prints the\n"
    "console text of the result. --save writes the result to a binary result\n"
    "file instead; --load prints the text of such a file without a server.\n"
    "--time prints the roundtrip on standard error. --timeout gives up when\n"
    "the answer has not arrived SEC seconds after the start (connecting\n"
    "included).\n"
    "--server (repeated) or --servers (every server of a Server View folder,\n"
    "such as Prod/RDB) runs QUERY on each server at once and prints their\n"
    "results as one table with a leading server column (--csv: as CSV).\n"
    "\n"
    "Exit status: 0 result, 1 q error, 2 no connection, 3 connection broken\n"
    "during the query, malformed reply or no answer within --timeout, 4 file\n"
    "error (standard output included), 64 usage error.\n";

struct Options {
    QString profile;
    QString homeDir;
    bool time = false;
    int timeoutSec = 0; // 0: wait as long as the server takes
    QString loadFile;
    QString saveFile;
    QStringList positional;
    QStringList servers;   // --server values
    QString serversFolder; // --servers
    bool csv = false;
};

void err(const QString &text) {
    const QByteArray b = (QStringLiteral("tolvexq: ") + text + QLatin1Char('\n')).toUtf8();
    std::fwrite(b.constData(), 1, static_cast<size_t>(b.size()), stderr);
}

// Control characters (C0 but tab and line ends, DEL, C1) as \xNN: text
// from a server must not retitle, clear or take over the user's terminal.
QString escapeControls(const QString &text) {
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const bool lineEnd = c == u'\n' || (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n');
        if ((c < 0x20 && c != u'\t' && !lineEnd) || (c >= 0x7f && c <= 0x9f))
            shown += QStringLiteral("\\x%1").arg(int(c), 2, 16, QLatin1Char('0'));
        else
            shown += text[i];
    }
    return shown;
}

// errno of the first failed write to standard output (0: none yet).
int outputErrno = 0;

// Written a megabyte at a time: a result's text of tens of megabytes is not
// held a second time as UTF-8.
void out(const QString &text) {
    static const bool terminal = isatty(STDOUT_FILENO) == 1;
    const QString shown = terminal ? escapeControls(text) : text;
    constexpr qsizetype Chunk = qsizetype(1) << 20;
    for (qsizetype at = 0; at < shown.size();) {
        qsizetype n = std::min(Chunk, shown.size() - at);
        if (at + n < shown.size() && shown.at(at + n - 1).isHighSurrogate()) --n;
        const QByteArray b = QStringView(shown).mid(at, n).toUtf8();
        if (std::fwrite(b.constData(), 1, static_cast<size_t>(b.size()), stdout) !=
                static_cast<size_t>(b.size()) &&
            !outputErrno)
            outputErrno = errno ? errno : EIO;
        at += n;
    }
    if (std::fputc('\n', stdout) == EOF && !outputErrno) outputErrno = errno ? errno : EIO;
}

// Standard output written out: a result that could not be written (a full
// disk, a closed pipe) is a failure like any other file error.
int finishOutput(int rc) {
    errno = 0;
    if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && !outputErrno) outputErrno = errno ? errno : EIO;
    if (!outputErrno) return rc;
    err(QStringLiteral("cannot write the output: ") + QString::fromLocal8Bit(std::strerror(outputErrno)));
    return rc == ExitResult || rc == ExitQError ? ExitFile : rc;
}

std::optional<Options> parse(const QStringList &args, QString &problem) {
    Options o;
    bool optionsEnded = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        if (optionsEnded || !a.startsWith(QStringLiteral("--"))) {
            o.positional << a;
        } else if (a == QStringLiteral("--")) {
            optionsEnded = true;
        } else if (a.startsWith(QStringLiteral("--profile:"))) {
            o.profile = a.mid(10);
        } else if (a.startsWith(QStringLiteral("--homedir:"))) {
            o.homeDir = a.mid(10);
        } else if (a == QStringLiteral("--time")) {
            o.time = true;
        } else if (a == QStringLiteral("--timeout")) {
            bool ok = false;
            const int sec = i + 1 < args.size() ? args[i + 1].toInt(&ok) : 0;
            if (!ok || sec <= 0 || sec > 86400 * 365) {
                problem = QStringLiteral("--timeout needs a number of seconds (1 or more)");
                return std::nullopt;
            }
            o.timeoutSec = sec;
            ++i;
        } else if (a == QStringLiteral("--server") || a == QStringLiteral("--servers")) {
            if (i + 1 >= args.size()) {
                problem = a + (a == QStringLiteral("--server") ? QStringLiteral(" needs a connection")
                                                               : QStringLiteral(" needs a folder"));
                return std::nullopt;
            }
            if (a == QStringLiteral("--server"))
                o.servers << args[++i];
            else
                o.serversFolder = args[++i];
        } else if (a == QStringLiteral("--csv")) {
            o.csv = true;
        } else if (a == QStringLiteral("--load") || a == QStringLiteral("--save")) {
            if (i + 1 >= args.size()) {
                problem = a + QStringLiteral(" needs a file name");
                return std::nullopt;
            }
            (a == QStringLiteral("--load") ? o.loadFile : o.saveFile) = args[++i];
        } else {
            problem = QStringLiteral("unknown option ") + a;
            return std::nullopt;
        }
    }
    if (!o.loadFile.isEmpty() && !o.saveFile.isEmpty()) {
        problem = QStringLiteral("--load and --save do not go together");
        return std::nullopt;
    }
    if (!o.servers.isEmpty() || !o.serversFolder.isEmpty()) {
        if (!o.loadFile.isEmpty() || !o.saveFile.isEmpty()) {
            problem = QStringLiteral("--server and --servers do not go with --load or --save");
            return std::nullopt;
        }
        if (o.positional.size() != 1) {
            problem = QStringLiteral("QUERY is needed (and no CONNECTION beside --server)");
            return std::nullopt;
        }
        return o;
    }
    if (o.csv) {
        problem = QStringLiteral("--csv goes with --server or --servers");
        return std::nullopt;
    }
    const int wanted = o.loadFile.isEmpty() ? 2 : 0;
    if (o.positional.size() != wanted) {
        problem = wanted ? QStringLiteral("CONNECTION and QUERY are needed")
                         : QStringLiteral("--load takes no connection or query");
        return std::nullopt;
    }
    return o;
}

// Messages that the workbench shows in message boxes go to standard error;
// questions are answered No (a script never changes the user's settings).
class StderrPresenter final : public UserPromptPresenter {
  public:
    bool ask(const UserMessage &m) override {
        const bool question = m.choice == UserMessage::YesNo;
        err(question ? m.text + QStringLiteral(" (answered No)") : m.text);
        return !question;
    }
    void askNonModal(const UserMessage &m, std::function<void(bool)> done) override {
        const bool yes = ask(m);
        if (done) done(yes);
    }
};

void installPromptHandler() {
    static StderrPresenter presenter;
    UserPrompt::setPresenter(&presenter);
}

QString connectFailure(int result, const QString &masked, const QString &why) {
    QString text;
    switch (result) {
    case CQHelper::CredentialsRefused:
        return QStringLiteral("access denied by %1: wrong user name or password").arg(masked);
    case CQHelper::ConnectTimedOut:
        text = QStringLiteral("timed out connecting to %1 after %2 s (ConnectTimeoutSec)")
                   .arg(masked)
                   .arg(GetSettingInt(key::ConnectTimeoutSec));
        break;
    case CQHelper::TlsSetupFailed:
        text = QStringLiteral("TLS set-up with %1 failed").arg(masked);
        break;
    default:
        text = QStringLiteral("cannot connect to %1").arg(masked);
        break;
    }
    return why.isEmpty() ? text : text + QStringLiteral(": ") + why;
}

// Ends the process with exit status 3 when the server has not answered in
// time, whatever the query is blocked in: the name lookup, the handshake or
// a reply that stalls halfway.
class Watchdog {
  public:
    Watchdog(int seconds, const QString &masked) {
        if (seconds <= 0) return;
        thread_ = std::thread([this, seconds, masked] {
            std::unique_lock lock(mutex_);
            if (changed_.wait_for(lock, std::chrono::seconds(seconds), [this] { return disarmed_; })) return;
            // The lock stays held: an answer that arrives now waits in
            // disarm() until the process has ended.
            err(QStringLiteral("no answer in %1 s from %2").arg(seconds).arg(masked));
            std::fflush(stdout);
            std::fflush(stderr);
            std::_Exit(ExitBroken);
        });
    }
    ~Watchdog() {
        disarm();
        if (thread_.joinable()) thread_.join();
    }
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;

    // The answer is in: the time limit no longer applies.
    void disarm() {
        {
            std::lock_guard lock(mutex_);
            disarmed_ = true;
        }
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool disarmed_ = false;
    std::thread thread_;
};

QString readQuery(const QString &arg) {
    if (arg != QStringLiteral("-")) return arg;
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly)) return QString();
    QString q = QString::fromUtf8(in.readAll());
    while (q.endsWith(QLatin1Char('\n')) || q.endsWith(QLatin1Char('\r'))) q.chop(1);
    return q;
}

void printTime(const Options &o, const CQHelper &h) {
    if (o.time) err(QStringLiteral("roundtrip ") + FormatRoundtrip(h.Roundtrip()));
}

int load(const Options &o) {
    CQHelper h;
    QString error;
    if (!h.LoadBinary(o.loadFile, &error)) {
        err(error);
        return ExitFile;
    }
    printTime(o, h);
    out(h.ResultText(true));
    return h.LastResult()->t == kdb::KError ? ExitQError : ExitResult;
}

int query(const Options &o) {
    const QString connection = NormaliseConnectionString(o.positional[0]);
    const QString masked = MaskPassword(connection);
    const QString text = readQuery(o.positional[1]);
    if (text.isEmpty()) {
        err(QStringLiteral("the query is empty"));
        return ExitUsage;
    }
    Watchdog watchdog(o.timeoutSec, masked);
    CQHelper h;
    const int result = h.Connect(connection);
    if (result <= 0) {
        watchdog.disarm();
        err(connectFailure(result, masked, h.LastFailure()));
        return ExitNoConnection;
    }
    const int code = h.Run(text);
    watchdog.disarm();
    if (code == CQHelper::RunBroken) {
        const QString why = h.LastFailure();
        err((h.LastRunNotSent() ? QStringLiteral("the connection to %1 closed before the query was sent")
                                : QStringLiteral("the connection to %1 broke during the query"))
                .arg(masked) +
            (why.isEmpty() ? QString() : QStringLiteral(": ") + why));
        return ExitBroken;
    }
    if (code == CQHelper::RunMalformed) {
        QString why = h.LastFailure();
        if (why.startsWith(QStringLiteral("malformed reply: "))) why = why.mid(17);
        err(QStringLiteral("malformed reply from %1: %2").arg(masked, why));
        return ExitBroken;
    }
    printTime(o, h);
    if (code == CQHelper::RunError) {
        out(h.ResultText(true));
        return ExitQError;
    }
    if (!o.saveFile.isEmpty()) {
        QString error;
        if (!CQHelper::SaveBinary(o.saveFile, h.LastResult().get(), &error)) {
            err(error);
            return ExitFile;
        }
        return ExitResult;
    }
    out(h.ResultText(true));
    return ExitResult;
}

} // namespace

int main(int argc, char **argv) {
    // Writing past the file-size limit fails the write (EFBIG) instead of
    // killing the process: --save reports it like any other write failure.
#ifdef SIGXFSZ
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tamzor"));
    QCoreApplication::setApplicationName(QStringLiteral("yxTolvex"));

    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        std::fputs(Usage, stdout);
        return finishOutput(ExitResult);
    }
    if (args == QStringList{QStringLiteral("--version")}) {
        std::fputs("tolvexq " TOLVEX_VERSION "\n", stdout);
        return finishOutput(ExitResult);
    }
    QString problem;
    const std::optional<Options> o = parse(args, problem);
    if (!o) {
        err(problem);
        std::fputs(Usage, stderr);
        return ExitUsage;
    }

    settings::setProfile(o->profile);
    settings::setAsyncAllowed(false);
    settings::setHomeFolder(ResolveHomeFolder(o->homeDir, QCoreApplication::applicationDirPath()));
    BindRenderSettings();
    installPromptHandler();
    CQHelper::LoadAuthPlugins();

    int rc = 0;
    if (!o->servers.isEmpty() || !o->serversFolder.isEmpty()) {
        cli::MultiOptions m;
        m.connections = o->servers;
        m.folder = o->serversFolder;
        m.query = readQuery(o->positional[0]);
        m.csv = o->csv;
        m.time = o->time;
        m.print = out;
        if (m.query.isEmpty()) {
            err(QStringLiteral("the query is empty"));
            return ExitUsage;
        }
        rc = cli::RunOnServers(m);
    } else {
        rc = o->loadFile.isEmpty() ? query(*o) : load(*o);
    }
    return finishOutput(rc);
}
