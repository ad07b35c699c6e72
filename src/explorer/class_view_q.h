// The q texts the Namespace Explorer sends for its commands (Get source, the
// dependents of Get source, Delete, the Properties' Query), built from the
// names a server reported. A name that is a plain q identifier goes as it is;
// any other is addressed through a q string (get`$"my-var"), escaped; a
// name that cannot be addressed at all is refused, never sent.
#pragma once

#include "kdb/core/k.h"

#include <QString>
#include <QStringList>

namespace tolvex {

class CQEntity;

namespace explorer_q {

// "app", ".app.f", "f_1": letters, digits and underscores, dotted parts each
// starting with a letter.
bool IsPlainName(const QString &name);
// A q string literal of the text (QuoteQChars: callers enlist it
// themselves).
QString QuoteString(const QString &text);
// A symbol: `name for a plain name, `$"..." otherwise.
QString Symbol(const QString &name);
// A full name the server can be asked for: a namespace "" or beginning with
// a point, a non-empty short name, no NUL character.
bool IsAddressable(const QString &ns, const QString &name);
// The message shown when a name is refused.
QString RefusedText(const QString &fullName);

// The expression that gives a global's value: the name itself when plain,
// get`$"..." otherwise. "" when the name cannot be addressed.
QString ValueOf(const QString &ns, const QString &name);
// The same for a full name (split at its last point).
QString ValueOf(const QString &fullName);
// Splits a full name at its last point: ".a.b.x" -> ".a.b", "x"; "x" -> "", "x".
void SplitFullName(const QString &fullName, QString *ns, QString *name);

// "delete cfg from `.app", "delete v from `." for plain names; the
// functional form ![`.app;();0b;enlist`$"my-var"] otherwise. "" when the
// name cannot be addressed.
QString DeleteCommand(const QString &ns, const QString &name);

// Every name's value, by name, leaving out dynamically loaded functions:
// {x!{.:[x]}each x}(),{x@where {112h<>type .:[x]}each x}(),`a`.app.f
// (a list of strings cast to symbols when any name is not plain:
// `$("my-f";"a b";enlist"c")). "" when a name cannot be addressed.
QString DependentsQuery(const QStringList &fullNames);

// The source of one function for an editor: "name:text;" followed by an
// empty line. A lambda of a namespace other than the root, defined there,
// is wrapped so that running the text defines it there again:
//   \d .app
//   f:{cfg+x};
//   \d .
// A lambda defined in one namespace and kept under a name of another gets
// a comment line that says where it was defined.
// A text that starts with "k)" moves the prefix before the name; a name
// that is no q identifier is assigned with set: (`$"my-f") set {x};
QString FunctionSource(const QString &fullName, kdb::K value);

} // namespace explorer_q
} // namespace tolvex
