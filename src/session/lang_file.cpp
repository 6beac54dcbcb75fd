/*
 * Turns one section of a language file into texts looked up by key or number. The file is read
 * whole, brought to UTF-8 and only then parsed from memory, and the keys are stored in lower case.
 * The numbered table is filled from that same map, so both loaders follow one set of rules for
 * encoding, quotes and missing files.
 */
#include "lang_file.h"

#include "core/text_codec.h"

// Values stay bytes; the encoding is settled before SimpleIni sees them.
#define SI_NO_CONVERSION
// The template bodies come from the header; settings.cpp includes them the same way.
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string_view>

namespace kasse {

namespace {

// Far above any real language file; keeps a wrong path from being read into memory.
constexpr std::uintmax_t kMaxFileSize = 4 * 1024 * 1024;

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

Result<std::string> ReadWholeFile(const std::filesystem::path& file)
{
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec)
        return Result<std::string>::Failure("'" + file.string() + "' cannot be read: " + ec.message());
    if (size > kMaxFileSize)
        return Result<std::string>::Failure("'" + file.string() + "' is too large for a language file");
    std::ifstream in(file, std::ios::binary);
    // The buffer has the size asked for above, so a file that shrinks in between makes the read
    // fail instead of leaving zero bytes at the end.
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (!in || !in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())))
        return Result<std::string>::Failure("'" + file.string() + "' cannot be read");
    return bytes;
}

std::string ToUtf8(std::string bytes)
{
    // The mark goes before the validity test; otherwise a marked file with a stray Windows-1252
    // byte would have the mark itself converted into visible characters.
    if (bytes.starts_with(kUtf8Bom))
        bytes.erase(0, kUtf8Bom.size());
    if (IsValidUtf8(bytes))
        return bytes;
    return Cp1252ToUtf8(bytes);
}

std::string Lower(std::string text)
{
    // Bytes outside A to Z pass unchanged, so multi-byte UTF-8 sequences stay whole and the result
    // does not depend on the locale.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return text;
}

// SimpleIni trims blanks around a value; quotes keep them, as in Windows profiles.
std::string Unquote(std::string value)
{
    // The length test keeps a single quote from counting as both ends. "Sum " in quotes gives Sum
    // with its blank, and two quotes alone give an empty value.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        return value.substr(1, value.size() - 2);
    return value;
}

} // namespace

Result<std::map<std::string, std::string>> LoadLangSection(const std::filesystem::path& file,
                                                           const std::string& language)
{
    using Section = std::map<std::string, std::string>;
    std::error_code ec;
    // An error while looking also counts as not existing here, so it gives the empty map too.
    if (!std::filesystem::exists(file, ec))
        return Section{};
    Result<std::string> bytes = ReadWholeFile(file);
    if (!bytes)
        return Result<Section>::FailureOf(bytes);
    const std::string text = ToUtf8(std::move(bytes).value());
    // UTF-8 data, no multiple keys, no multi-line values: a key repeated in a section keeps its
    // last value.
    CSimpleIniA ini(true, false, false);
    if (ini.LoadData(text.data(), text.size()) < 0)
        return Result<Section>::Failure("'" + file.string() + "' cannot be read as a language file");
    Section section;
    CSimpleIniA::TNamesDepend keys;
    ini.GetAllKeys(language.c_str(), keys);
    for (const auto& key : keys) {
        if (const char* value = ini.GetValue(language.c_str(), key.pItem, nullptr))
            section[Lower(key.pItem)] = Unquote(value);
    }
    return section;
}

Status LoadLangTexts(const std::filesystem::path& file, const std::string& language, LangTable& table)
{
    // Cleared before loading, so a failure leaves an empty table and not the texts of the previous
    // language.
    table.Clear();
    const Result<std::map<std::string, std::string>> section = LoadLangSection(file, language);
    if (!section)
        return Status::FailureOf(section);
    for (int n = 1; n <= LangTable::kCount; ++n) {
        if (const auto found = section->find(std::to_string(n) + "txt"); found != section->end())
            table.SetUtf8(n, found->second);
    }
    return {};
}

} // namespace kasse
