// Waiting in a test for what runs on other threads or on later turns of the
// event loop: the loop runs meanwhile, as it does in the program.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace tolvex::test {

// Runs the event loop until pred() holds; false when timeoutMs pass first.
template <typename Pred> bool waitFor(Pred pred, int timeoutMs = 10000) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

} // namespace tolvex::test
