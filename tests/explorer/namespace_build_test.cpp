// The namespace build against the fake q server: the exact texts sent, the
// names as the server reads them (escaping, one-character names), the
// entities and references made from replies of every shape, failures and
// malformed replies, and the service that runs builds on a worker with a
// connection of its own.
#include "explorer/namespace_build.h"
#include "explorer/namespace_service.h"

#include "base/settings.h"
#include "explorer/builtins.h"
#include "explorer/service_query_text.h"
#include "kdb/cq_helper.h"
#include "kdb/render_settings.h"
#include "support/fake_namespace.h"
#include "support/fake_q_server.h"
#include "support/temp_home.h"
#include "support/wait_for.h"
#include "ui/prompt.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>
#include <gtest/gtest.h>

using namespace tolvex;
using namespace kdb;
using tolvex::test::FakeNamespace;
using tolvex::test::FakeQServer;
using FN = FakeNamespace;

namespace {

using tolvex::test::waitFor;

// In the model, the first globals entry comes back as the context namespace (for .app.add, "app").
// The rest are names the body refers to.
FN::Lambda lam(std::vector<std::string> params, std::vector<std::string> globals, std::string source) {
    FN::Lambda l;
    l.params = std::move(params);
    l.globals = std::move(globals);
    l.source = std::move(source);
    return l;
}

// These lists are sent and read back in this order. They appear verbatim in NamespacesText, and
// the variables query lists .z constants in the same order.
const std::vector<std::string> Handlers = {"ac", "bm", "exit", "pc", "pd", "pg", "ph", "pi", "pm", "po",
                                           "pp", "pq", "ps",   "pw", "vs", "ts", "s",  "wc", "wo", "ws"};
const std::vector<std::string> Constants = {"a", "b", "e", "ex", "ey", "f", "h", "H", "i", "k", "K",
                                            "l", "o", "q", "r",  "u",  "w", "W", "x", "X", "n", "N",
                                            "p", "P", "z", "Z",  "t",  "T", "d", "D", "c", "zd"};

// A process with globals of every kind, names that need escaping and
// one-character names. v35: the server gives lambdas' names, files and
// lines (3.5 and later).
void fill(FakeNamespace &ns, bool v35 = true) {
    // Trade, kt, spl, hist and bad are listed both as tables and as variables. "gone" is listed
    // with no value behind it. The other root names cover one-character names and names needing
    // escapes.
    ns.space("", {{".Tables", {"trade", "kt", "spl", "hist", "bad"}},
                  {".Functions", {"f", "proj", "comp", "each", "plus", "dyn"}},
                  {".Variables",
                   {"v", "atom", "gl", "a", "b", "my-var", "x;exit 0", "q\"uote", "back\\slash", "new\nline",
                    "trade", "kt", "spl", "hist", "bad", "gone"}}});
    ns.space(".app",
             {{".app.Tables", {}}, {".app.Functions", {"run", "load", "add"}}, {".app.Variables", {"cfg"}}});
    ns.space(".app.sub",
             {{".app.sub.Tables", {}}, {".app.sub.Functions", {}}, {".app.sub.Variables", {"deep"}}});
    ns.space(".z", {{".z.Tables", {}}, {".z.Handlers", Handlers}, {".z.Constants", Constants}});

    // Arguments are type, count and IPC size. For v, ten longs give the memory size of 80 checked
    // in Entities.
    ns.variable("v", KLong, 10, 89);
    ns.variable("atom", -KLong, 1, 9);
    ns.variable("gl", KMixed, 3, 40);
    ns.variable("a", -KLong, 1, 9);
    ns.variable("b", -KFloat, 1, 9);
    ns.variable("my-var", KLong, 2, 25);
    ns.variable("x;exit 0", -KLong, 1, 9);
    ns.variable("q\"uote", KChar, 4, 12);
    ns.variable("back\\slash", KSym, 2, 20);
    ns.variable("new\nline", -KShort, 1, 3);
    ns.variable(".app.cfg", KDict, 2, 30);
    ns.variable(".app.sub.deep", -KFloat, 1, 9);
    ns.variable(".z.K", -KFloat, 1, 9);
    ns.variable(".z.P", -KTimestamp, 1, 9);

    ns.table(
        "trade",
        [] {
            // Column names, one type character per column, and per-column attributes.
            return FN::meta({"time", "sym", "px"}, "psf", {}, {"", "g", ""});
        },
        KTable, 1, 1000, 30000);
    ns.table(
        "kt",
        [] {
            return FN::meta({"k", "v"}, "jC");
        },
        KDict, 1, 5, 100);
    // The number after the type matches the table kinds checked in Entities: 1 in memory (keyed
    // when the value is a dictionary), 2 splayed, 3 partitioned. Hist has no count or size, and
    // reads as -1.
    ns.table(
        "spl", [] { return FN::meta({"a"}, "j"); }, KTable, 2, 50, 500);
    ns.table(
        "hist",
        [] {
            return FN::meta({"date", "a"}, "dj");
        },
        KTable, 3);
    // The meta reply is a symbol instead of a table, which the model keeps as the problem text
    // "`type".
    ns.table(
        "bad", [] { return ks("type"); }, KTable, 1, -13, -13);

    // Refers to v and to missing, a name that is not defined, which becomes an unresolved
    // reference.
    FN::Lambda f = lam({"x", "y"}, {"", "v", "missing"}, "{[x;y] x+y+v+missing}");
    f.assigned = "f";
    f.file = "/q/f.q";
    f.line = 3;
    // With v35 false, the lambda carries no name, file or line.
    ns.function("f", FN::lambda(f, v35));
    FN::Lambda add = lam({"x", "y"}, {"app"}, "{[x;y] x+y}");
    add.file = "C:\\q\\app.q";
    add.line = 1;
    ns.function(".app.add", FN::lambda(add, v35));
    // A projection of add with one argument fixed and one elided leaves the parameter y. It is
    // only made on the v35 server.
    if (v35)
        ns.function("proj", FN::projection(add,
                                           [] {
                                               return std::vector<K>{kj(1), kprim(KUnary, 0)};
                                           },
                                           {"y"}));
    // Expected in Entities to show as "-:{x*2}".
    ns.function("comp", FN::other(
                            KComposition,
                            [] {
                                return FN::list({kprim(KUnary, 2), FN::lambdaValue("{x*2}")});
                            },
                            1));
    ns.function("each", FN::derived(KEach, lam({"x"}, {""}, "{x+1}")));
    ns.function("plus", FN::other(
                            KBinary, [] { return kprim(KBinary, 1); }, 2));
    ns.function("dyn", FN::other(
                           KDynLoad, [] { return ks("code"); }, 0));
    // Refers to cfg and load, with .app.sub.deep as a nested reference. Its file is one the server
    // cannot read.
    FN::Lambda run = lam({"x"}, {"app", "cfg", "load"}, "{load x; cfg}");
    run.nested = {".app.sub.deep"};
    run.file = "/q/gone.q";
    run.line = 7;
    ns.function(".app.run", FN::lambda(run, v35));
    // Load names cfg only as a symbol constant, which still counts as a use.
    FN::Lambda load = lam({"f"}, {"app", "run"}, "{run f; get `cfg}");
    load.symbolRefs = {"cfg"};
    ns.function(".app.load", FN::lambda(load, v35));
    // The only .z handler given a value; the others stay listed but unset.
    ns.function(".z.pg", FN::lambda(lam({"x"}, {""}, "{value x}"), v35));

    // gone.q has no text. It is still named in the files query, and the model keeps an empty text
    // for it.
    ns.file("/q/f.q", "f:{[x;y] x+y+v+missing}\n");
    ns.file("C:\\q\\app.q", "\\d .app\nadd:{[x;y] x+y}\n");
    ns.file("/q/gone.q", std::nullopt);
}

class Build : public ::testing::Test {
  protected:
    // Same setup as ServedNamespace: the fake server answers from ns, and every prompt gets Ok.
    Build() {
        server.setResponder(ns.responder());
        Prompt::setHandler([](const PromptRequest &) {
            PromptAnswer a;
            a.button = QMessageBox::Ok;
            return a;
        });
        conn = QStringLiteral("`:127.0.0.1:%1").arg(server.port());
    }

