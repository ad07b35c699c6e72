// The "Debugger" window against the fake q server playing a process with
// (or without) the debugger script: opening and installing, the commands
// and what the panes show after them, breakpoints, exceptions, Stop, and
// the close when the main connection moves to another server.
#include "debugger/debugger_script.h"
#include "debugger/dlg_debug.h"
#include "debugger/fake_debugger.h"
#include "support/temp_home.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <atomic>

using namespace tolvex;
using namespace tolvex::debugger;
using tolvex::test::FakeDebugger;
using tolvex::test::FakeQServer;

namespace {

// Polls done() every 5 ms, and QTest::qWait keeps the event loop running meanwhile, so the
// dialog's replies and signals are delivered. It returns false once more than ms milliseconds
// (10000 by default) pass without done() becoming true, so a stuck case fails instead of hanging.
bool WaitUntil(const std::function<bool()> &done, int ms = 10000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QTest::qWait(5);
    }
    return true;
}

// Each test gets a fresh temporary home, a FakeQServer answered by a FakeDebugger, and a CDlgDebug
// built on a DebuggerHost whose callbacks record into this fixture. Tests steer the dialog through
// `active` and `answer`, and check what it asked, inspected and refreshed.
struct WindowFixture : ::testing::Test {
    test::TempHome home;
    FakeQServer server;
    FakeDebugger fake;
    // The connection the host reports as the main window's active one; tests reassign it to make
    // the main connection move, or to point the debugger at another server.
    QString active;
    QStringList inspections, watchRefreshes;
    // Every prompt the dialog raised, in order. Tests clear it before an action so that only that
    // action's prompts are counted.
    QVector<PromptRequest> asked;
    // The button every prompt answers with; setting No makes the dialog take the install question
    // as declined.
    QMessageBox::StandardButton answer = QMessageBox::Yes;
    std::unique_ptr<CDlgDebug> dlg;

    // The responder is set before the dialog exists, so its very first query is answered by the
    // fake. Prompts go to a handler that records them and answers `answer`, so no modal box blocks
    // the test.
    void SetUp() override {
        server.setResponder(fake.responder());
        active = QStringLiteral("`:127.0.0.1:%1:dev:secret").arg(server.port());
        Prompt::setHandler([this](const PromptRequest &r) {
            asked << r;
            PromptAnswer a;
            a.button = answer;
            return a;
        });
        DebuggerHost host;
        host.activeConnection = [this] { return active; };
        // The spaces around the selection are trimmed: the call sent is
        // .z.deb.i[{.app.f[1;2]};()].
        host.editorSelection = [] { return QStringLiteral(" .app.f[1;2] "); };
        // Only the fake's source text maps to a name; any other source gives an empty string.
        host.fullName = [](const QString &src) {
            return src == QLatin1String(FakeDebugger::Source) ? QStringLiteral(".app.f") : QString();
        };
        // Returns true so the dialog takes the inspection as started; here it is only recorded.
        host.runInspection = [this](const QString &e) {
            inspections << e;
            return true;
        };
        host.refreshWatches = [this](const QString &c) { watchRefreshes << c; };
        dlg = std::make_unique<CDlgDebug>(host);
    }
    // Resetting here destroys the dialog while the server and fake debugger it talks to are still
    // alive.
    void TearDown() override { dlg.reset(); }

