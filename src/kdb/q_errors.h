// Plain-English explanations of q error names ("type" -> "wrong type").
#pragma once

#include <QString>

namespace tolvex {

// The explanation of a q error name, as the console shows it after the
// error. Names are matched exactly and case-sensitively; an unknown name
// gives a generic text, so the result is never empty.
QString ExplainQError(const QString &name);

} // namespace tolvex
