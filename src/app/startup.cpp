#include "app/startup.h"

#include "app/base/settings.h"
#include "kdb/cqhelper.h"
#include "kdb/render_settings.h"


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

StartupState Startup::prepare(const QStringList &args, const QString &programDir) {
    StartupState st;
    st.mruLength = settings::customInt(QStringLiteral("MRULength"), 4);
    st.commandLine = ParseCommandLine(args);
    st.commandLine.server = TakeLaunchedServer(st.commandLine.server);
    settings::setProfile(st.commandLine.profile);
    settings::setAsyncAllowed(st.commandLine.asyncAllowed);
    settings::setHomeFolder(ResolveHomeFolder(st.commandLine.homeDir, programDir));
    st.versionAtStart = settings::version();
    BindRenderSettings();
    CQHelper::LoadAuthPlugins();
    return st;
}

void Startup::upgrade(StartupState &state) {
    state.upgraded = settings::upgradeIfNeeded();
}

QString Startup::initialConnection(const StartupState &state) {
    if (!state.commandLine.server.isEmpty()) return state.commandLine.server;
    return settings::customString(QStringLiteral("ActiveServer"));
}

void Startup::saveActiveConnection(const QString &connection) {
    settings::writeCustomString(QStringLiteral("ActiveServer"), connection);
}

} // namespace tolvex