    std::shared_ptr<NamespaceModel> build(NamespaceBuildSettings s = {}) {
        CQHelper link;
        EXPECT_GT(link.Connect(conn), 0);
        s.serverText = "`:127.0.0.1:1234";
        NamespaceBuild::Callbacks cb;
        cb.progress = [this](const QString &t) { progress.append(t); };
        cb.report = [this](const QString &t) { reports.append(t); };
        return NamespaceBuild::Run(link, s, cb);
    }

    // Returns a static placeholder when the function is missing, so a test records the failure and
    // goes on.
    const CQFunction &fn(const NamespaceModel &m, const QString &name) {
        const CQFunction *f = m.FindFunction(name);
        EXPECT_TRUE(f) << name.toStdString();
        static CQFunction none("none", "", 0, nullptr, "", "", "", false);
        return f ? *f : none;
    }

    tolvex::test::TempHome home;
    tolvex::ScopedRenderSettings rs{tolvex::RenderSettings{}};
    FakeQServer server;
    FakeNamespace ns;
    QString conn;
    QStringList progress, reports;
};

// The texts as the server must receive them.
const char *const NamespacesText =
    R"q({[q] t:system"T";tm:@[{$[x>0;[system"T ",string x;1b];0b]};0;{0b}];r:$[tm;@[0;(q;::);{[tm; t; msgs] if[tm;system"T ",string t];'msgs}[tm;t]];@[q;::;{'x}]];if[tm;system"T ",string t];r}{do[1000;2+2];{@[{.z.tolvex.ns.r1:x;:.z.tolvex.ns.r1};x;{r:y;:r}[;x]]}({:x!{![sv[`;] each x cross `Tables`Functions`Variables; system each "afv" cross enlist[" "] cross enlist string x]} each x} [{raze x,.z.s'[{x where{@[{1#get x};x;`]~1#.q}'[x]}` sv'x,'key x]}`]),(enlist `.z)!flip (`.z.Tables`.z.Handlers`.z.Constants)!(enlist 0#`;enlist `ac`bm`exit`pc`pd`pg`ph`pi`pm`po`pp`pq`ps`pw`vs`ts`s`wc`wo`ws;enlist `a`b`e`ex`ey`f`h`H`i`k`K`l`o`q`r`u`w`W`x`X`n`N`p`P`z`Z`t`T`d`D`c`zd)})q";

} // namespace

