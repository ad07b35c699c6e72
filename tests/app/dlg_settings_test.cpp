// The "Settings" dialog as a real widget: pages, fields and their limits,
// the authentication combo box, OK, Cancel and extra pages.
#include "app/dlg_settings.h"

#include "base/settings.h"
#include "kdb/cq_helper.h"
#include "support/temp_home.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

using namespace tolvex;

namespace {

// Fields are found by an object name equal to their settings key; a missing one is reported but
// still returns null, so callers that dereference it first check with ASSERT_NE.
template <typename T> T *fieldOf(CDlgSettings &d, const char *key) {
    T *w = d.findChild<T *>(QString::fromLatin1(key));
    EXPECT_NE(w, nullptr) << key;
    return w;
}

} // namespace

// The settings are written before the dialog is made, so its pages load them; LineFormat 2 shows
// as the combo's third entry, "CR (Mac)".
TEST(SettingsDialog, PagesAndTheirValues) {
    test::TempHome home;
    WriteSettingInt(key::QFloatPrecision, 12);
    WriteSettingString(key::DefUser, "alice");
    WriteSettingInt(key::LineFormat, 2);
    CDlgSettings d;
    EXPECT_EQ(d.windowTitle(), "Settings");
    ASSERT_EQ(d.tabs()->count(), 2);
    EXPECT_EQ(d.tabs()->tabText(0), "Q Settings");
    EXPECT_EQ(d.tabs()->tabText(1), "Editor");
    EXPECT_EQ(fieldOf<QSpinBox>(d, "QFloatPrecision")->value(), 12);
    EXPECT_EQ(fieldOf<QLineEdit>(d, "DefUser")->text(), "alice");
    EXPECT_EQ(fieldOf<QLineEdit>(d, "DefPass")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(fieldOf<QComboBox>(d, "LineFormat")->currentText(), "CR (Mac)");
    // QRefreshWatches is not written here, so this checks the box against the store's default in a
    // fresh home.
    EXPECT_TRUE(fieldOf<QCheckBox>(d, "QRefreshWatches")->isChecked());
    EXPECT_EQ(fieldOf<QCheckBox>(d, "UseCapability")->text(), "use 1TB IPC capability (!! only for q 3.5+)");
    EXPECT_EQ(fieldOf<QCheckBox>(d, "EscapeSlash")->text(), "Double \"\\\" in strings (console-style)");
    EXPECT_EQ(fieldOf<QLineEdit>(d, "SyncLambda")->text(), GetSettingString(key::SyncLambda));
    EXPECT_NE(d.findChild<QPushButton *>("ClearConnectHistory"), nullptr);
    EXPECT_EQ(d.findChild<QPushButton *>("ClearConnectHistory")->text(), "Clear connect history");
    // Fields whose texts stand around a number.
    bool found = false;
    // The text after a number field is checked by scanning every label of the dialog for it.
    for (QLabel *l : d.findChildren<QLabel *>()) found |= l->text() == "rows from text results.";
    EXPECT_TRUE(found);
}

TEST(SettingsDialog, FieldLimits) {
    test::TempHome home;
    CDlgSettings d;
    struct Range {
        const char *key;
        int min, max;
    };
    // Each spin box's minimum and maximum, by settings key.
    for (const Range &r : {Range{"QFloatPrecision", 1, 32}, Range{"QMaxTableRowsAsText", 1, 1000},
                           Range{"NamespaceSQTimeout", 0, 600}, Range{"QMaxHistoryResults", 1, 100}}) {
        QSpinBox *s = fieldOf<QSpinBox>(d, r.key);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->minimum(), r.min) << r.key;
        EXPECT_EQ(s->maximum(), r.max) << r.key;
    }
    struct Length {
        const char *key;
        int max;
    };
    // Each line edit's maxLength; CSVSeparator takes a single character.
    for (const Length &l :
         {Length{"CSVSeparator", 1}, Length{"DefUser", 64}, Length{"DefPass", 64},
          Length{"CriticalMasks", 255}, Length{"HelpURL", 2048}, Length{"AltHelpURL", 2048}}) {
        QLineEdit *e = fieldOf<QLineEdit>(d, l.key);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->maxLength(), l.max) << l.key;
    }
    // Typing past the limit keeps the limit.
    QLineEdit *user = fieldOf<QLineEdit>(d, "DefUser");
    user->clear();
    // Seventy keys are typed, and maxLength stops the text at 64.
    QTest::keyClicks(user, QString(70, 'u'));
    EXPECT_EQ(user->text().size(), 64);
}

