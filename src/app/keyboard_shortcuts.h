// Help > Keyboard Shortcuts: every command that has keys, from the command
// table, grouped by the menu it is in.
#pragma once

#include <QString>

class QWidget;

namespace tolvex {

class CommandTable;

// The list as text: a "Menu" heading line per group, then one
// "command<TAB>keys" line per command ("; " between a command's keys).
QString KeyboardShortcutsText(const CommandTable &commands);
// Shows the list in a window of its own (not modal).
void ShowKeyboardShortcuts(const CommandTable &commands, QWidget *parent);

} // namespace tolvex
