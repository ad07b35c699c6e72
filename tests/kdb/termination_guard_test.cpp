// The process-termination guard: its message, Yes and No, from a worker
// thread and from the interface thread, and end to end through the kdb+
// layer when a message is too large to allocate.
#include "kdb/termination_guard.h"

#include "support/fake_q_server.h"
#include "support/temp_home.h"
#include "ui/prompt.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <thread>

using namespace tolvex;
using tolvex::test::FakeQServer;

namespace {

class TerminationGuardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        guard = TerminationGuard::instance();
        guard->setTerminateAction([this] { ++terminated; });
        guard->setPauseAfterNoMs(50);
        Prompt::setHandler([this](const PromptRequest &) {
            PromptAnswer a;
            a.button = answer;
            return a;
        });
    }
    // Runs f on a worker thread while the interface thread serves events;
    // unblock ends a worker that is still stuck after 10 s.
    void onWorker(const std::function<void()> &f, const std::function<void()> &unblock = {}) {
        std::atomic<bool> done{false};
        std::thread t([&] {
            f();
            done = true;
        });
        QElapsedTimer timer;
        timer.start();
        while (!done && timer.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_TRUE(done) << "the worker did not finish in time";
        if (!done && unblock) unblock();
        while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        t.join();
    }
    void expectTheMessage() {
        ASSERT_EQ(Prompt::recorded().size(), 1);
        const PromptRequest r = Prompt::recorded()[0];
        EXPECT_EQ(r.caption, "c.dll Requested process termination!");
        EXPECT_TRUE(r.text.startsWith(
            "What happened:\nc.dll told Windows to terminate its parent process (tolvex).\n"));
        EXPECT_TRUE(r.text.endsWith("Tolvex will proceed with requested termination after pressing YES.\n"));
        EXPECT_TRUE(r.text.contains("THIS MESSAGE IS NON-MODAL:\n"));
        EXPECT_EQ(r.icon, QMessageBox::Critical);
        EXPECT_EQ(r.buttons, QMessageBox::Yes | QMessageBox::No);
    }

    test::TempHome home;
    TerminationGuard *guard = nullptr;
    QMessageBox::StandardButton answer = QMessageBox::No;
    int terminated = 0;
};

} // namespace

TEST_F(TerminationGuardTest, NoFromAWorkerStopsTheQueryAndCarriesOn) {
    QSignalSpy stop(guard, &TerminationGuard::stopWorkerRequested);
    answer = QMessageBox::No;
    onWorker([this] { guard->handleAllocFailure(size_t(1) << 40); });
    expectTheMessage();
    EXPECT_EQ(stop.count(), 1);
    EXPECT_EQ(terminated, 0);
}

TEST_F(TerminationGuardTest, YesEndsTheProgram) {
    QSignalSpy stop(guard, &TerminationGuard::stopWorkerRequested);
    answer = QMessageBox::Yes;
    onWorker([this] { guard->handleAllocFailure(100); });
    expectTheMessage();
    EXPECT_EQ(terminated, 1);
    EXPECT_EQ(stop.count(), 0);
}

TEST_F(TerminationGuardTest, OnTheInterfaceThreadToo) {
    QSignalSpy stop(guard, &TerminationGuard::stopWorkerRequested);
    answer = QMessageBox::No;
    guard->handleAllocFailure(100);
    expectTheMessage();
    EXPECT_EQ(stop.count(), 1);
}

TEST_F(TerminationGuardTest, AMessageTooLargeToAllocateReachesTheGuard) {
    // Keep the address space well below the message's size, so that its
    // allocation fails whatever the machine's memory.
    rlimit lim{};
    getrlimit(RLIMIT_AS, &lim);
    const rlimit saved = lim;
    const rlim_t cap = rlim_t(256) << 30;
    if (lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur > cap) lim.rlim_cur = cap;
    ASSERT_EQ(setrlimit(RLIMIT_AS, &lim), 0);

    TerminationGuard::install();
    FakeQServer server;
    // A response header claiming just under 1 TB.
    auto header = std::make_shared<const std::string>(std::string("\x01\x02\x00\xff\xf0\xff\xff\xff", 8));
    server.script("big", FakeQServer::Reply::raw(header));
    QSignalSpy stop(guard, &TerminationGuard::stopWorkerRequested);
    answer = QMessageBox::No;
    kdb::K result = reinterpret_cast<kdb::K>(1);
    onWorker(
        [&] {
            const int h = kdb::khpunc("127.0.0.1", server.port(), "", 2000, kdb::CapLargeMessages);
            ASSERT_GT(h, 0);
            result = kdb::k(h, "big", static_cast<kdb::K>(nullptr));
            kdb::kclose(h);
        },
        [&] { server.dropConnections(); });
    setrlimit(RLIMIT_AS, &saved);
    expectTheMessage();
    EXPECT_EQ(stop.count(), 1);
    EXPECT_EQ(result, nullptr); // the read failed like a broken connection
    EXPECT_EQ(terminated, 0);
}
