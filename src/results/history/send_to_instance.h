// "Send to Instance": a kept result copied into a global of the active
// server. The name is asked for in "Set Results to"; the value goes on a
// worker, over a connection of its own, as the two arguments of a fixed
// function text, so neither the name nor the value is ever part of the q
// text sent. The outcome comes back by queued signal; failures and q errors
// ('noupdate, 'access, 'type) are shown to the user.
#pragma once

#include "kdb/k_result.h"

#include <QDialog>
#include <QObject>
#include <QString>

class QLineEdit;
class QPushButton;

namespace tolvex {

// The q text that sets the global named by x (a string) to y.
inline constexpr const char *kSetResultText = "{(`$x) set y}";
inline constexpr const char *kProposedResultName = ".tolvex.test";

// "Set Results to": the name to set, proposed as ".tolvex.test", all of it
// selected; OK only with a name that is not blank.
class CDlgSetResults : public QDialog {
    Q_OBJECT
  public:
    explicit CDlgSetResults(QWidget *parent = nullptr);
    QString name() const;
    QLineEdit *edit() const { return edit_; }
    QPushButton *okButton() const { return ok_; }

  private:
    QLineEdit *edit_;
    QPushButton *ok_;
};

class ServerJob;

class ResultSender : public QObject {
    Q_OBJECT
  public:
    explicit ResultSender(QObject *parent = nullptr);

    // Starts a send on a server job of its own: connect to `connection`,
    // then the set. Dropping the sender cuts the sends still running.
    void send(const QString &connection, const QString &name, KResult value);
    // Sends not answered yet.
    int running() const { return running_; }

  signals:
    // Interface thread. ok false: message says what went wrong, in words
    // for the user.
    void finished(const QString &name, bool ok, const QString &message);

  private:
    int running_ = 0;
};

} // namespace tolvex
