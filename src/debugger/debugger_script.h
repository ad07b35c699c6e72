// The q debugger script that the debugger window installs into a server.
// It lives in the namespace .z.deb. It steps a function on its source: the
// source (the last item of value of a lambda) is split into statements as q
// splits them, each statement is parsed, and the parse trees are evaluated
// piece by piece from a list of small steps, with the function's
// parameters and locals kept by the script, calls of lambdas stepped into,
// and control forms ($[...], if, do, while, return, signal, protected
// calls) and iterators over lambdas (each, over, scan, prior) run step by
// step. Everything else (primitives, q's own functions, globals) q does
// itself, each such call in one step. Line numbers are the lines of the
// function's own source. Every command answers with text.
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
