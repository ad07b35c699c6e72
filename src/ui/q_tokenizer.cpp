/*
 * Splits q source text into coloured regions for a highlighter. ColorText scans for the three
 * characters that can open a string, comment or command (double quote, slash, backslash). It hands
 * the code between them to codeStretch, which cuts it into lines for ColorLine, which splits each
 * line into delimiter runs and tokens for ColorElementTokens; every piece goes to add with a
 * ColorElement. from and to limit the work to a window. QTokenizerCheckpoints keeps (k, i) scan
 * states so a later call can resume near the window instead of at offset 0.
 */
#include "ui/q_tokenizer.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace tolvex {
namespace {

// The q words drawn as keywords; a token is a keyword when ",token," occurs
// in this list.
const char16_t kKeywordList[] =
    u",neg,not,null,string,reciprocal,floor,ceiling,signum,mod,xbar,xlog,and,or,each,scan,over,mmu,lsq,inv,"
    u"md5,ltime,gtime,count,first,var,dev,med,cov,cor,all,any,rand,sums,prds,mins,maxs,fills,deltas,ratios,"
    u"avgs,differ,prev,next,rank,reverse,iasc,idesc,asc,desc,msum,mcount,mavg,mdev,xrank,mmin,mmax,xprev,"
    u"rotate,distinct,group,where,flip,type,key,til,get,value,attr,cut,set,upsert,raze,union,inter,except,"
    u"cross,sv,vs,sublist,enlist,read0,read1,hopen,hclose,hdel,hsym,hcount,peach,system,ltrim,rtrim,trim,"
    u"lower,upper,ssr,view,tables,views,cols,xcols,keys,xkey,xcol,xasc,xdesc,fkeys,meta,uj,lj,ij,pj,aj,aj0,"
    u"asof,wj,wj1,fby,ungroup,xgroup,ej,plist,txf,save,load,rsave,rload,show,csv,parse,eval,exec,if,while,"
    u"select,from,by,like,delete,update,last,min,max,avg,sum,prd,exit,getenv,abs,sqrt,log,exp,sin,asin,cos,"
    u"acos,tan,atan,in,within,bin,ss,insert,wsum,wavg,div,xexp,setenv,do,prior,binr,ljf,ww,dsave,svar,scov,"
    u"sdev,reval,";

// Open-addressing hash set over the words of kKeywordList.
class KeywordSet {
  public:
    // Starts after the leading comma and takes each word up to its closing comma; the final comma
    // leaves p on the terminating NUL. Slots point into the static list, so they stay valid for
    // the program's life.
    KeywordSet() {
        const char16_t *p = kKeywordList + 1;
        while (*p) {
            const char16_t *e = p;
            while (*e != u',') ++e;
            insert(p, int(e - p));
            p = e + 1;
        }
    }
    // Empty tokens and tokens over kMaxLen are rejected before hashing, which reads s[0]; no
    // listed word is longer than 10. Linear probing stops at the first empty slot, and the table
    // has far more slots than the list has words, so the loop always ends. memcmp compares n*2
    // bytes because each char16_t is two bytes.
    bool contains(const char16_t *s, int n) const {
        if (n == 0 || n > kMaxLen) return false;
        for (unsigned h = hash(s, n) & kMask;; h = (h + 1) & kMask) {
            const Slot &slot = slots_[h];
            if (!slot.s) return false;
            if (slot.n == n && std::memcmp(slot.s, s, size_t(n) * 2) == 0) return true;
        }
    }

