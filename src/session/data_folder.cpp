/*
 * Finds the register's data folder, fills it on first use and moves an old module state out of the
 * way. ShippedDefaults supplies the folder that PrepareDataFolder copies from, and
 * DefaultDataFolder proposes a root for the DataFolder that the later steps work on. Nothing is
 * kept between calls: the outcome depends on the environment, the program's location and what is
 * on disk. File system errors in preparing and setting aside come back as a failed Status with the
 * paths in the text.
 */
#include "data_folder.h"

#include <cstdlib>

namespace kasse {

namespace fs = std::filesystem;

fs::path DefaultDataFolder()
{
    // An empty variable counts as unset, otherwise the result would be the relative path "kasse".
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return fs::path(xdg) / "kasse";
    if (const char* home = std::getenv("HOME"); home && *home)
        return fs::path(home) / ".local" / "share" / "kasse";
    return fs::current_path() / "kasse-data";
}

fs::path ShippedDefaultsFor(const fs::path& program, const fs::path& installed, const fs::path& buildTree)
{
    if (!program.empty()) {
        // Purely textual: /opt/k/bin/kasse with ../share/kasse becomes /opt/k/share/kasse.
        const fs::path candidate = (program.parent_path() / installed).lexically_normal();
        std::error_code ec;
        if (fs::is_regular_file(candidate / "cfg" / "start.ini", ec))
            return candidate;
    }
    return buildTree;
}

fs::path ShippedDefaults()
{
    // The program's own file, so that an unpacked or relocated tree finds its own data.
    std::error_code ec;
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    // If the link cannot be read, the empty path makes ShippedDefaultsFor go straight to the build
    // tree.
    return ShippedDefaultsFor(ec ? fs::path() : program, KASSE_INSTALLED_DATA, KASSE_SHIPPED_DATA);
}

Status PrepareDataFolder(const DataFolder& folder, const fs::path& defaults)
{
    std::error_code ec;
    // A folder that already exists is no error here, so this can run at every start. The folders
    // must come before the copies, which do not create them.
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
        // A file already there is left as it is, so the operator's settings and products survive.
        if (fs::exists(target, ec))
            continue;
        fs::copy_file(defaults / relative, target, fs::copy_options::skip_existing, ec);
        if (ec)
            return Status::Failure("Cannot copy '" + (defaults / relative).string() + "' to '" +
                                   target.string() + "': " + ec.message());
    }
    return {};
}

Status SetAsideModuleState(const DataFolder& folder)
{
    const fs::path state = folder.ModuleState();
    std::error_code ec;
    if (!fs::exists(state, ec))
        return Status::Failure("There is no built-in module state file '" + state.string() +
                               "' to set aside.");
    // SQLite keeps the log beside its file under the file's name.
    const auto withLog = [](const fs::path& file) { return fs::path(file.string() + "-wal"); };
    // A number is free only when both the database and its log name are unused; a stray log would
    // otherwise end up beside the wrong database. With zem-state-old1.db present and only a log
    // for 2, the state becomes zem-state-old3.db.
    for (int n = 1; n < 10000; ++n) {
        const fs::path kept = state.parent_path() / ("zem-state-old" + std::to_string(n) + ".db");
        if (fs::exists(kept, ec) || fs::exists(withLog(kept), ec))
            continue;
        fs::rename(state, kept, ec);
        if (ec)
            return Status::Failure("Cannot rename '" + state.string() + "' to '" + kept.string() +
                                   "': " + ec.message());
        if (fs::exists(withLog(state), ec)) {
            fs::rename(withLog(state), withLog(kept), ec);
            if (ec) {
                // A new module beside the old log would take the old pages in.
                const std::string why = ec.message();
                // Puts the database back beside its log, so that the two stay a pair. The reason
                // was saved first because this rename overwrites ec.
                fs::rename(kept, state, ec);
                return Status::Failure("Cannot rename '" + withLog(state).string() + "' to '" +
                                       withLog(kept).string() + "': " + why);
            }
        }
        return {};
    }
    return Status::Failure("No free name is left in '" + state.parent_path().string() +
                           "' to keep the old built-in module.");
}

} // namespace kasse
