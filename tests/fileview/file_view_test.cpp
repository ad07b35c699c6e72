// The File View on real files in a temporary folder: which double clicks
// open a script, the paths handed over (spaces, non-ASCII names, upper-case
// ".Q"), LastTreePath, the stand-in of "--dummyfileview", and the start-up
// check of LastTreePath on a thread of its own; odd names, unreadable
// folders and Enter.
#include "base/settings.h"
#include "fileview/file_tree_model.h"
#include "fileview/file_view.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

using namespace tolvex;

namespace {

void touch(const QString &path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write("1+1\n");
}

// The item of a path once the folders on its way have been listed on
// workers and the tree has selected it.
QModelIndex loadedIndex(CFileView &view, const QString &path) {
    view.ShowPath(path, false);
    FileTreeModel *m = view.model();
    QModelIndex i;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            i = m->find(path);
            return i.isValid() && view.selectedPath() == path;
        },
        5000))
        << path.toStdString();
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

TEST(FileView, FoldersAreListedWholeOnlyWhenOpenedFoldersFirstWithoutRegardToCase) {
    QTemporaryDir dir;
    const QString root = dir.path();
    for (const char *d : {"zeta", "Alpha", "beta"}) ASSERT_TRUE(QDir(root).mkdir(QString::fromUtf8(d)));
    for (const char *f : {"b.q", "A.txt", "file10.q", "file9.q", ".hidden", "C d é.Q"}) touch(root + "/" + f);
    touch(root + "/zeta/inner.q");
    const QStringList expected = {"Alpha", "beta",    "zeta",    ".hidden", "A.txt",
                                  "b.q",   "C d é.Q", "file9.q", "file10.q"};
    QStringList listedNames;
    for (const FileTreeModel::Entry &e : FileTreeModel::ListFolder(root)) {
        listedNames << e.name;
        EXPECT_EQ(e.dir, listedNames.size() <= 3) << e.name.toStdString();
    }
    EXPECT_EQ(listedNames, expected);

    FileTreeModel model;
    QModelIndex unlisted;
    EXPECT_FALSE(model.find(root + "/zeta/inner.q", &unlisted).isValid());
    ASSERT_TRUE(unlisted.isValid()); // "/" is not listed before it is opened
    EXPECT_EQ(model.rowCount(unlisted), 0);
    EXPECT_TRUE(model.hasChildren(unlisted));
    // Each folder comes in whole, as one insertion of all its rows.
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QModelIndex folder;
    for (int step = 0; step < 64 && !folder.isValid(); ++step) {
        ASSERT_TRUE(model.canFetchMore(unlisted));
        QSignalSpy listed(&model, &FileTreeModel::folderListed);
        model.fetchMore(unlisted);
        EXPECT_FALSE(model.canFetchMore(unlisted)); // listing once
        ASSERT_TRUE(listed.wait(5000));
        EXPECT_EQ(inserted.count(), 1);
        EXPECT_EQ(inserted[0][2].toInt() + 1, model.rowCount(unlisted));
        inserted.clear();
        folder = model.find(root, &unlisted);
    }
    ASSERT_TRUE(folder.isValid());
    EXPECT_EQ(model.filePath(folder), root);
    EXPECT_TRUE(model.isDir(folder));
    QSignalSpy listed(&model, &FileTreeModel::folderListed);
    model.fetchMore(folder);
    ASSERT_TRUE(listed.wait(5000));
    QStringList names;
    for (int r = 0; r < model.rowCount(folder); ++r) names << model.fileName(model.index(r, 0, folder));
    EXPECT_EQ(names, expected);
    const QModelIndex script = model.find(root + "/C d é.Q");
    EXPECT_EQ(model.filePath(script), root + "/C d é.Q");
    EXPECT_FALSE(model.isDir(script));
    EXPECT_FALSE(model.hasChildren(script));
    EXPECT_EQ(model.parent(script), folder);
    // A folder not yet opened has no rows; a name that is not there is not
    // found and asks for no listing.
    EXPECT_EQ(model.rowCount(model.find(root + "/zeta")), 0);
    EXPECT_FALSE(model.find(root + "/nothing.q", &unlisted).isValid());
    EXPECT_FALSE(unlisted.isValid());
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

// Before a folder is opened the pane says how to open one; the line goes
// once a path is shown.
TEST(FileView, SaysHowToOpenAFolderUntilOneIsShown) {
    test::TempHome home;
    QTemporaryDir dir;
    CFileView view(nullptr, false, [](const QString &) { return true; });
    view.ensureTree();
    EXPECT_TRUE(view.HintText().startsWith(QStringLiteral("No folder open:")))
        << view.HintText().toStdString();
    view.ShowPath(dir.path(), false);
    EXPECT_EQ(view.HintText(), QString());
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
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.selectedPath() == script; }, 5000))
        << view.selectedPath().toStdString();
    CFileView::setPathProbe({});
}

