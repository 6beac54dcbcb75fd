#include "tag_scanner.h"

#include <algorithm>

namespace kasse {

namespace {

constexpr std::size_t kPiece = std::size_t{64} << 10;
// An item's bytes are carried into the next piece up to this much; longer ones are read
// again from the file when their texts are wanted.
constexpr std::size_t kCarry = std::size_t{16} << 10;

} // namespace

TagScanner::TagScanner(const ListFile& file, std::size_t longest) : m_file(file), m_longest(longest)
{
    m_buffer.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kPiece + kCarry, file.Size())));
}

Result<bool> TagScanner::ReadPiece()
{
    const std::uint64_t end = m_windowStart + m_windowLength;
    if (end >= m_file.Size())
        return false;
    std::size_t keep = 0;
    if (m_keepFrom >= m_windowStart && m_keepFrom < end && end - m_keepFrom <= kCarry)
        keep = static_cast<std::size_t>(end - m_keepFrom);
    std::memmove(m_buffer.data(), m_buffer.data() + (m_windowLength - keep), keep);
    m_windowStart = end - keep;
    m_windowLength = keep;
    m_fresh = keep;
    const auto wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(m_buffer.size() - keep, m_file.Size() - end));
    const auto got = m_file.ReadAt(end, m_buffer.data() + keep, wanted);
    if (!got)
        return Result<bool>::FailureOf(got);
    m_windowLength += *got;
    // A file that became shorter meanwhile ends here; what was read counts.
    return *got > 0;
}

} // namespace kasse
