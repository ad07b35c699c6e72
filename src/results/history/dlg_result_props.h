// "Result properties": where a kept result came from and what it cost.
#pragma once

#include "results/result_info.h"

#include <QDialog>

class QLineEdit;
class QTextEdit;

namespace tolvex {

class CDlgResultProps : public QDialog {
    Q_OBJECT
  public:
    explicit CDlgResultProps(const CResultInfo &info, QWidget *parent = nullptr);
    ~CDlgResultProps() override;

    // The fields as a user reads them, one "Label: text" a line.
    QString DumpText() const;
    // The dialog shown now, or null.
    static CDlgResultProps *current();

  private:
    QLineEdit *instance_;
    QLineEdit *received_;
    QTextEdit *query_;
    QLineEdit *roundtrip_;
    QLineEdit *size_;
    QLineEdit *replySize_;
};

// Shows the dialog for info, modally.
void ShowProperties(const CResultInfo &info, QWidget *parent = nullptr);

} // namespace tolvex
