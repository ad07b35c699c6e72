// The inventories on real dialogs over a model built from the fake q
// server: what each lists, the filters and their case, sorting by header,
// the source pane and its marks, the remote file tree, and closing with a
// jump through the workbench (with the `inventory` dump while one is open).
#include "explorer/inventory.h"

#include "editor/korvane_view_host.h"
#include "explorer/namespace_service.h"
#include "kdb/format_k.h"
#include "ui/fonts_colors.h"
#include "workbench/workbench.h"

#include "inventory_fixture.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QTreeView>

#include <functional>

using namespace tolvex;
using namespace kdb;
using tolvex::test::Lam;
using FN = tolvex::test::FakeNamespace;

// Lets gtest print a QString as quoted text in failure messages.
void PrintTo(const QString &s, std::ostream *os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

// Root names include trade both as a table and as a variable. Functions f and h share
// /srv/q/lib.q, while g's file has no text. The .app functions live in a file whose path mixes
// backslashes and slashes.
class Inventory : public tolvex::test::ServedNamespace {
  protected:
    void SetUp() override {
        ns.space("", {{".Tables", {"trade"}},
                      {".Functions", {"f", "g", "h"}},
                      {".Variables", {"v", "Big", "trade", "few"}}});
        ns.space(".app",
                 {{".app.Tables", {}}, {".app.Functions", {"run", "load"}}, {".app.Variables", {"cfg"}}});
        ns.space(".z", {{".z.Tables", {}}, {".z.Handlers", {}}, {".z.Constants", {"K"}}});
        ns.variable("v", KLong, 10, 89);
        ns.variable("Big", KFloat, 5000, 40009);
        ns.variable("few", -KLong, 1, 9);
        ns.variable(".app.cfg", KDict, 2, 30);
        ns.variable(".z.K", -KFloat, 1, 9);
        ns.table(
            "trade",
            [] {
                return FN::meta({"sym", "px"}, "sf");
            },
            KTable, 1, 100, 1300);
        ns.function("f", FN::lambda(Lam({"x"}, "", "{x+1}", "/srv/q/lib.q", 1)));
        ns.function("g", FN::lambda(Lam({"y"}, "", "{y*2}", "/srv/q/broken.q", 4)));
        ns.function("h", FN::lambda(Lam({"x"}, "", "{x-1}", "/srv/q/lib.q", 3)));
        // The body holds both "load" and "LOAD", which the body filter and its case box are
        // checked against.
        ns.function(".app.run",
                    FN::lambda(Lam({"x"}, "app", "{[x] load x; LOAD x}", "d:\\work/app\\run.q", 2)));
        ns.function(".app.load", FN::lambda(Lam({"f"}, "app", "{[f] value f}", "d:\\work/app\\run.q", 5)));
        ns.file("/srv/q/lib.q", "f:{x+1}\n\nh:{x-1}\n");
        // A file with no text is left out of the remote files tree.
        ns.file("/srv/q/broken.q", std::nullopt);
        ns.file("d:\\work/app\\run.q", "\\d .app\nrun:{[x] load x; LOAD x}\n\n\nload:{[f] value f}\n");
        model = Build();
        ASSERT_TRUE(model);
    }

    // Sorting and filtering run on a pool thread: waits until the rows shown
    // follow what was asked.
    static bool settled(CInventoryListDialog &d) {
        // Filling is true while the pool thread arranges rows, so this waits for the arrangement
        // asked for last.
        return test::waitFor([&] { return !d.Rows().Filling(); });
    }
    // Reads column c of the view's model in display order, after the rows have settled.
    static QStringList column(CInventoryListDialog &d, int c) {
        EXPECT_TRUE(settled(d));
        QStringList out;
        for (int r = 0; r < d.List()->model()->rowCount(); ++r)
            out << d.List()->model()->index(r, c).data().toString();
        return out;
    }

    std::shared_ptr<const NamespaceModel> model;
};

TEST_F(Inventory, VariablesListsVariablesAndTablesButNoBuiltIns) {
    CDlgVariables d;
    d.SetModel(model);
    ASSERT_TRUE(test::waitFor([&] { return !d.Rows().Filling(); }));
    // Root names first, then by character code; .z.K carries a description.
    EXPECT_EQ(column(d, 0), QStringList({"Big", "few", "trade", "v", ".app.cfg"}));
    // In the order above, trade is row 2: Big, few, trade.
    const int trade = 2;
    EXPECT_EQ(d.Rows().CellText(trade, 1), KTypeName(KTable));
    EXPECT_EQ(d.Rows().CellText(trade, 2), "100");
    // The IPC size given to the table is 1300, and 1300 / 1024 = 1.26953 gives the IPC column
    // below. For the size column, 1200 / 1024 = 1.171875.
    EXPECT_EQ(d.Rows().CellText(trade, 3), "~1.1719KB") << "100 rows of s and f: 1200 bytes";
    EXPECT_EQ(d.Rows().CellText(trade, 4), "~1.2695KB");
    // Row 1 is few, an atom, so its type is marked Scalar.
    EXPECT_EQ(d.Rows().CellText(1, 1), "long (Scalar)");

    struct Case {
        const char *filter;
        bool matchCase;
        QStringList shown;
    };
    // Without match case, "A" matches trade and .app.cfg, but not Big, few or v.
    const Case cases[] = {
        {"big", false, {"Big"}},
        {"BIG", false, {"Big"}},
        {"big", true, {}},
        {"Big", true, {"Big"}},
        {"A", false, {"trade", ".app.cfg"}},
    };
    for (const Case &c : cases) {
        d.NameCaseBox()->setChecked(c.matchCase);
        // Ctrl+A selects the whole filter text, so the typed filter replaces the previous case's.
        QTest::keyClick(d.NameFilterEdit(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(d.NameFilterEdit(), QString::fromLatin1(c.filter));
        EXPECT_EQ(column(d, 0), c.shown) << c.filter << c.matchCase;
    }
    // Toggling the case box with a filter refills at once.
    d.NameFilterEdit()->setText(QStringLiteral("big"));
    d.NameCaseBox()->setChecked(true);
    // With match case on, "big" matches no name, since the variable is "Big".
    EXPECT_TRUE(column(d, 0).isEmpty());
    d.NameCaseBox()->setChecked(false);
    EXPECT_EQ(column(d, 0), QStringList({"Big"}));
    d.ClearButton()->click();
    ASSERT_TRUE(settled(d));
    // Clearing the filter brings back all five rows.
    EXPECT_EQ(d.List()->model()->rowCount(), 5);
}

TEST_F(Inventory, HeaderClicksSortAndTurnRound) {
    CDlgVariables d;
    d.SetModel(model);
    ASSERT_TRUE(test::waitFor([&] { return !d.Rows().Filling(); }));
    // Counts are Big 5000, trade 100, v 10, .app.cfg 2 and few 1.
    d.HeaderClicked(2); // Count: descending first
    EXPECT_EQ(column(d, 0), QStringList({"Big", "trade", "v", ".app.cfg", "few"}));
    // A descending sort on column 2 reads as -3.
    EXPECT_EQ(d.Rows().SortCode(), -3);
    d.HeaderClicked(2);
    // A second click on the same header turns the order round to ascending.
    EXPECT_EQ(column(d, 0), QStringList({"few", ".app.cfg", "v", "trade", "Big"}));
    d.HeaderClicked(0); // another column: the name starts ascending
    EXPECT_EQ(column(d, 0).first(), "Big");
    d.HeaderClicked(0);
    // Root names come first when ascending, so descending starts with .app.cfg.
    EXPECT_EQ(column(d, 0).first(), ".app.cfg");
    // A selection survives sorting and filtering while its row is shown.
    d.List()->selectRow(1);
    EXPECT_EQ(d.SelectedName(), "v");
    EXPECT_TRUE(d.JumpButton()->isEnabled());
    QTest::keyClicks(d.NameFilterEdit(), QStringLiteral("v"));
    ASSERT_TRUE(settled(d));
    EXPECT_EQ(d.SelectedName(), "v");
    // The filter is now "vx", which hides v; the selection goes and Jump is disabled.
    QTest::keyClicks(d.NameFilterEdit(), QStringLiteral("x"));
    ASSERT_TRUE(settled(d));
    EXPECT_EQ(d.SelectedName(), "");
    EXPECT_FALSE(d.JumpButton()->isEnabled());

    // Clicks and keystrokes faster than the pool: only the last of each
    // counts, whatever order the arrangements finish in.
    d.ClearButton()->click();
    d.HeaderClicked(2);
    QTest::keyClicks(d.NameFilterEdit(), QStringLiteral("pp"));
    d.NameFilterEdit()->setText(QStringLiteral("A"));
    // Name ascending, then Count again, which starts descending as another column. The last
    // filter, "A", leaves trade (100) ahead of .app.cfg (2).
    d.HeaderClicked(0);
    d.HeaderClicked(2);
    EXPECT_EQ(column(d, 0), QStringList({"trade", ".app.cfg"}));
    EXPECT_EQ(d.Rows().SortCode(), -3);
    // Count ascending with no filter: few 1, .app.cfg 2, v 10, trade 100, Big 5000.
    d.HeaderClicked(2);
    d.NameFilterEdit()->clear();
    EXPECT_EQ(column(d, 0), QStringList({"few", ".app.cfg", "v", "trade", "Big"}));
}

TEST_F(Inventory, FunctionsFilterBodiesAndMarkThemInTheSource) {
    CDlgFunctions d;
    d.SetModel(model);
    ASSERT_TRUE(test::waitFor([&] { return !d.Rows().Filling(); }));
    // Root functions first, then .app.load before .app.run by character code.
    EXPECT_EQ(column(d, 0), QStringList({"f", "g", "h", ".app.load", ".app.run"}));
    // Columns 2 and 3 hold f's file and line.
    EXPECT_EQ(column(d, 2).first(), "/srv/q/lib.q");
    EXPECT_EQ(column(d, 3).first(), "1");
    EXPECT_EQ(d.SelectedName(), "f") << "the top row is selected when nothing else is";
    EXPECT_EQ(d.Source()->toPlainText(), "{x+1}");

    // Only .app.run's body contains "load"; .app.load's body is "{[f] value f}", and its name does
    // not count for the body filter.
    QTest::keyClicks(d.BodyFilterEdit(), QStringLiteral("load"));
    EXPECT_EQ(column(d, 0), QStringList({".app.run"})) << "LOAD matches without match case";
    EXPECT_EQ(d.SelectedName(), ".app.run");
    const QString body = d.Source()->toPlainText();
    ASSERT_EQ(body, "{[x] load x; LOAD x}");
    const QColor marked = FontsColors().qcolor(ceMarkedTextBackground);
    QList<int> marks;
    // Collects every character position whose background has the marked-text colour.
    for (const QTextLayout::FormatRange &r : d.Source()->document()->firstBlock().layout()->formats())
        if (r.format.background().color() == marked)
            for (int i = r.start; i < r.start + r.length; ++i) marks << i;
    // In "{[x] load x; LOAD x}", "load" spans positions 5 to 8 and "LOAD" spans 13 to 16.
    EXPECT_EQ(marks, QList<int>({5, 6, 7, 8, 13, 14, 15, 16})) << "both occurrences, and only they";

    // With body case on, the lowercase "load" in .app.run still matches.
    d.BodyCaseBox()->setChecked(true);
    EXPECT_EQ(column(d, 0), QStringList({".app.run"}));
    d.NameFilterEdit()->setText(QStringLiteral("APP"));
    EXPECT_EQ(column(d, 0), QStringList({".app.run"}));
    // With name case on, "APP" matches no name, since all are lowercase.
    d.NameCaseBox()->setChecked(true);
    EXPECT_TRUE(column(d, 0).isEmpty());
}

// SetInitial is called before SetModel, so the file and line it gives are applied when the tree is
// first filled.
TEST_F(Inventory, RemoteFilesTreeAndTheFileOfAFunction) {
    CDlgRemoteFiles d;
    d.SetInitial(QStringLiteral("d:\\work/app\\run.q"), 5);
    d.SetModel(model);
    // A file the server could not read is left out; every separator is a
    // folder level.
    const QString dump = d.DumpText();
    EXPECT_TRUE(dump.contains(QStringLiteral("Remote FS\n"
                                             "  srv\n"
                                             "    q\n"
                                             "      lib.q\n"
                                             "        f\n"
                                             "        h\n"
                                             "  d:\n"
                                             "    work\n"
                                             "      app\n"
                                             "        run.q\n"
                                             "          .app.run\n"
                                             "          .app.load\n")))
        << dump.toStdString();
    EXPECT_FALSE(dump.contains(QStringLiteral("broken")));
    // Opened at a function's file: the file is selected and the caret at
    // the line given, once.
    EXPECT_EQ(d.Tree()->currentIndex().data().toString(), "run.q");
    EXPECT_EQ(d.Source()->textCursor().blockNumber() + 1, 5);
    // A file row names no function, so nothing can be jumped to.
    EXPECT_TRUE(d.SelectedName().isEmpty());
    EXPECT_FALSE(d.JumpButton()->isEnabled());

    const QModelIndexList lib =
        d.Tree()->model()->match(d.Tree()->model()->index(0, 0), Qt::DisplayRole, QStringLiteral("lib.q"), 1,
                                 Qt::MatchExactly | Qt::MatchRecursive);
    ASSERT_EQ(lib.size(), 1);
    // Row 1 under lib.q is h, the second function, whose line is 3.
    d.Tree()->setCurrentIndex(d.Tree()->model()->index(1, 0, lib.first()));
    EXPECT_EQ(d.SelectedName(), "h");
    EXPECT_TRUE(d.JumpButton()->isEnabled());
    EXPECT_EQ(d.Source()->toPlainText(), "f:{x+1}\n\nh:{x-1}\n");
    EXPECT_EQ(d.Source()->textCursor().blockNumber() + 1, 3);

    // Filters: the path, and the file text.
    QTest::keyClicks(d.NameFilterEdit(), QStringLiteral("SRV"));
    EXPECT_FALSE(d.DumpText().contains(QStringLiteral("run.q")));
    d.ClearButton()->click();
    // Only run.q's text contains "value", in load:{[f] value f}.
    QTest::keyClicks(d.BodyFilterEdit(), QStringLiteral("value"));
    EXPECT_TRUE(d.DumpText().contains(QStringLiteral("run.q")));
    EXPECT_FALSE(d.DumpText().contains(QStringLiteral("lib.q")));
    // Both a leading ":/" and a leading "/" are dropped.
    EXPECT_EQ(CDlgRemoteFiles::DisplayedPath(QStringLiteral(":/a/b.q")), "a/b.q");
    EXPECT_EQ(CDlgRemoteFiles::DisplayedPath(QStringLiteral("/a/b.q")), "a/b.q");
}

// Records every name the inventory asks the namespace tree to select, and reports each as found.
struct Lookup : NamespaceLookup {
    QStringList asked;
    bool LookupInNamespaces(const QString &name) override {
        asked << name;
        return true;
    }
};

TEST_F(Inventory, CloseAndJumpToSelectsInTheTreeAndTheDumpShowsTheOpenOne) {
    QMainWindow window;
    Workbench wb(&window);
    NamespaceService service;
    service.Install(model);
    wb.provide<NamespaceService>(&service);
    Lookup tree;
    wb.provide<NamespaceLookup>(&tree);
    RegisterInventories(wb);
    auto *inv = wb.service<Inventories>();
    ASSERT_TRUE(inv);
    // With no inventory open, the dump is empty.
    EXPECT_EQ(wb.dump(QStringLiteral("inventory")), "");

    QString seen;
    // Once the rows made on a pool thread are in.
    std::function<void()> pick = [&] {
        auto *d = window.findChild<CDlgVariables *>();
        if (!d || d->Rows().Filling()) return QTimer::singleShot(10, pick);
        seen = wb.dump(QStringLiteral("inventory"));
        d->List()->selectRow(3);
        d->JumpButton()->click();
    };
    QTimer::singleShot(0, pick);
    // The command returns only once the dialog has closed, so pick runs from its timer while the
    // dialog is open.
    ASSERT_TRUE(wb.commands().trigger(QStringLiteral("VariablesInventory")));
    EXPECT_TRUE(seen.startsWith(QStringLiteral("Variables Inventory\nFilter substring: \n"
                                               "Full name\tType\tCount\tSize\tIPC Size\nBig\t")))
        << seen.toStdString();
    EXPECT_EQ(tree.asked, QStringList({"v"}));
    EXPECT_EQ(wb.dump(QStringLiteral("inventory")), "");

    // Closed without a jump: nothing is selected.
    QTimer::singleShot(0, [&] { window.findChild<CDlgFunctions *>()->reject(); });
    ASSERT_TRUE(wb.commands().trigger(QStringLiteral("FunctionsInventory")));
    EXPECT_EQ(tree.asked.size(), 1);

    // Without a model the commands are off.
    NamespaceService none;
    // This service has had no model installed.
    wb.provide<NamespaceService>(&none);
    EXPECT_FALSE(wb.commands().trigger(QStringLiteral("RemoteFilesInventory")));
}

TEST(NewFolder, ReturnsTheNameEntered) {
    // The dialog's edit text is what FolderName returns.
    CDlgNewFolder d;
    EXPECT_EQ(d.windowTitle(), "New folder");
    QTest::keyClicks(d.Edit(), QStringLiteral("Prod"));
    EXPECT_EQ(d.FolderName(), "Prod");
}

} // namespace
