// Serialisation and compression speed of the kdb+ layer on a realistic
// 10-million-row trade table (long, float, timestamp, symbol from 1,000 names,
// boolean), beside memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kdb/core/k.h"

using namespace kdb;

namespace {

constexpr int64_t Rows = 10'000'000;

struct Columns {
    K size, price, time, sym, flag;
};

// Trades: sizes in round lots, prices on a tick grid moving a tick or two,
// times a few milliseconds apart; `noisy` makes every price and time random
// to the last bit, which no byte-pair compressor can halve.
Columns makeColumns(int64_t rows, bool noisy = true) {
    // A fixed seed makes every run build the same columns, so results compare across runs.
    std::mt19937_64 rng(42);
    std::vector<char *> names;
    for (int i = 0; i < 1000; ++i) {
        std::string n;
        // Names have 2 to 5 letters and then the digit i % 10. For i = 5 the three letters come
        // from (35 + 18j) % 26, which is 9, 1 and 19, giving "JBT5".
        for (int j = 0, len = 2 + i % 4; j < len; ++j)
            n += static_cast<char>('A' + (i * 7 + j * 13 + j * i) % 26);
        names.push_back(ss((n + std::to_string(i % 10)).c_str()));
    }
    // Each vector has `rows` items and is filled in the loop below. The caller owns all five and
    // releases them with r0 once no table needs them.
    Columns c{ktn(KLong, rows), ktn(KFloat, rows), ktn(KTimestamp, rows), ktn(KSym, rows), ktn(KBool, rows)};
    double px = 100;
    int64_t ticks = 10000, ts = 780000000000000000LL;
    for (int64_t i = 0; i < rows; ++i) {
        if (noisy) {
            // A noisy price moves by -0.10 to +0.10 in steps of 0.01, since rng() % 21 - 10 lies
            // in -10..10. The time advances by 1,000 to 5,000,999.
            px += (static_cast<int>(rng() % 21) - 10) * 0.01;
            ts += 1000 + static_cast<int64_t>(rng() % 5000000);
        } else {
            // A plain price walks ticks by -2..+2 and divides by 100, so the starting 10000 is
            // 100.00. The time advances by 0, 1, 2 or 3 multiples of 1,000,000, which leaves
            // repeats for a compressor.
            ticks += static_cast<int>(rng() % 5) - 2;
            px = static_cast<double>(ticks) / 100;
            ts += 1000000 * static_cast<int64_t>(rng() % 4);
        }
        // Sizes run from 100 to 5,000 in steps of 100.
        kJ(c.size)[i] = 100 * static_cast<int64_t>(1 + rng() % 50);
        kF(c.price)[i] = px;
        kJ(c.time)[i] = ts;
        kS(c.sym)[i] = names[rng() % names.size()];
        kG(c.flag)[i] = rng() & 1;
    }
    return c;
}

// Each column gets r1, so the table holds its own reference while the caller's Columns stay valid.
// This lets `table` and `fixed` share the same vectors.
K tableOf(std::initializer_list<std::pair<const char *, K>> cols) {
    K names = ktn(KSym, 0), values = ktn(KMixed, 0);
    for (auto &[n, v] : cols) {
        js(&names, ss(n));
        jk(&values, r1(v));
    }
    return xT(xD(names, values));
}

// Built once by data() and shared by every benchmark, so no timed loop pays for building it.
struct Data {
    Columns cols;
    K table = nullptr;   // all five columns
    K fixed = nullptr;   // the fixed-width columns only
    K symbols = nullptr; // the symbol column alone
    // The b9 encodings of table, fixed and symbols, in that order, which the decode and memcpy
    // benchmarks read.
    K tableMsg = nullptr, fixedMsg = nullptr, symMsg = nullptr;
    std::vector<uint8_t> fixedMsgBig; // the fixed-width table from a big-endian sender
    std::vector<uint8_t> realistic;   // 1M-row table for compression
    // The result of compressMessage on `realistic`. BM_Decompress treats an empty value as a
    // message that did not compress.
    std::string realisticPacked;
};

// Appends the low `width` bytes of v, most significant first. For example, putBig(o, 4, 4) appends
// 0, 0, 0, 4.
void putBig(std::vector<uint8_t> &o, uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i) o.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The fixed-width table message as a big-endian sender writes it.
std::vector<uint8_t> bigEndianFixed(const Columns &c) {
    std::vector<uint8_t> o = {0, 0, 0, 0, 0, 0, 0, 0, 98, 0, 99, 11, 0};
    const char *names[] = {"size", "price", "time", "flag"};
    // The column-name count, four, followed by each name with its terminating zero.
    putBig(o, 4, 4);
    for (const char *n : names) o.insert(o.end(), n, n + std::strlen(n) + 1);
    o.insert(o.end(), {0, 0});
    // The count of column vectors, four, matching the names.
    putBig(o, 4, 4);
    for (K v : {c.size, c.price, c.time, c.flag}) {
        // Each column is written as its type byte, a zero byte, its count in big-endian order, and
        // then its items.
        o.push_back(static_cast<uint8_t>(v->t));
        o.push_back(0);
        putBig(o, static_cast<uint64_t>(v->n), 4);
        size_t w = itemSize(v->t);
        size_t at = o.size();
        o.resize(at + static_cast<size_t>(v->n) * w);
        for (int64_t i = 0; i < v->n; ++i) {
            uint64_t x = 0;
            std::memcpy(&x, kG(v) + i * w, w);
            // Item i's bytes are written top byte first. For w = 8, byte b gets x >> (8 * (7 -
            // b)), so b = 0 takes bits 56 to 63.
            for (size_t b = 0; b < w; ++b) o[at + i * w + b] = static_cast<uint8_t>(x >> (8 * (w - 1 - b)));
        }
    }
    // The header is filled in last, because the length is known only once every column is written.
    uint64_t n = o.size();
    o[3] = static_cast<uint8_t>(n >> 32);
    o[4] = static_cast<uint8_t>(n >> 24), o[5] = static_cast<uint8_t>(n >> 16),
    o[6] = static_cast<uint8_t>(n >> 8), o[7] = static_cast<uint8_t>(n);
    return o;
}

// The static pointer is built on first use and never freed. Benchmarks call data() while
// evaluating their arguments, before their timed loop starts.
Data &data() {
    static Data *d = [] {
        auto *d = new Data;
        d->cols = makeColumns(Rows);
        Columns &c = d->cols;
        d->table = tableOf(
            {{"size", c.size}, {"price", c.price}, {"time", c.time}, {"sym", c.sym}, {"flag", c.flag}});
        d->fixed = tableOf({{"size", c.size}, {"price", c.price}, {"time", c.time}, {"flag", c.flag}});
        d->symbols = r1(c.sym);
        d->tableMsg = b9(3, d->table);
        d->fixedMsg = b9(3, d->fixed);
        d->symMsg = b9(3, d->symbols);
        d->fixedMsgBig = bigEndianFixed(c);
        // One million non-noisy rows, whose prices and times repeat enough to compress.
        Columns small = makeColumns(1'000'000, false);
        K t = tableOf({{"size", small.size},
                       {"price", small.price},
                       {"time", small.time},
                       {"sym", small.sym},
                       {"flag", small.flag}});
        K m = b9(3, t);
        d->realistic.assign(kG(m), kG(m) + m->n);
        // Compressed once here, so BM_Decompress times decompression alone.
        d->realisticPacked = compressMessage(d->realistic.data(), d->realistic.size());
        r0(m);
        r0(t);
        // The table t and message m are already released, so dropping the columns' references here
        // frees the small data.
        for (K v : {small.size, small.price, small.time, small.sym, small.flag}) r0(v);
        return d;
    }();
    return *d;
}

// Decodes the same bytes each iteration and releases the result. The throughput is iterations × n
// input bytes.
void decode(benchmark::State &state, const uint8_t *p, size_t n) {
    for (auto _ : state) {
        K x = d9(p, n);
        if (x->t == KError) state.SkipWithError(x->s);
        benchmark::DoNotOptimize(x);
        r0(x);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

void encode(benchmark::State &state, K x) {
    // Every iteration encodes the same x, so the size from the last one stands for all of them.
    int64_t bytes = 0;
    for (auto _ : state) {
        K b = b9(3, x);
        bytes = b->n;
        benchmark::DoNotOptimize(b);
        r0(b);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}

// memcpy of the same bytes into fresh memory (what a decoder has to do at
// least) and into memory touched before.
void copyFresh(benchmark::State &state, const uint8_t *p, size_t n) {
    for (auto _ : state) {
        // A buffer is allocated per iteration, so each copy writes memory not touched before.
        // copyWarm reuses one buffer to show the difference.
        void *dst = std::malloc(n);
        std::memcpy(dst, p, n);
        benchmark::DoNotOptimize(dst);
        // ClobberMemory keeps the copy from being dropped as unused before free.
        benchmark::ClobberMemory();
        std::free(dst);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

void copyWarm(benchmark::State &state, const uint8_t *p, size_t n) {
    std::vector<uint8_t> dst(n);
    for (auto _ : state) {
        std::memcpy(dst.data(), p, n);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

void BM_d9_Table(benchmark::State &s) {
    decode(s, kG(data().tableMsg), data().tableMsg->n);
}
void BM_d9_FixedColumns(benchmark::State &s) {
    decode(s, kG(data().fixedMsg), data().fixedMsg->n);
}
void BM_d9_FixedColumnsBigEndian(benchmark::State &s) {
    decode(s, data().fixedMsgBig.data(), data().fixedMsgBig.size());
}
void BM_d9_SymbolColumn(benchmark::State &s) {
    decode(s, kG(data().symMsg), data().symMsg->n);
}
void BM_memcpyFresh_Table(benchmark::State &s) {
    copyFresh(s, kG(data().tableMsg), data().tableMsg->n);
}
void BM_memcpyFresh_FixedColumns(benchmark::State &s) {
    copyFresh(s, kG(data().fixedMsg), data().fixedMsg->n);
}
void BM_memcpyWarm_FixedColumns(benchmark::State &s) {
    copyWarm(s, kG(data().fixedMsg), data().fixedMsg->n);
}
void BM_b9_Table(benchmark::State &s) {
    encode(s, data().table);
}
void BM_b9_FixedColumns(benchmark::State &s) {
    encode(s, data().fixed);
}
void BM_b9_SymbolColumn(benchmark::State &s) {
    encode(s, data().symbols);
}

void BM_Decompress(benchmark::State &state) {
    const std::string &c = data().realisticPacked;
    if (c.empty()) {
        state.SkipWithError("table message did not compress");
        return;
    }
    // `out` is reused across iterations, and after the loop its size is the decompressed length
    // that the byte count uses.
    std::string out;
    for (auto _ : state) {
        bool ok = decompressMessage(reinterpret_cast<const uint8_t *>(c.data()), c.size(), out);
        if (!ok) state.SkipWithError("corrupt");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(out.size()));
}

void BM_Compress(benchmark::State &state) {
    const std::vector<uint8_t> &m = data().realistic;
    size_t packed = 0;
    for (auto _ : state) {
        std::string c = compressMessage(m.data(), m.size());
        packed = c.size();
        benchmark::DoNotOptimize(c.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(m.size()));
    // The ratio is input over packed size: 40 MB packed into 10 MB gives 4.0. It is 0 when no
    // iteration ran or the packed result was empty.
    state.counters["ratio"] = packed ? static_cast<double>(m.size()) / static_cast<double>(packed) : 0;
    // Megabytes here are decimal (1e6 bytes), unlike the binary MB used by the other benchmark
    // files.
    state.counters["in_MB"] = static_cast<double>(m.size()) / 1e6;
}

} // namespace

// Benchmarks run in registration order: the fixed-width cases first, with memcpy ahead of decoding
// as the baseline.
BENCHMARK(BM_memcpyWarm_FixedColumns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_memcpyFresh_FixedColumns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_d9_FixedColumns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_d9_FixedColumnsBigEndian)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_b9_FixedColumns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_d9_SymbolColumn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_b9_SymbolColumn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_memcpyFresh_Table)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_d9_Table)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_b9_Table)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Compress)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
