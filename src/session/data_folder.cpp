#include "data_folder.h"

#include <cstdlib>

namespace kasse {

namespace fs = std::filesystem;

fs::path DefaultDataFolder()
{
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return fs::path(xdg) / "kasse";
    if (const char* home = std::getenv("HOME"); home && *home)
        return fs::path(home) / ".local" / "share" / "kasse";
    return fs::current_path() / "kasse-data";
}

fs::path ShippedDefaults()
{
    return fs::path(KASSE_SHIPPED_DATA);
}

Status PrepareDataFolder(const DataFolder& folder, const fs::path& defaults)
{
    std::error_code ec;
    for (const fs::path& dir :
         {folder.root / "cfg", folder.Products(), folder.Journal(), folder.ModuleState().parent_path()}) {
        fs::create_directories(dir, ec);
        if (ec)
            return Status::Failure("Cannot create the folder '" + dir.string() + "': " + ec.message());
    }
    const fs::path files[] = {fs::path("cfg") / "start.ini", fs::path("cfg") / "lang.ini",
                              fs::path("Produkte") / "Standard.xml"};
    for (const fs::path& relative : files) {
        const fs::path target = folder.root / relative;
        if (fs::exists(target, ec))
            continue;
        fs::copy_file(defaults / relative, target, fs::copy_options::skip_existing, ec);
        if (ec)
            return Status::Failure("Cannot copy '" + (defaults / relative).string() + "' to '" +
                                   target.string() + "': " + ec.message());
    }
    return {};
}

} // namespace kasse
