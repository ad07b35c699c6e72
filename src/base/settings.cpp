/*
 * Keeps the program's settings in a QSettings store, the native store on Windows and an INI file
 * elsewhere unless an INI path is set, under one group per profile, all behind a single
 * mutex-guarded Store. A key table built from TOLVEX_SETTINGS_KEYS gives each known key its type,
 * default and limits. Reads go through a per-name cache and are normalised, numbers clamped and
 * text truncated; writes are normalised, stored, flushed unless a BatchWrite is open, cached, and
 * announced through notifier()->written once the lock is released. Changing the backing file or
 * profile, or reload, clears state and emits reloaded.
 */
#include "base/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <algorithm>
#include <climits>
#include <memory>

namespace tolvex {
namespace settings {
namespace {

// Sentinel limits that mark an unbounded number key; normaliseInt tests for them.
constexpr int NoMin = INT_MIN;
constexpr int NoMax = INT_MAX;

// Fields in order: index, name, type, default number, minimum, maximum, default text, maximum
// length.
KeyInfo intKey(KeyIndex index, const char *name, int def, int lo, int hi) {
    return {index, name, KeyType::Int, def, lo, hi, "", 0};
}
KeyInfo boolKey(KeyIndex index, const char *name, int def) {
    return {index, name, KeyType::Bool, def, 0, 1, "", 0};
}
KeyInfo textKey(KeyIndex index, const char *name, const char *def, int maxLength) {
    return {index, name, KeyType::String, 0, 0, 0, def, maxLength};
}
KeyInfo colourKey(KeyIndex index, const char *name, int def) {
    return {index, name, KeyType::Colour, def, 0, 0xFFFFFF, "", 0};
}

// Each entry of TOLVEX_SETTINGS_KEYS expands through the maker for its kind; info() indexes this
// list by KeyIndex, so the list order must match the KeyIndex values.
QVector<KeyInfo> buildKeys() {
#define TOLVEX_INT_INFO(id, ...) intKey(KeyIndex::id, __VA_ARGS__),
#define TOLVEX_BOOL_INFO(id, ...) boolKey(KeyIndex::id, __VA_ARGS__),
#define TOLVEX_TEXT_INFO(id, ...) textKey(KeyIndex::id, __VA_ARGS__),
#define TOLVEX_COLOUR_INFO(id, ...) colourKey(KeyIndex::id, __VA_ARGS__),
    return {TOLVEX_SETTINGS_KEYS(TOLVEX_INT_INFO, TOLVEX_BOOL_INFO, TOLVEX_TEXT_INFO, TOLVEX_COLOUR_INFO)};
#undef TOLVEX_INT_INFO
#undef TOLVEX_BOOL_INFO
#undef TOLVEX_TEXT_INFO
#undef TOLVEX_COLOUR_INFO
}

struct KeyTable {
    QVector<KeyInfo> list = buildKeys();
    QHash<QString, int> index;
    KeyTable() {
        // Name to list position; a repeated name would keep its later position.
        for (int i = 0; i < list.size(); ++i) index.insert(QString::fromLatin1(list[i].name), i);
    }
};
// Built once on first use; C++ makes that first construction thread-safe.
const KeyTable &keyTable() {
    static const KeyTable t;
    return t;
}

struct Store {
    QMutex mutex{};
    QString iniPath;
    QString profile;
    QString home;
    bool asyncAllowed = false;
    std::unique_ptr<QSettings> qs;
    // Raw values of the active group as read from the backing file; an
    // invalid QVariant records a missing value.
    QHash<QString, QVariant> cache;
    // Above zero while a BatchWrite is alive; put then leaves flushing to the outermost one.
    int batchDepth = 0;

