#include "file_replace.h"
#include "core/unique_fd.h"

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

Status SystemFailure(int error)
{
    return Status::Failure(std::generic_category().message(error));
}

bool WriteAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::filesystem::path TemporaryName(const std::filesystem::path& file, unsigned attempt)
{
    static std::atomic<unsigned> counter{0};
    const std::string name = "." + file.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                             std::to_string(counter++) + "-" + std::to_string(attempt);
    return file.parent_path() / name;
}

} // namespace

Status ReplaceFile(const std::filesystem::path& file, std::string_view contents, ReplaceOptions options)
{
    if (file.filename().empty())
        return Status::Failure("no file name");
    // The old file stays open (and locked, if asked) until the new one has its name.
    std::optional<UniqueFd> old;
    std::optional<mode_t> mode;
    struct stat info
    {
    };
    if (::stat(file.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return SystemFailure(EISDIR);
        if (!S_ISREG(info.st_mode))
            return Status::Failure("not a regular file");
        old.emplace(::open(file.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK));
        if (old->Get() < 0)
            return SystemFailure(errno);
        if (options.refuseWhenLocked && ::flock(old->Get(), LOCK_EX | LOCK_NB) != 0)
            return errno == EWOULDBLOCK ? Status::Failure("it is open in another program")
                                        : SystemFailure(errno);
        mode = info.st_mode & 07777;
    } else if (errno != ENOENT) {
        return SystemFailure(errno);
    }

    std::filesystem::path temporary;
    int created = -1;
    for (unsigned attempt = 0; attempt < 100 && created < 0; ++attempt) {
        temporary = TemporaryName(file, attempt);
        created = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (created < 0 && errno != EEXIST)
            return SystemFailure(errno);
    }
    if (created < 0)
        return SystemFailure(EEXIST);
    UniqueFd out(created);

    const auto abandon = [&](int error) {
        if (out.Get() >= 0)
            out.Close();
        ::unlink(temporary.c_str());
        return SystemFailure(error);
    };
    if (!WriteAll(out.Get(), contents) || ::fsync(out.Get()) != 0)
        return abandon(errno);
    if (mode && ::fchmod(out.Get(), *mode) != 0)
        return abandon(errno);
    if (out.Close() != 0)
        return abandon(errno);
    if (::rename(temporary.c_str(), file.c_str()) != 0)
        return abandon(errno);

    // Makes the rename durable. The contents are on disk already, so a failure here costs
    // at most the new name after a crash and is not reported.
    const std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() >= 0)
        ::fsync(dir.Get());
    return {};
}

} // namespace kasse
