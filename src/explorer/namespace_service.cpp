#include "explorer/namespace_service.h"

#include "base/connection_string.h"
#include "base/settings.h"
#include "kdb/cq_helper.h"
#include "ui/prompt.h"

#include <QMetaObject>

#include <utility>

namespace tolvex {

namespace {
// What a build's work tells the service while it runs.
struct BuildNote {
    bool failure = false;
    QString text;
};
} // namespace

} // namespace tolvex

Q_DECLARE_METATYPE(tolvex::BuildNote)
Q_DECLARE_METATYPE(std::shared_ptr<tolvex::NamespaceModel>)

namespace tolvex {

NamespaceService::NamespaceService(QObject *parent)
    : QObject(parent), job_(new ServerJob(ServerJob::Policy::OneAtATime, this)) {
    connect(job_, &ServerJob::note, this, [this](quint64 ticket, const QVariant &v) {
        if (ticket != ticket_) return;
        const BuildNote n = v.value<BuildNote>();
        if (n.failure)
            report(n.text);
        else
            setProgress(n.text);
    });
    connect(job_, &ServerJob::finished, this, [this](const ServerJob::Reply &r) {
        if (r.ticket != ticket_) return;
        ticket_ = 0;
        // Each build connects afresh, as the server may have been restarted.
        job_->disconnectLater();
        if (r.code == ServerJob::NotConnected)
            report(QStringLiteral("Namespace build could not connect.\nOn server: ") + r.query);
        finish(r.prepared.value<std::shared_ptr<NamespaceModel>>());
    });
}

NamespaceService::~NamespaceService() {
    job_->cancel();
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

    busy_ = true;
    setProgress(QStringLiteral("Querying namespaces..."));
    ServerJob::Request request;
    request.connection = conn;
    // The masked server text, for the failure a connect gives.
    request.query = s.serverText;
    request.work = [s](ServerJob::Context &ctx) {
        NamespaceBuild::Callbacks cb;
        cb.progress = [&ctx](const QString &t) { ctx.note(QVariant::fromValue(BuildNote{false, t})); };
        cb.report = [&ctx](const QString &t) { ctx.note(QVariant::fromValue(BuildNote{true, t})); };
        std::shared_ptr<NamespaceModel> model = NamespaceBuild::Run(ctx.link(), s, cb);
        ctx.reply().code = model ? CQHelper::RunResult : CQHelper::RunError;
        ctx.reply().prepared = QVariant::fromValue(std::move(model));
    };
    ticket_ = job_->request(std::move(request));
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
    const bool ok = model != nullptr;
    if (ok) {
        Install(std::move(model));
        setProgress(QStringLiteral("Namespaces"));
    }
    busy_ = false;
    ++finished_;
    emit buildFinished(ok);
    if (pending_) {
        pending_ = false;
        Refresh();
    }
}

} // namespace tolvex
