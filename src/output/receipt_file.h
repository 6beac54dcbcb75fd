#pragma once

// "Beleg speichern": the receipt text as a file.

#include "core/bytes.h"
#include "core/result.h"

#include <filesystem>
#include <vector>

namespace kasse {

// Writes the lines as Windows-1252 bytes joined with CR LF, nothing before or after, and
// replaces an existing file without asking. The text goes to a temporary file in the same
// folder that is renamed over the target, so a failed save leaves the old file whole.
Status SaveReceiptText(const std::filesystem::path& file, const std::vector<Cp1252>& lines);

} // namespace kasse