TEST_F(Build, TextsSent) {
    fill(ns);
    ASSERT_TRUE(build());
    // The namespaces query goes once per build.
    ASSERT_EQ(ns.count(FN::Namespaces), 1);
    EXPECT_EQ(ns.texts(FN::Namespaces)[0], NamespacesText);

    // Names of the root go bare, others with their namespace; quotes,
    // backslashes and line breaks escaped; one-character names enlisted.
    const std::string vars = ns.texts(FN::Variables).at(0);
    // With timeout 0 and an empty body, Wrap gives just the wrapper that starts every query text.
    const std::string wrap = NamespaceBuild::Wrap(0, QString()).toStdString();
    EXPECT_EQ(
        vars,
        wrap + nsq::VariablesBody +
            R"q((enlist"v";"atom";"gl";enlist"a";enlist"b";"my-var";"x;exit 0";"q\"uote";"back\\slash";"new\nline";"trade";"kt";"spl";"hist";"bad";"gone";".app.cfg";".app.sub.deep";".z.a";".z.b";".z.e";".z.ex";".z.ey";".z.f";".z.h";".z.H";".z.i";".z.k";".z.K";".z.l";".z.o";".z.q";".z.r";".z.u";".z.w";".z.W";".z.x";".z.X";".z.n";".z.N";".z.p";".z.P";".z.z";".z.Z";".z.t";".z.T";".z.d";".z.D";".z.c";".z.zd"))) except (),{x@where{1b~.Q.qp .:[x]}each x}((),(`$("trade";"kt";"spl";"hist";"bad"))))q");
    EXPECT_EQ(ns.texts(FN::Tables).at(0), wrap + nsq::TablesBody + R"q(("trade";"kt";"spl";"hist";"bad"))q");
    const std::string fnBody(nsq::FunctionsBody);
    const std::string fnText = ns.texts(FN::Functions).at(0);
    // Only the head of the functions text is compared. Here the body's last two characters give
    // way to the start of the name list.
    EXPECT_EQ(fnText.substr(0, wrap.size() + fnBody.size() + 4),
              wrap + fnBody.substr(0, fnBody.size() - 2) + "(),`$(");
    const std::string files = ns.texts(FN::Files).at(0);
    EXPECT_TRUE(QString::fromStdString(files).endsWith(R"q((),`$("/q/f.q";"/q/gone.q";"C:\\q\\app.q"))q"));

    // What the server read from the lists: each name whole and separate.
    const std::vector<std::string> asked = ns.asked(FN::Variables);
    // Each name as the fake server parsed it from the list must arrive whole.
    for (const char *name : {"a", "b", "my-var", "x;exit 0", "q\"uote", "back\\slash", "new\nline"})
        EXPECT_NE(std::find(asked.begin(), asked.end(), name), asked.end()) << name;
    EXPECT_EQ(ns.asked(FN::Files), (std::vector<std::string>{"/q/f.q", "/q/gone.q", "C:\\q\\app.q"}));

    // One progress line per step, in the order the steps run.
    EXPECT_EQ(progress,
              QStringList({"Querying namespaces...", "Querying variables...", "Querying tables...",
                           "Querying functions...", "Building cross-reference...", "Querying files..."}));
    EXPECT_TRUE(reports.isEmpty()) << reports.join("\n").toStdString();
}

TEST(BuildTexts, TimeoutWrapperAndQuoting) {
    // The timeout 5 takes the place of the 0 in NamespacesText, and the body follows the wrapper.
    EXPECT_EQ(
        NamespaceBuild::Wrap(5, "B"),
        QString::fromUtf8(
            R"q({[q] t:system"T";tm:@[{$[x>0;[system"T ",string x;1b];0b]};5;{0b}];r:$[tm;@[0;(q;::);{[tm; t; msgs] if[tm;system"T ",string t];'msgs}[tm;t]];@[q;::;{'x}]];if[tm;system"T ",string t];r}B)q"));
    // A one-character name is enlisted. Backslash, tab, CR and LF are escaped, a control character
    // becomes an octal escape, and non-ASCII passes through.
    const std::pair<QString, QString> cases[] = {
        {"abc", "\"abc\""},
        {"a", "enlist\"a\""},
        {"\"", "enlist\"\\\"\""},
        {"x;exit 0", "\"x;exit 0\""},
        {"a\\b", "\"a\\\\b\""},
        {"t\tab\r\n", "\"t\\tab\\r\\n\""},
        {QString("c\x01"), "\"c\\001\""},
        {QString::fromUtf8("Zürich"), QString::fromUtf8("\"Zürich\"")},
    };
    for (auto &[name, quoted] : cases)
        EXPECT_EQ(NamespaceBuild::QuoteName(name), quoted) << name.toStdString();
    // An empty list gives an empty text; queries for empty lists are not sent at all.
    EXPECT_EQ(NamespaceBuild::NameList({}), "");
    EXPECT_EQ(NamespaceBuild::NameList({"a", "b"}), "(enlist\"a\";enlist\"b\")");
    // A single name still reaches the functions and files bodies as a list.
    EXPECT_TRUE(NamespaceBuild::FunctionsQuery(0, {"fn"}).endsWith("(),`$(\"fn\")"));
    EXPECT_TRUE(NamespaceBuild::FilesQuery(0, {"/a.q"}).endsWith("(),`$(\"/a.q\")"));
}

TEST_F(Build, Entities) {
    fill(ns);
    auto m = build();
    ASSERT_TRUE(m);

    // Variables, with descriptions for .z names only.
    const CQEntity *v = m->Find("v");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->Kind(), EntityKind::Variable);
    EXPECT_EQ(v->MemorySize(), 80);
    EXPECT_EQ(v->IpcSize(), 89);
    for (const char *name : {"a", "b", "my-var", "x;exit 0", "q\"uote", "back\\slash", "new\nline"})
        EXPECT_TRUE(m->Find(name)) << name;
    EXPECT_FALSE(m->Find("gone")) << "a name the server cannot evaluate drops out";
    for (const std::string &c : Constants) {
        const QString full = QString::fromStdString(".z." + c);
        // .z.K and .z.P have values, so they get entities either way.
        if (full == ".z.K" || full == ".z.P") continue;
        EXPECT_EQ(m->Find(full) != nullptr, HasBuiltinDescription(full))
            << c << ": an unset constant gets an entity only for its description";
    }
    EXPECT_EQ(m->Find(".app.sub.deep")->Namespace(), ".app.sub");
    EXPECT_EQ(m->Find(".z.K")->Description(), "version");
    EXPECT_EQ(m->Find(".app.cfg")->Description(), "");

    // Tables take over count and IPC size of the variable they replace.
    struct T {
        const char *name;
        EntityKind kind;
        int tableKind;
        int64_t count, ipc;
    };
    // Count and IPC size come from the variable the table replaces: 1000 and 30000 for trade, -13
    // for bad.
    const T tables[] = {{"trade", EntityKind::Table, CQTable::InMemory, 1000, 30000},
                        {"kt", EntityKind::Table, CQTable::Keyed, 5, 100},
                        {"spl", EntityKind::Table, CQTable::Splayed, 50, 500},
                        {"hist", EntityKind::Table, CQTable::Partitioned, -1, -1},
                        {"bad", EntityKind::Table, CQTable::InMemory, -13, -13}};
    for (const T &t : tables) {
        const CQEntity *e = m->Find(t.name);
        ASSERT_TRUE(e) << t.name;
        EXPECT_EQ(e->Kind(), t.kind) << t.name;
        EXPECT_EQ(static_cast<const CQTable *>(e)->TableKindCode(), t.tableKind) << t.name;
        EXPECT_EQ(e->Count(), t.count) << t.name;
        EXPECT_EQ(e->IpcSize(), t.ipc) << t.name;
    }
    const auto *trade = static_cast<const CQTable *>(m->Find("trade"));
    EXPECT_EQ(trade->ColumnNames(), QStringList({"time", "sym", "px"}));
    EXPECT_EQ(trade->Attributes(), QStringList({"", "g", ""}));
    // Timestamp, symbol and float take 8 + 4 + 8 bytes per row, so 1000 rows give 20000.
    EXPECT_EQ(trade->MemorySize(), 1000 * (8 + 4 + 8));
    EXPECT_EQ(m->Find("bad")->ProblemText(), "`type");
    EXPECT_EQ(m->Find("bad")->MemorySize(), -13);

    // Functions of every kind.
    EXPECT_EQ(fn(*m, "f").Signature(), "f[x;y]");
    EXPECT_EQ(fn(*m, "f").FileName(), "/q/f.q");
    EXPECT_EQ(fn(*m, "f").FileLine(), 3);
    EXPECT_EQ(fn(*m, ".app.add").FileName(), "C:\\q\\app.q");
    EXPECT_EQ(fn(*m, ".app.add").ContextNamespace(), "app");
    // Only the parameter left open by the projection stays in the signature.
    EXPECT_EQ(fn(*m, "proj").Signature(), "proj[y]");
    EXPECT_EQ(fn(*m, "proj").Body(), "{[x;y] x+y}[1j;]");
    EXPECT_EQ(fn(*m, "proj").MatchedLambda(), ".app.add");
    EXPECT_EQ(fn(*m, "comp").Body(), "-:{x*2}");
    EXPECT_EQ(fn(*m, "each").Body(), "{x+1}'");
    EXPECT_EQ(fn(*m, "plus").FunctionType(), KBinary);
    EXPECT_EQ(fn(*m, "plus").Signature(), "plus[x;y]");
    EXPECT_EQ(fn(*m, "dyn").FunctionType(), KDynLoad);
    EXPECT_EQ(fn(*m, ".z.pg").Description(), "Handler: get");
    EXPECT_EQ(fn(*m, ".z.pg").FunctionType(), KLambda);
    EXPECT_EQ(fn(*m, ".z.ps").FunctionType(), CQFunction::BuiltinNotSet) << "listed, unset, described";
    // No function body may contain the text !TYPE.
    for (const auto &[name, e] : m->Entities()) {
        if (e->Kind() != EntityKind::Function) continue;
        EXPECT_FALSE(static_cast<const CQFunction &>(*e).Body().contains(QLatin1String("!TYPE")))
            << name.toStdString();
    }

    // Script files, with an empty text for one the server could not read.
    EXPECT_EQ(m->FileTexts().at("/q/f.q"), "f:{[x;y] x+y+v+missing}\n");
    EXPECT_EQ(m->FileTexts().at("C:\\q\\app.q"), "\\d .app\nadd:{[x;y] x+y}\n");
    EXPECT_EQ(m->FileTexts().at("/q/gone.q"), "");

    // Namespaces as listed, nested ones after their parent, .z last.
    ASSERT_EQ(m->Namespaces().size(), 4u);
    EXPECT_EQ(m->Namespaces()[2].name, ".app.sub");
    // The .z categories come as Tables, Handlers and Constants, so index 1 is Handlers.
    EXPECT_EQ(m->Namespaces()[3].categories[1].category, "Handlers");
    EXPECT_EQ(m->NamespaceListText(), ";;;.app;;.app.sub;;.z;");
}

TEST_F(Build, ReferencesAndWalks) {
    fill(ns);
    auto m = build();
    ASSERT_TRUE(m);
    // UsersText joins user names with ", ".
    EXPECT_EQ(m->Find("v")->UsersText(), "f");
    EXPECT_EQ(m->Find(".app.cfg")->UsersText(), ".app.run, .app.load") << "a symbol constant counts as a use";
    EXPECT_EQ(m->Find(".app.sub.deep")->UsersText(), ".app.run");
    EXPECT_EQ(m->Find(".app.add")->UsersText(), "proj");
    EXPECT_EQ(m->Find(".app.run")->UsersText(), ".app.load");
    ASSERT_EQ(m->Unresolved().count("missing"), 1u);
    EXPECT_EQ(m->Unresolved().at("missing")->UsersText(), "f");
    EXPECT_EQ(m->Find("f")->ProblemText(), "Unresolved:missing;");

    // Lines are joined by \n with no trailing break and indented four spaces per level. Variables
    // are marked (var), and a function already open on the path is marked (loop!).
    EXPECT_EQ(m->WalkDependencies(fn(*m, ".app.run")), ".app.run[x]\n"
                                                       "    .app.cfg (var)\n"
                                                       "    .app.load[f]\n"
                                                       "        .app.run (loop!)\n"
                                                       "        .app.cfg (var)\n"
                                                       "    .app.sub.deep (var)");
    // Users are shown with their signatures.
    EXPECT_EQ(m->WalkUsers(*m->Find("v")), "v\n    f[x;y]");
}

TEST_F(Build, ServerBefore35) {
    fill(ns, false);
    auto m = build();
    ASSERT_TRUE(m);
    // Without file names in the replies, the files query is never sent.
    EXPECT_EQ(ns.count(FN::Files), 0) << "no file names, no files query";
    EXPECT_TRUE(m->FileTexts().empty());
    EXPECT_EQ(fn(*m, "f").Body(), "{[x;y] x+y+v+missing}");
    EXPECT_EQ(fn(*m, "f").FileLine(), -1);
}

// Only the variables query has names to send; the tables, functions and files queries are skipped.
TEST_F(Build, QueriesForEmptyListsAreNotSent) {
    ns.space("", {{".Tables", {}}, {".Functions", {}}, {".Variables", {"v"}}});
    ns.variable("v", KLong, 1, 17);
    auto m = build();
    ASSERT_TRUE(m);
    EXPECT_EQ(ns.count(FN::Variables), 1);
    EXPECT_EQ(ns.count(FN::Tables), 0);
    EXPECT_EQ(ns.count(FN::Functions), 0);
    EXPECT_EQ(ns.count(FN::Files), 0);
    EXPECT_EQ(m->Entities().size(), 1u);
}

TEST_F(Build, FailuresAndMalformedReplies) {
    using R = FakeQServer::Reply;
    struct Case {
        const char *what;
        FN::Step step;
        std::function<R()> reply;
        const char *reportStart;
        bool model;
    };
    // Each case replaces one step's reply. model tells whether a build still yields a model: a
    // failed namespaces step yields none, while a later failed step keeps the rest.
    const Case cases[] = {
        {"namespaces error", FN::Namespaces, [] { return R::error("stop"); },
         "Service query failed: {[q] t:", false},
        {"namespaces as text (an asynchronous error)", FN::Namespaces,
         [] { return R::value(kp("Async error: 'stop")); },
         "Service query returned malformed result (checking .z.pg on the instance might be a good idea): ",
         false},
        {"namespace value not a dictionary", FN::Namespaces,
         [] { return R::value(xD(FN::syms({""}), FN::list({kj(1)}))); }, "Service query returned malformed",
         false},
        {"variables error", FN::Variables, [] { return R::error("wsfull"); }, "Service query failed: ", true},
        {"variables of another shape", FN::Variables,
         [] {
             // A variable entry with a different shape from the one the build reads.
             return R::value(xD(FN::syms({"v"}), FN::list({FN::list({kj(7), kj(1)})})));
         },
         "Service query returned malformed", true},
        {"tables as a list", FN::Tables, [] { return R::value(FN::syms({"trade"})); },
         "Service query returned malformed", true},
        {"function entries of three items", FN::Functions,
         [] {
             return R::value(xD(FN::syms({"f"}), FN::list({FN::list({kh(100), FN::list({}), ks("")})})));
         },
         "Service query returned malformed", true},
        {"files short of one", FN::Files, [] { return R::value(FN::list({ktn(KByte, 0)})); },
         "Service query returned malformed", true},
    };
    for (const Case &c : cases) {
        // A fresh FakeNamespace per case keeps one case's override out of the next.
        FakeNamespace local;
        fill(local);
        local.override(c.step, c.reply);
        server.setResponder(local.responder());
        reports.clear();
        auto m = build();
        EXPECT_EQ(m != nullptr, c.model) << c.what;
        ASSERT_EQ(reports.size(), 1) << c.what;
        const QString r = reports[0];
        EXPECT_TRUE(r.startsWith(QString::fromUtf8(c.reportStart))) << c.what << ": " << r.toStdString();
        EXPECT_TRUE(r.endsWith("\nOn server: `:127.0.0.1:1234")) << c.what;
        // NamespacesText is itself long, so the report must cut the quoted query short.
        EXPECT_LT(r.size(), 1500) << c.what << ": the text sent is quoted by its start only";
        if (!m) continue;
        // The other steps still made their part.
        if (c.step != FN::Variables) {
            EXPECT_TRUE(m->Find("v")) << c.what;
        }
        // Trade stays a variable, not a table, when only the tables step failed.
        EXPECT_EQ(m->Find("trade") && m->Find("trade")->Kind() == EntityKind::Table, c.step != FN::Tables)
            << c.what;
        EXPECT_EQ(m->Find("f") != nullptr, c.step != FN::Functions) << c.what;
        if (c.step == FN::Files) {
            // When the files step failed, every file keeps an empty text.
            EXPECT_EQ(m->FileTexts().at("/q/f.q"), "") << c.what;
        }
    }
    // The failure report quotes the server's reason.
    FakeNamespace local;
    fill(local);
    local.override(FN::Tables, [] { return FakeQServer::Reply::error("type"); });
    server.setResponder(local.responder());
    reports.clear();
    build();
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports[0].contains("\nReason: ERROR: 'type")) << reports[0].toStdString();
}

