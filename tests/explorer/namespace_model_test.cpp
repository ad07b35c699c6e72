// Entities built from service-query replies, the cross-reference pass, the
// unresolved check and the two call-graph walks, on a model filled by hand.
#include "explorer/namespace_model.h"

#include "kdb/format_k.h"
#include "kdb/render_settings.h"
#include "support/fake_namespace.h"

#include <gtest/gtest.h>

using namespace tolvex;
using namespace kdb;
using FN = tolvex::test::FakeNamespace;

namespace {

// A function entity made from the reply items the fake server would send.
std::unique_ptr<CQFunction> makeFunction(const QString &full, const FN::Maker &reply, bool hide = false) {
    // The reply is a list: the short in item 0 becomes the type, item 1 is passed on as it is, and
    // item 2 is formatted to text. Item 3 is a two-item list whose second entry is passed before
    // its first.
    K r = reply();
    K refs = kK(r)[3];
    // The namespace is split off at the last dot. For ".app.f" the dot is at 4, giving ".app" and
    // "f". For "g" lastIndexOf gives -1, so the namespace is empty and mid(0) keeps the whole
    // name.
    const qsizetype dot = full.lastIndexOf(u'.');
    const QString ns = dot < 0 ? QString() : full.left(dot);
    const QString name = full.mid(dot + 1);
    auto f = std::make_unique<CQFunction>(name, ns, kK(r)[0]->h, kK(r)[1], FormatK(kK(r)[2]),
                                          FormatK(kK(refs)[1]), FormatK(kK(refs)[0]), hide);
    // Releases the reply only after the constructor has read every item from it.
    r0(r);
    return f;
}

// Packs the fields of a lambda reply. In the tests the first globals entry acts as the context
// namespace, and later entries are real globals; symbolRefs and nested default to empty.
FN::Lambda lam(std::vector<std::string> params, std::vector<std::string> globals, std::string source,
               std::vector<std::string> syms = {}, std::vector<std::string> nested = {}) {
    FN::Lambda l;
    l.params = std::move(params);
    l.globals = std::move(globals);
    l.source = std::move(source);
    l.symbolRefs = std::move(syms);
    l.nested = std::move(nested);
    return l;
}

// Each test gets a ScopedRenderSettings holding default RenderSettings, so the FormatK texts
// compared below are made under the same settings.
class Model : public ::testing::Test {
  protected:
    tolvex::ScopedRenderSettings rs{tolvex::RenderSettings{}};
};

} // namespace

// Each case pairs raw list text with its joined form. Backticks are split off, enlist is dropped,
// an empty typed list and an empty input give "", and blank names inside "` `a` " are skipped.
TEST_F(Model, NormalisesNameLists) {
    const std::pair<const char *, const char *> cases[] = {
        {"`a`b`c", "a, b, c"}, {"enlist `a", "a"}, {"`symbol$()", ""}, {"", ""}, {"` `a` ", "a"},
    };
    for (auto &[in, out] : cases) EXPECT_EQ(NormaliseNameList(in, ", "), out) << in;
    EXPECT_EQ(NormaliseNameList("`x`y", ";"), "x;y");
    // SplitNames treats commas and runs of spaces alike and drops empty pieces, so ",," adds no
    // empty entry.
    EXPECT_EQ(SplitNames("a, b,,c  d"), QStringList({"a", "b", "c", "d"}));
}

