#pragma once

// The bytes behind a product list: its texts, each stored once with its length in front,
// and the price blocks of its products, all in one growing block addressed by 32-bit
// offsets, so that a product refers to its texts in 4 bytes instead of owning heap blocks.

#include "page_buffer.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kasse {

using ListRef = std::uint32_t;

// Every empty text is this one; it takes no room.
inline constexpr ListRef kEmptyText = 0;

class ListArena
{
public:
    ListArena() = default;
    ListArena(ListArena&& other) noexcept;
    ListArena& operator=(ListArena&& other) noexcept;

    // Where `text` now stands; none when the arena would outgrow its 32-bit offsets.
    std::optional<ListRef> AddText(std::string_view text);
    // A text added before; valid until the arena is moved from or destroyed.
    std::string_view Text(ListRef ref) const;

    // `length` bytes kept as they are, e.g. prices; none as for AddText.
    std::optional<ListRef> AddBytes(const void* bytes, std::size_t length);
    const char* Bytes(ListRef ref) const { return m_block.Data() + ref; }

    std::size_t Size() const { return m_size; }
    // Room for `bytes` in all, so that a list of known size is filled without growing.
    void Reserve(std::size_t bytes);

private:
    std::optional<ListRef> Claim(std::size_t length);

    PageBuffer m_block;
    std::size_t m_size = 0;
};

} // namespace kasse