    // The text of each query the server received, in arrival order.
    std::vector<std::string> sent() const {
        std::vector<std::string> q;
        for (const auto &m : server.received()) q.push_back(m.query);
        return q;
    }
    bool wasSent(const std::string &q) const {
        const auto s = sent();
        return std::find(s.begin(), s.end(), q) != s.end();
    }
    // True once no command is under way. Most callers ignore the result and use the call only to
    // let pending work finish.
    bool idle() {
        return WaitUntil([this] { return !dlg->isRunning(); });
    }
    // A text rendering of the panes; tests match lines of it instead of reading each widget.
    QString dump() const { return dlg->dumpText(); }
    QString running() const {
        auto *l = dlg->findChild<QLabel *>(QStringLiteral("DebuggerRunning"));
        return l ? l->text() : QString();
    }
    // Returns the first push button whose caption matches exactly, or null, so a renamed caption
    // makes the lookup fail.
    QPushButton *button(const QString &text) const {
        for (auto *b : dlg->findChildren<QPushButton *>())
            if (b->text() == text) return b;
        return nullptr;
    }
    QCheckBox *findCheck(const QString &text) const {
        for (auto *b : dlg->findChildren<QCheckBox *>())
            if (b->text() == text) return b;
        return nullptr;
    }
    // Counts the `more` slices sent, that is, how often the dialog asked the server to go on with
    // a sliced command.
    int slicesSent() const {
        int n = 0;
        for (const auto &q : sent()) n += q == ".z.deb.sl[`more;2000]";
        return n;
    }
    // Requiring idle as well means the text is matched on the panes as they stand after the
    // command and its refresh, not on text left over from before.
    bool dumpHas(const QString &text) {
        return WaitUntil([&] { return !dlg->isRunning() && dump().contains(text); });
    }
    // Waits until the prepared function is shown. On failure the message carries the dump, the
    // last prompt's text and the first 50 characters of each query sent, which shows where opening
    // stopped.
    void openReady() {
        dlg->openDebugger();
        ASSERT_TRUE(dumpHas(QStringLiteral("function: .app.f")))
            << dump().toStdString()
            << "\nasked: " << (asked.isEmpty() ? QString() : asked.last().text).toStdString()
            << "\nsent: " << [this] {
                   std::string s;
                   for (auto &q : sent()) s += q.substr(0, 50) + " | ";
                   return s;
               }();
    }
};

} // namespace

// With the script absent and No answered, exactly one warning question is asked, its connection
// text shows the password as ***, no install script is sent and the session stays unconnected.
TEST_F(WindowFixture, DecliningTheInjectionOpensNoWindowAndTheQuestionHidesThePassword) {
    fake.installed = false;
    answer = QMessageBox::No;
    dlg->openDebugger();
    ASSERT_TRUE(WaitUntil([this] { return !asked.isEmpty(); }));
    // Lets any query that follows the answer finish before the checks.
    idle();
    EXPECT_FALSE(dlg->isVisible());
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].text.startsWith(QStringLiteral("Current instance (`:127.0.0.1:")));
    EXPECT_TRUE(asked[0].text.contains(QStringLiteral(":dev:***)")));
    EXPECT_FALSE(asked[0].text.contains(QStringLiteral("secret")));
    EXPECT_EQ(asked[0].buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(asked[0].icon, QMessageBox::Warning);
    // rfind(x, 0) == 0 is a prefix test: no query may start with the script's .z.deb.kv
    // assignment.
    for (const std::string &q : sent()) EXPECT_NE(q.rfind(".z.deb.kv:", 0), 0u) << "no script sent";
    EXPECT_FALSE(dlg->session().isConnected());
}

// Before a function is prepared the empty code view says what fills it.
TEST_F(WindowFixture, TheEmptyListingSaysWhatFillsIt) {
    EXPECT_TRUE(dlg->codeView()->toPlainText().isEmpty());
    EXPECT_TRUE(dlg->codeView()->placeholderText().contains(QStringLiteral("press Prepare")));
    openReady();
    EXPECT_FALSE(dlg->codeView()->toPlainText().isEmpty());
}