// The connection breaks in the middle of a build: one report, not one per
// step left.
TEST_F(Build, ABrokenConnectionIsReportedOnce) {
    fill(ns);
    // The connection is cut at the variables step, the second query of the build.
    ns.override(FN::Variables, [] { return FakeQServer::Reply::cutOff(); });
    server.setResponder(ns.responder());
    reports.clear();
    auto m = build();
    ASSERT_EQ(reports.size(), 1) << reports.join("\n---\n").toStdString();
    EXPECT_TRUE(reports[0].startsWith("Service query failed: ")) << reports[0].toStdString();
    // Building stops at the break, so the tables query is never sent.
    EXPECT_EQ(ns.count(FN::Tables), 0) << "nothing more is sent on a broken link";
}

TEST_F(Build, AsynchronousModeReportsAnErrorTextAsMalformed) {
    fill(ns);
    // In asynchronous mode the error comes back as the text "Async error: 'stop", which is
    // reported as malformed. Both settings are set back at the end.
    settings::setAsyncAllowed(true);
    WriteSettingInt(key::AsyncQuerying, 1);
    ns.override(FN::Namespaces, [] { return FakeQServer::Reply::error("stop"); });
    EXPECT_FALSE(build());
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports[0].startsWith("Service query returned malformed")) << reports[0].toStdString();
    EXPECT_TRUE(reports[0].contains("\nResult: \"Async error: 'stop\"")) << reports[0].toStdString();
    ns.clearOverrides();
    reports.clear();
    auto m = build();
    ASSERT_TRUE(m) << "the build also works in send-back mode";
    EXPECT_TRUE(m->Find("trade"));
    WriteSettingInt(key::AsyncQuerying, 0);
    settings::setAsyncAllowed(false);
}

