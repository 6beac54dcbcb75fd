#pragma once

// Replacing a file whole, so that a crash or a full disk leaves either the old or the new
// contents and never a file cut short: a new file in the same folder, written and
// flushed, renamed over the old one, and the folder flushed.

#include "result.h"

#include <filesystem>
#include <string_view>

namespace kasse {

struct ReplaceOptions
{
    // Refuse while another program holds a lock on the old file (an open product list).
    bool refuseWhenLocked = false;
};

// An existing file must be a regular file we may write (a read-only one stays as it is);
// the replacement keeps its permissions, a new file gets the usual ones. The failure is
// the reason alone ("Permission denied"); callers say which file it was.
Status ReplaceFile(const std::filesystem::path& file, std::string_view contents, ReplaceOptions options = {});

} // namespace kasse
