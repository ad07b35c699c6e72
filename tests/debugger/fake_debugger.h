// The debugger window's side of a q process with the debugger script
// installed (or not), played through FakeQServer's responder. It is not a q
// and does not run the script: it answers the window's expressions with
// replies of the shapes the script gives (text for commands, the function's
// result when a run ends, the ten-part refresh list with real lambdas, a
// saved call frame on the stack and the frame's locals with its ".id"),
// following one scripted run of
//   .app.f: {[a;b] c:a+b;          listing line 0, statement "c:a+b"
//            c*2}                  listing line 1, statement "c*2"
// called by the debug call .app.f[1;2]. The long commands also come as
// slices (.z.deb.sl[`cmd;budget], then .z.deb.sl[`more;budget]): the script
// answers (`more;"") while the command goes on and (`done;answer) at its end,
// where answer is what the plain command gives; `slicesBefore` slices go by
// before it ends (a run that takes long), -1 for one that never ends. The
// settings (.z.deb.na, .z.deb.timeout, .z.deb.e) are kept and read back by
// the refresh, as the script's globals are.
#pragma once

#include "support/fake_q_server.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace tolvex::test {

class FakeDebugger {
  public:
    using Reply = FakeQServer::Reply;

    std::string version = "tolvex-debugger 3";
    bool installed = true;
    bool throws = false; // cont[] ends in an exception instead of the end
    bool hangOnCont = false;
    int slicesBefore = 0;
    int answerDelayMs = 0; // every command and setting answers this late

    static constexpr const char *Source = "{[a;b] c:a+b;\n c*2}";
    static constexpr const char *Call = "{.app.f[1;2]}";

    FakeQServer::Responder responder() {
        return [this](const FakeQServer::Message &m) -> std::optional<Reply> {
            std::lock_guard l(mutex_);
            return answer(m.query);
        };
    }
    std::set<int> breakpoints() const {
        std::lock_guard l(mutex_);
        return bps_;
    }
    bool noInterpret() const {
        std::lock_guard l(mutex_);
        return na_;
    }
    int timeout() const {
        std::lock_guard l(mutex_);
        return timeout_;
    }
    char state() const {
        std::lock_guard l(mutex_);
        return state_;
    }

  private:
    static kdb::K str(const std::string &s) { return kdb::kpn(s.data(), int64_t(s.size())); }
    static kdb::K lambda(const char *source) {
        kdb::K f = kdb::kfn(kdb::KLambda, 2);
        kdb::r0(kdb::kK(f)[0]);
        kdb::r0(kdb::kK(f)[1]);
        kdb::kK(f)[0] = kdb::ks("");
        kdb::kK(f)[1] = kdb::kp(source);
        return f;
    }
    static kdb::K list(std::initializer_list<kdb::K> items) {
        kdb::K x = kdb::ktn(kdb::KMixed, int64_t(items.size()));
        int i = 0;
        for (kdb::K k : items) kdb::kK(x)[i++] = k;
        return x;
    }
    static kdb::K syms(std::initializer_list<const char *> names) {
        kdb::K x = kdb::ktn(kdb::KSym, int64_t(names.size()));
        int i = 0;
        for (const char *n : names) kdb::kS(x)[i++] = kdb::ss(n);
        return x;
    }
    static bool starts(const std::string &q, const char *head) { return q.rfind(head, 0) == 0; }

