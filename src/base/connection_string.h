// Connection strings: the q connection symbol "`:host:port:user:password"
// and the short forms users type ("host:port", "`host:port", ":host:port").
#pragma once

#include <QString>

namespace tolvex {

struct ConnectionParts {
    QString host;        // "" means the local host
    int port = 0;        // 0 when missing or not a number
    QString credentials; // everything after the port's colon, kept whole
};

// Splits a connection string as connecting does: the host runs to the
// first colon after the first character (the next one when that gives "`"),
// a host that begins with "`" loses its leading and trailing backticks and
// colons, the port is the leading digits of what follows, and the
// credentials are the text after the port's colon, colons included.
ConnectionParts ParseConnectionString(const QString &text);

// "host:5001" and "`host:5001" become "`:host:5001"; other strings gain
// what they lack of the leading "`:". Empty stays empty.
QString NormaliseConnectionString(const QString &text);

// The connection string with "***" in place of its password (the
// credentials after the user name's colon), for every text a user or a log
// may see: titles, status texts, messages, the console, the query log.
// A launched instance receives a connection string that holds a password
// through this environment variable, never on its command line, which every
// local user can read; the command line carries the masked form.
inline constexpr char kLaunchServerVariable[] = "TOLVEX_LAUNCH_SERVER";
// The connection string for a "--server:" value: the one handed over through
// the environment when its masked form is that value, else the value itself.
// The variable is removed, so that it reaches no child process.
QString TakeLaunchedServer(const QString &serverArg);

QString MaskPassword(const QString &connectionString);

} // namespace tolvex
