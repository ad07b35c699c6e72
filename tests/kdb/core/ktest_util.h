// Helpers shared by the kdb+ layer tests: deep comparison, hex bytes and an
// owning handle for K objects.
#pragma once

#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kdb/core/k.h"

namespace ktest {

struct KDrop {
    void operator()(kdb::K x) const { kdb::r0(x); }
};
using KPtr = std::unique_ptr<kdb::k0, KDrop>;

inline std::vector<uint8_t> hex(const std::string &h) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string toHex(const uint8_t *p, size_t n) {
    static const char *d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

inline std::vector<uint8_t> bytesOf(kdb::K v) {
    return {kdb::kG(v), kdb::kG(v) + v->n};
}

// Compares the parts of a and b that are not other K objects. Returns
// false (with `why`) on a difference; otherwise `kids` is set to the
// number of child objects both hold (0 for values with none).
inline bool equalShallow(kdb::K a, kdb::K b, std::string &why, const std::string &path, int64_t &kids) {
    using namespace kdb;
    kids = 0;
    if (!a || !b) {
        if (a == b) return true;
        why = path + ": one side null";
        return false;
    }
    if (a->t != b->t) {
        why = path + ": type " + std::to_string(a->t) + " vs " + std::to_string(b->t);
        return false;
    }
    int t = a->t;
    if (t == KError || t == -KSym) {
        if (std::strcmp(a->s, b->s) == 0) return true;
        why = path + ": text '" + a->s + "' vs '" + b->s + "'";
        return false;
    }
    if (t < 0) {
        size_t w = t == -KGuid ? 16 : itemSize(-t);
        const void *pa = t == -KGuid ? static_cast<const void *>(kG(a)) : &a->j;
        const void *pb = t == -KGuid ? static_cast<const void *>(kG(b)) : &b->j;
        if (std::memcmp(pa, pb, w) == 0) return true;
        why = path + ": atom value differs";
        return false;
    }
    if (t >= KUnary && t <= KTernary) {
        if (a->g == b->g) return true;
        why = path + ": primitive code differs";
        return false;
    }
    if (a->u != b->u) {
        why = path + ": attribute " + std::to_string(a->u) + " vs " + std::to_string(b->u);
        return false;
    }
    if (t == KTable) {
        kids = 1;
        return true;
    }
    if (a->n != b->n) {
        why = path + ": count " + std::to_string(a->n) + " vs " + std::to_string(b->n);
        return false;
    }
    if (t == KSym) {
        for (int64_t i = 0; i < a->n; ++i)
            if (std::strcmp(kS(a)[i], kS(b)[i]) != 0) {
                why = path + "[" + std::to_string(i) + "]: symbol differs";
                return false;
            }
        return true;
    }
    if (t > 0 && t <= KTime) {
        if (std::memcmp(kG(a), kG(b), static_cast<size_t>(a->n) * itemSize(t)) == 0) return true;
        why = path + ": items differ";
        return false;
    }
    kids = a->n;
    return true;
}

// Structural equality; floats compare by their bits so that nulls match.
// On a difference `why` says where. Walks with a stack of its own, so that
// values nested thousands of levels deep compare without exhausting the
// thread's stack.
inline bool equal(kdb::K a, kdb::K b, std::string &why, const std::string &path = "x") {
    using namespace kdb;
    struct Frame {
        K a, b;
        int64_t kids, next;
    };
    auto child = [](K x, int64_t i) { return x->t == KTable ? x->k : kK(x)[i]; };
    // The path of the value being compared, rebuilt only for a message.
    auto where = [&](const std::vector<Frame> &stack) {
        std::string p = path;
        for (const Frame &f : stack) {
            if (f.a->t == KTable) {
                p += ".dict";
                continue;
            }
            p += '[';
            p += std::to_string(f.next - 1);
            p += ']';
        }
        return p;
    };
    std::vector<Frame> stack;
    int64_t kids = 0;
    if (!equalShallow(a, b, why, path, kids)) return false;
    if (kids) stack.push_back({a, b, kids, 0});
    while (!stack.empty()) {
        Frame &top = stack.back();
        if (top.next == top.kids) {
            stack.pop_back();
            continue;
        }
        K ca = child(top.a, top.next), cb = child(top.b, top.next);
        ++top.next;
        // The message path is built only when there is something to say.
        std::string unused;
        if (!equalShallow(ca, cb, unused, std::string(), kids)) {
            equalShallow(ca, cb, why, where(stack), kids);
            return false;
        }
        if (kids) stack.push_back({ca, cb, kids, 0});
    }
    return true;
}

inline kdb::K syms(std::initializer_list<const char *> names) {
    kdb::K v = kdb::ktn(kdb::KSym, static_cast<int64_t>(names.size()));
    int64_t i = 0;
    for (const char *n : names) kdb::kS(v)[i++] = kdb::ss(n);
    return v;
}

template <typename T> kdb::K vec(int t, std::initializer_list<T> items) {
    kdb::K v = kdb::ktn(t, static_cast<int64_t>(items.size()));
    int64_t i = 0;
    for (T x : items) reinterpret_cast<T *>(kdb::kG(v))[i++] = x;
    return v;
}

} // namespace ktest
