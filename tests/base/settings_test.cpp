// The settings store: defaults, limits, wrong kinds, profiles, the upgrade
// step, the "Custom" group and the settings file itself.
#include "support/temp_home.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tolvex;

namespace {

// Writes the settings file by hand, as a user or another version might.
void writeFile(const QString &path, const QByteArray &content) {
    // A failed ASSERT_TRUE here returns from this helper only.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
    // Qt keeps parsed settings files per path and re-reads one only when its
    // size or modification time changes: give each rewrite a time of its own.
    static int rewrites = 0;
    // Flushing first means no buffered bytes are left to write at close, which would update the
    // modification time again after setFileTime.
    f.flush();
    // Each call moves the time one second further ahead: the third rewrite gets now + 3 s. Two
    // rewrites of the same size within one second therefore still differ to Qt's cache.
    f.setFileTime(QDateTime::currentDateTime().addSecs(++rewrites), QFileDevice::FileModificationTime);
    f.close();
    // Makes the store drop what it holds and read the new content.
    settings::reload();
}

// Reads through a separate QSettings and not through settings::, so it shows what is really
// stored, without clamping or defaults.
QVariant rawValue(const QString &path, const QString &key) {
    QSettings s(path, QSettings::IniFormat);
    return s.value(key);
}

// Keeps only the permission bits, and returns 0 when stat fails.
mode_t fileMode(const QString &path) {
    struct stat st {};
    if (stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

// The typed key of a numeric key of the table, for tables of cases.
settings::IntKey intKey(const char *name) {
    // For an unknown name EXPECT_NE records the failure, and QFloatPrecision is returned so the
    // case table can still run.
    const settings::KeyInfo *k = settings::findKey(QString::fromLatin1(name));
    EXPECT_NE(k, nullptr) << name;
    return k ? settings::IntKey{k->index, k->name} : key::QFloatPrecision;
}

} // namespace

// No settings file exists in the fresh home, so every key read here falls back to the default in
// its table entry.
TEST(Settings, MissingValuesReadAsTheirDefaults) {
    test::TempHome home;
    EXPECT_EQ(GetSettingInt(key::QFloatPrecision), 7);
    EXPECT_EQ(GetSettingInt(key::QMaxTableRowsAsText), 10);
    EXPECT_EQ(GetSettingInt(key::QRefreshWatches), 1);
    EXPECT_EQ(GetSettingInt(key::QMaxConsoleQueries), 25);
    EXPECT_EQ(GetSettingInt(key::QCellCharsLimit), 150);
    EXPECT_EQ(GetSettingInt(key::TypingDelayMS), 250);
    EXPECT_EQ(GetSettingInt(key::ConnectTimeoutSec), 5);
    EXPECT_EQ(GetSettingInt(key::ApplicationLook), 210);
    EXPECT_EQ(GetSettingInt(key::CriticalBackground), 13158655);
    EXPECT_EQ(GetSettingInt(key::KeywordsAreBold), 1);
    EXPECT_EQ(GetSettingString(key::AuthMethod), "clear text");
    EXPECT_EQ(GetSettingString(key::CSVSeparator), ",");
    EXPECT_EQ(GetSettingString(key::QueryPrefix), "(neg .z.w)[");
    EXPECT_EQ(GetSettingString(key::DefPass), "");
    EXPECT_EQ(GetSettingString(key::HelpURL), "https://code.kx.com/v2/ref/");
    EXPECT_EQ(GetSettingString(key::AltHelpURL), "https://code.kx.com/v2/search2?query=");
    EXPECT_EQ(
        GetSettingString(key::SyncLambda),
        "{r:z sublist value x;$[(y*1000000) >= -22!r; r; '\"Result exceeds \",string[y],\" MB, adjust or "
        "turn off wrap lambda or hold SHIFT while querying\"]}[; 200; 1024]");
    EXPECT_EQ(
        GetSettingString(key::AsyncSendbackLambda),
        "{neg[.z.w] {$[(::)~x;\"Async success\";x]} {@[{-8!x;x};x;{\"Async - Result can't be IPCed: '\",x}]} "
        "@[value;x;{\"Async error: '\",x}]}");
    // Keys outside the table: the caller's default.
    EXPECT_EQ(settings::profileInt("Background", 0xFFFFFF), 0xFFFFFF);
    // Without a table entry there are no limits or default of its own, so the default passed in
    // comes back.
    EXPECT_EQ(settings::profileString("Nothing", "x"), "x");
    EXPECT_FALSE(QFile::exists(home.settingsFile())); // reading never creates the file
}

// The values hold separators, quotes, a backslash, '#', brackets, non-ASCII text and a trailing
// space. All must read back unchanged after a reload from the file.
TEST(Settings, ValuesSurviveAFreshStoreWithAwkwardCharacters) {
    test::TempHome home;
    const QString lambda = GetSettingString(key::SyncLambda);
    const QString pass = QStringLiteral("p,a;s=s\"w\\o#rd [x] ü");
    WriteSettingString(key::SyncLambda, lambda + " ");
    WriteSettingString(key::DefPass, pass);
    WriteSettingString(key::CriticalMasks, "prod*;hdb,rdb");
    WriteSettingInt(key::AddHashColumn, 1);
    WriteSettingInt(key::QFloatPrecision, 12);
    // The binary value holds a NUL and 0xff, bytes that cannot pass as text.
    settings::writeProfileBinary("Font #0", QByteArray("\0\1\2\xff", 4));
    settings::reload();
    EXPECT_EQ(GetSettingString(key::SyncLambda), lambda + " ");
    EXPECT_EQ(GetSettingString(key::DefPass), pass);
    EXPECT_EQ(GetSettingString(key::CriticalMasks), "prod*;hdb,rdb");
    EXPECT_EQ(GetSettingInt(key::AddHashColumn), 1);
    EXPECT_EQ(GetSettingInt(key::QFloatPrecision), 12);
    EXPECT_EQ(settings::profileBinary("Font #0"), QByteArray("\0\1\2\xff", 4));
    // Without a profile, writes go to the plain "Settings" group.
    EXPECT_EQ(rawValue(home.settingsFile(), "Settings/QFloatPrecision").toInt(), 12);
}

TEST(Settings, NumbersOutOfRangeAreClampedOnReadAndWrite) {
    struct Case {
        const char *key;
        const char *stored;
        int expected;
    };
    // Each row is read back clamped into its key's range, for example QFloatPrecision 0 → 1 and 99
    // → 32. ApplicationLook 100 → 205 and 300 → 219. An 11-digit number still clamps for a key
    // that has limits. "true" and "false" read as 1 and 0, and " 9 " reads as 9.
    const Case cases[] = {
        {"QFloatPrecision", "0", 1},
        {"QFloatPrecision", "99", 32},
        {"QMaxTableRowsAsText", "5000", 1000},
        {"QMaxTableRowsAsText", "-3", 1},
        {"NamespaceSQTimeout", "-1", 0},
        {"NamespaceSQTimeout", "601", 600},
        {"QMaxHistoryResults", "0", 1},
        {"QMaxHistoryResults", "1000", 100},
        {"QColNI", "7", 1},
        {"LineFormat", "3", 2},
        {"ApplicationLook", "100", 205},
        {"ApplicationLook", "300", 219},
        {"QFloatPrecision", "99999999999", 32},
        {"EnableTLS", "5", 1},
        {"QRefreshWatches", "0", 0},
        {"QRefreshWatches", "false", 0},
        {"PostfixInts", "true", 1},
        {"QFloatPrecision", " 9 ", 9},
    };
    test::TempHome home;
    for (const Case &c : cases) {
        // Each case rewrites the whole file, and writeFile reloads, so no case sees another's
        // value.
        writeFile(home.settingsFile(), QByteArray("[Settings]\n") + c.key + "=" + c.stored + "\n");
        EXPECT_EQ(GetSettingInt(intKey(c.key)), c.expected) << c.key << "=" << c.stored;
    }
    // Writes clamp as well: 40 is stored as 32, and -5 below reads back as 1.
    WriteSettingInt(key::QFloatPrecision, 40);
    EXPECT_EQ(GetSettingInt(key::QFloatPrecision), 32);
    EXPECT_EQ(rawValue(home.settingsFile(), "Settings/QFloatPrecision").toInt(), 32);
    WriteSettingInt(key::QMaxHistoryResults, -5);
    EXPECT_EQ(GetSettingInt(key::QMaxHistoryResults), 1);
}

TEST(Settings, ValuesOfTheWrongKindGiveDefaults) {
    struct Case {
        const char *key;
        const char *stored;
    };
    // None of these is clamped; each reads as the key's default. The two CriticalBackground values
    // fall outside its accepted range, and the byte-array and variant forms are not plain values.
    const Case cases[] = {
        {"QFloatPrecision", "abc"},
        {"QMaxConsoleQueries", "7.5"},
        {"QMaxConsoleQueries", "99999999999"}, // not a 32-bit number, no limits to clamp to
        {"TypingDelayMS", "@ByteArray(250)"},
        {"CriticalBackground", "-1"},
        {"CriticalBackground", "16777216"},
        {"DefUser", "@ByteArray(admin)"},
        {"AuthMethod", "@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x3)"},
        {"HelpURL", "a, b"}, // a list, not a text
    };
    test::TempHome home;
    for (const Case &c : cases) {
        writeFile(home.settingsFile(), QByteArray("[Settings]\n") + c.key + "=" + c.stored + "\n");
        const settings::KeyInfo *k = settings::findKey(c.key);
        ASSERT_NE(k, nullptr);
        // The key's type from the table picks the reader, and its own defaultText or defaultInt is
        // the expected value, so one list can hold text and numeric keys.
        if (k->type == settings::KeyType::String)
            EXPECT_EQ(GetSettingString(settings::TextKey{k->index, k->name}),
                      QString::fromUtf8(k->defaultText))
                << c.key << "=" << c.stored;
        else
            EXPECT_EQ(GetSettingInt(settings::IntKey{k->index, k->name}), k->defaultInt)
                << c.key << "=" << c.stored;
    }
}

TEST(Settings, TextLimitsAndTheCsvSeparator) {
    test::TempHome home;
    // An empty separator becomes "," both when read back and in the stored file. An empty value
    // put in the file by hand reads as "," too.
    WriteSettingString(key::CSVSeparator, "");
    EXPECT_EQ(GetSettingString(key::CSVSeparator), ",");
    EXPECT_EQ(rawValue(home.settingsFile(), "Settings/CSVSeparator").toString(), ",");
    writeFile(home.settingsFile(), "[Settings]\nCSVSeparator=\n");
    EXPECT_EQ(GetSettingString(key::CSVSeparator), ",");
    // Only the first character is kept: ";|" becomes ";".
    WriteSettingString(key::CSVSeparator, ";|");
    EXPECT_EQ(GetSettingString(key::CSVSeparator), ";");
    // Over-long text is cut at each key's limit: DefUser at 64 characters, CriticalMasks at 255,
    // HelpURL at 2048.
    WriteSettingString(key::DefUser, QString(100, 'u'));
    EXPECT_EQ(GetSettingString(key::DefUser), QString(64, 'u'));
    WriteSettingString(key::CriticalMasks, QString(300, 'm'));
    EXPECT_EQ(GetSettingString(key::CriticalMasks).size(), 255);
    WriteSettingString(key::HelpURL, QString(3000, 'h'));
    EXPECT_EQ(GetSettingString(key::HelpURL).size(), 2048);
    // An empty value that is present is the user's choice, not a missing one.
    WriteSettingString(key::QueryPrefix, "");
    EXPECT_EQ(GetSettingString(key::QueryPrefix), "");
}

TEST(Settings, AsyncQueryingOnlyWithTheAsyncSwitch) {
    test::TempHome home;
    // Without the switch, AsyncQuerying reads 0 even though the file holds 1, and writing 1 stores
    // 0.
    settings::setAsyncAllowed(false);
    writeFile(home.settingsFile(), "[Settings]\nAsyncQuerying=1\n");
    EXPECT_EQ(GetSettingInt(key::AsyncQuerying), 0);
    WriteSettingInt(key::AsyncQuerying, 1);
    EXPECT_EQ(rawValue(home.settingsFile(), "Settings/AsyncQuerying").toInt(), 0);
    settings::setAsyncAllowed(true);
    WriteSettingInt(key::AsyncQuerying, 1);
    EXPECT_EQ(GetSettingInt(key::AsyncQuerying), 1);
    EXPECT_EQ(rawValue(home.settingsFile(), "Settings/AsyncQuerying").toInt(), 1);
    // Turning the switch off again makes the 1 now on disk read as 0.
    settings::setAsyncAllowed(false);
    EXPECT_EQ(GetSettingInt(key::AsyncQuerying), 0);
}

TEST(Settings, ProfilesHaveTheirOwnGroupButTheUpgradeWritesSettings) {
    test::TempHome home;
    WriteSettingInt(key::QFloatPrecision, 9);
    // The profile has its own group and no value in it yet, so it reads the default 7 and not the
    // 9 stored under "Settings".
    settings::setProfile("dev");
    EXPECT_EQ(settings::groupName(), "Settings - dev");
    EXPECT_EQ(GetSettingInt(key::QFloatPrecision), 7);
    WriteSettingInt(key::QFloatPrecision, 3);
    EXPECT_EQ(rawValue(home.settingsFile(), "Settings - dev/QFloatPrecision").toInt(), 3);
    EXPECT_EQ(rawValue(home.settingsFile(), "Settings/QFloatPrecision").toInt(), 9);

    // The upgrade writes to the plain "Settings" group even while a profile is set, and the "dev"
    // group gets nothing.
    EXPECT_TRUE(settings::upgradeIfNeeded());
    EXPECT_EQ(rawValue(home.settingsFile(), "Settings/ConnectTimeoutSec").toInt(), 10);
    EXPECT_FALSE(rawValue(home.settingsFile(), "Settings - dev/ConnectTimeoutSec").isValid());
    EXPECT_EQ(GetSettingInt(key::ConnectTimeoutSec), 5); // the profile has no value of its own
    // An empty profile name goes back to the "Settings" group, which kept 9 and gained the
    // upgrade's 10.
    settings::setProfile(QString());
    EXPECT_EQ(GetSettingInt(key::ConnectTimeoutSec), 10);
    EXPECT_EQ(GetSettingInt(key::QFloatPrecision), 9);
}

TEST(Settings, TheUpgradeStepOfAnOlderLayout) {
    test::TempHome home;
    // A version 118 file with old values. The upgrade moves QMaxConsoleQueries 0 → 25,
    // NamespaceSQTimeout 60 → 0, LogQueries 0 → 1, QMaxConsoleResultLength 50 → 5 and
    // QNSFlattenNested 1 → 0. It replaces the old HelpURL.
    writeFile(home.settingsFile(), "[General]\nVersion=118\n"
                                   "[Settings]\nQMaxConsoleQueries=0\nNamespaceSQTimeout=60\nLogQueries=0\n"
                                   "QMaxConsoleResultLength=50\nQNSFlattenNested=1\nTypingDelayMS=100\n"
                                   "QCellCharsLimit=80\nQGridShowDicts=abc\nHelpURL=http://old/\n");
    EXPECT_EQ(settings::version(), 118);
    EXPECT_TRUE(settings::upgradeIfNeeded());
    EXPECT_EQ(settings::version(), settings::CurrentVersion);
    EXPECT_EQ(GetSettingInt(key::QMaxConsoleQueries), 25);
    EXPECT_EQ(GetSettingInt(key::NamespaceSQTimeout), 0);
    EXPECT_EQ(GetSettingInt(key::LogQueries), 1);
    EXPECT_EQ(GetSettingInt(key::QMaxConsoleResultLength), 5);
    EXPECT_EQ(GetSettingInt(key::QNSFlattenNested), 0);
    EXPECT_EQ(GetSettingInt(key::TypingDelayMS), 100); // not the old default: kept
    EXPECT_EQ(GetSettingInt(key::QCellCharsLimit), 80);
    EXPECT_EQ(rawValue(home.settingsFile(), "Settings/QGridShowDicts").toString(), "abc"); // left alone
    EXPECT_EQ(GetSettingInt(key::ConnectTimeoutSec), 10); // missing counts as 0
    EXPECT_EQ(GetSettingString(key::HelpURL), "https://code.kx.com/v2/ref/");
    // Once the stored version is current, upgradeIfNeeded does nothing. A 0 written for
    // ConnectTimeoutSec afterwards stays 0, because 0 → 10 happens only during the upgrade.
    EXPECT_FALSE(settings::upgradeIfNeeded()); // once only
    WriteSettingInt(key::ConnectTimeoutSec, 0);
    EXPECT_FALSE(settings::upgradeIfNeeded());
    EXPECT_EQ(GetSettingInt(key::ConnectTimeoutSec), 0);
}

TEST(Settings, FreshUserGetsTheFirstStartValues) {
    test::TempHome home;
    // With no file the version reads -1. The upgrade then writes version 119 and a set of
    // first-start values.
    EXPECT_EQ(settings::version(), -1);
    EXPECT_TRUE(settings::upgradeIfNeeded());
    EXPECT_EQ(rawValue(home.settingsFile(), "Version").toInt(), 119);
    EXPECT_EQ(rawValue(home.settingsFile(), "Settings/ConnectTimeoutSec").toInt(), 10);
    EXPECT_EQ(rawValue(home.settingsFile(), "Settings/TypingDelayMS").toInt(), 250);
    EXPECT_EQ(rawValue(home.settingsFile(), "Settings/HelpURL").toString(), "https://code.kx.com/v2/ref/");
    EXPECT_EQ(rawValue(home.settingsFile(), "Settings/AltHelpURL").toString(),
              "https://code.kx.com/v2/search2?query=");
    EXPECT_EQ(rawValue(home.settingsFile(), "Settings/NamespaceSQTimeout").toInt(), 0);
}

TEST(Settings, TheFileIsReadableByItsOwnerAlone) {
    test::TempHome home;
    WriteSettingString(key::DefPass, "secret");
    // The first write creates the file with owner read and write only.
    EXPECT_EQ(fileMode(home.settingsFile()), 0600u);
    // A file that another program left open to everyone is closed on the next write.
    QFile::setPermissions(home.settingsFile(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                   QFileDevice::ReadOther | QFileDevice::ReadGroup);
    // The group and other read bits set here must not survive the store's next write.
    settings::reload();
    {
        // Both writes inside the batch land in the file, and afterwards the mode is back to 0600.
        settings::BatchWrite batch;
        WriteSettingInt(key::QFloatPrecision, 8);
        settings::writeCustomString("ActiveServer", "`:h:1");
    }
    EXPECT_EQ(fileMode(home.settingsFile()), 0600u);
    EXPECT_EQ(rawValue(home.settingsFile(), "Settings/QFloatPrecision").toInt(), 8);
}

TEST(Settings, CorruptOrUnreadableFilesGiveDefaults) {
    test::TempHome home;
    QByteArray junk;
    // 4096 bytes from a multiply-and-mask, with no INI structure, the same on every run so a
    // failure repeats.
    for (int i = 0; i < 4096; ++i) junk.append(char((i * 7919) & 0xFF));
    writeFile(home.settingsFile(), junk);
    EXPECT_EQ(GetSettingInt(key::QFloatPrecision), 7);
    EXPECT_EQ(GetSettingString(key::AuthMethod), "clear text");
    EXPECT_EQ(settings::version(), -1);
    // A header without its bracket, an empty value, an empty key and a key with no '=' all leave
    // QFloatPrecision at its default.
    writeFile(home.settingsFile(), "[Settings\nQFloatPrecision=\n=5\n[Settings]\nQFloatPrecision\n");
    EXPECT_EQ(GetSettingInt(key::QFloatPrecision), 7);

    // A folder where the file should be: nothing can be read or written.
    test::TempHome other;
    // The second home's settings path is made a folder.
    QDir().mkpath(other.settingsFile());
    settings::reload();
    EXPECT_EQ(GetSettingInt(key::QFloatPrecision), 7);
    WriteSettingInt(key::QFloatPrecision, 11); // kept for the session, no crash
    EXPECT_EQ(GetSettingInt(key::QFloatPrecision), 11);
    // The write did not remove or replace the folder.
    EXPECT_TRUE(QFileInfo(other.settingsFile()).isDir());
}

TEST(Settings, CustomGroupAndVersion) {
    test::TempHome home;
    EXPECT_EQ(settings::customInt("MRULength", 4), 4);
    EXPECT_EQ(settings::customString("ActiveServer"), "");
    settings::writeCustomString("ActiveServer", "`:host:5001:u:p");
    settings::writeCustomInt("MRULength", 8);
    settings::reload();
    EXPECT_EQ(settings::customString("ActiveServer"), "`:host:5001:u:p");
    EXPECT_EQ(settings::customInt("MRULength", 4), 8);
    EXPECT_EQ(rawValue(home.settingsFile(), "Custom/ActiveServer").toString(), "`:host:5001:u:p");
    // A non-numeric Version reads as -1, and a non-numeric custom value gives the caller's
    // default.
    writeFile(home.settingsFile(), "[General]\nVersion=new\n[Custom]\nMRULength=lots\n");
    EXPECT_EQ(settings::version(), -1);
    EXPECT_EQ(settings::customInt("MRULength", 4), 4);
}

TEST(Settings, WritesAreAnnounced) {
    test::TempHome home;
    // The spies record every emission of the notifier's written and reloaded signals from here on.
    QSignalSpy written(settings::notifier(), &settings::Notifier::written);
    QSignalSpy reloaded(settings::notifier(), &settings::Notifier::reloaded);
    WriteSettingInt(key::QFloatPrecision, 5);
    WriteSettingString(key::DefUser, "bob");
    // One written signal per write, whose first argument is the key's name.
    ASSERT_EQ(written.count(), 2);
    EXPECT_EQ(written.at(0).at(0).toString(), "QFloatPrecision");
    settings::reload();
    // A reload announces itself once, through reloaded.
    EXPECT_EQ(reloaded.count(), 1);
}

TEST(HomePath, JoinsWithExactlyOneSeparator) {
    test::TempHome home;
    // Trailing separators on the folder and a leading one on the name collapse to one, and the
    // root folder "/" gives "/Servers.cfg".
    settings::setHomeFolder("/tmp/work");
    EXPECT_EQ(HomePath("Servers.cfg"), "/tmp/work/Servers.cfg");
    settings::setHomeFolder("/tmp/work/");
    EXPECT_EQ(HomePath("Servers.cfg"), "/tmp/work/Servers.cfg");
    settings::setHomeFolder("/tmp/work//");
    EXPECT_EQ(HomePath("/Servers.cfg"), "/tmp/work/Servers.cfg");
    settings::setHomeFolder("/");
    EXPECT_EQ(HomePath("Servers.cfg"), "/Servers.cfg");
}
