// q documents on real files: loading and saving in each encoding and line
// format, the questions before a save, the modified mark, saves that fail
// without harming the old file, outside changes, and the document manager.
#include "editor/doc_manager.h"
#include "editor/korvane_doc.h"
#include "editor/korvane_view.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTest>
#include <QTextBlock>
#include <QThread>
#include <QVBoxLayout>

#include <unistd.h>

using namespace tolvex;

// Readable failures.
void PrintTo(const QString &s, std::ostream *os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

struct FakeRunHost : EditorHost {
    QStringList queries;
    bool IsConnected() const override { return true; }
    QString ActiveConnectionString() const override { return QStringLiteral("`:h:1"); }
    void RunQuery(const QString &q, int, bool) override { queries << q; }
    bool LogQuery(const QString &, const QString &, const QString &) override { return true; }
    void ConnectToServer(const QString &) override {}
    void OpenFiles(const QStringList &) override {}
};

struct NullHost : EditorHost {
    bool IsConnected() const override { return false; }
    QString ActiveConnectionString() const override { return {}; }
    void RunQuery(const QString &, int, bool) override {}
    bool LogQuery(const QString &, const QString &, const QString &) override { return true; }
    void ConnectToServer(const QString &) override {}
    void OpenFiles(const QStringList &) override {}
};

QByteArray ReadBytes(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}
void WriteBytes(const QString &path, const QByteArray &b) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(b);
}
// Rewrites a file so that its time and size differ from what was recorded.
void ChangeOutside(const QString &path, const QByteArray &b) {
    QThread::msleep(20);
    WriteBytes(path, b);
}

class Doc : public ::testing::Test {
  protected:
    void SetUp() override {
        WriteSettingInt(key::TypingDelayMS, 0);
        CKorvaneDoc::SetEightBitEncoding(QStringConverter::System);
        view = std::make_unique<CKorvaneView>(&host);
        doc = new CKorvaneDoc(view.get());
        doc->setTitle(QStringLiteral("Tolvex1"));
    }
    void TearDown() override { CKorvaneDoc::SetEightBitEncoding(QStringConverter::System); }
    // Answers every question with the given buttons in turn.
    void answer(std::vector<QMessageBox::StandardButton> buttons, QStringList paths = {}) {
        auto queue = std::make_shared<std::vector<QMessageBox::StandardButton>>(std::move(buttons));
        Prompt::setHandler([queue, paths](const PromptRequest &r) {
            if (r.kind != PromptRequest::MessageBox) return PromptAnswer{QMessageBox::NoButton, paths};
            QMessageBox::StandardButton b = QMessageBox::Ok;
            if (!queue->empty()) {
                b = queue->front();
                queue->erase(queue->begin());
            }
            return PromptAnswer{b, {}};
        });
    }
    QString file(const QString &name) const { return home.file(name); }
    void open(const QString &name, const QByteArray &bytes) {
        WriteBytes(file(name), bytes);
        QString why;
        ASSERT_TRUE(doc->load(file(name), &why)) << why.toStdString();
    }
    void type(const QString &s) {
        view->setFocus();
        QTest::keyClicks(view.get(), s);
    }

    test::TempHome home;
    NullHost host;
    std::unique_ptr<CKorvaneView> view;
    CKorvaneDoc *doc = nullptr;
};

TEST_F(Doc, LoadsEveryLineBreakAndDropsTheByteOrderMark) {
    open(QStringLiteral("a.q"), QByteArray("\xEF\xBB\xBF"
                                           "a:1\r\nb:2\nc:3\rd:\"\xC3\xA9\""));
    EXPECT_EQ(view->toPlainText(), QStringLiteral("a:1\nb:2\nc:3\nd:\"\u00e9\""));
    EXPECT_EQ(doc->title(), QStringLiteral("a.q"));
    EXPECT_FALSE(doc->isModified());
    EXPECT_TRUE(view->undoList().empty());
    // Saving writes no mark and keeps the line ends as they were.
    answer({});
    ASSERT_TRUE(doc->save());
    EXPECT_EQ(ReadBytes(file("a.q")), QByteArray("a:1\r\nb:2\nc:3\rd:\"\xC3\xA9\""));
    EXPECT_TRUE(Prompt::recorded().isEmpty());

    // Bytes that are not UTF-8 are read as 8-bit text, not replaced.
    open(QStringLiteral("latin.q"), QByteArray("s:\"caf\xE9\""));
    EXPECT_EQ(view->toPlainText(), QStringLiteral("s:\"caf\u00e9\""));
}