// --- the service: worker, own connection, handover, queued refresh ---

TEST_F(Build, ServiceBuildsOnItsOwnConnectionAndHandsTheModelOver) {
    fill(ns);
    // The user's connection logs in first, so connection 1 is the user's.
    CQHelper user;
    ASSERT_GT(user.Connect(conn), 0);
    ASSERT_TRUE(server.waitForConnections(1, 5000));

    NamespaceService service;
    service.connectionString = [this] { return conn; };
    QSignalSpy changed(&service, &NamespaceService::modelChanged);
    QStringList seen;
    QObject::connect(&service, &NamespaceService::progress, [&](const QString &t) { seen.append(t); });
    service.Refresh();
    // Refresh returns while the build runs on the worker.
    EXPECT_TRUE(service.IsBusy());
    ASSERT_TRUE(waitFor([&] { return service.BuildsFinished() == 1; }));
    ASSERT_EQ(changed.count(), 1);
    auto model = service.Model();
    ASSERT_TRUE(model);
    EXPECT_TRUE(model->Find("trade"));
    EXPECT_EQ(seen.first(), "Querying namespaces...");
    // When the build ends, the progress text returns to "Namespaces".
    EXPECT_EQ(seen.last(), "Namespaces");
    EXPECT_EQ(server.logins().size(), 2u) << "the build logs in on a connection of its own";
    for (const auto &m : server.received())
        EXPECT_NE(m.connection, 1) << "the user's connection carries no build";
    // Back to the user's single connection once the build closes its own.
    EXPECT_TRUE(server.waitForConnections(1, 5000)) << "the build closes its connection";
}

