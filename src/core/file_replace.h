#pragma once

// Replacing a file whole, so that a crash or a full disk leaves either the old or the new
// contents and never a file cut short: a new file in the same folder, written and
// flushed, renamed over the old one, and the folder flushed.

#include "result.h"
#include "unique_fd.h"

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

namespace kasse {

// A whole new file beside `target` under a hidden temporary name, written and flushed
// before anybody can see it; removed again unless it was put in place.
class StagedFile
{
public:
    struct Options
    {
        std::optional<mode_t> mode; // else 0666 less the umask
        bool lock = false;          // locked (flock) before the name shows it
    };

    [[nodiscard]] static Result<StagedFile> Write(const std::filesystem::path& target,
                                                  std::string_view contents, Options options);
    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&&) = delete;
    ~StagedFile();

    // Closes the file before it is put in place, for callers that keep no descriptor:
    // some file systems tell a failed write only here.
    [[nodiscard]] Status Close();
    // Renamed over `target`: a crash leaves the old file or this one. A failure after
    // the rename (the folder flush) leaves Placed() true.
    [[nodiscard]] Status Replace();
    // Under `target`, which must not exist; `exists` tells when it did.
    [[nodiscard]] Status Link(bool& exists);
    bool Placed() const { return m_placed; }
    UniqueFd TakeFd() { return std::move(m_fd); }

private:
    StagedFile(std::filesystem::path target, std::filesystem::path temporary, UniqueFd fd);

    std::filesystem::path m_target;
    std::filesystem::path m_temporary;
    UniqueFd m_fd;
    bool m_placed = false;
};

// Creates FOLDER and the folders above it that are missing; the ones made are 0700 (a
// data folder may hold settings with a PIN and a module's keys).
[[nodiscard]] Status MakePrivateFolders(const std::filesystem::path& folder);

// Makes a rename or link in the folder of `file` durable. The failure is the reason alone.
[[nodiscard]] Status FlushFolderOf(const std::filesystem::path& file);

struct ReplaceOptions
{
    // Refuse while another program holds a lock on the old file (an open product list).
    bool refuseWhenLocked = false;
    // The permissions of a file that did not exist yet (else 0666 less the umask).
    std::optional<mode_t> newFileMode = std::nullopt;
};

// An existing file must be a regular file we may write (a read-only one stays as it is);
// the replacement keeps its permissions, a new file gets newFileMode or the usual ones. The failure is
// the reason alone ("Permission denied"); callers say which file it was.
[[nodiscard]] Status ReplaceFile(const std::filesystem::path& file, std::string_view contents,
                                 ReplaceOptions options = {});

} // namespace kasse