TEST_F(Doc, LineFormats) {
    struct Case {
        int format;
        QByteArray bytes;
    } cases[] = {{0, "x\r\ny\r\nz"}, {1, "x\ny\nz"}, {2, "x\ry\rz"}};
    answer({});
#ifndef Q_OS_WIN
    {
        CKorvaneView v(&host);
        auto *d = new CKorvaneDoc(&v);
        v.setInitialText(QStringLiteral("x\ny\nz"));
        ASSERT_TRUE(d->saveTo(file("default.q"), true));
        EXPECT_EQ(ReadBytes(file("default.q")), QByteArray("x\ny\nz")); // LF by default here
    }
#endif
    // The setting makes the line ends of new documents.
    for (const Case &c : cases) {
        CKorvaneView v(&host);
        auto *d = new CKorvaneDoc(&v);
        v.setInitialText(QStringLiteral("x\ny\nz"));
        WriteSettingInt(key::LineFormat, c.format);
        ASSERT_TRUE(d->saveTo(file("f.q"), true));
        EXPECT_EQ(ReadBytes(file("f.q")), c.bytes) << c.format;
    }
    view->setInitialText(QStringLiteral("x\ny\nz"));
    ASSERT_TRUE(doc->saveTo(file("f.q"), true));
    // A recovery copy elsewhere is written without questions and leaves the
    // document's file alone.
    ASSERT_TRUE(doc->saveTo(file("copy.q")));
    EXPECT_EQ(doc->path(), file("f.q"));
}

// Replaces line `line` (from 0) of the editor with text, as typing would.
void EditLine(CKorvaneView &view, int line, const QString &text) {
    QTextCursor c(view.document()->findBlockByNumber(line));
    c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    c.insertText(text);
    view.processPendingChange();
}

TEST_F(Doc, SavingChangesOnlyTheBytesOfEditedLines) {
    struct Case {
        const char *name;
        QByteArray bytes;
        int line;            // the line edited, -1 for none
        const char *newText; // its new text (UTF-8)
        QByteArray expected;
    } cases[] = {
        {"lf.q", "a:1\nb:2\nc:3\n", 1, "b:20", "a:1\nb:20\nc:3\n"},
        {"crlf.q", "a:1\r\nb:2", 0, "a:10", "a:10\r\nb:2"},
        {"mixed.q", "a\r\nb\nc\rd", 3, "dd", "a\r\nb\nc\rdd"},
        // A Latin-1 file stays Latin-1, edited line included.
        {"latin.q", "s:\"caf\xE9\"\nt:1\n", 1, "t:\"\xC3\xA9t\xC3\xA9\"", "s:\"caf\xE9\"\nt:\"\xE9t\xE9\"\n"},
        // U+2028 inside a string stays one character, not a line end.
        {"sep.q", "s:\"x\xE2\x80\xA8y\"\r\nt:1", 2, "t:2", "s:\"x\xE2\x80\xA8y\"\r\nt:2"},
        {"para.q", "u:\"\xE2\x80\xA9\"\nv:1", -1, "", "u:\"\xE2\x80\xA9\"\nv:1"},
        // New lines take the file's most common line end.
        {"grow.q", "a\r\nb\r\nc\nd", 1, "b\nb2", "a\r\nb\r\nb2\r\nc\nd"},
        // Lines taken away leave their neighbours' ends alone.
        {"shrink.q", "a\nb\r\nc\rd", 1, "", "a\n\r\nc\rd"},
    };
    answer({});
    for (const Case &c : cases) {
        open(QString::fromLatin1(c.name), c.bytes);
        if (c.line >= 0) EditLine(*view, c.line, QString::fromUtf8(c.newText));
        ASSERT_TRUE(doc->save()) << c.name;
        EXPECT_EQ(ReadBytes(file(c.name)), c.expected) << c.name;
        // A second save after another edit still keeps them.
        EditLine(*view, 0, view->document()->firstBlock().text());
        ASSERT_TRUE(doc->save()) << c.name;
        EXPECT_EQ(ReadBytes(file(c.name)), c.expected) << c.name;
    }
    EXPECT_TRUE(Prompt::recorded().isEmpty());

    // A character Latin-1 cannot hold asks; Yes makes the file UTF-8.
    open(QStringLiteral("euro.q"), "s:\"caf\xE9\"\n");
    EditLine(*view, 1, QStringLiteral("e:\"\u20ac\""));
    answer({QMessageBox::Yes});
    ASSERT_TRUE(doc->save());
    ASSERT_EQ(Prompt::recorded().size(), 1);
    EXPECT_EQ(Prompt::recorded()[0].defaultButton, QMessageBox::Yes);
    EXPECT_EQ(ReadBytes(file("euro.q")), QByteArray("s:\"caf\xC3\xA9\"\ne:\"\xE2\x82\xAC\""));
}

