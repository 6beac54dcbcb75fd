#pragma once

// The number forms of the module's element values: packed decimals and big-endian
// counts; the elements themselves are read by protocol/tlv.h.

#include "core/bytes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kasse {

// Signed packed decimal (sign nibble C or D last) as cents; none when a nibble is no
// digit or the value does not fit.
std::optional<std::int64_t> DecodeBcdAmount(const Bytes& bcd);
// Packed digits only ("20261215"); none when a nibble is no digit.
std::optional<std::string> DecodeBcdDigits(const Bytes& bcd);
// One to four bytes, big-endian, unsigned.
std::optional<std::uint32_t> DecodeBigEndian(const Bytes& bytes);

} // namespace kasse
