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

// The shipped defaults (cfg/start.ini, cfg/lang.ini, Produkte/Standard.xml): those
// installed beside the running program (../share/kasse from its folder), else the
// checkout's data/ it was built from.
std::filesystem::path ShippedDefaults();

// The choice ShippedDefaults makes, for a given program file: PROGRAM's folder joined with
// INSTALLED when cfg/start.ini is there, else BUILD_TREE.
std::filesystem::path ShippedDefaultsFor(const std::filesystem::path& program,
                                         const std::filesystem::path& installed,
                                         const std::filesystem::path& buildTree);

// Creates the folders and copies each default file that is missing; never overwrites.
Status PrepareDataFolder(const DataFolder& folder, const std::filesystem::path& defaults);

// Renames the built-in module's state file (with its write-ahead log, if one is left) to
// zem-state-old<N>.db beside it, N the lowest free number, so that a new module can be
// made in its place. Call only while no module has the file open.
Status SetAsideModuleState(const DataFolder& folder);

} // namespace kasse