TEST_F(Model, VariableAndTableSizes) {
    // A KLong vector of 10 items gives 10*8 = 80, not the 89 passed after the count.
    EXPECT_EQ(CQVariable("v", "", KLong, 10, 89).MemorySize(), 80);
    EXPECT_EQ(CQVariable("a", "", -KLong, 1, 9).MemorySize(), 8);
    // A mixed list and a negative count both report -1 rather than a size. The -13 count also
    // reads as "Unknown".
    EXPECT_EQ(CQVariable("g", "", KMixed, 3, 30).MemorySize(), -1);
    EXPECT_EQ(CQVariable("g", "", KLong, -13, -13).MemorySize(), -1);
    EXPECT_EQ(CQVariable("g", "", KLong, -13, -13).CountText(), "Unknown");
    EXPECT_EQ(CQVariable("x", ".a.b", KLong, 1, 1).FullName(), ".a.b.x");

    // Three columns with types j, s and C, one foreign key on b and one attribute on a.
    K m = FN::meta({"a", "b", "c"}, "jsC", {"", "sym", ""}, {"s", "", ""});
    CQTable t("t", "", m, CQTable::InMemory, 1000, 0);
    // 1000 rows give 11000, so these three column types cost 11 bytes a row together.
    EXPECT_EQ(t.MemorySize(), 11000);
    EXPECT_EQ(t.ColumnNames(), QStringList({"a", "b", "c"}));
    EXPECT_EQ(t.ColumnTypes(), QStringList({"j", "s", "C"}));
    EXPECT_EQ(t.ForeignKeys(), QStringList({"", "sym", ""}));
    EXPECT_EQ(t.Attributes(), QStringList({"s", "", ""}));
    EXPECT_EQ(t.ValueType(), KTable);
    // For a keyed table the -13 count comes back unchanged as the size, and the value type is a
    // dictionary rather than a table.
    EXPECT_EQ(CQTable("t", "", m, CQTable::Keyed, -13, 0).MemorySize(), -13);
    EXPECT_EQ(CQTable("t", "", m, CQTable::Keyed, -13, 0).ValueType(), KDict);
    r0(m);

    // A symbol in place of the meta table is reported as its backticked text, and no columns are
    // read from it.
    K err = ks("type");
    CQTable bad("bad", "", err, CQTable::InMemory, 5, 0);
    EXPECT_EQ(bad.ProblemText(), "`type");
    EXPECT_TRUE(bad.ColumnNames().isEmpty());
    r0(err);

    // Type 98 with storage codes 1, 2 and 3 maps to in-memory, splayed and partitioned; storage 7
    // maps to on-disk. Type 99 is keyed, and type 12 falls to on-disk.
    const std::tuple<int, int, int> kinds[] = {{98, 1, CQTable::InMemory},    {98, 2, CQTable::Splayed},
                                               {98, 3, CQTable::Partitioned}, {98, 7, CQTable::OnDisk},
                                               {99, 1, CQTable::Keyed},       {12, 1, CQTable::OnDisk}};
    for (auto [type, storage, kind] : kinds)
        EXPECT_EQ(CQTable::KindFrom(type, storage), kind) << type << storage;
}

TEST_F(Model, LambdaFields) {
    // "app" is taken as the context. ".q.sum" stays in Globals, which is joined with ", ".
    FN::Lambda l = lam({"x", "y"}, {"app", "cfg", ".q.sum"}, "{[x;y] a:1; x+y+cfg}");
    l.locals = {"a"};
    l.assigned = "..run";
    // The C++ literal holds two backslashes per separator. FileName must return exactly this text
    // after the round trip through the fake reply.
    l.file = "C:\\\\q\\\\app.q";
    l.line = 12;
    auto f = makeFunction(".app.f", FN::lambda(l));
    EXPECT_EQ(f->Parameters(), "[x;y]");
    EXPECT_EQ(f->Signature(), "f[x;y]");
    EXPECT_EQ(f->Locals(), "a");
    EXPECT_EQ(f->ContextNamespace(), "app");
    EXPECT_EQ(f->Globals(), "cfg, .q.sum");
    EXPECT_EQ(f->Body(), "{[x;y] a:1; x+y+cfg}");
    EXPECT_EQ(f->AssignedName(), "..run");
    EXPECT_EQ(f->FileName(), "C:\\\\q\\\\app.q") << "only the doubling made for display is undone";
    EXPECT_EQ(f->FileLine(), 12);

    // Implicit x; a one-item globals list of the root namespace.
    auto g = makeFunction("g", FN::lambda(lam({"x"}, {"", "h"}, "{h x}")));
    // A lone empty context means the root namespace, so ContextNamespace is "" and h is the only
    // global.
    EXPECT_EQ(g->Signature(), "g[x]");
    EXPECT_EQ(g->ContextNamespace(), "");
    EXPECT_EQ(g->Globals(), "h");
    // A globals list that holds just the context leaves Globals empty.
    auto h = makeFunction(".app.h", FN::lambda(lam({"x"}, {"app"}, "{x}")));
    EXPECT_EQ(h->ContextNamespace(), "app");
    EXPECT_EQ(h->Globals(), "");

    // Before 3.5: no name, file or line.
    auto old = makeFunction("o", FN::lambda(lam({"x"}, {""}, "{x}"), false));
    // With the last lambda argument false the reply lacks name, file and line. FileLine then falls
    // back to -1 and FileName to "".
    EXPECT_EQ(old->Body(), "{x}");
    EXPECT_EQ(old->FileName(), "");
    EXPECT_EQ(old->FileLine(), -1);
}

