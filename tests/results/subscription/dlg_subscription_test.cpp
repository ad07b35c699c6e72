// The subscription window against the fake q server publishing: what it
// sends, what it shows, its captions and messages, a flood of batches of
// which the window shows the newest, and the ways a subscription ends.
#include "results/subscription/dlg_subscription.h"
#include "ui/masked_connection_edit.h"

#include "base/settings.h"
#include "results/output_table.h"
#include "results/results_module.h"
#include "support/fake_q_server.h"
#include "support/temp_home.h"
#include "support/wait_for.h"
#include "ui/prompt.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <gtest/gtest.h>

using namespace tolvex;
using kdb::K;
using tolvex::test::FakeQServer;

namespace {

using tolvex::test::waitFor;

// Builds a symbol vector from the names in order, interning each one through ss.
K symList(std::initializer_list<const char *> names) {
    K x = kdb::ktn(kdb::KSym, static_cast<int64_t>(names.size()));
    int i = 0;
    for (const char *n : names) kdb::kS(x)[i++] = kdb::ss(n);
    return x;
}

// trade: sym and size columns, one row when n > 0 (size n), none otherwise.
K trade(int64_t n) {
    // Both columns get one row when n > 0 and zero rows otherwise, so trade(0) is an empty table
    // with the sym and size columns.
    K sym = kdb::ktn(kdb::KSym, n > 0 ? 1 : 0);
    K size = kdb::ktn(kdb::KLong, n > 0 ? 1 : 0);
    // The comma operator puts both stores under the one if.
    if (n > 0) kdb::kS(sym)[0] = kdb::ss("IBM"), kdb::kJ(size)[0] = n;
    return kdb::xT(kdb::xD(symList({"sym", "size"}), kdb::knk(2, sym, size)));
}

// Mixed list (`upd; `trade; table): the message the fake server publishes as one batch.
K update(int64_t n) {
    return kdb::knk(3, kdb::ks("upd"), kdb::ks("trade"), trade(n));
}

class SubscriptionWindowTest : public ::testing::Test {
  protected:
    // Connect time-out is 2 s. Every prompt is answered with the answer member, so a test picks
    // Yes or No by setting it. .u.sub is scripted to return the table name and an empty trade
    // table. Open() then gives the dialog the instance.
    void SetUp() override {
        WriteSettingInt(key::ConnectTimeoutSec, 2);
        Prompt::setHandler([this](const PromptRequest &) {
            PromptAnswer a;
            a.button = answer;
            return a;
        });
        server.script(".u.sub", FakeQServer::Reply::value(kdb::knk(2, kdb::ks("trade"), trade(0))));
        dlg = std::make_unique<CDlgSubscription>();
        dlg->Open(instance());
    }
    // The dialog is destroyed in TearDown, while the server and the temporary home still exist.
    void TearDown() override { dlg.reset(); }
    // Includes the user and password u:secret, which are the only credentials the server accepts.
    QString instance() const { return QStringLiteral("`:127.0.0.1:%1:u:secret").arg(server.port()); }
    // Clicks Subscribe and waits until the dialog is no longer connecting. An ASSERT failure here
    // ends only this helper, not the calling test, so callers check IsSubscribed themselves.
    void subscribe(const QString &table, const QString &symbols) {
        dlg->tableBox()->setEditText(table);
        dlg->symbolsEdit()->setText(symbols);
        dlg->subscribeButton()->click();
        ASSERT_TRUE(waitFor([&] { return !dlg->IsConnecting(); }));
    }
    // Each recorded prompt as "caption: text", in order.
    QStringList messages() const {
        QStringList out;
        for (const PromptRequest &r : Prompt::recorded()) out << r.caption + ": " + r.text;
        return out;
    }
    // The grid dump's first line is the header "sym\tsize", so this is the first data row, for
    // example "IBM\t5", or empty when there is none.
    QString firstCell() const {
        const QStringList lines = GridDumpText(dlg->grid()).split(QLatin1Char('\n'));
        return lines.size() > 1 ? lines[1] : QString();
    }

