// The Server View against real files in a temporary home folder and a main
// window stand-in whose connections go to the fake q server.
#include "kdb/cq_helper.h"
#include "servers/dlg_server_conn.h"
#include "servers/server_view.h"
#include "support/fake_q_server.h"
#include "support/temp_home.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

using namespace tolvex;
using namespace tolvex::servers;

QT_BEGIN_NAMESPACE
// Readable QString values in failure messages.
inline void PrintTo(const QString &s, std::ostream *os) {
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

// Started by the launch test as "another instance": the test program itself,
// which writes the arguments it was given to a file and ends at once.
const bool argumentEcho = [] {
    const char *out = std::getenv("TOLVEX_TEST_ECHO_ARGS");
    if (!out || !*out) return false;
    QFile cmdline("/proc/self/cmdline"), dest(QString::fromLocal8Bit(out) + ".part");
    if (cmdline.open(QIODevice::ReadOnly) && dest.open(QIODevice::WriteOnly)) {
        dest.write(cmdline.readAll());
        // the connection string handed over through the environment
        // (the command line ends in a NUL already)
        dest.write(QByteArray("ENV=") + qgetenv("TOLVEX_LAUNCH_SERVER"));
        dest.close();
        QFile::rename(dest.fileName(), QString::fromLocal8Bit(out));
    }
    std::_Exit(0);
}();

// What the main window does for the pane: one connection of its own.
class TestHost : public ServerViewHost {
  public:
    QString active;
    QStringList paths, connects;
    int disconnects = 0;
    bool declines = false; // the user keeps a running query
    CQHelper link;

    QString ActiveConnection() const override { return active; }
    void SetActiveConnection(const QString &c) override { active = c; }
    bool ConnectToServer(const QString &c, QObject *, std::function<void(int)> done) override {
        connects << c;
        if (declines) return false;
        const QString text = CQHelper::NormaliseConnectionString(c);
        const int r = link.Connect(text);
        if (r > 0) active = text;
        if (r < 0) {
            link.Close();
            active.clear();
        }
        done(r);
        return true;
    }
    void Disconnect() override {
        ++disconnects;
        link.Close();
        active.clear();
    }
    void SetActiveServerPath(const QString &p) override { paths << p; }
};

QByteArray readAll(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return "<missing>";
    return f.readAll();
}
void writeAll(const QString &path, const QByteArray &data) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// The tree as text: one item a line, indented by depth, "*" after bold ones.
void dumpItem(QTreeWidgetItem *item, int depth, QString &out) {
    out += QString(depth * 2, ' ') + item->text(0) + (item->font(0).bold() ? "*" : "") + "\n";
    for (int i = 0; i < item->childCount(); ++i) dumpItem(item->child(i), depth + 1, out);
}
QString dump(const CServerView &v) {
    QString out;
    for (int i = 0; i < v.Tree()->topLevelItemCount(); ++i) dumpItem(v.Tree()->topLevelItem(i), 0, out);
    return out;
}
QTreeWidgetItem *findItem(const CServerView &v, const QString &text) {
    const auto found = v.Tree()->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.first();
}
void pressKey(CServerView &v, Qt::Key key) {
    QTest::keyClick(v.Tree(), key);
}

class ServerViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CServerView::SetFatalExitHandler([this](int code) { exitCodes << code; });
        Prompt::setHandler([this](const PromptRequest &r) {
            PromptAnswer a;
            a.button = r.buttons.testFlag(QMessageBox::Yes) ? answer : QMessageBox::Ok;
            a.paths = paths;
            return a;
        });
    }
    void TearDown() override { CServerView::SetFatalExitHandler(nullptr); }
    QString cfg() const { return home.file("Servers.cfg"); }
    std::unique_ptr<CServerView> makeView(const QByteArray &file) {
        writeAll(cfg(), file);
        auto v = std::make_unique<CServerView>(&host);
        v->runServerDialog = [this](CDlgServerConn &dlg) {
            dialogNames << dlg.EntryName() + "|" + dlg.FolderPrefix();
            return fillDialog ? fillDialog(dlg) : false;
        };
        return v;
    }
    QStringList messages() const {
        QStringList out;
        for (const PromptRequest &r : Prompt::recorded()) out << r.caption + ": " + r.text;
        return out;
    }

    test::TempHome home;
    TestHost host;
    QMessageBox::StandardButton answer = QMessageBox::Yes;
    QStringList paths, dialogNames;
    QVector<int> exitCodes;
    std::function<bool(CDlgServerConn &)> fillDialog;
};

