// The server connection dialog: fields kept in step both ways, the checks of
// OK, the opening after a failed connect, and the connection test against
// the fake q server.
#include "servers/dlg_server_conn.h"
#include "support/fake_q_server.h"
#include "support/temp_home.h"
#include "ui/masked_connection_edit.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace tolvex;
using namespace tolvex::servers;

// PrintTo sits in Qt's namespace, which is empty in a build without one, so gtest finds it by
// argument lookup for QString and prints the text in quotes rather than as raw bytes.
QT_BEGIN_NAMESPACE
// Readable QString values in failure messages.
inline void PrintTo(const QString &s, std::ostream *os) {
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

// "Test" connects on a thread of its own: click it and let the dialog run
// until the outcome is shown.
void clickTest(CDlgServerConn &d) {
    d.findChild<QPushButton *>("test")->click();
    // qWaitFor keeps the event loop turning, so the outcome from the connecting thread can reach
    // the dialog; 15 seconds bounds a hung test.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !d.Testing(); }, 15000));
}

// Each test gets its own temporary home, so settings written with WriteSettingInt in one test
// never reach the next one.
class DlgTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Every prompt is answered with Ok instead of opening a message box. Prompt::recorded()
        // keeps what each one would have shown, and lastMessage and the icon checks read it.
        Prompt::setHandler([](const PromptRequest &) { return PromptAnswer{QMessageBox::Ok, {}}; });
    }
    QLineEdit *edit(CDlgServerConn &d, const char *name) { return d.findChild<QLineEdit *>(name); }
    QString text(CDlgServerConn &d, const char *name) { return edit(d, name)->text(); }
    // What the four split fields show, "server|port|login|password".
    QString split(CDlgServerConn &d) {
        return text(d, "server") + "|" + text(d, "port") + "|" + text(d, "login") + "|" + text(d, "password");
    }
    // Replaces a field's text the way typing does.
    void type(CDlgServerConn &d, const char *name, const QString &t) {
        // Selecting everything first makes the typed text replace the old text. An empty string
        // can't be typed, so Delete removes the selection instead.
        edit(d, name)->selectAll();
        if (t.isEmpty())
            QTest::keyClick(edit(d, name), Qt::Key_Delete);
        else
            QTest::keyClicks(edit(d, name), t);
    }
    QString info(CDlgServerConn &d) { return d.findChild<QLabel *>("info")->text(); }
    // Joins caption and text, e.g. "Success: Successfully connected to `:h:1::", and gives an
    // empty string when nothing has been prompted yet.
    QString lastMessage() {
        const auto &r = Prompt::recorded();
        return r.isEmpty() ? QString() : r.last().caption + ": " + r.last().text;
    }

    test::TempHome home;
};

} // namespace

TEST_F(DlgTest, ShowsTheEntryAndSplitsTheConnection) {
    // The last backtick segment of "`Prod`Trade" is the editable name and the rest is the folder
    // prefix. In the connection, everything after the login is the password, so "pa:ss" keeps its
    // colon.
    CDlgServerConn d("`Prod`Trade", "`:h:5001:user:pa:ss");
    EXPECT_EQ(d.windowTitle(), "Server Connection");
    EXPECT_EQ(text(d, "name"), "`Trade");
    EXPECT_EQ(d.FolderPrefix(), "`Prod");
    EXPECT_EQ(split(d), "h|5001|user|pa:ss");
    EXPECT_EQ(info(d), "Press Test to see server information here.");
    // Defaults of the program-wide settings.
    EXPECT_EQ(text(d, "timeout"), "5");
    EXPECT_TRUE(d.findChild<QCheckBox *>("connectAfterSaving")->isChecked());

    // A name without folders stays whole.
    CDlgServerConn top("`Trade", "");
    EXPECT_EQ(text(top, "name"), "`Trade");
    EXPECT_EQ(top.FolderPrefix(), "");
}

TEST_F(DlgTest, FieldsFollowTheSymbolAndTheSymbolFollowsTheFields) {
    CDlgServerConn d("`New server", "");
    // Typing the connection string fills the four fields, and is left as typed.
    type(d, "symbol", "`:h:5001:me:se:cr:et");
    EXPECT_EQ(split(d), "h|5001|me|se:cr:et");
    EXPECT_EQ(text(d, "symbol"), "`:h:5001:me:se:cr:et");

    // Typing into the fields rewrites the connection string.
    type(d, "login", "");
    type(d, "password", "");
    // Cleared parts keep their separators: with login and password both empty, the string is
    // rebuilt as "`:h:5001::".
    EXPECT_EQ(text(d, "symbol"), "`:h:5001::");
    type(d, "server", "h2");
    EXPECT_EQ(text(d, "symbol"), "`:h2:5001::");
    type(d, "port", "");
    // An empty port still leaves both of its colons, giving three in a row after the host.
    EXPECT_EQ(text(d, "symbol"), "`:h2:::");
    type(d, "port", "5002");
    type(d, "login", "u");
    // Only one trailing colon is left here, marking the empty password after login "u".
    EXPECT_EQ(text(d, "symbol"), "`:h2:5002:u:");

    // Clearing the symbol empties server, port and login but keeps the password.
    type(d, "password", "pw");
    // The password field keeps "pw" even though the connection string it came from is now empty.
    type(d, "symbol", "");
    EXPECT_EQ(split(d), "|||pw");
}

