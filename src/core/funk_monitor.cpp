/*
 * Gathers log text in one string and moves its oldest part out when the string grows past twice
 * kKeepBytes. Every addition goes through Add, which trims with LetGo and then tells the observer.
 * What leaves memory goes to the spill file while m_spilling holds and is otherwise only counted.
 * m_spilled is the length of the valid part of that file, and ReadAll reads up to it before going
 * on with the string.
 */
#include "funk_monitor.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kasse {

void FunkMonLog::FunkMonLine(std::string_view text)
{
    if (!m_text.empty())
        Add("\r\n");
    Add(text);
}

void FunkMonLog::FunkMonAppend(std::string_view text)
{
    Add(text);
}

void FunkMonLog::ReserveRoom()
{
    // Twice what is kept, and room for the lines that come before the oldest are let go.
    const std::size_t room = 2 * kKeepBytes + kKeepBytes / 8;
    if (m_text.capacity() >= room)
        return;
    m_text.reserve(room);
}

Status FunkMonLog::SpillTo(const std::filesystem::path& folder)
{
    // The file never gets a name, so nothing is left behind when the process ends. A kernel that
    // does not know O_TMPFILE sees a folder opened for writing and answers EISDIR, which is why
    // that error leads to the fallback.
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // A file system without unnamed files: a named one, its name gone at once.
        std::string name = (folder / ".funkmon-XXXXXX").string();
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0)
            ::unlink(name.c_str());
    }
    if (fd < 0)
        return Status::Failure("The function monitor cannot keep its older lines in " + folder.string() +
                               ": " + std::strerror(errno));
    m_spill.Reset(fd);
    m_spilled = 0;
    m_spilling = true;
    return {};
}

Status FunkMonLog::ReadAll(const std::function<bool(std::string_view)>& piece) const
{
    std::vector<char> buffer(m_spilled > 0 ? kReadPiece : 0);
    // pread takes its own offset and leaves the file position alone. A short read only advances by
    // what came, and the next turn asks for the rest.
    for (std::size_t at = 0; at < m_spilled;) {
        const ssize_t got = ::pread(m_spill.Get(), buffer.data(), std::min(kReadPiece, m_spilled - at),
                                    static_cast<off_t>(at));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return Status::Failure(std::string("The function monitor's older lines cannot be read: ") +
                                   (got < 0 ? std::strerror(errno) : "the file is shorter than written"));
        if (!piece(std::string_view(buffer.data(), static_cast<std::size_t>(got))))
            return {};
        at += static_cast<std::size_t>(got);
    }
    // Pieces are cut by size, not at line breaks, so a line may be spread over two calls.
    for (std::size_t at = 0; at < m_text.size(); at += kReadPiece) {
        if (!piece(std::string_view(m_text).substr(at, kReadPiece)))
            return {};
    }
    return {};
}

void FunkMonLog::Clear()
{
    m_text.clear();
    m_dropped = 0;
    m_spilled = 0;
    // A disk that was full may have room again.
    m_spilling = m_spill && ::ftruncate(m_spill.Get(), 0) == 0;
    if (m_observer)
        m_observer({});
}

void FunkMonLog::Add(std::string_view piece)
{
    m_text.append(piece);
    // Trimming from two shares down to about one means the costly move happens once per roughly 1
    // MiB added, not on each line.
    if (m_text.size() > 2 * kKeepBytes) {
        // The oldest lines go whole: the kept text starts after a line break.
        const std::size_t lineEnd = m_text.find("\r\n", m_text.size() - kKeepBytes);
        // With 2,097,200 bytes kept, the search starts at 1,048,624. A break found at 1,048,700
        // gives a cut of 1,048,702, just behind it. Without any break the text is cut in the
        // middle of a line.
        const std::size_t cut = lineEnd == std::string::npos ? m_text.size() - kKeepBytes : lineEnd + 2;
        LetGo(cut);
    }
    if (m_observer)
        m_observer(piece);
}

void FunkMonLog::LetGo(std::size_t bytes)
{
    std::size_t written = 0;
    while (m_spilling && written < bytes) {
        // m_spilled moves on only after the whole block is written, so after a failure truncating
        // to it removes the half-written block.
        const ssize_t n = ::pwrite(m_spill.Get(), m_text.data() + written, bytes - written,
                                   static_cast<off_t>(m_spilled + written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A full disk: what was spilled stays readable, later lines are dropped.
            m_spilling = false;
            if (::ftruncate(m_spill.Get(), static_cast<off_t>(m_spilled)) != 0) {
                // If the partial block cannot be cut off, the whole spill is given up and its
                // bytes count as dropped.
                m_dropped += m_spilled;
                m_spilled = 0;
            }
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    // Still spilling here means the loop wrote all the bytes. Otherwise the whole block counts as
    // dropped, including any part that had reached the file.
    if (m_spilling)
        m_spilled += bytes;
    else
        m_dropped += bytes;
    m_text.erase(0, bytes);
}

} // namespace kasse
