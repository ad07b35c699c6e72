// The first start on a screen scaled by 1.5 (QT_SCALE_FACTOR, set before the
// application starts): the editor keeps at least half of the window's
// width; View > Reset Layout brings the panes back as on the first start
// after the user moved them.
#include "app/main_frame.h"

#include "support/temp_home.h"

#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QTemporaryFile>
#include <QTest>

#include <gtest/gtest.h>

using namespace tolvex;

namespace {

// Before main makes the application: a screen of 1600 x 1000 pixels shown
// at 1.5 (about 1066 x 666 logical pixels).
const bool scaled = [] {
    qputenv("QT_SCALE_FACTOR", "1.5");
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.isEmpty() || platform == "offscreen") {
        static QTemporaryFile config(QDir::tempPath() + QStringLiteral("/tolvex-screen-XXXXXX.json"));
        if (config.open()) {
            config.write(R"({"screens": [{"name": "wide", "x": 0, "y": 0, "width": 1600, "height": 1000,)"
                         R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
            config.flush();
            qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config.fileName()));
        }
    }
    return true;
}();

int editorWidth(CMainFrame &frame) {
    return frame.centralWidget()->width();
}

} // namespace

TEST(LayoutAtScale, TheEditorKeepsHalfTheWindowAndResetLayoutRestoresIt) {
    ASSERT_TRUE(scaled);
    test::TempHome home;
    QFile f(home.file("Servers.cfg"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    CMainFrame frame;
    frame.RestoreWorkspace(); // nothing saved: the first start
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    QTest::qWait(50);
    EXPECT_DOUBLE_EQ(frame.devicePixelRatio(), 1.5);
    EXPECT_GT(frame.width(), 1000);
    EXPECT_GE(editorWidth(frame) * 2, frame.width())
        << "editor " << editorWidth(frame) << " of " << frame.width();

    // The user widens a side pane and floats another.
    QList<QDockWidget *> left, right;
    for (QDockWidget *d : frame.Docks()) {
        if (frame.dockWidgetArea(d) == Qt::LeftDockWidgetArea) left << d;
        if (frame.dockWidgetArea(d) == Qt::RightDockWidgetArea) right << d;
    }
    ASSERT_FALSE(left.isEmpty());
    ASSERT_FALSE(right.isEmpty());
    frame.resizeDocks({left.first()}, {frame.width() * 2 / 3}, Qt::Horizontal);
    right.first()->setFloating(true);
    QTest::qWait(50);
    ASSERT_LT(editorWidth(frame) * 2, frame.width());

    ASSERT_TRUE(frame.workbench().commands().trigger(QStringLiteral("ResetLayout")));
    QTest::qWait(50);
    EXPECT_FALSE(right.first()->isFloating());
    EXPECT_EQ(frame.dockWidgetArea(right.first()), Qt::RightDockWidgetArea);
    EXPECT_GE(editorWidth(frame) * 2, frame.width())
        << "editor " << editorWidth(frame) << " of " << frame.width();
}
