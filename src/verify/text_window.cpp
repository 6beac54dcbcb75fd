/*
 * Feeds a forward reader from a byte source in pieces. The constructor finds the end of the text
 * by scanning backwards; after that Has() calls Load() for positions beyond the buffer, and Load()
 * drops what Forget() released before it appends. A view from View() points into the buffer, so a
 * later Load() can invalidate it.
 */
#include "text_window.h"

#include <algorithm>
#include <vector>

namespace kasse {

namespace {

constexpr std::size_t kTailPiece = 4096;

} // namespace

TextWindow::TextWindow(std::unique_ptr<ByteSource> source, std::size_t piece)
    : m_source(std::move(source)), m_piece(std::max<std::size_t>(piece, 1)), m_size(m_source->Size())
{
    // Trailing zero bytes, from the back, a piece at a time.
    std::vector<char> tail(kTailPiece);
    std::uint64_t end = m_size;
    while (end > 0) {
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(tail.size(), end));
        const auto got = m_source->ReadAt(end - count, tail.data(), count);
        if (!got || *got < count) {
            Fail(got ? "the file became shorter while it was read"
                     : "the file cannot be read: " + got.error());
            return;
        }
        std::size_t n = count;
        while (n > 0 && tail[n - 1] == '\0')
            --n;
        // With 10000 bytes of which the last 5000 are zero, the first piece moves end to 5904; the
        // second holds 904 zeros at its back, so end stops at 5000.
        end -= count - n;
        if (n > 0)
            break;
    }
    m_end = static_cast<std::size_t>(end);
}

bool TextWindow::Load(std::size_t pos)
{
    while (pos >= LoadedEnd()) {
        if (pos >= m_end)
            return false;
        // What is forgotten goes before more is read, so the buffer keeps its size.
        const std::size_t drop = std::min(m_keep, LoadedEnd()) - m_base;
        if (drop > 0) {
            m_data.erase(0, drop);
            m_base += drop;
        }
        const std::size_t from = LoadedEnd();
        const std::size_t want = std::min(m_piece, m_end - from);
        const std::size_t old = m_data.size();
        m_data.resize(old + want);
        const auto got = m_source->ReadAt(from, m_data.data() + old, want);
        const std::size_t have = got ? *got : 0;
        // Bytes of a short read are kept. This has to precede Fail(), which takes LoadedEnd() as
        // the new end of the text.
        m_data.resize(old + have);
        if (have < want) {
            Fail(got ? "the file became shorter while it was read"
                     : "the file cannot be read further: " + got.error());
            return pos < LoadedEnd();
        }
    }
    return true;
}

void TextWindow::Fail(std::string why)
{
    m_failure = std::move(why);
    m_failureAt = LoadedEnd();
    // Later loads past this point return false without reading the source again.
    m_end = LoadedEnd();
}

} // namespace kasse