  private:
    static constexpr int kSize = 1024, kMask = kSize - 1, kMaxLen = 16;
    struct Slot {
        const char16_t *s = nullptr;
        int n = 0;
    };
    // Mixes the length with the first, last and middle code units; callers mask the result to the
    // table size.
    static unsigned hash(const char16_t *s, int n) {
        return unsigned(n) * 2654435761u ^ (unsigned(s[0]) * 40503u) ^ (unsigned(s[n - 1]) * 9973u) ^
               (unsigned(s[n / 2]) * 131u);
    }
    void insert(const char16_t *s, int n) {
        unsigned h = hash(s, n) & kMask;
        while (slots_[h].s) h = (h + 1) & kMask;
        slots_[h] = {s, n};
    }
    std::array<Slot, kSize> slots_{};
};

// Built once on first use; C++ makes the initialisation of a function-local static thread-safe.
const KeywordSet &keywords() {
    static const KeywordSet set;
    return set;
}

// Line delimiters: "~!@#$%^&*()-+=|\\/?<>'[]{};, \t".
struct DelimTable {
    bool d[128] = {};
    DelimTable() {
        for (const char *p = "~!@#$%^&*()-+=|\\/?<>'[]{};, \t"; *p; ++p) d[int(*p)] = true;
    }
};
const DelimTable kDelims;
// Characters outside ASCII are never delimiters, so they become part of tokens.
inline bool isDelim(char16_t c) {
    return c < 128 && kDelims.d[c];
}
inline bool isDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}
inline bool isLetter(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
// Line breaks are excluded because lines are split before this test is used.
inline bool isBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\v' || c == u'\f';
}

// First index in [i, n) holding one of a, b, c; n when none.
inline int findAny(const char16_t *s, int i, int n, char16_t a, char16_t b, char16_t c) {
#ifdef __SSE2__
    // Each pass compares 8 UTF-16 units with the three targets. movemask yields 2 bits per unit,
    // so the trailing-zero count halved is the unit's index; for example a mask of 0x30 gives ctz
    // 4, unit 2. The last fewer than 8 units take the scalar loop.
    const __m128i va = _mm_set1_epi16(short(a)), vb = _mm_set1_epi16(short(b)), vc = _mm_set1_epi16(short(c));
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
        const __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, va), _mm_cmpeq_epi16(v, vb)),
                                       _mm_cmpeq_epi16(v, vc));
        if (const int mask = _mm_movemask_epi8(m)) return i + (__builtin_ctz(unsigned(mask)) >> 1);
    }
#endif
    for (; i < n; ++i)
        if (s[i] == a || s[i] == b || s[i] == c) return i;
    return n;
}
inline int findOne(const char16_t *s, int i, int n, char16_t a) {
    return findAny(s, i, n, a, a, a);
}

// The last character picks the type, and the flags limit the stem before it. Example: "1b" is
// boolean, "2b" a parse error (digit above 1), "1.5i" a parse error (dot), "12.5u" a parse error,
// and "12:30u" a minute. Only the letter in letterOk may appear in the stem. Any other last
// character returns ceInteger. Callers pass at least two characters.
ColorElement suffixElement(const char16_t *t, int n) {
    const char16_t last = t[n - 1];
    ColorElement e;
    bool noDot = false, noColon = false, noHighDigit = false, anyStem = true;
    char16_t letterOk = 0;
    switch (last) {
    case u'b':
        e = ceBoolean, noDot = noColon = noHighDigit = true, anyStem = false;
        break;
    case u'f':
        e = ceFloat, noColon = true;
        break;
    case u'e':
        e = ceReal, noColon = true;
        break;
    case u'i':
        e = ceInteger, noDot = noColon = true;
        break;
    case u'j':
        e = ceLong, noDot = noColon = true;
        break;
    case u'h':
        e = ceShort, noDot = noColon = true;
        break;
    case u'm':
        e = ceMonth, noColon = true;
        break;
    case u'u':
        e = ceMinute, noDot = true;
        break;
    case u'v':
        e = ceSecond, noDot = true;
        break;
    case u't':
        e = ceTime;
        break;
    case u'z':
        e = ceDatetime, letterOk = u'T';
        break;
    case u'n':
        e = ceTimespan, letterOk = u'D';
        break;
    case u'p':
        e = ceTimestamp, letterOk = u'D';
        break;
    default:
        return ceInteger;
    }
    const int m = n - 1; // stem length
    // A null or infinity stem such as "0Nj" takes the suffix type at once; boolean does not allow
    // it, so "0Nb" goes on to the per-character checks.
    if (anyStem && m == 2 && t[0] == u'0' && (t[1] == u'N' || t[1] == u'n' || t[1] == u'w' || t[1] == u'W'))
        return e;
    for (int k = 0; k < m; ++k) {
        const char16_t c = t[k];
        if ((noDot && c == u'.') || (noColon && c == u':') || (noHighDigit && c >= u'2' && c <= u'9') ||
            (isLetter(c) && c != letterOk))
            return ceParseError;
    }
    return e;
}

} // namespace