// The script is absent and the default answer is Yes, so the whole script is sent, and then the
// trimmed selection is prepared.
TEST_F(WindowFixture, InstallsOnYesThenPreparesTheSelectionAndShowsTheRun) {
    fake.installed = false;
    openReady();
    EXPECT_TRUE(wasSent(debugger::ScriptText().toStdString()));
    EXPECT_TRUE(wasSent(".z.deb.i[{.app.f[1;2]};()]")) << "the editor's selection is the debug call";
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(dlg->codeView()->toPlainText(), QStringLiteral("{[a;b] c:a+b;\n c*2}"));
    const QString d = dump();
    // The fake's reply "Prepared\nTop of the stack: ..." shows up with its line break written as
    // backslash-n, so the status takes one line in the dump.
    EXPECT_TRUE(d.contains(QStringLiteral("status: Prepared\\nTop of the stack: "))) << d.toStdString();
    EXPECT_TRUE(d.contains(QStringLiteral("current line: 0")));
    EXPECT_TRUE(d.contains(QStringLiteral("instruction: c:a+b at 7")));
    // The current frame comes first, then the saved debug-call frame, then the two .z.deb.st
    // values.
    EXPECT_TRUE(d.contains(QStringLiteral("stack:\n  .app.f, line 0\n  {.app.f[1;2]}, line 0\n  1\n  2\n")))
        << d.toStdString();
    EXPECT_TRUE(d.contains(QStringLiteral("variables:\n  a = 1j\n  b = 2j\n  c = ()")));
    EXPECT_FALSE(d.contains(QStringLiteral(".id =")));
    EXPECT_TRUE(wasSent(".z.deb.na:0b")) << "Prepare clears Don't interpret on the server";
    EXPECT_FALSE(watchRefreshes.isEmpty());
}

TEST_F(WindowFixture, StepMarksChangedLocalsAndBreakpointsToggle) {
    openReady();
    dlg->stepInto();
    ASSERT_TRUE(dumpHas(QStringLiteral("current line: 1")));
    EXPECT_TRUE(dump().contains(QStringLiteral("  c = 3j  [changed]"))) << dump().toStdString();
    EXPECT_TRUE(wasSent(".z.deb.sl[`l;2000]"));

    // F9 on line 1 (the caret is on the current line) adds, again removes.
    QApplication::setActiveWindow(dlg.get());
    // The dialog is made the active window first so that the key event reaches it; F9 toggles at
    // the caret line.
    QTest::keyClick(dlg->codeView(), Qt::Key_F9);
    ASSERT_TRUE(dumpHas(QStringLiteral("breakpoints:\n  .app.f, line 1")));
    // The function goes to the server as a symbol cast from a string, `$".app.f".
    EXPECT_TRUE(wasSent(".z.deb.ba[`$\".app.f\";1]"));
    EXPECT_EQ(fake.breakpoints(), std::set<int>{1});
    dlg->toggleBreakpoint();
    ASSERT_TRUE(WaitUntil([this] { return wasSent(".z.deb.bd[`$\".app.f\";1]"); }));
    // With no breakpoint left, the breakpoints heading is followed at once by the variables
    // heading.
    ASSERT_TRUE(dumpHas(QStringLiteral("breakpoints:\nvariables:")));
    EXPECT_TRUE(fake.breakpoints().empty());

    // Inspecting a local goes to the main window's query path, escaped.
    QTreeWidget *vars = dlg->findChild<QTreeWidget *>(QStringLiteral("DebuggerVariables"));
    ASSERT_TRUE(vars);
    // Double-clicking the first local, a, hands the host an expression that quotes the name inside
    // `$"...".
    emit vars->itemDoubleClicked(vars->topLevelItem(0), 0);
    EXPECT_EQ(inspections, QStringList{QStringLiteral(".z.deb.a[`$\"a\"]")});
}

