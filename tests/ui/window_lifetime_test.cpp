// Windows that run nested loops while a signal takes their data away: a
// retired window lives until its last loop has returned; context menus
// survive their owner going; the prompt service marks the asking window.
#include "ui/prompt.h"
#include "ui/window_lifetime.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QTimer>
#include <gtest/gtest.h>

using namespace tolvex;

namespace {

void flushDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(WindowLifetime, ARetiredWindowOutlivesItsLoopsAndSaysSo) {
    QPointer<QWidget> w = new QWidget;
    w->show();
    int said = 0;
    {
        const NestedLoopScope outer(w);
        {
            const NestedLoopScope inner(w); // a question asked from a menu
            RetireWindow(w, [&] { ++said; });
            RetireWindow(w, [&] { ++said; }); // once is enough
            flushDeletes();
            ASSERT_FALSE(w.isNull());
            EXPECT_TRUE(inner.windowRetired());
        }
        flushDeletes();
        ASSERT_FALSE(w.isNull()) << "the outer loop still runs";
        EXPECT_TRUE(WindowInNestedLoop(w));
    }
    EXPECT_EQ(said, 1);
    flushDeletes();
    ASSERT_FALSE(w.isNull()) << "still shown: the user reads that its data is gone";
    EXPECT_TRUE(WindowRetired(w));
    w->hide();
    flushDeletes();
    EXPECT_TRUE(w.isNull());

    // Hidden when the loop returns, or never in one: it goes at once.
    QPointer<QWidget> hidden = new QWidget;
    {
        const NestedLoopScope scope(hidden);
        RetireWindow(hidden);
    }
    flushDeletes();
    EXPECT_TRUE(hidden.isNull());
    QPointer<QWidget> idle = new QWidget;
    idle->show();
    RetireWindow(idle, [] { ADD_FAILURE() << "nothing to say outside a loop"; });
    EXPECT_FALSE(idle->isVisible());
    flushDeletes();
    EXPECT_TRUE(idle.isNull());
}

// The menu's owner is deleted while the menu runs (a pane closed by a
// signal): neither is deleted twice, and nothing counts as chosen.
TEST(WindowLifetime, AContextMenuSurvivesItsOwnerGoing) {
    for (bool heapMenu : {true, false}) {
        auto *owner = new QWidget;
        owner->show();
        QPointer<QMenu> menu = new QMenu(owner);
        QAction *item = menu->addAction(QStringLiteral("Item"));
        QTimer::singleShot(0, [owner, item] {
            item->trigger(); // chosen, then the owner goes at once
            delete owner;
        });
        if (heapMenu) {
            RunContextMenu(menu, QPoint(10, 10));
        } else {
            EXPECT_EQ(ExecMenu(menu, QPoint(10, 10)), nullptr);
        }
        EXPECT_TRUE(menu.isNull());
    }
}

// Every question and file dialog keeps its window busy while it is open,
// whoever answers it.
TEST(WindowLifetime, PromptsKeepTheAskingWindowBusy) {
    QWidget window;
    auto *child = new QWidget(&window);
    QStringList busy;
    Prompt::setHandler([&](const PromptRequest &r) {
        busy << QStringLiteral("%1:%2").arg(r.caption).arg(WindowInNestedLoop(&window));
        return PromptAnswer{};
    });
    Prompt::message(QStringLiteral("?"), QStringLiteral("message"), QMessageBox::Ok, QMessageBox::NoIcon,
                    child);
    Prompt::saveFile(QStringLiteral("save"), {}, {}, child);
    Prompt::openFile(QStringLiteral("open"), {}, {}, child);
    Prompt::openFiles(QStringLiteral("files"), {}, {}, child);
    Prompt::directory(QStringLiteral("dir"), {}, child);
    Prompt::message(QStringLiteral("?"), QStringLiteral("none"));
    Prompt::clearHandler();
    EXPECT_EQ(busy, QStringList({"message:1", "save:1", "open:1", "files:1", "dir:1", "none:0"}));
    EXPECT_FALSE(WindowInNestedLoop(&window));
}

} // namespace
