#pragma once

// Where the journal reader takes its bytes from: a file read piece by piece at any
// offset, or a text already in memory. The reader never needs more than a window of it.

#include "core/result.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace kasse {

class ByteSource
{
public:
    virtual ~ByteSource() = default;

    // The size the reading keeps to, fixed when the source is made.
    virtual std::uint64_t Size() const = 0;
    // Up to `count` bytes from `offset` into `into`; fewer only at the end of what is
    // there (a file cut since it was opened).
    [[nodiscard]] virtual Result<std::size_t> ReadAt(std::uint64_t offset, char* into, std::size_t count) = 0;
};

class FileSource final : public ByteSource
{
public:
    // `size` is the size taken before opening: bytes the file gains later are not read.
    [[nodiscard]] static Result<std::unique_ptr<FileSource>> Open(const std::filesystem::path& path,
                                                                  std::uint64_t size);
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    std::uint64_t Size() const override { return m_size; }
    Result<std::size_t> ReadAt(std::uint64_t offset, char* into, std::size_t count) override;

private:
    FileSource(int fd, std::uint64_t size) : m_fd(fd), m_size(size) {}

    int m_fd;
    std::uint64_t m_size;
};

class TextSource final : public ByteSource
{
public:
    explicit TextSource(std::string text) : m_text(std::move(text)) {}

    std::uint64_t Size() const override { return m_text.size(); }
    Result<std::size_t> ReadAt(std::uint64_t offset, char* into, std::size_t count) override;

private:
    std::string m_text;
};

} // namespace kasse
