// Results on their way to the screen and back from disk:
//  - loading a binary result file of a trade table (CQHelper::LoadBinary
//    and the console text), at 1 and 10 million rows, in bytes a second;
//  - `tolvexq --load` of the 10-million-row file as a whole program run;
//  - ResultText of a 100-million-item long vector, with the text limit that
//    keeps it bounded, and once without it for comparison.
// The files go to a temporary folder that is removed at the end.
#include "kdb/cq_helper.h"
#include "kdb/format_k.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <map>
#include <memory>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace kdb;
using tolvex::CQHelper;

namespace {

QTemporaryDir &scratch() {
    static QTemporaryDir dir;
    return dir;
}

// ([] time; sym; price; size) with n rows, saved once per size.
QString tableFile(int64_t n) {
    static std::map<int64_t, QString> files;
    QString &path = files[n];
    if (!path.isEmpty()) return path;
    const char *names[] = {"AAPL", "MSFT", "IBM", "GOOG", "AMZN", "KX", "TSLA", "NVDA"};
    K time = ktn(KTimestamp, n), sym = ktn(KSym, n), price = ktn(KFloat, n), size = ktn(KLong, n);
    std::mt19937_64 rng(7);
    for (int64_t i = 0; i < n; ++i) {
        kJ(time)[i] = 800'000'000'000'000'000 + i * 1000;
        kS(sym)[i] = ss(names[rng() % 8]);
        kF(price)[i] = 100 + double(rng() % 10'000) / 100;
        kJ(size)[i] = int64_t(rng() % 1000) * 100;
    }
    K names4 = ktn(KSym, 4);
    const char *cols[] = {"time", "sym", "price", "size"};
    for (int i = 0; i < 4; ++i) kS(names4)[i] = ss(cols[i]);
    K t = xT(xD(names4, knk(4, time, sym, price, size)));
    path = scratch().filePath(QStringLiteral("trades_%1.bin").arg(n));
    if (!CQHelper::SaveBinary(path, t)) path.clear();
    r0(t);
    return path;
}

void BM_LoadBinaryTable(benchmark::State &state) {
    const QString path = tableFile(state.range(0));
    if (path.isEmpty()) return state.SkipWithError("cannot write the table file");
    const int64_t bytes = QFileInfo(path).size();
    for (auto _ : state) {
        CQHelper h;
        if (!h.LoadBinary(path)) return state.SkipWithError("load failed");
        benchmark::DoNotOptimize(h.ResultText(true));
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["file_MB"] = double(bytes) / 1e6;
}
BENCHMARK(BM_LoadBinaryTable)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);

// The built program beside this benchmark (build/src/tolvexq), or $TOLVEXQ.
QString tolvexqPath() {
    if (const char *env = getenv("TOLVEXQ")) return QString::fromLocal8Bit(env);
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return QString();
    self[n] = 0;
    return QFileInfo(QString::fromLocal8Bit(self)).absoluteDir().filePath(QStringLiteral("../src/tolvexq"));
}

int runQuietly(const QString &program, const QStringList &args) {
    std::vector<QByteArray> storage{program.toLocal8Bit()};
    for (const QString &a : args) storage.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &b : storage) argv.push_back(b.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_TolvexqLoad(benchmark::State &state) {
    const QString program = tolvexqPath();
    if (!QFileInfo(program).isExecutable()) return state.SkipWithError("tolvexq not built");
    const QString path = tableFile(state.range(0));
    const int64_t bytes = QFileInfo(path).size();
    const QStringList args{QStringLiteral("--homedir:") + scratch().path(), QStringLiteral("--load"), path};
    for (auto _ : state)
        if (runQuietly(program, args) != 0) return state.SkipWithError("tolvexq --load failed");
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["file_MB"] = double(bytes) / 1e6;
}
BENCHMARK(BM_TolvexqLoad)->Arg(10'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A CQHelper holding 0 1 2 ... n-1, loaded from a file once per size.
CQHelper &longVectorResult(int64_t n) {
    static std::map<int64_t, std::unique_ptr<CQHelper>> held;
    auto &h = held[n];
    if (!h) {
        K x = ktn(KLong, n);
        for (int64_t i = 0; i < n; ++i) kJ(x)[i] = i;
        const QString path = scratch().filePath(QStringLiteral("longs_%1.bin").arg(n));
        h = std::make_unique<CQHelper>();
        if (CQHelper::SaveBinary(path, x)) h->LoadBinary(path);
        QFile::remove(path);
        r0(x);
    }
    return *h;
}

void BM_ResultTextLongVector(benchmark::State &state) {
    CQHelper &h = longVectorResult(state.range(0));
    if (!h.LastResult().get()) return state.SkipWithError("no vector");
    int64_t chars = 0;
    for (auto _ : state) {
        const QString text = h.ResultText(true);
        chars = text.size();
        benchmark::DoNotOptimize(text.constData());
    }
    state.counters["text_Mchars"] = double(chars) / 1e6;
    state.SetLabel(chars >= CQHelper::ResultTextLimit ? "cut at ResultTextLimit" : "whole");
}
BENCHMARK(BM_ResultTextLongVector)->Arg(1'000'000)->Arg(100'000'000)->Unit(benchmark::kMillisecond);

// What the limit saves: the same vector rendered whole.
void BM_WholeTextLongVector(benchmark::State &state) {
    CQHelper &h = longVectorResult(state.range(0));
    if (!h.LastResult().get()) return state.SkipWithError("no vector");
    int64_t chars = 0;
    for (auto _ : state) {
        const QString text = tolvex::FormatK(h.LastResult().get(), {.console = true});
        chars = text.size();
        benchmark::DoNotOptimize(text.constData());
    }
    state.counters["text_Mchars"] = double(chars) / 1e6;
}
BENCHMARK(BM_WholeTextLongVector)->Arg(100'000'000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
