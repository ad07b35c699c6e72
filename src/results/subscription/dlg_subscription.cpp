/*
 * A non-modal window for trying a subscription. Subscribe connects and subscribes on a detached
 * worker thread, and the reply comes back through a shared Relay that the destructor cuts off from
 * the window. Once subscribed, a receiving thread signals new batches. batchReady limits takes to
 * one per BatchIntervalMs, and each take replaces the grid with the batch's table or keyed table.
 * sub_ is the current subscription and connecting_ marks the wait for the worker; a reply for a
 * subscription that is no longer sub_ is unsubscribed and dropped. A one-second timer notices a
 * receiving thread that ended by itself, and the table list is fetched on a worker at each
 * drop-down.
 */
#include "results/subscription/dlg_subscription.h"

#include "base/connection_string.h"
#include "results/output_table.h"
#include "results/results_module.h"
#include "ui/masked_connection_edit.h"
#include "ui/prompt.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace tolvex {
namespace {

const QString Caption = QStringLiteral("Subscription test");

void warn(QWidget *parent, const QString &text) {
    Prompt::message(text, Caption, QMessageBox::Ok, QMessageBox::Warning, parent);
}

} // namespace

void CSubscriptionTableBox::showPopup() {
    // The list is asked for each time; what it held until the reply comes
    // shows meanwhile (an empty list shows nothing: the reply drops it).
    emit aboutToDropDown();
    QComboBox::showPopup();
}

CDlgSubscription::CDlgSubscription(QWidget *parent)
    : QDialog(parent, Qt::Window), relay_(std::make_shared<Relay>()) {
    relay_->window = this;
    setObjectName(QStringLiteral("CDlgSubscription"));
    setWindowTitle(QStringLiteral("Subscription"));
    setModal(false);
    // Any length: a connection string is not cut, and its password is
    // shown masked.
    instance_ = new MaskedConnectionEdit(this);
    table_ = new CSubscriptionTableBox(this);
    table_->setEditable(true);
    // Typed table names go into the list in sorted position and are cut at 64 characters.
    table_->setInsertPolicy(QComboBox::InsertAlphabetically);
    table_->lineEdit()->setMaxLength(64);
    symbols_ = new QLineEdit(this);
    subscribe_ = new QPushButton(QStringLiteral("Subscribe"), this);
    subscribe_->setDefault(true);
    hide_ = new QPushButton(QStringLiteral("Hide"), this);
    grid_ = new COutputTable(this);
    grid_->setObjectName(QStringLiteral("subscriptionGrid"));

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Instance:"), instance_);
    form->addRow(QStringLiteral("Table:"), table_);
    form->addRow(QStringLiteral("Syms:"), symbols_);
    auto *buttons = new QVBoxLayout;
    buttons->addWidget(subscribe_);
    buttons->addWidget(hide_);
    buttons->addStretch(1);
    auto *top = new QHBoxLayout;
    top->addLayout(form, 1);
    top->addLayout(buttons);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    note_ = new QLabel(this);
    note_->setObjectName(QStringLiteral("subscriptionNote"));
    note_->setWordWrap(true);
    note_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    note_->hide();
    layout->addWidget(note_);
    layout->addWidget(grid_, 1);
    resize(560, 420);

    connect(subscribe_, &QPushButton::clicked, this, &CDlgSubscription::OnSubscribe);
    connect(hide_, &QPushButton::clicked, this, &QWidget::hide);
    connect(table_, &CSubscriptionTableBox::aboutToDropDown, this, &CDlgSubscription::RefreshTableList);
    // The timer runs for the window's whole life, also when hidden or idle; onTimer then only
    // compares states.
    timer_ = new QTimer(this);
    timer_->setInterval(1000);
    connect(timer_, &QTimer::timeout, this, &CDlgSubscription::onTimer);
    timer_->start();
}

