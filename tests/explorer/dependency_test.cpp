// The Dependency Explorer on real widgets over a model built from the fake q
// server: the graph in both modes, the two sources at the ends of the
// selected edge, names the server does not hold, reuse of the window, the
// text form with loops, and call graphs that meet the same functions again
// and again (each function expanded once per walk).
#include "explorer/dependency.h"

#include "class_view_fixture.h"

#include <QTextEdit>
#include <QTreeWidget>

using namespace tolvex;
using namespace tolvex::test;
using namespace kdb;

namespace {

class Dependency : public ExplorerFixture {
  protected:
    void SetUp() override {
        ExplorerFixture::SetUp();
        ns.space("", {{".Tables", {}}, {".Functions", {}}, {".Variables", {}}});
        ns.space(".app",
                 {{".app.Tables", {}}, {".app.Functions", {"run", "load"}}, {".app.Variables", {"cfg"}}});
        ns.function(".app.run",
                    FN::lambda(lam({"x"}, {"app", "load", "cfg", "missing"}, "{load x; cfg; missing}")));
        ns.function(".app.load", FN::lambda(lam({"f"}, {"app", "run"}, "{run f}")));
        ns.variable(".app.cfg", KDict, 2, 30);
        makeView();
        build();
    }
    CDlgDependency *open(const QString &name, bool users) {
        EXPECT_TRUE(view->SelectEntity(name, false));
        if (users)
            view->ShowCallers();
        else
            view->ShowDependencies();
        CDlgDependency *d = view->dependencyDialog();
        // The graph follows from a pool thread.
        EXPECT_TRUE(d && waitFor([d] { return !d->walking(); }));
        return d;
    }
    static QTreeWidgetItem *find(QTreeWidget *t, const QString &path) {
        QTreeWidgetItem *item = t->topLevelItem(0);
        for (const QString &name : path.split(u'/').mid(1)) {
            QTreeWidgetItem *next = nullptr;
            for (int i = 0; item && i < item->childCount(); ++i)
                if (item->child(i)->text(0) == name) next = item->child(i);
            item = next;
        }
        return item;
    }
};

TEST_F(Dependency, DependenciesWithTheirSources) {
    CDlgDependency *d = open(".app.run", false);
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(d->callGraphText(), ".app.run[x]\r\n"
                                  "    .app.load[f]\r\n"
                                  "        .app.run (loop!)\r\n"
                                  "    .app.cfg (var)\r\n"
                                  "    .app.missing (?\?\?)\r\n");
    // The top item is both ends.
    EXPECT_EQ(d->userName(), ".app.run");
    EXPECT_EQ(d->dependencyName(), ".app.run");
    EXPECT_EQ(d->userSource()->toPlainText(), ".app.run:{load x; cfg; missing}");
    EXPECT_EQ(d->dependencySource()->toPlainText(), ".app.run:{load x; cfg; missing}");

    d->graph()->setCurrentItem(find(d->graph(), ".app.run/.app.load"));
    EXPECT_EQ(d->userSource()->toPlainText(), ".app.run:{load x; cfg; missing}");
    EXPECT_EQ(d->dependencySource()->toPlainText(), ".app.load:{run f}");
    d->graph()->setCurrentItem(find(d->graph(), ".app.run/.app.load/.app.run"));
    EXPECT_EQ(d->userSource()->toPlainText(), ".app.load:{run f}");
    EXPECT_EQ(d->userName(), ".app.load");
    d->graph()->setCurrentItem(find(d->graph(), ".app.run/.app.missing"));
    EXPECT_EQ(d->userSource()->toPlainText(), ".app.run:{load x; cfg; missing}");
    EXPECT_EQ(d->dependencySource()->toPlainText(), ".app.missing (undefined)");
    d->graph()->setCurrentItem(find(d->graph(), ".app.run/.app.cfg"));
    EXPECT_EQ(d->dependencySource()->toPlainText(), ".app.cfg");

    // "Show in Namespaces" selects the item's entity in the tree.
    d->showInNamespaces();
    EXPECT_EQ(view->selectedEntityName(), ".app.cfg");
}

TEST_F(Dependency, CallersReuseTheWindow) {
    CDlgDependency *first = open(".app.run", false);
    CDlgDependency *d = open(".app.cfg", true);
    EXPECT_EQ(d, first);
    EXPECT_EQ(d->mode(), CDlgDependency::Users);
    EXPECT_EQ(d->callGraphText(), ".app.cfg\r\n"
                                  "    .app.run[x]\r\n"
                                  "        .app.load[f]\r\n"
                                  "            .app.run (loop!)\r\n");
    EXPECT_EQ(d->graph()->topLevelItemCount(), 1);
    d->graph()->setCurrentItem(find(d->graph(), ".app.cfg/.app.run"));
    EXPECT_EQ(d->userSource()->toPlainText(), ".app.run:{load x; cfg; missing}");
    EXPECT_EQ(d->dependencySource()->toPlainText(), ".app.cfg");
    d->graph()->setCurrentItem(find(d->graph(), ".app.cfg/.app.run/.app.load"));
    EXPECT_EQ(d->userSource()->toPlainText(), ".app.load:{run f}");
    EXPECT_EQ(d->dependencySource()->toPlainText(), ".app.run:{load x; cfg; missing}");
}

// Twelve layers of three functions, each calling all three of the next: a
// walk that followed every path would print about 531,000 lines.
TEST_F(Dependency, EachFunctionIsExpandedOncePerWalk) {
    FakeNamespace &wide = ns2;
    std::vector<std::string> names{"top"};
    auto layer = [](int i) {
        std::vector<std::string> v;
        for (const char *s : {"a", "b", "c"}) {
            std::string n("l"); // appended: GCC 12 warns wrongly about operator+ here
            n.append(std::to_string(i)).append(s);
            v.push_back(n);
        }
        return v;
    };
    for (int i = 1; i <= 12; ++i)
        for (const std::string &n : layer(i)) names.push_back(n);
    wide.space("", {{".Tables", {}}, {".Functions", names}, {".Variables", {}}});
    auto calls = [](std::vector<std::string> next) {
        std::vector<std::string> g{""};
        g.insert(g.end(), next.begin(), next.end());
        return FN::lambda(lam({"x"}, g, "{x}"));
    };
    wide.function("top", calls(layer(1)));
    for (int i = 1; i <= 12; ++i)
        for (const std::string &n : layer(i))
            wide.function(n, calls(i < 12 ? layer(i + 1) : std::vector<std::string>{}));
    useSecond = true;
    build();

    CDlgDependency *d = open("top", false);
    const QStringList lines = d->callGraphText().split("\r\n", Qt::SkipEmptyParts);
    // top, its three callees, and three lines under each of the 33
    // functions of layers 1 to 11.
    EXPECT_EQ(lines.size(), 1 + 3 + 33 * 3);
    EXPECT_EQ(lines.filter(" (see above)").size(), 11 * 3 * 2);
    int items = 0;
    for (QTreeWidgetItemIterator it(d->graph()); *it; ++it) ++items;
    EXPECT_EQ(items, lines.size());
    // The users walk meets them the same way: l12a, its three users, three
    // under each function of layers 11 to 2, and top under each of layer 1.
    d = open("l12a", true);
    EXPECT_EQ(d->callGraphText().split("\r\n", Qt::SkipEmptyParts).size(), 1 + 3 + 30 * 3 + 3);
}

} // namespace
