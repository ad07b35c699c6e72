// A fake q server as a program of its own, for the end-to-end test and the
// screenshot script. It listens on the loopback interface, prints
// "PORT <n>" on its first line and answers a few queries until it is
// ended (SIGTERM, SIGINT or the end of standard input with --stdin); with
// --mute it takes connections and never answers the login; with --log FILE
// it writes the query of every message it received, one a line, to FILE
// when it ends:
//
//   1+1                     2
//   til 5                   0 1 2 3 4
//   ([] sym:`a`b`c; px:1.5 2.5 3.5)   a three-row table
//   ([] x:1 2 3 4; px:1.5 0n 2.5 3.5)  a table to plot
//   select from trade       twelve trades (time, sym, px, size), for pictures
//   {x+y}                   the lambda's text
//   slow                    42, after 3 seconds
//   `t insert 1             taken, then the link is dropped without an answer
//   the evaluation of the watches nope and 1+1
//                           (`!SIGNAL!nope; 2; 1; 0h)
//   the evaluation of the watch slow   (42; 1; 0h), after 5 seconds
//   the namespace service queries   a small process: v, trade and f in the
//                           root, cfg and add in .app
//   .app.add                the lambda {[x;y] x+y} of .app
//   anything else           the generic null
#include "support/fake_namespace.h"
#include "support/fake_q_server.h"

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

using tolvex::test::FakeQServer;

namespace {
volatile std::sig_atomic_t stopRequested = 0;
void onSignal(int) {
    stopRequested = 1;
}

kdb::K threeRowTable() {
    kdb::K names = kdb::ktn(kdb::KSym, 2);
    kdb::kS(names)[0] = kdb::ss("sym");
    kdb::kS(names)[1] = kdb::ss("px");
    kdb::K syms = kdb::ktn(kdb::KSym, 3);
    const char *s[] = {"a", "b", "c"};
    for (int i = 0; i < 3; ++i) kdb::kS(syms)[i] = kdb::ss(s[i]);
    kdb::K px = kdb::ktn(kdb::KFloat, 3);
    for (int i = 0; i < 3; ++i) kdb::kF(px)[i] = 1.5 + i;
    return kdb::xT(kdb::xD(names, kdb::knk(2, syms, px)));
}
// x 1 2 3 4, px 1.5 0n 2.5 3.5.
kdb::K plotTable() {
    kdb::K names = kdb::ktn(kdb::KSym, 2);
    kdb::kS(names)[0] = kdb::ss("x");
    kdb::kS(names)[1] = kdb::ss("px");
    kdb::K x = kdb::ktn(kdb::KLong, 4);
    kdb::K px = kdb::ktn(kdb::KFloat, 4);
    const double v[] = {1.5, std::nan(""), 2.5, 3.5};
    for (int i = 0; i < 4; ++i) kdb::kJ(x)[i] = i + 1, kdb::kF(px)[i] = v[i];
    return kdb::xT(kdb::xD(names, kdb::knk(2, x, px)));
}
// Twelve trades: time (timespan), sym, px, size.
kdb::K tradeTable() {
    const int n = 12;
    const char *names[] = {"time", "sym", "px", "size"};
    kdb::K cols = kdb::ktn(kdb::KSym, 4);
    for (int i = 0; i < 4; ++i) kdb::kS(cols)[i] = kdb::ss(names[i]);
    const char *syms[] = {"IBM", "MSFT", "AAPL", "GOOG"};
    const double base[] = {141.2, 338.55, 189.3, 139.7};
    kdb::K time = kdb::ktn(kdb::KTimespan, n), sym = kdb::ktn(kdb::KSym, n);
    kdb::K px = kdb::ktn(kdb::KFloat, n), size = kdb::ktn(kdb::KLong, n);
    for (int i = 0; i < n; ++i) {
        kdb::kJ(time)[i] = (9LL * 3600 + 30 * 60 + i * 7) * 1000000000LL + i * 1234567LL;
        kdb::kS(sym)[i] = kdb::ss(syms[i % 4]);
        kdb::kF(px)[i] = base[i % 4] + 0.05 * (i * 7 % 11);
        kdb::kJ(size)[i] = 100 * (1 + i * 3 % 7);
    }
    return kdb::xT(kdb::xD(cols, kdb::knk(4, time, sym, px, size)));
}
} // namespace

