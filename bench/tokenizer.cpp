// q tokenizer throughput, and the recolouring work after one keystroke in a
// 2 MB script.
#include "ui/q_tokenizer.h"
#include "ui/syntax_highlighting.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <cstdlib>

using namespace tolvex;

namespace {

QString Script(qsizetype bytes) {
    const QString chunk =
        QStringLiteral("/ trade analytics\n"
                       "\\l utils.q\n"
                       "trade:([] time:`time$(); sym:`symbol$(); price:`float$(); size:`long$())\n"
                       "vwap:{[t;s] select vwap:size wavg price by sym from t where sym in s}  / per symbol\n"
                       "bars:{[t;n] select o:first price,h:max price,l:min price,c:last price by n xbar "
                       "time.minute from t}\n"
                       "msg:\"he said \\\"hi\\\" /not a comment\"\n"
                       "path:`:/data/hdb; x:0Nj; y:2024.01.15D10:00:00.000000000p; z:0x1f2e; b:101b\n"
                       "f:{x+/y}; g:{x +/ y}; h:{raze each x} \t/ tab comment\n"
                       "upd:{[t;d] t insert d; if[count d; .u.pub[t;d]]}\n"
                       ".z.ts:{[x] -1 string .z.p; e:12.5e; m:2024.01m; u:12:30u}\n");
    QString s;
    s.reserve(bytes + chunk.size());
    while (s.size() < bytes) s += chunk;
    return s;
}

void BM_TokenizeFull(benchmark::State &state) {
    const QString text = Script(state.range(0));
    std::vector<QTokenRegion> out;
    for (auto _ : state) {
        out.clear();
        QTokenizer(text, out).ColorText(-1, -1);
        benchmark::DoNotOptimize(out.data());
    }
    // Bytes of q source (one byte per character of this ASCII script).
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size());
    state.counters["regions"] = double(out.size());
}
BENCHMARK(BM_TokenizeFull)->Arg(2 << 20)->Unit(benchmark::kMillisecond);

// One keystroke in the middle of a 2 MB script in a real editor widget:
// the layer follows the edit, then the window is computed, scanned and
// drawn (algorithm of the editor's recolouring after an edit).
void BM_KeystrokeRecolor2MB(benchmark::State &state) {
    QPlainTextEdit edit;
    edit.setPlainText(Script(2 << 20));
    QString previous = FullRecolor(&edit, true);
    const int at = int(previous.size() / 2);
    int i = 0;
    for (auto _ : state) {
        QTextCursor c(edit.document());
        c.setPosition(at);
        if (i++ & 1)
            c.deleteChar();
        else
            c.insertText(QStringLiteral("q"));
        previous = RecolorAfterEdit(&edit, previous);
    }
}
BENCHMARK(BM_KeystrokeRecolor2MB)->Unit(benchmark::kMillisecond);

// The same without the widget: window and windowed scan alone.
void BM_KeystrokeWindowScan2MB(benchmark::State &state) {
    QString o = Script(2 << 20), n = o;
    n.insert(n.size() / 2, u'q');
    std::vector<QTokenRegion> out;
    for (auto _ : state) {
        const RecolorWindow w = ComputeRecolorWindow(o, n);
        out.clear();
        QTokenizer(n, out).ColorText(w.from, w.to);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_KeystrokeWindowScan2MB)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
