// The text of a dialog for the end-to-end hook's "dump": its caption, then
// each visible field with its label and value, check boxes and radio
// buttons with their state, and the buttons, in the order the dialog holds
// them. A password field's text is never written.
#pragma once

#include <QApplication>
#include <QString>
#include <QWidget>

namespace tolvex {

// Lines:
//   caption: TITLE
//   LABEL: VALUE        a line edit, combo box, spin box or text field (the
//                       label without its ":"; the field's object name when
//                       no label names it); "(hidden)" for a password
//   [x] TEXT / [ ] TEXT a check box
//   (o) TEXT / ( ) TEXT a radio button
//   button: TEXT        a push button; " (off)" after a disabled one
// An empty string for no dialog.
QString DialogDumpText(const QWidget *dialog);

// The visible window of type T (the newest one), or null.
template <typename T> T *OpenWindow() {
    T *found = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *t = qobject_cast<T *>(w); t && t->isVisible()) found = t;
    return found;
}

} // namespace tolvex
