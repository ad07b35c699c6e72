// The main window with real widgets against fake q servers: switching
// servers (quick-connect box, back and forward), the title, critical
// servers, the query log, query runs that break, and a window that stays
// usable while a slow query runs.
#include "app/main_frame.h"

#include "editor/editor_module.h"
#include "editor/korvane_view.h"
#include "kdb/query_runner.h"
#include "results/output_table.h"
#include "results/output_wnd.h"
#include "servers/connect_combo.h"
#include "servers/connection_commands.h"
#include "support/connect_wait.h"
#include "support/fake_q_server.h"
#include "support/temp_home.h"
#include "ui/fonts_colors.h"
#include "ui/prompt.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

using namespace tolvex;
using tolvex::test::connectAndWait;
using tolvex::test::FakeQServer;
using tolvex::test::settle;

namespace {

using tolvex::test::waitFor;

QString connOf(const FakeQServer &s) {
    return QString("`:127.0.0.1:%1").arg(s.port());
}

// Each test gets a temporary home with an empty Servers.cfg, a prompt handler that records every
// question in asked and answers Yes or No from answerYes, and a shown main frame whose server
// dialog only counts how often it was opened.
class MainFrameTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Created empty before the frame is constructed, so anything the frame reads from it at
        // startup finds no servers.
        QFile f(home.file("Servers.cfg"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.close();
        // Answer every question with Yes unless a test says otherwise.
        Prompt::setHandler([this](const PromptRequest &r) {
            // Recorded so tests can check which question was asked last, e.g. the "Another query
            // is still running" prompt.
            asked << r.text;
            PromptAnswer a;
            a.button = answerYes ? QMessageBox::Yes : QMessageBox::No;
            return a;
        });
        // Built after the prompt handler is installed, so any question asked while the frame is
        // being made already goes to the fake handler.
        frame = std::make_unique<CMainFrame>();
        // Replaces the modal server dialog so a failed quick connect never blocks the test; it
        // increments dialogs and returns false to its caller.
        commands()->runServerDialog = [this](servers::CDlgServerConn &) {
            ++dialogs;
            return false;
        };
        frame->show();
    }
    // The window is destroyed here, before the fixture's members, so it is gone while the
    // temporary home still exists.
    void TearDown() override { frame.reset(); }

    // What the window is composed of.
    ActiveConnection &link() { return frame->connection(); }
    QueryRunner &runner() { return frame->workbench().runner(); }
    // service<T>() returns the instance a module registered for that type; these helpers return
    // the raw pointer without checking it.
    COutputWnd *output() { return frame->workbench().service<COutputWnd>(); }
    EditorWorkspace *editors() { return frame->workbench().service<EditorWorkspace>(); }
    servers::ConnectionCommands *commands() {
        return frame->workbench().service<servers::ConnectionCommands>();
    }
    QList<servers::CConnectComboButton *> boxes() { return commands()->boxes(); }

    // Runs a query and waits until it is finished and shown.
    void runAndWait(const QString &q) {
        runner().runQuery(q, 1, false);
        // Waits up to 8 seconds for the runner to go idle and prints the query text if it times
        // out; the processEvents after it lets queued signals that show the result reach the
        // widgets before the test reads them.
        ASSERT_TRUE(waitFor([this] { return !runner().isRunning(); }, 8000)) << q.toStdString();
        QApplication::processEvents();
    }

    // Declared before frame, so on destruction the frame goes first and the temporary home last.
    test::TempHome home;
    std::unique_ptr<CMainFrame> frame;
    QStringList asked;
    // Tests set this to false to decline a prompt and back to true to accept.
    bool answerYes = true;
    int dialogs = 0;
};

} // namespace

TEST_F(MainFrameTest, PanesInOrderAndLaterOnesEmpty) {
    QStringList captions;
    // Docks() lists the panes in layout order; the whole list is compared, so an added, missing or
    // reordered pane fails here.
    for (QDockWidget *d : frame->Docks()) captions << d->windowTitle();
    EXPECT_EQ(captions, QStringList({"Namespace Explorer", "Server View", "Watch", "Results History",
                                     "File View", "Output", "Grid View", "Servers", "Properties"}));
    EXPECT_EQ(frame->windowTitle(), "Tolvex");
    // With no connection the status pane reads Disconnected, and with an empty back list
    // ConnectPrevious starts disabled.
    EXPECT_EQ(frame->PaneText(CMainFrame::ConnectionPane), "Disconnected");
    EXPECT_FALSE(frame->Action("Debugger")->isEnabled());
    EXPECT_FALSE(frame->Action("ConnectPrevious")->isEnabled());
}

