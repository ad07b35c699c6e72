// Renders the chart of a fixed table in each plot style, a zoomed view and
// the whole Graph dialog to PNG files in the folder given:
//   chart_pictures OUTDIR
#include "base/settings.h"
#include "kdb/core/k.h"
#include "results/chart/chart_render.h"
#include "results/chart/dlg_graph.h"
#include "results/output_table.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>

using namespace tolvex;
using namespace kdb;

namespace {

// time: 10:00 + i minutes; px: a wave; size: a rising long with two nulls
// and an infinity; spread: a real.
K fixedTable() {
    const int n = 60;
    K time = ktn(KTime, n), px = ktn(KFloat, n), size = ktn(KLong, n), spread = ktn(KReal, n);
    for (int i = 0; i < n; ++i) {
        kI(time)[i] = 36000000 + i * 60000;
        kF(px)[i] = 100 + 20 * std::sin(i / 6.0);
        kJ(size)[i] = 40 + i + (i % 7) * 3;
        kE(spread)[i] = float(60 + 15 * std::cos(i / 4.0));
    }
    kJ(size)[10] = NullLong;
    kJ(size)[11] = NullLong;
    kJ(size)[40] = InfLong;
    K names = ktn(KSym, 4);
    kS(names)[0] = ss("time"), kS(names)[1] = ss("px"), kS(names)[2] = ss("size"),
    kS(names)[3] = ss("spread");
    K cols = ktn(KMixed, 4);
    kK(cols)[0] = time, kK(cols)[1] = px, kK(cols)[2] = size, kK(cols)[3] = spread;
    return xT(xD(names, cols));
}

bool save(const QImage &image, const QString &path) {
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: chart_pictures OUTDIR\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    QTemporaryDir home;
    settings::setBackingFile(home.filePath("settings.ini"));
    settings::setHomeFolder(home.path());

    COutputTable grid;
    K t = fixedTable();
    CResultInfo info;
    info.query = QStringLiteral("select from trades");
    grid.SetResult(t, &info);
    r0(t);

    // The dialog charts the table; each style is drawn from its model.
    CDlgGraph dialog(&grid);
    dialog.resize(1100, 600);
    dialog.show();
    QApplication::processEvents();
    if (!dialog.Chart()) return 1;
    const char *names[] = {"line", "line-circles", "circles", "bars", "hanging-bars"};
    bool ok = true;
    for (int style = 0; style < 5; ++style) {
        CChartModel &m = dialog.model();
        m.style = style;
        QImage image(800, 450, QImage::Format_RGB32);
        DrawChart(image, m, ChartDrawOptions{});
        ok = save(image,
                  QDir(out).filePath(QStringLiteral("chart-%1.png").arg(QLatin1String(names[style])))) &&
             ok;
    }
    dialog.model().style = 0;
    dialog.DrawChart();
    QApplication::processEvents();
    ok = save(dialog.grab().toImage(), QDir(out).filePath(QStringLiteral("chart-dialog.png"))) && ok;
    // A zoom on the middle of the plot.
    const PlotRect r = dialog.control()->plotRect();
    dialog.ZoomTo(QRect(QPoint(r.left + r.width() / 4, r.top + r.height() / 5),
                        QPoint(r.left + r.width() / 2, r.bottom - r.height() / 5)),
                  true);
    QApplication::processEvents();
    ok = save(dialog.control()->image(), QDir(out).filePath(QStringLiteral("chart-zoomed.png"))) && ok;
    settings::setBackingFile(QString());
    settings::setHomeFolder(QString());
    return ok ? 0 : 1;
}
