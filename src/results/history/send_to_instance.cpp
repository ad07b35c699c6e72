#include "results/history/send_to_instance.h"

#include "base/connection_string.h"
#include "kdb/core/k.h"
#include "kdb/cq_helper.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tolvex {

CDlgSetResults::CDlgSetResults(QWidget *parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Set Results to"));
    setObjectName(QStringLiteral("CDlgSetResults"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Enter variable name to set the results to"), this));
    edit_ = new QLineEdit(QString::fromLatin1(kProposedResultName), this);
    edit_->setMaxLength(128);
    layout->addWidget(edit_);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(edit_, &QLineEdit::textChanged, this, [this] { ok_->setEnabled(!name().isEmpty()); });
    edit_->selectAll();
    edit_->setFocus();
}

QString CDlgSetResults::name() const {
    return edit_->text().trimmed();
}

ResultSender::ResultSender(QObject *parent) : QObject(parent) {}

ResultSender::~ResultSender() {
    for (auto &job : jobs_) job->link->Close();
    for (auto &job : jobs_)
        if (job->thread.joinable()) job->thread.join();
}

int ResultSender::running() const {
    int n = 0;
    for (const auto &job : jobs_) n += job->done.load() ? 0 : 1;
    return n;
}

void ResultSender::reap() {
    std::erase_if(jobs_, [](const std::unique_ptr<Job> &job) {
        if (!job->done.load()) return false;
        job->thread.join();
        return true;
    });
}

void ResultSender::send(const QString &connection, const QString &name, KResult value) {
    reap();
    if (connection.isEmpty() || name.isEmpty() || !value) return;
    auto job = std::make_unique<Job>();
    job->link = std::make_shared<CQHelper>();
    Job *j = job.get();
    j->thread = std::thread([this, j, connection, name, value]() mutable {
        bool ok = false;
        QString message;
        if (j->link->Connect(connection) <= 0) {
            message =
                QStringLiteral("Send to Instance failed: can't connect to %1").arg(MaskPassword(connection));
        } else {
            const QByteArray utf8 = name.toUtf8();
            kdb::K reply = kdb::k(j->link->handle(), kSetResultText, kdb::kpn(utf8.constData(), utf8.size()),
                                  kdb::r1(value.get()), (kdb::K) nullptr);
            if (!reply)
                message = QStringLiteral("Send to Instance failed: %1")
                              .arg(QString::fromStdString(kdb::lastError()));
            else if (reply->t == kdb::KError)
                message = QStringLiteral("Send to Instance failed: '%1").arg(QString::fromUtf8(reply->s));
            else
                ok = true;
            kdb::r0(reply);
        }
        j->link->Close();
        // The value goes back on the interface thread, with the outcome.
        QMetaObject::invokeMethod(
            this,
            [this, name, ok, message, held = std::move(value)]() mutable {
                held.reset();
                reap();
                emit finished(name, ok, message);
            },
            Qt::QueuedConnection);
        j->done = true;
    });
    jobs_.push_back(std::move(job));
}

} // namespace tolvex
