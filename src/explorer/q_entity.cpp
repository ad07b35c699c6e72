/*
 * Turns what the server returns about a table, function or variable into entity objects holding
 * their display texts, sizes and name lists. CQTable reads a meta dictionary to get column names,
 * type letters, foreign keys, attributes and an estimated memory size. CQFunction reads a
 * decomposition list to get parameters, locals, globals with their context namespace, the body,
 * the assigned name and the file location, and then rebuilds the body for projections,
 * compositions and adverb forms. The free helpers normalise backtick-separated name lists into
 * comma-separated text, split such lists back into names, and give byte widths for type codes and
 * letters.
 */
#include "explorer/q_entity.h"

#include "kdb/format_k.h"
#include "kdb/function_text.h"

#include <cstring>
#include <utility>

namespace tolvex {
namespace {

using namespace kdb;

// Separator used by every normalised name list; SplitNames accepts both of its characters as
// separators.
const QString Comma = QStringLiteral(", ");
// Same letter order as the table in properties.cpp. KTypeLetterWidth depends on each letter's
// index here.
const QString TypeLetters = QStringLiteral(" bgxhijefcspmdznuvt");

// Trims any of the given characters from both ends. A text made only of those characters becomes
// empty.
QString stripEnds(const QString &text, QStringView chars) {
    qsizetype b = 0, e = text.size();
    while (b < e && chars.contains(text[b])) ++b;
    while (e > b && chars.contains(text[e - 1])) --e;
    return text.mid(b, e - b);
}

QString stripSpacesAndTicks(const QString &text) {
    return stripEnds(text, u" `");
}

// Steps 1 and 2 of the normalisation: no "enlist ", no empty-list form.
QString dropListForms(QString text) {
    // 7 is the length of "enlist ".
    if (text.startsWith(QLatin1String("enlist "))) text.remove(0, 7);
    // Only an exact match is cleared; the same text inside a longer list is left alone.
    if (text == QLatin1String("`symbol$()")) text.clear();
    return text;
}

// A null item gives an empty string instead of being formatted.
QString itemText(K x) {
    if (!x) return QString();
    return FormatK(x);
}

QString stripQuotes(const QString &text) {
    return stripEnds(text, u"\"");
}

// The text of a string item as the server holds it. A char vector is read
// as it is (its console form would be enlist"f" for one character, with
// escapes); anything else falls back to its console text without quotes.
QString stringItem(K x, bool *direct) {
    *direct = x && (x->t == KChar || x->t == -KChar);
    // A char vector is read as n bytes of UTF-8, and a char atom as its single byte.
    if (x && x->t == KChar) return QString::fromUtf8(kC(x), static_cast<qsizetype>(x->n));
    if (x && x->t == -KChar) return QString::fromUtf8(reinterpret_cast<const char *>(&x->g), 1);
    return stripQuotes(itemText(x));
}

bool isIdentityText(const QString &t) {
    return t == QLatin1String("::");
}

// Parts 1.. of a projection or composition, each followed by ";", the
// identity counting as empty; the final ";" dropped.
QString argumentsText(K parts) {
    QString t;
    // Worked example: parts [f, 2, ::] give "2;" after the loop, then ";" for the identity, making
    // "2;;". The final chop leaves "2;". The caller must pass a non-null list, since parts->n is
    // read directly.
    for (int64_t i = 1; i < parts->n; ++i) {
        const QString a = FunctionText(kK(parts)[i]);
        if (!isIdentityText(a)) t += a;
        t += u';';
    }
    if (!t.isEmpty()) t.chop(1);
    return t;
}

// Short, int and long atoms give their value. Null or any other type gives -1, which is also the
// no-line value used for file lines.
int64_t integerOf(K x) {
    if (!x) return -1;
    switch (x->t) {
    case -KLong:
        return x->j;
    case -KInt:
        return x->i;
    case -KShort:
        return x->h;
    default:
        return -1;
    }
}

// The symbol at row i of column `name` of a table, or "" when absent.
K column(K table, const char *name) {
    if (!table || table->t != KTable) return nullptr;
    K names = tableColumnNames(table), cols = tableColumns(table);
    if (!names || names->t != KSym || !cols || cols->t != KMixed) return nullptr;
    for (int64_t i = 0; i < names->n && i < cols->n; ++i)
        if (std::strcmp(kS(names)[i], name) == 0) return kK(cols)[i];
    return nullptr;
}

// A non-symbol column or an index past its end gives an empty string.
QString symbolAt(K col, int64_t i) {
    if (!col || col->t != KSym || i >= col->n) return QString();
    return QString::fromUtf8(kS(col)[i]);
}

} // namespace

// Byte width of an item of a type code. The sign is dropped so that an atom and its vector share a
// width: -7 and 7 both give 8. Codes not listed give -1.
int KTypeWidth(int type) {
    switch (type < 0 ? -type : type) {
    case 1:
    case 4:
    case 10:
        return 1;
    case 2:
        return 16;
    case 5:
        return 2;
    case 6:
    case 8:
    case 11:
    case 13:
    case 14:
    case 17:
    case 18:
    case 19:
        return 4;
    case 7:
    case 9:
    case 12:
    case 15:
    case 16:
        return 8;
    default:
        return -1;
    }
}

// Not found (-1) and the space at index 0 both give -1. Letters are looked up as given, so
// uppercase ones are not found. Indices above 2 shift by one: 'j' at index 6 gives KTypeWidth(7) =
// 8.
int KTypeLetterWidth(QChar letter) {
    const qsizetype i = TypeLetters.indexOf(letter);
    if (i <= 0) return -1;
    return KTypeWidth(i <= 2 ? int(i) : int(i) + 1);
}

QString OneLineText(const QString &name) {
    // Text with no newline, carriage return or tab is returned unchanged without copying character
    // by character.
    if (!name.contains(u'\n') && !name.contains(u'\r') && !name.contains(u'\t')) return name;
    QString out;
    out.reserve(name.size() + 8);
    for (const QChar c : name) {
        if (c == u'\n')
            out += QStringLiteral("\\n");
        else if (c == u'\r')
            out += QStringLiteral("\\r");
        else if (c == u'\t')
            out += QStringLiteral("\\t");
        else
            out += c;
    }
    return out;
}

// Commas and spaces both split, and runs of them give no empty entries. The pass runs one past the
// end to flush the last name. Example: "a, b,,c" gives [a, b, c].
QStringList SplitNames(const QString &text) {
    QStringList out;
    qsizetype start = -1;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool sep = i == text.size() || text[i] == u',' || text[i] == u' ';
        if (sep) {
            if (start >= 0) out.append(text.mid(start, i - start));
            start = -1;
        } else if (start < 0) {
            start = i;
        }
    }
    return out;
}

