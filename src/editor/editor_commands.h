// The q editor's commands and keys, declared once: every editor view makes
// its actions, its context menu and its key handling from these rows, and
// the editor module adds them to the workbench's command table.
#pragma once

#include "workbench/command_table.h"

#include <vector>

class QKeyEvent;

namespace tolvex {

class CKorvaneView;

struct EditorCommand {
    CommandSpec spec;
    // What the command does on a view; key is the key event that asked
    // for it (null from a menu), so Shift can mean "run as typed".
    void (*run)(CKorvaneView &view, const QKeyEvent *key);
};

// In the order of the context menu; rows without text are key rules of the
// editor that no menu shows. Cut, Copy, Paste and Select All are the
// standard edit rows.
const std::vector<EditorCommand> &EditorCommands();

// The row whose keys include the event's; null when none.
const EditorCommand *EditorCommandForKey(const QKeyEvent *event);

} // namespace tolvex