CDlgSubscription::~CDlgSubscription() {
    timer_->stop();
    {
        // Once window is null under the mutex, a worker's later post queues nothing. Calls already
        // queued have this window as their context and are not run once it is destroyed.
        std::lock_guard l(relay_->mutex);
        relay_->window = nullptr;
    }
    // The receiving thread ends as soon as its handle is closed. A worker
    // still connecting (a login that is never answered) is not waited for:
    // it ends by itself and what it found goes nowhere.
    if (sub_) sub_->Unsubscribe();
}

// Each call starts its own thread that nothing joins, so what the job uses must be captured by
// value or reached through the relay.
template <typename Fn> void CDlgSubscription::runOnWorker(Fn fn) {
    std::thread(std::move(fn)).detach();
}

// The lock is held across the check and the queueing, so the destructor cannot clear window
// between them.
template <typename Fn> void CDlgSubscription::Relay::post(Fn fn) {
    std::lock_guard l(mutex);
    if (window) QMetaObject::invokeMethod(window, std::move(fn), Qt::QueuedConnection);
}

void CDlgSubscription::Open(const QString &activeConnection) {
    // The fields are replaced by the active connection only when idle and the instance differs; a
    // running or pending subscription keeps its fields.
    if (!IsSubscribed() && !connecting_ && instance_->connectionText() != activeConnection) {
        instance_->setConnectionText(activeConnection);
        table_->setEditText(QString());
        symbols_->clear();
    }
    show();
    raise();
    activateWindow();
}

void CDlgSubscription::OnSubscribe() {
    // The same button ends a subscription or an attempt still connecting.
    if (IsSubscribed() || connecting_) {
        endSubscription();
        return;
    }
    const QString instance = instance_->connectionText().trimmed();
    QString table = table_->currentText().trimmed();
    if (instance.isEmpty() || table.isEmpty()) {
        warn(this, QStringLiteral("Please fill in at least instance symbol and table to subscribe to."));
        return;
    }
    // The texts are rewritten by SubscriptionTableText and SubscriptionSymbolsText and put back in
    // the fields, so they show what is sent.
    table = SubscriptionTableText(table);
    const QString symbols = SubscriptionSymbolsText(symbols_->text().trimmed());
    table_->setEditText(table);
    symbols_->setText(symbols);

    // sub_ is set before the worker starts, so a second click sees the attempt. The worker holds
    // its own reference, which keeps sub alive after sub_ has moved on.
    auto sub = std::make_shared<CSubscription>();
    sub_ = sub;
    setNote(QString());
    subscribedInstance_ = instance;
    connecting_ = true;
    refreshLook();
    runOnWorker([this, relay = relay_, sub, instance, table, symbols] {
        const int connected = sub->Connect(instance);
        SubscribeReply reply;
        // Subscribe is tried only on a positive connect result; otherwise reply stays default-made
        // and only connected is read.
        if (connected > 0) reply = sub->Subscribe(table, symbols);
        relay->post([this, sub, connected, reply] { subscribeFinished(sub, connected, reply); });
    });
}

void CDlgSubscription::subscribeFinished(std::shared_ptr<CSubscription> sub, int connectResult,
                                         SubscribeReply reply) {
    if (sub != sub_) { // given up meanwhile
        sub->Unsubscribe();
        return;
    }
    // Still "connecting" while a question is open: the timer must not take
    // the subscription for one that ended.
    auto giveUp = [&](const QString &text) {
        connecting_ = false;
        sub->Unsubscribe();
        sub_.reset();
        refreshLook();
        if (!text.isEmpty()) warn(this, text);
    };
    if (connectResult <= 0) return giveUp(QStringLiteral("Can't connect to the instance."));
    switch (reply.status) {
    case SubscribeReply::NullReply:
        return giveUp(QStringLiteral("Subscription failed - NULL response"));
    case SubscribeReply::ErrorReply:
        return giveUp(QStringLiteral("Subscription failed - '%1").arg(reply.text));
    case SubscribeReply::Unrecognised: {
        const bool wait = Prompt::askYesNo(
            QStringLiteral("Unable to make sense of .u.sub response:\n%1\nWait for updates anyway?")
                .arg(reply.text),
            Caption, this);
        if (sub != sub_) { // given up while the question was open
            sub->Unsubscribe();
            return;
        }
        if (!wait) return giveUp(QString());
        break; // the grid stays as it is
    }
    // The schema replaces the grid: the key table alone, or key and value tables.
    case SubscribeReply::Subscribed:
        showSchema(reply.keys, reply.values);
        break;
    }
    // Every path that reaches here starts receiving, including an Unrecognised reply the user
    // chose to wait on, which keeps the grid from before.
    connecting_ = false;
    startReceiving();
}