// Fills the dialog's fields as a user would and presses OK.
bool typeAndOk(CDlgServerConn &dlg, const QString &name, const QString &conn, bool connectAfter) {
    dlg.findChild<QLineEdit *>("name")->setText(name);
    dlg.findChild<QLineEdit *>("symbol")->setText(conn);
    dlg.findChild<QCheckBox *>("connectAfterSaving")->setChecked(connectAfter);
    dlg.accept();
    return dlg.result() == QDialog::Accepted;
}

} // namespace

TEST_F(ServerViewTest, BuildsFoldersAndEntriesFromTheFile) {
    auto v = makeView("/ old servers\r\n\r\n`:h:5001::`A`B`S1\r\n  `:h:5002::`A`S2\n`:h:5003::\r\n"
                      "`:h:5004:u:secret`Top\r\nnot an entry`:h:1::`X\r\n");
    EXPECT_EQ(dump(*v), "KDB+ Servers*\n"
                        "  A\n"
                        "    B\n"
                        "      S1(`:h:5001::)\n"
                        "    S2(`:h:5002::)\n"
                        "  `:h:5003::\n"
                        "  Top(`:h:5004:u:***)\n");
    EXPECT_TRUE(v->Tree()->topLevelItem(0)->isExpanded());
    const QHash<QString, QString> expected{{"`A`B`S1", "`:h:5001::"},
                                           {"`A`S2", "`:h:5002::"},
                                           {"`:h:5003::", "`:h:5003::"},
                                           {"`Top", "`:h:5004:u:secret"}};
    EXPECT_EQ(v->ServerMap(), expected);
    EXPECT_EQ(v->EntryName(findItem(*v, "S1(`:h:5001::)")), "`A`B`S1");
    EXPECT_EQ(v->EntryName(findItem(*v, "B")), "`A`B");
    EXPECT_TRUE(exitCodes.isEmpty());
    EXPECT_TRUE(messages().isEmpty());
}

TEST_F(ServerViewTest, MissingOrEmptyFileShowsAnEmptyPane) {
    QFile::remove(cfg());
    CServerView v(&host);
    EXPECT_EQ(v.Tree()->topLevelItemCount(), 0);
    EXPECT_TRUE(QFile::exists(cfg())); // created, empty
    EXPECT_EQ(readAll(cfg()), "");
    EXPECT_TRUE(exitCodes.isEmpty());
}

TEST_F(ServerViewTest, UnopenableFileAtStartIsFatal) {
    // A folder in the file's place cannot be opened, whoever runs the test.
    ASSERT_TRUE(QDir(home.path()).mkdir("Servers.cfg"));
    CServerView v(&host);
    EXPECT_EQ(exitCodes, QVector<int>{-2});
    ASSERT_EQ(Prompt::recorded().size(), 1);
    EXPECT_EQ(Prompt::recorded()[0].caption, "Tolvex - Fatal startup error");
    EXPECT_EQ(Prompt::recorded()[0].icon, QMessageBox::Critical);
    EXPECT_EQ(
        Prompt::recorded()[0].text,
        "Can't open file " + cfg() +
            " for writing.\nMake sure readonly attribute is off and you have permissions for tolvex dir, "
            "then try launching tolvex again.");
    // A later reload reports it again but does not end the program.
    v.CmdReloadConfig();
    EXPECT_EQ(exitCodes, QVector<int>{-2});
}