    QString group() const {
        // Profile "x" gives group "Settings - x"; no profile gives "Settings".
        return profile.isEmpty() ? QStringLiteral("Settings") : QStringLiteral("Settings - ") + profile;
    }
    // Opened on demand; reset drops it, so the next access uses the current iniPath.
    QSettings &open() {
        if (!qs) {
#ifdef Q_OS_WIN
            if (iniPath.isEmpty())
                qs = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                                 QStringLiteral("Tamzor"), QStringLiteral("yxTolvex"));
#else
            if (iniPath.isEmpty())
                qs = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                                 QStringLiteral("Tamzor"), QStringLiteral("yxTolvex"));
#endif
            else
                qs = std::make_unique<QSettings>(iniPath, QSettings::IniFormat);
        }
        return *qs;
    }
    void reset() {
        qs.reset();
        cache.clear();
    }
    // Missing values are cached too, as invalid variants, so each name reaches QSettings only once
    // until the cache is cleared.
    QVariant raw(const QString &name) {
        auto it = cache.constFind(name);
        if (it != cache.constEnd()) return *it;
        QVariant v = open().value(group() + QLatin1Char('/') + name);
        cache.insert(name, v);
        return v;
    }
    // Writes one value and puts the file on disk, readable by its owner
    // alone: it may hold the default password.
    void put(const QString &key, const QVariant &v) {
        QSettings &s = open();
        const QString file = s.fileName();
        // A new INI file is created empty and owner-only before QSettings writes into it.
        if (s.format() == QSettings::IniFormat && !file.isEmpty() && !QFileInfo::exists(file)) {
            QDir().mkpath(QFileInfo(file).absolutePath());
            QFile f(file);
            if (f.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
                f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
                f.close();
            }
        }
        s.setValue(key, v);
        // Inside a batch the write waits for BatchWrite's destructor to flush.
        if (batchDepth == 0) flush();
    }
    void flush() {
        QSettings &s = open();
        s.sync();
        const QString file = s.fileName();
        // Owner-only permissions are set again after every sync.
        if (s.format() == QSettings::IniFormat && QFileInfo(file).isFile())
            QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
};
Store &store() {
    static Store s;
    return s;
}

// A stored value as a number; false when it is not one (wrong kind).
bool toNumber(const QVariant &v, qlonglong &out, bool allowWords) {
    // Whole-number types, bool and numeric strings are accepted; anything else, floating point
    // included, counts as the wrong kind.
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        out = v.toLongLong();
        return true;
    case QMetaType::Bool:
        out = v.toBool() ? 1 : 0;
        return true;
    case QMetaType::QString: {
        const QString s = v.toString().trimmed();
        bool ok = false;
        // Text is trimmed first, so " 42 " reads as 42.
        out = s.toLongLong(&ok, 10);
        if (ok) return true;
        if (allowWords) {
            if (s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return out = 1, true;
            if (s.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) return out = 0, true;
        }
        return false;
    }
    default:
        return false;
    }
}

// A number for a known key: clamped to its limits, or the default when it
// is of the wrong kind.
int normaliseInt(const KeyInfo &k, const QVariant &v, bool asyncAllowed) {
    // Asynchronous querying reads as off whatever is stored until setAsyncAllowed(true).
    if (!asyncAllowed && k.index == KeyIndex::AsyncQuerying) return 0;
    qlonglong n = 0;
    // Words such as "true" count only for Bool keys.
    if (!v.isValid() || !toNumber(v, n, k.type == KeyType::Bool)) return k.defaultInt;
    switch (k.type) {
    case KeyType::Bool:
        return n != 0 ? 1 : 0;
    case KeyType::Colour:
        // A colour out of range falls back to the default rather than being clamped.
        return (n < 0 || n > 0xFFFFFF) ? k.defaultInt : static_cast<int>(n);
    default:
        // With limits 0 and 100, 250 becomes 100 and -5 becomes 0; an unbounded key whose value
        // does not fit an int gets its default.
        if (k.minValue == NoMin && k.maxValue == NoMax && (n < INT_MIN || n > INT_MAX)) return k.defaultInt;
        return static_cast<int>(std::clamp<qlonglong>(n, k.minValue, k.maxValue));
    }
}

QString normaliseText(const KeyInfo &k, QString s) {
    if (k.maxLength > 0 && s.size() > k.maxLength) s.truncate(k.maxLength);
    // Truncated first, then an empty separator becomes a comma.
    if (k.index == KeyIndex::CSVSeparator && s.isEmpty()) s = QStringLiteral(",");
    return s;
}

// Only strings and whole numbers count as text; bools, byte arrays and other kinds fail.
QString textOf(const QVariant &v, bool &ok) {
    ok = true;
    switch (v.typeId()) {
    case QMetaType::QString:
        return v.toString();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return v.toString();
    default:
        ok = false;
        return QString();
    }
}

} // namespace

const QVector<KeyInfo> &keys() {
    return keyTable().list;
}

const KeyInfo *findKey(const QString &name) {
    const KeyTable &t = keyTable();
    auto it = t.index.constFind(name);
    // Unknown names give null; callers then treat the value as a plain number or text.
    return it == t.index.constEnd() ? nullptr : &t.list[*it];
}

const KeyInfo &info(IntKey key) {
    return keyTable().list[int(key.index)];
}

const KeyInfo &info(TextKey key) {
    return keyTable().list[int(key.index)];
}

void setBackingFile(const QString &iniPath) {
    {
        QMutexLocker l(&store().mutex);
        store().iniPath = iniPath;
        store().reset();
    }
    emit notifier()->reloaded();
}

QString backingFile() {
    Store &s = store();
    QMutexLocker l(&s.mutex);
    // Opens the store if needed, just to learn its file name.
    return s.open().fileName();
}

void setProfile(const QString &profile) {
    {
        QMutexLocker l(&store().mutex);
        store().profile = profile;
        // Only the cache is cleared; the open store serves the new group as it is.
        store().cache.clear();
    }
    emit notifier()->reloaded();
}

QString profile() {
    QMutexLocker l(&store().mutex);
    return store().profile;
}

QString groupName() {
    QMutexLocker l(&store().mutex);
    return store().group();
}

void setHomeFolder(const QString &folder) {
    QMutexLocker l(&store().mutex);
    store().home = folder;
}

QString homeFolder() {
    QMutexLocker l(&store().mutex);
    // With no home folder set, the current directory is used.
    return store().home.isEmpty() ? QDir::currentPath() : store().home;
}

void setAsyncAllowed(bool allowed) {
    QMutexLocker l(&store().mutex);
    store().asyncAllowed = allowed;
}

bool asyncAllowed() {
    QMutexLocker l(&store().mutex);
    return store().asyncAllowed;
}

void reload() {
    {
        QMutexLocker l(&store().mutex);
        store().reset();
    }
    emit notifier()->reloaded();
}

int version() {
    Store &s = store();
    QMutexLocker l(&s.mutex);
    qlonglong n = 0;
    // Version lives at the top level, outside any profile group.
    QVariant v = s.open().value(QStringLiteral("Version"));
    // -1 when missing, not a whole number, or outside int range.
    if (!v.isValid() || !toNumber(v, n, false) || n < INT_MIN || n > INT_MAX) return -1;
    return static_cast<int>(n);
}

void setVersion(int v) {
    Store &s = store();
    QMutexLocker l(&s.mutex);
    s.put(QStringLiteral("Version"), v);
}

int customInt(const QString &name, int defaultValue) {
    Store &s = store();
    QMutexLocker l(&s.mutex);
    qlonglong n = 0;
    // Custom values sit in their own group, shared by all profiles.
    QVariant v = s.open().value(QStringLiteral("Custom/") + name);
    if (!v.isValid() || !toNumber(v, n, false) || n < INT_MIN || n > INT_MAX) return defaultValue;
    return static_cast<int>(n);
}

QString customString(const QString &name, const QString &defaultValue) {
    Store &s = store();
    QMutexLocker l(&s.mutex);
    QVariant v = s.open().value(QStringLiteral("Custom/") + name);
    bool ok = false;
    QString text = textOf(v, ok);
    return v.isValid() && ok ? text : defaultValue;
}

void writeCustomInt(const QString &name, int value) {
    Store &s = store();
    QMutexLocker l(&s.mutex);
    s.put(QStringLiteral("Custom/") + name, value);
}

void writeCustomString(const QString &name, const QString &value) {
    Store &s = store();
    QMutexLocker l(&s.mutex);
    s.put(QStringLiteral("Custom/") + name, value);
}

bool upgradeIfNeeded() {
    // The version is written before the rules run, so the upgrade happens once.
    if (version() >= CurrentVersion) return false;
    setVersion(CurrentVersion);
    struct Rule {
        IntKey key;
        int from, to;
    };
    // A missing key, or one stored with the `from` value, gets `to`: a missing QMaxConsoleQueries
    // becomes 25.
    static const Rule rules[] = {
        {key::QMaxConsoleQueries, 0, 25}, {key::NamespaceSQTimeout, 60, 0},
        {key::ConnectTimeoutSec, 0, 10},  {key::LogQueries, 0, 1},
        {key::QCellCharsLimit, 0, 150},   {key::QGridShowDicts, 0, 1},
        {key::QGridShowLists, 0, 1},      {key::QMaxConsoleResultLength, 50, 5},
        {key::QNSFlattenNested, 1, 0},    {key::TypingDelayMS, 0, 250},
    };
    QStringList changed;
    {
        Store &s = store();
        QMutexLocker l(&s.mutex);
        const QString base = QStringLiteral("Settings/");
        // The rules touch only the base "Settings" group; the cache holds the active group, so it
        // is touched only when that group is active.
        const bool active = s.group() == QLatin1String("Settings");
        for (const Rule &r : rules) {
            const QString name = QString::fromLatin1(r.key.name);
            QVariant v = s.open().value(base + name);
            qlonglong n = r.from;
            // A value of the wrong kind is left alone.
            if (v.isValid() && !toNumber(v, n, false)) continue;
            if (n != r.from) continue;
            s.put(base + name, r.to);
            if (active) s.cache.remove(name);
            changed << name;
        }
        // The help addresses are always reset to their defaults, but announced only when the base
        // group is active.
        for (TextKey k : {key::HelpURL, key::AltHelpURL}) {
            const QString name = QString::fromLatin1(k.name);
            s.put(base + name, QString::fromUtf8(info(k).defaultText));
            if (active) {
                s.cache.remove(name);
                changed << name;
            }
        }
    }
    // Emitted after the lock is released, one signal per changed key.
    for (const QString &name : changed) emit notifier()->written(name);
    return true;
}

BatchWrite::BatchWrite() {
    QMutexLocker l(&store().mutex);
    // Batches may nest; only the outermost destructor flushes.
    ++store().batchDepth;
}

BatchWrite::~BatchWrite() {
    QMutexLocker l(&store().mutex);
    if (--store().batchDepth == 0) store().flush();
}

Notifier *notifier() {
    // Created on first call and kept for the rest of the process.
    static Notifier *n = new Notifier;
    return n;
}

} // namespace settings

