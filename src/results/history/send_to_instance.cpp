/*
 * Builds the "Set Results to" dialog, which asks for a target name, and ResultSender, which runs
 * one server job per send. Each job calls the fixed function text with the name and the value as
 * its two arguments. Each job's reply is turned into a message for the user and reported through
 * finished, after the running count is lowered and the job is scheduled for deletion.
 */
#include "results/history/send_to_instance.h"

#include "base/connection_string.h"
#include "kdb/core/k.h"
#include "kdb/cq_helper.h"
#include "kdb/server_job.h"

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
    // OK follows the trimmed text, so a name of only spaces disables it; the proposed name is not
    // blank, so OK starts enabled.
    connect(edit_, &QLineEdit::textChanged, this, [this] { ok_->setEnabled(!name().isEmpty()); });
    edit_->selectAll();
    edit_->setFocus();
}

QString CDlgSetResults::name() const {
    return edit_->text().trimmed();
}

ResultSender::ResultSender(QObject *parent) : QObject(parent) {}

void ResultSender::send(const QString &connection, const QString &name, KResult value) {
    // A blank connection, a blank name or a null value starts nothing: no job is made, running is
    // unchanged and finished is never emitted.
    if (connection.isEmpty() || name.isEmpty() || !value) return;
    auto *job = new ServerJob(ServerJob::Policy::OneAtATime, this);
    ++running_;
    connect(job, &ServerJob::finished, this, [this, job, connection, name](const ServerJob::Reply &r) {
        --running_;
        job->deleteLater();
        QString message;
        // Only a RunResult code leaves the message empty and so counts as success. A q error is
        // shown after a leading quote, and any other code is shown with the job's failure text.
        if (r.code == ServerJob::NotConnected)
            message =
                QStringLiteral("Send to Instance failed: can't connect to %1").arg(MaskPassword(connection));
        else if (r.code == CQHelper::RunError)
            message = QStringLiteral("Send to Instance failed: '%1").arg(r.failure);
        else if (r.code != CQHelper::RunResult)
            message = QStringLiteral("Send to Instance failed: %1").arg(r.failure);
        emit finished(name, message.isEmpty(), message);
    });
    // The name is sent as a q string made from its UTF-8 bytes, with the byte count as its length
    // rather than the character count.
    const QByteArray utf8 = name.toUtf8();
    job->call(connection, QString::fromLatin1(kSetResultText),
              {KResult::adopt(kdb::kpn(utf8.constData(), utf8.size())), std::move(value)});
}

} // namespace tolvex