TEST_F(MainFrameTest, SettingsThatCannotBeSavedAreSaidOnceInTheStatusBar) {
    // A known value is written first; then the file is made owner-read-only and reloaded, so the
    // write from the next EnableTLS toggle cannot be saved.
    WriteSettingInt(key::EnableTLS, 0);
    ASSERT_TRUE(QFile::setPermissions(home.settingsFile(), QFileDevice::ReadOwner));
    settings::reload();
    frame->Action("EnableTLS")->trigger();
    const QString said = "Settings cannot be saved: the settings file " +
                         QDir::toNativeSeparators(home.settingsFile()) + " is read-only";
    EXPECT_EQ(frame->PaneText(CMainFrame::MessagePane), said);
    EXPECT_EQ(frame->PaneColour(CMainFrame::MessagePane), QColor(255, 0, 0));
    // The toggle still flips the value from 0 to 1 in memory even though the save failed.
    EXPECT_EQ(GetSettingInt(key::EnableTLS), 1) << "kept for the session";
    // Not said again for the next write.
    QSignalSpy failed(settings::notifier(), &settings::Notifier::saveFailed);
    frame->Action("EnableTLS")->trigger();
    EXPECT_EQ(failed.count(), 0);
}

TEST_F(MainFrameTest, QuickConnectBoxConnectsOnEnterAndShowsWhetherItIsCurrent) {
    FakeQServer a;
    servers::CConnectComboButton *box = boxes().first();
    EXPECT_EQ(box->Edit()->StatusText(), "Disconnected");
    // Typed without the leading backtick; the active server is still reported in the backticked
    // form.
    QTest::keyClicks(box->Edit(), QString("127.0.0.1:%1").arg(a.port()));
    QTest::keyClick(box->Edit(), Qt::Key_Return);
    ASSERT_TRUE(settle(link()));
    EXPECT_EQ(link().Active(), connOf(a));
    // Counting this transcript line makes each connect visible: 1 after Enter in the edit, 2 after
    // Enter on the box, 3 after choosing from the popup.
    EXPECT_EQ(output()->transcript().count("! Server changed to " + connOf(a)), 1);
    // Enter on the box itself (where the focus sits) connects once too.
    QTest::keyClick(box, Qt::Key_Return);
    ASSERT_TRUE(settle(link()));
    EXPECT_EQ(output()->transcript().count("! Server changed to " + connOf(a)), 2);
    // Leaving the box does not connect; a choice from its list does.
    box->Edit()->setFocus();
    editors()->NewEditor()->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(output()->transcript().count("! Server changed to " + connOf(a)), 2);
    box->showPopup();
    // Return in the open popup picks the highlighted entry, the server remembered by the earlier
    // connects.
    QTest::keyClick(box->view(), Qt::Key_Return);
    ASSERT_TRUE(settle(link()));
    EXPECT_EQ(output()->transcript().count("! Server changed to " + connOf(a)), 3);
    EXPECT_EQ(box->currentText(), connOf(a));
    EXPECT_TRUE(box->List().contains(connOf(a)));
    // The status text is empty when the edit matches the active server and no server path is set.
    EXPECT_EQ(box->Edit()->StatusText(), "");
    EXPECT_EQ(box->ToolTipText(), "Not in server tree");
    link().SetActiveServerPath("Prod\\Trade\nDev\\Trade");
    // With a two-line server path, only the first line is shown.
    EXPECT_EQ(box->Edit()->StatusText(), "Prod\\Trade");
    // Appending "1" changes the port, so the edit no longer names the active server.
    box->setEditText(connOf(a) + "1");
    EXPECT_EQ(box->Edit()->StatusText(), "<- Not Current!");

    // Clearing the history empties both the remembered list and the edit text.
    commands()->ClearConnectHistory();
    EXPECT_EQ(box->count(), 0);
    EXPECT_TRUE(box->currentText().isEmpty());
}

