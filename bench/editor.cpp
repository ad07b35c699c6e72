// The q editor on a big script: opening and colouring a 2 MB script of
// 50,000 lines, and the time from a keystroke to its colours in it (typing
// delay 0, so that the keystroke is processed and recoloured at once).
// Then the scripts that used to freeze the window: one line of 1 MB and a
// script of 60,000 lines and 20 MB, opened in a shown editor (time to the
// first paint, and the longest turn of the event loop while the rest is
// coloured), and a keystroke at the end of the long line, painted.
#include "base/settings.h"
#include "editor/korvane_doc.h"
#include "editor/korvane_view.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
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
        while (view.loadingText()) QApplication::processEvents(); // a big file goes in by slices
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
    while (view.loadingText()) QApplication::processEvents();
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

// One line of generated data, about 1 MB, as a pasted reply looks.
QByteArray LongLine() {
    QByteArray out = "data:(";
    for (int i = 0; out.size() < 1000000; ++i) {
        switch (i % 6) {
        case 0:
            out += "`sym" + QByteArray::number(i);
            break;
        case 1:
            out += QByteArray::number(i) + ".25";
            break;
        case 2:
            out += "\"str " + QByteArray::number(i) + "\"";
            break;
        case 3:
            out += QByteArray::number(i) + "j";
            break;
        case 4:
            out += "2024.01.15D10:00:00";
            break;
        default:
            out += "f[" + QByteArray::number(i) + ";x]";
            break;
        }
        out += ';';
    }
    out += "0)\n";
    return out;
}

// 60,000 lines of about 340 characters: 20 MB.
QByteArray Script20MB() {
    QByteArray line =
        "vwap:{[t;s] select vwap:size wavg price by sym, 1 xbar time.minute from t where sym in s}";
    while (line.size() < 330) line += " ; msg:\"order \",string[id],\" filled\"; / note";
    QByteArray out;
    out.reserve(60000 * (line.size() + 1));
    for (int i = 0; i < 60000; ++i) out += line + '\n';
    return out;
}

QString File(const char *name, QByteArray (*make)()) {
    static QTemporaryDir dir;
    const QString path = dir.filePath(QString::fromLatin1(name));
    if (!QFileInfo::exists(path)) {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(make());
    }
    return path;
}

// Opens the file in a shown editor: the time to the first paint, then the
// longest single turn of the event loop until the whole text is in (a big
// file goes in by slices) and coloured, and the time until then.
void OpenShown(benchmark::State &state, const QString &path) {
    Setup();
    NullHost host;
    double longest = 0, firstPaint = 0, whole = 0;
    for (auto _ : state) {
        QElapsedTimer total;
        total.start();
        QElapsedTimer clock;
        clock.start();
        CKorvaneView view(&host);
        view.resize(1000, 700);
        view.show();
        auto *doc = new CKorvaneDoc(&view);
        if (!doc->load(path, nullptr)) state.SkipWithError("load failed");
        view.viewport()->repaint();
        const double paint = double(clock.nsecsElapsed()) / 1e6;
        firstPaint = std::max(firstPaint, paint);
        longest = std::max(longest, paint);
        while (view.loadingText() || view.colouringPending()) {
            clock.restart();
            QApplication::processEvents();
            longest = std::max(longest, double(clock.nsecsElapsed()) / 1e6);
        }
        whole = std::max(whole, double(total.nsecsElapsed()) / 1e6);
    }
    state.counters["all_in_and_coloured_ms"] = whole;
    state.counters["first_paint_ms"] = firstPaint;
    state.counters["longest_stall_ms"] = longest;
}

void BM_OpenOneLineOf1MB(benchmark::State &state) {
    OpenShown(state, File("long.q", LongLine));
}
BENCHMARK(BM_OpenOneLineOf1MB)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Open20MB(benchmark::State &state) {
    OpenShown(state, File("big20.q", Script20MB));
}
BENCHMARK(BM_Open20MB)->Unit(benchmark::kMillisecond)->Iterations(3);

// A key typed at the end of the 1 MB line and removed again, each processed,
// recoloured and painted before the next.
void BM_KeystrokeAtEndOfLongLine(benchmark::State &state) {
    Setup();
    NullHost host;
    CKorvaneView view(&host);
    view.resize(1000, 700);
    view.show();
    auto *doc = new CKorvaneDoc(&view);
    doc->load(File("long.q", LongLine), nullptr);
    while (view.loadingText() || view.colouringPending()) QApplication::processEvents();
    QTextCursor c = view.textCursor();
    c.movePosition(QTextCursor::End);
    c.movePosition(QTextCursor::PreviousCharacter);
    view.setTextCursor(c);
    QApplication::processEvents();
    QKeyEvent type(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    QKeyEvent erase(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    bool typed = false;
    for (auto _ : state) {
        QApplication::sendEvent(&view, typed ? &erase : &type);
        view.viewport()->repaint();
        typed = !typed;
    }
    if (view.undoList().empty()) state.SkipWithError("keys were not processed");
}
BENCHMARK(BM_KeystrokeAtEndOfLongLine)->Unit(benchmark::kMillisecond);

// A key typed at the end of the 20 MB script and removed again, each
// processed, recoloured and painted before the next; the first key (which
// used to be the slowest) is reported on its own.
void BM_KeystrokeAtEndOf20MB(benchmark::State &state) {
    Setup();
    NullHost host;
    CKorvaneView view(&host);
    view.resize(1000, 700);
    view.show();
    auto *doc = new CKorvaneDoc(&view);
    doc->load(File("big20.q", Script20MB), nullptr);
    while (view.loadingText() || view.colouringPending()) QApplication::processEvents();
    QTextCursor c = view.textCursor();
    c.movePosition(QTextCursor::End);
    c.movePosition(QTextCursor::PreviousCharacter);
    view.setTextCursor(c);
    view.ensureCursorVisible();
    QApplication::processEvents();
    QKeyEvent type(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    QKeyEvent erase(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    bool typed = false;
    double first = -1, longest = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        QApplication::sendEvent(&view, typed ? &erase : &type);
        view.viewport()->repaint();
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        if (first < 0) first = ms;
        longest = std::max(longest, ms);
        typed = !typed;
    }
    state.counters["first_key_ms"] = first;
    state.counters["longest_key_ms"] = longest;
    if (view.undoList().empty()) state.SkipWithError("keys were not processed");
}
BENCHMARK(BM_KeystrokeAtEndOf20MB)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
