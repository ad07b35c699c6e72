// How the namespace tree reaches the debugger. The explorer defines this
// interface; the debugger, which builds on the explorer, implements it and
// provides an instance through the workbench (Workbench::provide), so that
// neither library depends on the other's windows. While no debugger is
// provided, the tree's "Switch to in Debugger" stays disabled.
#pragma once

#include <QString>

namespace tolvex {

class DebuggerEntry {
  public:
    virtual ~DebuggerEntry() = default;

    // Opens the debugger window (creating it on first use) and shows the
    // function of that full name (".app.f", "f") as the current function.
    // False when the debugger cannot show it (the window then says why).
    virtual bool switchToFunction(const QString &fullName) = 0;
};

} // namespace tolvex
