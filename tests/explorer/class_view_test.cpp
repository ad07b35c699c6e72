// The Namespace Explorer on real widgets, its trees built from the fake q
// server through the namespace service: the shapes of the tree (nesting and
// flattening, hidden reserved namespaces, tables and namespaces that \v
// lists too, unset .z handlers, unresolved names), the selection kept across
// builds, and the commands with the exact q texts the server receives
// (Get source, its dependents, Delete), names that need escaping or cannot
// be addressed, confirmation, failures and cancelling.
#include "explorer/class_view_q.h"
#include "explorer/debugger_entry.h"
#include "explorer/name_snapshot.h"

#include "class_view_fixture.h"

#include <QApplication>
#include <QClipboard>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace tolvex;
using namespace tolvex::test;
using namespace kdb;

namespace {

// The question's default button, once the prompt service records one.
template <typename R> void expectNoByDefault(const R &ask) {
    // Because the requires-expression sits inside if constexpr, the check is compiled only when
    // the request type has a defaultButton member. Otherwise the function does nothing.
    if constexpr (requires { ask.defaultButton; }) {
        EXPECT_EQ(ask.defaultButton, QMessageBox::No);
    }
}

// Adds one namespace layout, fillShapes, from which several tests build their trees.
class ClassView : public ExplorerFixture {
  protected:
    // Namespaces that begin alike, nested ones, an empty one, reserved ones
    // with a nested namespace, and .z with a set, an unset described and an
    // unset undescribed handler.
    void fillShapes() {
        // In the root, trade is listed both under Tables and under Variables, yet the tree shows
        // it only under Tables.
        ns.space("", {{".Tables", {"trade"}}, {".Functions", {"f"}}, {".Variables", {"v", "trade"}}});
        ns.space(".a", {{".a.Tables", {}}, {".a.Functions", {}}, {".a.Variables", {"x", "b"}}});
        ns.space(".a.b", {{".a.b.Tables", {}}, {".a.b.Functions", {}}, {".a.b.Variables", {"y"}}});
        ns.space(".ab", {{".ab.Tables", {}}, {".ab.Functions", {}}, {".ab.Variables", {"z"}}});
        ns.space(".empty", {{".empty.Tables", {}}, {".empty.Functions", {}}, {".empty.Variables", {}}});
        // .q is reserved. With the hide setting at its default it gets no item, while its nested
        // .q.x still stands at the top of the tree.
        ns.space(".q", {{".q.Tables", {}}, {".q.Functions", {"qf"}}, {".q.Variables", {"x"}}});
        ns.space(".q.x", {{".q.x.Tables", {}}, {".q.x.Functions", {}}, {".q.x.Variables", {"w"}}});
        // .z lists three handlers. ps is defined below, pg is unset but has a built-in
        // description, and xx is unset with none. All three appear as text, but only ps and pg get
        // entities.
        ns.space(".z", {{".z.Tables", {}}, {".z.Handlers", {"ps", "pg", "xx"}}, {".z.Constants", {"K"}}});
        ns.table(
            "trade",
            [] {
                return FN::meta({"sym", "px"}, "sf");
            },
            KTable, 1, 10, 200);
        // f reads the global missing, which nothing defines. So f is drawn as FunctionUnresolved
        // and missing is listed under Unresolved dependencies; the empty first global never shows
        // up there.
        ns.function("f", FN::lambda(lam({"x"}, {"", "missing", "v"}, "{x+missing+v}")));
        ns.variable("v", KLong, 3, 40);
        ns.variable(".a.x", -KLong, 1, 9);
        ns.variable(".a.b", KDict, 1, 30); // the namespace .a.b as \v of .a lists it
        ns.variable(".a.b.y", -KLong, 1, 9);
        ns.variable(".ab.z", -KLong, 1, 9);
        ns.function(".q.qf", FN::lambda(lam({"x"}, {"q"}, "{x}")));
        ns.variable(".q.x", KDict, 1, 30);
        ns.variable(".q.x.w", -KLong, 1, 9);
        ns.function(".z.ps", FN::lambda(lam({"x"}, {""}, "{value x}")));
        ns.variable(".z.K", -KFloat, 1, 9);
    }
};

TEST_F(ClassView, TreeShapesFollowTheSettings) {
    fillShapes();
    makeView();
    build();
    // Nested: .a holds .a.b but not .ab; .q is hidden and its nested
    // namespace stands at the top; the empty namespace has no item.
    EXPECT_EQ(treeText(), "Namespaces\n"
                          "  Functions\n"
                          "    f[x]\n"
                          "  Tables\n"
                          "    trade\n"
                          "  Variables\n"
                          "    v\n"
                          "  .a\n"
                          "     Variables\n"
                          "      x\n"
                          "    .a.b\n"
                          "       Variables\n"
                          "        y\n"
                          "  .ab\n"
                          "     Variables\n"
                          "      z\n"
                          "  .q.x\n"
                          "     Variables\n"
                          "      w\n"
                          "  .z\n"
                          "     Constants\n"
                          "      K\n"
                          "     Handlers\n"
                          "      pg\n"
                          "      ps[x]\n"
                          "      xx\n"
                          "Unresolved dependencies\n"
                          "  missing\n");
    // Find returns a negative index for a name that has no item. The two loops check both sides of
    // that.
    const NamespaceTree &t = *view->tree();
    // The item map: entities, namespaces kept, unresolved names; the unset
    // but described handler has an entity, the undescribed one none.
    for (const char *key : {"f", "trade", ".a", ".a.b", ".ab", ".q.x", ".z.pg", ".z.ps", "missing"})
        EXPECT_GE(t.Find(key), 0) << key;
    // .empty and .q are left out of the tree, .z.xx is text without an entity, and .a.b.y.z names
    // nothing.
    for (const char *key : {".empty", ".q", ".z.xx", ".a.b.y.z"}) EXPECT_LT(t.Find(key), 0) << key;
    EXPECT_EQ(t.node(t.Find(".z.pg")).entity->Description(), "Handler: get");
    EXPECT_EQ(t.node(t.Find("f")).image, tree_image::FunctionUnresolved);
    EXPECT_EQ(t.node(t.Find(".z.ps")).image, tree_image::Function);
    EXPECT_EQ(t.node(t.Find("missing")).image, tree_image::Unresolved);
    // SelectEntity succeeds only for a name that has an item, so the undescribed handler cannot be
    // selected.
    EXPECT_TRUE(view->SelectEntity(".a.b", false));
    EXPECT_FALSE(view->SelectEntity(".z.xx", false));

    // Flattened: every namespace directly under the root.
    WriteSettingInt(key::QNSFlattenNested, 1);
    // Rebuild installs a new tree from the setting just written. treesInstalled counts installs,
    // so waiting for it to pass the earlier count waits for that tree.
    int before = view->treesInstalled();
    view->Rebuild();
    ASSERT_TRUE(waitFor([&] { return view->treesInstalled() > before; }));
    const QString flat = treeText();
    // Flattened, .a.b follows .a at the same indent instead of sitting inside it.
    EXPECT_TRUE(flat.contains("  .a\n     Variables\n      x\n  .a.b\n     Variables\n      y\n  .ab\n"))
        << flat.toStdString();

    // Reserved namespaces shown: .q with its nested namespace.
    WriteSettingInt(key::QNSFlattenNested, 0);
    WriteSettingInt(key::QNSHideReserved, 0);
    before = view->treesInstalled();
    view->Rebuild();
    ASSERT_TRUE(waitFor([&] { return view->treesInstalled() > before; }));
    EXPECT_TRUE(
        treeText().contains("  .q\n     Functions\n      qf[x]\n    .q.x\n       Variables\n        w\n"))
        << treeText().toStdString();
}

TEST_F(ClassView, SelectionSurvivesBuildsAndReachesTheProperties) {
    fillShapes();
    makeView();
    build();
    ASSERT_TRUE(view->SelectEntity(".a.b.y", false));
    EXPECT_EQ(shown.last(), ".a.b.y");
    // A namespace item shows no entity.
    ASSERT_TRUE(view->SelectEntity(".a", false));
    EXPECT_EQ(shown.last(), "<none>");
    ASSERT_TRUE(view->SelectEntity(".a.b.y", false));
    // Clearing shown before the build shows that the new tree reselects .a.b.y and hands it to
    // showEntity exactly once.
    shown.clear();
    build();
    ASSERT_TRUE(view->selectedEntity());
    EXPECT_EQ(view->selectedEntity()->FullName(), ".a.b.y");
    EXPECT_EQ(shown, QStringList{".a.b.y"});
    EXPECT_TRUE(view->dumpText().endsWith("selected: .a.b.y\n")) << view->dumpText().toStdString();

    // Enter on a leaf activates it; Enter on a namespace opens or closes it.
    QTest::keyClick(view->view(), Qt::Key_Return);
    EXPECT_EQ(activated, QStringList{".a.b.y"});
    ASSERT_TRUE(view->SelectEntity(".ab", false));
    const QModelIndex ab = view->view()->currentIndex();
    const bool open = view->view()->isExpanded(ab);
    QTest::keyClick(view->view(), Qt::Key_Return);
    // A namespace only toggles its expansion and is not activated, so activated keeps its single
    // entry.
    EXPECT_NE(view->view()->isExpanded(ab), open);
    EXPECT_EQ(activated.size(), 1);
}

// The source of each function takes its own form. A namespaced one is wrapped in \d lines, a name
// that is no identifier is assigned through set, and a k) lambda keeps its prefix in front of the
// name.
TEST_F(ClassView, QTextsOfGetSourceAndDependents) {
    ns.space("",
             {{".Tables", {}}, {".Functions", {"main", "odd-fn", "kf", "caller", "b"}}, {".Variables", {}}});
    ns.space(".app", {{".app.Tables", {}}, {".app.Functions", {"add"}}, {".app.Variables", {}}});
    // main reaches .app.add and kf through its globals, and the dependents query lists them after
    // main.
    ns.function("main", FN::lambda(lam({"x"}, {"", ".app.add", "kf"}, "{.app.add[x;kf x]}")));
    ns.function("odd-fn", FN::lambda(lam({"x"}, {""}, "{x}")));
    ns.function("kf", FN::lambda(lam({"x"}, {""}, "k){x+1}")));
    ns.function("caller", FN::lambda(lam({"x"}, {"", "odd-fn", "b"}, "{b odd-fn x}")));
    ns.function("b", FN::lambda(lam({"x"}, {""}, "{x}")));
    ns.function(".app.add", FN::lambda(lam({"x", "y"}, {"app"}, "{[x;y] x+y}")));
    // The fake answers Get source by the exact query text. It answers the dependents query by
    // reading the symbol list after a fixed head, as q would. A name it does not hold fails, with
    // that name as the error.
    setOther([](const std::string &q) {
        const std::map<std::string, std::pair<std::string, std::string>> functions = {
            {".app.add", {"{[x;y] x+y}", "app"}},
            {"get`$\"odd-fn\"", {"{x}", ""}},
            {"kf", {"k){x+1}", ""}},
            {"main", {"{.app.add[x;kf x]}", ""}},
            {"odd-fn", {"{x}", ""}},
            {"caller", {"{b odd-fn x}", ""}},
            {"b", {"{x}", ""}},
        };
        if (auto it = functions.find(q); it != functions.end())
            return FakeQServer::Reply::value(FN::lambdaValue(it->second.first, it->second.second));
        // The dependents: the names read as q reads them, a dictionary of
        // those the server holds.
        const std::string head = "{x!{.:[x]}each x}(),{x@where {112h<>type .:[x]}each x}(),";
        // rfind starting at position 0 tests whether the query begins with head.
        if (q.rfind(head, 0) == 0) {
            const auto names = FN::readSymbols(q.substr(head.size()));
            // readSymbols gives no value when the tail is not a symbol list q would read, and the
            // fake reports that as a type error.
            if (!names) return FakeQServer::Reply::error("type");
            std::vector<std::string> keys;
            std::vector<K> values;
            for (const std::string &n : *names) {
                auto it = functions.find(n);
                if (it == functions.end()) return FakeQServer::Reply::error(n);
                keys.push_back(n);
                values.push_back(FN::lambdaValue(it->second.first, it->second.second));
            }
            // xD pairs the symbol keys with the list of lambda values into one dictionary.
            return FakeQServer::Reply::value(xD(FN::syms(keys), FN::list(values)));
        }
        return FakeQServer::Reply::error("type");
    });
    makeView();
    build();

    const struct {
        const char *name, *query, *source;
    } cases[] = {
        {".app.add", ".app.add", "\\d .app\nadd:{[x;y] x+y};\n\\d .\n\n"},
        {"odd-fn", "get`$\"odd-fn\"", "(`$\"odd-fn\") set {x};\n\n"},
        {"kf", "kf", "k)kf:{x+1};\n\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sources.clear();
        server.clearReceived();
        clearOthers();
        ASSERT_TRUE(view->SelectEntity(c.name, false));
        ASSERT_TRUE(view->CanGetSource());
        QSignalSpy done(view.get(), &CClassView::commandFinished);
        view->GetSource();
        // GetSource may finish before it returns. So either the command is still running or the
        // finished signal has already fired once.
        EXPECT_TRUE(view->IsCommandRunning() || done.count() == 1);
        ASSERT_TRUE(waitFor([&] { return done.count() == 1; }));
        // Exactly one query goes past the namespace fake. A plain name is sent as itself, and
        // odd-fn is sent through get on a string.
        EXPECT_EQ(otherQueries(), std::vector<std::string>{c.query});
        EXPECT_EQ(sources, QStringList{c.source});
    }

    // With every function the call graph reaches, each once.
    sources.clear();
    clearOthers();
    ASSERT_TRUE(view->SelectEntity("main", false));
    QSignalSpy done(view.get(), &CClassView::commandFinished);
    view->GetSourceWithDependents();
    ASSERT_TRUE(waitFor([&] { return done.count() == 1; }));
    // The dependents query names main first, then .app.add and kf in the order of main's globals.
    // The opened text follows that order, with each function once.
    EXPECT_EQ(otherQueries(), std::vector<std::string>{"{x!{.:[x]}each x}(),{x@where {112h<>type .:[x]}each "
                                                       "x}(),`main`.app.add`kf"});
    EXPECT_EQ(
        sources,
        QStringList{"main:{.app.add[x;kf x]};\n\n\\d .app\nadd:{[x;y] x+y};\n\\d .\n\nk)kf:{x+1};\n\n"});

    // Names that are no identifiers, and one of a single character, reach
    // the server as names.
    sources.clear();
    clearOthers();
    ASSERT_TRUE(view->SelectEntity("caller", false));
    view->GetSourceWithDependents();
    ASSERT_TRUE(waitFor([&] { return done.count() == 2; }));
    EXPECT_EQ(otherQueries(), std::vector<std::string>{"{x!{.:[x]}each x}(),{x@where {112h<>type .:[x]}each "
                                                       "x}(),`$(\"caller\";\"odd-fn\";enlist\"b\")"});
    EXPECT_EQ(sources, QStringList{"caller:{b odd-fn x};\n\n(`$\"odd-fn\") set {x};\n\nb:{x};\n\n"});

    // A failed run opens nothing and says why.
    Prompt::clearRecorded();
    sources.clear();
    setOther([](const std::string &) { return FakeQServer::Reply::error("assign"); });
    ASSERT_TRUE(view->SelectEntity("kf", false));
    view->GetSource();
    ASSERT_TRUE(waitFor([&] { return done.count() == 3; }));
    EXPECT_TRUE(sources.isEmpty());
    // The failure shows as one prompt. Its text starts with the command, the name and the server's
    // error.
    ASSERT_EQ(Prompt::recorded().size(), 1);
    EXPECT_TRUE(Prompt::recorded().front().text.startsWith("Get source of kf failed: ERROR: 'assign"))
        << Prompt::recorded().front().text.toStdString();
}

// DependentsQuery builds one q expression from a list of names, and ValueOf builds get on a symbol
// made from an escaped string.
TEST(ClassViewQ, DependentsOfNamesThatNeedEscaping) {
    const std::string head = "{x!{.:[x]}each x}(),{x@where {112h<>type .:[x]}each x}(),";
    // Among several names, only the one-character name is enlisted. A single name is enlisted as a
    // whole, with a space before its string.
    EXPECT_EQ(explorer_q::DependentsQuery({"f", "my-f", "ab"}).toStdString(),
              head + "`$(enlist\"f\";\"my-f\";\"ab\")");
    EXPECT_EQ(explorer_q::DependentsQuery({"my-f"}).toStdString(), head + "`$enlist \"my-f\"");
    // What q makes of each list: every name a symbol of its own.
    const struct {
        QStringList names;
        std::vector<std::string> read;
    } lists[] = {
        {{"f", "my-f", "a"}, {"f", "my-f", "a"}},
        {{"my-f"}, {"my-f"}},
        {{"x"}, {"x"}},
        {{"a b", "c"}, {"a b", "c"}},
        {{QString::fromUtf8("\xc3\xa9"), "q\"uote;", "new\nline"}, {"\xc3\xa9", "q\"uote;", "new\nline"}},
        {{"f", ".app.g"}, {"f", ".app.g"}},
    };
    for (const auto &l : lists) {
        SCOPED_TRACE(l.names.join(u',').toStdString());
        const std::string q = explorer_q::DependentsQuery(l.names).toStdString();
        ASSERT_EQ(q.rfind(head, 0), 0u);
        // Each name must come back from q's reading unchanged, including spaces, quotes,
        // semicolons, line feeds, non-ASCII text and a namespaced name.
        EXPECT_EQ(FN::readSymbols(q.substr(head.size())), l.read);
    }
    // The reader is q's: an enlisted string is a list, not a name.
    EXPECT_EQ(FN::readSymbols("`$(enlist\"ab\";enlist\"c\")"), std::nullopt);
    // One name that cannot be addressed empties the whole query, not only its own part.
    EXPECT_EQ(explorer_q::DependentsQuery({"f", "a.b"}), "") << "a name whose namespace has no point";
    // ValueOf escapes quote, backslash and line feed in C style and other control characters as
    // three octal digits, so bell, 7, becomes \007.
    EXPECT_EQ(explorer_q::ValueOf("x;exit 0"), "get`$\"x;exit 0\"");
    EXPECT_EQ(explorer_q::ValueOf(".app.q\"uote"), "get`$\".app.q\\\"uote\"");
    EXPECT_EQ(explorer_q::ValueOf("back\\slash\nnl"), "get`$\"back\\\\slash\\nnl\"");
    EXPECT_EQ(explorer_q::ValueOf(QStringLiteral("bell\a")), "get`$\"bell\\007\"");
    // A NUL character has no escape, so ValueOf refuses the name with an empty string.
    EXPECT_EQ(explorer_q::ValueOf(QString("nul") + QChar(0)), "");
}

TEST_F(ClassView, DeleteAsksFirstSendsTheCommandAndReports) {
    ns.space("", {{".Tables", {}}, {".Functions", {}}, {".Variables", {"v", "my-var", "a.b", "w"}}});
    ns.space(".app", {{".app.Tables", {}}, {".app.Functions", {}}, {".app.Variables", {"cfg"}}});
    ns.variable("v", KLong, 3, 40);
    ns.variable("w", KLong, 3, 40);
    ns.variable("my-var", KLong, 3, 40);
    ns.variable("a.b", KLong, 3, 40);
    ns.variable(".app.cfg", KDict, 2, 30);
    // A root name is deleted from `. and a namespaced one from its own namespace. A name that is
    // no identifier goes through the functional form, with the name as a string.
    const struct {
        const char *name, *command;
    } cases[] = {
        {".app.cfg", "delete cfg from `.app"},
        {"v", "delete v from `."},
        {"my-var", "![`.;();0b;enlist `$\"my-var\"]"},
    };
    // The server deletes as q does: the name is gone from what it lists.
    std::atomic<bool> fail{false};
    // The fake carries out a delete by forgetting the name in the namespace fake, so the next
    // build no longer lists it. While fail is set, every command errors instead.
    setOther([&](const std::string &q) {
        if (fail) return FakeQServer::Reply::error("noupdate");
        for (const auto &c : cases)
            if (q == c.command) ns.forget(c.name);
        return FakeQServer::Reply::value(ks(""));
    });
    // NamesCompletion reads the service's model for auto-complete and refreshes on modelChanged.
    // Its callback reports whether the service is busy.
    NamesCompletion names([this] { return service.IsBusy(); });
    QObject::connect(&service, &NamespaceService::modelChanged, &names, &NamesCompletion::ModelChanged);
    // offered is false both when the namespace has no entries yet and when the name is missing
    // from them.
    auto offered = [&names](const QString &ns, const QString &name) {
        const auto entries = names.entries(ns);
        if (!entries) return false;
        for (const CompletionEntry &e : *entries)
            if (e.name() == name) return true;
        return false;
    };
    makeView();
    build();
    // Waiting until completion offers v means that a later missing name counts only once the names
    // have actually been read.
    ASSERT_TRUE(waitFor([&] { return offered("", "v"); }));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // No (also the answer of a closed box) sends nothing.
        Prompt::clearRecorded();
        clearOthers();
        answer = QMessageBox::No;
        ASSERT_TRUE(view->SelectEntity(c.name, false));
        ASSERT_TRUE(view->CanDelete());
        view->DeleteFromNamespace();
        // The first call, answered No, records one prompt and sends no command.
        ASSERT_EQ(Prompt::recorded().size(), 1);
        const PromptRequest &ask = Prompt::recorded().front();
        EXPECT_EQ(ask.text, QString("You are about to %1\n Are you absolutely sure???").arg(c.command));
        EXPECT_EQ(ask.buttons, QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(ask.icon, QMessageBox::Warning);
        expectNoByDefault(ask);
        EXPECT_FALSE(view->IsCommandRunning());

        answer = QMessageBox::Yes;
        QSignalSpy done(view.get(), &CClassView::commandFinished);
        QSignalSpy snapshots(&names, &NamesCompletion::snapshotChanged);
        // The counts taken before the delete let the wait below see the build that follows it.
        const int builds = service.BuildsFinished(), trees = view->treesInstalled();
        view->DeleteFromNamespace();
        ASSERT_TRUE(waitFor([&] { return done.count() == 1; }));
        EXPECT_EQ(otherQueries(), std::vector<std::string>{c.command});
        // The second argument of commandFinished tells whether the command succeeded.
        EXPECT_TRUE(done.front().at(1).toBool());
        EXPECT_FALSE(view->SelectEntity(c.name, false)) << "the item is gone";
        // Auto-complete and the inventories (which read the model) no
        // longer offer it once the names are read again.
        ASSERT_TRUE(waitFor([&] {
            // A successful delete is followed by a new build, a new completion snapshot and a new
            // tree. All three must happen before the model is checked.
            return service.BuildsFinished() > builds && snapshots.count() > 0 &&
                   view->treesInstalled() > trees;
        }));
        EXPECT_EQ(service.Model()->Find(c.name), nullptr);
        QString space, name;
        explorer_q::SplitFullName(c.name, &space, &name);
        // Completion keys a namespace with a trailing point and the root with an empty string.
        EXPECT_FALSE(offered(space.isEmpty() ? QString() : space + u'.', name));
        EXPECT_FALSE(view->SelectEntity(c.name, false));
    }
    EXPECT_TRUE(offered("", "a.b")) << "the others stay";
    // After the three deletes, only a.b and w remain in the root.
    ASSERT_TRUE(waitFor([&] { return treeText() == "Namespaces\n  Variables\n    a.b\n    w\n"; }))
        << treeText().toStdString();

    // A failed Delete is reported and keeps the item; a name that cannot
    // be addressed is refused without a word to the server.
    fail = true;
    build();
    Prompt::clearRecorded();
    clearOthers();
    ASSERT_TRUE(view->SelectEntity("w", false));
    QSignalSpy done(view.get(), &CClassView::commandFinished);
    view->DeleteFromNamespace();
    ASSERT_TRUE(waitFor([&] { return done.count() == 1; }));
    // There are two prompts: the confirmation, answered Yes, and then the failure report. w keeps
    // its item.
    ASSERT_EQ(Prompt::recorded().size(), 2);
    EXPECT_TRUE(Prompt::recorded()[1].text.startsWith("Delete of w failed: ERROR: 'noupdate"))
        << Prompt::recorded()[1].text.toStdString();
    EXPECT_TRUE(view->SelectEntity("w", false));

    Prompt::clearRecorded();
    clearOthers();
    // a.b is a root name holding a point, which cannot be addressed. The refusal is the only
    // prompt, with no confirmation before it.
    ASSERT_TRUE(view->SelectEntity("a.b", false));
    view->DeleteFromNamespace();
    ASSERT_EQ(Prompt::recorded().size(), 1);
    EXPECT_TRUE(Prompt::recorded().front().text.contains("cannot be addressed safely"));
    // The short wait gives any stray query time to reach the server before checking that none
    // arrived.
    QTest::qWait(50);
    EXPECT_TRUE(otherQueries().empty());
}

TEST_F(ClassView, CommandsCanBeCancelled) {
    ns.space("", {{".Tables", {}}, {".Functions", {"slow"}}, {".Variables", {}}});
    ns.function("slow", FN::lambda(lam({"x"}, {""}, "{x}")));
    // The reply is held back long enough that the command is still running when it is cancelled.
    setOther([](const std::string &) { return FakeQServer::Reply::value(FN::lambdaValue("{x}"), 60000); });
    makeView();
    build();
    ASSERT_TRUE(view->SelectEntity("slow", false));
    QSignalSpy done(view.get(), &CClassView::commandFinished);
    view->GetSource();
    // Waiting for the query to reach the fake means the cancel interrupts a command in flight.
    ASSERT_TRUE(waitFor([&] { return !otherQueries().empty(); }));
    EXPECT_TRUE(view->IsCommandRunning());
    EXPECT_TRUE(view->dumpText().contains("running: Getting source of slow..."));
    EXPECT_FALSE(view->CanGetSource()) << "one command at a time";
    view->CancelCommand();
    ASSERT_TRUE(waitFor([&] { return done.count() == 1; }));
    // A cancelled command finishes with success false and opens no source.
    EXPECT_FALSE(done.front().at(1).toBool());
    EXPECT_FALSE(view->IsCommandRunning());
    EXPECT_TRUE(sources.isEmpty());
}

// Records each function name it is asked to switch to, and reports success every time.
class FakeDebugger : public DebuggerEntry {
  public:
    bool switchToFunction(const QString &name) override {
        names << name;
        return true;
    }
    QStringList names;
};

TEST_F(ClassView, FindLargestWatchCopyAndDebugger) {
    ns.space("", {{".Tables", {"disk", "mem"}},
                  {".Functions", {"f", "p"}},
                  {".Variables", {"big", "ipc", "disk", "mem"}}});
    ns.table(
        "disk", [] { return FN::meta({"a"}, "j"); }, KTable, 2, 1000000, 0); // splayed
    ns.table(
        "mem", [] { return FN::meta({"a"}, "j"); }, KTable, 1, 10, 90);
    ns.variable("big", KLong, 1000, 8009);  // 8000 bytes
    ns.variable("ipc", KChar, 10, 1000000); // 10 bytes, large IPC
    ns.function("f", FN::lambda(lam({"x"}, {""}, "{x}")));
    ns.function("p", FN::projection(lam({"x", "y"}, {""}, "{x+y}"),
                                    [] {
                                        return std::vector<K>{kj(1), kprim(KUnary, 0)};
                                    },
                                    {"y"}));
    makeView();
    build();

    view->FindLargest(false);
    EXPECT_EQ(view->selectedEntityName(), "big") << "the on-disk table is never chosen";
    view->FindLargest(true);
    // With true the ranking goes by the large IPC size, so ipc wins even though big is larger in
    // memory.
    EXPECT_EQ(view->selectedEntityName(), "ipc");

    ASSERT_TRUE(view->SelectEntity("big", false));
    EXPECT_TRUE(view->CanAddWatch());
    view->AddWatch();
    EXPECT_EQ(watches, QStringList{"big"});
    view->CopyFullName();
    EXPECT_EQ(QApplication::clipboard()->text(), "big");
    // A variable has no dependencies to show and cannot be debugged.
    EXPECT_FALSE(view->CanShowDependencies());
    EXPECT_FALSE(view->CanSwitchToDebugger());

    ASSERT_TRUE(view->SelectEntity("f", false));
    EXPECT_FALSE(view->CanAddWatch());
    EXPECT_FALSE(view->CanSwitchToDebugger()) << "no debugger provided";
    FakeDebugger debugger;
    ClassViewHost h;
    h.connectionString = [this] { return conn; };
    h.debugger = [&debugger]() -> DebuggerEntry * { return &debugger; };
    view->setHost(h);
    // CanSwitchToDebugger needs both a selected lambda and a host whose debugger hook returns a
    // debugger.
    EXPECT_TRUE(view->CanSwitchToDebugger());
    view->SwitchToDebugger();
    EXPECT_EQ(debugger.names, QStringList{"f"});
    ASSERT_TRUE(view->SelectEntity("p", false));
    EXPECT_FALSE(view->CanSwitchToDebugger()) << "a projection is no lambda";
}

// A plain or dotted identifier is watched as itself. Any other name becomes get on an escaped
// string: a b, line feed, c gives get`$"a b\nc".
TEST_F(ClassView, AddWatchRefersToOddNamesThroughAString) {
    // A server's names are data: the watch is evaluated as q on every
    // refresh, so only a plain identifier may stay as it is.
    ns.space("", {{".Tables", {}}, {".Functions", {}}, {".Variables", {"w;system\"ls\"", "v", "a b\nc"}}});
    ns.space(".app", {{".app.Tables", {}}, {".app.Functions", {}}, {".app.Variables", {"cfg", "x\\y"}}});
    for (const char *n : {"w;system\"ls\"", "v", "a b\nc", ".app.cfg", ".app.x\\y"})
        ns.variable(n, KLong, 1, 9);
    makeView();
    build();
    const struct {
        const char *name, *watch;
    } cases[] = {
        {"v", "v"},
        {".app.cfg", ".app.cfg"},
        {"w;system\"ls\"", "get`$\"w;system\\\"ls\\\"\""},
        {"a b\nc", "get`$\"a b\\nc\""},
        {".app.x\\y", "get`$\".app.x\\\\y\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        watches.clear();
        ASSERT_TRUE(view->SelectEntity(c.name, false));
        ASSERT_TRUE(view->CanAddWatch());
        view->AddWatch();
        ASSERT_EQ(watches, QStringList{c.watch});
        // q reads the string back as the very name.
        const std::string w = watches.front().toStdString();
        // Reading what follows get must yield the original name, so the escaping cannot change
        // which variable is watched.
        if (w.rfind("get", 0) == 0) {
            EXPECT_EQ(FN::readSymbols(w.substr(3)), std::vector<std::string>{c.name});
        }
    }
}

// Neither g, with a negative size, nor f gives FindLargest a size to rank, so both modes leave the
// selection empty.
TEST_F(ClassView, FindLargestChoosesNothingWhenNothingHasASize) {
    ns.space("", {{".Tables", {}}, {".Functions", {"f"}}, {".Variables", {"g"}}});
    ns.variable("g", KMixed, 3, -13);
    ns.function("f", FN::lambda(lam({"x"}, {""}, "{x}")));
    makeView();
    build();
    view->FindLargest(false);
    view->FindLargest(true);
    EXPECT_EQ(view->selectedEntityName(), "");
}

// The largest entity in a hidden namespace (.q here) has no item: the
// largest the tree shows is selected instead.
TEST_F(ClassView, FindLargestSkipsWhatTheTreeHides) {
    ns.space("", {{".Tables", {}}, {".Functions", {}}, {".Variables", {"small"}}});
    ns.space(".q", {{".q.Tables", {}}, {".q.Functions", {}}, {".q.Variables", {"huge"}}});
    ns.variable("small", KLong, 10, 89);
    ns.variable(".q.huge", KLong, 100000, 800009);
    makeView();
    build();
    ASSERT_LT(view->tree()->Find(".q.huge"), 0) << "hidden";
    view->FindLargest(false);
    EXPECT_EQ(view->selectedEntityName(), "small");
}

// Names holding line feeds or tabs stay on one line of the tree.
TEST_F(ClassView, NamesWithLineFeedsAndTabsStayOnOneLine) {
    // OneLineText writes line feed, tab and carriage return as backslash escapes and leaves other
    // text alone.
    EXPECT_EQ(OneLineText(QStringLiteral("a\nb\tc\rd")), "a\\nb\\tc\\rd");
    EXPECT_EQ(OneLineText(QStringLiteral("plain")), "plain");
    ns.space("", {{".Tables", {}}, {".Functions", {}}, {".Variables", {"two\nlines", "tab\there"}}});
    ns.variable("two\nlines", KLong, 1, 17);
    ns.variable("tab\there", KLong, 1, 17);
    makeView();
    build();
    const QString dump = view->dumpText();
    EXPECT_TRUE(dump.contains("    two\\nlines\n")) << dump.toStdString();
    EXPECT_TRUE(dump.contains("    tab\\there\n")) << dump.toStdString();
    ASSERT_TRUE(view->SelectEntity(QStringLiteral("two\nlines"), false)) << "found by its real name";
}

} // namespace

// The line above the tree says which server the tree describes, and what to
// do while it describes none or another one; the Refresh button loads the
// active server's names.
TEST_F(ClassView, TheTreeSaysWhoseNamesItShowsAndRefreshButtonLoadsThem) {
    fillShapes();
    const QString first = conn;
    makeView();
    auto *refresh = view->findChild<QToolButton *>(QStringLiteral("refreshNamespace"));
    ASSERT_NE(refresh, nullptr);
    EXPECT_TRUE(refresh->isVisible());
    // Before any build, the label names the active server and asks for Refresh.
    EXPECT_EQ(view->ServerText(),
              QStringLiteral("Server: %1 (press Refresh to load its namespaces)").arg(first));
    const int builds = service.BuildsFinished();
    refresh->click();
    // Waiting for an installed tree as well means the label below describes the first server's
    // tree.
    ASSERT_TRUE(waitFor([&] { return service.BuildsFinished() > builds && view->treesInstalled() > 0; }));
    EXPECT_EQ(view->ServerText(), QStringLiteral("Server: %1").arg(first));

    // Another server becomes the active one: the tree is still the first's,
    // and says so.
    conn = QStringLiteral("`:127.0.0.1:1");
    view->UpdateServerLabel();
    EXPECT_EQ(
        view->ServerText(),
        QStringLiteral("Server: %1 (not the active server: press Refresh for `:127.0.0.1:1)").arg(first));
    // An empty connection string reads as disconnected. Refresh is then disabled, while the tree
    // keeps the first server's names.
    conn.clear();
    view->UpdateServerLabel();
    EXPECT_EQ(view->ServerText(), QStringLiteral("Server: %1 (disconnected)").arg(first));
    EXPECT_FALSE(refresh->isEnabled());
}
