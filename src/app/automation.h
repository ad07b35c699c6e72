// Scripted driving of the real program, for the end-to-end tests and the
// screenshot script. Off unless the environment variable TOLVEX_AUTOMATION
// names a script file. Each line of the script is one step (docs/
// architecture.md has the whole language):
//
//   command TEXT         run the command whose menu text (without "&") is TEXT
//   answer REPLY         answer the next question with REPLY (Yes, No, OK,
//                        Cancel) or the next file dialog with REPLY as path
//   dump NAME FILE       write what pane or widget NAME shows to FILE (UTF-8)
//   wait-for NAME TEXT MS  wait until dump NAME contains TEXT (fails after MS)
//   max-stall FILE       write the longest time in ms the interface thread
//                        did not turn its event loop since the previous
//                        max-stall (or the start)
//   type-box TEXT        focus the quick-connect box and type TEXT, key by key
//   type-editor TEXT     focus the active editor and type TEXT ("\n": Enter)
//   key KEYS             press KEYS on the focused widget ("Return", "Ctrl+Return")
//   wait-connected MS    wait until a connection is active (fails after MS)
//   wait-idle MS         wait until no query is pending (fails after MS)
//   wait MS              let the window run for MS
//   dump-console FILE    the same as "dump console FILE"
//   screenshot FILE      save a PNG picture of the main window
//   quit                 close the window, not saving the documents (exit code 0)
//
// A failing step writes "automation: <step> failed" to standard error and
// ends the program with exit code 3. A question no "answer" step provided
// for is answered No (Cancel for file dialogs) and reported on standard
// error.
#pragma once

#include <QString>

namespace tolvex {

class CMainFrame;

void RunAutomationIfAsked(CMainFrame &window);
// Runs the script at path on the window.
void RunAutomation(CMainFrame &window, const QString &path);

} // namespace tolvex
