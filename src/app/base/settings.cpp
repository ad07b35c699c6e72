/*
 * Keeps one process-wide record of the backing INI file, the active profile and the home folder,
 * and guards it with a single mutex. Each read or write takes that mutex and opens a fresh
 * QSettings on the configured file, or on the per-user default file when no path is set. It then
 * addresses the value as "<group>/<name>", where the group comes from the profile. HomePath joins
 * the home folder with a file name.
 */
#include "app/base/settings.h"

#include <QDir>
#include <QMutex>
#include <QSettings>

namespace tolvex {
namespace {
struct Store {
    QMutex mutex;
    QString iniPath;
    QString profile;
    QString home;
};
// A function-local static, built on first use, so every function here shares the same mutex and
// fields.
Store &store() {
    static Store s;
    return s;
}
// For example, an empty profile gives "Settings" and the profile "Work" gives "Settings - Work".
QString groupName(const QString &profile) {
    return profile.isEmpty() ? QStringLiteral("Settings") : QStringLiteral("Settings - ") + profile;
}
}  // namespace

// QSettings on the configured file, or the platform's default location.
static QSettings *openSettings(Store &s) {
    if (!s.iniPath.isEmpty()) return new QSettings(s.iniPath, QSettings::IniFormat);
    return new QSettings(QSettings::IniFormat, QSettings::UserScope, "Tamzor", "yxTolvex");
}

int GetSettingInt(const QString &name) {
    Store &s = store();
    QMutexLocker l(&s.mutex);
    std::unique_ptr<QSettings> qs(openSettings(s));
    bool ok = false;
    // toInt sets ok to false for a missing or non-numeric value, so such a read returns 0.
    int v = qs->value(groupName(s.profile) + "/" + name).toInt(&ok);
    return ok ? v : 0;
}

QString GetSettingString(const QString &name) {
    Store &s = store();
    QMutexLocker l(&s.mutex);
    std::unique_ptr<QSettings> qs(openSettings(s));
    return qs->value(groupName(s.profile) + "/" + name).toString();
}

void WriteSettingInt(const QString &name, int value) {
    Store &s = store();
    QMutexLocker l(&s.mutex);
    std::unique_ptr<QSettings> qs(openSettings(s));
    qs->setValue(groupName(s.profile) + "/" + name, value);
}

void WriteSettingString(const QString &name, const QString &value) {
    Store &s = store();
    QMutexLocker l(&s.mutex);
    std::unique_ptr<QSettings> qs(openSettings(s));
    qs->setValue(groupName(s.profile) + "/" + name, value);
}

// homeFolder() takes the mutex itself, so this function must not hold it. Example: home "C:/data/"
// with file "/q.txt" gives "C:/data/q.txt".
QString HomePath(const QString &file) {
    QString home = settings::homeFolder();
    if (file.isEmpty()) return home;
    while (home.endsWith('/') || home.endsWith('\\')) home.chop(1);
    QString f = file;
    while (f.startsWith('/') || f.startsWith('\\')) f.remove(0, 1);
    return home + '/' + f;
}

namespace settings {
void setBackingFile(const QString &iniPath) {
    QMutexLocker l(&store().mutex);
    store().iniPath = iniPath;
}
void setProfile(const QString &profile) {
    QMutexLocker l(&store().mutex);
    store().profile = profile;
}
QString profile() {
    QMutexLocker l(&store().mutex);
    return store().profile;
}
void setHomeFolder(const QString &folder) {
    QMutexLocker l(&store().mutex);
    store().home = folder;
}
QString homeFolder() {
    QMutexLocker l(&store().mutex);
    // An unset home folder falls back to the current working directory, read again on each call.
    return store().home.isEmpty() ? QDir::currentPath() : store().home;
}
}  // namespace settings

}  // namespace tolvex
