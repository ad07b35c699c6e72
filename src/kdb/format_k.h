// K values as text: the one-line, q-like text of the console, of grid cells
// and of every message that quotes a server value. Also the small vocabulary
// of type names, type letters, attribute names and byte sizes.
#pragma once

#include "kdb/core/k.h"
#include "kdb/render_settings.h"

#include <QChar>
#include <QString>

#include <cstdint>

namespace tolvex {

// How FormatK renders a value.
struct FormatOptions {
    // -1 renders the whole value; i >= 0 renders only item i of a list or
    // vector, without type decoration (grid cells).
    int64_t element = -1;
    // Set only for the console's text of a query result.
    bool console = false;
    // Character limit: 0 none; the text is cut after the item that first
    // exceeds it and ends in "..."; negative gives "".
    int64_t limit = 0;
    // The depth of the value's parent: -1 for a value of its own (its depth
    // is one more; past 1000 levels the text ends in "!Too Deep>1000!").
    int parentDepth = -1;
    // Lambdas as their source text ("{x+1}") rather than a type marker;
    // always so in the console's text.
    bool lambdaSource = false;
};

// Renders x, e.g. FormatK(x), FormatK(x, {.element = row}) or
// FormatK(x, {.console = true, .limit = n}). Reads the render settings
// (render_settings.h) on every call. Never fails on a well-formed value; a
// null pointer gives "".
QString FormatK(kdb::K x, const FormatOptions &options = {});

// Appends what FormatK(x, {.element = i, .limit = limit}) gives, rendered
// with the settings given rather than the current ones: exports and copies
// take the settings once and append cell after cell to one text, with no
// allocation per cell for simple vectors.
void AppendElementText(QString &out, kdb::K x, int64_t i, int64_t limit, const RenderSettings &s);

// "long", "float (Scalar)" for -9, "enumerated" for types without a name.
QString KTypeName(int type);
// "j" for 7; empty for types without a letter (mixed lists, tables, ...).
QString KTypeLetter(int type);
// "grouped", "parted", "sorted" or "unique" for g, p, s, u; otherwise empty.
QString KAttributeName(QChar attribute);
// "Unknown" (negative), "512 bytes", "~1.5KB", "~12.346MB", ... up to "YB".
QString FormatByteSize(int64_t bytes);

} // namespace tolvex