TEST_F(DlgTest, ThePasswordIsMaskedUntilTheUserAsksToSeeIt) {
    CDlgServerConn d("`Prod`Trade", "`:h:5001:user:pa:ss");
    auto *reveal = d.findChild<QCheckBox *>("showPassword");
    ASSERT_NE(reveal, nullptr);
    EXPECT_FALSE(reveal->isChecked());
    EXPECT_EQ(edit(d, "password")->echoMode(), QLineEdit::Password);
    // The masked field shows one echo character repeated five times, the length of "pa:ss".
    EXPECT_EQ(edit(d, "password")->displayText(), QString(5, edit(d, "password")->displayText().at(0)));
    // In the connection string the password always shows as "***", whatever its length.
    EXPECT_EQ(text(d, "symbol"), "`:h:5001:user:***");

    // Editing the host in the masked string keeps the password.
    edit(d, "symbol")->setCursorPosition(3);
    QTest::keyClicks(edit(d, "symbol"), "2");
    EXPECT_EQ(text(d, "symbol"), "`:h2:5001:user:***");
    EXPECT_EQ(split(d), "h2|5001|user|pa:ss");
    // A change from the fields is shown masked too.
    type(d, "login", "ann");
    EXPECT_EQ(text(d, "symbol"), "`:h2:5001:ann:***");

    reveal->setChecked(true);
    EXPECT_EQ(edit(d, "password")->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(text(d, "symbol"), "`:h2:5001:ann:pa:ss");
    reveal->setChecked(false);
    EXPECT_EQ(text(d, "symbol"), "`:h2:5001:ann:***");
    EXPECT_EQ(edit(d, "password")->echoMode(), QLineEdit::Password);

    d.findChild<QPushButton *>("ok")->click();
    // Connection() returns the real password, not the masked text shown in the field.
    EXPECT_EQ(d.Connection(), "`:h2:5001:ann:pa:ss");
}

TEST_F(DlgTest, OkNormalisesAndChecksTheConnection) {
    {
        CDlgServerConn d("`Prod`Trade", "");
        type(d, "name", "Trade2");
        // A bare "host:5001" is given its leading "`:" when OK is pressed.
        type(d, "symbol", "host:5001");
        // The stored value is 1 and the box is unchecked, so the later read of 0 shows that OK
        // writes the box's state into the setting.
        WriteSettingInt(key::ConnectAfterSaving, 1);
        d.findChild<QCheckBox *>("connectAfterSaving")->setChecked(false);
        type(d, "timeout", "12");
        d.findChild<QPushButton *>("ok")->click();
        EXPECT_EQ(d.result(), QDialog::Accepted);
        EXPECT_EQ(d.Connection(), "`:host:5001");
        EXPECT_EQ(d.EntryName(), "`Prod`Trade2");
        EXPECT_FALSE(d.ConnectAfterSaving());
        EXPECT_EQ(GetSettingInt(key::ConnectAfterSaving), 0);
        EXPECT_EQ(GetSettingInt(key::ConnectTimeoutSec), 12);
        EXPECT_TRUE(Prompt::recorded().isEmpty());
    }
    struct Case {
        QString symbol, port, message;
        const char *focus;
    };
    // In the first case "`:h" has no port part, so port 5001 stays and the symbol check fails. A
    // port of 0 shows as an empty port field, so that case fails on the port.
    const Case refused[] = {
        {"`:h", "5001", "Symbol is empty: Please, enter connection details to connect or save connection.",
         "symbol"},
        {"`:h:0::", "",
         "Port is empty: Please, enter connection details (port) to connect or save connection.", "port"},
        {"", "", "Port is empty: Please, enter connection details (port) to connect or save connection.",
         "port"},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.symbol.toStdString());
        CDlgServerConn d("`A", "");
        d.show();
        // The port first: a symbol without a port part leaves it as it is.
        if (!c.port.isEmpty()) type(d, "port", c.port);
        type(d, "symbol", c.symbol);
        EXPECT_EQ(text(d, "port"), c.port);
        d.findChild<QPushButton *>("ok")->click();
        EXPECT_NE(d.result(), QDialog::Accepted);
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(lastMessage(), c.message);
        EXPECT_EQ(Prompt::recorded().last().icon, QMessageBox::Warning);
        // Focus moves to the field the warning names, so the user can correct it at once.
        EXPECT_EQ(d.focusWidget(), edit(d, c.focus));
    }
}

