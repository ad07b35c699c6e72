// Start-up: the command line, the home folder, the profile and the
// connection made at start and kept at exit.
#include "app/startup.h"

#include "base/connection_string.h"
#include "base/settings.h"
#include "kdb/render_settings.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace tolvex;

TEST(CommandLine, Switches) {
    const CommandLine cl = ParseCommandLine(
        {"--profile:dev", "--homedir:/tmp/work/", "--server:`:h:5001:u:p", "--async", "a.q", "/x/b.q"});
    EXPECT_EQ(cl.profile, "dev");
    EXPECT_EQ(cl.homeDir, "/tmp/work/");
    EXPECT_EQ(cl.server, "`:h:5001:u:p");
    EXPECT_TRUE(cl.asyncAllowed);
    EXPECT_EQ(cl.files, (QStringList{"a.q", "/x/b.q"}));

    const CommandLine none = ParseCommandLine({});
    EXPECT_TRUE(none.profile.isEmpty());
    EXPECT_TRUE(none.homeDir.isEmpty());
    EXPECT_TRUE(none.server.isEmpty());
    EXPECT_FALSE(none.asyncAllowed);
    EXPECT_TRUE(none.files.isEmpty());
}

TEST(CommandLine, ValuesEndAtASpaceAndLoseQuotes) {
    struct Case {
        QStringList args;
        const char *home;
    };
    const Case cases[] = {
        {{"--homedir:\"C:\\My Dir\""}, "C:\\My"}, // a value cannot hold a space
        {{"--homedir:C:\\My Dir"}, "C:\\My"},
        {{"--homedir:\"/tmp/x\""}, "/tmp/x"},
        {{"--homedir:"}, ""},
        {{"--homedir:\"\"", "--server:h:1"}, ""},
        {{"a.q", "--homedir:/h", "b.q"}, "/h"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ParseCommandLine(c.args).homeDir, c.home) << c.args.join(' ').toStdString();
    // Each switch is found on its own, in any order, the first one wins.
    const CommandLine cl = ParseCommandLine({"--server:s1", "--profile:p", "--server:s2"});
    EXPECT_EQ(cl.server, "s1");
    EXPECT_EQ(cl.profile, "p");
    // "--async" anywhere; files are the words that are no switch.
    EXPECT_TRUE(ParseCommandLine({"x.q", "--async"}).asyncAllowed);
    EXPECT_EQ(ParseCommandLine({"x.q", "--dummyfileview"}).files, QStringList{"x.q"});
}

TEST(Startup, HomeFolder) {
    test::TempHome home;
    EXPECT_EQ(ResolveHomeFolder("/given", home.path()), "/given");
    EXPECT_EQ(ResolveHomeFolder(QString(), home.path()), home.path());
    // A program folder that cannot be written: the user's data folder.
    QStandardPaths::setTestModeEnabled(true);
    const QString missing = home.file("not-there");
    const QString data = ResolveHomeFolder(QString(), missing);
    EXPECT_NE(data, missing);
    EXPECT_TRUE(QDir(data).exists());
    // An installation's bin folder, writable or not, is never the home
    // folder: the marker beside it sends the files to the data folder.
    const QString bin = home.file("prefix/bin");
    QDir().mkpath(bin);
    QDir().mkpath(home.file("prefix/share/tolvex"));
    EXPECT_EQ(ResolveHomeFolder(QString(), bin), bin);
    QFile marker(home.file("prefix/share/tolvex/installed"));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    EXPECT_EQ(ResolveHomeFolder(QString(), bin), data);
    EXPECT_EQ(ResolveHomeFolder("/given", bin), "/given");
    QStandardPaths::setTestModeEnabled(false);
    EXPECT_TRUE(QDir(home.path()).entryList({"tolvex-probe-*"}, QDir::Files | QDir::Hidden).isEmpty());
}

TEST(Startup, PrepareSetsProfileHomeAndAsync) {
    test::TempHome home;
    settings::writeCustomInt("MRULength", 9);
    const QString work = home.file("work");
    QDir().mkpath(work);
    StartupState st = Startup::prepare({"--profile:dev", "--homedir:" + work + "/", "--async"}, home.path());
    EXPECT_EQ(st.mruLength, 9);
    EXPECT_EQ(st.versionAtStart, -1);
    EXPECT_FALSE(st.shortcutsBeforeMainWindow());
    EXPECT_EQ(settings::profile(), "dev");
    EXPECT_EQ(HomePath("Servers.cfg"), work + "/Servers.cfg");
    EXPECT_TRUE(settings::asyncAllowed());

    WriteSettingInt(key::AsyncQuerying, 1);
    QSettings raw(home.settingsFile(), QSettings::IniFormat);
    EXPECT_EQ(raw.value("Settings - dev/AsyncQuerying").toInt(), 1);

    Startup::upgrade(st);
    EXPECT_TRUE(st.upgraded);
    raw.sync();
    EXPECT_EQ(raw.value("Settings/ConnectTimeoutSec").toInt(), 10);
    EXPECT_EQ(raw.value("Version").toInt(), 119);

    StartupState again = Startup::prepare({}, home.path());
    EXPECT_EQ(again.versionAtStart, 119);
    EXPECT_TRUE(again.shortcutsBeforeMainWindow());
    EXPECT_FALSE(settings::asyncAllowed());
    EXPECT_EQ(settings::profile(), "");
    EXPECT_EQ(GetSettingInt(key::AsyncQuerying), 0);
    Startup::upgrade(again);
    EXPECT_FALSE(again.upgraded);
}

TEST(Startup, ConnectionAtStartAndExit) {
    test::TempHome home;
    StartupState st = Startup::prepare({}, home.path());
    EXPECT_EQ(Startup::initialConnection(st), ""); // nothing yet: disconnected
    Startup::saveActiveConnection("`:h:5001");
    EXPECT_EQ(Startup::initialConnection(Startup::prepare({}, home.path())), "`:h:5001");
    // The "--server:" value wins, and the profile does not matter.
    EXPECT_EQ(Startup::initialConnection(Startup::prepare({"--profile:x", "--server:h2:1"}, home.path())),
              "h2:1");
    QSettings raw(home.settingsFile(), QSettings::IniFormat);
    EXPECT_EQ(raw.value("Custom/ActiveServer").toString(), "`:h:5001");
}

TEST(Startup, RendererFollowsTheStore) {
    test::TempHome home;
    Startup::prepare({}, home.path());
    WriteSettingInt(key::QFloatPrecision, 12);
    WriteSettingInt(key::PostfixInts, 1);
    WriteSettingInt(key::NullsAreEmpty, 1);
    EXPECT_EQ(renderSettings().QFloatPrecision, 12);
    EXPECT_TRUE(renderSettings().PostfixInts);
    EXPECT_TRUE(renderSettings().NullsAreEmpty);
    // Pointing the store elsewhere (another profile) refreshes it too.
    settings::setProfile("other");
    EXPECT_EQ(renderSettings().QFloatPrecision, 7);
    EXPECT_FALSE(renderSettings().PostfixInts);
}

// A launched instance gets a connection string that holds a password through
// the environment; its command line carries the masked form only.
TEST(Startup, LaunchedServerComesThroughTheEnvironment) {
    using tolvex::TakeLaunchedServer;
    const QString full = "`:h:5001:user:secret";
    const QString masked = "`:h:5001:user:***";
    qputenv("TOLVEX_LAUNCH_SERVER", full.toUtf8());
    EXPECT_EQ(TakeLaunchedServer(masked), full);
    EXPECT_FALSE(qEnvironmentVariableIsSet("TOLVEX_LAUNCH_SERVER")) << "must not reach child processes";
    // Without the variable, or when it does not match the argument, the
    // argument stands as it is.
    EXPECT_EQ(TakeLaunchedServer(masked), masked);
    qputenv("TOLVEX_LAUNCH_SERVER", "`:other:1:user:pw");
    EXPECT_EQ(TakeLaunchedServer(masked), masked);
    EXPECT_EQ(TakeLaunchedServer("`:h:5001::"), "`:h:5001::");
}