TEST_F(Build, ServiceKeepsThePreviousModelWhenABuildFails) {
    fill(ns);
    NamespaceService service;
    service.connectionString = [this] { return conn; };
    QStringList failures;
    QObject::connect(&service, &NamespaceService::failed, [&](const QString &t) { failures.append(t); });
    service.Refresh();
    ASSERT_TRUE(waitFor([&] { return service.BuildsFinished() == 1; }));
    auto first = service.Model();
    ASSERT_TRUE(first);

    // The second build fails at the namespaces step; the service must keep the first model, the
    // same pointer.
    ns.override(FN::Namespaces, [] { return FakeQServer::Reply::error("stop"); });
    Prompt::clearRecorded();
    service.Refresh();
    ASSERT_TRUE(waitFor([&] { return service.BuildsFinished() == 2; }));
    EXPECT_EQ(service.Model(), first);
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures[0].startsWith("Service query failed: "));
    ASSERT_FALSE(Prompt::recorded().isEmpty()) << "the failure is shown";
    // The prompt shows the same text as the failed signal.
    EXPECT_EQ(Prompt::recorded().last().text, failures[0]);
    EXPECT_TRUE(first->Find("trade")) << "entities of the kept model stay readable";
    EXPECT_EQ(service.ProgressText(), "Namespaces") << "nothing is being queried any more";

    // No server: nothing is sent, nothing changes.
    service.connectionString = [] { return QString(); };
    const size_t before = server.received().size();
    service.Refresh();
    EXPECT_FALSE(service.IsBusy());
    EXPECT_EQ(server.received().size(), before);
    EXPECT_EQ(service.Model(), first);
}