TEST_F(WindowFixture, RunToABreakpointAndToAnException) {
    openReady();
    dlg->toggleBreakpoint(); // line 0, where the caret is
    ASSERT_TRUE(dumpHas(QStringLiteral(".app.f, line 0")));
    dlg->toggleBreakpoint();
    ASSERT_TRUE(dumpHas(QStringLiteral("breakpoints:\nvariables:")));
    QTextCursor c(dlg->codeView()->document()->findBlockByNumber(1));
    dlg->codeView()->setTextCursor(c);
    dlg->toggleBreakpoint();
    ASSERT_TRUE(dumpHas(QStringLiteral(".app.f, line 1")));

    dlg->runToBreakpoint();
    ASSERT_TRUE(dumpHas(QStringLiteral("status: Breakpoint\\n")));
    EXPECT_TRUE(dump().contains(QStringLiteral("current line: 1")));

    // With throws set, the next run ends in the fake's exception reply, which the dialog also
    // reports in a warning prompt.
    fake.throws = true;
    asked.clear();
    dlg->runToBreakpoint();
    ASSERT_TRUE(dumpHas(QStringLiteral("status: Exception: type")));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(
        asked[0].text.startsWith(QStringLiteral("Execution stopped on Q Signal:\nException: type\n")));
    EXPECT_EQ(asked[0].icon, QMessageBox::Warning);
    // "Exception" is bold in the status box.
    auto *status = dlg->findChild<QTextEdit *>(QStringLiteral("DebuggerStatus"));
    ASSERT_TRUE(status);
    // The status box starts with "Exception: type". Position 3 falls inside the bold word, and
    // position 12 falls after it, in "type".
    QTextCursor at(status->document());
    at.setPosition(3);
    EXPECT_EQ(at.charFormat().fontWeight(), QFont::Bold);
    at.setPosition(12);
    EXPECT_NE(at.charFormat().fontWeight(), QFont::Bold);
}

// ".app.f[1;" is not the one call the fake accepts, so .z.deb.i answers with the q error 'type.
// The dialog shows it as the status, keeps the session and raises no prompt saying the link is
// lost.
TEST_F(WindowFixture, AQErrorInTheDebugCallIsAStatusNotALostLink) {
    openReady();
    asked.clear();
    dlg->callBox()->setCurrentText(QStringLiteral(".app.f[1;"));
    dlg->prepare();
    ASSERT_TRUE(dumpHas(QStringLiteral("status: ERROR: 'type"))) << dump().toStdString();
    EXPECT_TRUE(dlg->session().isConnected());
    for (const auto &a : asked) EXPECT_FALSE(a.text.contains(QStringLiteral("is lost")));
}

TEST_F(WindowFixture, AFailedRefreshSaysSoInsteadOfLeavingTheOldStackSilently) {
    openReady();
    // While fail is set, only the refresh query gets 'wsfull and every other query reaches the
    // fake. The flag is atomic because the responder reads it while the test writes it.
    std::atomic<bool> fail{true};
    server.setResponder([&fail, inner = fake.responder()](
                            const FakeQServer::Message &m) -> std::optional<FakeQServer::Reply> {
        if (fail && m.query == DebugSession::RefreshQuery().toStdString())
            return FakeQServer::Reply::error("wsfull");
        return inner(m);
    });
    // The refresh on its own, and the one after a step.
    dlg->refreshAll();
    ASSERT_TRUE(dumpHas(QStringLiteral("problem: The refresh failed: 'wsfull. The stack")))
        << dump().toStdString();
    // The old function stays shown below the problem line.
    EXPECT_TRUE(dump().contains(QStringLiteral("function: .app.f")));
    dlg->stepInto();
    // The step's slice succeeds; only the refresh that follows it fails, and the problem line says
    // so again.
    ASSERT_TRUE(WaitUntil([this] { return wasSent(".z.deb.sl[`l;2000]") && !dlg->isRunning(); }));
    EXPECT_TRUE(dump().contains(QStringLiteral("problem: The refresh failed: 'wsfull.")))
        << dump().toStdString();

    // Once refreshes succeed again, the next one removes the problem line.
    fail = false;
    dlg->refreshAll();
    ASSERT_TRUE(WaitUntil([this] {
        return !dlg->isRunning() && !dump().contains(QStringLiteral("problem:"));
    })) << dump().toStdString();
}

