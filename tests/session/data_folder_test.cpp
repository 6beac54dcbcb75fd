// Where a new data folder is filled from (the defaults installed beside the program, or
// the checkout's data/ above its build folder) and how: whole files or none, private
// modes, copies cut short by an older version put right, and cfg/lang.ini following the
// shipped texts until its user changes it.

#include "session/data_folder.h"
#include "temp_dir.h"

#include "core/digest.h"
#include "core/file_replace.h"
#include "core/numbers.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kasse {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

void MakeFile(const fs::path& file, const std::string& contents)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << contents;
}

std::string Read(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

mode_t ModeOf(const fs::path& path)
{
    struct stat info
    {
    };
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

std::string DigestOf(const std::string& text)
{
    return BytesToHex(Sha256(Bytes(text.begin(), text.end())));
}

TEST(ShippedDefaults, InstalledBesideTheProgramElseTheCheckoutAboveIt)
{
    TempDir dir;
    const fs::path root = dir.Path();
    // An unpacked package, a share folder without its settings, one whose settings are a
    // folder, a checkout with a build folder, a folder that is no checkout.
    MakeFile(root / "pkg" / "usr" / "share" / "kasse" / "cfg" / "start.ini", "[Languages]\n");
    fs::create_directories(root / "half" / "usr" / "share" / "kasse" / "cfg");
    fs::create_directories(root / "odd" / "usr" / "share" / "kasse" / "cfg" / "start.ini");
    MakeFile(root / "clone" / "CMakeLists.txt", "");
    MakeFile(root / "clone" / "data" / "cfg" / "start.ini", "[Languages]\n");
    MakeFile(root / "loose" / "data" / "cfg" / "start.ini", "[Languages]\n");
    // Settings anyone may write: planted, as in a shared folder.
    MakeFile(root / "shared" / "CMakeLists.txt", "");
    MakeFile(root / "shared" / "data" / "cfg" / "start.ini", "[Languages]\n");
    fs::permissions(root / "shared" / "data" / "cfg", fs::perms::others_write, fs::perm_options::add);
    MakeFile(root / "open" / "usr" / "share" / "kasse" / "cfg" / "start.ini", "[Languages]\n");
    fs::permissions(root / "open" / "usr" / "share" / "kasse" / "cfg" / "start.ini", fs::perms::others_write,
                    fs::perm_options::add);

    const struct
    {
        fs::path program;
        fs::path expected;
    } cases[] = {
        {root / "pkg" / "usr" / "bin" / "kasse-cli", root / "pkg" / "usr" / "share" / "kasse"},
        {root / "pkg" / "usr" / "bin" / ".." / "bin" / "kasse", root / "pkg" / "usr" / "share" / "kasse"},
        {root / "clone" / "build" / "dev" / "src" / "cli" / "kasse-cli", root / "clone" / "data"},
        {root / "clone" / "kasse-cli", root / "clone" / "data"},
        {root / "half" / "usr" / "bin" / "kasse-cli", fs::path()},
        {root / "odd" / "usr" / "bin" / "kasse-cli", fs::path()},
        {root / "loose" / "build" / "kasse-cli", fs::path()},
        {root / "shared" / "build" / "kasse-cli", fs::path()},
        {root / "open" / "usr" / "bin" / "kasse-cli", fs::path()},
        {fs::path(), fs::path()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShippedDefaultsFor(c.program, "../share/kasse"), c.expected) << c.program;
}

TEST(ShippedDefaults, TheTestProgramInTheBuildFolderGetsTheCheckoutsData)
{
    EXPECT_EQ(fs::weakly_canonical(ShippedDefaults()), fs::weakly_canonical(KASSE_SHIPPED_DATA));
}

// A shipped defaults folder of its own and an empty place for the data folder.
class PrepareTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Ship("cfg/start.ini", "[Languages]\nact=Deutsch\n[Module]\nTransportPin=123456\n");
        Ship("cfg/lang.ini", "[Deutsch]\n1txt=Eins\n2txt=Zwei\n");
        Ship("Produkte/Standard.xml", "<ProductList>\n<Item>Brot</Item>\n</ProductList>\n");
    }
    void Ship(const std::string& relative, const std::string& contents)
    {
        MakeFile(defaults / relative, contents);
    }
    Status Prepare() { return PrepareDataFolder(folder, defaults); }
    fs::path Marker() const { return folder.root / "cfg" / kLangShippedMarker; }

    TempDir dir;
    fs::path defaults = dir.Path() / "shipped";
    DataFolder folder{dir.Path() / "home" / "kasse"};
};

TEST_F(PrepareTest, ANewFolderIsPrivateAndHoldsWholeCopies)
{
    ASSERT_TRUE(Prepare().ok());
    EXPECT_EQ(ModeOf(folder.root), 0700u);
    for (const fs::path& sub :
         {folder.root / "cfg", folder.Products(), folder.Journal(), folder.root / "ZEM"})
        EXPECT_EQ(ModeOf(sub), 0700u) << sub;
    for (const std::string relative : {"cfg/start.ini", "cfg/lang.ini", "Produkte/Standard.xml"}) {
        EXPECT_EQ(Read(folder.root / relative), Read(defaults / relative)) << relative;
        EXPECT_EQ(ModeOf(folder.root / relative), 0600u) << relative;
    }
    EXPECT_EQ(Read(Marker()), DigestOf(Read(defaults / "cfg/lang.ini")) + "\n");
    // Nothing else: no temporary file left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.root / "cfg"), fs::directory_iterator()), 3);
}

TEST_F(PrepareTest, AnExistingFolderKeepsItsModeAndItsFiles)
{
    fs::create_directories(folder.root / "cfg");
    fs::permissions(folder.root, fs::perms(0755));
    MakeFile(folder.StartIni(), "[CFG]\noperator=Anna\n");
    ASSERT_TRUE(Prepare().ok());
    EXPECT_EQ(ModeOf(folder.root), 0755u);
    EXPECT_EQ(Read(folder.StartIni()), "[CFG]\noperator=Anna\n");
}

TEST_F(PrepareTest, CopiesAnOlderVersionCutShortArePutRight)
{
    const std::string products = Read(defaults / "Produkte/Standard.xml");
    const std::string lang = Read(defaults / "cfg/lang.ini");
    const struct
    {
        const char* relative;
        std::string present;
        bool repaired;
    } cases[] = {
        {"Produkte/Standard.xml", "", true},
        {"Produkte/Standard.xml", products.substr(0, 20), true},
        {"cfg/lang.ini", lang.substr(0, lang.size() - 1), true},
        // A user's own list and a longer settings file are theirs.
        {"Produkte/Standard.xml", "<ProductList>\n</ProductList>\n", false},
        {"cfg/start.ini", Read(defaults / "cfg/start.ini") + "[CFG]\noperator=Anna\n", false},
    };
    for (const auto& c : cases) {
        fs::remove_all(folder.root);
        MakeFile(folder.root / c.relative, c.present);
        ASSERT_TRUE(Prepare().ok()) << c.relative;
        EXPECT_EQ(Read(folder.root / c.relative), c.repaired ? Read(defaults / c.relative) : c.present)
            << c.relative << " holding " << c.present.size() << " bytes";
    }
}

TEST_F(PrepareTest, TheLanguageFileFollowsTheShippedTextsUntilItsUserChangesIt)
{
    const std::string older = "[Deutsch]\n1txt=Ein\n";
    const std::string changed = "[Deutsch]\n1txt=Meins\n";
    const std::string newer = Read(defaults / "cfg/lang.ini");
    const struct
    {
        const char* what;
        std::string present;
        std::optional<std::string> marker;
        std::string earlier; // the shipped lang.ini.earlier
        std::string expected;
    } cases[] = {
        {"the older shipped copy, marked", older, DigestOf(older) + "\n", "", newer},
        {"a changed copy, marked", changed, DigestOf(older) + "\n", "", changed},
        {"an older copy from before markers", older, std::nullopt, DigestOf(older) + "\n", newer},
        {"a changed copy from before markers", changed, std::nullopt, DigestOf(older) + "\n", changed},
        {"a copy from before markers, nothing known", older, std::nullopt, "", older},
        {"the shipped texts already", newer, std::nullopt, "", newer},
    };
    for (const auto& c : cases) {
        fs::remove_all(folder.root);
        fs::remove(defaults / "cfg/lang.ini.earlier");
        if (!c.earlier.empty())
            Ship("cfg/lang.ini.earlier", "0000\n" + c.earlier);
        MakeFile(folder.LangIni(), c.present);
        if (c.marker)
            MakeFile(Marker(), *c.marker);
        ASSERT_TRUE(Prepare().ok()) << c.what;
        EXPECT_EQ(Read(folder.LangIni()), c.expected) << c.what;
        // The marker names what the file now is whenever it is a shipped copy.
        if (c.expected == newer) {
            EXPECT_EQ(Read(Marker()), DigestOf(newer) + "\n") << c.what;
        } else if (c.marker) {
            EXPECT_EQ(Read(Marker()), *c.marker) << c.what;
        }
    }
}

TEST_F(PrepareTest, ARefusedWriteLeavesNoFileCutShortAndALaterStartCompletes)
{
    // 2 KiB per file at most, as on a nearly full disk: the language file does not fit.
    Ship("cfg/lang.ini", "[Deutsch]\n" + std::string(4000, 'x') + "\n");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{2048, 2048};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const Status prepared = Prepare();
        const bool told = !prepared.ok() && prepared.error().find("File too large") != std::string::npos &&
                          prepared.error().find("lang.ini") != std::string::npos;
        ::_exit(told ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the start did not say the file was too large";
    EXPECT_FALSE(fs::exists(folder.LangIni()));
    for (const auto& entry : fs::directory_iterator(folder.root / "cfg"))
        EXPECT_EQ(entry.path().filename(), "start.ini");

    ASSERT_TRUE(Prepare().ok());
    EXPECT_EQ(Read(folder.LangIni()), Read(defaults / "cfg/lang.ini"));
    EXPECT_EQ(Read(folder.DefaultProducts()), Read(defaults / "Produkte/Standard.xml"));
}

TEST_F(PrepareTest, WithoutShippedDefaultsAMissingFileIsToldAndPresentOnesServe)
{
    const Status missing = PrepareDataFolder(folder, fs::path());
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find("no shipped defaults were found"), std::string::npos) << missing.error();

    ASSERT_TRUE(Prepare().ok());
    EXPECT_TRUE(PrepareDataFolder(folder, fs::path()).ok());
}

TEST(PrivateFolders, MadeWithTheFoldersAboveButOnlyTheNewOnesPrivate)
{
    TempDir dir;
    const fs::path deep = dir.Path() / "a" / "b" / "c";
    ASSERT_TRUE(MakePrivateFolders(deep).ok());
    EXPECT_EQ(ModeOf(dir.Path() / "a"), 0700u);
    EXPECT_EQ(ModeOf(deep), 0700u);
    EXPECT_TRUE(MakePrivateFolders(deep).ok());
    MakeFile(dir.Path() / "file", "");
    EXPECT_FALSE(MakePrivateFolders(dir.Path() / "file" / "sub").ok());
}

} // namespace
} // namespace kasse