TEST_F(Build, ARefreshDuringABuildRunsOnceAfterIt) {
    fill(ns);
    // Each reply is delayed 150 ms, so the three extra refreshes arrive while the first build is
    // busy. They merge into one pending refresh: two builds and two namespaces queries in all.
    ns.delayMs(150);
    NamespaceService service;
    service.connectionString = [this] { return conn; };
    service.Refresh();
    ASSERT_TRUE(service.IsBusy());
    service.Refresh();
    service.Refresh();
    service.Refresh();
    EXPECT_TRUE(service.RefreshPending());
    ASSERT_TRUE(waitFor([&] { return service.BuildsFinished() == 2 && !service.IsBusy(); }, 20000));
    // Give a third build every chance to start: none does.
    waitFor([] { return false; }, 300);
    EXPECT_EQ(service.BuildsFinished(), 2);
    EXPECT_EQ(ns.count(FN::Namespaces), 2);
}

TEST_F(Build, ClosingTheServiceCutsARunningBuild) {
    fill(ns);
    // The namespaces query is never answered, so only closing the service can end the build; it
    // must take under 5 s.
    ns.override(FN::Namespaces, [] { return FakeQServer::Reply::none(); });
    auto service = std::make_unique<NamespaceService>();
    service->connectionString = [this] { return conn; };
    service->Refresh();
    ASSERT_TRUE(waitFor([&] { return ns.count(FN::Namespaces) == 1; }));
    QElapsedTimer t;
    t.start();
    service.reset();
    EXPECT_LT(t.elapsed(), 5000);
}

