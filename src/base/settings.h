// The settings store. Settings are named by typed keys made from the one
// key table (base/settings_keys.h): GetSettingInt(key::QFloatPrecision).
// Values live in QSettings
// ("Tamzor", "yxTolvex"): "Version" at the top, group "Custom" for the
// program's own values, and "Settings" or "Settings - <profile>" for the
// user's settings.
//
// Every known key has a type, a default and limits (settings::keys()). Reads
// never fail: a missing value or one of the wrong kind gives the default, a
// number out of range is clamped. Values are cached, so reading a setting on
// every call is cheap; the store is safe to use from any thread.
#pragma once

#include "base/settings_keys.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVector>

namespace tolvex {

// Reads a setting of the active profile; a missing, malformed or
// out-of-range value gives the key's default or is clamped to its limits.
int GetSettingInt(settings::IntKey key);
QString GetSettingString(settings::TextKey key);
// Writes a setting of the active profile at once (clamped and checked like
// reads), and tells the change listeners.
void WriteSettingInt(settings::IntKey key, int value);
void WriteSettingString(settings::TextKey key, const QString &value);
// Binary values (window layout, lists); empty when missing or not binary.
QByteArray GetSettingBinary(settings::BinaryKey key);
void WriteSettingBinary(settings::BinaryKey key, const QByteArray &value);

// Settings are named by the typed keys of base/settings_keys.h, never by
// text: a call with a string (or a key of the other type) stops here.
template <typename Name> int GetSettingInt(const Name &, int = 0) {
    static_assert(sizeof(Name) == 0,
                  "settings are read through typed keys: GetSettingInt(key::Name) for numbers, "
                  "GetSettingString(key::Name) for text (base/settings_keys.h); names made at "
                  "run time use settings::profileInt");
    return 0;
}
template <typename Name> QString GetSettingString(const Name &, const QString & = QString()) {
    static_assert(sizeof(Name) == 0,
                  "settings are read through typed keys: GetSettingString(key::Name) for text, "
                  "GetSettingInt(key::Name) for numbers (base/settings_keys.h); names made at "
                  "run time use settings::profileString");
    return QString();
}
template <typename Name> void WriteSettingInt(const Name &, int) {
    static_assert(sizeof(Name) == 0,
                  "settings are written through typed keys: WriteSettingInt(key::Name, v) "
                  "(base/settings_keys.h); names made at run time use settings::writeProfileInt");
}
template <typename Name> void WriteSettingString(const Name &, const QString &) {
    static_assert(sizeof(Name) == 0,
                  "settings are written through typed keys: WriteSettingString(key::Name, v) "
                  "(base/settings_keys.h); names made at run time use "
                  "settings::writeProfileString");
}

// The home folder joined with a file name, with exactly one separator.
QString HomePath(const QString &file = QString());

// The home folder to use: the "--homedir:" folder; else the program's folder
// when it is writable and not an installation (a portable copy or a build
// folder); else the user's application-data folder (created when missing).
// An installation is a program folder with "../share/tolvex/installed".
QString ResolveHomeFolder(const QString &homeDirArg, const QString &programDir);

namespace settings {

// The layout version this build writes under "Version".
inline constexpr int CurrentVersion = 119;

enum class KeyType { Int, Bool, String, Colour };

struct KeyInfo {
    KeyIndex index;
    const char *name;
    KeyType type;
    int defaultInt;          // Int, Bool, Colour
    int minValue;            // Int: lower limit (INT_MIN when none)
    int maxValue;            // Int: upper limit (INT_MAX when none)
    const char *defaultText; // String
    int maxLength;           // String: longest value kept (0: no limit)
};

// Every key of the "Settings" group with its type, default and limits, in
// the order of the key table (keys()[int(key.index)] is key's entry).
const QVector<KeyInfo> &keys();
const KeyInfo *findKey(const QString &name);
const KeyInfo &info(IntKey key);
const KeyInfo &info(TextKey key);
// Whether a name that Notifier::written tells is the key's.
inline bool is(const QString &name, IntKey key) {
    return name == QLatin1String(key.name);
}
inline bool is(const QString &name, TextKey key) {
    return name == QLatin1String(key.name);
}

// Values of the active profile whose names are made at run time (fonts,
// colours of the editor's elements, recent files), outside the key table.
// Keys of the table are read and written through their typed keys only.
int profileInt(const QString &name, int defaultValue);
QString profileString(const QString &name, const QString &defaultValue = QString());
void writeProfileInt(const QString &name, int value);
void writeProfileString(const QString &name, const QString &value);
QByteArray profileBinary(const QString &name);
void writeProfileBinary(const QString &name, const QByteArray &value);

// Where the store keeps its values. Start-up calls these once; tests point
// them at a temporary folder. An empty iniPath means the platform's default
// location. Each call drops the cache.
void setBackingFile(const QString &iniPath);
QString backingFile(); // the file in use (the platform's default when unset)
void setProfile(const QString &profile);
QString profile();
QString groupName(); // "Settings" or "Settings - <profile>"
void setHomeFolder(const QString &folder);
QString homeFolder();

// "--async" on the command line: without it AsyncQuerying reads and is
// written as 0.
void setAsyncAllowed(bool allowed);
bool asyncAllowed();

// Forgets cached values; the next read goes to the backing file.
void reload();

// "Version" at the top of the store; -1 when missing or malformed.
int version();
void setVersion(int version);

// Values of the "Custom" group ("MRULength", "ActiveServer").
int customInt(const QString &name, int defaultValue);
QString customString(const QString &name, const QString &defaultValue = QString());
void writeCustomInt(const QString &name, int value);
void writeCustomString(const QString &name, const QString &value);

// The first-start and upgrade step: when "Version" is below CurrentVersion,
// writes it and brings the old values of the "Settings" group (whatever the
// profile) to their new meaning. Returns true when it upgraded.
bool upgradeIfNeeded();

// Groups many writes into one rewrite of the backing file (the settings
// dialog's OK). Reads see the new values at once.
class BatchWrite {
  public:
    BatchWrite();
    ~BatchWrite();
    BatchWrite(const BatchWrite &) = delete;
    BatchWrite &operator=(const BatchWrite &) = delete;
};

// Tells about changes: written(name) after every write of a setting of the
// active profile, reloaded() after the store was pointed elsewhere or
// reloaded. Emitted on the thread that wrote.
class Notifier : public QObject {
    Q_OBJECT
  signals:
    void written(const QString &name);
    void reloaded();
};
Notifier *notifier();

} // namespace settings

} // namespace tolvex
