// Where a new data folder is filled from: the defaults installed beside the program, or
// the checkout's data/ when the program runs from its build tree.

#include "session/data_folder.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace kasse {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

TEST(ShippedDefaults, InstalledBesideTheProgramElseTheBuildTree)
{
    TempDir dir;
    const fs::path root = dir.Path();
    const fs::path buildTree = root / "checkout" / "data";
    const auto makeFile = [](const fs::path& file) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "[Languages]\n";
    };
    // An unpacked package, a share folder without its settings, one whose settings are a folder.
    makeFile(root / "pkg" / "usr" / "share" / "kasse" / "cfg" / "start.ini");
    fs::create_directories(root / "half" / "usr" / "share" / "kasse" / "cfg");
    fs::create_directories(root / "odd" / "usr" / "share" / "kasse" / "cfg" / "start.ini");

    const struct
    {
        fs::path program;
        fs::path expected;
    } cases[] = {
        {root / "pkg" / "usr" / "bin" / "kasse-cli", root / "pkg" / "usr" / "share" / "kasse"},
        {root / "pkg" / "usr" / "bin" / ".." / "bin" / "kasse", root / "pkg" / "usr" / "share" / "kasse"},
        {root / "build" / "src" / "cli" / "kasse-cli", buildTree},
        {root / "half" / "usr" / "bin" / "kasse-cli", buildTree},
        {root / "odd" / "usr" / "bin" / "kasse-cli", buildTree},
        {fs::path(), buildTree},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShippedDefaultsFor(c.program, "../share/kasse", buildTree), c.expected) << c.program;
}

TEST(ShippedDefaults, TheTestProgramInTheBuildTreeGetsTheCheckoutsData)
{
    EXPECT_EQ(ShippedDefaults(), fs::path(KASSE_SHIPPED_DATA));
}

} // namespace
} // namespace kasse
