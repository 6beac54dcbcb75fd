/*
 * Replaces the disk beneath the journal code so that tests can choose which operation fails. The
 * file system object and the files it creates share one FakeDisk by reference; the test owns it
 * and has to keep it alive longer than both. Tests set its switches beforehand and read contents
 * from it afterwards. The write and flush counters run over all files together, so a number picks
 * one operation out of the whole run.
 */
#pragma once

// In-memory files whose operations can be made to fail one at a time, for the
// failures a real disk will not produce on demand.

#include "journal/journal_file_system.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace kasse::test {

struct FakeDisk
{
    std::map<std::string, std::string> files;
    std::set<std::string> folders;

    int writes = 0;
    int failWriteNumber = 0;           // 1-based over all writes; 0 = never
    bool partialBeforeFailing = false; // the failing write stores half its text first
    int dataSyncs = 0;
    int failDataSyncNumber = 0; // 1-based over all flushes; 0 = never
    std::string failCreateOf;   // path
    bool failCreateFolder = false;
    bool failRemove = false;
    // Checked by Reserve alone; Write does not look at it and fails by number only.
    std::size_t capacity = SIZE_MAX;               // bytes all files may hold, reserved room included
    std::map<std::string, std::uint64_t> reserved; // end of the room allocated per file
};

class FakeFile final : public JournalFile
{
public:
    FakeFile(FakeDisk& disk, std::string path) : m_disk(disk), m_path(std::move(path)) {}

    Status Write(std::string_view text) override
    {
        // The failing write is counted too, so the chosen number fails once and a retry goes
        // through. Counting starts at 1, so 0 never matches.
        if (++m_disk.writes == m_disk.failWriteNumber) {
            // Half is rounded down: of "<l/>" the file receives "<l".
            if (m_disk.partialBeforeFailing)
                m_disk.files[m_path] += text.substr(0, text.size() / 2);
            return Status::Failure("cannot write " + m_path + ": No space left on device");
        }
        m_disk.files[m_path] += text;
        return {};
    }
    Status DataSync() override
    {
        if (++m_disk.dataSyncs == m_disk.failDataSyncNumber)
            return Status::Failure("cannot flush " + m_path + ": Input/output error");
        return {};
    }
    Status Sync() override { return {}; }
    Status Reserve(std::uint64_t offset, std::uint64_t length) override
    {
        // The reference stays valid while the loop below adds entries, because inserting into a
        // std::map does not move existing ones.
        std::uint64_t& end = m_disk.reserved[m_path];
        const std::uint64_t wanted = std::max<std::uint64_t>(end, offset + length);
        std::uint64_t used = 0;
        // Each file counts with its text or its reserved end, whichever is larger. With capacity
        // 100 and two files of 40 bytes, reserving 30 behind one of them needs 70 + 40 = 110 and
        // is refused.
        for (const auto& [path, text] : m_disk.files)
            used += std::max<std::uint64_t>(text.size(), path == m_path ? wanted : m_disk.reserved[path]);
        if (used > m_disk.capacity)
            return Status::Failure("cannot reserve room in " + m_path + ": No space left on device");
        // Stored only after the check, so a refused reservation changes nothing for this file.
        end = wanted;
        return {};
    }
    Status Truncate(std::uint64_t size) override
    {
        m_disk.files[m_path].resize(size);
        return {};
    }
    Status StillInPlace() override
    {
        if (m_disk.files.count(m_path) == 0)
            return Status::Failure("the journal file " + m_path + " was deleted while the register ran");
        return {};
    }
    Status Close() override { return {}; }

private:
    FakeDisk& m_disk;
    std::string m_path;
};

class FakeFileSystem final : public JournalFileSystem
{
public:
    explicit FakeFileSystem(FakeDisk& disk) : m_disk(disk) {}

    bool Exists(const std::string& path) override { return m_disk.files.count(path) != 0; }
    Status CreateFolder(const std::string& path) override
    {
        if (m_disk.failCreateFolder)
            return Status::Failure("cannot create folder " + path + ": Permission denied");
        m_disk.folders.insert(path);
        return {};
    }
    Result<CreatedFile> CreateNew(const std::string& path) override
    {
        if (path == m_disk.failCreateOf)
            return Result<CreatedFile>::Failure("cannot create " + path + ": Permission denied");
        CreatedFile created;
        // A file that is already there is not a failure: the caller gets existed without a file
        // and can try another name.
        if (m_disk.files.count(path) != 0) {
            created.existed = true;
            return created;
        }
        // Indexing creates the empty entry, so Exists is true from here on.
        m_disk.files[path];
        created.file = std::make_unique<FakeFile>(m_disk, path);
        return created;
    }
    Status Remove(const std::string& path) override
    {
        if (m_disk.failRemove)
            return Status::Failure("Permission denied");
        m_disk.files.erase(path);
        return {};
    }
    Status SyncFolder(const std::string&) override { return {}; }

private:
    FakeDisk& m_disk;
};

} // namespace kasse::test
