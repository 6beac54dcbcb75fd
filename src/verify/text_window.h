#pragma once

// A window onto a byte source, for a reader that goes through it once from the front.
// Positions are offsets in the whole text. Bytes before the point given to Forget() are
// dropped when more are read, so memory stays at one piece plus what the reader still
// holds on to, however long the text.

#include "byte_source.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kasse {

class TextWindow
{
public:
    static constexpr std::size_t kDefaultPiece = 64 * 1024;

    // Looks at the end of the source first: zero bytes there (a tail lost in a crash)
    // are not part of the text.
    TextWindow(std::unique_ptr<ByteSource> source, std::size_t piece = kDefaultPiece);

    // The size of the source, trailing zero bytes included.
    std::uint64_t Size() const { return m_size; }
    // Where the text ends: before trailing zero bytes, or where reading failed.
    std::size_t End() const { return m_end; }

    // Whether `pos` lies in the text; reads up to it when needed.
    bool Has(std::size_t pos) { return pos < LoadedEnd() || Load(pos); }
    // A byte Has() said is there and that has not been forgotten.
    char At(std::size_t pos) const { return m_data[pos - m_base]; }
    std::size_t LoadedEnd() const { return m_base + m_data.size(); }
    // Bytes [from, to), all read and none forgotten.
    std::string_view View(std::size_t from, std::size_t to) const
    {
        return std::string_view(m_data).substr(from - m_base, to - from);
    }
    // Bytes before `pos` are no longer needed.
    void Forget(std::size_t pos)
    {
        if (pos > m_keep)
            m_keep = pos;
    }

    // Why the text ends early; empty when it was read whole.
    const std::string& Failure() const { return m_failure; }
    std::size_t FailureAt() const { return m_failureAt; }

private:
    bool Load(std::size_t pos);
    void Fail(std::string why);

    std::unique_ptr<ByteSource> m_source;
    std::size_t m_piece;
    std::uint64_t m_size = 0;
    std::size_t m_end = 0;
    std::string m_data; // the bytes from m_base on
    std::size_t m_base = 0;
    std::size_t m_keep = 0;
    std::string m_failure;
    std::size_t m_failureAt = 0;
};

} // namespace kasse
