#pragma once

// The register's data folder: cfg/, Produkte/, Journal/ and the built-in module's state.

#include "core/result.h"

#include <filesystem>

namespace kasse {

struct DataFolder
{
    std::filesystem::path root;

    std::filesystem::path StartIni() const { return root / "cfg" / "start.ini"; }
    std::filesystem::path LangIni() const { return root / "cfg" / "lang.ini"; }
    std::filesystem::path Products() const { return root / "Produkte"; }
    std::filesystem::path DefaultProducts() const { return Products() / "Standard.xml"; }
    std::filesystem::path Journal() const { return root / "Journal"; }
    std::filesystem::path ModuleState() const { return root / "ZEM" / "zem-state.db"; }
};

// $XDG_DATA_HOME/kasse, else ~/.local/share/kasse.
std::filesystem::path DefaultDataFolder();

// The shipped defaults (cfg/start.ini, cfg/lang.ini, Produkte/Standard.xml), found from
// the running program's own file: those installed beside it (../share/kasse from its
// folder), else the data/ of the checkout whose build folder holds it; empty when there
// are neither.
std::filesystem::path ShippedDefaults();

// The choice ShippedDefaults makes, for a given program file: PROGRAM's folder joined with
// INSTALLED when cfg/start.ini is there, else data/ of the nearest folder above the
// program that holds CMakeLists.txt and data/cfg/start.ini, else empty.
std::filesystem::path ShippedDefaultsFor(const std::filesystem::path& program,
                                         const std::filesystem::path& installed);

// Beside cfg/lang.ini: the SHA-256 (hex) of the shipped file it was copied from.
inline constexpr const char* kLangShippedMarker = "lang.ini.shipped";

// Creates the folders (new ones private, 0700) and puts in each shipped default that is
// missing (0600), written beside and renamed, so that a full disk leaves no file cut
// short. A file that is a strict beginning of the shipped one (what an older version left
// on a full disk) is put right. cfg/lang.ini follows the shipped texts while its user has
// not changed it (its digest is that of the shipped copy named in cfg/lang.ini.shipped,
// or of a file shipped before that marker existed); a changed one is kept.
Status PrepareDataFolder(const DataFolder& folder, const std::filesystem::path& defaults);

// Renames the built-in module's state file (with its write-ahead log, if one is left) to
// zem-state-old<N>.db beside it, N the lowest free number, so that a new module can be
// made in its place. Call only while no module has the file open.
Status SetAsideModuleState(const DataFolder& folder);

} // namespace kasse
