// Namespace builds over large servers: n globals (half functions, 40%
// variables, 10% tables) in which one variable is used by n/5 functions
// (20,000 at 100,000 globals).
//
//   BM_NamespaceBuild/n  the whole build as the worker runs it: five round
//                        trips to a fake server whose replies are already
//                        serialised, reading the replies, the entities and
//                        the cross-reference pass.
//   BM_Handover/n        what the interface thread pays to take a new model
//                        of n globals in place of the previous one.
#include "explorer/namespace_build.h"
#include "explorer/namespace_service.h"

#include "kdb/cq_helper.h"
#include "support/fake_namespace.h"
#include "support/fake_q_server.h"
#include "support/temp_home.h"
#include "ui/prompt.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThreadPool>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>

using namespace tolvex;
using namespace kdb;
using tolvex::test::FakeNamespace;
using tolvex::test::FakeQServer;
using FN = FakeNamespace;

namespace {

// prefix followed by the number (built by appending: GCC 12 warns wrongly
// about operator+ on a literal and a temporary string here).
std::string numbered(const char *prefix, int64_t i) {
    std::string s(prefix);
    s.append(std::to_string(i));
    return s;
}

// Takes ownership of x: serialises it with the kdb C API's b9 in mode 3, then releases both x and
// the byte vector. The bytes are returned shared, so the fake server sends each reply as it is
// without serialising again on every iteration.
std::shared_ptr<const std::string> message(K x) {
    K bytes = b9(3, x);
    r0(x);
    auto out =
        std::make_shared<const std::string>(reinterpret_cast<const char *>(kG(bytes)), size_t(bytes->n));
    r0(bytes);
    return out;
}

// The five replies of a server of n globals, serialised once.
struct Server {
    // Indexed by the responder's step number, 1 to 5. The FN constants decide which step each
    // reply answers.
    std::shared_ptr<const std::string> replies[6];
    int64_t functions = 0, hotUsers = 0;

