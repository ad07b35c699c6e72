// Reading settings: the query path, the renderer and the editors read them
// on every call, so a read must cost next to nothing.
#include "base/settings.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace tolvex;

namespace {
struct Store {
    QTemporaryDir dir;
    Store() {
        settings::setBackingFile(dir.filePath("settings.ini"));
        WriteSettingInt(key::QFloatPrecision, 9);
        WriteSettingString(key::DefUser, "alice");
    }
};
} // namespace

static void BM_GetSettingInt(benchmark::State &state) {
    Store s;
    for (auto _ : state) benchmark::DoNotOptimize(GetSettingInt(key::QFloatPrecision));
}
BENCHMARK(BM_GetSettingInt);

static void BM_GetSettingString(benchmark::State &state) {
    Store s;
    for (auto _ : state) benchmark::DoNotOptimize(GetSettingString(key::DefUser));
}
BENCHMARK(BM_GetSettingString);

static void BM_WriteSettingInt(benchmark::State &state) {
    Store s;
    int i = 0;
    for (auto _ : state) WriteSettingInt(key::QFloatPrecision, 1 + (i++ % 32));
}
BENCHMARK(BM_WriteSettingInt);

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