TEST_F(ServerViewTest, EditsAndDeletesKeepEveryOtherLine) {
    const QByteArray head = "/ old servers\n\n/ \xe9\xff odd bytes\r\n";
    auto v = makeView(head + "`:h:1::`A`S1\r\n`:h:2::`A`S2\r\n`:h:3::`B`S3");

    // Rename in place: CR LF after every line from now on.
    ASSERT_TRUE(v->SaveEntry("`A`S1x", "`:h:11::", "`A`S1"));
    EXPECT_EQ(readAll(cfg()),
              "/ old servers\r\n\r\n/ \xe9\xff odd bytes\r\n`:h:11::`A`S1x\r\n`:h:2::`A`S2\r\n"
              "`:h:3::`B`S3\r\n");
    // Add: appended without a line end.
    ASSERT_TRUE(v->SaveEntry("`C`New", "`:h:4::", QString()));
    EXPECT_TRUE(readAll(cfg()).endsWith("`:h:3::`B`S3\r\n`:h:4::`C`New"));
    // Delete the only server of folder B: the folder goes with it.
    answer = QMessageBox::No;
    EXPECT_FALSE(v->DeleteEntry("`B`S3", true));
    EXPECT_TRUE(readAll(cfg()).contains("`B`S3"));
    answer = QMessageBox::Yes;
    ASSERT_TRUE(v->DeleteEntry("`B`S3", true));
    EXPECT_EQ(readAll(cfg()),
              "/ old servers\r\n\r\n/ \xe9\xff odd bytes\r\n`:h:11::`A`S1x\r\n`:h:2::`A`S2\r\n"
              "`:h:4::`C`New\r\n");
    EXPECT_EQ(dump(*v), "KDB+ Servers*\n  A\n    S1x(`:h:11::)\n    S2(`:h:2::)\n  C\n    New(`:h:4::)\n");
    EXPECT_EQ(messages(), QStringList{"Warning: Are you sure you want to delete this connection?"} +
                              QStringList{"Warning: Are you sure you want to delete this connection?"});

    // Deleting every server leaves an empty pane without the root, and the
    // comments in the file.
    for (const char *name : {"`A`S1x", "`A`S2", "`C`New"}) ASSERT_TRUE(v->DeleteEntry(name, false));
    EXPECT_EQ(v->Tree()->topLevelItemCount(), 0);
    EXPECT_EQ(readAll(cfg()), "/ old servers\r\n\r\n/ \xe9\xff odd bytes\r\n");
}

TEST_F(ServerViewTest, ReplaceQuestionNamesBothConnections) {
    const QByteArray file = "`:h:1:u:pw`A`S1\r\n`:h:2::`A`S2\r\n/ tail\r\n";
    auto v = makeView(file);
    const QString question = "Warning: The name you've chosen already in use for symbol:\n`:h:1:u:***\n"
                             "Are you sure you want to replace it with:\n`:h:3:me:*** ?";
    answer = QMessageBox::No;
    EXPECT_FALSE(v->SaveEntry("`A`S1", "`:h:3:me:pw2", "`A`S2"));
    EXPECT_EQ(readAll(cfg()), file);
    EXPECT_EQ(messages(), QStringList{question});

    Prompt::clearRecorded();
    answer = QMessageBox::Yes;
    ASSERT_TRUE(v->SaveEntry("`A`S1", "`:h:3:me:pw2", "`A`S2"));
    EXPECT_EQ(messages(), QStringList{question}); // no second question for the delete
    EXPECT_EQ(readAll(cfg()), "`:h:3:me:pw2`A`S1\r\n/ tail\r\n");
}

TEST_F(ServerViewTest, DuplicateNamesAreShownAndEditedOneByOne) {
    auto v = makeView("`:h:1::`A`S\r\n`:h:2::`A`S\r\n");
    EXPECT_EQ(dump(*v), "KDB+ Servers*\n  A\n    S(`:h:1::)\n    S(`:h:2::)\n");
    v->Tree()->setCurrentItem(findItem(*v, "S(`:h:1::)"));
    v->CmdDelete();
    EXPECT_EQ(readAll(cfg()), "`:h:2::`A`S\r\n");
}

TEST_F(ServerViewTest, FailedWriteKeepsTheFileAndSaysSo) {
    const QByteArray file = "/ keep\r\n`:h:1::`A`S1\r\n";
    auto v = makeView(file);
    ASSERT_TRUE(QDir(home.path()).mkdir("Servers.cfg~tmp"));
    EXPECT_FALSE(v->SaveEntry("`A`S2", "`:h:2::", QString()));
    EXPECT_FALSE(v->DeleteEntry("`A`S1", false));
    EXPECT_EQ(readAll(cfg()), file);
    ASSERT_EQ(Prompt::recorded().size(), 2);
    for (const PromptRequest &r : Prompt::recorded()) {
        EXPECT_EQ(r.caption, "Error");
        EXPECT_TRUE(r.text.startsWith("Could not save the server list to " + cfg())) << r.text.toStdString();
        EXPECT_TRUE(r.text.endsWith("The file was left as it was."));
    }
    EXPECT_EQ(dump(*v), "KDB+ Servers*\n  A\n    S1(`:h:1::)\n");
}

TEST_F(ServerViewTest, EntriesTheFileCannotHoldAreRefused) {
    const QByteArray file = "`:h:1::`A`S1\r\n";
    auto v = makeView(file);
    EXPECT_FALSE(v->SaveEntry(QStringLiteral("`A`\u20ac"), "`:h:2::", QString()));
    EXPECT_FALSE(v->SaveEntry("`A`S2", "`:h:2:u:pa`ss", QString()));
    EXPECT_EQ(readAll(cfg()), file);
    EXPECT_EQ(Prompt::recorded().size(), 2);
}

