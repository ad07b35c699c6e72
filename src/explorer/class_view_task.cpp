#include "explorer/class_view_task.h"

#include "kdb/cq_helper.h"

#include <QMetaObject>

namespace tolvex {

ServerTask::ServerTask(QObject *parent) : QObject(parent) {}

ServerTask::~ServerTask() {
    cancel();
    if (worker_.joinable()) worker_.join();
}

bool ServerTask::start(const QString &connection, const QString &query) {
    if (running_) return false;
    if (worker_.joinable()) worker_.join(); // it has already posted its answer
    running_ = true;
    cancelled_ = false;
    query_ = query;
    worker_ = std::thread([this, connection, query] {
        int code = ConnectFailed;
        KResult result;
        QString error;
        {
            CQHelper link;
            if (!cancelled_.load() && link.Connect(connection) > 0) {
                bool cancelled;
                {
                    std::lock_guard l(mutex_);
                    cancelled = cancelled_.load();
                    if (!cancelled) handle_ = link.handle();
                }
                if (!cancelled) {
                    code = link.Run(query);
                    if (code == CQHelper::RunResult)
                        result = link.LastResult();
                    else if (code == CQHelper::RunError)
                        error = link.ResultText(true);
                    else
                        error = link.LastFailure();
                }
                std::lock_guard l(mutex_);
                handle_ = -1;
            } else {
                error = link.LastFailure();
            }
            link.Close();
        }
        if (cancelled_.load()) code = Cancelled;
        kdb::m9();
        QMetaObject::invokeMethod(
            this, [this, code, result, error] { done(code, result, error); }, Qt::QueuedConnection);
    });
    return true;
}

void ServerTask::cancel() {
    std::lock_guard l(mutex_);
    if (!running_) return;
    cancelled_ = true;
    if (handle_ > 0) kdb::kclose(handle_);
    handle_ = -1;
}

void ServerTask::done(int code, const KResult &result, const QString &error) {
    if (worker_.joinable()) worker_.join();
    running_ = false;
    emit finished(code, result, error);
}

} // namespace tolvex
