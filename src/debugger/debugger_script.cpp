/*
 * Reads the debugger.q script from the program's resources once, and gives the script's version
 * marker.
 */
#include "debugger/debugger_script.h"

#include <QFile>

static void InitDebuggerResource() {
    Q_INIT_RESOURCE(debugger);
}

namespace tolvex::debugger {

QString ScriptText() {
    // Read once per process; if the resource cannot be opened, the empty text is kept.
    static const QString text = [] {
        InitDebuggerResource();
        QFile f(QStringLiteral(":/debugger/debugger.q"));
        if (!f.open(QIODevice::ReadOnly)) return QString();
        return QString::fromLatin1(f.readAll());
    }();
    return text;
}

QString ScriptVersion() {
    return QStringLiteral("tolvex-debugger 3");
}

} // namespace tolvex::debugger
