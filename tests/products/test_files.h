#pragma once

// The fixture and data folders wherever the test runs, and a scratch folder per test.

#include "temp_dir.h"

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

inline std::string ReadAll(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace kasse::test