// An exact, case-sensitive match against the list.
bool IsQKeyword(QStringView token) {
    return keywords().contains(token.utf16(), int(token.size()));
}

// In list order, each word once.
QStringList QKeywords() {
    QStringList out = QString::fromUtf16(kKeywordList).split(u',', Qt::SkipEmptyParts);
    out.removeDuplicates();
    return out;
}

int QTokenizer::lineEnd(int i) const {
    // Returns the index of the first \n or \r, or n_ when there is none; \r fills two slots of the
    // three-character search.
    return findAny(s_, i, n_, u'\n', u'\r', u'\r');
}

// An unterminated string runs to the last character. A quote ends the string only when an even
// number of backslashes precede it, counted back no further than the opening quote. Example:
// "a\"b" goes past the escaped quote to the final one, and "a\\" ends at its second quote.
int QTokenizer::stringEnd(int quote) const {
    int k = quote + 1;
    for (;;) {
        k = findOne(s_, k, n_, u'"');
        if (k >= n_) return n_ - 1;
        int b = k - 1;
        while (b > quote && s_[b] == u'\\') --b;
        if (((k - 1 - b) & 1) == 0) return k;
        ++k;
    }
}

// A block comment ends at a backslash that stands alone on its line; if none follows, it runs to
// the end of the text.
int QTokenizer::blockCommentEnd(int from) const {
    for (int k = from;; ++k) {
        k = findOne(s_, k, n_, u'\\');
        if (k >= n_) return n_ - 1;
        if (loneLine(k)) return k;
    }
}

void QTokenizerCheckpoints::invalidateFrom(int pos) {
    // A point at k has looked at the characters up to k itself.
    const auto it = std::lower_bound(points_.begin(), points_.end(), pos,
                                     [](const Point &p, int at) { return p.k < at; });
    points_.erase(it, points_.end());
}

void QTokenizer::ColorText(int from, int to, QTokenizerCheckpoints *cp) {
    if (n_ <= 0) return;
    if (from < 0) from = 0;
    // A negative to means there is no upper bound.
    if (to < 0) to = INT_MAX;
    // Lines that end before the window are never coloured; jump straight to
    // the line holding from when a code stretch begins before it.
    int fromLine = from < n_ ? from : n_;
    while (fromLine > 0 && !isBreak(fromLine - 1)) --fromLine;
    fromLine_ = fromLine;

    int i = 0; // start of the current code stretch
    int k = 0; // search position
    if (cp && !cp->points_.empty()) {
        // Every region that ends before a point at or before the window's
        // line is one the window does not get: start there.
        auto it = std::upper_bound(cp->points_.begin(), cp->points_.end(), fromLine,
                                   [](int at, const QTokenizerCheckpoints::Point &p) { return at < p.k; });
        if (it != cp->points_.begin()) {
            --it;
            i = it->i, k = it->k;
        }
    }
    while (k < n_) {
        // A new point is appended only kStride past the last one, so points stay sorted even after
        // resuming from an earlier point.
        if (cp && k >= (cp->points_.empty() ? 0 : cp->points_.back().k) + QTokenizerCheckpoints::kStride)
            cp->points_.push_back({k, i});
        // Events are looked for a stride at a time, so that the scan passes
        // points at least that often.
        const int lim = n_ - k > QTokenizerCheckpoints::kStride ? k + QTokenizerCheckpoints::kStride : n_;
        const int j = findAny(s_, k, lim, u'"', u'\\', u'/');
        if (j >= lim) {
            k = lim;
            continue;
        }
        const char16_t c = s_[j];
        if (c == u'"') {
            // The code before the event is coloured first; false means it passed to, and the scan
            // stops. A region is added only if it ends at or after from.
            if (!codeStretch(i, j, from, to)) return;
            const int e = stringEnd(j);
            if (e >= from) add(j, e, ceString);
            i = k = e + 1;
        } else if (c == u'/') {
            // A slash alone on its line opens a block comment. A slash at a line start or after a
            // blank opens a line comment. Any other slash is left in the code stretch as an
            // operator.
            if (loneLine(j)) {
                if (!codeStretch(i, j, from, to)) return;
                const int e = blockCommentEnd(j + 1);
                if (e >= from) add(j, e, ceComment);
                i = k = e + 1;
            } else if (atLineStart(j) || s_[j - 1] == u' ' || s_[j - 1] == u'\t') {
                if (!codeStretch(i, j, from, to)) return;
                const int le = lineEnd(j);
                if (le - 1 >= from) add(j, le - 1, ceComment);
                i = k = le;
            } else {
                k = j + 1;
            }
        } else { // backslash
            // A backslash alone on its line makes all the rest of the text a comment.
            if (loneLine(j)) {
                if (!codeStretch(i, j, from, to)) return;
                add(j, n_ - 1, ceComment); // the rest of the text
                return;
            } else if (atLineStart(j)) {
                // A system command line is Command as a whole: quotes and
                // slashes in it are part of the command.
                if (!codeStretch(i, j, from, to)) return;
                // A command line that starts past the window is not coloured.
                if (j > to) return;
                const int le = lineEnd(j);
                if (le - 1 >= from) add(j, le - 1, ceCommand);
                i = k = le;
            } else {
                k = j + 1;
            }
        }
    }
    // Colours the code left after the last event.
    codeStretch(i, n_, from, to);
}

