// The q debugger script that the debugger window installs into a server.
// It lives in the namespace .z.deb: an interpreter that steps a function's
// byte code on a value stack of its own, with call frames, breakpoints,
// trap routing, a time limit, and a rebuilder that turns byte code back
// into numbered source lines. Every command answers with text.
//
// The text is a program resource (debugger.q): plain ASCII, one statement a
// line, each ending in ";", no comments or system commands, so that the
// whole text can be sent as one query. Its last line evaluates to the
// version marker, which is how the window checks an installation and
// recognises the script on a server.
#pragma once

#include <QString>

namespace tolvex::debugger {

// The whole script text.
QString ScriptText();
// The marker the script keeps in .z.deb.ver and answers when installed.
QString ScriptVersion();

} // namespace tolvex::debugger
