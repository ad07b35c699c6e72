#pragma once

#include <QString>
#include <cstdint>

namespace tolvex {

// Roundtrip text: "007ms" below a second; "00:01.000", "01:01:01.000" from a
// second on (hours counted within a day, a leading "00:" dropped).
QString FormatRoundtrip(int64_t ms);

} // namespace tolvex
