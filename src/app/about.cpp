/*
 * Composes the About text from version strings, the home folder and the settings file, and shows
 * it through the prompt service.
 */
#include "app/about.h"

#include "base/settings.h"
#include "tolvex_version.h"
#include "ui/prompt.h"

#include <QtGlobal>
#include <openssl/crypto.h>

namespace tolvex {

QString AboutText() {
    // qVersion() is the Qt loaded at run time; QT_VERSION_STR is the one the program was compiled
    // against.
    return QStringLiteral("Tolvex %1\nA workbench for q and kdb+\n\nQt %2 (built with %3)\n%4\n\nHome "
                          "folder: %5\nSettings file: %6")
        .arg(QStringLiteral(TOLVEX_VERSION), QString::fromLatin1(qVersion()), QStringLiteral(QT_VERSION_STR),
             QString::fromLatin1(OpenSSL_version(OPENSSL_VERSION)), HomePath(), settings::backingFile());
}

void ShowAbout(QWidget *parent) {
    Prompt::info(AboutText(), QStringLiteral("About Tolvex"), parent);
}

} // namespace tolvex
