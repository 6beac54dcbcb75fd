#pragma once

// Identifiers in the module's records: the operator of a sale and the module's own name
// (tpId). One character class for them all, printable ASCII without the blank ("!" to
// "~"): what is left of a text once blanks, control characters and DEL are removed, as
// NormalizeIdent removes them.

#include "core/bytes.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace kasse {

inline constexpr std::size_t kIdentifierLength = 16;

constexpr bool IsIdentifierChar(unsigned char c)
{
    return c >= 0x21 && c <= 0x7E;
}

// One to kIdentifierLength characters of the class.
bool IsIdentifier(std::string_view text);
bool IsIdentifier(const Bytes& value);

// Identifier form of names, units and operators: lower case a-z, digits and "#" (for
// every other character of the class and every byte from 0x80), at most 16 characters.
std::string NormalizeIdent(std::string_view text);

// One character a byte, unconverted: identifiers in answers.
std::string BytesToChars(const Bytes& bytes);

} // namespace kasse