TEST_F(ServerViewTest, FilterShowsMatchesAndTheActiveServer) {
    auto v =
        makeView("`:h:1::`Prod`EqProd01\r\n`:h:2::`Prod`Fx\r\n`:h:3::`Dev`Other\r\n`:PRODHOST:4::`Misc`X\r\n"
                 "`:h:5::`Live`Active\r\n");
    host.active = "`:H:5::"; // differs only in case
    QTest::keyClicks(v->FilterBox(), "prod");
    EXPECT_EQ(v->FilterText(), "prod");
    v->FilterTick(); // typed a moment ago: not yet
    EXPECT_TRUE(dump(*v).contains("Dev"));
    v->FilterTick();
    EXPECT_EQ(dump(*v), "KDB+ Servers*\n"
                        "  Prod\n"
                        "    EqProd01(`:h:1::)\n"
                        "  Misc\n"
                        "    X(`:PRODHOST:4::)\n"
                        "  Live\n"
                        "    Active(`:h:5::)\n");
    // Bold needs the exact text; the name still reaches the main window.
    EXPECT_EQ(host.paths.last(), "\\Live\\Active");
    // Entries hidden by the filter stay in the map.
    EXPECT_EQ(v->ServerMap().size(), 5);
    // "*" stands for any run of characters.
    v->FilterBox()->clear();
    QTest::keyClicks(v->FilterBox(), "eq*01");
    v->FilterTick();
    v->FilterTick();
    EXPECT_TRUE(findItem(*v, "EqProd01(`:h:1::)"));
    EXPECT_FALSE(findItem(*v, "Fx(`:h:2::)"));
    // Refresh clears the filter.
    v->Action("refresh")->trigger();
    EXPECT_EQ(v->FilterBox()->text(), "");
    EXPECT_TRUE(findItem(*v, "Other(`:h:3::)"));
}

TEST_F(ServerViewTest, BoldMarksAndThePathReportedToTheMainWindow) {
    auto v = makeView("`:h:5001::`A`S1\r\n`:h:5001::`B`S2\r\n`:h:5002::`C`S3\r\n");
    host.paths.clear();
    v->UpdateCurrent("`:h:5001::");
    EXPECT_EQ(host.paths, QStringList{"A\\S1\nB\\S2"});
    EXPECT_EQ(dump(*v), "KDB+ Servers*\n  A\n    S1(`:h:5001::)*\n  B\n    S2(`:h:5001::)*\n  C\n"
                        "    S3(`:h:5002::)\n");

    // Typed without the credentials part: nothing bold, the name comes from
    // the map.
    host.paths.clear();
    v->UpdateCurrent("`:h:5002");
    EXPECT_EQ(host.paths, (QStringList{"", "\\C\\S3"}));
    EXPECT_EQ(dump(*v).count('*'), 1); // the root alone

    // Disconnected: nothing bold, an empty path.
    host.paths.clear();
    v->UpdateCurrent(QString());
    EXPECT_EQ(host.paths, QStringList{""});
    EXPECT_EQ(v->MarkCurrent("`:h:5002::"), "C\\S3");
}

TEST_F(ServerViewTest, ConnectsAndDisconnectsFromTheTree) {
    test::FakeQServer server;
    const QString conn = QStringLiteral("`:127.0.0.1:%1::").arg(server.port());
    auto v = makeView(("`:127.0.0.1:1::`Dead\r\n" + conn + "`Live`Q1\r\n").toLatin1());
    QTreeWidgetItem *item = findItem(*v, "Q1(" + conn + ")");
    ASSERT_TRUE(item);
    v->Tree()->setCurrentItem(item);
    host.paths.clear();
    pressKey(*v, Qt::Key_Return);
    EXPECT_EQ(host.connects, QStringList{conn});
    EXPECT_EQ(host.active, conn);
    EXPECT_TRUE(host.link.isConnected());
    EXPECT_TRUE(server.waitForConnections(1, 5000));
    EXPECT_TRUE(item->font(0).bold());
    EXPECT_EQ(host.paths.last(), "Live\\Q1");
    v->UpdateCommands();
    EXPECT_EQ(v->Action("connect")->text(), "Disconnect");

    // The same command on the bold entry disconnects.
    v->Action("connect")->trigger();
    EXPECT_EQ(host.disconnects, 1);
    EXPECT_EQ(host.active, "");
    EXPECT_FALSE(item->font(0).bold());
    EXPECT_TRUE(server.waitForConnections(0, 5000));
    v->UpdateCommands();
    EXPECT_EQ(v->Action("connect")->text(), "Connect");
    EXPECT_TRUE(messages().isEmpty());

    // A server nobody listens on.
    v->Tree()->setCurrentItem(findItem(*v, "Dead(`:127.0.0.1:1::)"));
    v->Action("connect")->trigger();
    EXPECT_EQ(messages(), QStringList{"Error: Unable to connect to `:127.0.0.1:1::"});
}

