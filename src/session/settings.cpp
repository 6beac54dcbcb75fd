#include "settings.h"

// The file is Windows-1252 and stays bytes: no conversion of any kind.
#define SI_NO_CONVERSION
// The template bodies come from the header, not from a prebuilt library; they are
// templates only, so lang_file.cpp can include them too without duplicate symbols.
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include "core/file_replace.h"
#include "core/journal_text.h"
#include "sale/containers.h"

#include <cstring>
#include <filesystem>
#include <string_view>

namespace kasse {

namespace {

// Booleans are written as 1/0 and read as integers, any non-zero value meaning true.
bool ReadBool(const CSimpleIniA& ini, const char* section, const char* key, bool fallback)
{
    // The fallback applies to an absent key alone. A present value without leading digits, such as
    // "yes" or an empty one, parses as 0 and gives false even where the default is true.
    const char* value = ini.GetValue(section, key, nullptr);
    if (!value)
        return fallback;
    return std::strtol(value, nullptr, 10) != 0;
}

std::string ReadText(const CSimpleIniA& ini, const char* section, const char* key,
                     const std::string& fallback)
{
    // A key present with an empty value returns the empty text, not the fallback, so a file can
    // blank out a default.
    const char* value = ini.GetValue(section, key, nullptr);
    return value ? std::string(value) : fallback;
}

Status LoadIni(CSimpleIniA& ini, const std::filesystem::path& file, bool missingIsError)
{
    std::error_code ec;
    if (!std::filesystem::exists(file, ec))
        return missingIsError ? Status::Failure("'" + file.string() + "' does not exist") : Status();
    // SimpleIni signals failure with negative codes; its positive ones mean inserted or updated
    // and count as success.
    if (ini.LoadFile(file.c_str()) < 0)
        return Status::Failure("'" + file.string() + "' cannot be read as a settings file");
    return {};
}

} // namespace

Status SetOperatorName(Settings& settings, int number, std::string_view name)
{
    // The check comes before the assignment, so a refused name cannot overwrite the old one. Any
    // number other than 2 addresses operator 1.
    if (Status plain = CheckJournalText(name, "The operator name"); !plain)
        return plain;
    (number == 2 ? settings.operator2 : settings.operator1) = std::string(name);
    return {};
}

Result<Settings> LoadSettings(const std::filesystem::path& file, std::vector<std::string>* warnings)
{
    CSimpleIniA ini(false, false, false);
    if (const Status loaded = LoadIni(ini, file, false); !loaded)
        return Result<Settings>::FailureOf(loaded);
    Settings s;
    s.language = ReadText(ini, "Languages", "act", s.language);
    for (const int number : {1, 2}) {
        const char* key = number == 1 ? "operator" : "operator2";
        const std::string& current = number == 1 ? s.operator1 : s.operator2;
        const std::string name = ReadText(ini, "CFG", key, current);
        if (const Status set = SetOperatorName(s, number, name); !set && warnings)
            warnings->push_back(std::string("CFG/") + key + ": " + set.error() + " Using '" + current + "'.");
    }
    for (std::size_t i = 0; i < s.rates.size(); ++i) {
        const std::string key = "container" + std::to_string(i + 1);
        const std::string rate = ReadText(ini, "Tax", key.c_str(), s.rates[i]);
        if (IsRateText(rate))
            s.rates[i] = rate;
        else if (warnings)
            warnings->push_back("Tax/" + key + " '" + rate + "' is not a rate of four digits; using " +
                                s.rates[i]);
    }
    s.exclusive = ReadBool(ini, "TaxMode", "ExklSteuer", s.exclusive);
    s.cardMonitor = ReadBool(ini, "Windows", "Card", s.cardMonitor);
    s.funcMonitor = ReadBool(ini, "Windows", "Func", s.funcMonitor);
    s.versions = ReadText(ini, "Card", "Versionen", s.versions);
    s.verifyUrl = ReadText(ini, "Verify", "Url", s.verifyUrl);
    s.receiptPrinter = ReadText(ini, "Printer", "Receipt", s.receiptPrinter);
    s.embeddedModule = ReadBool(ini, "Module", "Embedded", s.embeddedModule);
    s.transportPin = ReadText(ini, "Module", "TransportPin", s.transportPin);
    s.archiveUrl = ReadText(ini, "Archive", "Url", s.archiveUrl);
    s.archiveToken = ReadText(ini, "Archive", "Token", s.archiveToken);
    s.archiveTokenFile = ReadText(ini, "Archive", "TokenFile", s.archiveTokenFile);
    s.archiveCaFile = ReadText(ini, "Archive", "CaFile", s.archiveCaFile);
    return s;
}

namespace {

// SimpleIni writes a blank line before every section and every comment; the shipped file
// has none, and a file saved again and again keeps that layout rather than growing gaps.
std::string WithoutBlankLines(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + from, end - from);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        from = end + 1;
        if (!line.empty()) {
            out.append(line);
            out += '\n';
        }
    }
    return out;
}

} // namespace

Status SaveSettings(const std::filesystem::path& file, const Settings& s)
{
    CSimpleIniA ini(false, false, false);
    if (const Status loaded = LoadIni(ini, file, false); !loaded)
        return loaded;
    // A file that already says all this is left as it is (kasse-cli saves at every end).
    bool changed = !std::filesystem::exists(file);
    const auto set = [&](const char* section, const std::string& key, const std::string& value) {
        const char* old = ini.GetValue(section, key.c_str(), nullptr);
        if (!old || value != old) {
            changed = true;
            ini.SetValue(section, key.c_str(), value.c_str());
        }
    };
    set("Languages", "act", s.language);
    set("CFG", "operator", s.operator1);
    set("CFG", "operator2", s.operator2);
    for (std::size_t i = 0; i < s.rates.size(); ++i)
        set("Tax", "container" + std::to_string(i + 1), s.rates[i]);
    set("TaxMode", "ExklSteuer", s.exclusive ? "1" : "0");
    set("Windows", "Card", s.cardMonitor ? "1" : "0");
    set("Windows", "Func", s.funcMonitor ? "1" : "0");
    if (!changed)
        return {};
    // Written whole beside the old file and renamed over it: a crash or a full disk leaves
    // the old settings, never a file cut short. Keys as the shipped file has them, "key=value".
    ini.SetSpaces(false);
    std::string text;
    if (ini.Save(text) < 0)
        return Status::Failure("'" + file.string() + "' cannot be written");
    // The settings may hold a transport PIN and a token: a new file is the owner's only.
    if (Status replaced = ReplaceFile(file, WithoutBlankLines(text), {.newFileMode = 0600}); !replaced)
        return Status::Failure("'" + file.string() + "' cannot be written: " + replaced.error(),
                               replaced.local());
    return {};
}

} // namespace kasse
