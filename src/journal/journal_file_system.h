#pragma once

// The few file operations the journal needs, behind an interface so that tests
// can make any of them fail. The real one is a thin layer over POSIX calls.

#include "core/result.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace kasse {

class JournalFile
{
public:
    virtual ~JournalFile() = default;

    // All of text or a failure; a short write is retried until done or failed.
    virtual Status Write(std::string_view text) = 0;
    virtual Status DataSync() = 0;
    virtual Status Sync() = 0;
    // Makes sure `length` bytes from `offset` on can be written without running out of
    // room, by allocating them now. Where the file system cannot allocate ahead this
    // succeeds and the write itself has to tell.
    virtual Status Reserve(std::uint64_t offset, std::uint64_t length) = 0;
    // Cuts a half-written record off after a failed write.
    virtual Status Truncate(std::uint64_t size) = 0;
    // Whether the file is still the one its path names: not deleted, renamed or replaced
    // since it was opened. Records written into a file nobody can find again are lost.
    virtual Status StillInPlace() = 0;
    virtual Status Close() = 0;
};

struct CreatedFile
{
    std::unique_ptr<JournalFile> file; // null when the name was already taken
    bool existed = false;
};

class JournalFileSystem
{
public:
    virtual ~JournalFileSystem() = default;

    // True unless the name is known to be free; a file we cannot look at counts as taken.
    virtual bool Exists(const std::string& path) = 0;
    // Success when the folder exists afterwards, created now or before.
    virtual Status CreateFolder(const std::string& path) = 0;
    // Creates a file that must not exist yet (write access).
    virtual Result<CreatedFile> CreateNew(const std::string& path) = 0;
    virtual Status Remove(const std::string& path) = 0;
    // Makes the folder's new entries durable.
    virtual Status SyncFolder(const std::string& path) = 0;
    // Flushes two files (DataSync) and gives each one's result. The real one flushes them at
    // the same time; this one, one after the other.
    virtual std::pair<Status, Status> DataSyncBoth(JournalFile& first, JournalFile& second)
    {
        Status a = first.DataSync();
        return {std::move(a), second.DataSync()};
    }
};

std::unique_ptr<JournalFileSystem> MakePosixFileSystem();

} // namespace kasse