// Each call clears the grid before adding, so every batch replaces the previous one. The info
// names .u.sub as the query, with the masked instance and the time of the call.
void CDlgSubscription::showSchema(const KResult &keys, const KResult &values) {
    CResultInfo info;
    info.server = MaskPassword(subscribedInstance_);
    info.query = QStringLiteral(".u.sub");
    StampReceivedNow(info);
    grid_->ClearGrid();
    grid_->AddTable(keys.get(), QStringLiteral("Table"), nullptr, &info);
    if (values) grid_->AddTable(values.get(), QStringLiteral("Table"), nullptr, &info);
}

void CDlgSubscription::startReceiving() {
    CSubscription::Callbacks callbacks;
    // Both run on the receiving thread; they only post to this window.
    callbacks.batchReady = [this] {
        QMetaObject::invokeMethod(
            this, [this] { batchReady(); }, Qt::QueuedConnection);
    };
    callbacks.ended = [this](const std::string &reason) {
        QMetaObject::invokeMethod(
            this,
            [this, why = QString::fromStdString(reason)] {
                takeBatch(); // the last batch the publisher sent
                // The publisher closed the link or sent garbage: say so.
                if (!why.isEmpty()) setNote(QStringLiteral("Subscription ended: ") + why);
                refreshLook();
            },
            Qt::QueuedConnection);
    };
    // The counters restart for each subscription, so DumpText counts only the current one's
    // batches.
    batchesShown_ = lastBatchNumber_ = 0;
    // If receiving cannot start, sub_ is dropped and the window shows the idle state.
    if (!sub_->StartReceiving(std::move(callbacks))) sub_.reset();
    refreshLook();
}

void CDlgSubscription::endSubscription() {
    if (sub_) sub_->Unsubscribe(); // closes the handle, then joins the thread
    sub_.reset();
    connecting_ = false;
    refreshLook();
}

void CDlgSubscription::batchReady() {
    if (takeScheduled_) return;
    // A first take counts as a full interval ago. A batch BatchIntervalMs or more after the last
    // take is taken at once. Otherwise one single-shot covers the rest of the interval: if
    // BatchIntervalMs were 200 and the last take was 50 ms ago, it fires in 150 ms, and signals in
    // between are ignored.
    const qint64 since = lastTake_.isValid() ? lastTake_.elapsed() : BatchIntervalMs;
    if (since >= BatchIntervalMs) {
        takeBatch();
        return;
    }
    takeScheduled_ = true;
    QTimer::singleShot(int(BatchIntervalMs - since), this, [this] {
        takeScheduled_ = false;
        takeBatch();
    });
}

void CDlgSubscription::takeBatch() {
    if (!sub_) return;
    std::optional<CSubscription::Batch> batch = sub_->TakeLatest();
    // With no batch waiting nothing changes, and lastTake_ is not restarted.
    if (!batch) return;
    lastTake_.restart();
    showTables(batch->data.get());
    ++batchesShown_;
    lastBatchNumber_ = batch->number;
}

void CDlgSubscription::showTables(kdb::K data) {
    // A table is shown alone; any other value is read as a dictionary and split into its key and
    // value tables.
    if (data->t == kdb::KTable) {
        showSchema(KResult::share(data), KResult());
    } else {
        showSchema(KResult::share(kdb::dictKeys(data)), KResult::share(kdb::dictValues(data)));
    }
}