int main(int argc, char **argv) {
    bool watchStdin = false, mute = false;
    std::string logFile;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--stdin") == 0) watchStdin = true;
        if (std::strcmp(argv[i], "--mute") == 0) mute = true;
        if (std::strcmp(argv[i], "--log") == 0 && i + 1 < argc) logFile = argv[++i];
    }

    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    std::signal(SIGPIPE, SIG_IGN);

    FakeQServer server(mute ? FakeQServer::Options().neverAnswerHandshake() : FakeQServer::Options());
    server.script("1+1", FakeQServer::Reply::value(kdb::kj(2)));
    kdb::K til = kdb::ktn(kdb::KLong, 5);
    for (int i = 0; i < 5; ++i) kdb::kJ(til)[i] = i;
    server.script("til 5", FakeQServer::Reply::value(til));
    server.script("([] sym:`a`b`c; px:1.5 2.5 3.5)", FakeQServer::Reply::value(threeRowTable()));
    server.script("([] x:1 2 3 4; px:1.5 0n 2.5 3.5)", FakeQServer::Reply::value(plotTable()));
    server.script("{x+y}", FakeQServer::Reply::value(kdb::kp("{x+y}")));
    server.script("select from trade", FakeQServer::Reply::value(tradeTable()));
    server.script("slow", FakeQServer::Reply::value(kdb::kj(42), 3000));
    server.script("`t insert 1", FakeQServer::Reply::drop());
    server.script(
        "(@[value;\"nope\";`$\"!SIGNAL!\",];@[value;\"1+1\";`$\"!SIGNAL!\",];1;0h)",
        FakeQServer::Reply::value(kdb::knk(4, kdb::ks("!SIGNAL!nope"), kdb::kj(2), kdb::kj(1), kdb::kh(0))));
    server.script("(@[value;\"slow\";`$\"!SIGNAL!\",];1;0h)",
                  FakeQServer::Reply::value(kdb::knk(3, kdb::kj(42), kdb::kj(1), kdb::kh(0)), 5000));

    // What the namespace service queries find.
    using tolvex::test::FakeNamespace;
    FakeNamespace ns;
    ns.space("", {{".Tables", {"trade"}}, {".Functions", {"f"}}, {".Variables", {"v", "trade"}}});
    ns.space(".app", {{".app.Tables", {}}, {".app.Functions", {"add"}}, {".app.Variables", {"cfg"}}});
    ns.variable("v", kdb::KLong, 5, 49);
    ns.table(
        "trade",
        [] {
            return FakeNamespace::meta({"sym", "px"}, "sf");
        },
        kdb::KTable, 1, 3, 80);
    FakeNamespace::Lambda f;
    f.params = {"x"};
    f.globals = {"", ".app.add", ".app.cfg"};
    f.source = "{.app.add[x;.app.cfg`n]}";
    ns.function("f", FakeNamespace::lambda(f));
    FakeNamespace::Lambda add;
    add.params = {"x", "y"};
    add.globals = {"app"};
    add.source = "{[x;y] x+y}";
    ns.function(".app.add", FakeNamespace::lambda(add));
    ns.variable(".app.cfg", kdb::KDict, 1, 30);
    server.setResponder(ns.responder());
    server.script(".app.add", FakeQServer::Reply::value(FakeNamespace::lambdaValue("{[x;y] x+y}", "app")));

    std::printf("PORT %d\n", server.port());
    std::fflush(stdout);

    if (watchStdin) {
        std::thread([] {
            std::string line;
            while (std::getline(std::cin, line)) {
            }
            stopRequested = 1;
        }).detach();
    }
    while (!stopRequested) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!logFile.empty()) {
        std::ofstream log(logFile);
        for (const auto &m : server.received()) log << m.query << '\n';
    }
    return 0;
}
