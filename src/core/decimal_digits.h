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

// A module's number (tpIdNo) of a journal: up to 4294967295. Versions before the number was
// read unsigned everywhere wrote numbers from 2^31 up as negative ("-1" for 4294967295) in
// reports and zemParams; those read as the number they stand for.
inline std::optional<std::uint32_t> ModuleNumber(std::string_view text)
{
    const bool negative = !text.empty() && text[0] == '-';
    const auto value = DecimalDigits(negative ? text.substr(1) : text, 10);
    if (!value || (negative ? *value == 0 || *value > 0x80000000ull : *value > 0xFFFFFFFFull))
        return std::nullopt;
    return static_cast<std::uint32_t>(negative ? 0x100000000ull - *value : *value);
}

inline std::optional<std::uint32_t> ModuleNumber(const std::string& text)
{
    return ModuleNumber(std::string_view(text));
}

inline std::optional<std::uint32_t> ModuleNumber(const std::optional<std::string>& text)
{
    return text ? ModuleNumber(std::string_view(*text)) : std::nullopt;
}

} // namespace kasse