using settings::findKey;
using settings::KeyInfo;
using settings::KeyType;

int settings::profileInt(const QString &name, int defaultValue) {
    auto &s = settings::store();
    QMutexLocker l(&s.mutex);
    const QVariant v = s.raw(name);
    const KeyInfo *k = findKey(name);
    if (k && k->type != KeyType::String) {
        // A known number key that is missing returns the caller's default, normalised like a
        // stored value.
        if (!v.isValid()) return settings::normaliseInt(*k, QVariant(defaultValue), s.asyncAllowed);
        return settings::normaliseInt(*k, v, s.asyncAllowed);
    }
    qlonglong n = 0;
    // Unknown names and text keys read as a plain number in int range, else the default.
    if (!v.isValid() || !settings::toNumber(v, n, false) || n < INT_MIN || n > INT_MAX) return defaultValue;
    return static_cast<int>(n);
}

QString settings::profileString(const QString &name, const QString &defaultValue) {
    auto &s = settings::store();
    QMutexLocker l(&s.mutex);
    const QVariant v = s.raw(name);
    const KeyInfo *k = findKey(name);
    bool ok = false;
    QString text = v.isValid() ? settings::textOf(v, ok) : QString();
    // A missing value or one of the wrong kind gives the default, which is then normalised too for
    // text keys.
    if (!ok) text = defaultValue;
    if (k && k->type == KeyType::String) return settings::normaliseText(*k, text);
    return text;
}