// Worked example: "enlist `a`b" loses "enlist ", then the leading tick, giving "a`b". The
// remaining tick is replaced, giving "a, b". "`symbol$()" gives an empty string.
QString NormaliseNameList(const QString &text, const QString &separator) {
    QString t = dropListForms(text);
    if (t.isEmpty()) return t;
    t = stripSpacesAndTicks(t);
    t.replace(u'`', separator);
    return t;
}

// --- CQEntity ---------------------------------------------------------------

CQEntity::CQEntity(QString name, QString ns, int valueType, int64_t count, int64_t ipcSize)
    : ipcSize_(ipcSize), name_(std::move(name)), namespace_(std::move(ns)), valueType_(valueType),
      count_(count) {}

CQEntity::~CQEntity() = default;

// A negative count, as used for unknown or failed counts, shows as "Unknown".
QString CQEntity::CountText() const {
    return count_ < 0 ? QStringLiteral("Unknown") : QString::number(count_);
}

// An entity with no namespace is named by its bare name, with no leading dot.
QString CQEntity::FullName() const {
    return namespace_.isEmpty() ? name_ : namespace_ + u'.' + name_;
}

// --- CQVariable -------------------------------------------------------------

CQVariable::CQVariable(QString name, QString ns, int type, int64_t count, int64_t ipcSize)
    : CQEntity(std::move(name), std::move(ns), type, count, ipcSize) {
    // Only types with a known width get a size. An atom (negative type) takes one width. A vector
    // takes count × width, so type 7 with count 10 gives 80. An unknown count leaves memorySize_
    // as it was.
    const int w = KTypeWidth(type);
    if (w < 0) return;
    if (type < 0)
        memorySize_ = w;
    else if (count >= 0)
        memorySize_ = count * w;
}

// --- CQTable ----------------------------------------------------------------

int CQTable::KindFrom(int type, int storage) {
    // A dictionary is reported as keyed and any other non-table type as on disk. For a table, the
    // storage code picks the kind, and unlisted codes fall back to on disk.
    if (type == KDict) return Keyed;
    if (type != KTable) return OnDisk;
    switch (storage) {
    case 1:
        return InMemory;
    case 2:
        return Splayed;
    case 3:
        return Partitioned;
    default:
        return OnDisk;
    }
}