TEST_F(WindowFixture, ClosesWhenTheMainConnectionMovesToAnotherServer) {
    openReady();
    asked.clear();
    // The next step finds the host reporting a different server, so the dialog closes with a
    // notice and disconnects.
    active = QStringLiteral("`:otherhost:5001");
    dlg->stepInto();
    ASSERT_TRUE(WaitUntil([this] { return !dlg->isVisible(); }));
    ASSERT_FALSE(asked.isEmpty());
    EXPECT_EQ(asked.last().text, QStringLiteral("Tolvex connection has changed, Debugger will now close."));
    EXPECT_FALSE(dlg->session().isConnected());
}

TEST_F(WindowFixture, StopPausesALongRunBetweenSlicesAndKeepsTheLink) {
    openReady();
    // A run that does not end: the script keeps answering "more".
    fake.slicesBefore = -1;
    fake.answerDelayMs = 20;
    dlg->runToBreakpoint();
    // Three continuation slices show that the run is sliced and still going.
    ASSERT_TRUE(WaitUntil([this] { return slicesSent() >= 3; }));
    EXPECT_TRUE(dump().contains(QStringLiteral("state: running .z.deb.cont[]"))) << dump().toStdString();
    QPushButton *stop = button(QStringLiteral("Stop"));
    ASSERT_TRUE(stop && stop->isEnabled());
    stop->click();
    ASSERT_TRUE(dumpHas(QStringLiteral("status: Stopped by the user: the run is paused at the current line "
                                       "and the server is free.")))
        << dump().toStdString();
    // No slice after the one the server was in; the link and the run stay.
    const int slices = slicesSent();
    // Waiting 200 ms, ten times the answer delay, shows that no slice follows the one under way
    // when Stop was pressed.
    QTest::qWait(200);
    EXPECT_EQ(slicesSent(), slices);
    EXPECT_TRUE(dlg->session().isConnected());
    // 'n' is the fake's state after a `more answer: paused in the run, not ended.
    EXPECT_EQ(fake.state(), 'n');
    EXPECT_EQ(sent().back(), DebugSession::RefreshQuery().toStdString()) << "the pane shows where it paused";
    EXPECT_FALSE(stop->isEnabled());

    // The run goes on from there.
    fake.slicesBefore = 0;
    dlg->stepInto();
    ASSERT_TRUE(dumpHas(QStringLiteral("current line: 1")));
    EXPECT_TRUE(wasSent(".z.deb.sl[`l;2000]"));
}

TEST_F(WindowFixture, ASliceThatDoesNotReturnIsGivenUpByASecondStop) {
    openReady();
    // The fake sends no reply to a cont slice, so the first Stop can never take effect at a slice
    // boundary.
    fake.hangOnCont = true; // a call into q's own functions that does not end
    dlg->runToBreakpoint();
    ASSERT_TRUE(WaitUntil([this] { return wasSent(".z.deb.sl[`cont;2000]"); }));
    // A setting edited meanwhile waits for the command.
    QSpinBox *timeout = dlg->findChildren<QSpinBox *>().value(0);
    ASSERT_TRUE(timeout);
    timeout->setValue(42);
    emit timeout->editingFinished();
    EXPECT_TRUE(dump().contains(QStringLiteral("settings waiting: .z.deb.timeout:`second$42")));
    QPushButton *stop = button(QStringLiteral("Stop"));
    ASSERT_TRUE(stop);
    stop->click();
    // After the first Stop the dialog still waits for the hung slice, says so in the running label
    // and keeps Stop enabled.
    QTest::qWait(100);
    EXPECT_TRUE(dlg->isRunning());
    EXPECT_TRUE(running().startsWith(QStringLiteral("Stopping: the server ends its current slice of steps "
                                                    "first (Stop again closes the debug connection)")))
        << running().toStdString();
    EXPECT_TRUE(stop->isEnabled());
    // The second Stop closes the debug connection. The queued timeout is named as not applied, and
    // the fake keeps its old value, 300 from the start.
    stop->click();
    // What is true: the wait ended, the server may still be at work.
    ASSERT_TRUE(dumpHas(QStringLiteral("status: Stopped: the debug connection was closed; the server may "
                                       "still be evaluating.")));
    EXPECT_FALSE(dlg->session().isConnected());
    EXPECT_FALSE(stop->isEnabled());
    // The waiting setting is not lost silently.
    EXPECT_TRUE(dump().contains(QStringLiteral("problem: Not applied on the server (the debug connection was "
                                               "closed): \"Timeout\".")))
        << dump().toStdString();
    EXPECT_NE(fake.timeout(), 42);
}

