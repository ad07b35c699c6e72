// The q text of a function value, for anything that shows a function to a
// user as source: the explorer's entities, Get source and the debugger.
// FormatK has no text for a lambda (it gives a "!TYPE:100!" marker); this
// gives the lambda's own source, and for projections, compositions and
// functions derived by an iterator the text of their parts, lambdas shown
// by their source.
#pragma once

#include "kdb/core/k.h"

#include <QString>

namespace tolvex {

// A lambda (100): its source text as the server keeps it ("{[x;y] x+y}").
// A projection (104): the projected function's text followed by its
// arguments in brackets ("{x+y}[1;]"; an elided argument is empty), in
// parentheses when the function is enlist. A composition (105): the texts of
// its parts run together. A derived function (106..111): the text of the
// function it derives from followed by the iterator's glyph ("{x+1}'").
// Anything else: its FormatK text. A null pointer gives "".
QString FunctionText(kdb::K x);

// True for the types that FunctionText renders itself (100, 104..111).
bool IsComposedFunction(int type);

} // namespace tolvex