// The value type is KDict for a keyed table and KTable otherwise, whatever the server reported.
CQTable::CQTable(QString name, QString ns, K meta, int tableKind, int64_t count, int64_t ipcSize)
    : CQEntity(std::move(name), std::move(ns), tableKind == Keyed ? KDict : KTable, count, ipcSize),
      tableKind_(tableKind) {
    if (!meta) return;
    // -13 marks a failed count request; it is carried into memorySize_ so the size can show the
    // same state.
    if (count == -13) memorySize_ = -13;
    // A symbol atom in place of the meta is an error; its text is kept for the Error row and
    // nothing else is parsed.
    if (meta->t == -KSym) {
        problem_ = FormatK(meta);
        return;
    }
    if (meta->t != KDict || meta->n < 2) return;
    K keys = dictKeys(meta), values = dictValues(meta);
    // The meta is a keyed table: the column names come from column c of the key table, and the
    // type letters, foreign keys and attributes from columns t, f and a of the value table.
    K c = column(keys, "c"), t = column(values, "t"), f = column(values, "f"), a = column(values, "a");
    if (!c || c->t != KSym) return;
    int64_t width = 0;
    for (int64_t i = 0; i < c->n; ++i) {
        columns_.append(symbolAt(c, i));
        // A missing or short type column gives '?' for that column.
        const QChar letter = t && t->t == KChar && i < t->n ? QChar::fromLatin1(kC(t)[i]) : QChar(u'?');
        types_.append(QString(letter));
        foreignKeys_.append(symbolAt(f, i));
        attributes_.append(symbolAt(a, i));
        width += KTypeLetterWidth(letter);
    }
    // A count of 0 leaves the size unset instead of storing 0.
    if (count > 0)
        memorySize_ = count * width;
    else if (count == -13)
        memorySize_ = -13;
}

// --- CQFunction -------------------------------------------------------------

QString CQFunction::Qualify(const QString &name, const QString &context) {
    QString n = name;
    // Worked example: "f" in context "ns" becomes ".ns.f". A name that already starts with '.'
    // ignores the context. Any dotted result gets a leading '.'.
    if (!n.startsWith(u'.') && !context.isEmpty()) n = context + u'.' + n;
    if (n.contains(u'.') && !n.startsWith(u'.')) n.prepend(u'.');
    return n;
}