TEST(MatchingLines, KeepsTheLinesThatStay) {
    struct Case {
        QStringList a, b;
        std::vector<std::pair<int, int>> same;
    } cases[] = {
        {{"a", "b", "c"}, {"a", "b", "c"}, {{0, 0}, {1, 1}, {2, 2}}},
        {{"a", "b", "c"}, {"a", "x", "c"}, {{0, 0}, {2, 2}}},
        {{"a", "b", "c"}, {"a", "c"}, {{0, 0}, {2, 1}}},
        {{"a", "c"}, {"x", "a", "y", "c", "z"}, {{0, 1}, {1, 3}}},
        {{"x", "x"}, {"y"}, {}},
    };
    for (const Case &c : cases) EXPECT_EQ(MatchingLines(c.a, c.b), c.same) << c.a.join(',').toStdString();
    // Far apart edits in a long text keep every other line.
    QStringList a, b;
    for (int i = 0; i < 5000; ++i) a << QStringLiteral("line %1").arg(i % 700);
    b = a;
    b[10] = QStringLiteral("edited");
    b[4000] = QStringLiteral("edited too");
    b.insert(2500, QStringLiteral("new"));
    EXPECT_EQ(MatchingLines(a, b).size(), size_t(a.size() - 2));
}

TEST_F(Doc, ReadOnlyScriptsAreNeverReplaced) {
    open(QStringLiteral("ro.q"), "x:1\n");
    QFile::setPermissions(file("ro.q"),
                          QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    EditLine(*view, 0, QStringLiteral("x:2"));
    // No: nothing written, the document stays modified.
    answer({QMessageBox::No});
    EXPECT_FALSE(doc->save());
    ASSERT_EQ(Prompt::recorded().size(), 1);
    EXPECT_TRUE(Prompt::recorded()[0].text.contains(QStringLiteral("This file is read-only.")));
    EXPECT_EQ(ReadBytes(file("ro.q")), QByteArray("x:1\n"));
    EXPECT_TRUE(doc->isModified());
    // Save As onto the read-only file is refused as well.
    Prompt::clearRecorded();
    answer({}, {file("ro.q")});
    EXPECT_FALSE(doc->saveAs());
    EXPECT_EQ(ReadBytes(file("ro.q")), QByteArray("x:1\n"));
    EXPECT_EQ(Prompt::recorded().back().caption, QStringLiteral("Error"));
    // Yes: Save As to another name.
    answer({QMessageBox::Yes}, {file("copy.q")});
    EXPECT_TRUE(doc->save());
    EXPECT_EQ(ReadBytes(file("copy.q")), QByteArray("x:2\n"));
    EXPECT_EQ(ReadBytes(file("ro.q")), QByteArray("x:1\n"));
    EXPECT_EQ(doc->path(), file("copy.q"));
    EXPECT_FALSE(QFileInfo(file("ro.q")).permissions() & QFileDevice::WriteOwner); // mode kept
}

TEST_F(Doc, CharactersTheEightBitCodePageCannotHold) {
    CKorvaneDoc::SetEightBitEncoding(QStringConverter::Latin1);
    const QString t = QStringLiteral("s:\"\u20ac \u00e9\"");
    // ASCII and Latin-1 text: no question.
    view->setInitialText(QStringLiteral("s:\"\u00e9\""));
    answer({});
    ASSERT_TRUE(doc->saveTo(file("l.q"), true));
    EXPECT_TRUE(Prompt::recorded().isEmpty());
    EXPECT_EQ(ReadBytes(file("l.q")), QByteArray("s:\"\xE9\""));

    // No: 8-bit, "?" in place of what it cannot hold.
    view->setInitialText(t);
    answer({QMessageBox::No});
    ASSERT_TRUE(doc->saveTo(file("n.q"), true));
    ASSERT_EQ(Prompt::recorded().size(), 1);
    EXPECT_TRUE(
        Prompt::recorded()[0].text.startsWith(QStringLiteral("Document contains Unicode characters.")));
    EXPECT_EQ(ReadBytes(file("n.q")), QByteArray("s:\"? \xE9\""));
    // Cancel: nothing written.
    answer({QMessageBox::Cancel});
    EXPECT_FALSE(doc->saveTo(file("c.q"), true));
    EXPECT_FALSE(QFile::exists(file("c.q")));
    // Yes: UTF-8 without a mark, which loads back unchanged.
    Prompt::clearRecorded();
    answer({QMessageBox::Yes});
    ASSERT_TRUE(doc->saveTo(file("u.q"), true));
    EXPECT_EQ(ReadBytes(file("u.q")), t.toUtf8());
    CKorvaneView other(&host);
    CKorvaneDoc *d2 = new CKorvaneDoc(&other);
    ASSERT_TRUE(d2->load(file("u.q"), nullptr));
    EXPECT_EQ(other.toPlainText(), t);

    // Where the system's code page is UTF-8 nothing needs asking.
    CKorvaneDoc::SetEightBitEncoding(QStringConverter::System);
    if (CKorvaneDoc::FitsEightBit(t)) {
        Prompt::clearRecorded();
        ASSERT_TRUE(doc->saveTo(file("s.q"), true));
        EXPECT_TRUE(Prompt::recorded().isEmpty());
        EXPECT_EQ(ReadBytes(file("s.q")), t.toUtf8());
    }
}

TEST_F(Doc, SoftHyphensAndEllipses) {
    struct Case {
        QMessageBox::StandardButton shy, ellipsis;
        const char *written; // nullptr: the save is cancelled
        const char *editor;
    } cases[] = {
        {QMessageBox::Yes, QMessageBox::Yes, "a-b...", "a-b..."},
        {QMessageBox::No, QMessageBox::No, "ab", "ab"},
        {QMessageBox::Yes, QMessageBox::Cancel, nullptr, "a-b\u2026"}, // the first edit stays
    };
    for (const Case &c : cases) {
        view->setInitialText(QStringLiteral("a\u00adb\u2026"));
        QFile::remove(file("h.q"));
        answer({c.shy, c.ellipsis});
        Prompt::clearRecorded();
        const bool ok = doc->saveTo(file("h.q"), true);
        ASSERT_EQ(Prompt::recorded().size(), 2);
        // Enter answers No.
        EXPECT_EQ(Prompt::recorded()[0].defaultButton, QMessageBox::No);
        EXPECT_EQ(Prompt::recorded()[1].defaultButton, QMessageBox::No);
        EXPECT_TRUE(
            Prompt::recorded()[0].text.startsWith(QStringLiteral("Document contains Soft hypens (SHY)")));
        EXPECT_TRUE(
            Prompt::recorded()[1].text.startsWith(QStringLiteral("Document contains Horizontal ellipsis")));
        EXPECT_EQ(view->toPlainText(), QString::fromUtf8(c.editor));
        if (c.written) {
            EXPECT_TRUE(ok);
            EXPECT_EQ(ReadBytes(file("h.q")), QByteArray(c.written));
        } else {
            EXPECT_FALSE(ok);
            EXPECT_FALSE(QFile::exists(file("h.q")));
        }
    }
}

TEST_F(Doc, ModifiedMark) {
    open(QStringLiteral("m.q"), "x:1");
    view->moveCursor(QTextCursor::End);
    type(QStringLiteral("2"));
    EXPECT_EQ(doc->title(), QStringLiteral("m.q*"));
    EXPECT_EQ(view->windowTitle(), QStringLiteral("m.q*"));
    QTest::keyClick(view.get(), Qt::Key_Backspace);
    EXPECT_EQ(doc->title(), QStringLiteral("m.q"));
    EXPECT_FALSE(doc->isModified());
    type(QStringLiteral("3"));
    answer({});
    ASSERT_TRUE(doc->save());
    EXPECT_EQ(doc->title(), QStringLiteral("m.q"));
    // Undo back past the save: modified again.
    view->undoChange();
    EXPECT_EQ(doc->title(), QStringLiteral("m.q*"));

    // A no-break space in place of a blank reads the same as plain text,
    // but is not the saved script.
    open(QStringLiteral("n.q"), "a b");
    QTextCursor c(view->document());
    c.setPosition(1);
    c.setPosition(2, QTextCursor::KeepAnchor);
    c.insertText(QString(QChar::Nbsp));
    view->processPendingChange();
    EXPECT_EQ(view->text(), QStringLiteral("a b"));
    EXPECT_TRUE(doc->isModified());
    EXPECT_EQ(doc->title(), QStringLiteral("n.q*"));
}

TEST_F(Doc, FailedSavesKeepTheOldFileAndTheModifiedState) {
    open(QStringLiteral("keep.q"), "old:1\r\n");
    view->moveCursor(QTextCursor::End);
    type(QStringLiteral("new:2"));
    answer({});
    // The temporary file cannot be made: a folder stands in its way.
    ASSERT_TRUE(QDir(home.path()).mkdir(QStringLiteral("keep.q~tmp")));
    EXPECT_FALSE(doc->save());
    EXPECT_EQ(ReadBytes(file("keep.q")), QByteArray("old:1\r\n"));
    EXPECT_TRUE(doc->isModified());
    EXPECT_EQ(doc->title(), QStringLiteral("keep.q*"));
    ASSERT_EQ(Prompt::recorded().size(), 1);
    EXPECT_EQ(Prompt::recorded()[0].caption, QStringLiteral("Error"));
    EXPECT_TRUE(Prompt::recorded()[0].text.startsWith(QStringLiteral("Failed to save document.")));
    ASSERT_TRUE(QDir(home.path()).rmdir(QStringLiteral("keep.q~tmp")));

    // A write that fails part-way (the file-size limit, which fails a write
    // as a full disk does): the old file stays, no temporary one is left.
    {
        struct rlimit saved {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = saved;
        small.rlim_cur = 4;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        Prompt::clearRecorded();
        const bool saved_ = doc->save();
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
        EXPECT_FALSE(saved_);
        EXPECT_EQ(ReadBytes(file("keep.q")), QByteArray("old:1\r\n"));
        EXPECT_TRUE(doc->isModified());
        ASSERT_EQ(Prompt::recorded().size(), 1);
        EXPECT_TRUE(Prompt::recorded()[0].text.contains(QStringLiteral("File too large")))
            << Prompt::recorded()[0].text.toStdString();
        EXPECT_FALSE(QFile::exists(file("keep.q~tmp")));
    }

    // Then a save that works replaces the file and leaves no temporary one.
    Prompt::clearRecorded();
    ASSERT_TRUE(doc->save());
    EXPECT_EQ(ReadBytes(file("keep.q")), QByteArray("old:1\r\nnew:2"));
    EXPECT_FALSE(QFile::exists(file("keep.q~tmp")));
    EXPECT_FALSE(doc->isModified());
}

TEST_F(Doc, NoPermissionToWrite) {
    if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
    const QString dir = file("ro");
    QDir().mkdir(dir);
    WriteBytes(dir + "/p.q", "old");
    QString why;
    ASSERT_TRUE(doc->load(dir + "/p.q", &why));
    type(QStringLiteral("x"));
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    answer({});
    EXPECT_FALSE(doc->save());
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(ReadBytes(dir + "/p.q"), QByteArray("old"));
    EXPECT_TRUE(doc->isModified());
}

TEST_F(Doc, OutsideChangesAreNeverOverwrittenSilently) {
    open(QStringLiteral("o.q"), "a");
    view->moveCursor(QTextCursor::End);
    type(QStringLiteral("b"));
    ChangeOutside(file("o.q"), "outside edit");
    answer({QMessageBox::No});
    EXPECT_FALSE(doc->save());
    EXPECT_EQ(ReadBytes(file("o.q")), QByteArray("outside edit"));
    ASSERT_EQ(Prompt::recorded().size(), 1);
    EXPECT_TRUE(Prompt::recorded()[0].text.contains(QStringLiteral("modified outside of the source editor")));
    answer({QMessageBox::Yes});
    EXPECT_TRUE(doc->save());
    EXPECT_EQ(ReadBytes(file("o.q")), QByteArray("ab"));
}

TEST_F(Doc, CheckForOutsideChanges) {
    open(QStringLiteral("w.q"), "l1\nl2\nl3\nl4");
    view->goToLine(4);
    answer({QMessageBox::No});
    ChangeOutside(file("w.q"), "x1\nx2\nx3\nx4\nx5");
    doc->checkFile(); // CheckFS off: nothing
    EXPECT_TRUE(Prompt::recorded().isEmpty());

    WriteSettingInt(key::CheckFS, 1);
    doc->checkFile();
    ASSERT_EQ(Prompt::recorded().size(), 1);
    EXPECT_EQ(Prompt::recorded()[0].text,
              file("w.q") +
                  QStringLiteral("\n\nThis file has been modified outside of the source editor.\nDo "
                                 "you want to reload it?"));
    EXPECT_EQ(view->toPlainText(), QStringLiteral("l1\nl2\nl3\nl4"));
    // No: asked again only after the next change.
    doc->checkFile();
    EXPECT_EQ(Prompt::recorded().size(), 1);

    type(QStringLiteral("!"));
    ChangeOutside(file("w.q"), "y1\ny2");
    answer({QMessageBox::Yes});
    doc->checkFile();
    ASSERT_EQ(Prompt::recorded().size(), 2);
    EXPECT_TRUE(Prompt::recorded()[1].text.endsWith(
        QStringLiteral("reload it and lose the changes made in the source editor?")));
    EXPECT_EQ(view->toPlainText(), QStringLiteral("y1\ny2"));
    EXPECT_FALSE(doc->isModified());
    EXPECT_EQ(view->caretLine(), 2); // the file became shorter: its last line
    // The reload is one step the editor can undo.
    view->undoChange();
    EXPECT_EQ(view->toPlainText(), QStringLiteral("l1\nl2\nl3\n!l4"));

    // The editor's 500 ms timer runs the check.
    view->setInitialText(QStringLiteral("y1\ny2"));
    ChangeOutside(file("w.q"), "z");
    answer({QMessageBox::Yes});
    QTRY_COMPARE_WITH_TIMEOUT(view->toPlainText(), QStringLiteral("z"), 3000);
}

TEST_F(Doc, SaveActsOnTheDocumentShownWhileTheFocusIsElsewhere) {
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *area = new QMdiArea;
    auto *elsewhere = new QLineEdit;
    layout->addWidget(area);
    layout->addWidget(elsewhere);
    window.show();
    CDocManager mgr(area, &host);
    mgr.newDocument();
    for (const char *n : {"first.q", "shown.q"}) WriteBytes(file(n), "x");
    mgr.openDocument(file("first.q"));
    CKorvaneDoc *shown = mgr.openDocument(file("shown.q"));
    ASSERT_NE(shown, nullptr);
    QTest::keyClicks(shown->view(), QStringLiteral("1"));
    // The focus goes to another pane: no window of the area is active.
    elsewhere->setFocus();
    area->setActiveSubWindow(nullptr);
    EXPECT_EQ(mgr.activeDocument(), shown);
    answer({});
    EXPECT_TRUE(mgr.saveActive());
    EXPECT_EQ(ReadBytes(file("shown.q")), QByteArray("1x"));
    EXPECT_TRUE(Prompt::recorded().isEmpty()); // no Save As for the new document
}

TEST_F(Doc, ManagerNewOpenRecentRestore) {
    settings::writeCustomInt(QStringLiteral("MRULength"), 2);
    QMdiArea area;
    area.show();
    CDocManager mgr(&area, &host);
    EXPECT_EQ(area.viewMode(), QMdiArea::TabbedView);
    EXPECT_EQ(mgr.newDocument()->title(), QStringLiteral("Tolvex1"));
    EXPECT_EQ(mgr.newDocument()->title(), QStringLiteral("Tolvex2"));
    for (const char *n : {"a.q", "b.q", "c.k"}) WriteBytes(file(n), n);
    CKorvaneDoc *a = mgr.openDocument(file("a.q"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->view()->toPlainText(), QStringLiteral("a.q"));
    mgr.openDocument(file("b.q"));
    mgr.openDocument(file("c.k"));
    EXPECT_EQ(mgr.openDocument(file("a.q")), a); // open already: activated
    EXPECT_EQ(mgr.activeDocument(), a);
    EXPECT_EQ(mgr.documents().size(), 5);
    EXPECT_EQ(mgr.recentFiles(), (QStringList{file("a.q"), file("c.k")}));

    answer({});
    EXPECT_EQ(mgr.openDocument(file("missing.q")), nullptr);
    EXPECT_EQ(Prompt::recorded().size(), 1);
    EXPECT_EQ(mgr.documents().size(), 5);

    // Closing a modified document asks; Cancel keeps it open.
    CKorvaneDoc *t1 = mgr.documents()[0];
    t1->view()->setFocus();
    QTest::keyClicks(t1->view(), QStringLiteral("1+1"));
    answer({QMessageBox::Cancel});
    Prompt::clearRecorded();
    EXPECT_FALSE(mgr.closeDocument(t1));
    ASSERT_EQ(Prompt::recorded().size(), 1);
    EXPECT_EQ(Prompt::recorded()[0].text, QStringLiteral("Save changes to Tolvex1?"));
    EXPECT_EQ(mgr.documents().size(), 5);
    answer({QMessageBox::No});
    EXPECT_TRUE(mgr.closeDocument(t1));
    QTest::qWait(0);

    mgr.saveOpenDocuments();
    EXPECT_TRUE(mgr.closeAll());
    QTest::qWait(0);
    EXPECT_TRUE(mgr.documents().isEmpty());

    CDocManager next(&area, &host);
    EXPECT_EQ(next.restoreOpenDocuments(), 3);
    QStringList paths;
    for (CKorvaneDoc *d : next.documents()) paths << d->path();
    paths.sort();
    EXPECT_EQ(paths, (QStringList{file("a.q"), file("b.q"), file("c.k")}));
}

} // namespace

// A line longer than the editor's limit is shown wrapped at soft breaks, and
// a notice says so; running, copying, undoing and saving keep it one line.
TEST_F(Doc, VeryLongLinesAreShownWrappedAndSavedWhole) {
    const int limit = CKorvaneView::kLongLineLimit;
    QByteArray longLine = "data:(";
    for (int i = 0; longLine.size() < 3 * limit; ++i) longLine += "`s" + QByteArray::number(i) + ';';
    longLine += "0)";
    const QByteArray bytes = "a:1\r\n" + longLine + "\r\nb:2\r\n";
    open(QStringLiteral("long.q"), bytes);
    view->show();

    EXPECT_EQ(view->wrappedLines(), 1);
    EXPECT_GE(view->document()->blockCount(), 6);
    for (QTextBlock b = view->document()->begin(); b.isValid(); b = b.next())
        EXPECT_LE(b.length() - 1, limit);
    ASSERT_FALSE(view->longLineNotice()->isHidden());
    EXPECT_TRUE(view->longLineNotice()->text().contains(QString::number(longLine.size())));
    const QString logical = QString::fromLatin1("a:1\n" + longLine + "\nb:2\n");
    EXPECT_EQ(view->logicalText(), logical);

    // Untouched, the file is written back byte for byte.
    ASSERT_TRUE(doc->save());
    EXPECT_EQ(ReadBytes(file(QStringLiteral("long.q"))), bytes);

    // Typing in a wrapped part, at its end, keeps the breaks soft. The end
    // of the second part is, in the file, one character less far (a CR LF
    // before it, one soft break).
    const QTextBlock second = view->document()->findBlockByNumber(2);
    const int sep = second.position() + second.length() - 1;
    QTextCursor c(view->document());
    c.setPosition(sep);
    view->setTextCursor(c);
    type(QStringLiteral("xy"));
    EXPECT_EQ(view->logicalText().size(), logical.size() + 2);
    ASSERT_TRUE(doc->save());
    QByteArray edited = bytes;
    edited.insert(sep, "xy");
    const QByteArray saved = ReadBytes(file(QStringLiteral("long.q")));
    int differ = 0;
    while (differ < saved.size() && differ < edited.size() && saved[differ] == edited[differ]) ++differ;
    EXPECT_EQ(saved, edited) << "first difference at " << differ << " of " << sep;
    view->undoChange(); // one step a key: no typing delay
    view->undoChange();
    ASSERT_TRUE(doc->save());
    ASSERT_EQ(ReadBytes(file(QStringLiteral("long.q"))), bytes);

    // Deleting across a soft break and undoing it gives the break back soft;
    // redoing and undoing again too.
    c = view->textCursor();
    c.setPosition(sep - 3);
    c.setPosition(sep + 3, QTextCursor::KeepAnchor);
    view->setTextCursor(c);
    QTest::keyClick(view.get(), Qt::Key_Delete);
    view->processPendingChange();
    EXPECT_EQ(view->logicalText().size(), logical.size() - 5);
    view->undoChange();
    EXPECT_TRUE(CKorvaneView::EndsSoft(view->document()->findBlock(sep)));
    view->redoChange();
    view->undoChange();
    EXPECT_EQ(view->logicalText(), logical);
    ASSERT_TRUE(doc->save());
    EXPECT_EQ(ReadBytes(file(QStringLiteral("long.q"))), bytes);

    // Execute Line on any part runs the whole line.
    FakeRunHost runs;
    view->setHost(&runs);
    c.setPosition(view->document()->findBlockByNumber(3).position() + 2);
    view->setTextCursor(c);
    view->executeLine();
    ASSERT_EQ(runs.queries.size(), 1);
    EXPECT_EQ(runs.queries[0], QString::fromLatin1(longLine));
    view->setHost(&host);

    // Copy leaves the soft breaks out too.
    view->selectAll();
    view->copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), logical);
}

