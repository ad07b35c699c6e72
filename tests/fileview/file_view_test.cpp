// The File View on real files in a temporary folder: which double clicks
// open a script, the paths handed over (spaces, non-ASCII names, upper-case
// ".Q"), LastTreePath, the stand-in of "--dummyfileview", and the start-up
// check of LastTreePath on a thread of its own.
#include "base/settings.h"
#include "fileview/file_view.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

#include <future>

using namespace tolvex;

namespace {

void touch(const QString &path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write("1+1\n");
}

// The item of a path once its folder has been listed by the model's thread.
QModelIndex loadedIndex(CFileView &view, const QString &path) {
    view.ShowPath(path, false);
    QFileSystemModel *m = view.model();
    QModelIndex i;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            i = m->index(path);
            return i.isValid() && m->rowCount(i.parent()) > 0 && !m->fileInfo(i).fileName().isEmpty();
        },
        5000));
    return i;
}

} // namespace

TEST(FileView, QScriptNames) {
    const struct {
        const char *path;
        bool script;
    } cases[] = {
        {"/work/init.q", true},     {"/work/INIT.Q", true},      {"/work/a b/ü.Q", true},
        {"/work/notes.txt", false}, {"/work/lib.k", false},      {"/work/init.qq", false},
        {"/work/q", false},         {"/work/init.q.bak", false},
    };
    for (const auto &c : cases) EXPECT_EQ(IsQScriptPath(QString::fromUtf8(c.path)), c.script) << c.path;
}

TEST(FileView, DoubleClickOpensQScriptsByTheirRealPath) {
    test::TempHome home;
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("my scripts ñ"));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/tables.q"))); // a folder named like a script
    const QString scripts[] = {folder + QStringLiteral("/init.q"), folder + QStringLiteral("/LOAD DATA.Q"),
                               folder + QStringLiteral("/données 日本.q")};
    const QString others[] = {folder + QStringLiteral("/notes.txt"), folder + QStringLiteral("/lib.k"),
                              folder + QStringLiteral("/tables.q")};
    for (const QString &p : scripts) touch(p);
    for (const QString &p : {others[0], others[1]}) touch(p);

    QStringList opened;
    bool openSucceeds = true;
    CFileView view(nullptr, false, [&](const QString &p) {
        opened << p;
        return openSucceeds;
    });
    view.ensureTree();
    ASSERT_NE(view.tree(), nullptr);

    for (const QString &p : scripts) {
        opened.clear();
        view.activateIndex(loadedIndex(view, p));
        EXPECT_EQ(opened, QStringList{p});
        EXPECT_EQ(GetSettingString(key::LastTreePath), QDir::toNativeSeparators(p));
        EXPECT_EQ(view.selectedPath(), p);
    }
    const QString last = GetSettingString(key::LastTreePath);
    for (const QString &p : others) {
        opened.clear();
        view.activateIndex(loadedIndex(view, p));
        EXPECT_TRUE(opened.isEmpty()) << p.toStdString();
        EXPECT_EQ(GetSettingString(key::LastTreePath), last);
    }
    // A script that cannot be opened is not remembered.
    openSucceeds = false;
    view.activateIndex(loadedIndex(view, scripts[0]));
    EXPECT_EQ(opened, QStringList{scripts[0]});
    EXPECT_EQ(GetSettingString(key::LastTreePath), last);

    // What the pane shows: the opened folder's items under their parents.
    const QString dump = view.DumpText();
    EXPECT_TRUE(dump.contains(QStringLiteral("\n") +
                              QString(2 * (folder.count(QLatin1Char('/')) + 1), QLatin1Char(' ')) +
                              QStringLiteral("données 日本.q\n")))
        << dump.toStdString();
    EXPECT_TRUE(dump.endsWith(QStringLiteral("selected: ") + scripts[0] + QLatin1Char('\n')));
}

TEST(FileView, DummyListsNothing) {
    test::TempHome home;
    WriteSettingString(key::LastTreePath, QStringLiteral("/tmp/x.q"));
    bool called = false;
    CFileView view(nullptr, true, [&](const QString &) { return called = true; });
    view.ensureTree();
    view.ShowPath(QStringLiteral("/tmp"), false);
    EXPECT_EQ(view.model(), nullptr);
    EXPECT_EQ(view.tree(), nullptr);
    EXPECT_EQ(view.widget()->windowTitle(), "dummy");
    EXPECT_EQ(view.DumpText(), "dummy\n");
    EXPECT_FALSE(called);
}

TEST(FileView, LastTreePathIsCheckedOffTheInterfaceThread) {
    test::TempHome home;
    QTemporaryDir dir;
    const QString script = dir.filePath(QStringLiteral("last one.q"));
    touch(script);
    auto noOpen = [](const QString &) { return true; };

    // A LastTreePath that no longer exists selects nothing.
    CFileView::setPathProbe({});
    WriteSettingString(key::LastTreePath, dir.filePath(QStringLiteral("gone.q")));
    {
        CFileView view(nullptr, false, noOpen);
        QSignalSpy checked(&view, &CFileView::lastPathChecked);
        ASSERT_TRUE(checked.wait(5000));
        EXPECT_FALSE(checked[0][1].toBool());
        view.ensureTree();
        EXPECT_TRUE(view.selectedPath().isEmpty());
    }

    // A check that hangs (a dead mount) holds up nothing: the pane is made
    // and the event loop turns; the answer is taken when it comes, and a
    // pane closed meanwhile ignores it.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    CFileView::setPathProbe([released](const QString &p) {
        released.wait();
        return QFileInfo::exists(p);
    });
    WriteSettingString(key::LastTreePath, script);
    auto closedEarly = std::make_unique<CFileView>(nullptr, false, noOpen);
    CFileView view(nullptr, false, noOpen);
    QSignalSpy checked(&view, &CFileView::lastPathChecked);
    QTest::qWait(100);
    EXPECT_EQ(checked.count(), 0);
    EXPECT_EQ(view.tree(), nullptr); // nothing is listed before the pane is seen
    closedEarly.reset();
    release.set_value();
    ASSERT_TRUE(checked.wait(5000));
    EXPECT_TRUE(checked[0][1].toBool());
    view.ensureTree();
    EXPECT_EQ(view.selectedPath(), script);
    CFileView::setPathProbe({});
}
