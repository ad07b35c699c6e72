// A temporary home folder with its own settings file, for tests that touch
// the settings store or files of the home folder.
#pragma once

#include "base/settings.h"
#include "ui/prompt.h"

#include <QString>
#include <QTemporaryDir>

namespace tolvex::test {

class TempHome {
  public:
    TempHome() {
        settings::setBackingFile(dir_.filePath("settings.ini"));
        settings::setProfile(QString());
        settings::setHomeFolder(dir_.path());
    }
    ~TempHome() {
        settings::setBackingFile(QString());
        settings::setHomeFolder(QString());
        Prompt::clearHandler();
        Prompt::clearRecorded();
    }
    QString path() const { return dir_.path(); }
    QString file(const QString &name) const { return dir_.filePath(name); }
    QString settingsFile() const { return dir_.filePath("settings.ini"); }

  private:
    QTemporaryDir dir_;
};

} // namespace tolvex::test
