/*
 * Puts contents on disk under a temporary name beside the target, flushes them, and only then
 * gives them the target's name by rename or hard link. A StagedFile owns the descriptor and the
 * temporary name between these steps; Write creates it, Close may follow, and Replace or Link
 * finishes it. Dropping it earlier removes the temporary file. ReplaceFile runs the whole sequence
 * and carries over the old file's permissions.
 */
#include "file_replace.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

namespace kasse {

namespace {

std::string ErrorText(int error)
{
    return std::generic_category().message(error);
}

Status SystemFailure(int error)
{
    return Status::Failure(ErrorText(error));
}

// write may take only part of the data, so the view shrinks by what was taken until nothing is
// left. On false, errno holds the reason for the caller.
bool WriteAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A write of nothing sets no errno, and trying again could loop forever, so an I/O error
        // is reported.
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The process id keeps processes apart, and the atomic counter keeps calls and threads within one
// process apart. In process 812 the first name for "a.txt" is ".a.txt.tmp-812-0-0". It lies in the
// target's folder because rename and link do not work across file systems.
std::filesystem::path TemporaryName(const std::filesystem::path& file, unsigned attempt)
{
    static std::atomic<unsigned> counter{0};
    const std::string name = "." + file.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                             std::to_string(counter++) + "-" + std::to_string(attempt);
    return file.parent_path() / name;
}

} // namespace

Result<StagedFile> StagedFile::Write(const std::filesystem::path& target, std::string_view contents,
                                     Options options)
{
    using R = Result<StagedFile>;
    if (target.filename().empty())
        return R::Failure("no file name");
    std::filesystem::path temporary;
    int created = -1;
    // Only a name already taken, such as one left by an earlier process with the same id, leads to
    // another attempt; any other error ends at once.
    for (unsigned attempt = 0; attempt < 100 && created < 0; ++attempt) {
        temporary = TemporaryName(target, attempt);
        created =
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.mode.value_or(0666));
        if (created < 0 && errno != EEXIST)
            return R::Failure(ErrorText(errno));
    }
    if (created < 0)
        return R::Failure(ErrorText(EEXIST));
    // From here the destructor removes the temporary file on every failure.
    StagedFile file(target, std::move(temporary), UniqueFd(created));
    const int fd = file.m_fd.Get();
    // The umask may have removed bits from the mode given to open; fchmod sets them exactly.
    if (options.mode && ::fchmod(fd, *options.mode) != 0)
        return R::Failure(ErrorText(errno));
    // The lock belongs to the open file, not to its name, so it lasts through the rename for as
    // long as the descriptor stays open.
    if (options.lock && ::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return R::Failure(ErrorText(errno));
    // Flushed before any rename; otherwise a crash could leave the final name on a file whose data
    // never reached the disk.
    if (!WriteAll(fd, contents) || ::fsync(fd) != 0)
        return R::Failure(ErrorText(errno));
    return file;
}

StagedFile::StagedFile(std::filesystem::path target, std::filesystem::path temporary, UniqueFd fd)
    : m_target(std::move(target)), m_temporary(std::move(temporary)), m_fd(std::move(fd))
{
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : m_target(std::move(other.m_target)), m_temporary(std::move(other.m_temporary)),
      m_fd(std::move(other.m_fd)), m_placed(other.m_placed)
{
    other.m_placed = true; // nothing left for the moved-from object to remove
}

StagedFile::~StagedFile()
{
    if (!m_placed)
        ::unlink(m_temporary.c_str());
}

Status StagedFile::Close()
{
    if (m_fd.Valid() && m_fd.Close() != 0)
        return SystemFailure(errno);
    return {};
}

Status StagedFile::Replace()
{
    if (::rename(m_temporary.c_str(), m_target.c_str()) != 0)
        return SystemFailure(errno);
    // Set before the folder flush, so that a failed flush neither makes the destructor unlink the
    // temporary name nor hides from the caller that the new file is in place.
    m_placed = true;
    return FlushFolderOf(m_target);
}

Status StagedFile::Link(bool& exists)
{
    exists = false;
    // Unlike rename, link fails when the target exists, so a file already there is never
    // overwritten, even if it appeared a moment ago.
    if (::link(m_temporary.c_str(), m_target.c_str()) != 0) {
        exists = errno == EEXIST;
        return SystemFailure(errno);
    }
    ::unlink(m_temporary.c_str());
    m_placed = true;
    return FlushFolderOf(m_target);
}

Status FlushFolderOf(const std::filesystem::path& file)
{
    // A bare name such as "a.txt" has an empty parent path and lies in the current folder.
    const std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
    const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.Valid())
        return Status::Failure("cannot open the folder " + folder.string() + ": " + ErrorText(errno));
    if (::fsync(dir.Get()) != 0)
        return Status::Failure("cannot flush the folder " + folder.string() + ": " + ErrorText(errno));
    return {};
}

Status MakePrivateFolders(const std::filesystem::path& folder)
{
    if (folder.empty())
        return {};
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec))
        return {};
    const std::filesystem::path parent = folder.parent_path();
    // The parents are made first, from the top down. The recursion ends at an existing folder, at
    // an empty parent ("a" in "a/b") or at the root, which is its own parent.
    if (!parent.empty() && parent != folder)
        if (Status made = MakePrivateFolders(parent); !made)
            return made;
    // Another process may create the folder between the check and mkdir; that counts as success if
    // what now exists is a folder.
    if (::mkdir(folder.c_str(), 0700) != 0 && !(errno == EEXIST && std::filesystem::is_directory(folder, ec)))
        return Status::Failure("Cannot create the folder '" + folder.string() +
                               "': " + std::generic_category().message(errno));
    return {};
}

Status ReplaceFile(const std::filesystem::path& file, std::string_view contents, ReplaceOptions options)
{
    if (file.filename().empty())
        return Status::Failure("no file name");
    // The old file stays open (and locked, if asked) until the new one has its name.
    UniqueFd old;
    std::optional<mode_t> mode = options.newFileMode;
    struct stat info
    {
    };
    if (::stat(file.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return SystemFailure(EISDIR);
        if (!S_ISREG(info.st_mode))
            return Status::Failure("not a regular file");
        // Opened without truncation, to learn whether the file may be written: rename needs only
        // rights on the folder and would replace a read-only file. O_NONBLOCK keeps the open from
        // waiting should the path have become a pipe.
        old = UniqueFd(::open(file.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK));
        if (!old.Valid())
            return SystemFailure(errno);
        if (options.refuseWhenLocked && ::flock(old.Get(), LOCK_EX | LOCK_NB) != 0)
            return errno == EWOULDBLOCK ? Status::Failure("it is open in another program")
                                        : SystemFailure(errno);
        // Keeps the permission, set-id and sticky bits and drops the file type.
        mode = info.st_mode & 07777;
    } else if (errno != ENOENT) {
        // A missing file is the one stat error that may go on; the mode then stays newFileMode.
        return SystemFailure(errno);
    }

    Result<StagedFile> staged = StagedFile::Write(file, contents, {.mode = mode});
    if (!staged)
        return Status::FailureOf(staged);
    if (Status closed = staged.value().Close(); !closed)
        return closed;
    Status replaced = staged.value().Replace();
    // Only a failure before the rename is returned; the old file is then untouched.
    if (!replaced && !staged->Placed())
        return replaced;
    // The contents are on disk already, so a failed folder flush costs at most the new
    // name after a crash and is not reported.
    return {};
}

} // namespace kasse
