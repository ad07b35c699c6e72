// "Server Connection": edits one server entry's name and connection string,
// the latter shown whole and split into server, port, login and password,
// and tests the connection, showing what the server says about itself.
#pragma once

#include "servers/conn_string.h"

#include <QDialog>
#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tolvex {
class MaskedConnectionEdit;
}

namespace tolvex::servers {

// What the connection test learnt: the connect result (> 0 connected, 0
// credentials refused, -1 unreachable, -2 time-out, -3 TLS failure) and, when
// connected and the server answered the information query, its answer.
struct ProbeResult {
    int code = -1;
    bool answered = false;
    bool timedOut = false; // connected, but no answer within the connect time-out
    QString info;
};
// Connects to host:port with the credentials exactly as given and, when that
// works, runs the server information query. The connection is closed before
// it returns.
ProbeResult ProbeServer(const QString &host, int port, const QString &credentials);

// The q text of the server information query.
extern const char *const kServerInfoQuery;

class CDlgServerConn : public QDialog {
    Q_OBJECT
  public:
    CDlgServerConn(const QString &entryName, const QString &conn, QWidget *parent = nullptr);
    // A test still under way is not waited for; its answer is dropped.
    ~CDlgServerConn() override;

    // The failed result of a connect that opens the dialog (0, -1 or -2);
    // set before the dialog is shown. Default 1.
    void SetResultCode(int code) { resultCode_ = code; }
    int ResultCode() const { return resultCode_; }

    // After OK: the full entry name (folder prefix + name), the connection
    // string and the "Connect after saving" choice.
    QString EntryName() const { return entryName_; }
    QString Connection() const { return conn_; }
    bool ConnectAfterSaving() const { return connectAfterSaving_; }
    QString FolderPrefix() const { return prefix_; }

    // The "Test" button: connects on a thread of its own, so the dialog
    // stays live; the outcome is shown when it arrives (testFinished).
    void Test();
    bool Testing() const { return testing_; }
    // The "OK" button: checks the fields and closes only when they are usable.
    void accept() override;

    // Tests replace the probe to reach servers the test controls.
    using Probe = std::function<ProbeResult(const QString &, int, const QString &)>;
    void SetProbe(Probe probe) { probe_ = std::move(probe); }

  signals:
    void testFinished(int code);

  protected:
    void showEvent(QShowEvent *event) override;

  private:
    void readControls();
    void writeControls();
    void normalise();
    void symbolChanged();
    void partChanged();
    void showTestResult(const ProbeResult &r);
    static void setText(QLineEdit *edit, const QString &text);

    QLineEdit *name_, *server_, *port_, *login_, *password_, *timeout_;
    MaskedConnectionEdit *symbol_;
    QCheckBox *connectAfter_, *reveal_;
    QLabel *info_;
    QPushButton *test_, *ok_, *cancel_;

    ConnFields fields_;
    QString nameField_, conn_, prefix_, entryName_;
    int timeoutSec_ = 5;
    bool connectAfterSaving_ = true;
    int resultCode_ = 1;
    bool syncing_ = false;
    bool shown_ = false;
    Probe probe_;
    bool testing_ = false;
    struct TestRelay;
    std::shared_ptr<TestRelay> relay_;
};

// "New folder": asks for one line of text.
class CDlgNewFolder : public QDialog {
    Q_OBJECT
  public:
    explicit CDlgNewFolder(QWidget *parent = nullptr);
    QString Text() const;
    QLineEdit *Edit() const { return edit_; }

  private:
    QLineEdit *edit_;
};

} // namespace tolvex::servers
