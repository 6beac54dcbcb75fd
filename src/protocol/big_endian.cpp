#include "big_endian.h"

#include "core/decimal_digits.h"

namespace kasse {

namespace {

std::uint32_t FirstFourBytes(const Bytes& bytes)
{
    std::uint32_t value = 0;
    const std::size_t count = bytes.size() < 4 ? bytes.size() : 4;
    for (std::size_t i = 0; i < count; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

} // namespace

Bytes BigEndian32(std::uint32_t value)
{
    return Bytes{static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>((value >> 16) & 0xFF),
                 static_cast<std::uint8_t>((value >> 8) & 0xFF), static_cast<std::uint8_t>(value & 0xFF)};
}

std::optional<std::uint32_t> ParseBigEndian(const Bytes& bytes)
{
    if (bytes.empty() || bytes.size() > 4)
        return std::nullopt;
    return FirstFourBytes(bytes);
}

std::string BigEndianToDecimal(const Bytes& bytes)
{
    return std::to_string(static_cast<std::int32_t>(FirstFourBytes(bytes)));
}

std::string BigEndianToUnsignedDecimal(const Bytes& bytes)
{
    return std::to_string(FirstFourBytes(bytes));
}

std::optional<std::uint32_t> ModuleNumber(std::string_view text)
{
    const bool negative = !text.empty() && text[0] == '-';
    const auto value = DecimalDigits(negative ? text.substr(1) : text, 10);
    if (!value || (negative ? *value == 0 || *value > 0x80000000ull : *value > 0xFFFFFFFFull))
        return std::nullopt;
    return static_cast<std::uint32_t>(negative ? 0x100000000ull - *value : *value);
}

std::optional<std::uint32_t> ModuleNumber(const std::string& text)
{
    return ModuleNumber(std::string_view(text));
}

std::optional<std::uint32_t> ModuleNumber(const std::optional<std::string>& text)
{
    return text ? ModuleNumber(std::string_view(*text)) : std::nullopt;
}

} // namespace kasse