TEST(SettingsDialog, OkStoresAndCancelReloads) {
    test::TempHome home;
    CDlgSettings d;
    QSignalSpy stored(&d, &CDlgSettings::settingsStored);
    QSignalSpy redraw(&d, &CDlgSettings::redrawRequested);

    // Cancel: edits are dropped, the fields show the store again.
    fieldOf<QSpinBox>(d, "QFloatPrecision")->setValue(20);
    fieldOf<QLineEdit>(d, "DefPass")->setText("s3cr3t");
    d.reject();
    // Nothing was written in this home, so 7 is the store's own value for the precision, and the
    // fields show the store again after reject.
    EXPECT_EQ(GetSettingInt(key::QFloatPrecision), 7);
    EXPECT_EQ(GetSettingString(key::DefPass), "");
    EXPECT_EQ(fieldOf<QSpinBox>(d, "QFloatPrecision")->value(), 7);
    EXPECT_EQ(fieldOf<QLineEdit>(d, "DefPass")->text(), "");
    EXPECT_EQ(stored.count(), 0);

    // OK with a field that asks for a redraw.
    fieldOf<QSpinBox>(d, "QFloatPrecision")->setValue(20);
    fieldOf<QLineEdit>(d, "DefPass")->setText("s3cr3t");
    // An empty separator is stored as "," (checked below).
    fieldOf<QLineEdit>(d, "CSVSeparator")->setText("");
    fieldOf<QCheckBox>(d, "QRefreshWatches")->setChecked(false);
    fieldOf<QComboBox>(d, "QColNI")->setCurrentIndex(1);
    fieldOf<QComboBox>(d, "LineFormat")->setCurrentIndex(1);
    // One of these changes asks for a redraw, so accept emits redrawRequested once along with
    // settingsStored.
    d.accept();
    EXPECT_EQ(GetSettingInt(key::QFloatPrecision), 20);
    EXPECT_EQ(GetSettingString(key::DefPass), "s3cr3t");
    EXPECT_EQ(GetSettingString(key::CSVSeparator), ",");
    EXPECT_EQ(GetSettingInt(key::QRefreshWatches), 0);
    EXPECT_EQ(GetSettingInt(key::QColNI), 1);
    EXPECT_EQ(GetSettingInt(key::LineFormat), 1);
    EXPECT_EQ(stored.count(), 1);
    EXPECT_EQ(redraw.count(), 1);
    // Reloading from the file shows that accept wrote it, and the permission check shows the file,
    // which now holds a password, is unreadable to group and others.
    settings::reload();
    EXPECT_EQ(GetSettingInt(key::QFloatPrecision), 20);
    EXPECT_EQ(QFile(home.settingsFile()).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
              0);

    // OK without such a change: stored, no redraw.
    d.reloadPages();
    fieldOf<QCheckBox>(d, "LogQueries")->setChecked(false);
    d.accept();
    EXPECT_EQ(GetSettingInt(key::LogQueries), 0);
    EXPECT_EQ(stored.count(), 2);
    EXPECT_EQ(redraw.count(), 1);
    fieldOf<QSpinBox>(d, "TypingDelayMS")->setValue(0);
    d.accept();
    EXPECT_EQ(redraw.count(), 2);
}