void CDlgSubscription::refreshLook() {
    const bool subscribed = IsSubscribed();
    // Fields are locked and the button offers UnSubscribe while subscribed or connecting.
    // shownSubscribed_ records the state drawn, for onTimer to compare.
    const bool busy = subscribed || connecting_;
    shownSubscribed_ = subscribed;
    instance_->setEnabled(!busy);
    table_->setEnabled(!busy);
    symbols_->setEnabled(!busy);
    subscribe_->setText(busy ? QStringLiteral("UnSubscribe") : QStringLiteral("Subscribe"));
    if (!subscribed) {
        setWindowTitle(QStringLiteral("Subscription"));
        return;
    }
    QString title = QStringLiteral("Subbed @ %1 to %2").arg(MaskPassword(subscribedInstance_), sub_->table());
    const QString symbols = sub_->symbols();
    // A symbol list of a lone backtick is left out of the title.
    if (!symbols.isEmpty() && symbols != QLatin1String("`"))
        title += QStringLiteral(" on sym(s): %1").arg(symbols);
    setWindowTitle(title);
}

void CDlgSubscription::onTimer() {
    // Both checks are skipped while connecting_; subscribeFinished owns that state.
    if (!connecting_ && IsSubscribed() != shownSubscribed_) refreshLook();
    if (sub_ && !connecting_ && !sub_->IsSubscribed()) {
        // The thread ended by itself (the publisher went away): the last
        // batch it left is still shown, and the connection is closed.
        takeBatch();
        sub_.reset();
        refreshLook();
    }
}

void CDlgSubscription::RefreshTableList() {
    // Every drop-down asks for the drop. While a request is out, later calls only set that flag,
    // and the one reply serves them all.
    dropWhenListed_ = true;
    if (listRequested_) return;
    const QString instance = instance_->connectionText().trimmed();
    // With no instance the list is emptied but the typed text is kept.
    if (instance.isEmpty()) {
        const QString edit = table_->currentText();
        table_->clear();
        table_->setEditText(edit);
        return;
    }
    listRequested_ = true;
    runOnWorker([this, relay = relay_, instance] {
        const QStringList tables = CSubscription::TableList(instance);
        relay->post([this, tables] {
            listRequested_ = false;
            // The flag is consumed here, so a later reply drops the list only if another drop-down
            // asked for it.
            const bool drop = std::exchange(dropWhenListed_, false);
            const QString text = table_->currentText();
            QStringList sorted = tables;
            sorted.sort();
            table_->clear();
            table_->addItems(sorted);
            table_->setEditText(text);
            // Asked for by a drop-down: the list drops down now that it
            // has something to show (not when the window was hidden or the box
            // turned off by a subscription meanwhile).
            if (drop && !sorted.isEmpty() && isVisible() && table_->isEnabled()) table_->showListAsItIs();
        });
    });
}

void CDlgSubscription::setNote(const QString &text) {
    note_->setText(text);
    note_->setVisible(!text.isEmpty());
}

QString CDlgSubscription::DumpText() const {
    // Subscribing is reported before subscribed, and the instance is masked. The table list and
    // the grid dump follow.
    const char *state = connecting_ ? "subscribing" : IsSubscribed() ? "subscribed" : "idle";
    QString out = QStringLiteral("caption: %1\nbutton: %2\ninstance: %3\ntable: %4\nsymbols: %5\nstate: %6\n"
                                 "batches shown: %7\n")
                      .arg(windowTitle(), subscribe_->text(), MaskPassword(instance_->connectionText()),
                           table_->currentText(), symbols_->text(), QString::fromLatin1(state))
                      .arg(batchesShown_);
    if (!note_->text().isEmpty()) out += QStringLiteral("note: %1\n").arg(note_->text());
    QStringList items;
    for (int i = 0; i < table_->count(); ++i) items << table_->itemText(i);
    out += QStringLiteral("tables: %1\n\n").arg(items.join(QLatin1Char(' ')));
    return out + GridDumpText(grid_);
}

} // namespace tolvex
