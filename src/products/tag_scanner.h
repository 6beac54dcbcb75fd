#pragma once

// Finds the tags of a product-list file in one pass: reads it in pieces and hands each
// tag, "<" through ">", with the offset after its ">" to a callback. A tag is cut after
// `longest` + 1 bytes, as longer ones match no kind; ">" outside a tag is text and "<"
// inside one is part of it. The bytes from a mark on stay at hand across pieces, so
// that the texts of an item read over two pieces need not be read again.

#include "core/result.h"
#include "list_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace kasse {

class TagScanner
{
public:
    TagScanner(const ListFile& file, std::size_t longest);

    // onTag(std::string_view tag, std::uint32_t after) returns false to stop; Run then
    // returns at once with success. Fails only when the file cannot be read.
    template <typename OnTag>
    Status Run(OnTag&& onTag);

    // The bytes from `position` on are kept while the next pieces are read, as long as
    // they are few; the last mark counts.
    void KeepFrom(std::uint64_t position) { m_keepFrom = position; }
    void KeepNothing() { m_keepFrom = kNothing; }

    // The bytes read so far that are still at hand, and the offset of the first.
    std::uint64_t WindowStart() const { return m_windowStart; }
    std::string_view Window() const { return {m_buffer.data(), m_windowLength}; }

private:
    static constexpr std::uint64_t kNothing = std::numeric_limits<std::uint64_t>::max();

    // The next piece after the window, what is kept moved to the front; false at the end.
    Result<bool> ReadPiece();

    const ListFile& m_file;
    std::size_t m_longest;
    std::vector<char> m_buffer;
    std::uint64_t m_windowStart = 0;
    std::size_t m_windowLength = 0;
    std::size_t m_fresh = 0; // where the bytes of the last piece begin in the buffer
    std::uint64_t m_keepFrom = kNothing;
};

template <typename OnTag>
Status TagScanner::Run(OnTag&& onTag)
{
    std::string pending; // a tag that runs past the end of a piece
    bool inTag = false;
    for (;;) {
        const auto more = ReadPiece();
        if (!more)
            return Status::FromResult(more);
        if (!more.value())
            return {};
        const char* const begin = m_buffer.data() + m_fresh;
        const char* const end = m_buffer.data() + m_windowLength;
        const std::uint64_t offset = m_windowStart + m_fresh;
        const auto positionAfter = [&](const char* close) {
            return static_cast<std::uint32_t>(offset + static_cast<std::uint64_t>(close + 1 - begin));
        };
        const char* p = begin;
        if (inTag) {
            const auto* close =
                static_cast<const char*>(std::memchr(p, '>', static_cast<std::size_t>(end - p)));
            const auto length = static_cast<std::size_t>((close ? close : end) - p);
            if (pending.size() <= m_longest)
                pending.append(p, std::min(length, m_longest + 1 - pending.size()));
            if (!close)
                continue;
            pending.push_back('>');
            if (!onTag(std::string_view(pending), positionAfter(close)))
                return {};
            inTag = false;
            p = close + 1;
        }
        while (p < end) {
            // Tags mostly follow each other or a short text, and are short themselves.
            const auto* open =
                *p == '<' ? p
                          : static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(end - p)));
            if (!open)
                break;
            const char* close = open + 1;
            while (close < end && *close != '>')
                ++close;
            if (close == end) {
                inTag = true;
                pending.assign(open, std::min(static_cast<std::size_t>(end - open), m_longest + 1));
                break;
            }
            if (!onTag(std::string_view(open, static_cast<std::size_t>(close + 1 - open)),
                       positionAfter(close)))
                return {};
            p = close + 1;
        }
    }
}

} // namespace kasse
