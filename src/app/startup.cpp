/*
 * Runs the start-up steps that need no window. prepare parses the command line and points the
 * settings store at the chosen profile and home folder, then reads the version, binds the render
 * settings and loads the auth plug-ins. The other functions read or write the "ActiveServer"
 * value.
 */
#include "app/startup.h"

#include "base/settings.h"
#include "kdb/cq_helper.h"
#include "kdb/render_settings.h"

namespace tolvex {

StartupState Startup::prepare(const QStringList &args, const QString &programDir) {
    StartupState st;
    st.mruLength = settings::customInt(QStringLiteral("MRULength"), 4);
    st.commandLine = ParseCommandLine(args);
    st.commandLine.server = TakeLaunchedServer(st.commandLine.server);
    settings::setProfile(st.commandLine.profile);
    settings::setAsyncAllowed(st.commandLine.asyncAllowed);
    settings::setHomeFolder(ResolveHomeFolder(st.commandLine.homeDir, programDir));
    // This is read only after the profile and home folder are set, so it comes from the chosen
    // store.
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
