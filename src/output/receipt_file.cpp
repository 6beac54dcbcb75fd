/*
 * Joins the receipt lines in memory and hands the whole text to ReplaceFile in one call; a failure
 * comes back as a Status that names the target.
 */
#include "receipt_file.h"

#include "core/file_replace.h"

#include <string>

namespace kasse {

namespace {

Status Failure(const std::filesystem::path& file, const std::string& why)
{
    return Status::Failure("Cannot save the receipt \"" + file.string() + "\": " + why);
}

} // namespace

Status SaveReceiptText(const std::filesystem::path& file, const std::vector<Cp1252>& lines)
{
    // A path ending in a separator, such as "out/", has no filename to write to.
    if (file.filename().empty())
        return Failure(file, "no file name");

    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            text += "\r\n";
        text += lines[i];
    }

    if (Status replaced = ReplaceFile(file, text); !replaced)
        return Failure(file, replaced.error());
    return {};
}

} // namespace kasse