// A file over a megabyte goes into the editor by slices, while the window
// keeps turning: read-only and unmodified meanwhile, nothing written or run
// from the part that is in, and in the end the same editor state (text,
// wrapped lines, saved bytes, undo) as a small file gets at once.
TEST_F(Doc, BigFilesOpenBySlicesAndKeepEveryByte) {
    QByteArray longLine = "data:(";
    for (int i = 0; longLine.size() < 3 * CKorvaneView::kLongLineLimit; ++i)
        longLine += "`s" + QByteArray::number(i) + ';';
    longLine += "0)";
    QByteArray bytes = "/ caf\xC3\xA9\r\n" + longLine + "\r\n";
    for (int i = 0; bytes.size() <= CKorvaneDoc::kLoadAtOnce * 2; ++i)
        bytes += "f" + QByteArray::number(i) + ":{[x] x+\"s\"} / note\r\n";
    bytes += "last:1";
    const QString path = file(QStringLiteral("big.q"));
    const QString other = file(QStringLiteral("other.q"));
    view->resize(600, 400);
    view->show();
    open(QStringLiteral("big.q"), bytes);
    ASSERT_TRUE(doc->loading());
    EXPECT_TRUE(view->isReadOnly());
    EXPECT_EQ(doc->title(), QStringLiteral("big.q"));
    EXPECT_TRUE(view->longLineNotice()->text().startsWith(QStringLiteral("Opening big.q")));
    // Save writes nothing (the file holds it all); Save As waits.
    answer({});
    EXPECT_TRUE(doc->save());
    EXPECT_FALSE(doc->saveTo(other, true));
    EXPECT_FALSE(QFileInfo::exists(other));
    EXPECT_EQ(ReadBytes(path), bytes);

    bool sawPart = false;
    while (doc->loading()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (doc->loading() && !view->text().isEmpty()) {
            sawPart = true;
            EXPECT_FALSE(doc->isModified());
        }
    }
    EXPECT_TRUE(sawPart);
    EXPECT_FALSE(view->isReadOnly());
    EXPECT_FALSE(doc->isModified());
    EXPECT_EQ(doc->title(), QStringLiteral("big.q"));
    EXPECT_EQ(view->wrappedLines(), 1);
    EXPECT_TRUE(view->undoList().empty());
    QString expected = QString::fromUtf8(bytes);
    expected.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    ASSERT_EQ(view->logicalText(), expected);
    ASSERT_TRUE(doc->save());
    EXPECT_EQ(ReadBytes(path), bytes);

    // Typed and taken back: modified, then not.
    QTextCursor c(view->document());
    c.movePosition(QTextCursor::End);
    view->setTextCursor(c);
    type(QStringLiteral("2"));
    EXPECT_TRUE(doc->isModified());
    EXPECT_EQ(doc->title(), QStringLiteral("big.q*"));
    QTest::keyClick(view.get(), Qt::Key_Backspace);
    EXPECT_FALSE(doc->isModified());

    // An editor closed while its file is still opening.
    {
        CKorvaneView gone(&host);
        auto *d = new CKorvaneDoc(&gone);
        ASSERT_TRUE(d->load(path, nullptr));
        EXPECT_TRUE(d->loading());
    }
    QTest::qWait(300);
}

