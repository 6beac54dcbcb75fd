#include "flush_worker.h"
#include "journal_file_system.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace kasse {

namespace {

constexpr std::uint64_t kReserveAhead = 64 * 1024;
constexpr std::uint64_t kRoomyDisk = 64 * kReserveAhead;

Status ErrnoFailure(std::string_view what, const std::string& path, int error)
{
    return Status::Failure(std::string(what) + " " + path + ": " + std::strerror(error));
}

class PosixFile final : public JournalFile
{
public:
    PosixFile(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {}
    PosixFile(const PosixFile&) = delete;
    PosixFile& operator=(const PosixFile&) = delete;
    ~PosixFile() override
    {
        // The pair closes its files itself and hears a failure; this is the last resort.
        if (Status closed = Close(); !closed)
            std::fprintf(stderr, "%s\n", closed.error().c_str());
    }

    Status Write(std::string_view text) override
    {
        if (m_fd < 0)
            return Status::Failure("cannot write " + m_path + ": file is closed");
        const char* data = text.data();
        std::size_t left = text.size();
        while (left > 0) {
            const ssize_t n = ::write(m_fd, data, left);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return ErrnoFailure("cannot write", m_path, errno);
            }
            if (n == 0)
                return Status::Failure("cannot write " + m_path + ": no progress");
            data += n;
            left -= static_cast<std::size_t>(n);
        }
        return {};
    }

    Status DataSync() override
    {
        if (m_fd < 0)
            return Status::Failure("cannot flush " + m_path + ": file is closed");
        if (::fdatasync(m_fd) != 0)
            return ErrnoFailure("cannot flush", m_path, errno);
        return {};
    }

    Status Sync() override
    {
        if (m_fd < 0)
            return Status::Failure("cannot flush " + m_path + ": file is closed");
        if (::fsync(m_fd) != 0)
            return ErrnoFailure("cannot flush", m_path, errno);
        return {};
    }

    Status Reserve(std::uint64_t offset, std::uint64_t length) override
    {
        if (m_fd < 0)
            return Status::Failure("cannot reserve room in " + m_path + ": file is closed");
        const std::uint64_t end = offset + length;
        // Allocating ahead does not count against the file size limit; writing does.
        rlimit limit{};
        const bool limited = ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
        if (limited && end > limit.rlim_cur)
            return ErrnoFailure("cannot reserve room in", m_path, EFBIG);
        if (end <= m_reservedEnd)
            return {};
        // Room for the next few dozen records at once, so that most records need no call.
        // On a disk running full, just what this record needs: room held ahead by one file
        // would refuse records the other file still had room for.
        struct statfs disk
        {
        };
        const bool roomy = ::fstatfs(m_fd, &disk) == 0 && static_cast<std::uint64_t>(disk.f_bavail) *
                                                                  static_cast<std::uint64_t>(disk.f_bsize) >=
                                                              kRoomyDisk;
        std::uint64_t ahead = roomy ? std::max(end, offset + kReserveAhead) : end;
        if (limited)
            ahead = std::min<std::uint64_t>(ahead, limit.rlim_cur);
        int error = Allocate(offset, ahead - offset);
        if (error == ENOSPC && ahead > end) {
            ahead = end;
            error = Allocate(offset, length);
        }
        if (error == EOPNOTSUPP || error == ENOSYS)
            return {};
        if (error != 0)
            return ErrnoFailure("cannot reserve room in", m_path, error);
        m_reservedEnd = ahead;
        return {};
    }

    Status Truncate(std::uint64_t size) override
    {
        if (m_fd < 0)
            return Status::Failure("cannot truncate " + m_path + ": file is closed");
        // Cutting the file also gives back the room reserved beyond the cut.
        m_reservedEnd = 0;
        if (::ftruncate(m_fd, static_cast<off_t>(size)) != 0)
            return ErrnoFailure("cannot truncate", m_path, errno);
        // O_APPEND is not used, so the offset has to follow the cut.
        if (::lseek(m_fd, static_cast<off_t>(size), SEEK_SET) < 0)
            return ErrnoFailure("cannot seek in", m_path, errno);
        return {};
    }

