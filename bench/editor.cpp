// The q editor on a big script: opening and colouring a 2 MB script of
// 50,000 lines, and the time from a keystroke to its colours in it (typing
// delay 0, so that the keystroke is processed and recoloured at once).
#include "base/settings.h"
#include "editor/korvane_doc.h"
#include "editor/korvane_view.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QTemporaryDir>

using namespace tolvex;

namespace {

struct NullHost : EditorHost {
    bool IsConnected() const override { return false; }
    QString ActiveConnectionString() const override { return {}; }
    void RunQuery(const QString &, int, bool) override {}
    bool LogQuery(const QString &, const QString &, const QString &) override { return true; }
    void ConnectToServer(const QString &) override {}
    void OpenFiles(const QStringList &) override {}
};

// 50,000 lines of realistic q, about 2 MB.
QByteArray Script() {
    static const char *lines[] = {
        "/ trade analytics: volume weighted prices by symbol and minute",
        "trade:([] time:`time$(); sym:`symbol$(); price:`float$(); size:`long$())",
        "vwap:{[t;s] select vwap:size wavg price by sym, 1 xbar time.minute from t where sym in s}",
        "quote:update mid:0.5*bid+ask from quote where not null bid; / mid price",
        "f:{[x;y] $[x>y; x-y; y-x]} each 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17",
        "msg:\"order \",string[id],\" filled at \",string price; .log.info msg",
        "dates:2024.01.15 2024.01.16 2024.01.17; ts:2024.01.15D10:00:00.000000000",
        "flags:0101b; bytes:0x1f2e; n:0Nj; w:0w; r:1.5e; h:12h; m:2024.01m",
    };
    QByteArray out;
    out.reserve(2 << 20);
    for (int i = 0; i < 50000; ++i) {
        out += lines[i % 8];
        out += '\n';
    }
    return out;
}

QString ScriptFile() {
    static QTemporaryDir dir;
    static QString path;
    if (path.isEmpty()) {
        path = dir.filePath(QStringLiteral("big.q"));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(Script());
    }
    return path;
}

void Setup() {
    static QTemporaryDir home;
    settings::setBackingFile(home.filePath(QStringLiteral("settings.ini")));
    settings::setHomeFolder(home.path());
    WriteSettingInt(key::TypingDelayMS, 0);
}

void BM_OpenAndColour2MB(benchmark::State &state) {
    Setup();
    NullHost host;
    const QString path = ScriptFile();
    for (auto _ : state) {
        CKorvaneView view(&host);
        auto *doc = new CKorvaneDoc(&view);
        QString why;
        if (!doc->load(path, &why)) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(view.text().size());
    }
    state.SetBytesProcessed(state.iterations() * QFileInfo(path).size());
}
BENCHMARK(BM_OpenAndColour2MB)->Unit(benchmark::kMillisecond)->Iterations(5);

// One key typed at a line of the script (start, middle or end), then
// removed again, each processed and recoloured before the next.
void BM_KeystrokeToColours(benchmark::State &state) {
    Setup();
    NullHost host;
    CKorvaneView view(&host);
    view.resize(800, 600);
    view.show();
    auto *doc = new CKorvaneDoc(&view);
    doc->load(ScriptFile(), nullptr);
    view.goToLine(int(state.range(0)));
    QTextCursor c = view.textCursor();
    c.movePosition(QTextCursor::EndOfBlock);
    view.setTextCursor(c);
    QKeyEvent type(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    QKeyEvent erase(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    bool typed = false;
    for (auto _ : state) {
        QApplication::sendEvent(&view, typed ? &erase : &type);
        typed = !typed;
    }
    if (view.undoList().empty()) state.SkipWithError("keys were not processed");
}
BENCHMARK(BM_KeystrokeToColours)->Arg(1)->Arg(25000)->Arg(49990)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
