// K values as the q console shows them: tables as rows under a header,
// dictionaries as "key| value" lines, general lists one item a line,
// functions as their source text. The console's alternative to FormatK's
// one-line form; the text is made only as far as the limit.
#pragma once

#include "kdb/core/k.h"

#include <QString>

#include <cstdint>

namespace tolvex {

// The q console text of x, at most about limit characters (0: no limit):
// past the limit the rows stop and a last line ".." says more follow, and
// *cut is set. Atoms, simple vectors and errors are FormatK's console text;
// lambdas, projections and compositions are FunctionText's. A null pointer
// gives "".
QString FormatQConsole(kdb::K x, int64_t limit, bool *cut = nullptr);

} // namespace tolvex
