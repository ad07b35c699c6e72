/*
 * Holds a fixed table of q's .z, .h and .Q names with short descriptions and answers lookups by
 * exact full name. The rows are turned into BuiltinEntry views once, on first use. find rejects
 * names that cannot be in the table and then scans the rows in order. DescribeBuiltin and
 * HasBuiltinDescription look names up through find, and BuiltinEntries hands out the whole table.
 */
#include "explorer/builtins.h"

#include <iterator>

namespace tolvex {
namespace {

// A full name and its description, both string literals, so views into them stay valid for the
// whole run; some descriptions are empty.
struct Row {
    const char16_t *name;
    const char16_t *description;
};

// Rows stay in this order, unsorted: lookups scan them linearly and BuiltinEntries returns them as
// listed. Names are case-sensitive, so ".Q.pd" and ".Q.PD" are separate rows.
constexpr Row Rows[] = {
    {u".z.ac", u"Handler: auth from cookie"},
    {u".z.bm", u"Handler: bad message"},
    {u".z.e", u"TLS connection status"},
    {u".z.ex", u"failed primitive"},
    {u".z.ey", u"arg to failed primitive"},
    {u".z.exit", u"Handler: action on exit"},
    {u".z.pc", u"Handler: close"},
    {u".z.pg", u"Handler: get"},
    {u".z.ph", u"Handler: http get"},
    {u".z.pi", u"Handler: input"},
    {u".z.pd", u"Handler: peach handles"},
    {u".z.po", u"Handler: open"},
    {u".z.pp", u"Handler: http post"},
    {u".z.pq", u"Handler: qcon"},
    {u".z.pm", u"Handler: HTTP Options"},
    {u".z.ps", u"Handler: set"},
    {u".z.pw", u"Handler: validate user"},
    {u".z.vs", u"Handler: value set"},
    {u".z.ts", u"Handler: timer"},
    {u".z.wo", u"Handler: websocket open"},
    {u".z.wc", u"Handler: websocket close"},
    {u".z.ws", u"Handler: websockets"},
    {u".z.s", u"Lambda: self"},
    {u".z.a", u"IP address"},
    {u".z.b", u"dependencies"},
    {u".z.f", u"file"},
    {u".z.H", u"active sockets"},
    {u".z.h", u"host"},
    {u".z.i", u"PID"},
    {u".z.k", u"release date"},
    {u".z.K", u"version"},
    {u".z.l", u"license"},
    {u".z.o", u"OS version"},
    {u".z.q", u"quiet mode"},
    {u".z.r", u"blocked"},
    {u".z.u", u"userid"},
    {u".z.w", u"handle"},
    {u".z.W", u"handles"},
    {u".z.x", u"argv"},
    {u".z.X", u"raw cmdline"},
    {u".z.n", u"timespan GMT"},
    {u".z.N", u"timespan Local"},
    {u".z.p", u"timestamp GMT"},
    {u".z.P", u"timestamp Local"},
    {u".z.z", u"datetime GMT"},
    {u".z.Z", u"datetime Local"},
    {u".z.t", u"time GMT"},
    {u".z.T", u"time Local"},
    {u".z.d", u"date GMT"},
    {u".z.D", u"date Local"},
    {u".z.c", u"physical core count"},
    {u".z.zd", u"zip defaults"},
    {u".h.xt", u"JSON"},
    {u".h.ty", u"MIME types"},
    {u".h.br", u"linebreak"},
    {u".h.c0", u"webcolor"},
    {u".h.c1", u"webcolor"},
    {u".h.cd", u"CSV from data"},
    {u".h.code", u""},
    {u".h.data", u""},
    {u".h.ed", u"Excel from data"},
    {u".h.edsn", u""},
    {u".h.fram", u"frame"},
    {u".h.ha", u"anchor"},
    {u".h.hb", u"anchor target"},
    {u".h.hc", u"escape lt"},
    {u".h.he", u"HTTP 400"},
    {u".h.hn", u"HTTP error"},
    {u".h.hp", u"HTTP response"},
    {u".h.hr", u"horizontal rule"},
    {u".h.ht", u"Marqdown to HTML"},
    {u".h.hta", u"start tag"},
    {u".h.htac", u"element"},
    {u".h.htc", u"element"},
    {u".h.html", u"document"},
    {u".h.http", u"hyperlinks"},
    {u".h.hu", u"URI escape"},
    {u".h.hug", u"URI map"},
    {u".h.hy", u"HTTP response"},
    {u".h.iso8601", u"ISO timestamp"},
    {u".h.jx", u"table"},
    {u".h.logo", u"Kx logo"},
    {u".h.nbr", u"no break"},
    {u".h.pre", u"pre"},
    {u".h.sa", u"style"},
    {u".h.sb", u"style"},
    {u".h.sc", u"URI-safe"},
    {u".h.td", u"TSV"},
    {u".h.text", u"paragraphs"},
    {u".h.tx", u"filetypes"},
    {u".h.uh", u"URI unescape"},
    {u".h.xd", u"XML"},
    {u".h.xmp", u"xmp"},
    {u".h.xs", u"XML escape"},
    {u".Q.addmonths", u""},
    {u".Q.addr", u"IP Address"},
    {u".Q.bv", u"build vp"},
    {u".Q.chk", u"fill HDB"},
    {u".Q.cn", u"count partitioned table"},
    {u".Q.D", u"partitions"},
    {u".Q.dd", u"join symbols"},
    {u".Q.def", u""},
    {u".Q.dpft", u"save table"},
    {u".Q.dsftg", u"load process save"},
    {u".Q.en", u"enumerate varchar cols"},
    {u".Q.f", u"format"},
    {u".Q.fc", u"parallel on cut"},
    {u".Q.ff", u"append columns"},
    {u".Q.fk", u"foreign key"},
    {u".Q.fmt", u"format"},
    {u".Q.fps", u"streaming algorithm"},
    {u".Q.fs", u"streaming algorithm"},
    {u".Q.fsn", u"streaming algorithm"},
    {u".Q.ft", u"apply simple"},
    {u".Q.fu", u"apply unique"},
    {u".Q.gc", u"garbage collect"},
    {u".Q.hdpf", u"save tables"},
    {u".Q.hg", u"HTTP get"},
    {u".Q.host", u"hostname"},
    {u".Q.hp", u"HTTP post"},
    {u".Q.id", u"purge"},
    {u".Q.ind", u"partitioned index"},
    {u".Q.j10", u"encode binhex"},
    {u".Q.j12", u"encode base64"},
    {u".Q.k", u"version"},
    {u".Q.l", u"load"},
    {u".Q.M", u"long infinity"},
    {u".Q.MAP", u"maps partitions"},
    {u".Q.opt", u"command parameters"},
    {u".Q.P", u"segments"},
    {u".Q.par", u"locate partition"},
    {u".Q.pf", u"partition type"},
    {u".Q.pn", u"partition count"},
    {u".Q.pd", u"modified partition locations"},
    {u".Q.PD", u"partition locations"},
    {u".Q.pt", u"partitioned tables"},
    {u".Q.pv", u"modified partition values"},
    {u".Q.PV", u"partition values"},
    {u".Q.qp", u"is partitioned"},
    {u".Q.qt", u"is table"},
    {u".Q.res", u"k words"},
    {u".Q.s", u"plain text"},
    {u".Q.ty", u"type"},
    {u".Q.u", u"date based"},
    {u".Q.V", u"table to dict"},
    {u".Q.v", u"value"},
    {u".Q.view", u"subview"},
    {u".Q.vp", u"missing partitions"},
    {u".Q.w", u"memory stats"},
    {u".Q.x10", u"decode binhex"},
    {u".Q.x12", u"decode base64"},
    {u".Q.x", u"non-command parameters"},
    {u".Q.Xf", u"create file"},
};
// Pins the row count, so adding or removing a row also means updating this number.
static_assert(std::size(Rows) == 153, "153 built-in names");

// Builds the BuiltinEntry array on the first call, initialised once under the language's rules for
// function-local statics, and returns its first element; the array lives until the program exits.
// The struct wrapper is there because a lambda cannot return a plain array by value.
const BuiltinEntry *entries() {
    static const auto table = [] {
        struct Table {
            BuiltinEntry e[std::size(Rows)];
        } t{};
        for (size_t i = 0; i < std::size(Rows); ++i)
            t.e[i] = {QStringView(Rows[i].name), QStringView(Rows[i].description)};
        return t;
    }();
    return table.e;
}

// Returns a pointer into the table or null, by exact case-sensitive match; the first matching row
// is the one returned.
const BuiltinEntry *find(QStringView fullName) {
    // Every entry starts with ".z.", ".h." or ".Q."; anything else is
    // answered without a scan.
    if (fullName.size() < 4 || fullName[0] != u'.' || fullName[2] != u'.') return nullptr;
    const BuiltinEntry *e = entries();
    for (size_t i = 0; i < std::size(Rows); ++i) {
        if (e[i].name == fullName) return &e[i];
    }
    return nullptr;
}

} // namespace

// Unknown names give an empty string, and so do rows whose description is empty;
// HasBuiltinDescription tells the two apart from a described name.
QString DescribeBuiltin(QStringView fullName) {
    const BuiltinEntry *e = find(fullName);
    return e ? e->description.toString() : QString();
}

// True only for a known name whose description has text.
bool HasBuiltinDescription(QStringView fullName) {
    const BuiltinEntry *e = find(fullName);
    return e && !e->description.isEmpty();
}

// A view over all 153 rows in table order, valid for the life of the program.
std::span<const BuiltinEntry> BuiltinEntries() {
    return {entries(), std::size(Rows)};
}

} // namespace tolvex
