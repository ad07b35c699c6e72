// The program's command line: profile, home folder, server, "--async" and
// the files to open.
#pragma once

#include <QString>
#include <QStringList>

namespace tolvex {

// What the command line asks for.
struct CommandLine {
    QString profile;           // " --profile:"
    QString homeDir;           // " --homedir:"
    QString server;            // " --server:"
    bool asyncAllowed = false; // " --async"
    QStringList files;         // other words: files to open
};

// Parses the arguments (without the program name). Each of " --profile:",
// " --homedir:" and " --server:" is looked for in the arguments joined by
// spaces; its value runs to the next space, with quotes and blanks trimmed
// from both ends, so a value cannot hold a space. Arguments that do not
// begin with "--" are files to open.
CommandLine ParseCommandLine(const QStringList &args);

} // namespace tolvex
