// Scripted driving of the main window, for the end-to-end test and the
// screenshot script. Off unless the environment variable TOLVEX_AUTOMATION
// names a script file. Each line of the script is one step:
//
//   type-box TEXT        focus the quick-connect box and type TEXT, key by key
//   type-editor TEXT     focus the active editor and type TEXT
//   key KEYS             press KEYS on the focused widget ("Return", "Ctrl+Return")
//   wait-connected MS    wait until a connection is active (fails after MS)
//   wait-idle MS         wait until no query is pending (fails after MS)
//   wait MS              let the window run for MS
//   dump-console FILE    write the console transcript to FILE (UTF-8)
//   wait-watches MS      wait until no watch evaluation runs
//   wait-quickwatch MS   wait until Quick Watch is open and idle
//   dump-watch FILE      write the Watch pane's list (CWatchBar::DumpText)
//   dump-quickwatch FILE write Quick Watch's state (CQuickWatchDialog::DumpText)
//   screenshot FILE      save a PNG picture of the main window
//   quit                 close the window, not saving the documents (exit code 0)
//
// A failing step writes "automation: <step> failed" to standard error and
// ends the program with exit code 3.
#pragma once

namespace tolvex {

class CMainFrame;

void RunAutomationIfAsked(CMainFrame &window);

} // namespace tolvex