TEST_F(Model, HidePureIndirectsKeepsWhatTheBodySpells) {
    // The body spells cfg and sum but neither .app.other nor .x.y. With hide true only the first
    // two survive: bare cfg is qualified by the context app, and .q.sum is matched as sum.
    FN::Lambda l = lam({"x"}, {"app"}, "{x+cfg+sum x}", {}, {".app.cfg", ".q.sum", ".app.other", ".x.y"});
    EXPECT_EQ(makeFunction(".app.f", FN::lambda(l), false)->NestedGlobals(),
              ".app.cfg, .q.sum, .app.other, .x.y");
    EXPECT_EQ(makeFunction(".app.f", FN::lambda(l), true)->NestedGlobals(), ".app.cfg, .q.sum");
}

TEST_F(Model, ProjectionsCompositionsAndDerivedFunctions) {
    // The projection fills x with 1j and leaves a kprim(KUnary, 0) slot. That slot prints as empty
    // in "[1j;]" and leaves y as the one free parameter.
    FN::Lambda add = lam({"x", "y"}, {""}, "{[x;y] x+y}");
    auto p = makeFunction("p", FN::projection(add,
                                              [] {
                                                  return std::vector<K>{kj(1), kprim(KUnary, 0)};
                                              },
                                              {"y"}));
    EXPECT_EQ(p->Signature(), "p[y]");
    EXPECT_EQ(p->ProjectedArguments(), "[1j;]");
    EXPECT_EQ(p->Body(), "{[x;y] x+y}[1j;]");
    EXPECT_EQ(p->ProjectedLambda(), "{[x;y] x+y}");

    // Filling both slots leaves no free parameter, so the signature drops its brackets.
    auto all = makeFunction("q", FN::projection(add, [] { return std::vector<K>{kj(1), kj(2)}; }, {}));
    EXPECT_EQ(all->Signature(), "q") << "no free parameter";

    // A composition of a primitive and a lambda prints as the two joined. The trailing 1 gives the
    // single parameter x.
    auto c = makeFunction("c", FN::other(
                                   KComposition,
                                   [] {
                                       return FN::list({kprim(KUnary, 2), FN::lambdaValue("{x*2}")});
                                   },
                                   1));
    EXPECT_EQ(c->Body(), "-:{x*2}");
    EXPECT_EQ(c->Signature(), "c[x]");

    // A derived function prints its lambda followed by the adverb's text: ' for each and \: for
    // each-left.
    auto e = makeFunction("e", FN::derived(KEach, lam({"x"}, {""}, "{x+1}")));
    EXPECT_EQ(e->Body(), "{x+1}'");
    EXPECT_EQ(e->ProjectedLambda(), "{x+1}");
    auto s = makeFunction("s", FN::derived(KEachLeft, lam({"x", "y"}, {""}, "{x,y}")));
    EXPECT_EQ(s->Body(), "{x,y}\\:");

    // The trailing 2 yields the default names x and y for a primitive's parameters.
    auto prim = makeFunction("plus", FN::other(
                                         KBinary, [] { return kprim(KBinary, 1); }, 2));
    EXPECT_EQ(prim->Signature(), "plus[x;y]");
    EXPECT_FALSE(prim->Body().contains(u'!'));

    // Nothing to decompose: no texts, and no crash.
    CQFunction empty("z", "", KProjection, nullptr, "`", "`symbol$()", "`symbol$()", false);
    EXPECT_EQ(empty.Body(), "");
    EXPECT_EQ(empty.Signature(), "z");
}