TEST(SettingsDialog, AsyncQueryingOnlyWithTheSwitch) {
    test::TempHome home;
    // With the switch off the box is disabled, and even a programmatic check is not stored: the
    // raw INI value stays 0.
    settings::setAsyncAllowed(false);
    {
        CDlgSettings d;
        QCheckBox *async = fieldOf<QCheckBox>(d, "AsyncQuerying");
        EXPECT_FALSE(async->isEnabled());
        async->setChecked(true);
        d.accept();
        QSettings raw(home.settingsFile(), QSettings::IniFormat);
        EXPECT_EQ(raw.value("Settings/AsyncQuerying").toInt(), 0);
    }
    settings::setAsyncAllowed(true);
    CDlgSettings d;
    EXPECT_TRUE(fieldOf<QCheckBox>(d, "AsyncQuerying")->isEnabled());
    fieldOf<QCheckBox>(d, "AsyncQuerying")->setChecked(true);
    d.accept();
    EXPECT_EQ(GetSettingInt(key::AsyncQuerying), 1);
    // The switch is turned off again so that later tests start without it.
    settings::setAsyncAllowed(false);
}

TEST(SettingsDialog, AuthenticationComboListsThePlugins) {
    test::TempHome home;
    // One plugin is copied before LoadAuthPlugins scans and one after; the combo still lists both
    // (after "clear text"), so the dialog scans again when it is made.
    ASSERT_TRUE(QFile::copy(TOLVEX_AUTH_PLUGIN_DIR "/auth_test_good.so", home.file("auth_test_good.so")));
    CQHelper::LoadAuthPlugins(); // an older scan: the dialog rescans on opening
    ASSERT_TRUE(QFile::copy(TOLVEX_AUTH_PLUGIN_DIR "/auth_test_noproc.so", home.file("auth_test_noproc.so")));
    WriteSettingString(key::AuthMethod, "noproc");
    CDlgSettings d;
    QComboBox *auth = d.qSettingsPage()->authCombo();
    ASSERT_EQ(auth->count(), 3);
    EXPECT_EQ(auth->itemText(0), "clear text");
    EXPECT_EQ(auth->itemText(1), "testauth");
    EXPECT_EQ(auth->itemText(2), "noproc");
    EXPECT_EQ(auth->currentText(), "noproc");
    auth->setCurrentIndex(1);
    d.accept();
    EXPECT_EQ(GetSettingString(key::AuthMethod), "testauth");

    // A stored method that no longer exists shows as "clear text".
    WriteSettingString(key::AuthMethod, "gone");
    d.reloadPages();
    EXPECT_EQ(auth->currentText(), "clear text");
}

TEST(SettingsDialog, ExtraPagesLoadAndStoreWithTheSheet) {
    test::TempHome home;
    CDlgSettings d;
    int loads = 0, stores = 0;
    bool changed = false;
    auto *page = new QWidget;
    // The page's functions are load, store and changed, followed by two left empty.
    d.addPage(page, "Fonts && Colors",
              {[&] { ++loads; }, [&] { ++stores; }, [&] { return changed; }, {}, {}});
    EXPECT_EQ(d.tabs()->tabText(2), "Fonts && Colors");
    QSignalSpy redraw(&d, &CDlgSettings::redrawRequested);
    // reloadPages and reject each call the page's load; accept calls store, and redraws only when
    // changed returns true.
    d.reloadPages();
    EXPECT_EQ(loads, 1);
    d.reject();
    EXPECT_EQ(loads, 2);
    d.accept();
    EXPECT_EQ(stores, 1);
    EXPECT_EQ(redraw.count(), 0);
    changed = true;
    d.accept();
    EXPECT_EQ(redraw.count(), 1);
}

TEST(SettingsDialog, ClearConnectHistoryButtonAsksForIt) {
    test::TempHome home;
    CDlgSettings d;
    QSignalSpy spy(d.qSettingsPage(), &CQSettingsPage::clearConnectHistoryRequested);
    d.findChild<QPushButton *>("ClearConnectHistory")->click();
    EXPECT_EQ(spy.count(), 1);
}

