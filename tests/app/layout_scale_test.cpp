// The first start on a screen scaled by 1.5 (QT_SCALE_FACTOR, set before the
// application starts): the editor keeps at least half of the window's
// width; View > Reset Layout brings the panes back as on the first start
// after the user moved them.
#include "app/main_frame.h"

#include "support/temp_home.h"

#include <QApplication>
#include <QDockWidget>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

using namespace tolvex;

namespace {

// Before main makes the application.
const bool scaled = [] {
    qputenv("QT_SCALE_FACTOR", "1.5");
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
