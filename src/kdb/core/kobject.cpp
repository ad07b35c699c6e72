// K objects: construction, reference counting, symbol interning, appends and
// the per-thread error state.
#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "kdb/core/k.h"
#include "kdb/core/kinternal.h"

namespace kdb {

using detail::MGrown;
using detail::MSymBlob;

// ---------------------------------------------------------------------------
// Error state and allocation failures
// ---------------------------------------------------------------------------
namespace {
// Each thread keeps its own failure text, so a failure on one thread never overwrites the reason
// another thread is about to read through lastError or ee.
thread_local std::string t_lastError;
// Atomic so that one thread can register the handler while reader threads load it.
std::atomic<AllocFailureHandler> g_allocFailure{nullptr};
} // namespace

void setLastError(const std::string &text) {
    t_lastError = text;
}
std::string lastError() {
    return t_lastError;
}

void setAllocFailureHandler(AllocFailureHandler handler) {
    g_allocFailure.store(handler);
}

// The text is set before the handler runs, so a handler that calls lastError on this thread
// already sees "wsfull".
void reportAllocFailure(size_t bytes) {
    setLastError("wsfull");
    if (AllocFailureHandler h = g_allocFailure.load()) h(bytes);
}

// The error object gets its own copy of the thread's last failure text through krr, so later
// failures on this thread do not change it.
K ee(K x) {
    if (x) return x;
    return krr(t_lastError.c_str());
}

// Only glibc builds trim the heap; on other platforms the call does nothing.
void m9() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

// ---------------------------------------------------------------------------
// Symbol pool: interned texts live for the life of the process.
// ---------------------------------------------------------------------------
namespace {
// Holds one copy of each distinct text. Chunks are never freed, so every returned pointer and
// every string_view key in the set stays valid for as long as the pool exists.
class SymbolPool {
  public:
    char *intern(std::string_view text) {
        std::lock_guard lock(mutex_);
        auto it = set_.find(text);
        // A text seen before yields the same pointer, so two interned symbols are equal exactly
        // when their pointers are equal.
        if (it != set_.end()) return const_cast<char *>(it->data());
        char *copy = store(text);
        // The key views the pool's own copy, not the caller's buffer, so it stays valid after the
        // caller's text is gone.
        set_.insert(std::string_view(copy, text.size()));
        return copy;
    }

  private:
    char *store(std::string_view text) {
        size_t need = text.size() + 1;
        // Texts needing more than 16384 bytes with their NUL, for example a 20000-character text,
        // get a dedicated block instead of filling most of a shared chunk.
        if (need > ChunkSize / 4) {
            // Long texts get a block of their own.
            big_.emplace_back(new char[need]);
            char *p = big_.back().get();
            std::memcpy(p, text.data(), text.size());
            p[text.size()] = 0;
            return p;
        }
        // When the text does not fit in the current chunk, a fresh one is started and the leftover
        // bytes at the end of the old chunk stay unused.
        if (chunks_.empty() || used_ + need > ChunkSize) {
            chunks_.emplace_back(new char[ChunkSize]);
            used_ = 0;
        }
        char *p = chunks_.back().get() + used_;
        used_ += need;
        std::memcpy(p, text.data(), text.size());
        p[text.size()] = 0;
        return p;
    }

