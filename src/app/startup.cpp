#include "app/startup.h"

#include "app/base/settings.h"
#include "kdb/cqhelper.h"
#include "kdb/render_settings.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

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

bool folderIsWritable(const QString &dir) {
    if (dir.isEmpty() || !QFileInfo(dir).isDir()) return false;
    // Ask the file system rather than the permission bits: a read-only
    // mount or an access list can say no where the bits say yes.
    QTemporaryFile probe(QDir(dir).filePath(QStringLiteral("tolvex-probe-XXXXXX")));
    return probe.open();
}

// Pushes the settings that K value rendering reads to the renderer.
void refreshRenderSettings() {
    RenderSettings r;
    r.QFloatPrecision = GetSettingInt(QStringLiteral("QFloatPrecision"));
    r.PostfixInts = GetSettingInt(QStringLiteral("PostfixInts")) != 0;
    r.EscapeSlash = GetSettingInt(QStringLiteral("EscapeSlash")) != 0;
    r.QMaxTableRowsAsText = GetSettingInt(QStringLiteral("QMaxTableRowsAsText"));
    r.NullsAreEmpty = GetSettingInt(QStringLiteral("NullsAreEmpty")) != 0;
    r.NumberLocaleFormat = GetSettingInt(QStringLiteral("NumberLocaleFormat")) != 0;
    setRenderSettings(r);
}

} // namespace

void BindRenderSettings() {
    static bool bound = false;
    if (!bound) {
        bound = true;
        QObject::connect(settings::notifier(), &settings::Notifier::written,
                         [](const QString &) { refreshRenderSettings(); });
        QObject::connect(settings::notifier(), &settings::Notifier::reloaded,
                         [] { refreshRenderSettings(); });
    }
    refreshRenderSettings();
}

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

QString ResolveHomeFolder(const QString &homeDirArg, const QString &programDir) {
    if (!homeDirArg.isEmpty()) return homeDirArg;
    if (folderIsWritable(programDir)) return programDir;
    QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (data.isEmpty()) data = QDir::homePath();
    QDir().mkpath(data);
    return data;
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