namespace {

// A small model: .app.run uses .app.cfg (bare cfg), .app.load and
// .app.missing; .app.load calls .app.run back; self calls itself; p
// projects the same lambda as add; .z.K has a description.
std::shared_ptr<NamespaceModel> smallModel() {
    // Namespaces and their categories are set before any entity is added. Categories list names
    // such as .z.pg that are never added as entities.
    auto m = NamespaceModel::Create();
    std::vector<NamespaceInfo> spaces(3);
    spaces[0].name = "";
    spaces[0].categories = {{".Functions", "Functions", {"self", "add", "p", "twice"}}};
    spaces[1].name = ".app";
    spaces[1].categories = {{".app.Functions", "Functions", {"run", "load"}},
                            {".app.Variables", "Variables", {"cfg"}}};
    spaces[2].name = ".z";
    spaces[2].categories = {{".z.Handlers", "Handlers", {"pg", "ps"}}, {".z.Constants", "Constants", {"K"}}};
    m->SetNamespaces(spaces);
    m->Add(std::make_unique<CQVariable>("cfg", ".app", KLong, 3, 33));
    auto k = std::make_unique<CQVariable>("K", ".z", -KFloat, 1, 9);
    k->SetDescription("version");
    m->Add(std::move(k));
    // Only function names are handed to CrossReference; the variables are found through the
    // functions' globals.
    std::vector<QString> names = {".app.run", ".app.load", "self", "add", "p", "twice"};
    m->Add(makeFunction(".app.run", FN::lambda(lam({"x"}, {"app", "cfg", "load", ".app.missing"},
                                                   "{load x; cfg}", {".z.K"}))));
    m->Add(makeFunction(".app.load", FN::lambda(lam({"f"}, {"app", "run"}, "{run f}"))));
    m->Add(makeFunction("self", FN::lambda(lam({"x"}, {"", "self"}, "{self x-1}"))));
    m->Add(makeFunction("add", FN::lambda(lam({"x", "y"}, {""}, "{[x;y] x+y}"))));
    m->Add(makeFunction("p", FN::projection(lam({"x", "y"}, {""}, "{[x;y] x+y}"),
                                            [] { return std::vector<K>{kj(1)}; }, {"y"})));
    // Refers to cfg twice (global and symbol) and to add: credited once each.
    m->Add(makeFunction("twice", FN::lambda(lam({"x"}, {"", ".app.cfg", "add"}, "{add[x;.app.cfg]}",
                                                {".app.cfg"}, {".app.cfg"}))));
    // Cross-referencing runs after every entity is in the model, since each function's globals are
    // looked up among the others.
    m->CrossReference(names);
    return m;
}

} // namespace

TEST_F(Model, CrossReferences) {
    auto m = smallModel();
    // Users come back as a comma-joined list, e.g. run and twice for .app.cfg.
    EXPECT_EQ(m->Find(".app.cfg")->UsersText(), ".app.run, twice");
    EXPECT_EQ(m->Find(".app.load")->UsersText(), ".app.run");
    EXPECT_EQ(m->Find(".app.run")->UsersText(), ".app.load");
    EXPECT_EQ(m->Find("self")->UsersText(), "self");
    // p counts as a user of add because its projected lambda has the same body text as add.
    // BodyMap maps that text to add.
    EXPECT_EQ(m->Find("add")->UsersText(), "p, twice");
    EXPECT_EQ(m->Find(".z.K")->UsersText(), ".app.run");
    EXPECT_EQ(m->FindFunction("p")->MatchedLambda(), "add");
    EXPECT_EQ(m->BodyMap().value("{[x;y] x+y}"), "add");
    // A bare name is qualified with its context; a dotted name without a leading dot gains one; a
    // rooted name is kept; a bare name in the root stays bare.
    EXPECT_EQ(CQFunction::Qualify("cfg", "app"), ".app.cfg");
    EXPECT_EQ(CQFunction::Qualify("a.b", ""), ".a.b");
    EXPECT_EQ(CQFunction::Qualify(".x.y", "app"), ".x.y");
    EXPECT_EQ(CQFunction::Qualify("f", ""), "f");
}