void settings::writeProfileInt(const QString &name, int value) {
    {
        auto &s = settings::store();
        QMutexLocker l(&s.mutex);
        const KeyInfo *k = findKey(name);
        if (k && k->type != KeyType::String)
            value = settings::normaliseInt(*k, QVariant(value), s.asyncAllowed);
        s.put(s.group() + QLatin1Char('/') + name, value);
        // The cache takes the written value, so the next read does not go back to QSettings.
        s.cache.insert(name, QVariant(value));
    }
    emit settings::notifier()->written(name);
}

void settings::writeProfileString(const QString &name, const QString &value) {
    {
        auto &s = settings::store();
        QMutexLocker l(&s.mutex);
        const KeyInfo *k = findKey(name);
        const QString v = k && k->type == KeyType::String ? settings::normaliseText(*k, value) : value;
        s.put(s.group() + QLatin1Char('/') + name, v);
        s.cache.insert(name, QVariant(v));
    }
    emit settings::notifier()->written(name);
}

QByteArray settings::profileBinary(const QString &name) {
    auto &s = settings::store();
    QMutexLocker l(&s.mutex);
    const QVariant v = s.raw(name);
    // Anything but a byte array reads as empty.
    return v.typeId() == QMetaType::QByteArray ? v.toByteArray() : QByteArray();
}

