// The process-termination guard. The kdb+ layer reports here when it cannot
// allocate memory for an incoming message (the vendor's library would end
// the process). The guard asks the user, in a message box that leaves the
// program usable so that files can be saved, whether to end the program;
// otherwise the failing query is stopped and the program carries on.
#pragma once

#include <QObject>
#include <QString>

#include <cstddef>
#include <functional>

namespace tolvex {

class TerminationGuard : public QObject {
    Q_OBJECT
  public:
    static const QString Caption;
    static const QString Text;

    static TerminationGuard *instance();

    // Calls khp with an empty host and port -1, as the main window does
    // once, then registers the guard with the kdb+ layer. Call on the
    // interface thread after the application object exists.
    static void install();

    // What the kdb+ layer calls, on whatever thread was reading. Returns
    // once the user has answered No (after the stop-worker request and a
    // pause), so that the read fails like a broken connection. On Yes the
    // process ends.
    void handleAllocFailure(size_t bytes);

    // Tests: what Yes does (ends the process by default) and the pause
    // after No on a worker thread (2000 ms by default).
    void setTerminateAction(std::function<void()> action);
    void setPauseAfterNoMs(int ms);

  signals:
    // The user chose No: the main window stops the query worker, closes the
    // handle and reconnects. Connect it queued to the main window.
    void stopWorkerRequested();

  private:
    TerminationGuard();
    // True when the user chose Yes (end the program).
    bool ask();

    std::function<void()> terminate_;
    int pauseMs_ = 2000;
};

} // namespace tolvex