TEST_F(Model, UnresolvedNamesAndBuiltinsForTheTree) {
    auto m = smallModel();
    // PrepareTree creates entries for names no entity answers to and for category names left
    // unset.
    m->PrepareTree(true);
    ASSERT_EQ(m->Unresolved().size(), 1u);
    EXPECT_EQ(m->Unresolved().begin()->first, ".app.missing");
    EXPECT_EQ(m->Unresolved().begin()->second->UsersText(), ".app.run");
    EXPECT_EQ(m->Unresolved().begin()->second->Kind(), EntityKind::Unresolved);
    // Each missing name is recorded on the function that uses it, as "Unresolved:" plus the name
    // plus ";".
    EXPECT_EQ(m->Find(".app.run")->ProblemText(), "Unresolved:.app.missing;");
    EXPECT_EQ(m->Find(".app.load")->ProblemText(), "");
    // .z.pg is listed, unset and described: a description-only function.
    const CQFunction *pg = m->FindFunction(".z.pg");
    ASSERT_TRUE(pg);
    EXPECT_EQ(pg->FunctionType(), CQFunction::BuiltinNotSet);
    EXPECT_EQ(pg->Description(), "Handler: get");
    EXPECT_EQ(pg->Namespace(), ".z");
    EXPECT_TRUE(m->FindFunction(".z.ps"));
    // The expected text is fixed by the three namespaces "", .app and .z in the order they were
    // set.
    EXPECT_EQ(m->NamespaceListText(), ";;;.app;;.z;");
    EXPECT_TRUE(m->NamespaceSet().contains(".app"));
}

TEST_F(Model, Walks) {
    auto m = smallModel();
    const CQFunction &run = *m->FindFunction(".app.run");
    struct Node {
        int parent;
        QString name;
        int image;
    };
    std::vector<Node> nodes;
    // The callback stores each node and returns its index. That index is passed back as the parent
    // of the node's children.
    auto insert = [&](int parent, const QString &name, int image) {
        nodes.push_back({parent, name, image});
        return int(nodes.size()) - 1;
    };
    // -1 is the parent of the top level, and the root itself gets no node. Dependencies follow the
    // globals order, and a function already on the path prints "(loop!)" instead of being walked
    // again.
    EXPECT_EQ(m->WalkDependencies(run, QString(), insert, -1), ".app.run[x]\n"
                                                               "    .app.cfg (var)\n"
                                                               "    .app.load[f]\n"
                                                               "        .app.run (loop!)\n"
                                                               "    .app.missing (?\?\?)\n"
                                                               "    .z.K (version)");
    // The five nodes are cfg, load, run (the loop), missing and K. The variable gets image 5 and
    // the unresolved name image 7.
    ASSERT_EQ(nodes.size(), 5u);
    EXPECT_EQ(nodes[0].name, ".app.cfg");
    EXPECT_EQ(nodes[0].image, 5);
    EXPECT_EQ(nodes[1].name, ".app.load");
    EXPECT_EQ(nodes[2].parent, 1) << "the loop is shown under the function that closes it";
    EXPECT_EQ(nodes[2].name, ".app.run");
    EXPECT_EQ(nodes[3].name, ".app.missing");
    EXPECT_EQ(nodes[3].image, 7);

    EXPECT_EQ(m->WalkDependencies(*m->FindFunction("self")), "self[x]\n    self (slf)");
    // p's dependency is add, reached through the matched lambda rather than through globals.
    EXPECT_EQ(m->WalkDependencies(*m->FindFunction("p")), "p[y]\n    add[x;y]");
    // The users walk goes upward from cfg, meeting the same run-load loop.
    EXPECT_EQ(m->WalkUsers(*m->Find(".app.cfg")), ".app.cfg\n"
                                                  "    .app.run[x]\n"
                                                  "        .app.load[f]\n"
                                                  "            .app.run (loop!)\n"
                                                  "    twice[x]");
    EXPECT_EQ(m->WalkUsers(*m->Find("self")), "self[x]\n    self (slf)");
}