TEST_F(ServerViewTest, ADeclinedSwitchAndAShortFormEntryLeaveTheActiveServerAlone) {
    test::FakeQServer server;
    const QString shortForm = QStringLiteral("`127.0.0.1:%1").arg(server.port());
    auto v = makeView((shortForm + "`Short\r\n`:127.0.0.1:1::`Other\r\n").toLatin1());
    host.active = CQHelper::NormaliseConnectionString(shortForm);
    ASSERT_GT(host.link.Connect(host.active), 0);

    // "Query is still running!" answered No: not connected to Other, and
    // the active server is not renamed to it.
    host.declines = true;
    v->Tree()->setCurrentItem(findItem(*v, "Other(`:127.0.0.1:1::)"));
    EXPECT_EQ(v->ConnectEntry(), 0);
    EXPECT_EQ(host.active, CQHelper::NormaliseConnectionString(shortForm));
    EXPECT_TRUE(messages().isEmpty());

    // The entry of the active server, written in its short form,
    // disconnects rather than connecting again.
    host.declines = false;
    v->Tree()->setCurrentItem(findItem(*v, "Short(" + shortForm + ")"));
    EXPECT_EQ(v->ConnectEntry(), 0);
    EXPECT_EQ(host.disconnects, 1);
    EXPECT_EQ(host.connects.size(), 1) << "only the declined one";
}

TEST_F(ServerViewTest, FailedConnectMessageHidesThePassword) {
    auto v = makeView("`:127.0.0.1:1:me:s3cret`A\r\n");
    v->Tree()->setCurrentItem(findItem(*v, "A(`:127.0.0.1:1:me:***)"));
    pressKey(*v, Qt::Key_Return);
    EXPECT_EQ(messages(), QStringList{"Error: Unable to connect to `:127.0.0.1:1:me:***"});
}

TEST_F(ServerViewTest, CommandsFollowTheSelectedItem) {
    auto v = makeView("`:h:1::`A`S1\r\n");
    auto enabled = [&](QTreeWidgetItem *item) {
        v->Tree()->setCurrentItem(item);
        v->UpdateCommands();
        QString out;
        for (QAction *a : v->ContextMenu()->actions())
            if (!a->isSeparator()) out += (a->isEnabled() ? "+" : "-") + a->text() + " ";
        return out.trimmed();
    };
    EXPECT_EQ(enabled(findItem(*v, "S1(`:h:1::)")),
              "+Connect +Launch Tolvex +Add... +Clone... +Edit... +Rename +Delete "
              "-New folder... +Save to... +Load from... +Reload Config");
    EXPECT_EQ(enabled(findItem(*v, "A")),
              "-Connect -Launch Tolvex +Add... -Clone... -Edit... -Rename -Delete "
              "+New folder... +Save to... +Load from... +Reload Config");
    // Delete on a folder does nothing.
    pressKey(*v, Qt::Key_Delete);
    EXPECT_TRUE(Prompt::recorded().isEmpty());
    // Delete on a server asks first.
    v->Tree()->setCurrentItem(findItem(*v, "S1(`:h:1::)"));
    answer = QMessageBox::No;
    pressKey(*v, Qt::Key_Delete);
    EXPECT_EQ(messages(), QStringList{"Warning: Are you sure you want to delete this connection?"});
    EXPECT_EQ(readAll(cfg()), "`:h:1::`A`S1\r\n");
}

