// The settings store. Settings are named by their value names everywhere
// ("QFloatPrecision", "DefUser", ...). Values live in QSettings
// ("Tamzor", "yxTolvex"): group "Custom" for the program's own values, and
// "Settings" or "Settings - <profile>" for the user's settings.
#pragma once

#include <QString>

namespace tolvex {

// Reads a setting of the active profile; a missing, malformed or
// out-of-range value gives the key's default or is clamped to its limits.
int GetSettingInt(const QString &name);
QString GetSettingString(const QString &name);
void WriteSettingInt(const QString &name, int value);
void WriteSettingString(const QString &name, const QString &value);

// The home folder joined with a file name, with exactly one separator.
QString HomePath(const QString &file = QString());

namespace settings {
// Where the store keeps its values. Start-up calls these once; tests point
// them at a temporary folder. An empty iniPath means the platform's default
// location.
void setBackingFile(const QString &iniPath);
void setProfile(const QString &profile);
QString profile();
void setHomeFolder(const QString &folder);
QString homeFolder();
}  // namespace settings

}  // namespace tolvex
