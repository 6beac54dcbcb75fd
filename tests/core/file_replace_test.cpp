/*
 * Checks that a file is replaced as a whole or left alone, on real files in a temporary folder.
 * StagedFile writes the new contents beside the target, and Replace or Link then puts them in
 * place; ReplaceFile does the job in one call. After each outcome the tests look at the target's
 * contents and at the folder listing, since a leftover staging file shows up only in the listing.
 */
#include "core/file_replace.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kasse {
namespace {

namespace fs = std::filesystem;

// A missing file reads as an empty string, just like an empty one; Names tells the two apart.
std::string Read(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sorted because a directory is listed in no fixed order.
std::vector<std::string> Names(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Keeps the permission bits without the file type. A failed stat gives 0, which matches none of
// the modes expected here.
mode_t ModeOf(const fs::path& file)
{
    struct stat info = {};
    return ::stat(file.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(StagedFile, NothingIsLeftBesideTheTargetWhateverBecomesOfIt)
{
    // Each way a staged file ends: put in place over an old file, linked to a free name,
    // refused by a taken name, or dropped. Only the target may remain.
    enum class End
    {
        Replace,
        LinkFree,
        LinkTaken,
        Drop
    };
    struct Case
    {
        const char* name;
        End end;
        bool oldFile;
        const char* expected; // the target's contents afterwards; null: no target
    };
    const Case cases[] = {
        {"replace", End::Replace, true, "new"},
        {"link to a free name", End::LinkFree, false, "new"},
        {"link to a taken name", End::LinkTaken, true, "old"},
        {"dropped", End::Drop, true, "old"},
        {"dropped, no old file", End::Drop, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path target = dir.Path() / "state.db";
        if (c.oldFile)
            dir.Write("state.db", "old");
        {
            // The staged file lives in this inner block, so its destructor has run before the
            // folder is listed below. The Drop case rests on that destructor alone.
            Result<StagedFile> staged = StagedFile::Write(target, "new", {.mode = 0600, .lock = true});
            ASSERT_TRUE(staged) << staged.error();
            // Staging by itself must not touch the target, so the old contents, or no file, are
            // still there.
            EXPECT_EQ(Read(target), c.oldFile ? "old" : "");
            bool exists = false;
            switch (c.end) {
            case End::Replace:
                EXPECT_TRUE(staged.value().Replace());
                break;
            case End::LinkFree:
            case End::LinkTaken: {
                const Status linked = staged.value().Link(exists);
                EXPECT_EQ(bool(linked), c.end == End::LinkFree) << linked.error();
                // The flag separates a name already taken from other reasons for a failed link.
                EXPECT_EQ(exists, c.end == End::LinkTaken);
                break;
            }
            case End::Drop:
                break;
            }
            if (c.end == End::Replace || c.end == End::LinkFree) {
                EXPECT_TRUE(staged->Placed());
                // The mode comes from the options given to Write, unlike ReplaceFile below, which
                // keeps the old file's mode.
                EXPECT_EQ(ModeOf(target), 0600u);
            }
        }
        if (c.expected) {
            EXPECT_EQ(Read(target), c.expected);
            EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"state.db"});
        } else {
            EXPECT_TRUE(Names(dir.Path()).empty());
        }
    }
}

TEST(ReplaceFile, KeepsTheOldFilesPermissionsAndRefusesWhatIsNoFile)
{
    test::TempDir dir;
    const fs::path file = dir.Write("list.xml", "old");
    ASSERT_TRUE(fs::exists(file));
    ::chmod(file.c_str(), 0640);
    ASSERT_TRUE(ReplaceFile(file, "new"));
    EXPECT_EQ(Read(file), "new");
    EXPECT_EQ(ModeOf(file), 0640u);
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"list.xml"});

    fs::create_directory(dir.Path() / "folder");
    EXPECT_FALSE(ReplaceFile(dir.Path() / "folder", "new"));
    // A missing parent folder is a failure and is not created, as the listing below confirms.
    EXPECT_FALSE(ReplaceFile(dir.Path() / "missing" / "file", "new"));
    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"folder", "list.xml"}));
}

} // namespace
} // namespace kasse
