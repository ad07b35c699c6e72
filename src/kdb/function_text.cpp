/*
 * Turns function values into q source text by recursion: FunctionText starts at depth 0, text
 * forwards to partsText, which takes a lambda's source from its char item and builds projections,
 * compositions and derived functions from their parts' texts; any other value falls back to
 * FormatK.
 */
#include "kdb/function_text.h"

#include "kdb/format_k.h"

namespace tolvex {
namespace {

using namespace kdb;

// Each nested part adds one to the depth; past this the part becomes a marker instead of recursing
// further.
constexpr int MaxDepth = 1000;
// One glyph per derived type from KEach to KEachLeft, in that order, indexed by type minus KEach.
const char *const Glyphs[] = {"'", "/", "\\", "':", "/:", "\\:"};

bool isIdentity(K x) {
    return x && x->t == KUnary && x->g == 0;
}

QString text(K x, int depth);

QString partsText(K x, int depth) {
    if (!x) return QString();
    if (depth > MaxDepth) return QStringLiteral("!Too Deep>1000!");
    switch (x->t) {
    case KLambda: {
        // A lambda is (context; source); the source is what the user wrote.
        if (x->n < 2 || !kK(x)[1] || kK(x)[1]->t != KChar) return FormatK(x);
        return QString::fromUtf8(kC(kK(x)[1]), static_cast<qsizetype>(kK(x)[1]->n));
    }
    case KProjection: {
        if (x->n < 1) return FormatK(x);
        K f = kK(x)[0];
        const bool list = f && f->t == KUnary && f->g == 41; // enlist
        // Parts for which isIdentity holds print nothing, so an elided argument leaves an empty
        // slot, as in "{x+y}[1;]".
        QString t = isIdentity(f) ? QString() : text(f, depth + 1);
        t += list ? u'(' : u'[';
        for (int64_t i = 1; i < x->n; ++i) {
            if (i > 1) t += u';';
            if (!isIdentity(kK(x)[i])) t += text(kK(x)[i], depth + 1);
        }
        t += list ? u')' : u']';
        return t;
    }
    case KComposition: {
        QString t;
        for (int64_t i = 0; i < x->n; ++i) {
            K p = kK(x)[i];
            t += text(p, depth + 1);
            const int pt = p ? p->t : 0;
            // A unary or nested composition part whose text ends in ':' loses that colon when
            // another part follows.
            if ((pt == KUnary || pt == KComposition) && i + 1 < x->n && t.endsWith(u':')) t.chop(1);
        }
        return t;
    }
    default:
        if (x->t >= KEach && x->t <= KEachLeft) {
            // A derived function with no items gives the glyph alone.
            QString t = x->n > 0 ? text(kK(x)[0], depth + 1) : QString();
            return t + QLatin1String(Glyphs[x->t - KEach]);
        }
        return FormatK(x);
    }
}

QString text(K x, int depth) {
    return partsText(x, depth);
}

} // namespace

bool IsComposedFunction(int type) {
    return type == KLambda || (type >= KProjection && type <= KEachLeft);
}

QString FunctionText(K x) {
    return x ? text(x, 0) : QString();
}

} // namespace tolvex
