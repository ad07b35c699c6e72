// K value text rendering: the cost of a character limit follows the limit,
// and whole long and float vectors render at tens of millions of items a
// second.
#include "kdb/format_k.h"
#include "kdb/render_settings.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <random>

using namespace kdb;

namespace {

// Vectors are built once per size and kept for the whole run.
K longVector(int64_t n) {
    static std::map<int64_t, K> cache;
    K &x = cache[n];
    if (!x) {
        x = ktn(KLong, n);
        std::mt19937_64 rng(1);
        for (int64_t i = 0; i < n; ++i) kJ(x)[i] = int64_t(rng() % 10'000'000);
    }
    return x;
}

// Prices with two decimals, and arbitrary doubles that need all 7 digits.
K floatVector(int64_t n, bool prices) {
    static std::map<std::pair<int64_t, bool>, K> cache;
    K &x = cache[{n, prices}];
    if (!x) {
        x = ktn(KFloat, n);
        std::mt19937_64 rng(2);
        std::uniform_real_distribution<double> d(0, 1000);
        for (int64_t i = 0; i < n; ++i) kF(x)[i] = prices ? std::round(d(rng) * 100) / 100 : d(rng);
    }
    return x;
}

void BM_LongVectorWithLimit(benchmark::State &state) {
    K x = longVector(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(tolvex::FormatK(x, {.limit = 5000}));
    state.SetLabel("limit 5000");
}
BENCHMARK(BM_LongVectorWithLimit)->Arg(10'000)->Arg(100'000'000)->Unit(benchmark::kMicrosecond);

void BM_LongVectorWhole(benchmark::State &state) {
    K x = longVector(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(tolvex::FormatK(x));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LongVectorWhole)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);

void BM_FloatVectorWhole(benchmark::State &state) {
    K x = floatVector(state.range(0), state.range(1) != 0);
    for (auto _ : state) benchmark::DoNotOptimize(tolvex::FormatK(x));
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetLabel(state.range(1) ? "prices" : "7 significant digits");
}
BENCHMARK(BM_FloatVectorWhole)
    ->Args({1'000'000, 1})
    ->Args({1'000'000, 0})
    ->Args({10'000'000, 1})
    ->Args({10'000'000, 0})
    ->Unit(benchmark::kMillisecond);

void BM_GridCells(benchmark::State &state) {
    K x = floatVector(1'000'000, true);
    int64_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(tolvex::FormatK(x, {.element = i, .limit = 150}));
        i = (i + 1) % 1'000'000;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GridCells);

} // namespace

BENCHMARK_MAIN();
