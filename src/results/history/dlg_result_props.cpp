/*
 * A read-only dialog that shows one kept result's server, time received, query, roundtrip and
 * sizes, filled once from a CResultInfo when it is constructed. A file-level pointer records the
 * most recently constructed dialog so that current() can report the one on screen. DumpText reads
 * the shown texts back from the widgets. ShowProperties builds the dialog on the stack and runs it
 * modally, so it exists only while exec runs.
 */
#include "results/history/dlg_result_props.h"

#include "kdb/format_k.h"
#include "kdb/format_roundtrip.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QTextEdit>
#include <QVBoxLayout>

namespace tolvex {
namespace {

// The last dialog constructed, or null. It is not an owner; the destructor clears it.
CDlgResultProps *g_current = nullptr;

QLineEdit *readOnlyLine(const QString &text, QWidget *parent) {
    auto *e = new QLineEdit(text, parent);
    e->setReadOnly(true);
    // Moves the cursor to the start, so a text wider than the field shows its beginning rather
    // than its end.
    e->setCursorPosition(0);
    return e;
}

} // namespace

CDlgResultProps::CDlgResultProps(const CResultInfo &info, QWidget *parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Result properties"));
    setObjectName(QStringLiteral("CDlgResultProps"));
    setMinimumSize(480, 320);
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    instance_ = readOnlyLine(info.server, this);
    received_ = readOnlyLine(info.received, this);
    query_ = new QTextEdit(this);
    query_->setReadOnly(true);
    query_->setPlainText(info.query);
    roundtrip_ = readOnlyLine(FormatRoundtrip(info.roundtrip), this);
    size_ = readOnlyLine(FormatByteSize(info.size), this);
    replySize_ = readOnlyLine(FormatByteSize(info.replyBytes), this);
    form->addRow(QStringLiteral("Instance:"), instance_);
    form->addRow(QStringLiteral("Received:"), received_);
    form->addRow(QStringLiteral("Query:"), query_);
    form->addRow(QStringLiteral("Roundtrip:"), roundtrip_);
    form->addRow(QStringLiteral("Size:"), size_);
    form->addRow(QStringLiteral("Reply size:"), replySize_);
    layout->addLayout(form, 1);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    g_current = this;
}

CDlgResultProps::~CDlgResultProps() {
    // If another dialog was made after this one, the pointer already names that one and is left
    // alone.
    if (g_current == this) g_current = nullptr;
}

CDlgResultProps *CDlgResultProps::current() {
    return g_current;
}

QString CDlgResultProps::DumpText() const {
    // The labels follow the form's row order, so the dump reads like the dialog.
    return QStringLiteral("Instance: %1\nReceived: %2\nQuery: %3\nRoundtrip: %4\nSize: %5\nReply size: %6\n")
        .arg(instance_->text(), received_->text(), query_->toPlainText(), roundtrip_->text(), size_->text(),
             replySize_->text());
}

// The dialog lives on the stack, so it is destroyed as soon as exec returns, and its destructor
// clears the current pointer.
void ShowProperties(const CResultInfo &info, QWidget *parent) {
    CDlgResultProps dlg(info, parent);
    dlg.exec();
}

} // namespace tolvex
