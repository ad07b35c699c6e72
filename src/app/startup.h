// Start-up of the program: the command line, the home folder, the settings
// location and profile, the first-start upgrade, and the connection to make
// once the main window is up. The steps run without windows so that tests
// reach them; main.cpp strings them together around the main window.
#pragma once

#include "base/command_line.h"
#include "base/settings.h"
#include "kdb/render_settings.h"

#include <QString>
#include <QStringList>

namespace tolvex {

// The application identifier for the task bar.
inline constexpr const char *ApplicationId = "Tamzor.yxQ.Tolvex.0.99";

// The fatal start-up messages and the exit code that goes with them.
inline constexpr const char *RichEditFailedText = "RichEdit 4.1 library could not be loaded";
inline constexpr const char *OleFailedText =
    "OLE initialization failed.  Make sure that the OLE libraries are the correct version.";
inline constexpr int FatalStartupExitCode = -2;

// The state start-up leaves for the main window.
struct StartupState {
    CommandLine commandLine;
    int mruLength = 4;       // "Custom"/"MRULength"
    int versionAtStart = -1; // "Version" as found, -1 when missing
    bool upgraded = false;   // the first-start upgrade ran: shortcuts and
                             // the main tool bar go back to their built-in state
    // Shortcut manager before the main window (settings of this layout or newer).
    bool shortcutsBeforeMainWindow() const { return versionAtStart >= 119; }
};

class Startup {
  public:
    // Steps 3 to 5: the "Custom" values, the command line (profile, home
    // folder, server, "--async") and the settings version. Points the
    // settings store at the profile and the home folder and scans the
    // authentication plug-ins of the home folder.
    static StartupState prepare(const QStringList &args, const QString &programDir);
    // After the main window is created: the first-start upgrade when the
    // settings are older than this build.
    static void upgrade(StartupState &state);
    // The connection to make once the workspace is restored: the "--server:"
    // value, else the one active at the last exit (may be empty).
    static QString initialConnection(const StartupState &state);
    // At exit: remembers the active connection string for the next start.
    static void saveActiveConnection(const QString &connection);
};

} // namespace tolvex
