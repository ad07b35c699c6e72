#include "kdb/format_q.h"

#include "kdb/format_k.h"
#include "kdb/function_text.h"
#include "kdb/render_settings.h"

#include <QStringList>

#include <algorithm>
#include <cstring>
#include <vector>

namespace tolvex {
namespace {

using namespace kdb;

const QString More = QStringLiteral("..");

// Columns shown side by side: their headers and the values under them.
struct Block {
    std::vector<QString> names;
    std::vector<K> values; // a vector or general list each, all of one count
};

int64_t countOf(const Block &b) {
    return b.values.empty() || !b.values.front() ? 0 : b.values.front()->n;
}

bool tableBlock(K t, Block &b) {
    if (!t || t->t != KTable || !t->k || t->k->t != KDict || t->k->n < 2) return false;
    K names = tableColumnNames(t), cols = tableColumns(t);
    if (!names || names->t != KSym || !cols || cols->t != KMixed || names->n != cols->n) return false;
    for (int64_t i = 0; i < names->n; ++i) {
        K c = kK(cols)[i];
        if (!c || c->t < 0 || c->t > KTime) return false;
        b.names.emplace_back(QString::fromUtf8(kS(names)[i]));
        b.values.push_back(c);
    }
    for (K c : b.values)
        if (c->n != countOf(b)) return false;
    return true;
}

// The cells of the blocks' first rows, as many as fit the limit; the
// blocks are laid out as q does: padded columns, "| " between the key
// block and the value block, a line of dashes under the header when there
// is one.
QString rows(const std::vector<Block> &blocks, bool header, int64_t limit, bool *cut) {
    const int64_t n = countOf(blocks.front());
    std::vector<std::vector<QString>> cells; // per column, per row
    std::vector<qsizetype> widths;
    for (const Block &b : blocks)
        for (size_t c = 0; c < b.values.size(); ++c) {
            cells.emplace_back();
            widths.push_back(header ? b.names[c].size() : 0);
        }
    int64_t used = 0, shown = 0;
    for (; shown < n; ++shown) {
        if (limit > 0 && used > limit) break;
        size_t col = 0;
        for (const Block &b : blocks)
            for (K v : b.values) {
                QString t = FormatK(v, {.element = shown, .limit = limit, .lambdaSource = true});
                used += t.size() + 1;
                widths[col] = std::max(widths[col], t.size());
                cells[col++].push_back(std::move(t));
            }
    }
    QString out;
    auto line = [&](auto &&text) {
        size_t col = 0;
        QString l;
        for (size_t bi = 0; bi < blocks.size(); ++bi) {
            if (bi > 0) l += QStringLiteral("| ");
            for (size_t c = 0; c < blocks[bi].values.size(); ++c, ++col) {
                const bool last = bi + 1 == blocks.size() && c + 1 == blocks[bi].values.size();
                QString t = text(bi, c, col);
                if (!last) t = t.leftJustified(widths[col]);
                l += t;
                if (!last && c + 1 < blocks[bi].values.size()) l += u' ';
            }
        }
        while (l.endsWith(u' ')) l.chop(1);
        out += l;
        out += u'\n';
    };
    if (header) {
        line([&](size_t bi, size_t c, size_t) { return blocks[bi].names[c]; });
        // The dashes run under the whole block, separators included.
        QString l;
        size_t col = 0;
        for (size_t bi = 0; bi < blocks.size(); ++bi) {
            if (bi > 0) l += QStringLiteral("| ");
            qsizetype w = 0;
            for (size_t c = 0; c < blocks[bi].values.size(); ++c) w += widths[col++] + (c > 0 ? 1 : 0);
            l += QString(std::max<qsizetype>(w, 1), u'-');
        }
        out += l + u'\n';
    }
    for (int64_t r = 0; r < shown; ++r)
        line([&](size_t, size_t, size_t col) { return cells[col][static_cast<size_t>(r)]; });
    if (shown < n) {
        out += More + u'\n';
        if (cut) *cut = true;
    }
    return out;
}

QString listLines(K x, int64_t limit, bool *cut) {
    QString out;
    for (int64_t i = 0; i < x->n; ++i) {
        if (limit > 0 && out.size() > limit) {
            out += More + u'\n';
            if (cut) *cut = true;
            break;
        }
        K item = kK(x)[i];
        if (item && (IsComposedFunction(item->t) || (item->t >= -KTime && item->t <= KTime && item->t != 0)))
            out += FormatQConsole(item, limit);
        else
            out += FormatK(item, {.limit = limit, .lambdaSource = true});
        out += u'\n';
    }
    return out;
}

// q's own suffix for a vector of type t whose items read as texts, or none.
QString suffix(int t, const QStringList &items) {
    switch (t) {
    case KShort:
        return QStringLiteral("h");
    case KInt:
        return QStringLiteral("i");
    case KReal:
        return QStringLiteral("e");
    case KFloat:
        // q marks a float vector whose items all read as whole numbers.
        for (const QString &i : items)
            if (i.contains(u'.') || i.contains(u'e') || i.contains(u'n') || i.contains(u'w'))
                return QString();
        return QStringLiteral("f");
    default:
        return QString();
    }
}

// A simple vector (not char) as q writes it: "0 1 2", "1 2.5", "`a`b",
// "010b", "0x0102", ",5" for one item; items up to the limit.
QString qVector(K x, int64_t limit, bool *cut) {
    RenderSettings s = renderSettings();
    s.NullsAreEmpty = false;
    s.NumberLocaleFormat = false;
    const int t = x->t;
    QStringList items;
    int64_t used = 0;
    for (int64_t i = 0; i < x->n; ++i) {
        if (limit > 0 && used > limit) {
            if (cut) *cut = true;
            break;
        }
        QString item;
        AppendElementText(item, x, i, limit, s);
        if (t == KByte && item.startsWith(QLatin1String("0x"))) item.remove(0, 2);
        // Items of these types carry their type letter already.
        if (t == KReal && item.endsWith(u'e')) item.chop(1);
        used += item.size() + 1;
        items.push_back(std::move(item));
    }
    const bool whole = items.size() == x->n;
    QString text;
    switch (t) {
    case KBool:
        text = items.join(QString()) + (whole ? QStringLiteral("b") : QString());
        break;
    case KByte:
        text = QStringLiteral("0x") + items.join(QString());
        break;
    case KSym:
        text = u'`' + items.join(u'`');
        break;
    default:
        text = items.join(u' ') + (whole ? suffix(t, items) : QString());
        break;
    }
    if (!whole) text += QStringLiteral("...");
    return x->n == 1 ? u',' + text : text;
}

// An atom as q writes it: through a one-item vector of its type.
QString qAtom(K x, int64_t limit, bool *cut) {
    const int t = -x->t;
    const size_t size = itemSize(t);
    if (t == KGuid || t == KChar || size == 0) return FormatK(x, {.console = true, .limit = limit});
    K v = ktn(t, 1);
    std::memcpy(kG(v), &x->g, size);
    QString text = qVector(v, limit, cut).mid(1);
    r0(v);
    return text;
}

} // namespace

namespace {
// The lines without the last line break (the console puts its own).
QString lines(QString text) {
    if (text.endsWith(u'\n')) text.chop(1);
    return text;
}
} // namespace

QString FormatQConsole(K x, int64_t limit, bool *cut) {
    if (cut) *cut = false;
    if (!x) return QString();
    const int t = x->t;
    if (IsComposedFunction(t)) return FunctionText(x);
    Block keys, values;
    if (t == KTable && tableBlock(x, values)) return lines(rows({values}, true, limit, cut));
    if (t == KDict && x->n >= 2) {
        K k = dictKeys(x), v = dictValues(x);
        if (tableBlock(k, keys) && tableBlock(v, values) && countOf(keys) == countOf(values))
            return lines(rows({keys, values}, true, limit, cut));
        if (k && v && k->t >= 0 && k->t <= KTime && v->t >= 0 && v->t <= KTime && k->n == v->n && k->n > 0) {
            keys.names.emplace_back();
            keys.values.push_back(k);
            values.names.emplace_back();
            values.values.push_back(v);
            return lines(rows({keys, values}, false, limit, cut));
        }
    }
    if (t == KMixed && x->n > 0) return lines(listLines(x, limit, cut));
    if (t > 0 && t <= KTime && t != KChar && t != 3 && x->n > 0) return qVector(x, limit, cut);
    if (t < 0 && t >= -KTime && t != -3) return qAtom(x, limit, cut);
    const QString text = FormatK(x, {.console = true, .limit = limit});
    if (cut) *cut = limit > 0 && text.size() > limit && text.endsWith(QLatin1String("..."));
    return text;
}

} // namespace tolvex