// The search field narrows the pages to the settings that match (their
// texts or their group's title); a page without a match is hidden.
TEST(SettingsDialog, SearchShowsOnlyWhatMatches) {
    test::TempHome home;
    CDlgSettings d;
    d.resize(640, 560);
    d.show();
    // Visibility is taken relative to the dialog, so hiding by the search is seen regardless of
    // the window's state.
    auto shown = [&d](const char *key) { return d.findChild<QWidget *>(key)->isVisibleTo(&d); };
    auto tabShown = [&d](const char *title) {
        for (int i = 0; i < d.tabs()->count(); ++i)
            if (d.tabs()->tabText(i) == QLatin1String(title)) return d.tabs()->isTabVisible(i);
        return false;
    };
    // The match ignores case: "PRECISION" finds the float precision field, and the Editor page,
    // which has no match, is hidden.
    d.searchField()->setText(QStringLiteral("PRECISION"));
    EXPECT_TRUE(tabShown("Q Settings"));
    EXPECT_FALSE(tabShown("Editor"));
    d.tabs()->setCurrentIndex(0);
    EXPECT_TRUE(shown("QFloatPrecision"));
    EXPECT_FALSE(shown("DefUser"));
    EXPECT_FALSE(shown("QRefreshWatches"));

    // A group's title shows its whole group; a match on the Editor page only
    // moves there.
    d.searchField()->setText(QStringLiteral("console"));
    EXPECT_TRUE(shown("QMaxConsoleQueries"));
    EXPECT_TRUE(shown("QIncludeRoundtrip"));
    EXPECT_TRUE(shown("EscapeSlash")); // "(console-style)"
    EXPECT_FALSE(shown("QGridShowDicts"));
    // A match only on the Editor page hides the Q Settings tab and makes Editor the current one.
    d.searchField()->setText(QStringLiteral("line breaks"));
    EXPECT_FALSE(tabShown("Q Settings"));
    EXPECT_EQ(d.tabs()->tabText(d.tabs()->currentIndex()), "Editor");
    EXPECT_TRUE(shown("LineFormat"));
    EXPECT_FALSE(shown("SpacesInTab"));

    // An empty search shows every page and field again.
    d.searchField()->clear();
    EXPECT_TRUE(tabShown("Q Settings"));
    EXPECT_TRUE(tabShown("Editor"));
    d.tabs()->setCurrentIndex(0);
    EXPECT_TRUE(shown("DefUser"));
    EXPECT_TRUE(shown("QGridShowDicts"));
}

TEST(SettingsDialog, ApplyStoresAndKeepsTheDialogOpen) {
    test::TempHome home;
    CDlgSettings d;
    d.show();
    QSignalSpy stored(&d, &CDlgSettings::settingsStored);
    QSignalSpy redraw(&d, &CDlgSettings::redrawRequested);
    ASSERT_NE(d.applyButton(), nullptr);
    EXPECT_EQ(d.applyButton()->text().remove('&'), "Apply");
    fieldOf<QSpinBox>(d, "QFloatPrecision")->setValue(11);
    // Apply stores and emits both signals, as OK does, but the dialog stays visible.
    d.applyButton()->click();
    EXPECT_EQ(GetSettingInt(key::QFloatPrecision), 11);
    EXPECT_EQ(stored.count(), 1);
    EXPECT_EQ(redraw.count(), 1);
    EXPECT_TRUE(d.isVisible());
    // Cancel after Apply keeps what was applied.
    fieldOf<QSpinBox>(d, "QFloatPrecision")->setValue(13);
    // Reject reloads from the store, which already holds the applied 11, so the 13 is dropped.
    d.reject();
    EXPECT_EQ(GetSettingInt(key::QFloatPrecision), 11);
}
