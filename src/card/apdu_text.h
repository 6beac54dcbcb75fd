#pragma once

// The text form of command and response APDUs, as the card monitor shows them and the
// debug editor takes them; the forms themselves are protocol/hex.h's.

#include "core/bytes.h"
#include "protocol/hex.h"

#include <string>
#include <string_view>

namespace kasse {

inline constexpr std::size_t kMaxApduLength = 260;
// Responses may be longer: a report over all containers does not fit 258 bytes.
inline constexpr std::size_t kMaxResponseLength = 4096;

inline Bytes ApduTextToBytes(std::string_view text)
{
    return ParseHexText(text);
}
inline std::string ApduBytesToText(const Bytes& bytes)
{
    return SpacedHex(bytes);
}

} // namespace kasse
