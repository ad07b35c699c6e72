// Windows that run nested event loops (a question, a file dialog, a modal
// dialog of their own, a context menu) while a signal may take their data
// away. Such a window is never deleted outright: it is retired, and a
// retired window that is inside one of its loops stays alive, says that its
// data is gone, and goes only when the last loop has returned and the user
// has closed it.
//
// - NestedLoopScope marks a window busy for the length of a loop. The prompt
//   service and ExecMenu/ExecDialog take one on the window of their parent,
//   so every question and menu of the program is covered.
// - RetireWindow is what owners call instead of delete when the window's
//   data goes away.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class QAction;
class QDialog;
class QMenu;

namespace tolvex {

class NestedLoopScope {
  public:
    // Any widget of the window (or null: no effect). Only the interface
    // thread marks windows; elsewhere the scope does nothing.
    explicit NestedLoopScope(QWidget *widget);
    ~NestedLoopScope();
    NestedLoopScope(const NestedLoopScope &) = delete;
    NestedLoopScope &operator=(const NestedLoopScope &) = delete;

    // The window was retired while the loop ran: its data is gone, and what
    // the loop was asked for must not be acted on.
    bool windowRetired() const;

  private:
    QPointer<QWidget> window_;
};

// True while the widget's window is inside one of its nested loops.
bool WindowInNestedLoop(const QWidget *widget);
bool WindowRetired(const QWidget *widget);

// The window's data went away. Outside its loops it is hidden and deleted
// (later, from the event loop). Inside one, sayGone is called (the window
// tells the user that its data is gone) and the window stays until its
// last loop has returned and it is hidden or closed.
void RetireWindow(QWidget *window, const std::function<void()> &sayGone = {});

// Runs a context menu of a window that may be retired meanwhile. Returns
// the action chosen, or null (nothing chosen, or the menu is gone).
QAction *ExecMenu(QMenu *menu, const QPoint &globalPos);
// The same for a menu made for this one time: it is deleted afterwards
// unless it went with its parent.
void RunContextMenu(QMenu *menu, const QPoint &globalPos);
// Runs a modal dialog the same way; the dialog is not deleted.
int ExecDialog(QDialog *dialog);

} // namespace tolvex
