/*
 * A modal go-to-line prompt: an editable combo lists earlier entries and starts on the current
 * line, and each edit re-validates the text so that OK is enabled only while it names a line from
 * 1 to lineCount. AddToHistory keeps the history as one string of ';'-separated entries, which the
 * constructor splits back into the combo.
 */
#include "editor/korvane_view.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tolvex {

CDlgGotoLine::CDlgGotoLine(int lineCount, int currentLine, const QString &history, QWidget *parent)
    : QDialog(parent), lineCount_(lineCount) {
    setObjectName(QStringLiteral("DlgGotoLine"));
    setWindowTitle(QStringLiteral("Go to line"));
    auto *layout = new QVBoxLayout(this);
    auto *label = new QLabel(QStringLiteral("Line number (1 - %1):").arg(lineCount), this);
    label->setObjectName(QStringLiteral("LineLabel"));
    combo_ = new QComboBox(this);
    combo_->setObjectName(QStringLiteral("LineCombo"));
    combo_->setEditable(true);
    combo_->setInsertPolicy(QComboBox::NoInsert);
    // At most six characters can be typed, so no number above 999999 can be entered.
    combo_->lineEdit()->setMaxLength(6);
    for (const QString &h : history.split(u';', Qt::SkipEmptyParts)) combo_->addItem(h);
    combo_->setEditText(QString::number(currentLine));
    label->setBuddy(combo_);
    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(label);
    layout->addWidget(combo_);
    layout->addWidget(buttons_);
    connect(buttons_, &QDialogButtonBox::accepted, this, [this] {
        // OK is honoured only while validate() has enabled it, so an out-of-range text never
        // closes the dialog as accepted.
        if (okEnabled()) accept();
    });
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(combo_, &QComboBox::editTextChanged, this, &CDlgGotoLine::validate);
    validate();
    combo_->lineEdit()->selectAll();
}

int CDlgGotoLine::line() const {
    bool ok = false;
    const int n = combo_->currentText().trimmed().toInt(&ok);
    // Anything that is not a whole number within 1..lineCount gives 0: with 200 lines, " 45 "
    // gives 45, while "0", "250" and "x" give 0.
    return ok && n > 0 && n <= lineCount_ ? n : 0;
}

bool CDlgGotoLine::okEnabled() const {
    return buttons_->button(QDialogButtonBox::Ok)->isEnabled();
}

void CDlgGotoLine::validate() {
    buttons_->button(QDialogButtonBox::Ok)->setEnabled(line() > 0);
}

QString CDlgGotoLine::AddToHistory(const QString &history, const QString &entry) {
    if (entry.isEmpty()) return history;
    // An empty history starts as ";" so every entry sits between two semicolons: "" plus "12"
    // gives ";12;", adding "40" gives ";12;40;", and adding "12" again returns it unchanged.
    const QString h = history.isEmpty() ? QStringLiteral(";") : history;
    if (h.contains(u';' + entry + u';')) return h;
    return h + entry + u';';
}

} // namespace tolvex
