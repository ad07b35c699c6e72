/*
 * Explains q error names by scanning a fixed compile-time table of name and explanation pairs,
 * kept as UTF-16 literals so each converts straight into a QString. ExplainQError walks the table
 * in order and returns the explanation of the first row whose name equals the given text exactly.
 * A name not in the table gets one of two generic texts, chosen by whether it contains a space, so
 * every call returns some text. The static_assert ties the table to a fixed row count, so any edit
 * to the rows must also update that number.
 */
#include "kdb/q_errors.h"

#include <QStringView>

#include <iterator>

namespace tolvex {
namespace {

// One table entry: both pointers refer to static u"" literals that live for the whole program, so
// nothing is copied or freed.
struct Row {
    // The error name as q reports it, matched whole and case-sensitively. Names may contain spaces
    // and punctuation, such as "dup names for cols/groups" or a lone quote character.
    const char16_t *name;
    // The explanation may contain a newline (as the "close" row does) and characters outside
    // ASCII. It is returned as a new QString each time it is found.
    const char16_t *explanation;
};

// Looked up in order; the first row with an equal name wins, so the later
// rows for "Q7" and "Mlim" are never reached.
// \u00A0 no-break space, \u2013 en dash, \u2019 right single quotation mark,
// \u2265 greater-than or equal to.
constexpr Row Rows[] = {
    {u"'", u"error while parsing expression (invalid syntax)"},
    {u"Q7", u"nyi op on file nested array"},
    {u"Mlim", u"more than 999 nested columns in splayed tables"},
    {u"[", u"opening [ without matching closing ] "},
    {u"]", u"closing ] without matching opening [ "},
    {u"(", u"opening ( without matching closing ) "},
    {u")", u"closing ) without matching opening ( "},
    {u"{", u"opening { without matching closing } "},
    {u"}", u"closing } without matching opening { "},
    {u"\"", u"opening \" without matching closing \" "},
    {u"arch", u"attempt to load file of wrong endian format"},
    {u"access", u"attempt to read files above directory, run system commands or failed usr/pwd"},
    {u"accp", u"tried to accept an incoming tcp/ip connection but failed to do so"},
    {u"adict", u"blocked assignment ('nyi)"},
    {u"snd", u"outgoing tcp/ip stream stopped (receiving party closed the socket)"},
    {u"rcv", u"incoming tcp/ip stream stopped (sending party closed the socket)"},
    {u"assign", u"attempt to redefine a reserved word"},
    {u"badtail", u"incomplete transaction at end of file, get good (count;length) with -11!(-2;`:file)"},
    {u"bad lambda", u"lambda that this process cannot take (usually sent from an incompatible q version)"},
    {u"binary mismatch", u"wrong process for code profiler"},
    {u"branch", u"a branch (if;do;while;$[.;.;.]) more than 255 byte codes away"},
    {u"can't", u"only commercially licensed kdb+ instances can encrypt code in a script"},
    {u"cast", u"value not in enumeration"},
    {u"char", u"invalid character"},
    {u"close",
     u"(1) content-length header missing from HTTP response\n(2) handle: n \u2013 handle was closed by the "
     u"remote while a msg was expected"},
    {u"con", u"qcon client is not supported when kdb+ is in multithreaded input mode"},
    {u"conn", u"too many incoming connections (1022 max)"},
    {u"cond", u"even number of arguments to $"},
    {u"Could not initialize ssl", u"(-26!)[] found SSL/TLS not enabled"},
    {u"constants", u"too many constants (max 96)"},
    {u"cores", u"the license is for fewer cores than available"},
    {u"cpu", u"the license is for fewer CPUs than available"},
    {u"d8", u"the log had a partial transaction at the end but q couldn\u2019t truncate the file"},
    {u"decompression error at block [b] in", u"error signalled by underlying decompression routine"},
    {u"domain", u"out of domain"},
    {u"dup", u"duplicate column in table (since V3.6\u00A02019.02.19)"},
    {u"dup names for cols/groups", u"name collision (since V4.0\u00A02020.03.17)"},
    {u"elim", u"too many enumerations (max: 57)"},
    {u"empty", u"the paths listed in par.txt do not contain any partitions"},
    {u"enable secondary threads via cmd line -s only",
     u"command line enabled processes for parallel processing"},
    {u"encryption lib unavailable", u"failed to load OpenSSL libraries"},
    {u"expected response", u"one-shot request did not receive response"},
    {u"Failed to load TLS certificates", u"started kdb+ with -E 1 or -E 2 but without SSL/TLS enabled"},
    {u"exp", u"exponent out of range (usually exp or xexp overflowed)"},
    {u"from", u"badly formed select statement"},
    {u"glim", u"`g# limit (99 prior to V3.2, now unlimited) exceeded"},
    {u"hop", u"request to hopen a handle fails; includes message from OS"},
    {u"hwr", u"handle write error, can't write inside a peach"},
    {u"IJS", u"key type is not supported"},
    {u"globals", u"too many global variables"},
    {u"host", u"unlicensed host"},
    {u"insert", u"attempt to insert a record with an existing key into a keyed table"},
    {u"k4.lic", u"k4.lic file not found, check QHOME/QLIC"},
    {u"length", u"incompatible lengths"},
    {u"limit", u"tried to generate a list longer than 2^40-1, or serialized object is >\u00A01\u00A0TB "
               u"(2\u00A0GB until V3.4), or reading a file of size >\u00A02\u00A0GB"},
    {u"locals", u"too many local variables"},
    {u"loop", u"dependency or transitive closure loop"},
    {u"load", u"not a data file, or a file of the wrong format"},
    {u"main thread only", u"not executed on main thread"},
    {u"mismatch", u"columns that can\u2019t be aligned for R,R or K,K"},
    {u"Mlim", u"too many nested columns in splayed tables"},
    {u"mq", u"multi-threading not allowed"},
    {u"name too long", u"filepath \u2265100 chars (until V3.6\u00A02018.09.26)"},
    {u"need zlib to compress", u"zlib not available"},
    {u"noamend", u"cannot change global state from within an amend"},
    {u"no append to zipped enums", u"cannot append to zipped enum (from V3.0)"},
    {u"no `g#", u"a thread other than the main q thread has attempted to add a group attribute to a vector"},
    {u"noupdate", u"updates blocked by the -b cmd line arg, or reval code or a thread other than the main "
                  u"thread has attempted to update a global variable when in peach-wrapped code"},
    {u"nosocket", u"can only open or use sockets in main thread"},
    {u"nyi", u"not yet implemented"},
    {u"os", u"operating system error or license error"},
    {u"par", u"unsupported operation on a partitioned table or component thereof"},
    {u"params", u"too many parameters (8 max)"},
    {u"parse", u"invalid syntax"},
    {u"part", u"something wrong with the partitions in the HDB; or med applied over partitions or segments"},
    {u"path too long", u"path \u2265255 chars (100 before V3.6\u00A02018.09.26)"},
    {u"pl", u"peach can't handle parallel lambdas (V2.3 only)"},
    {u"PKCS5_PBKDF2_HMAC", u"library invocation failed"},
    {u"pwuid", u"OS is missing libraries for getpwuid (most likely 32-bit app on 64-bit OS)"},
    {u"Q7", u"nyi op on file nested array"},
    {u"rank", u"invalid rank or valence (usually attempt to call a function with more parameters than it "
              u"accepts)"},
    {u"rb", u"encountered a problem while doing a blocking read"},
    {u"restricted", u"in a kdb+ process which was started with -b cmd line, or reval code, or a handler "
                    u"reset with \\x while the process uses an authentication file"},
    {u"s-fail", u"invalid attempt to set sorted attribute"},
    {u"splay", u"nyi op on splayed table"},
    {u"srv", u"attempt to use client-only license in server mode"},
    {u"stack", u"ran out of stack space (usually recursion went wild)"},
    {u"step", u"attempt to upsert a step dictionary in place"},
    {u"stop", u"User interrupt(ctrl-c) or time limit (-T) (usually query is too heavy for timeout defined "
              u"on the instance)"},
    {u"stype", u"invalid type used to signal"},
    {u"sys", u"using system call from thread other than main thread"},
    {u"threadview", u"trying to calc a view in a thread other than main thread"},
    {u"type", u"wrong type"},
    {u"timeout", u"request to hopen a handle fails on a timeout; includes message from OS"},
    {u"TLS not enabled", u"received a TLS connection request, but kdb+ not started with -E 1 or -E 2"},
    {u"too many syms", u"kdb+ currently allows for about 1.4B interned symbols in the pool"},
    {u"trunc", u"the log had a partial transaction at the end but q couldn't truncate the file"},
    {u"type/attr error amending file", u"direct update on disk for this type or attribute is not allowed"},
    {u"u-fail", u"invalid attempt to set unique or parted attribute"},
    {u"upd", u"function upd is undefined (sometimes encountered during -11!`:logfile) or license error"},
    {u"user", u"unlicensed user"},
    {u"unmappable", u"when saving partitioned data each column must be mappable"},
    {u"unrecognized key format", u"failed to parse the key file of the TLS certificate"},
    {u"utf8", u"the websocket requires that text is UTF-8 encoded"},
    {u"value", u"no value"},
    {u"vd1", u"attempted multithread update"},
    {u"view", u"trying to re-assign a view to something else"},
    {u"wha", u"invalid system date"},
    {u"wsfull", u"malloc failed. ran out of swap (or addressability on 32bit). or hit -w limit."},
    {u"wsm", u"alias for nyi for wsum prior to V3.2"},
};
// Stops the build if a row is added or removed without changing this count. The count includes the
// repeated "Q7" and "Mlim" rows, so removing one of them also means lowering the number.
static_assert(std::size(Rows) == 110, "the error table has 110 rows");

} // namespace

// Cost grows with the table: at most 110 comparisons per call, one per row, before falling back to
// a generic text.
QString ExplainQError(const QString &name) {
    // Order matters: the scan stops at the first equal name, so a name that appears twice always
    // gets its earlier explanation.
    for (const Row &row : Rows) {
        // QStringView reads the literal up to its terminating null and compares UTF-16 code units
        // exactly. For example, "type" returns "wrong type", but "Type" matches no row and falls
        // through to the generic texts below.
        if (QStringView(row.name) == name) return QString::fromUtf16(row.explanation);
    }
    // A text with a space cannot be the name of a q variable, so it is taken as something user
    // code signalled. For example, 'bad input' gives "user-defined signal".
    if (name.contains(u' ')) return QStringLiteral("user-defined signal");
    // A single-word name that is not in the table is treated as a variable used before assignment,
    // with the name put in place of %1. For example, "foo" gives "attempt to use variable foo
    // without defining/assigning first (or user-defined signal)".
    return QStringLiteral(
               "attempt to use variable %1 without defining/assigning first (or user-defined signal)")
        .arg(name);
}

} // namespace tolvex