    // At n = 100,000 this makes 50,000 functions, 40,000 variables (the first one named hot) and
    // 10,000 tables, with hotUsers = 20,000. The tables are also listed among the namespace's
    // variables.
    explicit Server(int64_t n) {
        functions = n / 2;
        const int64_t vars = n * 4 / 10, tables = n - functions - vars;
        // The min keeps hotUsers within the number of functions for any n.
        hotUsers = std::min<int64_t>(n / 5, functions);
        std::vector<std::string> fnames, vnames, tnames;
        for (int64_t i = 0; i < functions; ++i) fnames.push_back(numbered("f", i));
        for (int64_t i = 0; i < vars; ++i) vnames.push_back(i == 0 ? "hot" : numbered("v", i));
        for (int64_t i = 0; i < tables; ++i) tnames.push_back(numbered("t", i));
        std::vector<std::string> allVars = vnames;
        allVars.insert(allVars.end(), tnames.begin(), tnames.end());

        replies[FN::Namespaces] =
            message(xD(FN::syms({"", ".bench"}),
                       FN::list({xD(FN::syms({".Tables", ".Functions", ".Variables"}),
                                    FN::list({FN::syms({}), FN::syms({}), FN::syms({})})),
                                 xD(FN::syms({".bench.Tables", ".bench.Functions", ".bench.Variables"}),
                                    FN::list({FN::syms(tnames), FN::syms(fnames), FN::syms(allVars)}))})));

        auto full = [](const std::vector<std::string> &names) {
            std::vector<std::string> out;
            for (auto &s : names) out.push_back(".bench." + s);
            return out;
        };
        // Each entry is a three-item list, and tables differ from plain variables in their type
        // and numbers. vnames come first, so an index below vnames.size() is a plain variable.
        K vv = ktn(KMixed, int64_t(allVars.size()));
        for (size_t i = 0; i < allVars.size(); ++i)
            kK(vv)[i] = i < vnames.size() ? FN::list({kh(KLong), kj(100), kj(814)})
                                          : FN::list({kh(KTable), kj(1000), kj(20000)});
        replies[FN::Variables] = message(xD(FN::syms(full(allVars)), vv));

        K tv = ktn(KMixed, tables);
        for (int64_t i = 0; i < tables; ++i)
            kK(tv)[i] = FN::list({FN::meta({"time", "sym", "px"}, "psf"), kh(KTable), ki(1)});
        replies[FN::Tables] = message(xD(FN::syms(full(tnames)), tv));

        std::map<std::string, int> files;
        K fv = ktn(KMixed, functions);
        for (int64_t i = 0; i < functions; ++i) {
            FN::Lambda l;
            l.params = {"x"};
            // Each function uses one v variable, cycling through v1 to v(vars-1), which skips slot
            // 0 (named hot). For i = 0 the globals are bench, v1 and hot, and the source is
            // {x+v1+hot}.
            l.globals = {"bench", numbered("v", 1 + i % (vars - 1))};
            if (i < hotUsers) l.globals.push_back("hot");
            // Every function after the first also uses its predecessor, so the cross-references
            // form a chain.
            if (i > 0) l.globals.push_back(numbered("f", i - 1));
            l.source = "{x+" + l.globals[1] + (i < hotUsers ? "+hot" : "") + "}";
            l.nested = {numbered(".bench.t", i % tables)};
            l.file = numbered("/srv/bench/f", i / 100) + ".q";
            l.line = i % 100 + 1;
            files[l.file] = 1;
            kK(fv)[i] = FN::lambda(l)();
        }
        replies[FN::Functions] = message(xD(FN::syms(full(fnames)), fv));

        // The map yields one text per distinct file, in sorted name order. Each text is a byte
        // vector holding "\d .bench" followed by the path.
        K texts = ktn(KMixed, int64_t(files.size()));
        int64_t k = 0;
        for (auto &f : files) {
            const std::string text = "\\d .bench\n" + f.first + "\n";
            K b = ktn(KByte, int64_t(text.size()));
            std::copy(text.begin(), text.end(), kG(b));
            kK(texts)[k++] = b;
        }
        replies[FN::Files] = message(texts);
    }
};

FakeQServer::Responder respond(const Server &s) {
    // Captures the Server by reference, so it must outlive the FakeQServer. Both benchmarks
    // declare data before server, so data is destroyed after it.
    return [&s](const FakeQServer::Message &m) -> std::optional<FakeQServer::Reply> {
        // A query is answered by the first step whose marker .z.tolvex.ns.rN it contains. Any
        // other query gets no reply from this responder.
        for (int step = 1; step <= 5; ++step)
            if (m.query.find(numbered(".z.tolvex.ns.r", step)) != std::string::npos)
                return FakeQServer::Reply::raw(s.replies[step]);
        return std::nullopt;
    };
}

void BM_NamespaceBuild(benchmark::State &state) {
    tolvex::test::TempHome home;
    // Built before timing starts, so serialising the replies is not measured.
    const Server data(state.range(0));
    FakeQServer server;
    server.setResponder(respond(data));
    CQHelper link;
    // Any result of zero or below is treated as no connection.
    if (link.Connect(QStringLiteral("`:127.0.0.1:%1").arg(server.port())) <= 0) {
        state.SkipWithError("no connection");
        return;
    }
    NamespaceBuildSettings s;
    size_t entities = 0;
    QString hotUsers;
    for (auto _ : state) {
        auto model = NamespaceBuild::Run(link, s);
        if (!model) {
            state.SkipWithError("build failed");
            return;
        }
        entities = model->Entities().size();
        // Reads the users of .bench.hot so the cross-reference result is used. Its comma count
        // plus one becomes the hot_users counter.
        hotUsers = model->Find(".bench.hot")->UsersText();
        state.PauseTiming();
        model.reset(); // freeing is not part of the build
        state.ResumeTiming();
    }
    state.counters["entities"] = double(entities);
    state.counters["hot_users"] = double(hotUsers.count(u',') + 1);
    state.SetComplexityN(state.range(0));
}
// Three iterations at each size, with the times fitted against n log n.
BENCHMARK(BM_NamespaceBuild)
    ->Arg(10000)
    ->Arg(30000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3)
    ->Complexity(benchmark::oNLogN);

void BM_Handover(benchmark::State &state) {
    tolvex::test::TempHome home;
    const Server data(state.range(0));
    FakeQServer server;
    server.setResponder(respond(data));
    CQHelper link;
    if (link.Connect(QStringLiteral("`:127.0.0.1:%1").arg(server.port())) <= 0) {
        state.SkipWithError("no connection");
        return;
    }
    // Installs a first model before the loop, so every timed Install replaces a model of n
    // globals.
    NamespaceService service;
    service.Install(NamespaceBuild::Run(link, {}));
    double worst = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The next model is built with timing paused, so only the Install below is timed.
        std::shared_ptr<const NamespaceModel> next = NamespaceBuild::Run(link, {});
        state.ResumeTiming();
        QElapsedTimer t;
        t.start();
        service.Install(std::move(next)); // the previous model of n globals goes
        // worst keeps the slowest handover of the five, in milliseconds (nsecsElapsed divided by
        // 1e6).
        worst = std::max(worst, t.nsecsElapsed() / 1e6);
    }
    state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_Handover)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    // Every prompt is answered at once with a default PromptAnswer, so no dialog waits for a user
    // during a run.
    Prompt::setHandler([](const PromptRequest &) { return PromptAnswer(); });
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Pending pool work is waited for before the application object is destroyed.
    QThreadPool::globalInstance()->waitForDone();
    return 0;
}
