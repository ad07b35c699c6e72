// A q process's globals as the namespace service queries see them, served
// through FakeQServer's responder: the five queries are recognised by their
// bodies, the name lists they carry are read the way q reads them (so a
// list of one-character strings becomes one name, as on a real server), and
// the replies have the shapes a real server gives, for the names asked only.
//
//   FakeNamespace ns;
//   ns.space("", {{".Tables", {}}, {".Functions", {"f"}}, {".Variables", {"v"}}});
//   ns.variable("v", kdb::KLong, 10, 89);
//   ns.function("f", FakeNamespace::lambda({"x"}, {}, {""}, "{x+1}"));
//   server.setResponder(ns.responder());
#pragma once

#include "explorer/service_query_text.h"
#include "kdb/core/k.h"
#include "support/fake_q_server.h"

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tolvex::test {

class FakeNamespace {
  public:
    using Maker = std::function<kdb::K()>;
    using Reply = FakeQServer::Reply;
    enum Step { Namespaces = 1, Variables = 2, Tables = 3, Functions = 4, Files = 5 };

    // --- K building helpers ---
    static kdb::K syms(const std::vector<std::string> &v) {
        kdb::K x = kdb::ktn(kdb::KSym, static_cast<int64_t>(v.size()));
        for (size_t i = 0; i < v.size(); ++i) kdb::kS(x)[i] = kdb::ss(v[i].c_str());
        return x;
    }
    static kdb::K list(std::vector<kdb::K> items) {
        kdb::K x = kdb::ktn(kdb::KMixed, static_cast<int64_t>(items.size()));
        for (size_t i = 0; i < items.size(); ++i) kdb::kK(x)[i] = items[i];
        return x;
    }
    static kdb::K str(const std::string &s) { return kdb::kpn(s.data(), static_cast<int64_t>(s.size())); }
    static kdb::K lambdaValue(const std::string &source, const std::string &context = "") {
        kdb::K f = kdb::kfn(kdb::KLambda, 2);
        kdb::r0(kdb::kK(f)[0]);
        kdb::r0(kdb::kK(f)[1]);
        kdb::kK(f)[0] = kdb::ks(context.c_str());
        kdb::kK(f)[1] = str(source);
        return f;
    }
    // The four items of the functions reply for a lambda. globals: the
    // context namespace first ("" for the root). Servers before 3.5 give
    // no name, file and line.
    struct Lambda {
        std::vector<std::string> params, locals, globals;
        std::string source;
        std::vector<std::string> symbolRefs, nested;
        std::string assigned, file;
        int64_t line = -1;
    };
    static Maker lambda(Lambda l, bool v35 = true) {
        return [l, v35] {
            std::vector<kdb::K> d = {list({}), syms(l.params), syms(l.locals), syms(l.globals),
                                     str(l.source)};
            if (v35) {
                d.push_back(str(l.assigned));
                d.push_back(str(l.file));
                d.push_back(kdb::kj(l.line));
            }
            return list(
                {kdb::kh(kdb::KLambda), list(d), kdb::ks(""), list({syms(l.symbolRefs), syms(l.nested)})});
        };
    }
    // A projection of a lambda: parts (lambda; arguments...), the lambda's
    // decomposition and the free parameters.
    static Maker projection(Lambda l, std::function<std::vector<kdb::K>()> args,
                            std::vector<std::string> free) {
        return [l, args, free] {
            std::vector<kdb::K> parts = {lambdaValue(l.source, l.globals.empty() ? "" : l.globals[0])};
            for (kdb::K a : args()) parts.push_back(a);
            std::vector<kdb::K> d = {list(parts),   syms(l.params),  syms(l.locals), syms(l.globals),
                                     str(l.source), str(l.assigned), str(l.file),    kdb::kj(l.line)};
            return list(
                {kdb::kh(kdb::KProjection), list(d), syms(free), list({syms(l.symbolRefs), syms(l.nested)})});
        };
    }
    // A function without a lambda underneath: a primitive, a composition or
    // a dynamically loaded one. value: the global's value.
    static Maker other(int type, Maker value, int valence) {
        return [type, value, valence] {
            std::vector<std::string> implicit;
            for (int i = 0; i < valence; ++i) implicit.push_back(std::string(1, "xyz"[i]));
            kdb::K v = value();
            kdb::K obj = kdb::r1(v);
            std::vector<kdb::K> d = {v, syms(implicit), syms({}), syms({}), syms({}), obj};
            return list({kdb::kh(type), list(d), kdb::ks(""), list({syms({}), syms({})})});
        };
    }
    // A derived function (106..111) of a lambda.
    static Maker derived(int type, Lambda l) {
        return [type, l] {
            std::vector<kdb::K> d = {lambdaValue(l.source), syms(l.params),  syms(l.locals), syms(l.globals),
                                     str(l.source),         str(l.assigned), str(l.file),    kdb::kj(l.line)};
            return list({kdb::kh(type), list(d), syms(l.params), list({syms(l.symbolRefs), syms(l.nested)})});
        };
    }
    // A keyed `meta` table.
    static kdb::K meta(const std::vector<std::string> &cols, const std::string &types,
                       const std::vector<std::string> &fks = {}, const std::vector<std::string> &attrs = {}) {
        std::vector<std::string> f = fks, a = attrs;
        f.resize(cols.size());
        a.resize(cols.size());
        kdb::K keys = kdb::xT(kdb::xD(syms({"c"}), list({syms(cols)})));
        kdb::K values = kdb::xT(kdb::xD(syms({"t", "f", "a"}), list({str(types), syms(f), syms(a)})));
        return kdb::xD(keys, values);
    }

    // --- the process's globals ---
    void space(const std::string &name,
               std::vector<std::pair<std::string, std::vector<std::string>>> categories) {
        spaces_.push_back({name, std::move(categories)});
    }
    void variable(const std::string &full, int type, int64_t count, int64_t ipc) {
        vars_[full] = [type, count, ipc] { return list({kdb::kh(type), kdb::kj(count), kdb::kj(ipc)}); };
    }
    // A table; also a variable (as \v lists it) unless partitioned.
    void table(const std::string &full, Maker meta, int type, int storage, int64_t count = 0,
               int64_t ipc = 0) {
        tables_[full] = [meta, type, storage] { return list({meta(), kdb::kh(type), kdb::ki(storage)}); };
        if (storage == 3)
            partitioned_.insert(full);
        else
            variable(full, type, count, ipc);
    }
    void function(const std::string &full, Maker reply) { fns_[full] = std::move(reply); }
    // A global deleted, as `delete` on the server does: gone from its
    // namespace's lists and from every reply.
    void forget(const std::string &full) {
        const size_t dot = full.rfind('.');
        const std::string space = dot == std::string::npos || dot == 0 ? "" : full.substr(0, dot);
        const std::string name = space.empty() ? full : full.substr(dot + 1);
        for (auto &[ns, cats] : spaces_)
            if (ns == space)
                for (auto &[category, names] : cats) std::erase(names, name);
        vars_.erase(full);
        tables_.erase(full);
        fns_.erase(full);
    }
    // A script file; nullopt: the server cannot read it.
    void file(const std::string &path, std::optional<std::string> text) { files_[path] = std::move(text); }

    // Replaces the reply to one step (an error, a malformed value, a delay).
    void override(Step step, std::function<Reply()> reply) {
        std::lock_guard l(mutex_);
        overrides_[step] = std::move(reply);
    }
    void clearOverrides() {
        std::lock_guard l(mutex_);
        overrides_.clear();
    }
    // Delay added to every reply.
    void delayMs(int ms) { delay_ = ms; }

    // What the server was asked, per step: the names as q read them.
    std::vector<std::string> asked(Step step) const {
        std::lock_guard l(mutex_);
        auto it = asked_.find(step);
        return it == asked_.end() ? std::vector<std::string>() : it->second;
    }
    // The texts received, per step, in order.
    std::vector<std::string> texts(Step step) const {
        std::lock_guard l(mutex_);
        auto it = texts_.find(step);
        return it == texts_.end() ? std::vector<std::string>() : it->second;
    }
    int count(Step step) const { return static_cast<int>(texts(step).size()); }

    FakeQServer::Responder responder() {
        return [this](const FakeQServer::Message &m) -> std::optional<Reply> { return answer(m.query); };
    }

    // A q value as the reader below makes it: a character atom, a string,
    // or a general list of values.
    struct QText {
        enum Kind { Char, String, List } kind = String;
        std::string text;
        std::vector<QText> items;
    };
    // Reads one value of the forms the program writes for names, as q reads
    // it: "abc" (a string; "a" alone is a character), enlist X (a one-item
    // list: enlist of a character is a string, of anything else a general
    // list), and (X;Y;...) (a list; all characters make a string). pos ends
    // after it. nullopt for anything else.
    static std::optional<QText> readValue(const std::string &t, size_t &pos) {
        while (pos < t.size() && t[pos] == ' ') ++pos;
        if (pos >= t.size()) return std::nullopt;
        if (t.compare(pos, 6, "enlist") == 0) {
            pos += 6;
            auto x = readValue(t, pos);
            if (!x) return std::nullopt;
            if (x->kind == QText::Char) return QText{QText::String, x->text, {}};
            QText l{QText::List, {}, {}};
            l.items.push_back(*x);
            return l;
        }
        if (t[pos] == '"') {
            ++pos;
            std::string s;
            while (pos < t.size() && t[pos] != '"') {
                char c = t[pos++];
                if (c == '\\' && pos < t.size()) {
                    char e = t[pos++];
                    if (e == 'n')
                        c = '\n';
                    else if (e == 'r')
                        c = '\r';
                    else if (e == 't')
                        c = '\t';
                    else if (e >= '0' && e <= '7' && pos + 1 < t.size()) {
                        c = static_cast<char>((e - '0') * 64 + (t[pos] - '0') * 8 + (t[pos + 1] - '0'));
                        pos += 2;
                    } else
                        c = e;
                }
                s.push_back(c);
            }
            if (pos >= t.size()) return std::nullopt;
            ++pos; // closing quote
            return QText{s.size() == 1 ? QText::Char : QText::String, s, {}};
        }
        if (t[pos] == '(') {
            ++pos;
            QText l{QText::List, {}, {}};
            while (true) {
                auto x = readValue(t, pos);
                if (!x) return std::nullopt;
                l.items.push_back(*x);
                if (pos < t.size() && t[pos] == ';') {
                    ++pos;
                    continue;
                }
                if (pos < t.size() && t[pos] == ')') {
                    ++pos;
                    break;
                }
                return std::nullopt;
            }
            bool chars = l.items.size() > 1;
            for (const QText &x : l.items) chars = chars && x.kind == QText::Char;
            if (chars) {
                QText joined{QText::String, {}, {}};
                for (const QText &x : l.items) joined.text += x.text;
                return joined;
            }
            if (l.items.size() == 1) return l.items.front(); // (x) is x
            return l;
        }
        return std::nullopt;
    }

    // Reads a parenthesised list of q strings as q would, starting at pos;
    // pos ends after the closing parenthesis. A list of nothing but
    // one-character strings is one string, as in q. An item that q reads
    // as a list rather than a string (enlist"abc") gives no names at all:
    // cast to symbols it would not name anything.
    static std::vector<std::string> readStrings(const std::string &t, size_t &pos) {
        if (pos >= t.size() || t[pos] != '(') return {};
        auto v = readValue(t, pos);
        if (!v) return {};
        if (v->kind != QText::List) return {v->text};
        std::vector<std::string> items;
        for (const QText &x : v->items) {
            if (x.kind == QText::List) return {};
            items.push_back(x.text);
        }
        return items;
    }

    // The symbols a name list of the program's gives when q evaluates
    // (),LIST: `a`b, `$"x", `$enlist"x", `$("x";enlist"y";...). nullopt when
    // q would not get a simple list of symbols (`$ of a list of lists
    // gives lists of symbols).
    static std::optional<std::vector<std::string>> readSymbols(const std::string &t) {
        size_t pos = 0;
        if (t.compare(0, 2, "`$") == 0) {
            pos = 2;
            auto v = readValue(t, pos);
            if (!v || pos != t.size()) return std::nullopt;
            if (v->kind != QText::List) return std::vector<std::string>{v->text};
            std::vector<std::string> names;
            for (const QText &x : v->items) {
                if (x.kind == QText::List) return std::nullopt;
                names.push_back(x.text);
            }
            return names;
        }
        if (t.empty() || t[0] != '`') return std::nullopt;
        std::vector<std::string> names;
        for (size_t i = 1, start = 1; i <= t.size(); ++i) {
            if (i == t.size() || t[i] == '`') {
                names.push_back(t.substr(start, i - start));
                start = i + 1;
            } else if (t[i] == ' ' || t[i] == ';' || t[i] == '"') {
                return std::nullopt;
            }
        }
        return names;
    }

  private:
    static bool has(const std::string &text, const char *body) {
        return text.find(body) != std::string::npos;
    }
    static std::string stripGuard(const char *body) {
        std::string b(body);
        return b.substr(0, b.size() - 2) + "(),`$";
    }

    std::optional<Reply> answer(const std::string &q) {
        Step step;
        if (has(q, ".z.tolvex.ns.r1"))
            step = Namespaces;
        else if (has(q, ".z.tolvex.ns.r2"))
            step = Variables;
        else if (has(q, ".z.tolvex.ns.r3"))
            step = Tables;
        else if (has(q, ".z.tolvex.ns.r4"))
            step = Functions;
        else if (has(q, ".z.tolvex.ns.r5"))
            step = Files;
        else
            return std::nullopt;
        std::function<Reply()> over;
        {
            std::lock_guard l(mutex_);
            texts_[step].push_back(q);
            auto it = overrides_.find(step);
            if (it != overrides_.end()) over = it->second;
        }
        std::vector<std::string> names, excluded;
        size_t pos = std::string::npos;
        switch (step) {
        case Namespaces:
            break;
        case Variables:
            pos = q.find(nsq::VariablesBody);
            if (pos != std::string::npos) {
                pos += std::strlen(nsq::VariablesBody);
                names = readStrings(q, pos);
                size_t ex = q.find("((),(`$", pos);
                if (ex != std::string::npos) {
                    ex += 7;
                    excluded = readStrings(q, ex);
                }
            }
            break;
        case Tables:
            pos = q.find(nsq::TablesBody);
            if (pos != std::string::npos) {
                pos += std::strlen(nsq::TablesBody);
                names = readStrings(q, pos);
            }
            break;
        case Functions:
        case Files: {
            const std::string body = stripGuard(step == Functions ? nsq::FunctionsBody : nsq::FilesBody);
            pos = q.find(body);
            if (pos != std::string::npos) {
                pos += body.size();
                names = readStrings(q, pos);
            }
            break;
        }
        }
        {
            std::lock_guard l(mutex_);
            asked_[step] = names;
        }
        if (over) return over();
        return Reply::value(reply(step, names, excluded), delay_);
    }

    kdb::K entries(const std::vector<std::string> &names, const std::map<std::string, Maker> &makers,
                   const std::set<std::string> &skip = {}) {
        std::vector<std::string> keys;
        std::vector<kdb::K> values;
        for (const std::string &n : names) {
            auto it = makers.find(n);
            if (it == makers.end() || skip.count(n)) continue;
            keys.push_back(n);
            values.push_back(it->second());
        }
        if (keys.empty()) return list({});
        return kdb::xD(syms(keys), list(values));
    }

    kdb::K reply(Step step, const std::vector<std::string> &names, const std::vector<std::string> &excluded) {
        switch (step) {
        case Namespaces: {
            std::vector<std::string> keys;
            std::vector<kdb::K> values;
            for (auto &[name, cats] : spaces_) {
                keys.push_back(name);
                std::vector<std::string> ck;
                std::vector<kdb::K> cv;
                for (auto &[key, list] : cats) {
                    ck.push_back(key);
                    cv.push_back(syms(list));
                }
                values.push_back(kdb::xD(syms(ck), list(cv)));
            }
            return kdb::xD(syms(keys), list(values));
        }
        case Variables: {
            std::set<std::string> skip(excluded.begin(), excluded.end());
            std::set<std::string> parted;
            for (auto &n : skip)
                if (partitioned_.count(n)) parted.insert(n);
            return entries(names, vars_, parted);
        }
        case Tables:
            return entries(names, tables_);
        case Functions:
            return entries(names, fns_);
        case Files: {
            std::vector<kdb::K> out;
            for (const std::string &p : names) {
                auto it = files_.find(p);
                if (it == files_.end() || !it->second) {
                    out.push_back(kdb::ktn(kdb::KByte, 0));
                } else {
                    kdb::K b = kdb::ktn(kdb::KByte, static_cast<int64_t>(it->second->size()));
                    std::memcpy(kdb::kG(b), it->second->data(), it->second->size());
                    out.push_back(b);
                }
            }
            return list(out);
        }
        }
        return list({});
    }

    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::vector<std::string>>>>>
        spaces_;
    std::map<std::string, Maker> vars_, tables_, fns_;
    std::set<std::string> partitioned_;
    std::map<std::string, std::optional<std::string>> files_;
    int delay_ = 0;

    mutable std::mutex mutex_;
    std::map<Step, std::function<Reply()>> overrides_;
    std::map<Step, std::vector<std::string>> asked_;
    std::map<Step, std::vector<std::string>> texts_;
};

} // namespace tolvex::test