TEST_F(DlgTest, OpenedAfterAFailedConnectSaysWhy) {
    // A 10-second time-out makes the -2 text read "Couldn't connect in 10 sec.".
    WriteSettingInt(key::ConnectTimeoutSec, 10);
    struct Case {
        int code;
        QString info;
        const char *focus;
    };
    // Code -1 (no contact) focuses the server field. Codes -2 (time-out) and 0 (access denied)
    // both focus the login field.
    const Case cases[] = {
        {-1, "Couldn't contact server/port!", "server"},
        {-2, "Couldn't connect in 10 sec.", "login"},
        {0, "Access denied!\nSupply correct credentials!", "login"},
    };
    for (const Case &c : cases) {
        CDlgServerConn d("`Quick Connect`New server", "`:h:5001::");
        d.SetResultCode(c.code);
        d.show();
        EXPECT_EQ(info(d), c.info);
        EXPECT_EQ(d.focusWidget(), edit(d, c.focus)) << c.code;
    }
}

TEST_F(DlgTest, TestShowsWhatTheServerReports) {
    // The fake server accepts only the credentials "me:pa:ss", so a successful login proves the
    // password went through with its colon intact.
    test::FakeQServer server(test::FakeQServer::Options().acceptUsers({"me:pa:ss"}));
    const std::string report = "KDB+ v.4.0 build 2023.01.20\nqhost\nl64\n2024.05.06T07:08:09.010";
    // The scripted answer to kServerInfoQuery is what the info label must show, word for word.
    server.script(kServerInfoQuery, test::FakeQServer::Reply::value(kdb::kp(report.c_str())));
    // The connection is given without "`:"; the check on the symbol field below shows it written
    // back normalised.
    CDlgServerConn d("`A", QStringLiteral("127.0.0.1:%1:me:pa:ss").arg(server.port()));
    d.show();
    type(d, "timeout", "3");
    clickTest(d);

    EXPECT_EQ(info(d), QString::fromStdString(report));
    EXPECT_EQ(lastMessage(),
              QStringLiteral("Success: Successfully connected to `:127.0.0.1:%1:me:***").arg(server.port()));
    EXPECT_EQ(Prompt::recorded().last().icon, QMessageBox::Information);
    EXPECT_EQ(d.ResultCode() > 0, true);
    // The credentials went exactly as typed; the query exactly as written.
    ASSERT_FALSE(server.logins().empty());
    EXPECT_EQ(server.logins().back().credentials, "me:pa:ss");
    ASSERT_TRUE(server.waitForMessages(1, 5000));
    EXPECT_EQ(server.received()[0].query, kServerInfoQuery);
    // Normalised and written back; the time-out stored at once; the test link
    // closed again.
    EXPECT_EQ(text(d, "symbol"), QStringLiteral("`:127.0.0.1:%1:me:***").arg(server.port()));
    EXPECT_EQ(d.findChild<MaskedConnectionEdit *>("symbol")->connectionText(),
              QStringLiteral("`:127.0.0.1:%1:me:pa:ss").arg(server.port()));
    EXPECT_EQ(GetSettingInt(key::ConnectTimeoutSec), 3);
    // No connections remain open on the fake server, which shows the test link was closed after
    // the query.
    EXPECT_TRUE(server.waitForConnections(0, 5000));
}

TEST_F(DlgTest, TestReportsEachFailure) {
    test::FakeQServer strict(test::FakeQServer::Options().acceptUsers({"me:right"}));
    test::FakeQServer silent(test::FakeQServer::Options().neverAnswerHandshake());
    struct Case {
        QString conn;
        QString timeout;
        QString info, message;
        QMessageBox::Icon icon;
        const char *focus;
        int code;
    };
    // Nothing listens on port 1, giving -1 with a critical icon. The wrong password gives 0 and a
    // warning with the password masked. The server that never answers the handshake, with a
    // 1-second time-out, gives -2 and focuses the time-out field.
    const Case cases[] = {
        {"`:127.0.0.1:1::", "5", "Couldn't contact server/port!",
         "Error: Connection failed to `:127.0.0.1:1::\nCouldn't contact server/port!", QMessageBox::Critical,
         "server", -1},
        {QStringLiteral("`:127.0.0.1:%1:me:wrong").arg(strict.port()), "5",
         "Access denied! Supply correct credentials.",
         QStringLiteral("Error: Connection failed to `:127.0.0.1:%1:me:***\nAccess denied! Supply correct "
                        "credentials.")
             .arg(strict.port()),
         QMessageBox::Warning, "login", 0},
        {QStringLiteral("`:127.0.0.1:%1::").arg(silent.port()), "1", "Couldn't connect in 1 sec.",
         QStringLiteral("Error: Connection failed to `:127.0.0.1:%1::\nCouldn't connect in 1 sec.")
             .arg(silent.port()),
         QMessageBox::Warning, "timeout", -2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.conn.toStdString());
        // Clearing the recorded prompts makes lastMessage report this case only.
        Prompt::clearRecorded();
        CDlgServerConn d("`A", c.conn);
        d.show();
        type(d, "timeout", c.timeout);
        clickTest(d);
        EXPECT_EQ(d.ResultCode(), c.code);
        EXPECT_EQ(info(d), c.info);
        EXPECT_EQ(lastMessage(), c.message);
        EXPECT_EQ(Prompt::recorded().last().icon, c.icon);
        EXPECT_EQ(d.focusWidget(), edit(d, c.focus));
        EXPECT_TRUE(d.isVisible());
    }
}

