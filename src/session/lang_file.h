#pragma once

// cfg/lang.ini: one section per language with numbered texts ("17txt"), captions
// ("113cap") and hints ("113hint"). The file is read as UTF-8 when it is valid UTF-8
// as a whole (a BOM is allowed), otherwise as Windows-1252.

#include "core/lang_table.h"
#include "core/result.h"

#include <filesystem>
#include <map>
#include <string>

namespace kasse {

// All keys of one section, in lower case (keys and section names match without regard
// to case), with UTF-8 values. A value in double quotes loses them, so that a caption
// can keep a trailing blank. A missing file or section gives an empty map.
Result<std::map<std::string, std::string>> LoadLangSection(const std::filesystem::path& file,
                                                           const std::string& language);

// Texts 1 to 90 of one language section as Windows-1252 bytes, for receipts, journals
// and monitors; missing keys read as empty.
Status LoadLangTexts(const std::filesystem::path& file, const std::string& language, LangTable& table);

} // namespace kasse
