// CDlgSubscription: the "Subscription" window that tests a publisher. It
// subscribes over a connection of its own (CSubscription), on a worker, and
// shows the newest batch in its grid; the receiving thread never touches a
// widget. The window takes at most about ten batches a second; batches that
// arrive in between are dropped by the receiver as newer ones replace them.
#pragma once

#include "kdb/subscription.h"

#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace tolvex {

class COutputTable;
class MaskedConnectionEdit;

// The table box: tells when its list is about to drop down.
class CSubscriptionTableBox : public QComboBox {
    Q_OBJECT
  public:
    using QComboBox::QComboBox;
    void showPopup() override;
    // Shows the list without asking for it again.
    void showListAsItIs() { QComboBox::showPopup(); }

  signals:
    void aboutToDropDown();
};

class CDlgSubscription : public QDialog {
    Q_OBJECT
  public:
    // At most one batch taken per this many milliseconds.
    static constexpr int BatchIntervalMs = 100;

    explicit CDlgSubscription(QWidget *parent = nullptr);
    ~CDlgSubscription() override;

    // Opening the window by its command: while not subscribed, an instance
    // other than the active connection string takes its place and empties
    // table and symbols. Then the window is shown and focused.
    void Open(const QString &activeConnection);

    // The Subscribe / UnSubscribe button.
    void OnSubscribe();
    // The table list's drop-down: ".u.t" of the instance, on a worker.
    void RefreshTableList();

    bool IsSubscribed() const { return sub_ && sub_->IsSubscribed(); }
    bool IsConnecting() const { return connecting_; }
    MaskedConnectionEdit *instanceEdit() const { return instance_; }
    CSubscriptionTableBox *tableBox() const { return table_; }
    QLineEdit *symbolsEdit() const { return symbols_; }
    QPushButton *subscribeButton() const { return subscribe_; }
    COutputTable *grid() const { return grid_; }
    uint64_t batchesShown() const { return batchesShown_; }
    uint64_t lastBatchNumber() const { return lastBatchNumber_; }
    // Caption, button, inputs (password masked), state, "note: " and why
    // the last subscription ended when it ended by itself, and the grid.
    QString DumpText() const;

  private:
    // Workers post back through this, under its lock: once the window is
    // gone nothing they send arrives, and nobody waits for them.
    struct Relay {
        std::mutex mutex;
        CDlgSubscription *window = nullptr;
        template <typename Fn> void post(Fn fn);
    };
    template <typename Fn> void runOnWorker(Fn fn);
    void subscribeFinished(std::shared_ptr<CSubscription> sub, int connectResult, SubscribeReply reply);
    void startReceiving();
    void endSubscription();
    void batchReady();
    void takeBatch();
    void showSchema(const KResult &keys, const KResult &values);
    void showTables(kdb::K data);
    // Inputs, button and caption as the subscription stands now.
    void refreshLook();
    void onTimer();
    // The line under the inputs: why the last subscription ended ("" hides it).
    void setNote(const QString &text);

    MaskedConnectionEdit *instance_;
    CSubscriptionTableBox *table_;
    QLineEdit *symbols_;
    QPushButton *subscribe_;
    QPushButton *hide_;
    COutputTable *grid_;
    QLabel *note_;
    QTimer *timer_;

    std::shared_ptr<CSubscription> sub_;
    std::shared_ptr<Relay> relay_;
    bool connecting_ = false;
    bool shownSubscribed_ = false;
    bool takeScheduled_ = false;
    bool listRequested_ = false;
    bool dropWhenListed_ = false; // a drop-down waits for the list
    QElapsedTimer lastTake_;
    uint64_t batchesShown_ = 0;
    uint64_t lastBatchNumber_ = 0;
    QString subscribedInstance_;
};

} // namespace tolvex
