// CQuickWatchDialog: "Quick Watch" evaluates one q expression on a
// connection of its own and shows the reply as a tree of its K structure
// (QuickWatchModel) beside the text of the selected part. Connecting and
// every "Requery" run on a worker (ServerJob); while one runs the dialog
// says so and "Cancel" closes the handle, leaving the last tree as it was.
// The dialog opens at once; when its first connect fails it closes again.
#pragma once

#include "results/quick_watch_model.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTextEdit;
class QTreeView;

namespace tolvex {

class ServerJob;

class CQuickWatchDialog : public QDialog {
    Q_OBJECT
  public:
    // Connects to connection and queries expression once connected.
    CQuickWatchDialog(const QString &connection, const QString &expression, QWidget *parent = nullptr);
    ~CQuickWatchDialog() override;

    // Runs the expression of the Expression box.
    void Requery();
    // Closes the handle of the connect or query that runs.
    void Cancel();
    void setMode(QuickWatchModel::Mode mode);

    // Shows a reply as "Requery" does (also used by the benchmark).
    void showReply(const KResult &reply, const QString &expression);

    // The dialog's state as text: expression, mode, the nodes made so far
    // (indented by depth), the selected node, the path and the detail text.
    QString DumpText() const;

    QuickWatchModel *model() const { return model_; }
    QTreeView *tree() const { return tree_; }
    QComboBox *expressionBox() const { return combo_; }
    QTextEdit *detail() const { return detail_; }
    QLineEdit *pathBox() const { return path_; }
    QLabel *statusLine() const { return status_; }
    ServerJob *link() const { return link_; }
    QString lastQueried() const { return last_; }
    bool busy() const;

  signals:
    // A requery ended with this code (see ServerJob).
    void queried(int code);

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void onSelection();
    void setBusy(const QString &text);
    void rememberExpression(const QString &expression);

    QString connection_;
    QString last_;
    bool everAnswered_ = false;
    quint64 ticket_ = 0;
    QString asked_;

    QuickWatchModel *model_;
    ServerJob *link_;
    QComboBox *combo_;
    QPushButton *requery_;
    QTreeView *tree_;
    QTextEdit *detail_;
    QRadioButton *physical_;
    QRadioButton *logical_;
    QLineEdit *path_;
    QLabel *status_;
    QPushButton *cancel_;
    QPushButton *close_;
};

} // namespace tolvex
