#include "big_endian.h"

namespace kasse {

Bytes BigEndian32(std::uint32_t value)
{
    return Bytes{static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>((value >> 16) & 0xFF),
                 static_cast<std::uint8_t>((value >> 8) & 0xFF), static_cast<std::uint8_t>(value & 0xFF)};
}

} // namespace kasse