    static constexpr size_t ChunkSize = 64 * 1024;
    std::mutex mutex_;
    std::unordered_set<std::string_view> set_;
    std::vector<std::unique_ptr<char[]>> chunks_;
    std::vector<std::unique_ptr<char[]>> big_;
    size_t used_ = 0;
};

SymbolPool &pool() {
    // Never destroyed: interned pointers must outlive every static object.
    static SymbolPool *p = new SymbolPool;
    return *p;
}

// Built once on first use; every null or empty symbol in the layer shares this one pointer.
char *emptySymbol() {
    static char *e = pool().intern("");
    return e;
}
} // namespace

char *ss(const char *x) {
    return x ? pool().intern(x) : emptySymbol();
}
// n is taken as a length, so bytes after any embedded NUL within n are kept; a null pointer or a
// count of zero or less gives the empty symbol.
char *sn(const char *x, int64_t n) {
    if (!x || n <= 0) return emptySymbol();
    return pool().intern(std::string_view(x, static_cast<size_t>(n)));
}

// ---------------------------------------------------------------------------
// Allocation
// ---------------------------------------------------------------------------
size_t itemSize(int t) {
    switch (t) {
    case KMixed:
        return sizeof(K);
    case KBool:
    case KByte:
    case KChar:
        return 1;
    case KGuid:
        return 16;
    case KShort:
        return 2;
    case KInt:
    case KReal:
    case KMonth:
    case KDate:
    case KMinute:
    case KSecond:
    case KTime:
        return 4;
    case KLong:
    case KFloat:
    case KTimestamp:
    case KDatetime:
    case KTimespan:
        return 8;
    case KSym:
        return sizeof(char *);
    default:
        return 0;
    }
}

namespace detail {

K allocObject(int t, size_t payload) {
    // Guards the header-plus-payload sum against wrapping around; a huge request yields null
    // instead of a short block.
    if (payload > SIZE_MAX - sizeof(k0)) return nullptr;
    K x = static_cast<K>(std::malloc(sizeof(k0) + payload));
    if (!x) return nullptr;
    x->t = static_cast<int8_t>(t);
    x->u = 0;
    x->m = 0;
    x->pad_ = 0;
    x->r = 0;
    // Writing the 8-byte j member clears the whole value union, so atoms start at zero.
    x->j = 0;
    return x;
}

K allocVector(int t, int64_t n, size_t extra) {
    size_t w = itemSize(t);
    if (n < 0 || (w == 0)) return nullptr;
    // Rejects an n whose byte size would overflow. For example, KLong with n = 3 and extra = 0
    // asks for 16 + 24 = 40 bytes.
    if (static_cast<uint64_t>(n) > (SIZE_MAX - extra - sizeof(k0)) / w) return nullptr;
    K x = allocObject(t, static_cast<size_t>(n) * w + extra);
    if (x) x->n = n;
    return x;
}

// The text is stored right after the header and s points there, so one free of the object also
// releases the text.
K textAtom(int t, const char *text, size_t n) {
    K x = allocObject(t, n + 1);
    if (!x) return nullptr;
    char *p = reinterpret_cast<char *>(kG(x));
    if (n) std::memcpy(p, text, n);
    p[n] = 0;
    x->s = p;
    return x;
}

int64_t countOf(K x) {
    if (!x) return -1;
    if (x->t >= 0 && x->t <= KTime) return x->n;
    if (x->t == KDict) return countOf(kK(x)[0]);
    if (x->t == KTable) {
        K d = x->k;
        if (!d || d->t != KDict) return -1;
        K cols = kK(d)[1];
        // A table without columns, or with a column list that is not a general list, counts as 0
        // rows; otherwise the first column's count is taken.
        if (!cols || cols->t != KMixed || cols->n == 0) return 0;
        return countOf(kK(cols)[0]);
    }
    return -1;
}

} // namespace detail

namespace {
// Records "wsfull" like reportAllocFailure does, but does not call the registered handler.
K noMemory() {
    setLastError("wsfull");
    return nullptr;
}

// These are the types whose payload is an array of K pointers to child objects; tables are handled
// apart because their single child sits in k.
bool isListLike(int t) {
    return t == KMixed || t == KDict || t == KLambda || (t >= KProjection && t <= KEachLeft);
}

// Frees x and everything only it holds. Deep structures are walked with an
// explicit stack so that no nesting can exhaust the call stack.
void freeTree(K x) {
    // Only objects at their last reference are pushed, so a shared child just loses one reference
    // and its subtree is left alone.
    std::vector<K> pending;
    pending.push_back(x);
    while (!pending.empty()) {
        K y = pending.back();
        pending.pop_back();
        if (y->t == KTable) {
            K d = y->k;
            if (d) {
                std::atomic_ref<int32_t> rc(d->r);
                // A count of 0 means this parent was the only owner and the child can be freed;
                // any higher count is decremented instead.
                if (rc.load(std::memory_order_acquire) == 0 ||
                    rc.fetch_sub(1, std::memory_order_acq_rel) == 0)
                    pending.push_back(d);
            }
        } else if (isListLike(y->t)) {
            K *items = kK(y);
            for (int64_t i = 0; i < y->n; ++i) {
                K c = items[i];
                if (!c) continue;
                std::atomic_ref<int32_t> rc(c->r);
                if (rc.load(std::memory_order_acquire) == 0 ||
                    rc.fetch_sub(1, std::memory_order_acq_rel) == 0) {
                    // Children that own children of their own are queued; leaf objects, atoms and
                    // plain vectors among them, are freed on the spot.
                    if (c->t == KTable || isListLike(c->t))
                        pending.push_back(c);
                    else
                        std::free(c);
                }
            }
        }
        std::free(y);
    }
}
} // namespace

K r1(K x) {
    if (x) std::atomic_ref<int32_t>(x->r).fetch_add(1, std::memory_order_relaxed);
    return x;
}

void r0(K x) {
    if (!x) return;
    // r counts extra references; only when it is already 0, or another thread has just brought it
    // to 0, does this call go on to free.
    std::atomic_ref<int32_t> rc(x->r);
    // r = 0: the caller is the only owner, nobody else can touch the count.
    if (rc.load(std::memory_order_acquire) != 0 && rc.fetch_sub(1, std::memory_order_acq_rel) != 0) return;
    // Containers go through freeTree so their children are released too; everything else is one
    // malloc block, even a symbol atom whose text lives inline.
    if (x->t == KTable || isListLike(x->t))
        freeTree(x);
    else
        std::free(x);
}

// ---------------------------------------------------------------------------
// Constructors
// ---------------------------------------------------------------------------
K ka(int t) {
    // A guid atom is the only atom with a payload: 16 zeroed bytes after the header.
    if (t == -KGuid) {
        K x = detail::allocObject(t, sizeof(Guid));
        if (!x) return noMemory();
        std::memset(kG(x), 0, sizeof(Guid));
        return x;
    }
    K x = detail::allocObject(t, 0);
    if (!x) return noMemory();
    // An empty symbol atom or error points at the interned empty text rather than an inline
    // buffer, so the free of the object never touches that text.
    if (t == -KSym || t == KError) x->s = emptySymbol();
    return x;
}

namespace {
// allocObject has already zeroed the value, so set only needs to write the one field the type
// uses.
template <typename F> K atom(int t, F set) {
    K x = detail::allocObject(t, 0);
    if (!x) return noMemory();
    set(x);
    return x;
}
} // namespace

K kb(int x) {
    return atom(-KBool, [&](K a) { a->g = x ? 1 : 0; });
}
K ku(Guid x) {
    K a = detail::allocObject(-KGuid, sizeof(Guid));
    if (!a) return noMemory();
    std::memcpy(kG(a), &x, sizeof(Guid));
    return a;
}
K kg(int x) {
    return atom(-KByte, [&](K a) { a->g = static_cast<uint8_t>(x); });
}
K kh(int x) {
    return atom(-KShort, [&](K a) { a->h = static_cast<int16_t>(x); });
}
K ki(int x) {
    return atom(-KInt, [&](K a) { a->i = x; });
}
K kj(int64_t x) {
    return atom(-KLong, [&](K a) { a->j = x; });
}
K ke(double x) {
    // A real atom keeps a float; the double argument is narrowed here.
    return atom(-KReal, [&](K a) { a->e = static_cast<float>(x); });
}
K kf(double x) {
    return atom(-KFloat, [&](K a) { a->f = x; });
}
K kc(int x) {
    return atom(-KChar, [&](K a) { a->g = static_cast<uint8_t>(x); });
}
K ks(const char *x) {
    const char *t = x ? x : "";
    K a = detail::textAtom(-KSym, t, std::strlen(t));
    return a ? a : noMemory();
}
K kd(int x) {
    return atom(-KDate, [&](K a) { a->i = x; });
}
K kz(double x) {
    return atom(-KDatetime, [&](K a) { a->f = x; });
}
K kt(int x) {
    return atom(-KTime, [&](K a) { a->i = x; });
}
K ktj(int t, int64_t x) {
    // Only the two 8-byte nanosecond types are accepted; any other t fails with "type" and null.
    if (t != -KTimestamp && t != -KTimespan) {
        setLastError("type");
        return nullptr;
    }
    return atom(t, [&](K a) { a->j = x; });
}

K kpn(const char *x, int64_t n) {
    // A negative count becomes an empty vector, and with n = 0 the source is never read, so x may
    // be null then.
    if (n < 0) n = 0;
    K v = detail::allocVector(KChar, n);
    if (!v) return noMemory();
    if (n) std::memcpy(kG(v), x, static_cast<size_t>(n));
    return v;
}
K kp(const char *x) {
    return kpn(x ? x : "", x ? static_cast<int64_t>(std::strlen(x)) : 0);
}

K ktn(int t, int64_t n) {
    // Codes with no item width, such as 3, give "type"; a negative n gives "length" even when the
    // type is also bad.
    if (t < 0 || t > KTime || itemSize(t) == 0 || n < 0) {
        setLastError(n < 0 ? "length" : "type");
        return nullptr;
    }
    K x = detail::allocVector(t, n);
    if (!x) return noMemory();
    // Symbol items start as the interned empty text, so every item is a valid string; other types
    // are zero-filled, which makes general list items null.
    if (t == KSym) {
        char *e = emptySymbol();
        char **s = kS(x);
        for (int64_t i = 0; i < n; ++i) s[i] = e;
    } else if (n) {
        std::memset(kG(x), 0, static_cast<size_t>(n) * itemSize(t));
    }
    return x;
}

K knk(int n, ...) {
    va_list ap;
    va_start(ap, n);
    // The items are always read from the argument list; if allocation failed, each one is released
    // so the call consumes its arguments on every path.
    K x = n >= 0 ? detail::allocVector(KMixed, n) : nullptr;
    for (int i = 0; i < n; ++i) {
        K item = va_arg(ap, K);
        if (x)
            kK(x)[i] = item;
        else
            r0(item);
    }
    va_end(ap);
    return x ? x : noMemory();
}

K xD(K keys, K values) {
    int64_t nk = detail::countOf(keys), nv = detail::countOf(values);
    // Both arguments are consumed on every path. An argument without a count, such as an atom,
    // gives "type"; counts 3 and 2 give "length".
    if (nk < 0 || nk != nv) {
        r0(keys);
        r0(values);
        setLastError(nk < 0 || nv < 0 ? "type" : "length");
        return nullptr;
    }
    K d = detail::allocVector(KMixed, 2);
    if (!d) {
        r0(keys);
        r0(values);
        return noMemory();
    }
    d->t = KDict;
    kK(d)[0] = keys;
    kK(d)[1] = values;
    return d;
}

namespace detail {
bool validTableDict(K d) {
    if (!d || d->t != KDict) return false;
    K names = kK(d)[0], cols = kK(d)[1];
    // Needs at least one column and one symbol name per column.
    if (!names || names->t != KSym || !cols || cols->t != KMixed || names->n != cols->n || names->n == 0)
        return false;
    int64_t rows = -1;
    for (int64_t i = 0; i < cols->n; ++i) {
        K c = kK(cols)[i];
        if (!c || c->t < 0 || c->t > KTime) return false;
        // The first column sets the row count; each later column must match it, for example counts
        // 5, 5 and 4 fail.
        if (rows < 0) rows = c->n;
        if (c->n != rows) return false;
    }
    return true;
}
} // namespace detail

K xT(K dict) {
    // On failure the dictionary is released, so the caller never keeps ownership of it.
    if (!detail::validTableDict(dict)) {
        r0(dict);
        setLastError("type");
        return nullptr;
    }
    K t = detail::allocObject(KTable, 0);
    if (!t) {
        r0(dict);
        return noMemory();
    }
    t->k = dict;
    return t;
}

K krr(const char *text) {
    const char *t = text ? text : "";
    K e = detail::textAtom(KError, t, std::strlen(t));
    return e ? e : noMemory();
}

K kprim(int t, int code) {
    if (t < KUnary || t > KTernary) {
        setLastError("type");
        return nullptr;
    }
    // Only the low 8 bits of code are kept.
    return atom(t, [&](K a) { a->g = static_cast<uint8_t>(code); });
}

K kfn(int t, int n) {
    if (!(t == KLambda || (t >= KProjection && t <= KEachLeft)) || n < 0) {
        setLastError("type");
        return nullptr;
    }
    K x = detail::allocVector(KMixed, n);
    if (!x) return noMemory();
    x->t = static_cast<int8_t>(t);
    // Parts start null; freeTree skips null items, so a partly filled function can be released
    // safely.
    for (int i = 0; i < n; ++i) kK(x)[i] = nullptr;
    return x;
}

// ---------------------------------------------------------------------------
// Appends
// ---------------------------------------------------------------------------
namespace {
// Smallest power of two not below v; 0 and 1 give 1, and 5 gives 8.
uint64_t roundPow2(uint64_t v) {
    uint64_t p = 1;
    while (p < v) p <<= 1;
    return p;
}

// Grown vectors were last sized to a power of two, so their room is inferred from n: a grown
// vector with n = 5 has room for 8.
uint64_t capacityOf(K x) {
    uint64_t n = static_cast<uint64_t>(x->n);
    return (x->m & MGrown) ? roundPow2(n) : n;
}

// Makes room for one more item, moving the object when needed.
bool grow(K *x) {
    K v = *x;
    // Blob strings would move with the object on realloc; re-interning points every item into the
    // pool first.
    if (v->m & MSymBlob) {
        // The strings live inside the object; give them a home of their own
        // before the object moves.
        char **s = kS(v);
        for (int64_t i = 0; i < v->n; ++i) s[i] = ss(s[i]);
        v->m &= static_cast<uint8_t>(~MSymBlob);
        // A blob vector was allocated with exactly n items, so after the strings move out, its
        // capacity must not be read as a power of two.
        v->m &= static_cast<uint8_t>(~MGrown); // capacity is exactly n now
    }
    uint64_t n = static_cast<uint64_t>(v->n);
    if (n + 1 <= capacityOf(v)) return true;
    // For example, an ungrown vector with n = 4 is moved to room for 8 items; the next three
    // appends then need no move.
    uint64_t cap = roundPow2(n + 1);
    size_t w = itemSize(v->t);
    if (cap > (SIZE_MAX - sizeof(k0)) / w) return false;
    K y = static_cast<K>(std::realloc(v, sizeof(k0) + cap * w));
    // On failure realloc leaves the old block in place, so *x stays valid and unchanged.
    if (!y) return false;
    y->m |= MGrown;
    *x = y;
    return true;
}
} // namespace

K ja(K *x, const void *item) {
    if (!x || !*x || (*x)->t < 0 || (*x)->t > KTime) {
        setLastError("type");
        return nullptr;
    }
    if (!grow(x)) return noMemory();
    K v = *x;
    size_t w = itemSize(v->t);
    // item must point to w bytes laid out like the vector's items; for a general list that is one
    // K pointer.
    std::memcpy(kG(v) + static_cast<size_t>(v->n) * w, item, w);
    ++v->n;
    return v;
}

K js(K *x, char *sym) {
    if (!x || !*x || (*x)->t != KSym) {
        setLastError("type");
        return nullptr;
    }
    if (!grow(x)) return noMemory();
    K v = *x;
    // A null symbol is stored as the interned empty text so every item stays a valid string.
    kS(v)[v->n++] = sym ? sym : emptySymbol();
    return v;
}

K jk(K *x, K item) {
    if (!x || !*x || (*x)->t != KMixed) {
        // The item is consumed on every path, including the failure paths.
        r0(item);
        setLastError("type");
        return nullptr;
    }
    if (!grow(x)) {
        r0(item);
        return noMemory();
    }
    K v = *x;
    kK(v)[v->n++] = item;
    return v;
}

} // namespace kdb
