/*
 * Opens a product list as a locked read-only descriptor, reads ranges of it by offset, and saves
 * lists through ReplaceFile. Open finishes its checks before it builds a ListFile, so the object
 * starts with a regular file and a shared lock, which it keeps until the destructor closes the
 * descriptor. Failures carry the quoted path and the reason.
 */
#include "list_file.h"
#include "core/unique_fd.h"

#include "core/file_replace.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

namespace kasse {

namespace {

std::string SystemError(int error)
{
    return std::generic_category().message(error);
}

std::string Quoted(const std::filesystem::path& path)
{
    return "\"" + path.string() + "\"";
}

Status SaveFailure(const std::filesystem::path& target, const std::string& why)
{
    return Status::Failure("Cannot save the product list " + Quoted(target) + ": " + why);
}

} // namespace

// Takes over the descriptor, which must be open and already locked.
ListFile::ListFile(int fd, std::filesystem::path path, std::uint64_t size)
    : m_fd(fd), m_path(std::move(path)), m_size(size)
{
}

ListFile::~ListFile()
{
    ::close(m_fd); // releases the lock too
}

Result<std::unique_ptr<ListFile>> ListFile::Open(const std::filesystem::path& path)
{
    using R = Result<std::unique_ptr<ListFile>>;
    const auto failure = [&](const std::string& why) {
        return R::Failure("Cannot open the product list " + Quoted(path) + ": " + why);
    };
    // O_NONBLOCK keeps a FIFO from hanging the open; it means nothing for regular files.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.Get() < 0)
        return failure(SystemError(errno));
    struct stat info
    {
    };
    // Asking the descriptor instead of the path describes the file actually opened, even if the
    // path has since been renamed over.
    if (::fstat(fd.Get(), &info) != 0)
        return failure(SystemError(errno));
    // A directory can be opened read-only without an error, so its error text is supplied here.
    if (!S_ISREG(info.st_mode))
        return failure(S_ISDIR(info.st_mode) ? SystemError(EISDIR) : "not a regular file");
    // LOCK_NB makes a conflicting exclusive lock fail at once with EWOULDBLOCK instead of waiting
    // for the other program.
    if (::flock(fd.Get(), LOCK_SH | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return failure("it is being saved by another program");
        return failure(SystemError(errno));
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    return std::unique_ptr<ListFile>(new ListFile(fd.Release(), path, size));
}

Result<std::size_t> ListFile::ReadAt(std::uint64_t offset, char* buffer, std::size_t length) const
{
    std::size_t done = 0;
    // pread may return less than asked: if 60 of 100 bytes arrive, the next call asks for 40 at
    // offset + 60. An interrupted call is repeated, and zero bytes mean the end of the file.
    while (done < length) {
        const ssize_t n = ::pread(m_fd, buffer + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Result<std::size_t>::Failure("Cannot read the product list " + Quoted(m_path) + ": " +
                                                SystemError(errno));
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

Status ReplaceFileContents(const std::filesystem::path& target, std::string_view contents)
{
    // A list open in another instance holds a shared lock, which keeps ours off.
    if (Status replaced = ReplaceFile(target, contents, {.refuseWhenLocked = true}); !replaced)
        return SaveFailure(target, replaced.error());
    return {};
}

} // namespace kasse