    // The listing's lines are the source's lines; the statements and their
    // positions in the source.
    std::string lineText(int line) const { return line == 0 ? "{[a;b] c:a+b;" : " c*2}"; }
    std::string statement() const { return line_ == 0 ? "c:a+b" : "c*2"; }
    int64_t position() const { return line_ == 0 ? 7 : 15; }
    std::string stepText() const {
        return "Top of the stack: \n.z.deb.st[0]: 2\n.z.deb.st[1]: 1\nCurrent line: " +
               std::to_string(line_) + ": " + lineText(line_);
    }
    kdb::K locals() const {
        kdb::K keys = syms({"a", "b", "c", ".id", ".f"});
        kdb::K c = line_ >= 1 ? kdb::kj(3) : kdb::ktn(kdb::KMixed, 0);
        kdb::K values =
            list({kdb::kj(1), kdb::kj(2), c, kdb::ktj(-kdb::KTimestamp, frameId_), lambda(Source)});
        return kdb::xD(keys, values);
    }
    kdb::K refresh() const {
        const bool running = state_ != 's';
        kdb::K fn = running ? lambda(Source) : kdb::kprim(kdb::KUnary, 0);
        std::string printed =
            "Top of the stack: \n.z.deb.st[0]: 2\n.z.deb.st[1]: 1\n.z.deb.st[2]: Fn call, line: 0: "
            "{.app.f[1;2]}";
        kdb::K saved =
            list({kdb::kj(0), lambda(Call), kdb::xD(kdb::ktn(kdb::KSym, 0), kdb::ktn(kdb::KMixed, 0)),
                  kdb::ks(":dbg:fncall")});
        kdb::K current = list({kdb::kj(line_), lambda(Source), locals(), kdb::ks(":dbg:fncall")});
        kdb::K stack = list({str(printed), kdb::kj(2), kdb::kj(1), saved, current});
        kdb::K bpLines = kdb::ktn(kdb::KLong, int64_t(bps_.size()));
        int i = 0;
        for (int b : bps_) kdb::kJ(bpLines)[i++] = b;
        kdb::K bps = bps_.empty() ? kdb::xD(kdb::ktn(kdb::KMixed, 0), kdb::ktn(kdb::KMixed, 0))
                                  : kdb::xD(list({lambda(Source)}), list({bpLines}));
        std::string pl =
            running ? "Current line: " + std::to_string(line_) + ": " + lineText(line_) : "Not running";
        return list({fn, stack, bps, locals(), str(pl), str(statement()), kdb::kj(position()), kdb::kj(e_),
                     kdb::ki(timeout_), kdb::kb(na_)});
    }

    // One setting statement; false when q is none.
    bool setting(const std::string &q) {
        if (q == ".z.deb.na:0b" || q == ".z.deb.na:1b") {
            na_ = q.back() == 'b' && q[q.size() - 2] == '1';
            return true;
        }
        if (starts(q, ".z.deb.timeout:`second$")) {
            timeout_ = std::stoi(q.substr(23));
            return true;
        }
        if (starts(q, ".z.deb.e:")) {
            e_ = std::stoll(q.substr(9));
            return true;
        }
        return false;
    }
    // The plain commands' answers: a text, the result when the run ends;
    // null for no answer at all.
    kdb::K step() {
        if (state_ == 's') return str("Not running");
        if (line_ == 1) {
            state_ = 's';
            return kdb::kj(6);
        }
        ++line_;
        state_ = 'n';
        return str(stepText());
    }
    kdb::K cont() {
        if (state_ == 's') return str("Not running");
        if (throws) {
            state_ = 'e';
            return str("Exception: type\n" + stepText());
        }
        for (int b : bps_) {
            if (b > line_) {
                line_ = b;
                state_ = 'b';
                return str("Breakpoint\n" + stepText());
            }
        }
        state_ = 's';
        return kdb::kj(6);
    }
    std::optional<Reply> slice(const std::string &q) {
        const std::string cmd = q.substr(11, q.find(';') - 11);
        if (cmd == "more") {
            if (state_ != 'n' || pending_.empty()) {
                pending_.clear();
                return Reply::value(list({kdb::ks("done"), str("Not running")}), answerDelayMs);
            }
        } else {
            pending_.clear();
            if (state_ == 's')
                return Reply::value(list({kdb::ks("done"), str("Not running")}), answerDelayMs);
            if (state_ == 'e')
                return Reply::value(list({kdb::ks("done"), str("Exception: type\n" + stepText())}),
                                    answerDelayMs);
            if (cmd == "cont" && hangOnCont) return Reply::none();
            left_ = slicesBefore;
            pending_ = cmd;
        }
        if (left_ != 0) {
            if (left_ > 0) --left_;
            state_ = 'n';
            return Reply::value(list({kdb::ks("more"), str("")}), answerDelayMs);
        }
        const std::string c = pending_;
        pending_.clear();
        // Step out of .app.f finds no line left in the debug call: the run
        // ends, breakpoints are not looked at.
        kdb::K done = c == "cont" ? cont() : c == "ef" ? (state_ = 's', kdb::kj(6)) : step();
        return Reply::value(list({kdb::ks("done"), done}), answerDelayMs);
    }