bool QTokenizer::codeStretch(int a, int b, int from, int to) {
    // Lines that end before the window are skipped by starting at fromLine_. The first line that
    // starts after to returns false so ColorText stops. A line in the stretch that starts with a
    // slash or a backslash is a comment or a command.
    int ls = a < fromLine_ ? fromLine_ : a;
    while (ls < b) {
        int le = lineEnd(ls);
        if (le > b) le = b;
        if (le > ls && le - 1 >= from) {
            if (ls > to) return false;
            const bool als = atLineStart(ls);
            if (als && s_[ls] == u'/')
                add(ls, le - 1, ceComment);
            else if (als && s_[ls] == u'\\')
                add(ls, le - 1, ceCommand);
            else
                ColorLine(ls, le, from, to, als);
        }
        ls = le + 1;
    }
    return true;
}

// Blank lines give no regions. A backslash at the very start of a real line makes the whole line a
// command.
void QTokenizer::ColorLine(int ls, int le, int from, int to, bool atLS) {
    if (from < 0) from = 0;
    if (to < 0) to = INT_MAX;
    int i = ls;
    while (i < le && isBlank(s_[i])) ++i;
    if (i == le) return;
    if (s_[ls] == u'\\' && atLS) {
        add(ls, le - 1, ceCommand);
        return;
    }
    // The first slash that follows a space or a tab starts a comment: search
    // " /" first, "\t/" only when there is none, and repeat on what is left.
    int cut = le;
    // Each pass finds the leftmost " /" before cut, or failing that the leftmost "\t/", and
    // colours from that slash to cut as a comment. Example: in "a\t/b /c" the first pass marks
    // "/c" and the second marks "/b", so the leftmost comment start ends up covering the rest of
    // the line.
    for (;;) {
        int k = -1;
        for (int q = ls; q + 1 < cut; ++q)
            if (s_[q] == u' ' && s_[q + 1] == u'/') {
                k = q;
                break;
            }
        if (k < 0)
            for (int q = ls; q + 1 < cut; ++q)
                if (s_[q] == u'\t' && s_[q + 1] == u'/') {
                    k = q;
                    break;
                }
        if (k < 0) break;
        add(k + 1, cut - 1, ceComment);
        cut = k;
        from = 0, to = INT_MAX; // the code before a comment is coloured without a window
        int t = ls;
        while (t < cut && isBlank(s_[t])) ++t;
        if (t == cut) return;
    }
    i = ls;
    // Alternates a delimiter run, coloured as operators, with a token. Tokens that end before from
    // are skipped with their delimiters. At the first token that starts after to, only the
    // delimiters before it are coloured.
    while (i < cut) {
        const int ds = i;
        while (i < cut && isDelim(s_[i])) ++i;
        const int de = i;
        if (i == cut) {
            if (de > ds && de - 1 >= from) add(ds, de - 1, ceOperator);
            break;
        }
        const int ts = i;
        while (i < cut && !isDelim(s_[i])) ++i;
        if (ts > to) {
            if (de > ds && de - 1 >= from) add(ds, de - 1, ceOperator);
            break;
        }
        if (i - 1 < from) continue;
        if (de > ds) add(ds, de - 1, ceOperator);
        ColorElementTokens(ts, i - ts);
    }
}