void settings::writeProfileBinary(const QString &name, const QByteArray &value) {
    {
        auto &s = settings::store();
        QMutexLocker l(&s.mutex);
        s.put(s.group() + QLatin1Char('/') + name, value);
        s.cache.insert(name, QVariant(value));
    }
    emit settings::notifier()->written(name);
}

int GetSettingInt(settings::IntKey key) {
    // The key's table default stands in for a missing or malformed value.
    return settings::profileInt(QString::fromLatin1(key.name), settings::info(key).defaultInt);
}

QString GetSettingString(settings::TextKey key) {
    return settings::profileString(QString::fromLatin1(key.name),
                                   QString::fromUtf8(settings::info(key).defaultText));
}

void WriteSettingInt(settings::IntKey key, int value) {
    settings::writeProfileInt(QString::fromLatin1(key.name), value);
}

void WriteSettingString(settings::TextKey key, const QString &value) {
    settings::writeProfileString(QString::fromLatin1(key.name), value);
}

QByteArray GetSettingBinary(settings::BinaryKey key) {
    return settings::profileBinary(QString::fromLatin1(key.name));
}

void WriteSettingBinary(settings::BinaryKey key, const QByteArray &value) {
    settings::writeProfileBinary(QString::fromLatin1(key.name), value);
}

QString ResolveHomeFolder(const QString &homeDirArg, const QString &programDir) {
    // A home folder given on the command line wins.
    if (!homeDirArg.isEmpty()) return homeDirArg;
    // An installed program (a "share/tolvex/installed" marker beside its
    // bin folder) never writes next to itself, even where it could (root).
    const bool installed =
        !programDir.isEmpty() &&
        QFileInfo::exists(QDir(programDir).filePath(QStringLiteral("../share/tolvex/installed")));
    // Ask the file system rather than the permission bits: a read-only
    // mount or an access list can say no where the bits say yes.
    if (!installed && !programDir.isEmpty() && QFileInfo(programDir).isDir()) {
        // The probe file is removed when it goes out of scope.
        QTemporaryFile probe(QDir(programDir).filePath(QStringLiteral("tolvex-probe-XXXXXX")));
        if (probe.open()) return programDir;
    }
    // Otherwise the per-user application data folder, or the home folder when there is none,
    // created if needed.
    QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (data.isEmpty()) data = QDir::homePath();
    QDir().mkpath(data);
    return data;
}

QString HomePath(const QString &file) {
    QString home = settings::homeFolder();
    if (file.isEmpty()) return home;
    while (home.endsWith(QLatin1Char('/')) || home.endsWith(QLatin1Char('\\'))) home.chop(1);
    QString f = file;
    while (f.startsWith(QLatin1Char('/')) || f.startsWith(QLatin1Char('\\'))) f.remove(0, 1);
    return home + QLatin1Char('/') + f;
}

} // namespace tolvex