TEST_F(ServerViewTest, AddCloneAndEditGoThroughTheDialog) {
    WriteSettingInt(key::ConnectAfterSaving, 0);
    auto v = makeView("/ c\r\n`:h:1::`A`S1\r\n");

    // Add inside the selected server's folder, while disconnected.
    v->Tree()->setCurrentItem(findItem(*v, "S1(`:h:1::)"));
    fillDialog = [](CDlgServerConn &d) { return typeAndOk(d, "`S2", "h:2", false); };
    v->CmdAdd();
    EXPECT_EQ(dialogNames.last(), "|`A"); // prefix kept aside, "`New server" edited
    EXPECT_EQ(readAll(cfg()), "/ c\r\n`:h:1::`A`S1\r\n`:h:2`A`S2");

    // Clone.
    v->Tree()->setCurrentItem(findItem(*v, "S1(`:h:1::)"));
    QString shownName;
    fillDialog = [&](CDlgServerConn &d) {
        shownName = d.findChild<QLineEdit *>("name")->text();
        return typeAndOk(d, shownName, "`:h:9::", false);
    };
    v->CmdClone();
    EXPECT_EQ(shownName, "`Copy of S1");
    EXPECT_TRUE(readAll(cfg()).endsWith("`:h:2`A`S2\r\n`:h:9::`A`Copy of S1"));

    // Edit: a new name inside the same folder, the line stays where it was.
    v->Tree()->setCurrentItem(findItem(*v, "S1(`:h:1::)"));
    fillDialog = [](CDlgServerConn &d) { return typeAndOk(d, "Trade2", "`:h:1:u:p", false); };
    v->CmdEdit();
    EXPECT_EQ(readAll(cfg()), "/ c\r\n`:h:1:u:p`A`Trade2\r\n`:h:2`A`S2\r\n`:h:9::`A`Copy of S1\r\n");

    // Cancel changes nothing.
    const QByteArray before = readAll(cfg());
    fillDialog = [](CDlgServerConn &) { return false; };
    v->Tree()->setCurrentItem(findItem(*v, "S2(`:h:2)"));
    v->CmdEdit();
    EXPECT_EQ(readAll(cfg()), before);
    EXPECT_TRUE(messages().isEmpty());
}

TEST_F(ServerViewTest, AddWhileConnectedOffersTheCurrentServerAndConnects) {
    test::FakeQServer server;
    const QString conn = QStringLiteral("`:127.0.0.1:%1::").arg(server.port());
    auto v = makeView("");
    host.active = conn;
    QString shownConn;
    fillDialog = [&](CDlgServerConn &d) {
        shownConn = d.Connection();
        return typeAndOk(d, d.findChild<QLineEdit *>("name")->text(),
                         d.findChild<QLineEdit *>("symbol")->text(), true);
    };
    v->CmdAdd();
    EXPECT_EQ(dialogNames.last(), "|"); // "`Current server" at the top level
    EXPECT_EQ(shownConn, conn);
    EXPECT_EQ(readAll(cfg()), (conn + "`Current server").toLatin1());
    EXPECT_EQ(host.connects, QStringList{conn});
    EXPECT_TRUE(host.link.isConnected());
}

TEST_F(ServerViewTest, NewFolderLastsUntilTheNextReload) {
    auto v = makeView("`:h:1::`A`S1\r\n");
    v->Tree()->setCurrentItem(v->Tree()->topLevelItem(0));
    v->askFolderName = [](QString &text) {
        text = "N`ew";
        return true;
    };
    Prompt::clearRecorded();
    v->CmdNewFolder();
    EXPECT_EQ(v->Tree()->currentItem()->text(0), "New");
    EXPECT_EQ(v->EntryName(v->Tree()->currentItem()), "`New");
    // The file cannot hold an empty folder: the user hears so at once.
    EXPECT_EQ(messages(),
              QStringList{"New folder: The folder \"New\" is not saved to the server list until a "
                          "server is added to it: an empty folder is gone at the next reload or start."});
    // Adding into it keeps it.
    fillDialog = [](CDlgServerConn &d) { return typeAndOk(d, "`S9", "`:h:9::", false); };
    WriteSettingInt(key::ConnectAfterSaving, 0);
    v->CmdAdd();
    EXPECT_EQ(dump(*v), "KDB+ Servers*\n  A\n    S1(`:h:1::)\n  New\n    S9(`:h:9::)\n");
    v->Tree()->setCurrentItem(v->Tree()->topLevelItem(0));
    v->CmdNewFolder();
    v->CmdReloadConfig();
    EXPECT_EQ(dump(*v), "KDB+ Servers*\n  A\n    S1(`:h:1::)\n  New\n    S9(`:h:9::)\n");
}

