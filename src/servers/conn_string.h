// Connection strings as the server list and the connection dialog see them:
// split into server, port, login and password, built back from those fields,
// normalised for comparison, and shown with the password hidden.
#pragma once

#include "base/connection_string.h"

#include <QString>
#include <QStringList>

namespace tolvex::servers {

struct ConnFields {
    QString server;
    int port = 0;
    QString login;
    QString password;
};

// Splits s into the fields. Fields that the text does not reach keep their
// current value (an empty s keeps the password; a string without a port
// part keeps port and login), so pass the fields as they stand.
void SplitConnection(const QString &s, ConnFields &f);

// "`:server:port:login:password", or "`:server::login:password" when the
// port is 0, without trailing white space.
QString BuildConnection(const ConnFields &f);

// The integer value of the leading digits of text; 0 when there are none.
int LeadingInt(const QString &text);

// Comparison form used for the bold marks: ":" appended when missing, and
// "`:" in place of the first character when the second is not ":".
QString NormaliseForMatch(const QString &conn);

// The connection string with its password replaced by "***": the one
// MaskPassword of the program (base/connection_string.h).
using tolvex::MaskPassword;

// Arguments that start another instance of the program on conn, in its own
// profile named after conn. Each is one argument, whatever conn holds. A
// password never goes on a command line: the arguments carry the masked
// form, and LaunchEnvironment hands the whole string over.
QStringList LaunchArguments(const QString &conn);
// "NAME=value" entries to add to the launched instance's environment.
QStringList LaunchEnvironment(const QString &conn);

// Text with the given characters removed from both ends.
QString TrimChars(const QString &text, const QString &chars);

} // namespace tolvex::servers
