#include "data_folder.h"

#include "core/digest.h"
#include "core/file_replace.h"
#include "core/numbers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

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

// Defaults the user may take: every folder down to the settings is the user's or root's
// and nobody else may write to it, so that nobody can plant settings (an archive's address,
// a transport PIN) above a program unpacked into a shared folder such as /tmp.
bool Trusted(const fs::path& root, const fs::path& settings)
{
    for (fs::path p = settings;; p = p.parent_path()) {
        struct stat st
        {
        };
        if (::lstat(p.c_str(), &st) != 0)
            return false;
        if ((st.st_uid != ::geteuid() && st.st_uid != 0) || (st.st_mode & S_IWOTH) != 0)
            return false;
        if (p == root || p == p.parent_path())
            return true;
    }
}

fs::path ShippedDefaultsFor(const fs::path& program, const fs::path& installed)
{
    if (program.empty())
        return {};
    std::error_code ec;
    const fs::path candidate = (program.parent_path() / installed).lexically_normal();
    if (fs::is_regular_file(candidate / "cfg" / "start.ini", ec))
        return Trusted(candidate, candidate / "cfg" / "start.ini") ? candidate : fs::path();
    // A program built in a folder of the checkout (build/dev/src/programs/kasse-cli/kasse-cli).
    for (fs::path dir = program.parent_path(); !dir.empty(); dir = dir.parent_path()) {
        if (fs::is_regular_file(dir / "CMakeLists.txt", ec) &&
            fs::is_regular_file(dir / "data" / "cfg" / "start.ini", ec))
            return Trusted(dir, dir / "data" / "cfg" / "start.ini") ? dir / "data" : fs::path();
        if (dir == dir.root_path())
            break;
    }
    return {};
}

fs::path ShippedDefaults()
{
    // The program's own file, so that an unpacked or relocated tree finds its own data.
    std::error_code ec;
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    return ShippedDefaultsFor(ec ? fs::path() : program, KASSE_INSTALLED_DATA);
}

namespace {

constexpr mode_t kPrivateFile = 0600;

std::optional<std::string> ReadWhole(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    return std::move(text).str();
}

std::string DigestHex(const std::string& contents)
{
    return BytesToHex(Sha256(Bytes(contents.begin(), contents.end())));
}

// A copy an older version cut short when the disk filled up.
bool IsCutCopy(const std::string& present, const std::string& shipped)
{
    return present.size() < shipped.size() && shipped.compare(0, present.size(), present) == 0;
}

// Whole or not at all: written and flushed beside TARGET, then linked (a new file) or
// renamed over it (a replacement).
Status PutWhole(const fs::path& target, const std::string& contents, bool replace)
{
    Result<StagedFile> staged = StagedFile::Write(target, contents, {.mode = kPrivateFile});
    if (!staged)
        return Status::FailureOf(staged);
    if (Status closed = staged.value().Close(); !closed)
        return closed;
    if (replace)
        return staged.value().Replace();
    bool exists = false;
    if (Status linked = staged.value().Link(exists); !linked && !exists)
        return linked;
    return {};
}

enum class LangCopy
{
    Keep,
    Follow
};

// Whether a present cfg/lang.ini still is a shipped copy its user never changed: its
// digest is the one its marker recorded, or, without a marker, one of EARLIER (the
// shipped lang.ini.earlier: a digest per line of each file shipped before markers).
LangCopy JudgeLangCopy(const std::string& presentDigest, const std::optional<std::string>& marker,
                       const std::optional<std::string>& earlier)
{
    if (marker)
        return marker->substr(0, marker->find_first_of("\r\n")) == presentDigest ? LangCopy::Follow
                                                                                 : LangCopy::Keep;
    std::istringstream lines(earlier.value_or(""));
    for (std::string line; std::getline(lines, line);) {
        if (line == presentDigest)
            return LangCopy::Follow;
    }
    return LangCopy::Keep;
}

} // namespace

namespace {

// The marker beside cfg/lang.ini names the shipped file the copy is.
Status RecordShipped(const fs::path& marker, const std::string& shipped)
{
    const std::string line = DigestHex(shipped) + "\n";
    if (ReadWhole(marker) == line)
        return {};
    std::error_code ec;
    return PutWhole(marker, line, fs::exists(marker, ec));
}

// One shipped file into the data folder. FOLLOW: the file takes newer shipped contents
// while its user has not changed it (cfg/lang.ini).
Status InstallShipped(const fs::path& source, const fs::path& target, bool follow)
{
    std::error_code ec;
    const bool present = fs::exists(target, ec);
    const auto failed = [&](const std::string& why) {
        return Status::Failure("Cannot copy '" + source.string() + "' to '" + target.string() + "': " + why);
    };
    const std::optional<std::string> shipped = source.empty() ? std::nullopt : ReadWhole(source);
    if (!shipped) {
        // Nothing to compare with: a file the user has stands.
        if (present)
            return {};
        return failed(source.empty() ? "no shipped defaults were found beside the program "
                                       "(../share/kasse) nor in a checkout above it"
                                     : "it cannot be read");
    }
    const fs::path marker = target.parent_path() / kLangShippedMarker;
    bool replace = false;
    if (present) {
        const std::optional<std::string> current = ReadWhole(target);
        // An unreadable file is left for its reader to report.
        if (!current)
            return {};
        if (*current == *shipped)
            return follow ? RecordShipped(marker, *shipped) : Status{};
        const bool cut = IsCutCopy(*current, *shipped);
        const bool unchanged =
            follow && JudgeLangCopy(DigestHex(*current), ReadWhole(marker),
                                    ReadWhole(source.string() + ".earlier")) == LangCopy::Follow;
        if (!cut && !unchanged)
            return {};
        replace = true;
    }
    if (Status put = PutWhole(target, *shipped, replace); !put)
        return failed(put.error());
    if (follow) {
        if (Status recorded = RecordShipped(marker, *shipped); !recorded)
            return failed(recorded.error());
    }
    return {};
}

} // namespace

Status PrepareDataFolder(const DataFolder& folder, const fs::path& defaults)
{
    for (const fs::path& dir :
         {folder.root / "cfg", folder.Products(), folder.Journal(), folder.ModuleState().parent_path()}) {
        if (Status made = MakePrivateFolders(dir); !made)
            return made;
    }
    const struct
    {
        fs::path relative;
        bool follow;
    } files[] = {
        {fs::path("cfg") / "start.ini", false},
        {fs::path("cfg") / "lang.ini", true},
        {fs::path("Produkte") / "Standard.xml", false},
    };
    for (const auto& file : files) {
        const fs::path source = defaults.empty() ? fs::path() : defaults / file.relative;
        if (Status installed = InstallShipped(source, folder.root / file.relative, file.follow); !installed)
            return installed;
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
