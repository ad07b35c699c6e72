// The Properties pane on real widgets beside the Namespace Explorer, with
// entities built from the fake q server: the rows of each kind, what Query
// and activation may send (the 9,999/10,000-row rule, the IPC size guard,
// names that need escaping), reference jumps with Back and Forward, and
// Back to a name that no longer exists.
#include "explorer/properties.h"

#include "class_view_fixture.h"

#include <QTest>
#include <QTreeWidget>

using namespace tolvex;
using namespace tolvex::test;
using namespace kdb;

namespace {

// Fixture that puts a CPropertiesWnd beside the explorer view, wired through host callbacks that
// record queries and opened files in lists instead of acting on them.
class Properties : public ExplorerFixture {
  protected:
    // Order matters: makeView must come first because the host lambdas use view, and props must
    // exist before view->setHost because showEntity calls props on each selection; tests call this
    // before build().
    void makePanes() {
        makeView();
        PropertiesHost ph;
        // Jumps made inside the pane go back through the view's own selection, so the tree and the
        // pane stay on the same entity.
        ph.selectEntity = [this](const QString &n) { return view->SelectEntity(n, true); };
        ph.canQuery = [] { return true; };
        // Recording instead of sending lets each test compare the exact query text with what Query
        // or activation produced.
        ph.runQuery = [this](const QString &q) { queries << q; };
        ph.showFile = [this](const QString &f, qint64 line) {
            files << QStringLiteral("%1:%2").arg(f).arg(line);
        };
        // The server label compares this server with activeServer; changing conn alone makes the
        // two differ.
        ph.shownServer = [this] { return service.ModelServer(); };
        ph.activeServer = [this] { return conn; };
        props = std::make_unique<CPropertiesWnd>(ph);
        props->show();
        ClassViewHost h;
        h.connectionString = [this] { return conn; };
        // Every view selection, and a null entity when a refresh starts, is forwarded to the pane
        // with its activate flag.
        h.showEntity = [this](const CQEntity *e, bool activate) {
            props->ShowEntity(view->tree(), e, activate);
        };
        view->setHost(h);
    }
    // The grid's row of that name inside a group of that name (-1: none).
    int row(const QString &group, const QString &name) const {
        // Linear scan that returns the first row matching both the name and its group; rows with
        // no group are never matched.
        CQEntityPropertyGrid *g = props->grid();
        for (int i = 0; i < g->count(); ++i)
            if (g->name(i) == name && g->groupOf(i) >= 0 && g->groupName(g->groupOf(i)) == group) return i;
        return -1;
    }
    QString value(const QString &group, const QString &name) const {
        // "<no row>" keeps a missing row apart from a row whose value is empty, such as the rows
        // under "Used in functions".
        const int r = row(group, name);
        return r < 0 ? QStringLiteral("<no row>") : props->grid()->value(r).toString();
    }
    void show(const QString &name) {
        // The ASSERTs return only from this helper, so callers get a failure message and continue
        // with whatever entity the pane already shows.
        ASSERT_TRUE(view->SelectEntity(name, false)) << name.toStdString();
        ASSERT_EQ(props->currentEntityName(), name);
    }
    // Double-clicks a row (the grid's activation runs queued).
    void doubleClick(int id) {
        // Guards against row() returning -1 for a row that was never built.
        ASSERT_GE(id, 0);
        QTreeWidget *t = props->grid()->tree();
        QTreeWidgetItem *item = nullptr;
        // Matches tree items on the grid row id stored under Qt::UserRole + 1; if several match,
        // the last one is used.
        for (QTreeWidgetItemIterator it(t); *it; ++it)
            if ((*it)->data(0, Qt::UserRole + 1).isValid() && (*it)->data(0, Qt::UserRole + 1).toInt() == id)
                item = *it;
        ASSERT_TRUE(item);
        // Scrolls first so that visualItemRect gives an on-screen rectangle; a plain click selects
        // the row before the double-click.
        t->scrollToItem(item);
        const QRect r = t->visualItemRect(item);
        const QPoint at(r.left() + 40, r.center().y());
        QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(t->viewport(), Qt::LeftButton, {}, at);
        // Activation is queued, so events are processed; the second pass lets work posted by the
        // first pass run too.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    std::unique_ptr<CPropertiesWnd> props;
    QStringList queries, files;
};

// Each case shows one entity and checks that Query and Enter agree on what is sent, including
// sending nothing.
TEST_F(Properties, WhatQueryAndActivationMaySend) {
    ns.space("", {{".Tables", {"t9999", "t10000", "bad", "kt"}},
                  {".Functions", {"f", "pg"}},
                  {".Variables", {"small", "huge", "unmeasured", "my-var", "t9999", "t10000", "bad", "kt"}}});
    auto meta = [] { return FN::meta({"a"}, "j"); };
    // The row counts straddle the limit: 9,999 rows still get a query, while 10,000 rows get none.
    ns.table("t9999", meta, KTable, 1, 9999, 80000);
    ns.table("t10000", meta, KTable, 1, 10000, 80008);
    // Negative counts make the table show as "Damaged (?)" with no "Row count" row, and it gets no
    // query.
    ns.table("bad", meta, KTable, 1, -13, -13);
    ns.table("kt", meta, KDict, 1, 3, 50);
    ns.variable("small", KLong, 10, 89);
    // huge gets no query (the IPC size guard), and neither does unmeasured.
    ns.variable("huge", KLong, 10000000, 80000009);
    ns.variable("unmeasured", KMixed, 3, -13);
    // my-var is not a plain name, so its query reads it through get on a symbol built from a
    // string.
    ns.variable("my-var", -KLong, 1, 9);
    ns.function("f", FN::lambda(lam({"x"}, {""}, "{x}")));
    makePanes();
    build();

    const struct {
        const char *name, *query;
    } cases[] = {
        {"t9999", "t9999"}, {"t10000", ""}, {"bad", ""},        {"kt", "kt"},
        {"small", "small"}, {"huge", ""},   {"unmeasured", ""}, {"my-var", "get`$\"my-var\""},
        {"f", "f"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        show(c.name);
        EXPECT_EQ(props->queryText(), c.query);
        // CanQuery is true exactly when the query text is non-empty.
        EXPECT_EQ(props->CanQuery(), *c.query != 0);
        // Activation (Enter in the tree) runs exactly what Query would.
        queries.clear();
        // Return on the explorer view is the activation; a query is recorded only when one exists.
        QTest::keyClick(view->view(), Qt::Key_Return);
        EXPECT_EQ(queries, *c.query ? QStringList{c.query} : QStringList{});
    }
    show("bad");
    EXPECT_EQ(value("Table", "Status"), "Damaged (?)");
    EXPECT_EQ(row("Table", "Row count"), -1);
    show("t9999");
    EXPECT_EQ(value("Table", "Row count"), "9999");
    EXPECT_EQ(value("Table", "Type"), "In-memory");
    show("kt");
    EXPECT_EQ(value("Table", "Type"), "Keyed (in-memory)");

    // Starting a refresh shows nothing.
    props->ShowEntity(view->tree(), nullptr);
    EXPECT_EQ(props->queryText(), "");
    EXPECT_EQ(props->grid()->count(), 0);
}

// The line above the rows names the server the entity came from, and says
// so when another server has become the active one.
TEST_F(Properties, NamesTheServerItDescribes) {
    ns.space("", {{".Tables", {}}, {".Functions", {}}, {".Variables", {"small"}}});
    ns.variable("small", KLong, 10, 89);
    makePanes();
    EXPECT_EQ(props->ServerText(),
              "Select an entity in the Namespace Explorer and its properties show here.");
    build();
    const QString first = conn;
    show("small");
    EXPECT_EQ(props->ServerText(), QStringLiteral("Server: %1").arg(first));

    // Switching conn to another server makes the label say that the shown server is not the active
    // one, but only after UpdateServerLabel runs.
    conn = QStringLiteral("`:127.0.0.1:1");
    props->UpdateServerLabel();
    EXPECT_EQ(props->ServerText(),
              QStringLiteral("Server: %1 (not the active server: press Refresh in the Namespace Explorer "
                             "for `:127.0.0.1:1)")
                  .arg(first));
    // An empty connection string counts as disconnected.
    conn.clear();
    props->UpdateServerLabel();
    EXPECT_EQ(props->ServerText(), QStringLiteral("Server: %1 (disconnected)").arg(first));
    // Nothing shown: the line says what fills the pane.
    props->ShowEntity(view->tree(), nullptr);
    EXPECT_EQ(props->ServerText(),
              "Select an entity in the Namespace Explorer and its properties show here.");
}

TEST_F(Properties, RowsOfEachKind) {
    ns.space("", {{".Tables", {"trade", "hist"}},
                  {".Functions", {"f", "inner"}},
                  {".Variables", {"vec", "kb", "atom", "enum", "nested", "trade"}}});
    ns.space(".app", {{".app.Tables", {}}, {".app.Functions", {}}, {".app.Variables", {"cfg"}}});
    ns.table(
        "trade",
        [] {
            // The "g" attribute on sym gives the "grouped" row; since no column has a foreign key,
            // no "Foreign keys" group is built.
            return FN::meta({"time", "sym", "px", "tags"}, "psfC", {"", "", "", ""}, {"", "g", "", ""});
        },
        KTable, 1, 1000, 30000);
    ns.table(
        "hist",
        [] {
            // hist has a foreign key "refs" on ref; its date column is shown as "Physical
            // partitioning" and the table as partitioned.
            return FN::meta({"date", "sym", "ref"}, "dsj", {"", "", "refs"});
        },
        KTable, 3);
    // The expected sizes equal the count times 8 bytes: 128 gives "1024 bytes", while 2048 gives
    // 16384, shown as "~16KB".
    ns.variable("vec", KLong, 2048, 16393);
    ns.variable("kb", KLong, 128, 1033);
    ns.variable("atom", -KLong, 1, 9);
    // Type 20 shows as "enumerated (20h)" and 77 + KLong as "long (Nested)"; the size of both is
    // "Unknown".
    ns.variable("enum", 20, 5, 29);
    ns.variable("nested", 77 + KLong, 5, 29);
    ns.variable(".app.cfg", KDict, 2, 30);
    // "gone" exists nowhere, so it is listed as "Not found"; ".app" resolves to the namespace and
    // "inner" to the function.
    FN::Lambda f = lam({"x", "y"}, {"", ".app.cfg", "inner", ".app", "gone"}, "{[x;y] inner x+.app.cfg}");
    f.locals = {"a", "b"};
    f.nested = {".app.cfg"};
    f.assigned = "f";
    f.file = "/q/f.q";
    f.line = 12;
    ns.function("f", FN::lambda(f));
    FN::Lambda inner = lam({"x"}, {""}, "{x}");
    // An assigned name of "..outer@" shows as "Defined in" outer.
    inner.assigned = "..outer@";
    ns.function("inner", FN::lambda(inner));
    makePanes();
    build();

    show("trade");
    const QString t = props->dumpText();
    EXPECT_TRUE(t.contains("Table\n  Namespace\t\n  Name\ttrade\n  Type\tIn-memory\n  Row count\t1000\n"))
        << t.toStdString();
    EXPECT_TRUE(t.contains("  Attributes\n    grouped\tsym\n")) << t.toStdString();
    EXPECT_TRUE(
        t.contains("  Fields\n    time\ttimestamp (8 bytes)\n    sym\tsymbol (4 bytes)\n    px\tfloat (8 "
                   "bytes)\n    tags\tchar list\n"))
        << t.toStdString();
    EXPECT_FALSE(t.contains("Foreign keys"));
    show("hist");
    EXPECT_EQ(value("Fields", "date"), "Physical partitioning");
    EXPECT_EQ(value("Foreign keys", "ref"), "refs");
    EXPECT_EQ(value("Table", "Type"), "Partitioned (on disk)");

    const struct {
        const char *name, *type, *size;
    } vars[] = {
        {"vec", "long", "~16KB"},
        {"kb", "long", "1024 bytes"},
        {"atom", "long (Scalar)", "8 bytes"},
        {"enum", "enumerated (20h)", "Unknown"},
        {"nested", "long (Nested)", "Unknown"},
    };
    for (const auto &v : vars) {
        SCOPED_TRACE(v.name);
        show(v.name);
        EXPECT_EQ(value("Variable", "Type"), v.type);
        EXPECT_EQ(value("Variable", "Size"), v.size);
    }
    show("atom");
    EXPECT_EQ(row("Variable", "Count"), -1) << "an atom has no count row";
    show("vec");
    EXPECT_EQ(value("Variable", "Count"), "2048");

    show("f");
    EXPECT_EQ(value("Function", "Type"), "Lambda");
    EXPECT_EQ(value("Function", "Parameters"), "[x;y]");
    EXPECT_EQ(value("Function", "Locals"), "a, b");
    EXPECT_EQ(value("Function", "Original name"), "f");
    EXPECT_EQ(value("Function", "File name"), "/q/f.q");
    EXPECT_EQ(value("Function", "File line"), "12");
    EXPECT_EQ(value("Function", "Body"), "{[x;y] inner x+.app.cfg}");
    EXPECT_EQ(value("Referenced Globals", ".app.cfg"), "Variable");
    EXPECT_EQ(value("Referenced Globals", "inner"), "Function");
    EXPECT_EQ(value("Referenced Globals", ".app"), "Namespace");
    EXPECT_EQ(value("Referenced Globals", "gone"), "Not found");
    EXPECT_EQ(value("Globals ref'd from nested", ".app.cfg"), "Variable");
    show("inner");
    EXPECT_EQ(value("Function", "Defined in"), "outer");
    // The reverse references: f uses inner and .app.cfg, so each lists f under "Used in
    // functions".
    EXPECT_EQ(value("Used in functions", "f"), "");
    show(".app.cfg");
    EXPECT_EQ(value("Used in functions", "f"), "");
}

TEST_F(Properties, JumpsBackForwardAndVanishedNames) {
    // Builds the two servers; without g, the function definitions are skipped, so only .app.cfg
    // exists as an entity.
    auto fill = [](FakeNamespace &n, bool withG) {
        n.space("",
                {{".Tables", {}},
                 {".Functions", withG ? std::vector<std::string>{"f", "g"} : std::vector<std::string>{"f"}},
                 {".Variables", {}}});
        n.space(".app", {{".app.Tables", {}}, {".app.Functions", {}}, {".app.Variables", {"cfg"}}});
        FN::Lambda f = lam({"x"}, {"", "g", ".app", ".app.cfg"}, "{g x}");
        f.file = "/q/f.q";
        f.line = 4;
        if (!withG) return n.variable(".app.cfg", KDict, 2, 30);
        n.function("f", FN::lambda(f));
        n.function("g", FN::lambda(lam({"x"}, {""}, "{x}")));
        n.variable(".app.cfg", KDict, 2, 30);
    };
    fill(ns, true);
    // ns serves the first build and ns2 serves the build after useSecond is set.
    fill(ns2, false);
    makePanes();
    build();

    show("f");
    // A jump pushes the current entity onto Back; Back then moves the current one onto Forward.
    doubleClick(row("Referenced Globals", "g"));
    EXPECT_EQ(props->currentEntityName(), "g");
    EXPECT_EQ(props->backList(), QStringList{"f"});
    props->Back();
    EXPECT_EQ(props->currentEntityName(), "f");
    EXPECT_EQ(props->forwardList(), QStringList{"g"});
    EXPECT_TRUE(props->backList().isEmpty());
    props->Forward();
    EXPECT_EQ(props->currentEntityName(), "g");
    EXPECT_EQ(props->backList(), QStringList{"f"});

    // A jump to a namespace selects its item.
    props->Back();
    // Jumping to a namespace selects its tree item and empties the Forward list.
    doubleClick(row("Referenced Globals", ".app"));
    EXPECT_EQ(view->tree()->node(view->model()->nodeOf(view->view()->currentIndex())).text, ".app");
    EXPECT_TRUE(props->forwardList().isEmpty()) << "a jump empties Forward";

    // The file rows open the file at the line.
    show("f");
    // The file rows call showFile with the function's file and line.
    doubleClick(row("Function", "File line"));
    EXPECT_EQ(files, QStringList{"/q/f.q:4"});

    // f and g disappear from the server (nothing refers to them any more):
    // Forward to f changes nothing.
    show(".app.cfg");
    doubleClick(row("Used in functions", "f"));
    EXPECT_EQ(props->currentEntityName(), "f");
    props->Back();
    ASSERT_EQ(props->currentEntityName(), ".app.cfg");
    ASSERT_EQ(props->forwardList(), QStringList{"f"});
    // Kept so the test can check that a Forward to a vanished name leaves Back unchanged.
    const QStringList back = props->backList();
    useSecond = true;
    build();
    // The rebuild selects the current entity again by its name.
    EXPECT_EQ(props->currentEntityName(), ".app.cfg") << "selected again after the build";
    // f is gone on the second server, so Forward leaves the current entity, Back and Forward as
    // they were.
    props->Forward();
    EXPECT_EQ(props->forwardList(), QStringList{"f"});
    EXPECT_EQ(props->backList(), back);
    EXPECT_EQ(props->currentEntityName(), ".app.cfg");
}

} // namespace
