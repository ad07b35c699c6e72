/*
 * Turns names a server reported into q text for the explorer's commands. IsPlainName decides
 * whether a name can be written bare; any other name goes through Symbol or QuoteString as a
 * quoted string cast to a symbol. IsAddressable gates ValueOf, DeleteCommand and DependentsQuery,
 * and each returns an empty string when a name fails it, so callers can refuse before sending
 * anything. FunctionSource works apart from these and rebuilds a lambda's definition from its text
 * and its first element, the context it was defined in.
 */
#include "explorer/class_view_q.h"

#include "kdb/q_string.h"

#include "kdb/function_text.h"

namespace tolvex::explorer_q {

namespace {
// ASCII letters only, so a name with any other letter is never plain and goes quoted.
bool isLetter(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
bool isDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}
} // namespace

// One pass with partStart set at the start of every dotted part, after skipping one leading point.
// ".app.f_1" passes; "a..b" fails at the second point, "1a" at its first character, and "app." or
// "." end with partStart still set.
bool IsPlainName(const QString &name) {
    if (name.isEmpty()) return false;
    qsizetype i = name.startsWith(u'.') ? 1 : 0;
    bool partStart = true;
    for (; i < name.size(); ++i) {
        const QChar c = name[i];
        if (partStart) {
            if (!isLetter(c)) return false;
            partStart = false;
        } else if (c == u'.') {
            partStart = true;
        } else if (!isLetter(c) && !isDigit(c) && c != u'_') {
            return false;
        }
    }
    return !partStart;
}

QString QuoteString(const QString &text) {
    return QuoteQChars(text);
}

QString Symbol(const QString &name) {
    // "app" gives `app, "my-var" gives `$ followed by its quoted text.
    if (IsPlainName(name)) return u'`' + name;
    return QStringLiteral("`$") + QuoteString(name);
}

bool IsAddressable(const QString &ns, const QString &name) {
    if (name.isEmpty() || name.contains(QChar(0)) || ns.contains(QChar(0))) return false;
    // The namespace is the root ("") or a point and at least one more character, so "." and "app"
    // are refused.
    if (!ns.isEmpty() && (!ns.startsWith(u'.') || ns.size() < 2)) return false;
    return true;
}

QString RefusedText(const QString &fullName) {
    return QStringLiteral("The name \"%1\" cannot be addressed safely in q; nothing was sent to the server.")
        .arg(fullName);
}

void SplitFullName(const QString &fullName, QString *ns, QString *name) {
    // ".x" splits into "" and "x", so a root global written with its point addresses the root;
    // "x." leaves an empty name, which IsAddressable refuses.
    const qsizetype dot = fullName.lastIndexOf(u'.');
    if (dot < 0) {
        *ns = QString();
        *name = fullName;
    } else {
        *ns = fullName.left(dot);
        *name = fullName.mid(dot + 1);
    }
}

QString ValueOf(const QString &ns, const QString &name) {
    if (!IsAddressable(ns, name)) return QString();
    // The joined name is tested whole: ".app" and "f" give ".app.f" as it is, while "" and
    // "my-var" give get`$ and the quoted name.
    const QString full = ns.isEmpty() ? name : ns + u'.' + name;
    if (IsPlainName(full)) return full;
    return QStringLiteral("get`$") + QuoteString(full);
}

QString ValueOf(const QString &fullName) {
    QString ns, name;
    SplitFullName(fullName, &ns, &name);
    return ValueOf(ns, name);
}

QString DeleteCommand(const QString &ns, const QString &name) {
    if (!IsAddressable(ns, name)) return QString();
    // The delete form is used only when both parts are plain; either part needing quotes sends the
    // functional form instead.
    if (IsPlainName(name) && (ns.isEmpty() || IsPlainName(ns))) {
        QString command = QStringLiteral("delete ") + name + QStringLiteral(" from `.") + ns;
        // Example: ns "" gives "delete v from `." as it stands; ns ".app" first gives "from
        // `..app", which this turns into "from `.app".
        command.replace(QLatin1String("`.."), QLatin1String("`."));
        return command;
    }
    const QString space = ns.isEmpty() ? QStringLiteral("`.") : Symbol(ns);
    return QStringLiteral("![%1;();0b;enlist %2]").arg(space, Symbol(name));
}

QString DependentsQuery(const QStringList &fullNames) {
    bool plain = true;
    for (const QString &n : fullNames) {
        QString ns, name;
        SplitFullName(n, &ns, &name);
        // One name that cannot be addressed refuses the whole query.
        if (!IsAddressable(ns, name)) return QString();
        // plain stays true only while every name so far is plain; one quoted name switches the
        // whole list to strings.
        plain = plain && IsPlainName(n);
    }
    QString list;
    if (plain) {
        for (const QString &n : fullNames) list += u'`' + n;
    } else {
        // A list of strings cast to symbols: `$("a b";"c"). A name of one
        // byte is enlisted, since "c" alone is a character, not a string;
        // one name is enlisted so that q still gets a list.
        QStringList items;
        // The length is counted in UTF-8 bytes, the way the server sees the string.
        for (const QString &n : fullNames)
            items << (n.toUtf8().size() == 1 ? QStringLiteral("enlist") : QString()) + QuoteString(n);
        list = fullNames.size() == 1 ? QStringLiteral("`$enlist ") + items.front()
                                     : QStringLiteral("`$(") + items.join(u';') + u')';
    }
    // The inner lambda keeps the names whose value is not of type 112h, the outer one maps each
    // kept name to its value; the (), prefixes make each argument a list.
    return QStringLiteral("{x!{.:[x]}each x}(),{x@where {112h<>type .:[x]}each x}(),") + list;
}

QString FunctionSource(const QString &fullName, kdb::K value) {
    QString text = FunctionText(value);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(u'\r', u'\n');
    QString name = fullName;
    QString context;
    // Only a lambda whose first element is a non-null symbol gives a context; any other value
    // leaves it empty and the text is defined as in the root.
    if (value && value->t == kdb::KLambda && value->n >= 1 && kdb::kK(value)[0] &&
        kdb::kK(value)[0]->t == -kdb::KSym && kdb::kK(value)[0]->s)
        context = QString::fromUtf8(kdb::kK(value)[0]->s);
    // A context without its point gets one: "app" becomes ".app", to compare with the full name.
    if (!context.isEmpty() && !context.startsWith(u'.')) context.prepend(u'.');
    // In context only when the name sits directly in it: ".app.f" under ".app" yes, ".app.sub.f"
    // or ".other.f" no.
    const bool inContext = !context.isEmpty() && fullName.startsWith(context + u'.') &&
                           !fullName.mid(context.size() + 1).contains(u'.');
    if (inContext) name = fullName.mid(context.size() + 1);
    QString k;
    // Only a text longer than the prefix itself is split, so a bare "k)" stays text.
    if (text.size() > 2 && text.startsWith(QLatin1String("k)"))) {
        text = text.mid(2);
        k = QStringLiteral("k)");
    }
    // A name that is no q identifier is assigned through its symbol.
    const QString def =
        (IsPlainName(name) ? k + name + u':'
                           : k + QStringLiteral("(`$") + QuoteString(fullName) + QStringLiteral(") set ")) +
        text + QStringLiteral(";\n");
    if (context.isEmpty()) return def + u'\n';
    // Defined in a namespace other than its own: the text says where.
    if (!inContext) return QStringLiteral("/ defined in namespace ") + context + u'\n' + def + u'\n';
    // \d switches into the context so the short name defines the lambda there, and \d . switches
    // back to the root.
    return QStringLiteral("\\d ") + context + u'\n' + def + QStringLiteral("\\d .\n\n");
}

} // namespace tolvex::explorer_q
