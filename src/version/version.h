#pragma once

// What --version prints: the project's version, set once in the top CMakeLists.txt, and
// the git commit the programs were built from.

#include <string>
#include <string_view>

namespace kasse {

// "0.1.0".
std::string_view ProjectVersion();

// The abbreviated commit, or empty when the build was not made from a git checkout.
std::string_view SourceRevision();

// "PROGRAM 0.1.0 (git 1a2b3c4d5e6f)\n", without the part in brackets outside git.
std::string VersionText(std::string_view program);

} // namespace kasse
