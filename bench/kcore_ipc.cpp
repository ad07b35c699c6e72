// Receiving large replies: speed of k() against a plain socket read of the
// same bytes, and peak memory of receiving a reply of N bytes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kdb/core/k.h"
#include "support/fake_q_server.h"

using namespace kdb;
using tolvex::test::FakeQServer;

namespace {

// A whole message carrying a long vector, about `bytes` long.
std::shared_ptr<const std::string> longVectorMessage(size_t bytes) {
    const uint64_t n = (bytes - 14) / 8;
    const uint64_t total = 14 + 8 * n;
    auto m = std::make_shared<std::string>(total, '\0');
    char *p = m->data();
    p[0] = 1;
    uint32_t len = static_cast<uint32_t>(total);
    std::memcpy(p + 4, &len, 4);
    p[8] = KLong;
    uint32_t count = static_cast<uint32_t>(n);
    std::memcpy(p + 10, &count, 4);
    for (uint64_t i = 0; i < n; ++i) std::memcpy(p + 14 + 8 * i, &i, 8);
    return m;
}

// A whole message carrying a table of two long columns, about `bytes` long:
// its decoding takes the general path.
std::shared_ptr<const std::string> tableMessage(size_t bytes) {
    const uint64_t rows = (bytes - 40) / 16;
    auto m = std::make_shared<std::string>();
    std::string &s = const_cast<std::string &>(*m);
    s.reserve(40 + rows * 16);
    s.append("\x01\x02\x00\x00\x00\x00\x00\x00", 8);
    s.append("\x62\x00\x63", 3); // table, attribute, dictionary
    s.append("\x0b\x00\x02\x00\x00\x00"
             "a\0b\0",
             10);                            // `a`b
    s.append("\x00\x00\x02\x00\x00\x00", 6); // two columns
    for (int col = 0; col < 2; ++col) {
        s.append("\x07\x00", 2);
        uint32_t n = static_cast<uint32_t>(rows);
        s.append(reinterpret_cast<const char *>(&n), 4);
        size_t at = s.size();
        s.resize(at + rows * 8);
        for (uint64_t i = 0; i < rows; ++i) std::memcpy(&s[at + 8 * i], &i, 8);
    }
    uint32_t len = static_cast<uint32_t>(s.size());
    std::memcpy(&s[4], &len, 4);
    return m;
}

std::shared_ptr<const std::string> replyMessage(bool table, size_t bytes) {
    return table ? tableMessage(bytes) : longVectorMessage(bytes);
}

// A client of our own on a bare socket: the kdb+ handshake, one synchronous
// query, then the reply read into a fresh buffer with recv.
class RawClient {
  public:
    explicit RawClient(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        if (connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) std::abort();
        int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const char hello[] = {3, 0};
        send(fd_, hello, 2, 0);
        char cap;
        if (recv(fd_, &cap, 1, MSG_WAITALL) != 1) std::abort();
    }
    ~RawClient() { close(fd_); }

    // Bytes received.
    size_t query(const char *text) {
        K bytes = b9(3, kp(text)); // the argument leaks nothing: released below
        kG(bytes)[1] = 1;
        send(fd_, kG(bytes), static_cast<size_t>(bytes->n), 0);
        r0(bytes);
        uint8_t hdr[8];
        if (recv(fd_, hdr, 8, MSG_WAITALL) != 8) std::abort();
        uint32_t len;
        std::memcpy(&len, hdr + 4, 4);
        auto *buf = static_cast<uint8_t *>(std::malloc(len));
        std::memcpy(buf, hdr, 8);
        size_t got = 8;
        while (got < len) {
            ssize_t n = recv(fd_, buf + got, len - got, MSG_WAITALL);
            if (n <= 0) std::abort();
            got += static_cast<size_t>(n);
        }
        benchmark::DoNotOptimize(buf[len - 1]);
        std::free(buf);
        return got;
    }

  private:
    int fd_ = -1;
};

double secondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// 1 GB reply through k() (receive and decode), beside the same bytes read
// from a plain socket; iteration time is k()'s.
// Argument: 0 a long vector, 1 a table of two long columns.
void BM_Receive1GB(benchmark::State &state) {
    const size_t size = size_t(1) << 30;
    const bool table = state.range(0) == 1;
    FakeQServer server;
    server.script("big", FakeQServer::Reply::raw(replyMessage(table, size)));
    int h = khpunc("127.0.0.1", server.port(), "", 5000, 0);
    RawClient raw(server.port());
    double kTotal = 0, plainTotal = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        size_t got = raw.query("big");
        double plain = secondsSince(t0);
        auto t1 = std::chrono::steady_clock::now();
        K r = k(h, "big", (K) nullptr);
        double viaK = secondsSince(t1);
        if (!r || r->t != (table ? KTable : KLong) || got < size - 64) {
            state.SkipWithError("bad reply");
            break;
        }
        r0(r);
        state.SetIterationTime(viaK);
        kTotal += viaK;
        plainTotal += plain;
    }
    kclose(h);
    state.counters["plain_ms"] = benchmark::Counter(plainTotal * 1000, benchmark::Counter::kAvgIterations);
    state.counters["k_ms"] = benchmark::Counter(kTotal * 1000, benchmark::Counter::kAvgIterations);
    state.counters["k_over_plain"] = plainTotal > 0 ? kTotal / plainTotal : 0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_Receive1GB)->Arg(0)->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

long statusKb(const char *field) {
    std::ifstream f("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(f, line))
        if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n + 1);
    return -1;
}

// Peak resident memory of a fresh process receiving one reply of N bytes,
// as a multiple of N. The client runs in a child forked before the reply is
// built, so that the server's copy is not counted.
// Arguments: N in MB; 0 a long vector, 1 a table.
void BM_ReceivePeakMemory(benchmark::State &state) {
    const size_t size = static_cast<size_t>(state.range(0)) << 20;
    const bool table = state.range(1) == 1;
    for (auto _ : state) {
        int toChild[2], toParent[2];
        if (pipe(toChild) != 0 || pipe(toParent) != 0) std::abort();
        pid_t pid = fork();
        if (pid == 0) {
            int port = 0;
            if (read(toChild[0], &port, sizeof port) != sizeof port) _exit(1);
            int h = khpunc("127.0.0.1", port, "", 5000, 0);
            long before = statusKb("VmRSS:");
            std::ofstream("/proc/self/clear_refs") << "5"; // restart the peak from here
            K r = k(h, "big", (K) nullptr);
            long peak = statusKb("VmHWM:");
            long result[2] = {r ? before : -1, peak};
            r0(r);
            kclose(h);
            (void)!write(toParent[1], result, sizeof result);
            _exit(0);
        }
        FakeQServer server;
        server.script("big", FakeQServer::Reply::raw(replyMessage(table, size)));
        int port = server.port();
        (void)!write(toChild[1], &port, sizeof port);
        long result[2] = {-1, -1};
        (void)!read(toParent[0], result, sizeof result);
        waitpid(pid, nullptr, 0);
        for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
        if (result[0] < 0) {
            state.SkipWithError("no reply");
            break;
        }
        state.counters["N_MB"] = static_cast<double>(size >> 20);
        state.counters["peak_over_N"] =
            static_cast<double>(result[1] - result[0]) * 1024.0 / static_cast<double>(size);
    }
}
BENCHMARK(BM_ReceivePeakMemory)
    ->Args({256, 0})
    ->Args({256, 1})
    ->Args({1024, 0})
    ->Args({1024, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
