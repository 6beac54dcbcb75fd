#pragma once

// RFC 4648 encodings with the standard alphabets and "=" padding, and Base64 read
// back strictly.

#include "bytes.h"
#include "result.h"

#include <string>
#include <string_view>

namespace kasse {

std::string Base64Encode(const Bytes& bytes);
std::string Base32Encode(const Bytes& bytes);

enum class Base64Alphabet
{
    Standard, // "+" and "/", as the journal writes it
    Either,   // also the URL-safe "-" and "_", as a receipt's URL carries it
};

// "=" padding to whole groups of four, no blanks, zero bits under the padding. A text
// cut short or changed fails with the position of the first character that does not fit.
Result<Bytes> Base64DecodeStrict(std::string_view text, Base64Alphabet alphabet = Base64Alphabet::Standard);

} // namespace kasse
