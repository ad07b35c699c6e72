// The 39 named colour elements of the colour schema. An element's name is
// its settings key and its name in schema files.
#pragma once

#include <cstdint>

namespace tolvex {

enum ColorElement : int {
    ceBackground = 0,
    ceBracketsBackground,
    ceBracketsContentBackground,
    ceMarkedTextBackground,
    ceDefault,
    ceWhitespace,
    ceOperator,
    ceComment,
    ceString,
    ceSystem,
    ceCommand,
    ceInteger,
    ceShort,
    ceLong,
    ceByte,
    ceReal,
    ceFloat,
    ceBoolean,
    ceSymbol,
    ceIdentifier,
    ceKeyword,
    ceTime,
    ceMonth,
    ceSecond,
    ceMinute,
    ceDate,
    ceDatetime,
    ceTimespan,
    ceTimestamp,
    ceParseError,
    ceOddRowsBackground,
    ceEvenRowsBackground,
    ceKeyOddRowsBackground,
    ceKeyEvenRowsBackground,
    ceBreakpointBackground,
    ceCurrentLineBackground,
    ceChangedValue,
    ceInactiveWatch,
    ceUndefinedErrorWatch,
    ColorElementCount
};

// Colour values as stored: red in the low byte, then green, then blue
// (0x00BBGGRR).
using ColorRef = std::uint32_t;
constexpr ColorRef Rgb(int r, int g, int b) {
    return ColorRef(r & 0xff) | (ColorRef(g & 0xff) << 8) | (ColorRef(b & 0xff) << 16);
}
constexpr int RedOf(ColorRef c) {
    return int(c & 0xff);
}
constexpr int GreenOf(ColorRef c) {
    return int((c >> 8) & 0xff);
}
constexpr int BlueOf(ColorRef c) {
    return int((c >> 16) & 0xff);
}

// Element name as in the settings and schema files ("Parse Error", ...).
const char *ColorElementName(int element);
// Factory default of an element.
ColorRef ColorElementDefault(int element);

} // namespace tolvex