TEST_F(DlgTest, CancelKeepsTheSettings) {
    WriteSettingInt(key::ConnectAfterSaving, 1);
    WriteSettingInt(key::ConnectTimeoutSec, 7);
    CDlgServerConn d("`A", "`:h:1::");
    d.findChild<QCheckBox *>("connectAfterSaving")->setChecked(false);
    type(d, "timeout", "9");
    d.findChild<QPushButton *>("cancel")->click();
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_EQ(GetSettingInt(key::ConnectAfterSaving), 1);
    EXPECT_EQ(GetSettingInt(key::ConnectTimeoutSec), 7);
}

TEST_F(DlgTest, TestDoesNotWaitForeverForTheServersAnswer) {
    test::FakeQServer server;
    // The server accepts the login but never answers the query. The connect still counts as a
    // success; only the information text reports the missing answer.
    server.script(kServerInfoQuery, test::FakeQServer::Reply::none());
    CDlgServerConn d("`A", QStringLiteral("`:127.0.0.1:%1::").arg(server.port()));
    d.show();
    type(d, "timeout", "1");
    clickTest(d);
    EXPECT_GT(d.ResultCode(), 0);
    EXPECT_EQ(info(d), "The server did not answer in 1 sec.");
    EXPECT_EQ(lastMessage(),
              QStringLiteral("Success: Successfully connected to `:127.0.0.1:%1::").arg(server.port()));
    EXPECT_TRUE(server.waitForConnections(0, 5000));

    // A q error in place of the answer leaves the information text alone.
    server.script(kServerInfoQuery, test::FakeQServer::Reply::error(".Q"));
    type(d, "timeout", "5");
    clickTest(d);
    EXPECT_GT(d.ResultCode(), 0);
    EXPECT_EQ(info(d), "The server did not answer in 1 sec.");
}

TEST_F(DlgTest, TestLeavesTheDialogLiveWhileTheServerKeepsSilent) {
    test::FakeQServer silent(test::FakeQServer::Options().neverAnswerHandshake());
    CDlgServerConn d("`A", QStringLiteral("`:127.0.0.1:%1::").arg(silent.port()));
    d.show();
    type(d, "timeout", "2");
    d.findChild<QPushButton *>("test")->click();
    EXPECT_TRUE(d.Testing());
    // Right after the click the test is still running and the button is disabled, so a second test
    // can't start on top of it.
    EXPECT_FALSE(d.findChild<QPushButton *>("test")->isEnabled()) << "one test at a time";
    bool fired = false;
    // The timer firing while Testing() is still true shows the wait doesn't block the event loop.
    QTimer::singleShot(20, &d, [&] { fired = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return fired; }, 1000));
    EXPECT_TRUE(d.Testing()) << "the event loop turned while the test waits";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !d.Testing(); }, 10000));
    // With a 2-second time-out and no handshake reply, the test ends with -2 and the button is
    // enabled again.
    EXPECT_EQ(d.ResultCode(), -2);
    EXPECT_TRUE(d.findChild<QPushButton *>("test")->isEnabled());
}

// A new server: typing at once replaces the suggested name; the empty
// connection field shows what a connection looks like.
TEST_F(DlgTest, TypingReplacesTheSuggestedNameAndTheConnectionShowsAnExample) {
    CDlgServerConn d("`New server", "");
    d.show();
    // The window must really be active for focusWidget to report keyboard focus.
    QApplication::setActiveWindow(&d);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
    QWidget *focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_EQ(focus->objectName(), "name");
    // The typed text replaces "New server" entirely, which shows the suggested name starts out
    // selected.
    QTest::keyClicks(focus, QStringLiteral("rdb1"));
    EXPECT_EQ(text(d, "name"), "rdb1");
    auto *symbol = d.findChild<QLineEdit *>("symbol");
    ASSERT_NE(symbol, nullptr);
    EXPECT_EQ(symbol->text(), "");
    EXPECT_EQ(symbol->placeholderText(), "host:port:user:password");
}
