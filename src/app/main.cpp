// Tolvex entry point: the start-up order of the program up to the main
// window, and what it keeps at exit.
#include "app/automation.h"
#include "app/main_frame.h"
#include "app/startup.h"
#include "base/file_replace.h"
#include "editor/editor_module.h"
#include "kdb/termination_guard.h"
#include "ui/prompt.h"

#include <QApplication>
#include <QClipboard>
#include <QIcon>

#include <cstdio>

using namespace tolvex;

int main(int argc, char **argv) {
    // A save past the file-size limit fails and is reported, instead of
    // ending the program with the user's text.
    files::IgnoreFileSizeSignal();
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Tamzor"));
    QApplication::setApplicationName(QStringLiteral("yxTolvex"));
    QGuiApplication::setDesktopFileName(QStringLiteral("tolvex"));
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/tolvex/tolvex-%1.png").arg(size), QSize(size, size));
    QApplication::setWindowIcon(icon);

    // The windowing platform and its clipboard and drag-and-drop services
    // must be up before anything else.
    if (QGuiApplication::platformName().isEmpty()) {
        std::fprintf(stderr, "%s\n", RichEditFailedText);
        return FatalStartupExitCode;
    }
    if (!QGuiApplication::clipboard()) {
        Prompt::error(QString::fromLatin1(OleFailedText));
        return FatalStartupExitCode;
    }

    // Recent-files length, command line, profile, home folder, settings
    // version, authentication plug-ins.
    StartupState state =
        Startup::prepare(QApplication::arguments().mid(1), QCoreApplication::applicationDirPath());

    CMainFrame window;
    TerminationGuard::install();

    Startup::upgrade(state);

    window.RestoreWorkspace();
    EditorWorkspace *editors = window.workbench().service<EditorWorkspace>();
    if (editors && !editors->OpenStartupDocuments(state.commandLine.files)) return FatalStartupExitCode;
    window.show();

    // Connects once the window is up and painting.
    window.connection().PostConnect(Startup::initialConnection(state), false);
    RunAutomationIfAsked(window);
    const int rc = app.exec();
    Startup::saveActiveConnection(window.connection().Active());
    return rc;
}
