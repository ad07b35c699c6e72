// The settings store. Settings are named by their value names everywhere
// ("QFloatPrecision", "DefUser", ...). Values live in QSettings
// ("Tamzor", "yxTolvex"): "Version" at the top, group "Custom" for the
// program's own values, and "Settings" or "Settings - <profile>" for the
// user's settings.
//
// Every known key has a type, a default and limits (settings::keys()). Reads
// never fail: a missing value or one of the wrong kind gives the default, a
// number out of range is clamped. Values are cached, so reading a setting on
// every call is cheap; the store is safe to use from any thread.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVector>

namespace tolvex {

// Reads a setting of the active profile; a missing, malformed or
// out-of-range value gives the key's default or is clamped to its limits.
// Keys outside the table read as 0 / "" (or the default passed).
int GetSettingInt(const QString &name);
int GetSettingInt(const QString &name, int defaultValue);
QString GetSettingString(const QString &name);
QString GetSettingString(const QString &name, const QString &defaultValue);
// Writes a setting of the active profile at once (clamped and checked like
// reads), and tells the change listeners.
void WriteSettingInt(const QString &name, int value);
void WriteSettingString(const QString &name, const QString &value);
// Binary values (fonts, window state); empty when missing or not binary.
QByteArray GetSettingBinary(const QString &name);
void WriteSettingBinary(const QString &name, const QByteArray &value);

// The home folder joined with a file name, with exactly one separator.
QString HomePath(const QString &file = QString());

// The home folder to use: the "--homedir:" folder; else the program's folder
// when it is writable (a portable install); else the user's
// application-data folder (created when missing).
QString ResolveHomeFolder(const QString &homeDirArg, const QString &programDir);

namespace settings {

// The layout version this build writes under "Version".
inline constexpr int CurrentVersion = 119;

enum class KeyType { Int, Bool, String, Colour };

struct KeyInfo {
    const char *name;
    KeyType type;
    int defaultInt;          // Int, Bool, Colour
    int minValue;            // Int: lower limit (INT_MIN when none)
    int maxValue;            // Int: upper limit (INT_MAX when none)
    const char *defaultText; // String
    int maxLength;           // String: longest value kept (0: no limit)
};

// Every key of the "Settings" group with its type, default and limits.
const QVector<KeyInfo> &keys();
const KeyInfo *findKey(const QString &name);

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
// reloaded. Emitted on the thread that wrote. saveFailed(reason) when a
// write could not be saved (a read-only settings file, a full disk): once,
// and again only after a later write was saved. The value is kept for the
// session either way.
class Notifier : public QObject {
    Q_OBJECT
  signals:
    void written(const QString &name);
    void reloaded();
    void saveFailed(const QString &reason);
};
Notifier *notifier();

} // namespace settings

} // namespace tolvex
