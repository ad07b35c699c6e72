// The prompt service: real dialogs shown for a worker thread on the
// interface thread, the non-modal message box, and the test handler.
#include "ui/prompt.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace tolvex;

namespace {

// Presses `button` on the first message box that shows up; records the
// thread it lives on and its texts.
struct BoxPresser {
    // These fields are written only from the timer slot on the interface thread and read by the
    // test after the answer has arrived.
    QMessageBox::StandardButton button;
    QThread *thread = nullptr;
    QString text, caption;
    QTimer timer;
    // The timer polls every 20 ms. It fires only while some event loop runs, either waitFor's loop
    // or a message box's own loop.
    explicit BoxPresser(QMessageBox::StandardButton b) : button(b) {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                auto *box = qobject_cast<QMessageBox *>(w);
                // Boxes that exist but are not visible are passed over.
                if (!box || !box->isVisible()) continue;
                thread = box->thread();
                text = box->text();
                caption = box->windowTitle();
                box->button(button)->click();
                // The timer stops after the first visible box, so any later box is left alone.
                timer.stop();
                return;
            }
        });
        timer.start(20);
    }
};

// This waitFor keeps the event loop running for up to 10 s. That lets the interface thread serve
// the worker's request and run the presser's timer, and it returns the flag's final value.
bool waitFor(const std::atomic<bool> &flag) {
    QElapsedTimer t;
    t.start();
    while (!flag && t.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return flag;
}

} // namespace

TEST(Prompt, AWorkerThreadsMessageIsShownOnTheInterfaceThread) {
    Prompt::clearHandler();
    BoxPresser presser(QMessageBox::Yes);
    std::atomic<bool> done{false};
    QMessageBox::StandardButton got = QMessageBox::NoButton;
    // The worker blocks inside Prompt::message until the interface thread's box is answered. Its
    // done flag is what ends the loop in waitFor.
    std::thread worker([&] {
        got =
            Prompt::message("Proceed?", "Question", QMessageBox::Yes | QMessageBox::No, QMessageBox::Warning);
        done = true;
    });
    EXPECT_TRUE(waitFor(done));
    // The thread is joined only after done is set, so reading got below does not race the worker.
    worker.join();
    EXPECT_EQ(got, QMessageBox::Yes);
    // The box lives on the application's thread, not on the worker's.
    EXPECT_EQ(presser.thread, QApplication::instance()->thread());
    EXPECT_EQ(presser.text, "Proceed?");
    EXPECT_EQ(presser.caption, "Question");
}

TEST(Prompt, EnterPressesTheDefaultButton) {
    Prompt::clearHandler();
    struct Case {
        QMessageBox::StandardButton defaultButton, expected;
    } cases[] = {{QMessageBox::No, QMessageBox::No}, {QMessageBox::Yes, QMessageBox::Yes}};
    for (const Case &c : cases) {
        QTimer timer;
        // Prompt::message blocks in its own modal loop, so this timer fires inside that loop. It
        // presses Return on the active modal box once.
        QObject::connect(&timer, &QTimer::timeout, [&timer] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            timer.stop();
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QApplication::sendEvent(box, &press);
        });
        timer.start(20);
        const auto got =
            Prompt::message("Replace?", "Tolvex", QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                            QMessageBox::Question, nullptr, c.defaultButton);
        EXPECT_EQ(got, c.expected);
    }
    // The handler sees which button is the default.
    Prompt::setHandler([](const PromptRequest &) { return PromptAnswer{QMessageBox::Cancel, {}}; });
    // With a handler set, no dialog is shown. The request is recorded with its default button.
    Prompt::askYesNo("Delete?", "Confirmation", nullptr, QMessageBox::No);
    ASSERT_FALSE(Prompt::recorded().isEmpty());
    EXPECT_EQ(Prompt::recorded().back().defaultButton, QMessageBox::No);
    Prompt::clearHandler();
    // The handler and recorded requests are cleared so later tests get real dialogs.
    Prompt::clearRecorded();
}

TEST(Prompt, NonModalMessageLeavesTheProgramRunning) {
    Prompt::clearHandler();
    BoxPresser presser(QMessageBox::No);
    std::atomic<bool> done{false};
    QMessageBox::StandardButton got = QMessageBox::NoButton;
    // messageNonModal returns before any answer. The callback runs later, when the presser clicks
    // No during waitFor.
    Prompt::messageNonModal("Carry on?", "Caption", QMessageBox::Yes | QMessageBox::No, QMessageBox::Critical,
                            [&](QMessageBox::StandardButton b) {
                                got = b;
                                done = true;
                            });
    EXPECT_FALSE(done); // returned before any answer
    // No modal widget is open while the box is waiting, so the rest of the program keeps running.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(waitFor(done));
    EXPECT_EQ(got, QMessageBox::No);
}

TEST(Prompt, TheTestHandlerAnswersAndRecords) {
    Prompt::clearRecorded();
    Prompt::setHandler([](const PromptRequest &r) {
        PromptAnswer a;
        // Message boxes are answered No. The same path is given for any file request.
        a.button = r.kind == PromptRequest::MessageBox ? QMessageBox::No : QMessageBox::NoButton;
        a.paths = {"/tmp/x.q"};
        return a;
    });
    EXPECT_FALSE(Prompt::askYesNo("Sure?", "Confirmation"));
    EXPECT_EQ(Prompt::openFile("Open", "/tmp", "Q Files (*.q;*.k)"), "/tmp/x.q");
    bool called = false;
    // With a handler set, the non-modal callback has already run by the time the call returns.
    Prompt::messageNonModal("x", "y", QMessageBox::Yes | QMessageBox::No, QMessageBox::Critical,
                            [&](QMessageBox::StandardButton b) { called = b == QMessageBox::No; });
    EXPECT_TRUE(called);
    // Requests are recorded in call order: the yes/no box, the open dialog, then the non-modal
    // box.
    ASSERT_EQ(Prompt::recorded().size(), 3);
    EXPECT_EQ(Prompt::recorded()[0].caption, "Confirmation");
    // askYesNo asks with the Warning icon.
    EXPECT_EQ(Prompt::recorded()[0].icon, QMessageBox::Warning);
    EXPECT_EQ(Prompt::recorded()[1].kind, PromptRequest::OpenFile);
    EXPECT_EQ(Prompt::recorded()[1].filter, "Q Files (*.q;*.k)");
    Prompt::clearHandler();
    Prompt::clearRecorded();
}