// A backtick makes the rest a symbol; a leading ':' or '_' is a one-character operator. A lone '.'
// is an operator, and a '.' followed by no letter, '_' or ':' is a float such as ".5". Any other
// non-letter start is an operator. Names are cut at ':' or '`': "a:`b" gives identifier "a",
// operator ":" and symbol "`b".
void QTokenizer::ColorElementTokens(int p, int n) {
    while (n > 0) {
        const char16_t *t = s_ + p;
        const char16_t c = t[0];
        if (c == u'`') {
            add(p, p + n - 1, ceSymbol);
            return;
        }
        if (!isDigit(c)) {
            if (c == u':' || c == u'_') {
                add(p, p, ceOperator);
                ++p, --n;
                continue;
            }
            if (c == u'.') {
                if (n == 1) {
                    add(p, p, ceOperator);
                    return;
                }
                bool nameLike = false;
                for (int k = 1; k < n && !nameLike; ++k)
                    nameLike = isLetter(t[k]) || t[k] == u'_' || t[k] == u':';
                if (!nameLike) {
                    add(p, p + n - 1, ceFloat);
                    return;
                }
            } else if (!isLetter(c)) {
                add(p, p + n - 1, ceOperator);
                return;
            }
            int k = 1;
            while (k < n && t[k] != u':' && t[k] != u'`') ++k;
            if (k < n) {
                ColorElementTokens(p, k);
                p += k, n -= k;
                continue;
            }
            add(p, p + n - 1, keywords().contains(t, n) ? ceKeyword : ceIdentifier);
            return;
        }
        // Numbers are cut at '_' or '`'. A single digit is an integer. "0N" and "0W" are integers,
        // while "0n" and "0w" are floats. "0:", "1:" and "2:" are operators, and the rest is
        // coloured on. "0x" is a byte value unless it holds '.', ':' or a letter from g to z.
        // Anything else goes to suffixElement.
        int k = 1;
        while (k < n && t[k] != u'_' && t[k] != u'`') ++k;
        if (k < n) {
            ColorElementTokens(p, k);
            p += k, n -= k;
            continue;
        }
        if (n == 1) {
            add(p, p, ceInteger);
            return;
        }
        if (n == 2 && c == u'0') {
            if (t[1] == u'N' || t[1] == u'W') return add(p, p + 1, ceInteger);
            if (t[1] == u'n' || t[1] == u'w') return add(p, p + 1, ceFloat);
        }
        if (t[1] == u':' && (c == u'0' || c == u'1' || c == u'2')) {
            add(p, p + 1, ceOperator);
            p += 2, n -= 2;
            continue;
        }
        if (c == u'0' && t[1] == u'x') {
            bool bad = false;
            for (int q = 2; q < n && !bad; ++q) {
                const char16_t h = t[q];
                bad = h == u'.' || h == u':' || (h >= u'g' && h <= u'z') || (h >= u'G' && h <= u'Z');
            }
            add(p, p + n - 1, bad ? ceParseError : ceByte);
            return;
        }
        add(p, p + n - 1, suffixElement(t, n));
        return;
    }
}

std::vector<QTokenRegion> TokenizeQ(QStringView text, int from, int to, QTokenizerCheckpoints *checkpoints) {
    std::vector<QTokenRegion> out;
    // The capacity is a guess of one region per three characters, plus 4.
    out.reserve(size_t(text.size() / 3) + 4);
    QTokenizer(text, out).ColorText(from, to, checkpoints);
    return out;
}

// Counts quotes preceded by an even number of backslashes. Unlike stringEnd, the backward count is
// bounded only by the start of the text. Example: a\"b" counts 1.
int CountUnescapedQuotes(QStringView text) {
    const char16_t *s = text.utf16();
    const int n = int(text.size());
    int count = 0;
    for (int k = findOne(s, 0, n, u'"'); k < n; k = findOne(s, k + 1, n, u'"')) {
        int b = k - 1;
        while (b >= 0 && s[b] == u'\\') --b;
        if (((k - 1 - b) & 1) == 0) ++count;
    }
    return count;
}

} // namespace tolvex