    Status StillInPlace() override
    {
        if (m_fd < 0)
            return Status::Failure("cannot look at " + m_path + ": file is closed");
        // An open file keeps its device and inode: looked up once, then only the name is.
        if (!m_identity) {
            struct stat open
            {
            };
            if (::fstat(m_fd, &open) != 0)
                return ErrnoFailure("cannot look at", m_path, errno);
            m_identity = Identity{open.st_dev, open.st_ino};
        }
        struct stat named
        {
        };
        if (::stat(m_path.c_str(), &named) != 0) {
            if (errno != ENOENT)
                return ErrnoFailure("cannot look at", m_path, errno);
            struct stat open
            {
            };
            const bool deleted = ::fstat(m_fd, &open) == 0 && open.st_nlink == 0;
            return Status::Failure("the journal file " + m_path +
                                   (deleted ? " was deleted" : " was moved away") +
                                   " while the register ran");
        }
        if (named.st_dev != m_identity->device || named.st_ino != m_identity->inode)
            return Status::Failure("the journal file " + m_path +
                                   " was replaced by another file while the register ran");
        return {};
    }

    Status Close() override
    {
        if (m_fd < 0)
            return {};
        // Room reserved beyond the end stays allocated until the file is cut to its size.
        struct stat st
        {
        };
        if (m_reservedEnd > 0 && ::fstat(m_fd, &st) == 0 &&
            static_cast<std::uint64_t>(st.st_size) < m_reservedEnd && ::ftruncate(m_fd, st.st_size) != 0) {
            // The room stays allocated beyond the end; the records are whole either way.
        }
        const int fd = m_fd;
        m_fd = -1;
        // No retry on EINTR: on Linux the descriptor is gone either way.
        if (::close(fd) != 0)
            return ErrnoFailure("cannot close", m_path, errno);
        return {};
    }

private:
    // 0 or the error of one fallocate call that keeps the size.
    int Allocate(std::uint64_t offset, std::uint64_t length)
    {
        int rc = 0;
        do {
            // Keeps the size: until written, the room stays invisible to readers of the file.
            rc = ::fallocate(m_fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                             static_cast<off_t>(length));
        } while (rc != 0 && errno == EINTR);
        return rc == 0 ? 0 : errno;
    }

    struct Identity
    {
        dev_t device;
        ino_t inode;
    };

    int m_fd;
    std::string m_path;
    std::uint64_t m_reservedEnd = 0; // the file's room is allocated up to here
    std::optional<Identity> m_identity;
};

class PosixFileSystem final : public JournalFileSystem
{
public:
    bool Exists(const std::string& path) override
    {
        struct stat st
        {
        };
        if (::stat(path.c_str(), &st) == 0)
            return true;
        return errno != ENOENT;
    }

    Status CreateFolder(const std::string& path) override
    {
        if (::mkdir(path.c_str(), 0777) == 0)
            return {};
        const int error = errno;
        struct stat st
        {
        };
        if (error == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return {};
        return ErrnoFailure("cannot create folder", path, error);
    }

    Result<CreatedFile> CreateNew(const std::string& path) override
    {
        int fd = -1;
        do {
            fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            if (errno == EEXIST) {
                CreatedFile taken;
                taken.existed = true;
                return taken;
            }
            return Result<CreatedFile>::FailureOf(ErrnoFailure("cannot create", path, errno));
        }
        CreatedFile created;
        created.file = std::make_unique<PosixFile>(fd, path);
        return created;
    }

    Status Remove(const std::string& path) override
    {
        if (::unlink(path.c_str()) != 0)
            return ErrnoFailure("cannot remove", path, errno);
        return {};
    }

    Status SyncFolder(const std::string& path) override
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return ErrnoFailure("cannot open folder", path, errno);
        Status status;
        if (::fsync(fd) != 0)
            status = ErrnoFailure("cannot flush folder", path, errno);
        ::close(fd);
        return status;
    }

    std::pair<Status, Status> DataSyncBoth(JournalFile& first, JournalFile& second) override
    {
        return m_flusher.RunBoth([&first] { return first.DataSync(); },
                                 [&second] { return second.DataSync(); });
    }

private:
    FlushWorker m_flusher;
};

} // namespace

std::unique_ptr<JournalFileSystem> MakePosixFileSystem()
{
    return std::make_unique<PosixFileSystem>();
}

} // namespace kasse
