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

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

class QLineEdit;
class QPushButton;

namespace tolvex {

class CQHelper;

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

class ResultSender : public QObject {
    Q_OBJECT
  public:
    explicit ResultSender(QObject *parent = nullptr);
    // Closes the links of sends still running and waits for their workers.
    ~ResultSender() override;

    // Starts a send on a worker: connect to `connection`, then the set.
    void send(const QString &connection, const QString &name, KResult value);
    // Sends whose workers have not ended.
    int running() const;

  signals:
    // Interface thread. ok false: message says what went wrong, in words
    // for the user.
    void finished(const QString &name, bool ok, const QString &message);

  private:
    struct Job {
        std::thread thread;
        std::shared_ptr<CQHelper> link;
        std::atomic<bool> done{false};
    };
    void reap();
    std::vector<std::unique_ptr<Job>> jobs_;
};

} // namespace tolvex
