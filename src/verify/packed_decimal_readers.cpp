/*
 * Turns packed decimals and big-endian bytes into integers or digit text; a malformed value gives
 * none, not a partial result.
 */
#include "packed_decimal_readers.h"

namespace kasse {

std::optional<std::int64_t> DecodeBcdAmount(const Bytes& bcd)
{
    // At most 18 digits fit a signed 64-bit value.
    if (bcd.empty() || bcd.size() > 9)
        return std::nullopt;
    // The bytes 12 34 5D read as -12345, and with 5C at the end as 12345. Nine bytes hold 17
    // digits and the sign; ten would hold 19, which can overflow.
    const unsigned sign = bcd.back() & 0x0Fu;
    if (sign != 0x0C && sign != 0x0D)
        return std::nullopt;
    std::int64_t value = 0;
    for (std::size_t i = 0; i < bcd.size(); ++i) {
        const unsigned high = bcd[i] >> 4;
        const unsigned low = bcd[i] & 0x0Fu;
        if (high > 9)
            return std::nullopt;
        value = value * 10 + static_cast<std::int64_t>(high);
        // The last low nibble is the sign checked above, not a digit.
        if (i + 1 < bcd.size()) {
            if (low > 9)
                return std::nullopt;
            value = value * 10 + static_cast<std::int64_t>(low);
        }
    }
    return sign == 0x0D ? -value : value;
}

std::optional<std::string> DecodeBcdDigits(const Bytes& bcd)
{
    // Leading zeros are kept, and empty input gives an empty string, not none.
    std::string digits;
    for (const std::uint8_t byte : bcd) {
        const unsigned high = byte >> 4;
        const unsigned low = byte & 0x0Fu;
        if (high > 9 || low > 9)
            return std::nullopt;
        digits.push_back(static_cast<char>('0' + high));
        digits.push_back(static_cast<char>('0' + low));
    }
    return digits;
}

std::optional<std::uint32_t> DecodeBigEndian(const Bytes& bytes)
{
    // 01 02 gives 258; a fifth byte would push the first out of the 32 bits.
    if (bytes.empty() || bytes.size() > 4)
        return std::nullopt;
    std::uint32_t value = 0;
    for (const std::uint8_t byte : bytes)
        value = (value << 8) | byte;
    return value;
}

} // namespace kasse