// The fake's na starts off; the checkbox turns it on, and Prepare must send .z.deb.na:0b before
// the .z.deb.i call and the refresh, so the refresh reads it off and the box follows.
TEST_F(WindowFixture, PrepareClearsDontInterpretBeforeTheRefreshReadsIt) {
    openReady();
    auto *noInterpret = findCheck(QStringLiteral("Don't interpret"));
    ASSERT_TRUE(noInterpret);
    noInterpret->click();
    ASSERT_TRUE(WaitUntil([this] { return fake.noInterpret() && !dlg->isRunning(); }));
    dlg->refreshAll();
    ASSERT_TRUE(dumpHas(QStringLiteral("settings: don't interpret on")));

    const size_t before = sent().size();
    dlg->prepare();
    // Waits for at least three new queries, then takes exactly the first three after `before` to
    // check their order.
    ASSERT_TRUE(WaitUntil([&] { return !dlg->isRunning() && sent().size() >= before + 3; }));
    const auto q = sent();
    const std::vector<std::string> order(q.begin() + long(before), q.begin() + long(before) + 3);
    EXPECT_EQ(order, (std::vector<std::string>{".z.deb.na:0b", ".z.deb.i[{.app.f[1;2]};()]",
                                               DebugSession::RefreshQuery().toStdString()}));
    EXPECT_FALSE(fake.noInterpret());
    EXPECT_TRUE(dump().contains(QStringLiteral("settings: don't interpret off"))) << dump().toStdString();
    EXPECT_FALSE(noInterpret->isChecked());
}

TEST_F(WindowFixture, SettingsEditedDuringACommandAreSentWhenItEnds) {
    openReady();
    // Four `more` answers and then `done`, each 100 ms late, keep the run going long enough to
    // edit both settings during it.
    fake.slicesBefore = 4;
    fake.answerDelayMs = 100;
    dlg->runToBreakpoint();
    ASSERT_TRUE(WaitUntil([this] { return slicesSent() >= 1; }));
    ASSERT_TRUE(dlg->isRunning());
    QSpinBox *timeout = dlg->findChildren<QSpinBox *>().value(0);
    ASSERT_TRUE(timeout);
    timeout->setValue(42);
    emit timeout->editingFinished();
    // Both edits are queued. The running label names them in this order, Don't interpret before
    // Timeout, while the timeout was edited first.
    findCheck(QStringLiteral("Don't interpret"))->click();
    EXPECT_TRUE(running().contains(QStringLiteral("Waiting to be sent when it ends: \"Don't interpret\", "
                                                  "\"Timeout\".")))
        << running().toStdString();
    // The refresh after the run reads the server's old values; the fields
    // keep the user's, which the server gets right after.
    ASSERT_TRUE(
        WaitUntil([this] { return fake.timeout() == 42 && fake.noInterpret() && !dlg->isRunning(); }));
    // The queued settings go as one query joined by ';'; the fake splits it and applies each part.
    EXPECT_TRUE(wasSent(".z.deb.na:1b;.z.deb.timeout:`second$42"));
    const QString d = dump();
    // The fields keep the user's values, and a fresh refresh then reads the same values back from
    // the server.
    EXPECT_TRUE(d.contains(QStringLiteral("settings: don't interpret on, timeout 42,"))) << d.toStdString();
    EXPECT_FALSE(d.contains(QStringLiteral("settings waiting")));
    dlg->refreshAll();
    ASSERT_TRUE(dumpHas(QStringLiteral("settings: don't interpret on, timeout 42,")));
}

