// The About box: the program's version (the same as `tolvexq --version`),
// the Qt and OpenSSL versions in use, and the home folder and settings file
// this run works with.
#pragma once

#include <QString>

class QWidget;

namespace tolvex {

QString AboutText();
// Shows AboutText through the prompt service.
void ShowAbout(QWidget *parent);

} // namespace tolvex
