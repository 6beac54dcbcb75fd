#pragma once

// Windows-1252 at the edges: the screen and the terminal speak UTF-8.

#include "bytes.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace kasse {

std::string Cp1252ToUtf8(std::string_view text);
// Characters that Windows-1252 cannot hold become "?".
Cp1252 Utf8ToCp1252(std::string_view text);

// Every character Windows-1252 holds maps exactly; others get the nearest plain letter
// (Polish "ł" gives "l", "Ż" gives "Z") or "?". Each broken UTF-8 sequence gives one "?".
Cp1252 Utf8ToCp1252BestFit(std::string_view utf8);

struct Utf8Unit
{
    char32_t codePoint = 0;
    std::size_t length = 1; // bytes taken, also for a broken sequence
    bool valid = false;
};

// The character at `pos` (< text.size()). A broken sequence takes its longest start that
// could still have become valid (at least one byte), so that each one is replaced once.
Utf8Unit DecodeUtf8At(std::string_view text, std::size_t pos);

// Well-formed UTF-8: no stray or missing continuation bytes, no overlong forms, no
// surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text);

// A message of the libraries for the screen or the terminal. Messages are Windows-1252
// like every text of the register, but may quote a file name, which the system gives as
// UTF-8: well-formed UTF-8 stays as it is, anything else is converted from Windows-1252.
std::string MessageToUtf8(std::string_view message);

} // namespace kasse