TEST_F(Build, ABuildBelongsToTheServerItWasStartedFor) {
    fill(ns);
    // A server that never answers the build's login, with no connect time-out.
    WriteSettingInt(key::ConnectTimeoutSec, 0);
    FakeQServer mute(FakeQServer::Options().neverAnswerHandshake());
    QString active = QStringLiteral("`:127.0.0.1:%1").arg(mute.port());
    auto service = std::make_unique<NamespaceService>();
    service->connectionString = [&] { return active; };
    QSignalSpy changed(service.get(), &NamespaceService::modelChanged);
    service->Refresh();
    ASSERT_TRUE(service->IsBusy());
    waitFor([] { return false; }, 200); // the login is sent and never answered

    // The user switches to a healthy server: its refresh runs at once.
    active = conn;
    // Switching the active server gives up the stalled build at once, so the next refresh can run.
    service->ActiveChanged(active);
    EXPECT_FALSE(service->IsBusy()) << "the stalled build was given up";
    service->Refresh();
    ASSERT_TRUE(waitFor([&] { return changed.count() == 1 && !service->IsBusy(); }));
    ASSERT_TRUE(service->Model());
    EXPECT_TRUE(service->Model()->Find("trade"));
    const auto first = service->Model();

    // Disconnect, or another server, while a build runs: the old server's
    // names are never installed.
    ns.delayMs(300);
    // First a disconnect, then another address; for the latter the service is not told, and only
    // connectionString changes.
    for (const QString &next : {QString(), QStringLiteral("`:127.0.0.1:1")}) {
        active = conn;
        const int namespacesSent = ns.count(FN::Namespaces);
        service->Refresh();
        // Waits until the namespaces query is sent, so the switch lands mid-build while the 300 ms
        // delay holds the reply.
        ASSERT_TRUE(waitFor([&] { return ns.count(FN::Namespaces) == namespacesSent + 1; }));
        active = next;
        if (next.isEmpty()) service->ActiveChanged(next); // Disconnect says so at once
        ASSERT_TRUE(waitFor([&] { return !service->IsBusy(); }, 5000));
        waitFor([] { return false; }, 600);
        EXPECT_EQ(changed.count(), 1) << next.toStdString();
        EXPECT_EQ(service->Model(), first);
    }

    // Closing while a build's login is stalled does not wait for it.
    active = QStringLiteral("`:127.0.0.1:%1").arg(mute.port());
    service->Refresh();
    ASSERT_TRUE(service->IsBusy());
    QElapsedTimer t;
    t.start();
    service.reset();
    EXPECT_LT(t.elapsed(), 100);
}
