/*
 * Fills a caller's buffer from a file descriptor or from a string in memory, under one contract: a
 * short count means the end was reached, not an error. Neither keeps a read position, so calls may
 * come in any order.
 */
#include "byte_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace kasse {

Result<std::unique_ptr<FileSource>> FileSource::Open(const std::filesystem::path& path, std::uint64_t size)
{
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return Result<std::unique_ptr<FileSource>>::Failure("cannot read the file");
    return std::unique_ptr<FileSource>(new FileSource(fd, size));
}

FileSource::~FileSource()
{
    ::close(m_fd);
}

Result<std::size_t> FileSource::ReadAt(std::uint64_t offset, char* into, std::size_t count)
{
    std::size_t done = 0;
    while (done < count) {
        // pread may return less than asked: of 100 bytes with 60 read, the next round asks for 40
        // at offset + 60.
        const ssize_t got = ::pread(m_fd, into + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return Result<std::size_t>::Failure(std::strerror(errno));
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

Result<std::size_t> TextSource::ReadAt(std::uint64_t offset, char* into, std::size_t count)
{
    // Tested first because the unsigned subtraction below would wrap for an offset past the end.
    if (offset >= m_text.size())
        return std::size_t{0};
    const std::size_t n = std::min<std::uint64_t>(count, m_text.size() - offset);
    std::memcpy(into, m_text.data() + offset, n);
    return n;
}

} // namespace kasse
