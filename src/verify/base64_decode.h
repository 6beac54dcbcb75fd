#pragma once

// Base64 of RFC 4648 read back strictly: "=" padding to whole groups of four, no blanks,
// zero bits under the padding. A text cut short or changed fails with the position of
// the first character that does not fit.

#include "core/bytes.h"
#include "core/result.h"

#include <string_view>

namespace kasse {

enum class Base64Alphabet
{
    Standard, // "+" and "/", as the journal writes it
    Either,   // also the URL-safe "-" and "_", as a receipt's URL carries it
};

Result<Bytes> Base64DecodeStrict(std::string_view text, Base64Alphabet alphabet = Base64Alphabet::Standard);

} // namespace kasse
