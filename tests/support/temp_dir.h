#pragma once

// The scratch folder of a test: made empty under the system's temporary folder, gone with
// its owner, whatever the test made of it (a folder made read-only included).

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace kasse::test {

class TempDir
{
public:
    explicit TempDir(std::string_view prefix = "kasse-test")
    {
        std::string pattern = (std::filesystem::temp_directory_path() / prefix).string() + "-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr)
            m_path = pattern;
    }
    ~TempDir()
    {
        if (m_path.empty())
            return;
        std::error_code ignored;
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::filesystem::path Write(std::string_view name, std::string_view contents) const
    {
        const std::filesystem::path file = m_path / name;
        std::ofstream(file, std::ios::binary) << contents;
        return file;
    }
    // Empty when the folder could not be made; tests then fail on their first file.
    const std::filesystem::path& Path() const { return m_path; }
    std::string File(const std::filesystem::path& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

} // namespace kasse::test
