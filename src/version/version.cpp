/*
 * Joins the program name, a compile-time version and the git revision into the one line
 * VersionText returns, dropping the brackets without a revision.
 */
#include "version.h"

namespace kasse {

std::string_view ProjectVersion()
{
    return KASSE_VERSION;
}

std::string VersionText(std::string_view program)
{
    std::string text = std::string(program) + " " + std::string(ProjectVersion());
    if (const std::string_view revision = SourceRevision(); !revision.empty())
        text += " (git " + std::string(revision) + ")";
    return text + "\n";
}

} // namespace kasse
