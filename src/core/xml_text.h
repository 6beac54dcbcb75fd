#pragma once

#include <string>
#include <string_view>

namespace kasse {

// "&", "<" and ">" as entity references, for text placed between tags.
std::string XmlEscape(std::string_view text);

} // namespace kasse