TEST_F(MainFrameTest, FailedQuickConnectOpensTheDialogAndLoneBacktickCountsAsEmpty) {
    servers::CConnectComboButton *box = boxes().first();
    // A lone backtick counts as empty input: QuickConnect opens the dialog instead (dialogs
    // becomes 1) and the list keeps no entry.
    box->setEditText("`");
    commands()->QuickConnect(box);
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(box->count(), 0) << "a lone backtick is not remembered";
    // This connect is expected to fail; the failure opens the dialog a second time and shows the
    // error in red in the connection pane.
    box->setEditText("127.0.0.1:1");
    commands()->QuickConnect(box);
    ASSERT_TRUE(settle(link()));
    EXPECT_EQ(dialogs, 2);
    EXPECT_TRUE(frame->PaneText(CMainFrame::ConnectionPane).startsWith("Can't connect to `:127.0.0.1:1: "))
        << frame->PaneText(CMainFrame::ConnectionPane).toStdString();
    EXPECT_EQ(frame->PaneColour(CMainFrame::ConnectionPane), QColor(255, 0, 0));
}

TEST_F(MainFrameTest, BackAndForwardLists) {
    FakeQServer a, b, c;
    // The second connect to the same server leaves the back list empty.
    connectAndWait(link(), connOf(a));
    connectAndWait(link(), connOf(a));
    EXPECT_TRUE(link().BackList().isEmpty()) << "reconnecting to the active server adds nothing";
    connectAndWait(link(), connOf(b));
    EXPECT_EQ(link().BackList(), QStringList({connOf(a)}));

    // Going back moves a out of the back list into Active and pushes b onto the forward list,
    // which enables ConnectNext.
    link().ConnectPrevious();
    ASSERT_TRUE(settle(link()));
    EXPECT_EQ(link().Active(), connOf(a));
    EXPECT_TRUE(link().BackList().isEmpty());
    EXPECT_EQ(link().ForwardList(), QStringList({connOf(b)}));
    EXPECT_TRUE(frame->Action("ConnectNext")->isEnabled());

    link().ConnectNext();
    ASSERT_TRUE(settle(link()));
    EXPECT_EQ(link().Active(), connOf(b));
    EXPECT_EQ(link().BackList(), QStringList({connOf(a)}));
    EXPECT_TRUE(link().ForwardList().isEmpty());

    // After going back to a again, the forward list holds b; connecting to c clears it and pushes
    // a onto the back list.
    link().ConnectPrevious();
    ASSERT_TRUE(settle(link()));
    connectAndWait(link(), connOf(c));
    EXPECT_TRUE(link().ForwardList().isEmpty()) << "a new server empties the forward list";
    EXPECT_EQ(link().BackList(), QStringList({connOf(a)}));

    // Disconnecting pushes the active server onto the front of the back list, newest first: [c,
    // a].
    link().Disconnect();
    EXPECT_EQ(link().BackList(), QStringList({connOf(c), connOf(a)}));
    EXPECT_EQ(frame->PaneText(CMainFrame::ConnectionPane), "Disconnected");
}

TEST_F(MainFrameTest, TitleShowsHostPortAndServerPathsNeverThePassword) {
    FakeQServer a;
    // The connection string carries a user and a password; the password must not appear in
    // anything shown.
    connectAndWait(link(), QString("127.0.0.1:%1:user:secret").arg(a.port()));
    // The title is checked only after TimerTick, which updates it; the check after Disconnect
    // relies on this too.
    frame->TimerTick();
    EXPECT_EQ(frame->windowTitle(), QString("Tolvex - 127.0.0.1:%1").arg(a.port()));
    link().SetActiveServerPath("Prod\\Trade\nDev\\Trade");
    frame->TimerTick();
    // Server path lines are joined with " | " inside parentheses after host:port.
    EXPECT_EQ(frame->windowTitle(),
              QString("Tolvex - 127.0.0.1:%1 (Prod\\Trade | Dev\\Trade)").arg(a.port()));
    for (const QString &t :
         {frame->windowTitle(), frame->PaneText(CMainFrame::ConnectionPane), output()->transcript()})
        EXPECT_FALSE(t.contains("secret")) << t.toStdString();
    // The user is kept and the password is replaced by ***.
    EXPECT_TRUE(frame->PaneText(CMainFrame::ConnectionPane).contains("user:***"));
    link().Disconnect();
    frame->TimerTick();
    EXPECT_EQ(frame->windowTitle(), "Tolvex");

    // TitleHostPort drops the leading backtick, with or without its colon, and any user and
    // password fields, e.g. "`:h:5001:u:p" gives "h:5001".
    EXPECT_EQ(ActiveConnection::TitleHostPort("`:host:5001::"), "host:5001");
    EXPECT_EQ(ActiveConnection::TitleHostPort("`host:5001"), "host:5001");
    EXPECT_EQ(ActiveConnection::TitleHostPort("`:h:5001:u:p"), "h:5001");
}