    std::optional<Reply> answer(const std::string &q) {
        if (setting(q)) {
            // Several settings go as one query, split at ';' (none holds one).
            return Reply::value(kdb::kprim(kdb::KUnary, 0), answerDelayMs);
        }
        if (q.find(';') != std::string::npos && starts(q, ".z.deb.") && !starts(q, ".z.deb.i[") &&
            !starts(q, ".z.deb.sl[") && !starts(q, ".z.deb.b")) {
            bool all = true;
            size_t at = 0;
            while (all && at <= q.size()) {
                const size_t end = std::min(q.find(';', at), q.size());
                all = setting(q.substr(at, end - at));
                at = end + 1;
            }
            if (all) return Reply::value(kdb::kprim(kdb::KUnary, 0), answerDelayMs);
        }
        if (starts(q, "@[{(.z.deb.ver;")) {
            if (!installed) return Reply::value(list({str(""), kdb::kb(0), kdb::ks("")}));
            return Reply::value(list({str(version), kdb::kb(1), kdb::ks(std::string(1, state_).c_str())}));
        }
        if (starts(q, ".z.deb.kv:")) {
            installed = true;
            version = "tolvex-debugger 3";
            return Reply::value(str(version));
        }
        if (starts(q, "{@[eval;parse x;")) return Reply::value(refresh());
        if (!installed) return Reply::error(".z.deb.i");
        if (starts(q, ".z.deb.i[{")) {
            if (q != ".z.deb.i[{.app.f[1;2]};()]") return Reply::error("type");
            state_ = 'i';
            line_ = 0;
            pending_.clear();
            ++frameId_;
            return Reply::value(str("Prepared\n" + stepText()), answerDelayMs);
        }
        if (starts(q, ".z.deb.sl[`")) return slice(q);
        if (q == ".z.deb.l[]") return Reply::value(step(), answerDelayMs);
        if (q == ".z.deb.cont[]") {
            if (hangOnCont && state_ != 's') return Reply::none();
            return Reply::value(cont(), answerDelayMs);
        }
        if (starts(q, ".z.deb.ba[`$\".app.f\";") || starts(q, ".z.deb.bd[`$\".app.f\";")) {
            const int line = std::stoi(q.substr(q.find(';') + 1));
            if (q[8] == 'a')
                bps_.insert(line);
            else
                bps_.erase(line);
            return Reply::value(str(listing()));
        }
        if (q == ".z.deb.pf[`$\".app.f\"]" || q == std::string(".z.deb.pf[value \"") + Source + "\"]")
            return Reply::value(str(listing()));
        if (starts(q, ".z.deb.pf[")) return Reply::error("type");
        return std::nullopt;
    }
    std::string listing() const {
        std::string s;
        for (int i = 0; i < 2; ++i)
            s += (i ? "\n" : "") + std::to_string(i) + ":" + (bps_.count(i) ? "*" : " ") + " " + lineText(i);
        return s;
    }

    mutable std::mutex mutex_;
    char state_ = 's';
    int line_ = 0;
    int64_t frameId_ = 1000;
    std::set<int> bps_;
    bool na_ = false;
    int timeout_ = 300;
    long long e_ = 10000;
    std::string pending_; // the sliced command under way
    int left_ = 0;        // its slices still to go (-1: no end)
};

} // namespace tolvex::test
