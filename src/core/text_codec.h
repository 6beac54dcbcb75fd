#pragma once

// Windows-1252 at the edges: the screen and the terminal speak UTF-8.

#include "bytes.h"

#include <string>
#include <string_view>

namespace kasse {

std::string Cp1252ToUtf8(std::string_view text);
// Characters that Windows-1252 cannot hold become "?".
Cp1252 Utf8ToCp1252(std::string_view text);

} // namespace kasse