CQFunction::CQFunction(QString name, QString ns, int functionType, K decomposition, const QString &freeParams,
                       const QString &nestedGlobals, const QString &symbolRefs, bool hidePureIndirects)
    : CQEntity(std::move(name), std::move(ns), functionType, -1, -1) {
    nestedGlobals_ = NormaliseNameList(nestedGlobals, Comma);
    symbolRefs_ = NormaliseNameList(symbolRefs, Comma);
    // A normalised list that came out as the empty-list text "()" counts as empty.
    if (nestedGlobals_ == QLatin1String("()")) nestedGlobals_.clear();
    if (symbolRefs_ == QLatin1String("()")) symbolRefs_.clear();

    // Decomposition items are read by position: 1 parameters, 2 locals, 3 globals led by a context
    // name, 4 body, 5 assigned name, 6 file, 7 line. Each is read only when the list is long
    // enough.
    const bool haveParts = decomposition && decomposition->t == KMixed && decomposition->n > 0;
    if (haveParts) {
        K *item = kK(decomposition);
        const int64_t n = decomposition->n;
        if (n > 1) {
            QString p = stripSpacesAndTicks(dropListForms(itemText(item[1])));
            p.replace(u'`', u';');
            if (p == QLatin1String("()")) p.clear();
            // Worked example: "`x`y" becomes "x`y", then "x;y", giving parameters "[x;y]" and a
            // signature of name + "[x;y]".
            if (!p.isEmpty()) parameters_ = u'[' + p + u']';
        }
        signature_ = name_ + parameters_;
        if (n > 2) {
            locals_ = NormaliseNameList(itemText(item[2]), Comma);
            if (locals_ == QLatin1String("()")) locals_.clear();
        }
        if (n > 3) {
            QString g = dropListForms(itemText(item[3]));
            // A leading single tick names the context. "`ns`a`b" gives context "ns" and globals
            // "a, b". "`ns" alone gives context "ns" and no globals. A leading double tick is not
            // treated as a context.
            if (!g.isEmpty() && !g.startsWith(QLatin1String("``")) && g.startsWith(u'`')) {
                const qsizetype next = g.indexOf(u'`', 1);
                if (next > 0) {
                    context_ = g.mid(1, next - 1);
                    g = g.mid(next + 1);
                } else {
                    context_ = g.mid(1);
                    g.clear();
                }
            }
            g = stripSpacesAndTicks(g);
            g.replace(u'`', Comma);
            if (g == QLatin1String("()")) g.clear();
            globals_ = g;
        }
        if (n >= 5 && item[4] && item[4]->t == KChar)
            body_ = itemText(item[4]);
        else if (n >= 5 && item[4] && item[4]->t == -KSym)
            body_ = itemText(item[4]);
        if (n > 7) {
            bool direct = false;
            // direct is overwritten by the file-name read, so only that read decides whether
            // escapes remain.
            assignedName_ = stringItem(item[5], &direct);
            fileName_ = stringItem(item[6], &direct);
            // Console text doubles backslashes; they are halved only when the name was not read
            // from raw bytes.
            if (!direct) fileName_.replace(QLatin1String("\\\\"), QLatin1String("\\"));
            fileLine_ = integerOf(item[7]);
        }
    }

    // Keeps a nested global only if its short form appears in the body text. The short form drops
    // a ".q." prefix or the function's own ".context." prefix. Example: in context "ns", ".ns.f"
    // is kept when the body contains "f". This uses the body as read, before the rewrites below.
    if (hidePureIndirects && !nestedGlobals_.isEmpty()) {
        QStringList kept;
        const QStringList names = SplitNames(nestedGlobals_);
        for (const QString &raw : names) {
            const QString name = stripEnds(raw, u"`, ");
            if (name.isEmpty()) continue;
            QString key = name;
            if (key.startsWith(QLatin1String(".q."))) key.remove(0, 3);
            if (!context_.isEmpty()) {
                const QString own = u'.' + context_ + u'.';
                if (key.startsWith(own)) key.remove(0, own.size());
            }
            if (body_.contains(key)) kept.append(name);
        }
        nestedGlobals_ = kept.join(Comma);
    }

    // Drops the tick from a leading "`code" so the body reads "code".
    if (body_.startsWith(QLatin1String("`code"))) body_.remove(0, 1);

    if (functionType != KLambda) {
        K parts = haveParts ? kK(decomposition)[0] : nullptr;
        if (functionType == KProjection) {
            // For a projection the stored body is the projected function, and the body is rebuilt
            // from the decomposition. Without a body it is named "code".
            projectedLambda_ = body_.isEmpty() ? QStringLiteral("code") : body_;
            const QString free = dropListForms(freeParams);
            // A free-parameter list of a lone tick means no free parameters, so the signature is
            // the bare name.
            if (free == QLatin1String("`")) {
                parameters_.clear();
                signature_ = name_;
            } else {
                QString p = stripSpacesAndTicks(free);
                p.replace(u'`', u';');
                parameters_ = p.isEmpty() ? QString() : u'[' + p + u']';
                signature_ = name_ + parameters_;
            }
            body_.clear();
            if (parts && parts->t == KMixed && parts->n > 0) {
                body_ = FunctionText(kK(parts)[0]);
                if (body_ == QLatin1String("()")) body_ = QStringLiteral("code");
                // Worked example: parts [f, 1, ::] give arguments "1;", so the body becomes
                // FunctionText(f) + "[1;]".
                const QString args = argumentsText(parts);
                if (!args.isEmpty()) {
                    projectedArgs_ = u'[' + args + u']';
                    body_ += projectedArgs_;
                }
            } else if (parts && parts->t == -KSym) {
                body_ = QStringLiteral("code");
            }
        } else if (functionType == KComposition) {
            body_.clear();
            if (parts && parts->t == KMixed && parts->n > 0) {
                body_ = FunctionText(kK(parts)[0]);
                for (int64_t i = 1; i < parts->n; ++i) {
                    const QString a = FunctionText(kK(parts)[i]);
                    if (!isIdentityText(a)) body_ += a;
                    body_ += u';';
                }
                // The trailing ';' is chopped only when there were parts after the first; a
                // single-part list keeps its text unchanged.
                if (parts->n > 1) body_.chop(1);
            } else if (parts) {
                body_ = FunctionText(parts);
            }
        } else if (functionType >= KEach && functionType <= KEachLeft) {
            // The glyph is chosen by functionType - KEach, so the codes from KEach to KEachLeft
            // must be six consecutive values in this glyph order.
            static const char *const glyphs[] = {"'", "/", "\\", "':", "/:", "\\:"};
            projectedLambda_ = body_.isEmpty() ? QStringLiteral("code") : body_;
            body_.clear();
            if (parts) body_ = FunctionText(parts) + QLatin1String(glyphs[functionType - KEach]);
        }
    }
    // Repeated because a rebuilt body can start with "`code" again.
    if (body_.startsWith(QLatin1String("`code"))) body_.remove(0, 1);
}

// --- CQUnresolved -----------------------------------------------------------

CQUnresolved::CQUnresolved(const QString &fullName) : CQEntity(fullName, QString(), KLong, -1, -1) {}

} // namespace tolvex
