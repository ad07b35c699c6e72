#include "base/command_line.h"

namespace tolvex {
namespace {

// The value after a switch such as " --server:", up to the next space, with
// quotes and blanks trimmed from both ends.
QString switchValue(const QString &line, const QString &name) {
    const int at = line.indexOf(name);
    if (at < 0) return QString();
    const int start = at + name.size();
    int end = line.indexOf(QLatin1Char(' '), start);
    if (end < 0) end = line.size();
    QString v = line.mid(start, end - start);
    auto trimmable = [](QChar c) { return c == QLatin1Char('"') || c == QLatin1Char(' '); };
    int b = 0, e = v.size();
    while (b < e && trimmable(v[b])) ++b;
    while (e > b && trimmable(v[e - 1])) --e;
    return v.mid(b, e - b);
}

} // namespace

CommandLine ParseCommandLine(const QStringList &args) {
    CommandLine cl;
    const QString line = QLatin1Char(' ') + args.join(QLatin1Char(' ')) + QLatin1Char(' ');
    cl.profile = switchValue(line, QStringLiteral(" --profile:"));
    cl.homeDir = switchValue(line, QStringLiteral(" --homedir:"));
    cl.server = switchValue(line, QStringLiteral(" --server:"));
    cl.asyncAllowed = line.contains(QStringLiteral(" --async"));
    for (const QString &a : args)
        if (!a.isEmpty() && !a.startsWith(QStringLiteral("--"))) cl.files << a;
    return cl;
}

} // namespace tolvex
