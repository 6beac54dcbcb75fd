#pragma once

// Hex text of bytes, made only where people read or type it: the card and function
// monitors and the debug editor. The byte forms of core (BytesToHex "012C",
// BytesToHexText "01 2C ") serve the journal and the monitors' byte lines.

#include "core/bytes.h"
#include "core/numbers.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace kasse {

// "12 34 90 00": upper case, one blank between bytes, none at the end.
std::string SpacedHex(const Bytes& bytes);
// `value` as `width` upper-case digits (the low ones).
std::string HexDigits(std::size_t value, int width);

// Typed hex: digits are taken in pairs; a blank ends a pending single digit, which then
// makes a byte of its own. Characters that are not hex digits count as 0.
Bytes ParseHexText(std::string_view text);
std::string RemoveBlanks(std::string_view text);

} // namespace kasse
