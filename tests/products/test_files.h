#pragma once

// A scratch folder per test, and the fixture and data folders wherever the test runs.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace kasse::test {

inline std::filesystem::path Fixture(std::string_view name)
{
    return std::filesystem::path(KASSE_PRODUCTS_FIXTURES) / name;
}

inline std::filesystem::path ShippedData()
{
    return std::filesystem::path(KASSE_DATA_DIR);
}

class TempDir
{
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kasse-products-XXXXXX").string();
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

    const std::filesystem::path& Path() const { return m_path; }

    std::filesystem::path Write(std::string_view name, std::string_view contents) const
    {
        const auto file = m_path / name;
        std::ofstream(file, std::ios::binary) << contents;
        return file;
    }

private:
    std::filesystem::path m_path;
};

inline std::string ReadAll(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace kasse::test
