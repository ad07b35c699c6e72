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
//   click TEXT           press the button TEXT in the window in front
//   set LABEL TEXT       fill the field labelled LABEL in the window in front
//   open FILE            open a script in an editor
//   select NAME TEXT     select the item of pane NAME whose dump line is TEXT
//   select-more NAME TEXT  add that item to the selection
//   context NAME [TEXT]  select TEXT, then open the context menu of the
//                        selection (of the pane without TEXT); the next
//                        "command" runs a row of that menu first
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
