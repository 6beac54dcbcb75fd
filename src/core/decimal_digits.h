#pragma once

// Plain decimal numbers from outside (URLs, HTTP heads, journal fields): digits only, no
// sign, no blanks, at most `maxDigits` of them (15 fit 64 bits with room to spare).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kasse {

inline std::optional<std::uint64_t> DecimalDigits(std::string_view text, std::size_t maxDigits)
{
    if (text.empty() || text.size() > maxDigits || maxDigits > 19)
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

inline std::optional<std::uint64_t> DecimalDigits(const std::optional<std::string>& text,
                                                  std::size_t maxDigits)
{
    return text ? DecimalDigits(std::string_view(*text), maxDigits) : std::nullopt;
}

} // namespace kasse
