/*
 * Splits a q connection string into host, port and credentials, turns the short forms users type
 * into the "`:host:port" shape, hides the password for display, and picks up a connection string
 * handed over through the environment. ParseConnectionString and MaskPassword both find the host's
 * end with the same colon scan from the second character. TakeLaunchedServer accepts the handed
 * string only when MaskPassword turns it back into the command-line value, so the masked form must
 * stay stable.
 */
#include "base/connection_string.h"

#include <climits>

namespace tolvex {

ConnectionParts ParseConnectionString(const QString &text) {
    ConnectionParts p;
    // The search starts at index 1 so that a leading colon, as in ":h:5001", is not taken as the
    // host's end.
    int colon = text.indexOf(QLatin1Char(':'), 1);
    QString host = colon < 0 ? text : text.left(colon);
    // Example "`:h:5001": the first colon is at 1, giving host "`", so the next colon at 3 is
    // used, host "`:h", which the stripping below turns into "h".
    if (colon >= 0 && (host.isEmpty() || host == QLatin1String("`"))) {
        colon = text.indexOf(QLatin1Char(':'), colon + 1);
        host = colon < 0 ? text : text.left(colon);
    }
    if (host.startsWith(QLatin1Char('`'))) {
        auto strip = [](QChar c) { return c == QLatin1Char('`') || c == QLatin1Char(':'); };
        int b = 0, e = host.size();
        while (b < e && strip(host[b])) ++b;
        while (e > b && strip(host[e - 1])) --e;
        host = host.mid(b, e - b);
    }
    p.host = host;
    if (colon < 0) return p;
    const QString rest = text.mid(colon + 1);
    const int portEnd = rest.indexOf(QLatin1Char(':'));
    const QString portText = portEnd < 0 ? rest : rest.left(portEnd);
    qint64 port = 0;
    // Only the leading digits count: "5001x" gives 5001, "abc" or "" gives 0.
    for (QChar c : portText) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) break;
        port = port * 10 + (c.unicode() - '0');
        // Checked after every digit, so the 64-bit sum never grows past INT_MAX * 10 + 9.
        if (port > INT_MAX) {
            port = INT_MAX; // no such port: the connection fails
            break;
        }
    }
    p.port = static_cast<int>(port);
    // Everything after the port's colon is kept, so "u:p" stays whole for the caller to split.
    if (portEnd >= 0) p.credentials = rest.mid(portEnd + 1);
    return p;
}

QString NormaliseConnectionString(const QString &text) {
    if (text.isEmpty()) return text;
    QString s = text;
    if (!s.startsWith(QLatin1Char('`'))) s.prepend(QLatin1Char('`'));
    // "h:1" becomes "`h:1" above and "`:h:1" here; a lone "`" stays as it is.
    if (s.size() > 1 && s[1] != QLatin1Char(':')) s.insert(1, QLatin1Char(':'));
    return s;
}

QString MaskPassword(const QString &connectionString) {
    // Find where the credentials begin the way ParseConnectionString does.
    const QString &t = connectionString;
    int colon = t.indexOf(QLatin1Char(':'), 1);
    if (colon < 0) return t;
    const QString host = t.left(colon);
    if (host == QLatin1String("`")) {
        colon = t.indexOf(QLatin1Char(':'), colon + 1);
        if (colon < 0) return t;
    }
    const int portEnd = t.indexOf(QLatin1Char(':'), colon + 1);
    if (portEnd < 0) return t;
    // Credentials "user:password", or ":..." forms that only name defaults
    // or a method: the password is what follows the user name's colon.
    const int credStart = portEnd + 1;
    const int passColon = t.indexOf(QLatin1Char(':'), credStart);
    // An empty password, as in "`:h:1:u:", leaves the string unchanged.
    if (passColon < 0 || passColon + 1 >= t.size()) return t;
    // Everything after the user name's colon is hidden: "`:h:1:u:p:x" becomes "`:h:1:u:***".
    return t.left(passColon + 1) + QStringLiteral("***");
}

QString TakeLaunchedServer(const QString &serverArg) {
    const QString handed = qEnvironmentVariable(kLaunchServerVariable);
    // Removed before the comparison, so the variable goes even when it does not match.
    qunsetenv(kLaunchServerVariable);
    if (!handed.isEmpty() && MaskPassword(handed) == serverArg) return handed;
    return serverArg;
}

} // namespace tolvex
