// cfg/start.ini and cfg/lang.ini from one file: the settings, one language section and
// the numbered texts of it.

#include "fuzz_support.h"
#include "session/settings.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto file = kasse::fuzz::WriteScratch("file.ini", data, size);
    std::vector<std::string> warnings;
    (void)kasse::LoadSettings(file, &warnings);
    (void)kasse::LoadLangSection(file, "Deutsch");
    kasse::LangTable table;
    (void)kasse::LoadLangTexts(file, "English", table);
    return 0;
}
