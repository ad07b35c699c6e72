/*
 * Splits q connection strings of the form `:host:port:login:password into fields and builds them
 * back. It also normalises them for matching and prepares the arguments and environment for
 * launching another process. Passwords are masked in launch arguments, and the full string goes
 * only into an environment entry, and only when masking changed it.
 */
#include "servers/conn_string.h"

#include "base/connection_string.h"

#include <climits>

namespace tolvex::servers {

// For example "`:host" trimmed of "`:" gives "host".
QString TrimChars(const QString &text, const QString &chars) {
    qsizetype b = 0, e = text.size();
    while (b < e && chars.contains(text[b])) ++b;
    while (e > b && chars.contains(text[e - 1])) --e;
    return text.mid(b, e - b);
}

// Reads digits up to the first non-digit and clamps at INT_MAX: "5001x" gives 5001, and "" or "x"
// gives 0.
int LeadingInt(const QString &text) {
    qint64 v = 0;
    for (QChar c : text) {
        if (c < '0' || c > '9') break;
        v = v * 10 + (c.unicode() - '0');
        if (v > INT_MAX) return INT_MAX;
    }
    return static_cast<int>(v);
}

void SplitConnection(const QString &s, ConnFields &f) {
    if (s.isEmpty()) {
        f.server.clear();
        f.login.clear();
        f.port = 0;
        return;
    }
    qsizetype p = s.indexOf(':');
    f.server = p < 0 ? s : s.left(p);
    // A string starting "`:" leaves "`" (or nothing) before the first colon, so the server runs to
    // the next colon. For "`:h:5001:u:p" that is "`:h", trimmed to "h", with port 5001, login "u"
    // and password "p".
    if (f.server.isEmpty() || f.server == QLatin1String("`")) {
        p = s.indexOf(':', p < 0 ? 0 : p + 1);
        f.server = p < 0 ? s : s.left(p);
    }
    if (f.server.startsWith('`')) f.server = TrimChars(f.server, QStringLiteral("`:"));
    // Without a port part, only the password is cleared; login and port keep their earlier values.
    if (p < 0) {
        f.password.clear();
        return;
    }
    const QString rest = s.mid(p + 1);
    const qsizetype q = rest.indexOf(':');
    f.port = LeadingInt(q < 0 ? rest : rest.left(q));
    if (q < 0) {
        f.password.clear();
        return;
    }
    const QString cred = rest.mid(q + 1);
    const qsizetype c = cred.indexOf(':');
    f.login = c < 0 ? cred : cred.left(c);
    f.password = c < 0 ? QString() : cred.mid(c + 1);
}

QString BuildConnection(const ConnFields &f) {
    // A zero port leaves its field empty, as in "`:h::u:p".
    QString s = f.port != 0
                    ? QStringLiteral("`:%1:%2:%3:%4").arg(f.server).arg(f.port).arg(f.login, f.password)
                    : QStringLiteral("`:%1::%2:%3").arg(f.server, f.login, f.password);
    while (!s.isEmpty() && s.back().isSpace()) s.chop(1);
    return s;
}

QString NormaliseForMatch(const QString &conn) {
    QString s = conn;
    // For example "`:h:5001" becomes "`:h:5001:".
    if (!s.endsWith(':')) s += ':';
    if (s.size() < 2 || s[1] != ':') s.replace(0, 1, QStringLiteral("`:"));
    return s;
}

QStringList LaunchArguments(const QString &conn) {
    const QString shown = MaskPassword(conn);
    return {QStringLiteral("--server:") + shown, QStringLiteral("--profile:") + shown};
}

QStringList LaunchEnvironment(const QString &conn) {
    if (MaskPassword(conn) == conn) return {};
    return {QString::fromLatin1(tolvex::kLaunchServerVariable) + QLatin1Char('=') + conn};
}

} // namespace tolvex::servers
