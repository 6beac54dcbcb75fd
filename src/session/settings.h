#pragma once

// cfg/start.ini, Windows-1252 bytes as the file holds them. The language file has its
// own reader (lang_file.h), included here for the callers that load both.

#include "core/result.h"
#include "session/lang_file.h"

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kasse {

struct Settings
{
    std::string language = "Deutsch";
    std::string operator1 = "ich";
    std::string operator2 = "ein anderer";
    std::array<std::string, 6> rates = {"1900", "0700", "1900", "0000", "1070", "0550"};
    bool exclusive = false;
    bool cardMonitor = false;
    bool funcMonitor = false;
    std::string versions; // read and kept; nothing uses it
    std::string verifyUrl = "http://127.0.0.1:8470/verify.php";
    // The receipt printer's print queue; queue names hold no blanks.
    std::string receiptPrinter = "EPSON_TM-T88IV_Receipt";
    bool embeddedModule = true;          // offer the built-in module after the PC/SC readers
    std::string transportPin = "123456"; // of a built-in module created on first use
    // Where closed journal pairs are handed in (kasse-verify serve --archive), https:// or
    // http://; empty: never.
    std::string archiveUrl;
    // The hand-in token, best kept in a file of its own (TokenFile) or in the environment
    // (KASSE_HAND_IN_TOKEN) rather than here.
    std::string archiveToken;
    std::string archiveTokenFile;
    // For an https:// archive with a certificate of its own: the PEM file of the certificate
    // authority (or the certificate) to trust instead of the system's. Empty: the system's.
    std::string archiveCaFile;
};

// The window's name fields hold at most 16 characters.
inline constexpr std::size_t kOperatorNameLength = 16;

// Sets operator 1 or 2; a name with control characters (which the journal cannot keep)
// is refused and the old name stays.
Status SetOperatorName(Settings& settings, int number, std::string_view name);

// Missing file or keys give the defaults. A value that cannot be used (a rate that is not
// four digits, an operator name with control characters) keeps its default and is named
// in `warnings`.
Result<Settings> LoadSettings(const std::filesystem::path& file,
                              std::vector<std::string>* warnings = nullptr);
// Writes the keys the register writes back at a regular close; others in the file stay.
Status SaveSettings(const std::filesystem::path& file, const Settings& settings);

} // namespace kasse
