#pragma once

// One-byte tag, one-byte length TLV elements as the module exchanges them, read with
// every offset checked, and the number forms their values use.

#include "core/bytes.h"
#include "core/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kasse {

struct TlvElement
{
    std::uint8_t tag = 0;
    std::size_t offset = 0; // of the tag byte
    Bytes value;

    std::size_t Size() const { return 2 + value.size(); }
    std::size_t End() const { return offset + Size(); }
};

// The elements of bytes[begin, end); fails when an element runs past `end`.
Result<std::vector<TlvElement>> SplitElements(const Bytes& bytes, std::size_t begin, std::size_t end);
inline Result<std::vector<TlvElement>> SplitElements(const Bytes& bytes)
{
    return SplitElements(bytes, 0, bytes.size());
}

// "C7" for 0xC7.
std::string TagText(std::uint8_t tag);

// Signed packed decimal (sign nibble C or D last) as cents; none when a nibble is no
// digit or the value does not fit.
std::optional<std::int64_t> DecodeBcdAmount(const Bytes& bcd);
// Packed digits only ("20261215"); none when a nibble is no digit.
std::optional<std::string> DecodeBcdDigits(const Bytes& bcd);
// One to four bytes, big-endian, unsigned.
std::optional<std::uint32_t> DecodeBigEndian(const Bytes& bytes);

} // namespace kasse