TEST(LongLines, WrapAtTheLimitPreferringABreakAfterABlankOrSemicolon) {
    struct Case {
        QString text;
        int limit;
        QStringList lines; // as shown
        int wrapped;
    };
    const Case cases[] = {
        {QStringLiteral("short\nlines"), 8, {QStringLiteral("short"), QStringLiteral("lines")}, 0},
        {QStringLiteral("abcdefghijkl"),
         5,
         {QStringLiteral("abcde"), QStringLiteral("fghij"), QStringLiteral("kl")},
         1},
        {QStringLiteral("ab;cdefg\nx"),
         6,
         {QStringLiteral("ab;"), QStringLiteral("cdefg"), QStringLiteral("x")},
         1},
        // Never before a slash or a backslash, which mean something at the
        // start of a line.
        {QStringLiteral("ab /cdefg"), 6, {QStringLiteral("ab /cd"), QStringLiteral("efg")}, 1},
        // A surrogate pair stays whole.
        {QStringLiteral("abcd\U0001F600xyz"),
         5,
         {QStringLiteral("abcd"), QStringLiteral("\U0001F600xyz")},
         1},
    };
    for (const Case &c : cases) {
        std::vector<int> soft;
        int wrapped = -1;
        const QString shown = CKorvaneView::WrapLongLines(c.text, c.limit, &soft, &wrapped);
        EXPECT_EQ(shown.split(u'\n'), c.lines) << c.text.toStdString();
        EXPECT_EQ(wrapped, c.wrapped);
        QString back = shown;
        for (auto it = soft.rbegin(); it != soft.rend(); ++it) {
            ASSERT_EQ(back[*it], u'\n');
            back.remove(*it, 1);
        }
        EXPECT_EQ(back, c.text);
    }
}
