#include "explorer/namespace_service.h"

#include "base/connection_string.h"
#include "base/settings.h"
#include "kdb/cq_helper.h"
#include "ui/prompt.h"

#include <QMetaObject>

#include <functional>
#include <utility>

namespace tolvex {

// One build: the server it is for, and its link while it runs, so that
// giving it up can cut it from the interface thread.
struct NamespaceService::Build {
    QString conn;
    std::atomic<bool> givenUp{false};
    std::mutex mutex;
    int handle = -1;

    // Gives the build up: its link is cut, a link still being made is
    // closed as soon as it is there.
    void cut() {
        std::lock_guard l(mutex);
        givenUp = true;
        if (handle > 0) kdb::kclose(handle);
        handle = -1;
    }
};

// The way back from build threads to the service: calls are posted under
// the lock, so that a service that is gone is never called.
struct NamespaceService::Relay {
    std::mutex mutex;
    NamespaceService *receiver = nullptr;

    void post(std::function<void(NamespaceService *)> fn) {
        std::lock_guard l(mutex);
        if (receiver)
            QMetaObject::invokeMethod(
                receiver, [fn = std::move(fn), self = receiver] { fn(self); }, Qt::QueuedConnection);
    }
    bool alive() {
        std::lock_guard l(mutex);
        return receiver != nullptr;
    }
};

NamespaceService::NamespaceService(QObject *parent) : QObject(parent), relay_(std::make_shared<Relay>()) {
    relay_->receiver = this;
}

NamespaceService::~NamespaceService() {
    {
        std::lock_guard l(relay_->mutex);
        relay_->receiver = nullptr;
    }
    if (build_) build_->cut();
}

void NamespaceService::setProgress(const QString &text) {
    progressText_ = text;
    emit progress(text);
}

void NamespaceService::giveUp() {
    if (!build_) return;
    build_->cut();
    build_.reset();
    busy_ = false;
    ++finished_;
    setProgress(QStringLiteral("Namespaces"));
    emit buildFinished(false);
}

void NamespaceService::ActiveChanged(const QString &active) {
    if (!build_ || build_->conn == active) return;
    giveUp();
    if (pending_) {
        pending_ = false;
        Refresh();
    }
}

void NamespaceService::Refresh() {
    const QString conn = connectionString ? connectionString() : QString();
    if (build_ && build_->conn != conn) giveUp(); // for a server that is no longer the active one
    if (busy_.load()) {
        pending_ = true;
        return;
    }
    if (conn.isEmpty()) {
        setProgress(QStringLiteral("Namespaces"));
        return;
    }
    NamespaceBuildSettings s;
    s.timeoutSec = GetSettingInt(key::NamespaceSQTimeout);
    s.hidePureIndirects = GetSettingInt(key::HidePureIndirects) != 0;
    s.hideReserved = GetSettingInt(key::QNSHideReserved) != 0;
    s.serverText = MaskPassword(conn);

    auto build = std::make_shared<Build>();
    build->conn = conn;
    build_ = build;
    busy_ = true;
    setProgress(QStringLiteral("Querying namespaces..."));
    std::thread([relay = relay_, build, conn, s] {
        // Whatever this build still says goes nowhere once it was given up.
        auto post = [&relay, &build](std::function<void(NamespaceService *)> fn) {
            relay->post([fn = std::move(fn), build](NamespaceService *self) {
                if (!build->givenUp.load()) fn(self);
            });
        };
        std::shared_ptr<NamespaceModel> model;
        {
            CQHelper link;
            link.SetQuestionGate([relay, build] { return !build->givenUp.load() && relay->alive(); });
            if (!build->givenUp.load() && link.Connect(conn) > 0) {
                bool givenUp;
                {
                    // Published under the lock, so that giving up either
                    // sees the handle and cuts it, or is seen here.
                    std::lock_guard l(build->mutex);
                    givenUp = build->givenUp.load();
                    if (!givenUp) build->handle = link.handle();
                }
                NamespaceBuild::Callbacks cb;
                cb.progress = [&post](const QString &t) {
                    post([t](NamespaceService *self) { self->setProgress(t); });
                };
                cb.report = [&post](const QString &t) {
                    post([t](NamespaceService *self) { self->report(t); });
                };
                if (!givenUp) model = NamespaceBuild::Run(link, s, cb);
                std::lock_guard l(build->mutex);
                build->handle = -1;
            } else if (!build->givenUp.load()) {
                const QString text =
                    QStringLiteral("Namespace build could not connect.\nOn server: ") + s.serverText;
                post([text](NamespaceService *self) { self->report(text); });
            }
            link.Close();
        }
        kdb::m9();
        post([build, model = std::move(model)](NamespaceService *self) { self->finish(build, model); });
    }).detach();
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

void NamespaceService::finish(const std::shared_ptr<Build> &build, std::shared_ptr<NamespaceModel> model) {
    if (build != build_) return; // given up: its server is no longer the active one
    build_.reset();
    // A model of a server that is no longer the active one is not shown.
    const QString active = connectionString ? connectionString() : QString();
    const bool built = model != nullptr;
    const bool ok = built && build->conn == active;
    if (ok) {
        modelServer_ = MaskPassword(build->conn);
        Install(std::move(model));
    }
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