// A chain of 10,000 functions (c0 calls c1 ... calls c9999) and a global
// read by 3,000 of them: the walks keep to their budgets, say where they
// cut, and never need a call stack as deep as the chain.
TEST_F(Model, WalksOfADeepChainKeepToTheirBudgets) {
    auto m = NamespaceModel::Create();
    const int n = 10000;
    std::vector<QString> names;
    m->Add(std::make_unique<CQVariable>("hot", "", KLong, 1, 9));
    for (int i = 0; i < n; ++i) {
        std::vector<std::string> globals{""};
        // The last function has no callee, so the chain ends at c9999.
        if (i + 1 < n) globals.push_back(std::string("c").append(std::to_string(i + 1)));
        // The multiples of 3 from 9 to 9006 are 3000 functions reading hot.
        if (i % 3 == 0 && i >= 9 && i < 9009) globals.push_back("hot");
        names.push_back(QStringLiteral("c%1").arg(i));
        m->Add(makeFunction(names.back(), FN::lambda(lam({"x"}, globals, "{x}"))));
    }
    m->CrossReference(names);

    WalkLimits limits;
    // With depth 5 only c1 to c5 get nodes, indexes 0 to 4. The marker at index 5 has image -1 and
    // hangs under c5, index 4.
    limits.depth = 5;
    const CallGraph deps = m->Walk(*m->Find("c0"), true, limits);
    EXPECT_EQ(deps.text, "c0[x]\n"
                         "    c1[x]\n"
                         "        c2[x]\n"
                         "            c3[x]\n"
                         "                c4[x]\n"
                         "                    c5[x]\n"
                         "                        ... 1 more");
    EXPECT_TRUE(deps.cut);
    ASSERT_EQ(deps.nodes.size(), 6u);
    EXPECT_EQ(deps.nodes[5].name, "... 1 more");
    EXPECT_EQ(deps.nodes[5].image, -1);
    EXPECT_EQ(deps.nodes[5].parent, 4) << "under c5";

    // The default budget: the callers of the tail go 64 levels up.
    const CallGraph callers = m->Walk(*m->Find("c9999"), false);
    EXPECT_EQ(callers.nodes.size(), 65u);
    EXPECT_TRUE(callers.text.endsWith(QStringLiteral("c9935[x]\n") + QString(65 * 4, u' ') + "... 1 more"));

    // A line budget: every open level says how much it left out.
    limits.depth = 64;
    // Ten lines are allowed under the root. The first caller's chain uses them all, and the one
    // marker line at level one counts the other 2999 callers.
    limits.lines = 10;
    const CallGraph hot = m->Walk(*m->Find("hot"), false, limits);
    const QStringList lines = hot.text.split(u'\n');
    EXPECT_EQ(lines.size(), 1 + 10 + 1) << hot.text.toStdString();
    EXPECT_EQ(lines.last(), "    ... 2999 more") << "the first caller's chain took the budget";
    EXPECT_TRUE(hot.cut);

    // Without budget (Get source with its dependents): all 10,000, in order.
    const QStringList reached = m->FunctionsReached(*m->FindFunction("c0"));
    ASSERT_EQ(reached.size(), n);
    EXPECT_EQ(reached[1], "c1");
    EXPECT_EQ(reached.last(), "c9999");
}
