#pragma once

// A scratch folder per test that takes whole files.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace kasse::test {

class TempDir
{
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kasse-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            m_path = pattern;
    }
    ~TempDir()
    {
        std::error_code ignored;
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
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

} // namespace kasse::test