TEST_F(MainFrameTest, CriticalMasksRecolourEveryEditor) {
    FakeQServer a;
    // Two masks separated by a semicolon; the first matches the user field of the connection
    // below, the second matches the server path set later.
    WriteSettingString(key::CriticalMasks, "prod;live");
    CKorvaneView *e1 = editors()->NewEditor();
    CKorvaneView *e2 = editors()->NewEditor();
    const QColor normal = FontsColors().qcolor(ceBackground);
    // The Base colour each editor gets while the link is critical, compared against the theme
    // background after Disconnect.
    const QColor critical(255, 200, 200);
    connectAndWait(link(), QString("127.0.0.1:%1:prod:").arg(a.port()));
    EXPECT_TRUE(link().IsCritical());
    EXPECT_EQ(e1->palette().color(QPalette::Base), critical);
    EXPECT_EQ(e2->palette().color(QPalette::Base), critical);
    // An editor created while the link is critical gets the critical colour at once.
    EXPECT_EQ(editors()->NewEditor()->palette().color(QPalette::Base), critical) << "new editors too";
    link().Disconnect();
    EXPECT_FALSE(link().IsCritical());
    EXPECT_EQ(e1->palette().color(QPalette::Base), normal);

    // A server path that matches counts as well.
    connectAndWait(link(), connOf(a));
    // Neither mask appears in the bare host:port, so the link is not critical until the path is
    // set.
    EXPECT_FALSE(link().IsCritical());
    link().SetActiveServerPath("live\\Trade");
    EXPECT_TRUE(link().IsCritical());
}

TEST_F(MainFrameTest, QueryLogNameAndEntryWithoutPassword) {
    // The date is written as year.month.day with two-digit month and day, e.g. 9 February 2023
    // gives "queries_2023.02.09.log".
    EXPECT_EQ(ActiveConnection::QueryLogName(QDate(2023, 2, 9)), "queries_2023.02.09.log");
    ASSERT_EQ(link().LogQuery("`:h:5001:user:secret", "q1", "select from t"), 1);
    ASSERT_EQ(link().LogQuery("`:h:5001", "q2", "1+1"), 1);
    // Entries go to the log named after today's date, whatever the connection.
    QFile f(home.file(ActiveConnection::QueryLogName(QDate::currentDate())));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
    // Each entry takes two lines: a header starting "/ " and ending " on <connection> from
    // <source>" with the password masked, then the query indented by two spaces.
    ASSERT_GE(lines.size(), 4);
    EXPECT_TRUE(lines[0].startsWith("/ "));
    EXPECT_TRUE(lines[0].endsWith(" on `:h:5001:user:*** from q1")) << lines[0].toStdString();
    EXPECT_EQ(lines[1], "  select from t");
    EXPECT_TRUE(lines[2].endsWith(" on `:h:5001 from q2"));
    EXPECT_EQ(lines[3], "  1+1");
}