TEST_F(ServerViewTest, SaveToAndLoadFromCopyTheWholeFile) {
    const QByteArray file = "/ mine\n`:h:1::`A`S1";
    auto v = makeView(file);
    paths = {home.file("copy.cfg")};
    v->CmdSaveTo();
    EXPECT_EQ(readAll(home.file("copy.cfg")), file);
    EXPECT_EQ(Prompt::recorded().last().filter, "Tolvex config files (*.cfg);;All Files (*)");

    const QByteArray other = "`:h:7::`B`S7\r\n/ other\r\n";
    writeAll(home.file("other.cfg"), other);
    paths = {home.file("other.cfg")};
    v->CmdLoadFrom();
    EXPECT_EQ(readAll(cfg()), other);
    EXPECT_EQ(dump(*v), "KDB+ Servers*\n  B\n    S7(`:h:7::)\n");

    // A file that cannot be read leaves the list as it was, and says so.
    Prompt::clearRecorded();
    paths = {home.file("nonexistent.cfg")};
    v->CmdLoadFrom();
    EXPECT_EQ(readAll(cfg()), other);
    ASSERT_EQ(Prompt::recorded().size(), 2); // the open dialog, then the error
    EXPECT_EQ(Prompt::recorded()[1].caption, "Error");
}

TEST_F(ServerViewTest, SaveToReplacesInOneStepKeepingLinksAndReadOnlyTargets) {
    const QByteArray file = "`:h:1::`A`S1\r\n";
    auto v = makeView(file);
    // Through a link: the file it names is written, the link stays.
    const QString real = home.file("real.cfg"), link = home.file("link.cfg");
    writeAll(real, "old");
    ASSERT_TRUE(QFile::link(real, link));
    paths = {link};
    v->CmdSaveTo();
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(readAll(real), file);

    // A read-only target is replaced only when the user agrees, and stays
    // read-only.
    const QString ro = home.file("ro.cfg");
    writeAll(ro, "old");
    ASSERT_TRUE(QFile::setPermissions(ro, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    paths = {ro};
    answer = QMessageBox::No;
    Prompt::clearRecorded();
    v->CmdSaveTo();
    EXPECT_EQ(readAll(ro), "old");
    ASSERT_EQ(Prompt::recorded().size(), 2);
    EXPECT_TRUE(Prompt::recorded()[1].text.contains("is read-only"))
        << Prompt::recorded()[1].text.toStdString();
    answer = QMessageBox::Yes;
    v->CmdSaveTo();
    EXPECT_EQ(readAll(ro), file);
    EXPECT_EQ(QFileInfo(ro).permissions() & 0x7077, QFileDevice::ReadOwner | QFileDevice::ReadGroup);
    EXPECT_FALSE(QFile::exists(ro + "~tmp"));

    // Loading from a named pipe is refused at once, not waited on.
    const QString fifo = home.file("pipe.cfg");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    paths = {fifo};
    Prompt::clearRecorded();
    v->CmdLoadFrom();
    EXPECT_EQ(readAll(cfg()), file);
    ASSERT_EQ(Prompt::recorded().size(), 2);
    EXPECT_TRUE(Prompt::recorded()[1].text.contains("not a regular file"))
        << Prompt::recorded()[1].text.toStdString();
}

TEST_F(ServerViewTest, LaunchStartsAnotherInstanceWithTheServerAsOneArgument) {
#ifndef Q_OS_LINUX
    GTEST_SKIP() << "reads /proc";
#endif
    const QString conn = "`:my host:5001:u:p w;\"q\"`$(id)'x'";
    // The name is what the file can hold; the connection string has a "`",
    // which the file cannot: write the entry with a safe one and launch with
    // the hostile one through the item's data.
    auto v = makeView("`:h:5001:u:p w;\"q\"$(id)'x' && y`A\r\n");
    QTreeWidgetItem *item = v->Tree()->topLevelItem(0)->child(0);
    ASSERT_TRUE(item);
    item->setData(0, CServerView::ConnRole, conn);
    v->Tree()->setCurrentItem(item);
    const QString out = home.file("args.bin");
    qputenv("TOLVEX_TEST_ECHO_ARGS", QFile::encodeName(out));
    v->CmdLaunch();
    qunsetenv("TOLVEX_TEST_ECHO_ARGS");
    QElapsedTimer t;
    t.start();
    while (!QFile::exists(out) && t.elapsed() < 20000) QThread::msleep(20);
    const QList<QByteArray> args = readAll(out).split('\0');
    ASSERT_GE(args.size(), 3) << readAll(out).toStdString();
    EXPECT_EQ(QFile::decodeName(args[0]), QCoreApplication::applicationFilePath());
    // The password never reaches the command line, which every local user
    // can read: it carries the masked form, and the whole string goes
    // through the environment.
    const QString masked = "`:my host:5001:u:***";
    EXPECT_EQ(QString::fromUtf8(args[1]), "--server:" + masked);
    EXPECT_EQ(QString::fromUtf8(args[2]), "--profile:" + masked);
    const QByteArray all = readAll(out);
    EXPECT_FALSE(all.left(all.lastIndexOf("ENV=")).contains("p w;")) << "password on the command line";
    EXPECT_EQ(QString::fromUtf8(args.last()), "ENV=" + conn);
    EXPECT_TRUE(messages().isEmpty());
}

TEST_F(ServerViewTest, BadInputLoadsWhatItCanAndLosesNothing) {
    const QByteArray longName = QByteArray(300000, 'n');
    const QByteArray odd = QByteArray::fromRawData("`:h:2::`Caf\xe9`\x80\xff\x01S\r\n", 19);
    const QByteArray file = "`:h:1::`L`" + longName + "\r\n" + odd +
                            "`:h:3::\r\n`:h:4::`D`S\n`:h:5::`D`S\r\n" +
                            QByteArray("/ nul \0 inside\r\n", 16) + "\xfe\xfd garbage\n\n`";
    auto v = makeView(file);
    // Compared whole, printed only in part: the long name would flood the log.
    const QString tree = dump(*v);
    EXPECT_TRUE(tree == "KDB+ Servers*\n"
                        "  L\n"
                        "    " +
                            QString::fromLatin1(longName) +
                            "(`:h:1::)\n"
                            "  " +
                            QString::fromLatin1("Caf\xe9") +
                            "\n"
                            "    " +
                            QString::fromLatin1("\x80\xff\x01S") +
                            "(`:h:2::)\n"
                            "  `:h:3::\n"
                            "  D\n"
                            "    S(`:h:4::)\n"
                            "    S(`:h:5::)\n"
                            "  `\n")
        << tree.right(200).toStdString();
    // Saving again: an added entry leaves every byte that was there.
    ASSERT_TRUE(v->SaveEntry("`New", "`:h:9::", QString()));
    EXPECT_TRUE(readAll(cfg()) == file + "\r\n`:h:9::`New") << readAll(cfg()).right(200).toStdString();
    // An edit of one entry rewrites the line ends and nothing else.
    ASSERT_TRUE(v->SaveEntry("`New2", "`:h:9::", "`New"));
    QByteArray expected = file;
    expected.replace("`D`S\n", "`D`S\r\n").replace("garbage\n\n`", "garbage\r\n\r\n`\r\n");
    EXPECT_TRUE(readAll(cfg()) == expected + "`:h:9::`New2\r\n") << readAll(cfg()).right(200).toStdString();
}

TEST_F(ServerViewTest, ReadOnlyFileIsNeverReplaced) {
    if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
    const QByteArray file = "`:h:1::`A`S1\r\n";
    auto v = makeView(file);
    ASSERT_TRUE(QFile::setPermissions(cfg(), QFileDevice::ReadOwner));
    EXPECT_FALSE(v->SaveEntry("`A`S2", "`:h:2::", QString()));
    EXPECT_EQ(readAll(cfg()), file);
    EXPECT_TRUE(exitCodes.isEmpty()); // not at start-up: the program goes on
    ASSERT_EQ(messages().size(), 1) << messages().join("\n").toStdString();
    EXPECT_TRUE(messages()[0].startsWith("Error: Could not save the server list to " + cfg() + ":\n"));
    EXPECT_TRUE(messages()[0].endsWith("\nThe file was left as it was."));
    // The list is still shown.
    EXPECT_TRUE(findItem(*v, "S1(`:h:1::)"));
}

// An empty list says how to add a server; the hint goes with the first one.
TEST_F(ServerViewTest, AnEmptyListSaysHowToAddAServer) {
    auto v = makeView("");
    v->show();
    ASSERT_NE(v->EmptyHint(), nullptr);
    EXPECT_TRUE(v->EmptyHint()->isVisible());
    EXPECT_TRUE(v->EmptyHint()->text().contains("Add Server...")) << v->EmptyHint()->text().toStdString();
    ASSERT_TRUE(v->SaveEntry("`rdb", "`:h:5001::", QString()));
    EXPECT_FALSE(v->EmptyHint()->isVisible());
}
