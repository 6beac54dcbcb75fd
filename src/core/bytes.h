#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kasse {

using Bytes = std::vector<std::uint8_t>;

// Windows-1252 text held byte for byte; the euro sign is 0x80.
using Cp1252 = std::string;

inline constexpr char kEuroSign = '\x80';

inline Bytes ToBytes(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

} // namespace kasse