TEST_F(WindowFixture, TheWindowShowsAtOnceWhileConnectingAndStopOrCloseGiveUp) {
    // A server that takes the connection and never answers the login, and
    // one that logs in but never answers the debugger's probe.
    FakeQServer silent(FakeQServer::Options().neverAnswerHandshake());
    FakeQServer mute;
    // Reply::none sends nothing back, so the login succeeds and the probe is never answered.
    mute.setResponder([](const FakeQServer::Message &) { return FakeQServer::Reply::none(); });
    struct Case {
        FakeQServer *server;
        bool close;
    } cases[] = {{&silent, false}, {&silent, true}, {&mute, false}, {&mute, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.server == &silent ? "no login" : "no probe answer") +
                     (c.close ? ", Close" : ", Stop"));
        // Hidden first so that each case opens a closed window.
        dlg->hide();
        active = QStringLiteral("`:127.0.0.1:%1:dev:secret").arg(c.server->port());
        dlg->openDebugger();
        // The window is shown at once while connecting, with the password written as ***.
        EXPECT_TRUE(dlg->isVisible());
        EXPECT_TRUE(dump().contains(
            QStringLiteral("status: Connecting to `:127.0.0.1:%1:dev:*** ...").arg(c.server->port())))
            << dump().toStdString();
        // After 150 ms the dialog must still be waiting, not failed.
        QTest::qWait(150);
        ASSERT_TRUE(dlg->isRunning());
        QPushButton *stop = button(QStringLiteral("Stop"));
        ASSERT_TRUE(stop && stop->isEnabled());
        if (c.close)
            button(QStringLiteral("Close"))->click();
        else
            stop->click();
        // The 1000 ms bound checks that giving up happens at once, without waiting for a
        // connection timeout.
        ASSERT_TRUE(WaitUntil([this] { return !dlg->isRunning(); }, 1000)) << "given up at once";
        // Stop leaves the window open with a status; Close hides it.
        EXPECT_EQ(dlg->isVisible(), !c.close);
        if (!c.close) {
            EXPECT_TRUE(dump().contains(
                QStringLiteral("status: Stopped: connecting to `:127.0.0.1:%1:dev:*** was given up.")
                    .arg(c.server->port())))
                << dump().toStdString();
        }
        EXPECT_FALSE(dlg->session().isConnected());
    }
    // The window is free for the next "Debugger...".
    active = QStringLiteral("`:127.0.0.1:%1:dev:secret").arg(server.port());
    // After all four cases, the window opens normally on the working server.
    openReady();
}

TEST_F(WindowFixture, AFailedDebugConnectionIsReportedWithoutAWindow) {
    // The test expects nothing to answer on port 1, so the failure is reported by a prompt, with
    // no window and the password masked.
    active = QStringLiteral("`:127.0.0.1:1:dev:secret");
    dlg->openDebugger();
    ASSERT_TRUE(WaitUntil([this] { return !asked.isEmpty(); }));
    idle();
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(asked[0].text, QStringLiteral("The debugger could not connect to `:127.0.0.1:1:dev:***."));
}

TEST_F(WindowFixture, AListingThatDoesNotComeBackIsSaidInTheStatus) {
    openReady();
    asked.clear();
    // Asked from the stack or a breakpoint (not from the dialog): no box,
    // the status says it, and the code view keeps what it showed.
    ASSERT_TRUE(dlg->ShowFunction(QStringLiteral(".app.gone"), 0, false, true));
    ASSERT_TRUE(dumpHas(QStringLiteral("status: Can't show \".app.gone\": no listing came back.")))
        << dump().toStdString();
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_TRUE(dump().contains(QStringLiteral("function: .app.f")));
    EXPECT_EQ(dlg->codeView()->toPlainText(), QStringLiteral("{[a;b] c:a+b;\n c*2}"));
}
