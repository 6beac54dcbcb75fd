/*
 * Escapes text for XML, turns five named entities back into characters and tests for control
 * characters. The functions share no state; the control test reads eight bytes at a time, and
 * single bytes only for shorter texts.
 */
#include "product_text.h"

#include "core/journal_text.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace kasse {

Cp1252 EscapeText(std::string_view text)
{
    return XmlEscape(text);
}

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101;
constexpr std::uint64_t kHighs = 0x8080808080808080;

// Some byte of `word` below 0x20 or equal to 0x7F (exact as a whole, not per byte).
bool WordHasControl(std::uint64_t word)
{
    // Subtracting 0x20 sets the high bit of a smaller byte (0x1F gives 0xFF), and ~word rules out
    // bytes from 0x80 up. A borrow reaches a neighbour only after a real hit.
    const std::uint64_t below = (word - 0x20 * kOnes) & ~word & kHighs;
    const std::uint64_t del = word ^ (0x7F * kOnes);
    return (below | ((del - kOnes) & ~del & kHighs)) != 0;
}

bool ByteIsControl(char c)
{
    // Where char is signed, bytes from 0x80 up would otherwise be negative and count as controls.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

} // namespace

bool HasControlChar(std::string_view text)
{
    const char* p = text.data();
    const std::size_t n = text.size();
    if (n < 8) {
        for (std::size_t i = 0; i < n; ++i) {
            if (ByteIsControl(p[i]))
                return true;
        }
        return false;
    }
    std::uint64_t word = 0;
    for (std::size_t i = 0; i + 8 < n; i += 8) {
        std::memcpy(&word, p + i, sizeof word);
        if (WordHasControl(word))
            return true;
    }
    // May overlap the loop: of 20 bytes the loop reads 0 to 15, this load 12 to 19.
    std::memcpy(&word, p + n - 8, sizeof word);
    return WordHasControl(word);
}

void DecodeEntities(std::string_view text, Cp1252& out)
{
    out.clear();
    std::size_t amp = text.find('&');
    if (amp == std::string_view::npos) {
        out.assign(text);
        return;
    }
    struct Entity
    {
        std::string_view reference;
        char character;
    };
    static constexpr std::array<Entity, 5> kEntities{{
        {"&amp;", '&'},
        {"&lt;", '<'},
        {"&gt;", '>'},
        {"&quot;", '"'},
        {"&apos;", '\''},
    }};
    out.reserve(text.size());
    while (amp != std::string_view::npos) {
        out.append(text.substr(0, amp));
        text.remove_prefix(amp);
        bool decoded = false;
        for (const Entity& e : kEntities) {
            if (text.starts_with(e.reference)) {
                out.push_back(e.character);
                text.remove_prefix(e.reference.size());
                decoded = true;
                break;
            }
        }
        // An unknown reference keeps its ampersand. Decoded output is not scanned again, so
        // &amp;lt; becomes &lt; and no further.
        if (!decoded) {
            out.push_back('&');
            text.remove_prefix(1);
        }
        amp = text.find('&');
    }
    out.append(text);
}

} // namespace kasse