    test::TempHome home;
    FakeQServer server{FakeQServer::Options().acceptUsers({"u:secret"})};
    // No is the answer unless a case sets another.
    QMessageBox::StandardButton answer = QMessageBox::No;
    std::unique_ptr<CDlgSubscription> dlg;
};

// The table name gains a backtick. Empty symbols show as a lone "`", and several symbols join as
// `IBM`MSFT.
TEST_F(SubscriptionWindowTest, SubscribingShowsSchemaCaptionAndLocksTheInputs) {
    struct Case {
        const char *table, *symbols;
        const char *shownTable, *shownSymbols;
        const char *captionEnd;
    } cases[] = {
        {"trade", "", "`trade", "`", " to `trade"},
        {"`trade", "IBM`MSFT", "`trade", "`IBM`MSFT", " to `trade on sym(s): `IBM`MSFT"},
    };
    for (const Case &c : cases) {
        subscribe(QString::fromUtf8(c.table), QString::fromUtf8(c.symbols));
        ASSERT_TRUE(dlg->IsSubscribed()) << messages().join(";").toStdString();
        EXPECT_EQ(dlg->tableBox()->currentText(), QString::fromUtf8(c.shownTable));
        EXPECT_EQ(dlg->symbolsEdit()->text(), QString::fromUtf8(c.shownSymbols));
        // The caption masks the password as *** and ends with the table, plus the symbols when
        // there are any.
        EXPECT_EQ(dlg->windowTitle(),
                  QStringLiteral("Subbed @ `:127.0.0.1:%1:u:***%2").arg(server.port()).arg(c.captionEnd));
        EXPECT_EQ(dlg->subscribeButton()->text(), QStringLiteral("UnSubscribe"));
        EXPECT_FALSE(dlg->instanceEdit()->isEnabled());
        EXPECT_FALSE(dlg->symbolsEdit()->isEnabled());
        // Only the header, since the .u.sub reply's table is empty.
        EXPECT_EQ(GridDumpText(dlg->grid()), QStringLiteral("sym\tsize\n"));
        EXPECT_FALSE(dlg->DumpText().contains(QStringLiteral("secret")));
        // The same button now unsubscribes and unlocks the inputs.
        dlg->subscribeButton()->click(); // UnSubscribe
        EXPECT_FALSE(dlg->IsSubscribed());
        EXPECT_EQ(dlg->subscribeButton()->text(), QStringLiteral("Subscribe"));
        EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Subscription"));
        EXPECT_TRUE(dlg->instanceEdit()->isEnabled());
    }
    const auto received = server.received();
    // Two messages over both cases, one .u.sub per subscription.
    ASSERT_EQ(received.size(), 2u);
    // The second call carries `IBM`MSFT as a symbol list of two. r0 releases the value read from
    // the message.
    K second = received[1].value();
    EXPECT_EQ(kdb::charView(kdb::kK(second)[0]), ".u.sub");
    EXPECT_EQ(kdb::kK(second)[2]->t, kdb::KSym);
    EXPECT_EQ(kdb::kK(second)[2]->n, 2);
    kdb::r0(second);
    EXPECT_TRUE(Prompt::recorded().isEmpty());
}

// 3000 updates are sent, with an end-of-day message (.u.end with a date) in the middle.
TEST_F(SubscriptionWindowTest, FloodShowsTheNewestBatchAndSkipsEndOfDay) {
    subscribe("trade", "");
    ASSERT_TRUE(dlg->IsSubscribed());
    ASSERT_TRUE(server.waitForConnections(1, 2000));
    const int total = 3000;
    for (int n = 1; n <= total; ++n) {
        server.publish(update(n));
        if (n == total / 2) server.publish(kdb::knk(2, kdb::ks(".u.end"), kdb::kd(9000)));
        // Every 100 publishes, the GUI thread gets to handle what has arrived.
        if (n % 100 == 0) QCoreApplication::processEvents();
    }
    // The grid eventually shows the newest batch, size 3000.
    ASSERT_TRUE(waitFor([&] { return firstCell() == QStringLiteral("IBM\t%1").arg(total); }, 10000))
        << firstCell().toStdString();
    // The end-of-day message did not stop the subscription.
    EXPECT_TRUE(dlg->IsSubscribed());
    EXPECT_EQ(dlg->lastBatchNumber(), uint64_t(total));
    // Every batch is counted, but fewer than all of them are drawn.
    EXPECT_LT(dlg->batchesShown(), uint64_t(total));
    EXPECT_TRUE(dlg->DumpText().contains(QStringLiteral("state: subscribed")));
}

TEST_F(SubscriptionWindowTest, PublisherClosingReturnsTheWindowToSubscribe) {
    subscribe("trade", "");
    ASSERT_TRUE(dlg->IsSubscribed());
    server.publish(update(5));
    ASSERT_TRUE(waitFor([&] { return firstCell() == QStringLiteral("IBM\t5"); }));
    // Closing the publisher's connections ends the subscription from the server's side.
    server.dropConnections();
    ASSERT_TRUE(waitFor([&] { return dlg->subscribeButton()->text() == QStringLiteral("Subscribe"); }));
    EXPECT_FALSE(dlg->IsSubscribed());
    EXPECT_TRUE(dlg->instanceEdit()->isEnabled());
    // The grid keeps the last data shown.
    EXPECT_EQ(firstCell(), QStringLiteral("IBM\t5"));
    EXPECT_TRUE(waitFor([&] { return dlg->windowTitle() == QStringLiteral("Subscription"); }));
    EXPECT_TRUE(waitFor([&] {
        return dlg->DumpText().contains(
            QStringLiteral("note: Subscription ended: the server closed the connection\n"));
    })) << dlg->DumpText().toStdString();

    // A publisher that sends garbage: the window says so too.
    subscribe("trade", "");
    ASSERT_TRUE(dlg->IsSubscribed());
    // Each new subscription clears the note left by the last one.
    EXPECT_FALSE(dlg->DumpText().contains(QStringLiteral("note: "))) << "a new subscription starts afresh";
    // Bytes that are not a kdb+ message end the subscription with their own note.
    server.publishRaw("HTTP/1.1 400 Bad Request\r\n\r\n");
    EXPECT_TRUE(waitFor([&] {
        return dlg->DumpText().contains(
            QStringLiteral("note: Subscription ended: the server sent bytes that are not a kdb+ message"));
    })) << dlg->DumpText().toStdString();
    EXPECT_FALSE(dlg->IsSubscribed());

    // Ended by the user: nothing to report.
    subscribe("trade", "");
    ASSERT_TRUE(dlg->IsSubscribed());
    dlg->subscribeButton()->click();
    // A predicate that is never true just pumps events for 100 ms.
    waitFor([] { return false; }, 100);
    EXPECT_FALSE(dlg->DumpText().contains(QStringLiteral("note: "))) << dlg->DumpText().toStdString();
}

TEST_F(SubscriptionWindowTest, UnsubscribingWhileSilentClosesTheConnection) {
    subscribe("trade", "");
    ASSERT_TRUE(server.waitForConnections(1, 2000));
    dlg->subscribeButton()->click();
    EXPECT_FALSE(dlg->IsSubscribed());
    // Unsubscribing with no data flowing still leaves the server with no connection.
    EXPECT_TRUE(server.waitForConnections(0, 2000));
}

// Each case rescripts .u.sub and picks the prompt answer. The expected text is every recorded
// prompt joined with "|".
TEST_F(SubscriptionWindowTest, FailedSubscriptionsSayWhyAndStartNothing) {
    struct Case {
        const char *what;
        std::function<void()> prepare;
        const char *table;
        QMessageBox::StandardButton answer;
        const char *message;
        bool subscribed;
    } cases[] = {
        {"no table", [] {}, "", QMessageBox::No,
         "Subscription test: Please fill in at least instance symbol and table to subscribe to.", false},
        {"q error", [this] { server.script(".u.sub", FakeQServer::Reply::error("trade")); }, "trade",
         QMessageBox::No, "Subscription test: Subscription failed - 'trade", false},
        {"broken", [this] { server.script(".u.sub", FakeQServer::Reply::cutOff()); }, "trade",
         QMessageBox::No, "Subscription test: Subscription failed - NULL response", false},
        {"odd reply, No", [this] { server.script(".u.sub", FakeQServer::Reply::value(kdb::kj(42))); },
         "trade", QMessageBox::No,
         "Subscription test: Unable to make sense of .u.sub response:\n42j\nWait for updates anyway?", false},
        {"odd reply, Yes", [this] { server.script(".u.sub", FakeQServer::Reply::value(kdb::kj(42))); },
         "trade", QMessageBox::Yes,
         "Subscription test: Unable to make sense of .u.sub response:\n42j\nWait for updates anyway?", true},
    };
    for (const Case &c : cases) {
        Prompt::clearRecorded();
        c.prepare();
        answer = c.answer;
        subscribe(QString::fromUtf8(c.table), QString());
        EXPECT_EQ(messages().join("|").toStdString(), c.message) << c.what;
        EXPECT_EQ(dlg->IsSubscribed(), c.subscribed) << c.what;
        // A case that ends subscribed is unsubscribed so the next starts idle; every other case
        // must leave no connection open.
        if (c.subscribed) {
            dlg->subscribeButton()->click();
        } else {
            EXPECT_TRUE(server.waitForConnections(0, 2000)) << c.what;
        }
    }
    Prompt::clearRecorded();
    // The server accepts only u:secret, so this password fails at connect.
    dlg->instanceEdit()->setText(QStringLiteral("`:127.0.0.1:%1:u:wrong").arg(server.port()));
    subscribe("trade", "");
    EXPECT_EQ(messages(), QStringList{"Subscription test: Can't connect to the instance."});
    EXPECT_FALSE(dlg->IsSubscribed());
}

TEST_F(SubscriptionWindowTest, TheInstanceFieldMasksThePasswordAndKeepsLongStringsWhole) {
    // The field shows the password as ***, while connectionText() returns it unmasked.
    EXPECT_EQ(dlg->instanceEdit()->text(), QStringLiteral("`:127.0.0.1:%1:u:***").arg(server.port()));
    EXPECT_EQ(dlg->instanceEdit()->connectionText(), instance());

    // 30 + 40 characters of credentials push the connection string past 64 characters.
    const QString user(30, u'u'), password(40, u'p');
    FakeQServer longLogin{FakeQServer::Options().acceptUsers({(user + ':' + password).toStdString()})};
    longLogin.script(".u.sub", FakeQServer::Reply::value(kdb::knk(2, kdb::ks("trade"), trade(0))));
    const QString conn = QStringLiteral("127.0.0.1:%1:%2:%3").arg(longLogin.port()).arg(user, password);
    ASSERT_GT(conn.size(), 64);
    // Opened without the leading backtick; the masked text keeps that form.
    dlg->Open(conn);
    EXPECT_EQ(dlg->instanceEdit()->text(),
              QStringLiteral("127.0.0.1:%1:%2:***").arg(longLogin.port()).arg(user));
    subscribe("trade", "");
    ASSERT_TRUE(dlg->IsSubscribed()) << messages().join(";").toStdString();
    ASSERT_FALSE(longLogin.logins().empty());
    // The server receives the long credentials whole.
    EXPECT_EQ(QString::fromStdString(longLogin.logins().back().credentials), user + ':' + password);
    EXPECT_FALSE(dlg->DumpText().contains(password));
    dlg->subscribeButton()->click();
}

TEST_F(SubscriptionWindowTest, ClosingWhileALoginIsStalledDoesNotWait) {
    // With no connect time-out, and a server that never completes the handshake, the subscribe
    // stays connecting.
    WriteSettingInt(key::ConnectTimeoutSec, 0); // no connect time-out at all
    FakeQServer mute(FakeQServer::Options().neverAnswerHandshake());
    dlg->Open(QStringLiteral("`:127.0.0.1:%1").arg(mute.port()));
    dlg->tableBox()->setEditText(QStringLiteral("trade"));
    dlg->subscribeButton()->click();
    ASSERT_TRUE(dlg->IsConnecting());
    // A second worker waits on the same stalled login.
    dlg->RefreshTableList(); // a second worker stalled on the same login
    waitFor([] { return false; }, 200);
    QElapsedTimer t;
    t.start();
    dlg.reset();
    // Destroying the dialog returns in under 100 ms instead of waiting for either worker.
    EXPECT_LT(t.elapsed(), 100);
}

// A click on the arrow asks for ".u.t" and drops the list down when it
// comes, every time, without emptying what the last reply filled.
TEST_F(SubscriptionWindowTest, TheArrowDropsTheTableListDown) {
    server.script(".u.t", FakeQServer::Reply::value(symList({"trade", "quote"})));
    dlg->show();
    CSubscriptionTableBox *box = dlg->tableBox();
    for (int click = 0; click < 2; ++click) {
        // Each showPopup asks the server for ".u.t" again.
        box->showPopup();
        if (click == 1) {
            // On the second click, the list from the first reply is still there before the new
            // reply comes.
            EXPECT_EQ(box->count(), 2) << "the last list stays until the reply";
        }
        ASSERT_TRUE(waitFor([&] { return box->view()->isVisible(); })) << "click " << click;
        EXPECT_EQ(box->count(), 2);
        // quote comes first although the server sent trade first.
        EXPECT_EQ(box->itemText(0), QStringLiteral("quote"));
        box->hidePopup();
        ASSERT_TRUE(waitFor([&] { return !box->view()->isVisible(); }));
        // Nothing drops down by itself afterwards.
        QCoreApplication::processEvents();
        EXPECT_FALSE(box->view()->isVisible());
    }
}

TEST_F(SubscriptionWindowTest, TableListAndReopening) {
    server.script(".u.t", FakeQServer::Reply::value(symList({"trade", "quote"})));
    dlg->tableBox()->setEditText(QStringLiteral("tr"));
    dlg->RefreshTableList();
    ASSERT_TRUE(waitFor([&] { return dlg->tableBox()->count() == 2; }));
    EXPECT_EQ(dlg->tableBox()->itemText(0), QStringLiteral("quote"));
    // Filling the list leaves the typed text as it is.
    EXPECT_EQ(dlg->tableBox()->currentText(), QStringLiteral("tr"));

    // Reopened for another server while idle: that server, empty inputs.
    dlg->symbolsEdit()->setText(QStringLiteral("IBM"));
    // Opening while idle takes the new instance and empties the symbols.
    dlg->Open(QStringLiteral("`:other:5001"));
    EXPECT_EQ(dlg->instanceEdit()->text(), QStringLiteral("`:other:5001"));
    EXPECT_TRUE(dlg->symbolsEdit()->text().isEmpty());
    // While subscribed nothing changes.
    dlg->instanceEdit()->setText(instance());
    subscribe("trade", "IBM");
    ASSERT_TRUE(dlg->IsSubscribed());
    // While subscribed, Open() leaves the instance and the symbols, which are normalised to `IBM,
    // unchanged.
    dlg->Open(QStringLiteral("`:other:5001"));
    EXPECT_EQ(dlg->instanceEdit()->text(), instance());
    EXPECT_EQ(dlg->symbolsEdit()->text(), QStringLiteral("`IBM"));
}

} // namespace
