/*
 * Sends the kdb+ layer's allocation-failure reports to one guard object that lives on the
 * application's thread, and asks the user whether to end the process. The question box is
 * non-modal. On the interface thread a local event loop runs until the user answers. From any
 * other thread the box is posted to the guard's thread and the caller blocks on a future. Yes runs
 * the terminate action; No emits stopWorkerRequested and, on a worker, pauses before returning so
 * the failing read comes after the main window has dropped the worker.
 */
#include "kdb/termination_guard.h"

#include "base/user_prompt.h"
#include "kdb/core/k.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QThread>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

namespace tolvex {

const QString TerminationGuard::Caption = QStringLiteral("c.dll Requested process termination!");
const QString TerminationGuard::Text =
    QStringLiteral("What happened:\n"
                   "c.dll told Windows to terminate its parent process (tolvex).\n"
                   "Most likely it's ran out of memory while deserializing IPC response.\n"
                   "(If you have plenty of free memory it means that\n"
                   "results you are working with >1.2Gb on x86 version).\n"
                   "Try to request smaller chunks of data or use x64 version.\n"
                   "\n"
                   "THIS MESSAGE IS NON-MODAL:\n"
                   "You can try saving your files before exiting or pressing YES here\n"
                   "You can choose NO here to end this thread and continue working\n"
                   "(NOT ADVISED - will cause memory leakage and kx knows what else).\n"
                   "\n"
                   "Tolvex will proceed with requested termination after pressing YES.\n");

namespace {
// A free function, so it can be handed to setAllocFailureHandler as a plain function pointer; it
// forwards to the singleton.
void onAllocFailure(size_t bytes) {
    TerminationGuard::instance()->handleAllocFailure(bytes);
}
} // namespace

// The default Yes action: std::_Exit ends the process at once, without atexit handlers or static
// destructors.
TerminationGuard::TerminationGuard() : terminate_([] { std::_Exit(EXIT_FAILURE); }) {}

TerminationGuard *TerminationGuard::instance() {
    // Created on the first call and never deleted. It is moved to the application's thread so the
    // queued call in ask runs there; when no application object exists yet it stays on the calling
    // thread.
    static TerminationGuard *guard = [] {
        auto *g = new TerminationGuard;
        if (QCoreApplication::instance()) g->moveToThread(QCoreApplication::instance()->thread());
        return g;
    }();
    return guard;
}

void TerminationGuard::install() {
    // Creating the singleton here, on the interface thread, fixes its thread before any worker can
    // report a failure.
    instance();
    kdb::khp("", -1);
    kdb::setAllocFailureHandler(&onAllocFailure);
}

void TerminationGuard::setTerminateAction(std::function<void()> action) {
    terminate_ = std::move(action);
}

void TerminationGuard::setPauseAfterNoMs(int ms) {
    pauseMs_ = ms;
}

bool TerminationGuard::ask() {
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) return false; // nobody to ask: carry on
    const UserMessage message{Text, Caption, UserMessage::Critical, UserMessage::YesNo};
    if (QThread::currentThread() == app->thread()) {
        // On the interface thread: keep it serving events while the box is
        // up, so the user can still save files.
        auto answer = std::make_shared<bool>(false);
        // The flags are shared with the callback so they outlive this frame; done covers a
        // callback that fires before exec, in which case the loop is never entered.
        auto done = std::make_shared<bool>(false);
        QEventLoop loop;
        // QPointer lets a late callback see that the loop is gone rather than quit a destroyed
        // object.
        QPointer<QEventLoop> guardLoop(&loop);
        UserPrompt::askNonModal(message, [answer, done, guardLoop](bool yes) {
            *answer = yes;
            *done = true;
            if (guardLoop) guardLoop->quit();
        });
        if (!*done) loop.exec();
        return *answer;
    }
    // From a worker, the prompt is built on the guard's thread by a queued call, and this thread
    // blocks in get until the callback sets the promise.
    auto promise = std::make_shared<std::promise<bool>>();
    std::future<bool> answer = promise->get_future();
    QMetaObject::invokeMethod(
        this,
        [promise, message] {
            UserPrompt::askNonModal(message, [promise](bool yes) { promise->set_value(yes); });
        },
        Qt::QueuedConnection);
    return answer.get();
}

void TerminationGuard::handleAllocFailure(size_t) {
    // The byte count is not used; the only choice is Yes or No.
    if (ask()) {
        if (terminate_) terminate_();
        return;
    }
    // Emitted on the reading thread; the header asks that it be connected queued, so the main
    // window reacts on its own thread.
    emit stopWorkerRequested();
    // Give the main window time to forget the worker before its read fails.
    if (QCoreApplication::instance() && QThread::currentThread() != QCoreApplication::instance()->thread() &&
        pauseMs_ > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs_));
}

} // namespace tolvex
