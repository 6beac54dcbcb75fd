/*
 * Appends length-prefixed texts and raw byte runs to one block and hands out their offsets.
 * AddText and AddBytes both take room from Claim, which sets up the block on first use, and Text
 * decodes the prefix that AddText wrote. Offsets stay valid when the block grows and its address
 * changes.
 */
#include "list_arena.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace kasse {

namespace {

constexpr std::size_t kLimit = std::numeric_limits<ListRef>::max();
constexpr std::size_t kFirstBlock = std::size_t{4} << 10;

std::size_t PrefixLength(std::size_t length)
{
    std::size_t bytes = 1;
    while (length >= 0x80) {
        length >>= 7;
        ++bytes;
    }
    return bytes;
}

} // namespace

ListArena::ListArena(ListArena&& other) noexcept
    : m_block(std::move(other.m_block)), m_size(std::exchange(other.m_size, 0))
{
}

ListArena& ListArena::operator=(ListArena&& other) noexcept
{
    m_block = std::move(other.m_block);
    m_size = std::exchange(other.m_size, 0);
    return *this;
}

void ListArena::Reserve(std::size_t bytes)
{
    m_block.Reserve(std::max(bytes, kFirstBlock));
    // Offset 0 is the empty text: a zero length, which a fresh block already holds.
    m_size = std::max<std::size_t>(m_size, 1);
}

std::optional<ListRef> ListArena::Claim(std::size_t length)
{
    if (m_size == 0)
        Reserve(kFirstBlock);
    // Subtracting avoids an overflow that m_size + length could hit. A refused claim leaves the
    // arena unchanged.
    if (length > kLimit - m_size)
        return std::nullopt;
    const std::size_t end = m_size + length;
    if (end > m_block.Capacity())
        m_block.Reserve(end);
    const auto at = static_cast<ListRef>(m_size);
    m_size = end;
    return at;
}

std::optional<ListRef> ListArena::AddText(std::string_view text)
{
    if (text.empty())
        return kEmptyText;
    const auto at = Claim(PrefixLength(text.size()) + text.size());
    if (!at)
        return std::nullopt;
    auto* out = reinterpret_cast<unsigned char*>(m_block.Data() + *at);
    std::size_t length = text.size();
    // Seven bits per byte, lowest first, with the top bit set on all but the last: 300 becomes AC
    // 02. PrefixLength must count the same bytes.
    while (length >= 0x80) {
        *out++ = static_cast<unsigned char>(length | 0x80);
        length >>= 7;
    }
    *out++ = static_cast<unsigned char>(length);
    std::memcpy(out, text.data(), text.size());
    return at;
}

std::string_view ListArena::Text(ListRef ref) const
{
    if (m_size == 0)
        return {};
    const auto* in = reinterpret_cast<const unsigned char*>(m_block.Data() + ref);
    std::size_t length = *in & 0x7F;
    // The increment also runs on the final prefix byte, so the loop leaves `in` at the text
    // itself.
    for (unsigned shift = 7; *in++ & 0x80; shift += 7)
        length |= static_cast<std::size_t>(*in & 0x7F) << shift;
    return {reinterpret_cast<const char*>(in), length};
}

// No length is stored, and the offset may be unaligned, so the caller must know the length.
std::optional<ListRef> ListArena::AddBytes(const void* bytes, std::size_t length)
{
    const auto at = Claim(length);
    if (at && length > 0)
        std::memcpy(m_block.Data() + *at, bytes, length);
    return at;
}

} // namespace kasse
