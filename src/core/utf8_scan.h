#pragma once

// Text meant to be UTF-8, one character at a time, for the outputs that must show every
// character safely: JSON, the web page and the terminal. Broken sequences and control
// characters (C0, DEL and C1) are told apart here, so that each output can show them its
// own way.

#include <cstddef>
#include <string>
#include <string_view>

namespace kasse {

struct Utf8Char
{
    std::size_t length = 1; // bytes taken; 1 for a byte that starts no character
    char32_t codePoint = 0;
    bool valid = false;
};

// The character at `pos` (< text.size()). A broken sequence takes one byte.
Utf8Char Utf8CharAt(std::string_view text, std::size_t pos);

// U+0000..U+001F, U+007F and U+0080..U+009F.
bool IsControlCharacter(char32_t c);

// "\u001b" for ESC: the form JSON uses, shown the same way on the page.
std::string ControlEscape(char32_t c);

// U+FFFD, for a byte that starts no character.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

} // namespace kasse
