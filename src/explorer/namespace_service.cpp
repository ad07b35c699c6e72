#include "explorer/namespace_service.h"

#include "base/connection_string.h"
#include "base/settings.h"
#include "kdb/cq_helper.h"
#include "ui/prompt.h"

#include <QMetaObject>

#include <utility>

namespace tolvex {

NamespaceService::NamespaceService(QObject *parent) : QObject(parent) {}

NamespaceService::~NamespaceService() {
    closing_ = true;
    {
        std::lock_guard l(handleMutex_);
        if (workerHandle_ > 0) kdb::kclose(workerHandle_);
        workerHandle_ = -1;
    }
    if (worker_.joinable()) worker_.join();
}

void NamespaceService::setProgress(const QString &text) {
    progressText_ = text;
    emit progress(text);
}

void NamespaceService::Refresh() {
    if (busy_.load()) {
        pending_ = true;
        return;
    }
    const QString conn = connectionString ? connectionString() : QString();
    if (conn.isEmpty()) {
        setProgress(QStringLiteral("Namespaces"));
        return;
    }
    NamespaceBuildSettings s;
    s.timeoutSec = GetSettingInt(key::NamespaceSQTimeout);
    s.hidePureIndirects = GetSettingInt(key::HidePureIndirects) != 0;
    s.hideReserved = GetSettingInt(key::QNSHideReserved) != 0;
    s.serverText = MaskPassword(conn);

    if (worker_.joinable()) worker_.join(); // the previous worker has already posted its end
    busy_ = true;
    setProgress(QStringLiteral("Querying namespaces..."));
    worker_ = std::thread([this, conn, s] {
        std::shared_ptr<NamespaceModel> model;
        {
            CQHelper link;
            if (!closing_.load() && link.Connect(conn) > 0) {
                bool closing;
                {
                    // Published under the lock, so that closing the service
                    // either sees the handle and cuts it, or is seen here.
                    std::lock_guard l(handleMutex_);
                    closing = closing_.load();
                    if (!closing) workerHandle_ = link.handle();
                }
                NamespaceBuild::Callbacks cb;
                cb.progress = [this](const QString &t) {
                    QMetaObject::invokeMethod(
                        this, [this, t] { setProgress(t); }, Qt::QueuedConnection);
                };
                cb.report = [this](const QString &t) {
                    QMetaObject::invokeMethod(
                        this, [this, t] { report(t); }, Qt::QueuedConnection);
                };
                if (!closing) model = NamespaceBuild::Run(link, s, cb);
                std::lock_guard l(handleMutex_);
                workerHandle_ = -1;
            } else if (!closing_.load()) {
                const QString text =
                    QStringLiteral("Namespace build could not connect.\nOn server: ") + s.serverText;
                QMetaObject::invokeMethod(
                    this, [this, text] { report(text); }, Qt::QueuedConnection);
            }
            link.Close();
        }
        kdb::m9();
        QMetaObject::invokeMethod(
            this, [this, model = std::move(model)]() mutable { finish(std::move(model)); },
            Qt::QueuedConnection);
    });
}

void NamespaceService::report(const QString &text) {
    emit failed(text);
    Prompt::messageNonModal(text, QStringLiteral("Namespace Explorer"), QMessageBox::Ok, QMessageBox::Warning,
                            [](QMessageBox::StandardButton) {});
}

void NamespaceService::Install(std::shared_ptr<const NamespaceModel> model) {
    if (!model) return;
    // The previous model goes where NamespaceModel::Create sends it: off
    // this thread when this was its last holder.
    std::shared_ptr<const NamespaceModel> previous = std::exchange(model_, std::move(model));
    emit modelChanged(model_);
    previous.reset();
}

void NamespaceService::finish(std::shared_ptr<NamespaceModel> model) {
    if (worker_.joinable()) worker_.join();
    const bool ok = model != nullptr;
    if (ok) Install(std::move(model));
    // Failed or not, nothing is being queried any more.
    setProgress(QStringLiteral("Namespaces"));
    busy_ = false;
    ++finished_;
    emit buildFinished(ok);
    if (pending_) {
        pending_ = false;
        Refresh();
    }
}

} // namespace tolvex
