// Comparing two keyed tables of N rows (`id` long key; a symbol, a float and
// a long column): the second table has every 100th row changed, every
// 1000th row missing and as many rows of its own. Reported: rows per second
// and the counts found (so a wrong comparison shows in the figures).
#include "kdb/core/k.h"
#include "kdb/result_compare.h"

#include <benchmark/benchmark.h>

#include <cstdio>

using namespace tolvex;
using namespace kdb;

namespace {

K makeTable(int64_t n, bool second) {
    const int64_t rows = n;
    K id = ktn(KLong, rows);
    K sym = ktn(KSym, rows);
    K px = ktn(KFloat, rows);
    K qty = ktn(KLong, rows);
    char *names[16];
    for (int i = 0; i < 16; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "S%d", i);
        names[i] = ss(name);
    }
    for (int64_t i = 0; i < rows; ++i) {
        // The second table drops every 1000th key and adds one past the end
        // in its place.
        kJ(id)[i] = second && i % 1000 == 0 ? n + i : i;
        kS(sym)[i] = names[i % 16];
        kF(px)[i] = 100.0 + static_cast<double>(i % 977) / 8;
        kJ(qty)[i] = second && i % 100 == 1 ? i + 1 : i;
    }
    auto cols = [](std::initializer_list<const char *> names, std::initializer_list<K> columns) {
        K n = ktn(KSym, static_cast<int64_t>(names.size()));
        K c = ktn(KMixed, static_cast<int64_t>(columns.size()));
        int64_t i = 0;
        for (const char *name : names) kS(n)[i++] = ss(name);
        i = 0;
        for (K col : columns) kK(c)[i++] = col;
        return xT(xD(n, c));
    };
    return xD(cols({"id"}, {id}), cols({"sym", "px", "qty"}, {sym, px, qty}));
}

void BM_CompareKeyedTables(benchmark::State &state) {
    const int64_t n = state.range(0);
    K a = makeTable(n, false);
    K b = makeTable(n, true);
    CompareOutcome o;
    for (auto _ : state) {
        o = CompareResults(a, b);
        benchmark::DoNotOptimize(o.same);
    }
    state.counters["rows_per_s"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["only_first"] = static_cast<double>(o.onlyFirst.size());
    state.counters["only_second"] = static_cast<double>(o.onlySecond.size());
    state.counters["changed"] = static_cast<double>(o.changed.size());
    r0(a);
    r0(b);
}
BENCHMARK(BM_CompareKeyedTables)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