// A name that is not valid UTF-8 (byte 0xFF) is listed; a folder that
// cannot be read says why instead of looking empty.
TEST(FileView, OddNamesAreListedAndUnreadableFoldersSaySo) {
    QTemporaryDir dir;
    const QByteArray odd = QFile::encodeName(dir.path()) + "/bad\xff.q";
    const int fd = ::open(odd.constData(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    touch(dir.filePath(QStringLiteral("good.q")));
    QString error;
    const QList<FileTreeModel::Entry> entries = FileTreeModel::ListFolder(dir.path(), &error);
    EXPECT_TRUE(error.isEmpty());
    ASSERT_EQ(entries.size(), 2);
    EXPECT_TRUE(entries[0].name.startsWith(QStringLiteral("bad"))) << entries[0].name.toStdString();
    EXPECT_EQ(entries[1].name, QStringLiteral("good.q"));

    // A folder gone before it is listed, and (for users the permissions
    // bind) one without read permission.
    QStringList unreadable{dir.filePath(QStringLiteral("gone"))};
    ASSERT_TRUE(QDir().mkpath(unreadable[0]));
    const QString locked = dir.filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkpath(locked));
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0), 0);
    if (::geteuid() != 0) unreadable << locked;
    FileTreeModel model;
    QModelIndex unlisted;
    QSignalSpy listed(&model, &FileTreeModel::folderListed);
    // Lists the folders on the way down to dir, and dir.
    while (!model.find(dir.path(), &unlisted).isValid()) {
        ASSERT_TRUE(unlisted.isValid());
        model.fetchMore(unlisted);
        ASSERT_TRUE(listed.wait(5000));
    }
    model.fetchMore(model.find(dir.path()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.isListed(model.find(dir.path())); }, 5000));
    ASSERT_TRUE(QDir(unreadable[0]).removeRecursively());
    for (const QString &path : unreadable) {
        error.clear();
        FileTreeModel::ListFolder(path, &error);
        EXPECT_FALSE(error.isEmpty()) << path.toStdString();
        const QModelIndex folder = model.find(path);
        ASSERT_TRUE(folder.isValid()) << path.toStdString();
        model.fetchMore(folder);
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.isListed(folder); }, 5000));
        ASSERT_EQ(model.rowCount(folder), 1) << path.toStdString();
        const QModelIndex row = model.index(0, 0, folder);
        EXPECT_EQ(model.fileName(row), QStringLiteral("(cannot be read: %1)").arg(error));
        EXPECT_TRUE(model.filePath(row).isEmpty()) << "nothing to open";
        EXPECT_FALSE(model.isDir(row));
    }
    ::chmod(QFile::encodeName(locked).constData(), 0755);
}

// Enter on a script opens it as a double click does; on a folder it opens
// or closes the folder.
TEST(FileView, EnterOpensAScript) {
    test::TempHome home;
    QTemporaryDir dir;
    const QString script = dir.filePath(QStringLiteral("init.q"));
    touch(script);
    QStringList opened;
    CFileView view(nullptr, false, [&](const QString &p) {
        opened << p;
        return true;
    });
    view.ensureTree();
    const QModelIndex i = loadedIndex(view, script);
    ASSERT_TRUE(i.isValid());
    QTest::keyClick(view.tree(), Qt::Key_Return);
    EXPECT_EQ(opened, QStringList{script});
    QTest::keyClick(view.tree(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(opened, QStringList({script, script}));
    const QModelIndex folder = i.parent();
    view.tree()->setCurrentIndex(folder);
    const bool expanded = view.tree()->isExpanded(folder);
    QTest::keyClick(view.tree(), Qt::Key_Return);
    EXPECT_NE(view.tree()->isExpanded(folder), expanded);
    EXPECT_EQ(opened.size(), 2);
}