TEST_F(MainFrameTest, EditorRunsItsLineAndTheResultReachesConsoleAndStatus) {
    FakeQServer a;
    a.script("1+1", FakeQServer::Reply::value(kdb::kj(2)));
    connectAndWait(link(), connOf(a));
    CKorvaneView *e = editors()->NewEditor();
    e->setPlainText("1+1");
    // Ctrl+Return in the editor runs its line; the status message is set at once, before the reply
    // arrives.
    QTest::keyClick(e, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(frame->PaneText(CMainFrame::MessagePane).startsWith("Running query: 1+1"));
    ASSERT_TRUE(waitFor([this] { return !runner().isRunning(); }));
    QApplication::processEvents();
    const QString t = output()->transcript();
    // Transcript layout: "q) " plus the query, CRLF, "(Roundtrip: N ms)", CRLF, then the result.
    EXPECT_TRUE(t.contains("q) 1+1\r\n(Roundtrip: ")) << t.toStdString();
    EXPECT_TRUE(t.contains("ms)\r\n2")) << t.toStdString();
    EXPECT_TRUE(frame->PaneText(CMainFrame::RoundtripPane).endsWith("ms"));
    // Running the query creates today's query log.
    EXPECT_TRUE(QFile::exists(home.file(ActiveConnection::QueryLogName(QDate::currentDate()))));

    // A q error reply turns the roundtrip pane red.
    a.script("bad", FakeQServer::Reply::error("type"));
    runAndWait("bad");
    EXPECT_EQ(frame->PaneColour(CMainFrame::RoundtripPane), QColor(255, 0, 0));
}

TEST_F(MainFrameTest, ALinkFoundClosedReconnectsOnceAndRerunsThenReportsTheError) {
    FakeQServer a;
    a.script("boom", FakeQServer::Reply::cutOff());
    connectAndWait(link(), connOf(a));
    // The server restarted while the link was idle.
    a.dropConnections();
    ASSERT_TRUE(a.waitForConnections(0, 3000));
    QTest::qWait(50);
    runAndWait("boom");
    ASSERT_TRUE(waitFor([this] { return !runner().isRunning(); }, 8000));
    QApplication::processEvents();
    const QString t = output()->transcript();
    // Expected order: the break is reported, then the reconnect is announced, then it succeeds.
    EXPECT_TRUE(t.contains("The connection broke: the server had closed the connection before the query was "
                           "sent\r\nConnection handle invalid, reconnecting...\r\nReconnected to " +
                           connOf(a)))
        << t.toStdString();
    // The query shows twice because it is rerun after the reconnect, but the server gets it once,
    // since the first attempt was never sent.
    EXPECT_EQ(t.count("q) boom"), 2) << "re-run once";
    EXPECT_EQ(a.received().size(), 1u) << "the query reached the server once";
    // When the rerun breaks too, there is no second retry: the error is reported and the pane
    // turns red.
    EXPECT_EQ(frame->PaneText(CMainFrame::ConnectionPane), "Connection error");
    EXPECT_EQ(frame->PaneColour(CMainFrame::ConnectionPane), QColor(255, 0, 0));
}

TEST_F(MainFrameTest, ALinkThatBrokeAfterTheQueryWasSentIsMadeAgainButNotRerun) {
    FakeQServer a;
    a.script("boom", FakeQServer::Reply::cutOff());
    connectAndWait(link(), connOf(a));
    runAndWait("boom");
    // Both conditions are waited for so the checks do not run before the reconnect has finished.
    ASSERT_TRUE(waitFor([this] { return !runner().isRunning() && link().IsConnected(); }, 8000));
    QApplication::processEvents();
    const QString t = output()->transcript();
    // Because the query had already reached the server, the reconnect is followed by
    // NotRunAgainText and the query is not sent again.
    EXPECT_TRUE(
        t.contains("Reconnected to " + connOf(a) + "\r\n" + QString::fromUtf8(QueryRunner::NotRunAgainText)))
        << t.toStdString();
    EXPECT_EQ(t.count("q) boom"), 1) << "not re-run";
    EXPECT_EQ(a.received().size(), 1u);
    EXPECT_NE(frame->PaneText(CMainFrame::ConnectionPane), "Connection error");
}

// The server dies mid-query while a table is shown: the console, which
// says what happened, comes forward.
TEST_F(MainFrameTest, ABrokenLinkBringsTheConsoleForward) {
    // Held in a unique_ptr so the server can be destroyed in the middle of the test.
    auto a = std::make_unique<FakeQServer>();
    a->script("boom", FakeQServer::Reply::cutOff(200));
    connectAndWait(link(), connOf(*a));
    // A one-column table: xD pairs the symbol list with a list holding one long vector, and xT
    // turns that dictionary into a table with one row, column a, value 1.
    kdb::K t = kdb::xT(kdb::xD(
        [] {
            kdb::K n = kdb::ktn(kdb::KSym, 1);
            kdb::kS(n)[0] = kdb::ss("a");
            return n;
        }(),
        kdb::knk(1, [] {
            kdb::K v = kdb::ktn(kdb::KLong, 1);
            kdb::kJ(v)[0] = 1;
            return v;
        }())));
    a->script("tbl", FakeQServer::Reply::value(t));
    runAndWait("tbl");
    // A table result switches the output window to its table tab, the state the later check moves
    // away from.
    ASSERT_EQ(output()->currentTab(), COutputWnd::TableTab);
    runner().runQuery("boom", 1, false);
    // Two queries have arrived, tbl and boom, so boom is in flight when the server is destroyed.
    ASSERT_TRUE(a->waitForMessages(2, 3000));
    // Destroying the server breaks the link mid-query and leaves nothing to reconnect to.
    a.reset();
    ASSERT_TRUE(waitFor([this] { return !runner().isRunning(); }, 8000));
    QApplication::processEvents();
    EXPECT_EQ(output()->currentTab(), COutputWnd::ConsoleTab);
    EXPECT_TRUE(output()->transcript().contains("Failed to reconnect."));
}

// "No active server: ..." goes once a server is active.
TEST_F(MainFrameTest, NoActiveServerIsNotLeftStandingAfterConnecting) {
    FakeQServer a;
    CKorvaneView *e = editors()->NewEditor();
    e->setPlainText("1+1");
    QTest::keyClick(e, Qt::Key_Return, Qt::ControlModifier);
    // Ctrl+Return with no server connected only sets this message.
    ASSERT_TRUE(frame->PaneText(CMainFrame::MessagePane).startsWith("No active server"));
    connectAndWait(link(), connOf(a));
    QApplication::processEvents();
    // Connecting replaces the message, so it no longer starts with "No active server".
    EXPECT_FALSE(frame->PaneText(CMainFrame::MessagePane).startsWith("No active server"));
    // Without a server it is said again.
    link().Disconnect();
    QTest::keyClick(e, Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(frame->PaneText(CMainFrame::MessagePane).startsWith("No active server"));
}

TEST_F(MainFrameTest, MalformedReplyIsShownAsSuchNotAsAQError) {
    FakeQServer a;
    // A symbol atom without its terminating NUL.
    a.script("bad", FakeQServer::Reply::raw(std::make_shared<std::string>(
                        std::string("\x01\x02\x00\x00\x0c\x00\x00\x00\xf5\x61\x62\x63", 12))));
    // The raw bytes are sent as the reply to "bad" without any further encoding.
    connectAndWait(link(), connOf(a));
    runAndWait("bad");
    QApplication::processEvents();
    const QString t = output()->transcript();
    // A reply that fails to parse is reported as malformed, not as a q error, and causes no
    // reconnect; the link stays on a.
    EXPECT_TRUE(t.contains("q) bad\r\nMalformed reply: unterminated text")) << t.toStdString();
    EXPECT_FALSE(t.contains("ERROR: '")) << t.toStdString();
    EXPECT_FALSE(t.contains("reconnecting")) << t.toStdString();
    EXPECT_EQ(a.received().size(), 1u);
    EXPECT_EQ(link().Active(), connOf(a));
    EXPECT_NE(frame->PaneText(CMainFrame::ConnectionPane), "Connection error");
}

TEST_F(MainFrameTest, FailedReconnectDisconnects) {
    auto a = std::make_unique<FakeQServer>();
    a->script("boom", FakeQServer::Reply::cutOff(200));
    const QString conn = connOf(*a);
    connectAndWait(link(), conn);
    runner().runQuery("boom", 1, false);
    // Wait until boom has arrived, so the server goes away while the query is running.
    ASSERT_TRUE(a->waitForMessages(1, 3000));
    a.reset(); // the server goes away for good
    ASSERT_TRUE(waitFor([this] { return !runner().isRunning(); }, 8000));
    QApplication::processEvents();
    // The reconnect fails because the server is gone; the active server is cleared and the pane
    // shows the error.
    EXPECT_TRUE(output()->transcript().contains(
        "Connection handle invalid, reconnecting...\r\nFailed to reconnect.\r\n\r\n"));
    EXPECT_TRUE(link().Active().isEmpty());
    EXPECT_EQ(frame->PaneText(CMainFrame::ConnectionPane), "Connection error");
}

TEST_F(MainFrameTest, WindowStaysUsableWhileASlowQueryRuns) {
    FakeQServer a, b;
    // The reply to slow is held for 4000 ms, much longer than the checks below take.
    a.script("slow", FakeQServer::Reply::value(kdb::kj(42), 4000));
    a.script("1+1", FakeQServer::Reply::value(kdb::kj(2)));
    connectAndWait(link(), connOf(a));
    runner().runQuery("slow", 1, false);
    ASSERT_TRUE(runner().isRunning());

    // The event loop runs: the window repaints and the busy animation turns.
    QSet<int> frames;
    QElapsedTimer t;
    t.start();
    // Events are processed in 20 ms slices for 1.6 s and each busy-animation frame index is
    // collected; three or more distinct indexes show the animation advances while the query waits.
    while (t.elapsed() < 1600) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        frames.insert(frame->BusyFrame());
    }
    EXPECT_TRUE(frame->BusyAnimating());
    EXPECT_GE(frames.size(), 3);
    // A non-null grab shows the window can still render while the query runs.
    EXPECT_FALSE(frame->grab().isNull());
    EXPECT_TRUE(frame->Progress()->isVisibleTo(frame.get()));

    // Declining to abandon leaves it running.
    answerYes = false;
    runner().runQuery("1+1", 1, false);
    EXPECT_TRUE(asked.last().startsWith("Another query is still running"));
    EXPECT_EQ(runner().pendingQuery(), "slow");
    // Abandoning runs the new one at once; the slow answer is never shown.
    answerYes = true;
    // Accepting abandons slow and runs 1+1; the late 42 never reaches the transcript.
    runAndWait("1+1");
    EXPECT_TRUE(output()->transcript().contains("(Roundtrip: "));
    EXPECT_FALSE(output()->transcript().contains("ms)\r\n42"));

    // Switching servers while a query runs.
    runner().runQuery("slow", 1, false);
    // connectAndWait must return a positive value; the prompt about the running query is accepted,
    // the switch ends the run, and the next tick stops the animation.
    EXPECT_GT(connectAndWait(link(), connOf(b)), 0);
    EXPECT_TRUE(asked.last().startsWith("Query is still running!"));
    EXPECT_EQ(link().Active(), connOf(b));
    EXPECT_FALSE(runner().isRunning());
    frame->TimerTick();
    EXPECT_FALSE(frame->BusyAnimating());
}

TEST_F(MainFrameTest, ResultsAreFreedByTheirWorkersOnceReleased) {
    FakeQServer a;
    a.script("t", FakeQServer::Reply::value(kdb::kj(1)));
    connectAndWait(link(), connOf(a));
    // Each run's result is held by its worker; the second run releases the first result, whose
    // worker then ends, leaving one worker and one result owner.
    runAndWait("t");
    runAndWait("t");
    // The first result was handed back by the second run: its worker ended.
    ASSERT_TRUE(waitFor([this] { return runner().workerCount() == 1; }));
    EXPECT_EQ(ResultOwners::instance()->count(), 1);
}

TEST_F(MainFrameTest, TlsToggleWhileDisconnectedOnlyFlipsTheSetting) {
    // A fresh home starts with TLS off; with no connection, toggling only changes the setting and
    // asks nothing.
    EXPECT_EQ(GetSettingInt(key::EnableTLS), 0);
    link().ToggleTls();
    ASSERT_TRUE(settle(link()));
    EXPECT_EQ(GetSettingInt(key::EnableTLS), 1);
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_TRUE(frame->Action("EnableTLS")->isChecked());
    EXPECT_FALSE(frame->Action("AsyncQuerying")->isEnabled()) << "not started with --async";
}

TEST_F(MainFrameTest, ClosingWithATableInTheGridFreesItOnceOnItsWorker) {
    FakeQServer a;
    // A three-row table, column a holding 0, 1 and 2, for the grid to display.
    kdb::K names = kdb::ktn(kdb::KSym, 1);
    kdb::kS(names)[0] = kdb::ss("a");
    kdb::K col = kdb::ktn(kdb::KLong, 3);
    for (int i = 0; i < 3; ++i) kdb::kJ(col)[i] = i;
    a.script("t", FakeQServer::Reply::value(kdb::xT(kdb::xD(names, kdb::knk(1, col)))));
    connectAndWait(link(), connOf(a));
    runAndWait("t");
    // Waits until the grid holds the table, so closing the window has to release it.
    ASSERT_TRUE(waitFor([this] { return output()->table()->keyTable() != nullptr; }));

    std::mutex m;
    std::vector<int> refsAtFree;
    // The hook records the reference count of each result as it is freed; the mutex guards the
    // vector because workers call the hook from their own threads.
    QueryRunner::setResultFreeHook([&](kdb::K x) {
        std::lock_guard l(m);
        refsAtFree.push_back(x->r);
    });
    frame.reset();
    // Cleared before m and refsAtFree go out of scope, since the hook captures them by reference.
    QueryRunner::setResultFreeHook(nullptr);
    // Freed by its worker at its last reference: nobody else still held it.
    ASSERT_EQ(refsAtFree.size(), 1u);
    EXPECT_EQ(refsAtFree[0], 0);
}
