#pragma once

// The file system under the product lists: the current list held open with a shared
// advisory lock, and saving through a temporary file that replaces the old one.
// list_file.cpp is the only file here that speaks to the file system.

#include "core/result.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

namespace kasse {

class ListFile
{
public:
    // Opens for reading and takes a shared lock: other instances may read the list too,
    // but none can replace it while it is open here.
    static Result<std::unique_ptr<ListFile>> Open(const std::filesystem::path& path);

    ~ListFile();
    ListFile(const ListFile&) = delete;
    ListFile& operator=(const ListFile&) = delete;

    std::uint64_t Size() const { return m_size; }
    const std::filesystem::path& Path() const { return m_path; }

    // Up to `length` bytes from `offset`; fewer only at the end of the file.
    Result<std::size_t> ReadAt(std::uint64_t offset, char* buffer, std::size_t length) const;

private:
    ListFile(int fd, std::filesystem::path path, std::uint64_t size);

    int m_fd;
    std::filesystem::path m_path;
    std::uint64_t m_size;
};

// Writes `contents` to a new file in the target's folder, flushes it to disk and renames
// it over the target, so a crash leaves either the old or the new list. Fails when the
// target exists but is not writable or is open in another instance.
Status ReplaceFileContents(const std::filesystem::path& target, std::string_view contents);

} // namespace kasse
