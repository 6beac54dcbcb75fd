/*
 * Exercises the pair of journal files, S and L, that a run of the register writes: their names,
 * header, records, closing and failures. Tests on JournalFolder use a temporary folder on the real
 * file system, two of them in a child process with a file size limit; the failure tests use an
 * in-memory disk. Date and module come from callbacks the tests supply, so names and contents are
 * predictable. A record is gathered by JournalWrite, optionally given room by ReserveRecord, and
 * then committed or discarded; JournalClose ends both files.
 */
#include "fake_file_system.h"
#include "journal/journal_pair.h"
#include "journal/module_parameters.h"
#include "journal/record_xml.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kasse {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Appears in the file names as 240315.
constexpr year_month_day kMarch15{year{2024}, month{3}, day{15}};

const ModuleParameters kModule{"ZEM 1.2", "AT-TP-1", "4711", "MIIB"};

// Header and zemParams of kModule, written out by hand.
const std::string kPrefix = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><orkesa><document-information>"
                            "<version>1.0</version></document-information>"
                            "<zemParams><zemVersion>ZEM 1.2</zemVersion><tpId>AT-TP-1</tpId>"
                            "<tpIdNo>4711</tpIdNo><itemProfile>1</itemProfile>"
                            "<certificate>MIIB</certificate></zemParams>";

// A missing file reads as empty text, so a comparison fails with a readable difference.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The content "old" lets a test see afterwards that an existing file was left untouched.
void Touch(const fs::path& path)
{
    std::ofstream(path, std::ios::binary) << "old";
}

class JournalFolder : public ::testing::Test
{
protected:
    // Works out the paths without creating the journal folder; a test that needs it beforehand
    // makes it itself.
    JournalFolder() : root(scratch.Path()), folder(root / "Journal") {}

    // The module is copied into the callback, so later changes by the test do not reach the pair.
    // Nothing is opened here: files appear with Open or the first JournalWrite.
    std::unique_ptr<JournalPair> MakePair(ModuleParameters module = kModule)
    {
        return std::make_unique<JournalPair>(
            folder.string(), [module] { return module; }, [] { return kMarch15; });
    }

    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        if (fs::exists(folder)) {
            for (const auto& entry : fs::directory_iterator(folder))
                names.push_back(entry.path().filename().string());
        }
        // A directory is listed in no particular order, so the names are sorted for comparison.
        std::sort(names.begin(), names.end());
        return names;
    }

    // The order of these members matters: root is built from scratch and folder from root, and
    // members are initialised as declared.
    test::TempDir scratch{"journal-test"};
    fs::path root;
    fs::path folder;
};

TEST(JournalFileName, DateAndRunNumberTakeTwoDigitsEach)
{
    struct Case
    {
        year_month_day date;
        int run;
        char kind;
        const char* name;
    };
    // The year is cut to its last two digits, so 2000 gives 00 and 2109 gives 09.
    const Case cases[] = {
        {kMarch15, 3, 'L', "240315XMLExpBak03L.xml"},
        {kMarch15, 99, 'S', "240315XMLExpBak99S.xml"},
        {year{2000} / 1 / 5, 1, 'L', "000105XMLExpBak01L.xml"},
        {year{2109} / 12 / 31, 10, 'S', "091231XMLExpBak10S.xml"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JournalFileName(c.date, c.run, c.kind), c.name);
}

TEST_F(JournalFolder, RunNumberIsTheLowestWhosePairIsFree)
{
    struct Case
    {
        std::vector<std::string> present;
        std::string expected; // run number
    };
    // A run number counts as taken if either file of its pair exists. Gaps are filled: with 01 and
    // 03 present the next pair is 02, and with only 02 present it is 01.
    const Case cases[] = {
        {{}, "01"},
        {{"240315XMLExpBak01L.xml", "240315XMLExpBak02L.xml"}, "03"},
        {{"240315XMLExpBak02L.xml"}, "01"},
        {{"240315XMLExpBak01L.xml", "240315XMLExpBak03L.xml"}, "02"},
        // Another date does not count.
        {{"240314XMLExpBak01L.xml"}, "01"},
        // A lone S file is kept, not replaced.
        {{"240315XMLExpBak01S.xml"}, "02"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        // Each round starts with an empty folder, since the previous round's pair would occupy a
        // run number.
        fs::remove_all(folder);
        fs::create_directory(folder);
        for (const std::string& name : c.present)
            Touch(folder / name);

        auto pair = MakePair();
        ASSERT_TRUE(pair->Open()) << pair->Open().error();
        EXPECT_EQ(pair->LPath(), (folder / ("240315XMLExpBak" + c.expected + "L.xml")).string());
        EXPECT_EQ(pair->SPath(), (folder / ("240315XMLExpBak" + c.expected + "S.xml")).string());
        for (const std::string& name : c.present)
            EXPECT_EQ(ReadFile(folder / name), "old") << name;
    }
}

TEST_F(JournalFolder, EachRunCreatesANewPair)
{
    // The pair is destroyed at the end of each round, which closes it. That is why the file of run
    // 01 ends with the closing tag below, although JournalClose is not called.
    for (const char* expected : {"01", "02"}) {
        auto pair = MakePair();
        ASSERT_TRUE(pair->JournalWrite(kJournalBoth, "<r/>"));
        ASSERT_TRUE(pair->CommitRecord());
        EXPECT_EQ(fs::path(pair->LPath()).filename(), std::string("240315XMLExpBak") + expected + "L.xml");
    }
    EXPECT_EQ(ReadFile(folder / "240315XMLExpBak01L.xml"), kPrefix + "<r/></orkesa>");
}

TEST_F(JournalFolder, AllRunNumbersTakenIsAClearFailure)
{
    // L files alone are enough to take all 99 numbers.
    fs::create_directory(folder);
    for (int run = 1; run <= 99; ++run)
        Touch(folder / JournalFileName(kMarch15, run, 'L'));

    auto pair = MakePair();
    const Status opened = pair->Open();
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().find("01 to 99"), std::string::npos) << opened.error();
    EXPECT_NE(opened.error().find("240315"), std::string::npos) << opened.error();
    // JournalWrite opens the pair itself when needed, so it meets the same failure. The count of
    // 99 afterwards shows that no stray file was left behind.
    EXPECT_FALSE(pair->JournalWrite(kJournalS, "<r/>"));
    EXPECT_TRUE(pair->SPath().empty());
    EXPECT_EQ(Names().size(), 99u);
}

TEST_F(JournalFolder, MissingFolderIsCreated)
{
    ASSERT_FALSE(fs::exists(folder));
    auto pair = MakePair();
    ASSERT_TRUE(pair->Open());
    EXPECT_TRUE(fs::is_directory(folder));
}

TEST_F(JournalFolder, FolderThatCannotBeCreatedFailsWithItsPath)
{
    // A regular file in the place of a parent folder makes creation fail whoever runs the test;
    // missing permissions would not stop root.
    Touch(root / "blocker");
    folder = root / "blocker" / "Journal";
    auto pair = MakePair();
    const Status opened = pair->Open();
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().find(folder.string()), std::string::npos) << opened.error();
}

TEST_F(JournalFolder, OpenWritesHeaderAndModuleBlockToBothFilesAtOnce)
{
    // Counts how often the pair asks for the module's parameters: once per opening, and not again
    // when Open is called on an open pair.
    int asked = 0;
    JournalPair pair(
        folder.string(),
        [&asked] {
            ++asked;
            return kModule;
        },
        [] { return kMarch15; });
    ASSERT_TRUE(pair.Open());
    ASSERT_TRUE(pair.Open()); // already open: nothing new
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(kJournalHeader.size(), 118u);
    EXPECT_EQ(ReadFile(pair.SPath()), kPrefix);
    EXPECT_EQ(ReadFile(pair.LPath()), kPrefix);
    // The journals are a single line, so the header must bring no line break with it.
    EXPECT_EQ(kPrefix.find_first_of("\r\n"), std::string::npos);
}

TEST_F(JournalFolder, ModuleTextsAreEscapedAndKeptByteForByte)
{
    // The two bytes above 7F must come out as they went in, without conversion to UTF-8, since the
    // header declares ISO-8859-1. An empty text still gets an opening and a closing tag.
    auto pair = MakePair({"V<2>", "A&B", "\x80\xe4", ""});
    ASSERT_TRUE(pair->Open());
    const std::string expected = std::string(kJournalHeader) +
                                 "<zemParams><zemVersion>V&lt;2&gt;</zemVersion><tpId>A&amp;B</tpId>"
                                 "<tpIdNo>\x80\xe4</tpIdNo><itemProfile>1</itemProfile>"
                                 "<certificate></certificate></zemParams>";
    EXPECT_EQ(ReadFile(pair->SPath()), expected);
    EXPECT_EQ(ReadFile(pair->LPath()), expected);
}

TEST_F(JournalFolder, RecordsGoToTheFilesTheyAreMeantFor)
{
    struct Case
    {
        int files;
        const char* s;
        const char* l;
    };
    const Case cases[] = {{kJournalS, "<x/>", ""}, {kJournalL, "", "<x/>"}, {kJournalBoth, "<x/>", "<x/>"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files);
        // Each round makes a new pair and so gets the next run number; the paths are therefore
        // asked from the pair. The file that is not addressed still receives the header.
        auto pair = MakePair();
        ASSERT_TRUE(pair->JournalWrite(c.files, "<x/>"));
        ASSERT_TRUE(pair->CommitRecord());
        EXPECT_EQ(ReadFile(pair->SPath()), kPrefix + c.s);
        EXPECT_EQ(ReadFile(pair->LPath()), kPrefix + c.l);
    }
    auto pair = MakePair();
    // Neither 0 nor 4 stands for S, L or both, so the write is refused.
    EXPECT_FALSE(pair->JournalWrite(0, "<x/>"));
    EXPECT_FALSE(pair->JournalWrite(4, "<x/>"));
}

TEST_F(JournalFolder, RunWithoutRecordsLeavesNoFiles)
{
    {
        // Commit and close succeed with nothing written. Since files are opened only on demand,
        // not even the folder appears.
        auto pair = MakePair();
        EXPECT_TRUE(pair->CommitRecord());
        EXPECT_TRUE(pair->JournalClose());
    }
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(JournalFolder, ClosingTagOnlyAfterCloseAndOnlyOnce)
{
    std::string sPath;
    std::string lPath;
    {
        // The inner block ends the pair's life before the last two reads, so these would show a
        // second closing tag from the destructor.
        auto pair = MakePair();
        ASSERT_TRUE(pair->JournalWrite(kJournalS, "<s/>"));
        ASSERT_TRUE(pair->JournalWrite(kJournalL, "<l/>"));
        ASSERT_TRUE(pair->CommitRecord());
        sPath = pair->SPath();
        lPath = pair->LPath();
        EXPECT_EQ(ReadFile(sPath), kPrefix + "<s/>");

        ASSERT_TRUE(pair->JournalClose());
        EXPECT_TRUE(pair->JournalClose());
        // Closing is final: neither a write nor Open starts another pair, unlike after
        // StartNewPair.
        EXPECT_FALSE(pair->JournalWrite(kJournalS, "<late/>"));
        EXPECT_FALSE(pair->Open());
    } // the destructor must not add a second tag
    EXPECT_EQ(ReadFile(sPath), kPrefix + "<s/></orkesa>");
    EXPECT_EQ(ReadFile(lPath), kPrefix + "<l/></orkesa>");
}

// Another module mid-run: the old pair is closed, and the next record opens the next run's
// pair, whose header names the module then in the reader.
TEST_F(JournalFolder, NewPairAfterAModuleChangeNamesTheNewModule)
{
    // Captured by reference, unlike in MakePair, so the change of tpIdNo below is seen when the
    // next pair asks for its module.
    ModuleParameters module = kModule;
    auto pair = std::make_unique<JournalPair>(
        folder.string(), [&module] { return module; }, [] { return kMarch15; });
    // Before anything was written there is nothing to close and no file appears.
    ASSERT_TRUE(pair->StartNewPair());
    EXPECT_TRUE(Names().empty());

    ASSERT_TRUE(pair->JournalWrite(kJournalBoth, "<old/>"));
    ASSERT_TRUE(pair->CommitRecord());
    const std::string oldS = pair->SPath();
    module.tpIdNo = "4712";
    // This closes the old pair at once, as the next check shows; the files of run 02 come only
    // with the following write.
    ASSERT_TRUE(pair->StartNewPair());
    EXPECT_EQ(ReadFile(oldS), kPrefix + "<old/></orkesa>");

    ASSERT_TRUE(pair->JournalWrite(kJournalBoth, "<new/>"));
    ASSERT_TRUE(pair->CommitRecord());
    ASSERT_TRUE(pair->JournalClose());
    EXPECT_EQ(Names(), (std::vector<std::string>{"240315XMLExpBak01L.xml", "240315XMLExpBak01S.xml",
                                                 "240315XMLExpBak02L.xml", "240315XMLExpBak02S.xml"}));
    std::string newPrefix = kPrefix;
    newPrefix.replace(newPrefix.find("4711"), 4, "4712");
    EXPECT_EQ(ReadFile(folder / "240315XMLExpBak02S.xml"), newPrefix + "<new/></orkesa>");
    // A journal closed for good stays closed.
    EXPECT_FALSE(pair->StartNewPair());
    EXPECT_FALSE(pair->JournalWrite(kJournalS, "<late/>"));
}

TEST_F(JournalFolder, DestructorClosesThePair)
{
    std::string lPath;
    {
        auto pair = MakePair();
        ASSERT_TRUE(pair->JournalWrite(kJournalL, "<l/>"));
        ASSERT_TRUE(pair->CommitRecord());
        lPath = pair->LPath();
    }
    EXPECT_EQ(ReadFile(lPath), kPrefix + "<l/></orkesa>");
}

TEST_F(JournalFolder, RecordReachesTheFilesOnlyWhenCommitted)
{
    auto pair = MakePair();
    // Text from JournalWrite stays in memory until CommitRecord writes it. Several calls make up
    // one record, as the split itemListEncoded further down shows, so the files never hold the
    // first part of a record alone.
    ASSERT_TRUE(pair->JournalWrite(kJournalBoth, "<one/>"));
    ASSERT_TRUE(pair->CommitRecord());
    ASSERT_TRUE(pair->JournalWrite(kJournalS, "<transactionEncoded><itemListEncoded>AAAA"));
    // A crash now leaves both files ending after the first record.
    EXPECT_EQ(ReadFile(pair->SPath()), kPrefix + "<one/>");
    EXPECT_EQ(ReadFile(pair->LPath()), kPrefix + "<one/>");

    ASSERT_TRUE(pair->JournalWrite(kJournalS, "</itemListEncoded></transactionEncoded>"));
    ASSERT_TRUE(pair->CommitRecord());
    EXPECT_EQ(ReadFile(pair->SPath()),
              kPrefix +
                  "<one/><transactionEncoded><itemListEncoded>AAAA</itemListEncoded></transactionEncoded>");

    // A record never completed is dropped at close.
    ASSERT_TRUE(pair->JournalWrite(kJournalL, "<transaction>"));
    ASSERT_TRUE(pair->JournalClose());
    EXPECT_EQ(ReadFile(pair->LPath()), kPrefix + "<one/></orkesa>");
}

TEST_F(JournalFolder, DiscardedRecordIsNotWritten)
{
    auto pair = MakePair();
    ASSERT_TRUE(pair->JournalWrite(kJournalBoth, "<half>"));
    // Drops what was gathered since the last commit for both files and leaves the pair usable.
    // Without it, "<half>" would be written together with the next record.
    pair->DiscardRecord();
    ASSERT_TRUE(pair->JournalWrite(kJournalBoth, "<whole/>"));
    ASSERT_TRUE(pair->CommitRecord());
    EXPECT_EQ(ReadFile(pair->SPath()), kPrefix + "<whole/>");
}

// `rm Journal/*.xml` while the register ran: every later sale was signed and its record
// written into files nobody could find again. The pair now looks before each record's
// room is taken and before it is written, and takes no record once a file is gone.
TEST_F(JournalFolder, AFileDeletedMovedOrReplacedStopsThePairBeforeTheNextRecord)
{
    enum class Change
    {
        Deleted,
        Moved,
        Replaced,
    };
    const struct
    {
        Change change;
        char kind;
        bool afterReservation; // the file goes between the room taken and the commit
        const char* said;
    } cases[] = {
        {Change::Deleted, 'S', false, "was deleted while the register ran"},
        {Change::Deleted, 'L', false, "was deleted while the register ran"},
        {Change::Moved, 'S', false, "was moved away while the register ran"},
        {Change::Replaced, 'L', false, "was replaced by another file while the register ran"},
        {Change::Deleted, 'S', true, "was deleted while the register ran"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(1, c.kind) + " " + c.said + (c.afterReservation ? ", after the room" : ""));
        fs::remove_all(folder);
        auto pair = MakePair();
        // One record is committed first, so that the files have known contents before one of them
        // disappears.
        ASSERT_TRUE(pair->JournalWrite(kJournalBoth, "<one/>"));
        ASSERT_TRUE(pair->ReserveRecord(0));
        ASSERT_TRUE(pair->CommitRecord());
        const fs::path file = c.kind == 'S' ? pair->SPath() : pair->LPath();
        const auto change = [&] {
            if (c.change == Change::Deleted)
                fs::remove(file);
            else if (c.change == Change::Moved)
                fs::rename(file, root / "elsewhere.xml");
            else {
                // Another file is renamed over the journal. The path still exists then, so looking
                // for the name is not enough; the pair has to notice that it is no longer the file
                // it opened.
                Touch(root / "other.xml");
                fs::rename(root / "other.xml", file);
            }
        };
        ASSERT_TRUE(pair->JournalWrite(kJournalBoth, "<two/>"));
        if (c.afterReservation) {
            ASSERT_TRUE(pair->ReserveRecord(0));
        }
        change();
        // Where the file goes after the room was taken, the commit has to notice it; otherwise the
        // reservation does, which comes before signing.
        const Status refused = c.afterReservation ? pair->CommitRecord() : pair->ReserveRecord(0);
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().find(file.string()), std::string::npos) << refused.error();
        EXPECT_NE(refused.error().find(c.said), std::string::npos) << refused.error();
        EXPECT_NE(refused.error().find("nothing more is signed"), std::string::npos) << refused.error();
        EXPECT_TRUE(pair->IsFailed());
        // The next sale is refused when it opens the journal, before anything is built.
        EXPECT_FALSE(pair->Open());
        EXPECT_FALSE(pair->CommitRecord());
        // The untouched partner must not have received the record either: both files are looked at
        // before anything is written to one of them.
        const fs::path other = c.kind == 'S' ? pair->LPath() : pair->SPath();
        EXPECT_EQ(ReadFile(other), kPrefix + "<one/>") << "nothing of the refused record is written";
    }
}
// Disk full for real: a file size limit in a child process.
TEST_F(JournalFolder, FileSizeLimitIsReportedAndCutsBackToTheLastRecord)
{
    // The limit applies to a whole process, so it is set in a child and the test program keeps its
    // own. The child reports through exit codes, one for each step that can go wrong, and leaves
    // with _exit so that it does not run the test program's own exit handling.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Exceeding the limit raises this signal, which ends the process by default. Ignored, the
        // write fails with "File too large" instead, and that is the error under test.
        std::signal(SIGXFSZ, SIG_IGN);
        // Leaves 100 bytes after the header: "<small/>" takes 8 and the closing tag 9, while the
        // 200 bytes of the second record cannot fit.
        const rlimit limit{kPrefix.size() + 100, kPrefix.size() + 100};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(10);
        auto pair = MakePair();
        if (!pair->JournalWrite(kJournalBoth, "<small/>") || !pair->CommitRecord())
            ::_exit(11);
        if (!pair->JournalWrite(kJournalS, std::string(200, 'A')))
            ::_exit(12);
        // The system may store the part that fits, up to 92 bytes, before it reports the error.
        // The pair has to cut that off again, which the parent checks by reading the file.
        const Status committed = pair->CommitRecord();
        if (committed || committed.error().find(pair->SPath()) == std::string::npos ||
            committed.error().find("File too large") == std::string::npos)
            ::_exit(13);
        // After the failure opening, writing and committing are all refused, also for the L file,
        // which had no error of its own.
        if (pair->Open() || pair->JournalWrite(kJournalL, "<next/>") || pair->CommitRecord())
            ::_exit(14);
        // The result is not checked here; the parent finds the closing tags in both files, so the
        // failed pair was still closed properly.
        static_cast<void>(pair->JournalClose());
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFile(folder / "240315XMLExpBak01S.xml"), kPrefix + "<small/></orkesa>");
    EXPECT_EQ(ReadFile(folder / "240315XMLExpBak01L.xml"), kPrefix + "<small/></orkesa>");
}

// The same limit met by a record that is reserved first: refused before it is written,
// and the pair goes on taking records that fit and still closes properly.
TEST_F(JournalFolder, RecordBeyondTheFileSizeLimitIsRefusedAtReservation)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{kPrefix.size() + 100, kPrefix.size() + 100};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(10);
        auto pair = MakePair();
        if (!pair->JournalWrite(kJournalBoth, "<small/>") || !pair->ReserveRecord(0) || !pair->CommitRecord())
            ::_exit(11);
        // With 8 bytes already there, these 60 and the 30 asked for below make 98 of the 100
        // available. Only with the 9 bytes of the closing tag, 107 in all, is the limit passed.
        if (!pair->JournalWrite(kJournalS, std::string(60, 'A')))
            ::_exit(12);
        const Status room = pair->ReserveRecord(30);
        if (room || room.error().find(pair->SPath()) == std::string::npos ||
            room.error().find("File too large") == std::string::npos)
            ::_exit(13);
        // The refused text is still waiting in memory and has to be dropped, or it would be part
        // of the next record. Unlike a failed commit, a refused reservation does not mark the pair
        // as failed.
        pair->DiscardRecord();
        if (pair->IsFailed() || !pair->JournalWrite(kJournalL, "<next/>") || !pair->ReserveRecord(0) ||
            !pair->CommitRecord())
            ::_exit(14);
        ::_exit(pair->JournalClose() ? 0 : 15);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFile(folder / "240315XMLExpBak01S.xml"), kPrefix + "<small/></orkesa>");
    EXPECT_EQ(ReadFile(folder / "240315XMLExpBak01L.xml"), kPrefix + "<small/><next/></orkesa>");
}

// Room is allocated for many records at once and what is left of it goes back when the
// pair closes, so a closed journal takes no more of the disk than its text.
TEST_F(JournalFolder, RoomReservedAheadIsGivenBackWhenThePairCloses)
{
    auto pair = MakePair();
    ASSERT_TRUE(pair->JournalWrite(kJournalBoth, "<record/>"));
    ASSERT_TRUE(pair->ReserveRecord(100));
    ASSERT_TRUE(pair->CommitRecord());
    const std::string s = pair->SPath();
    struct stat st = {};
    ASSERT_EQ(::stat(s.c_str(), &st), 0);
    // st_blocks counts units of 512 bytes. A journal of a few hundred bytes that occupies less
    // than 64 KiB here had no room allocated ahead, so there would be nothing to give back and the
    // test is skipped.
    if (st.st_blocks * 512 < 64 * 1024)
        GTEST_SKIP() << "this file system allocates no room ahead";
    ASSERT_TRUE(pair->JournalClose());
    ASSERT_EQ(::stat(s.c_str(), &st), 0);
    // The text is far shorter than 8192 bytes; the margin allows for rounding up to whole blocks.
    EXPECT_LE(st.st_blocks * 512, 8192) << "room beyond the end still allocated after closing";
    EXPECT_EQ(ReadFile(s), kPrefix + "<record/></orkesa>");
}

class JournalFailures : public ::testing::Test
{
protected:
    // Declared before the pair and so destroyed after it: the pair's destructor still closes its
    // files on this disk.
    test::FakeDisk disk;
    JournalPair pair{"/j", [] { return kModule; }, [] { return kMarch15; },
                     std::make_unique<test::FakeFileSystem>(disk)};
    const std::string l = "/j/240315XMLExpBak01L.xml";
};

TEST(JournalFailureCases, FailedWriteOrFlushIsReportedAndStopsTheJournal)
{
    // Opening writes and flushes S then L once each; the record's are numbers 3 (S) and 4 (L).
    struct Case
    {
        const char* name;
        int failWrite;
        bool partial;
        bool failSyncOfS;
        std::string s; // after the record, before the closing tag
        std::string l;
    };
    // A failed write of one file does not keep the record from the other: in the first two rows L
    // still receives it. A half-written text is cut back to the last complete record, whereas
    // after a failed flush the text stays, since it was written completely.
    const Case cases[] = {
        {"S write", 3, false, false, kPrefix, kPrefix + "<l/>"},
        {"S write half done", 3, true, false, kPrefix, kPrefix + "<l/>"},
        {"L write half done", 4, true, false, kPrefix + "<s/>", kPrefix},
        {"S flush", 0, false, true, kPrefix + "<s/>", kPrefix + "<l/>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeDisk disk;
        disk.failWriteNumber = c.failWrite;
        disk.partialBeforeFailing = c.partial;
        const std::string s = "/j/240315XMLExpBak01S.xml";
        const std::string l = "/j/240315XMLExpBak01L.xml";
        // Opening uses flushes 1 and 2, so number 3 is the S file's flush for the record.
        disk.failDataSyncNumber = c.failSyncOfS ? 3 : 0;
        JournalPair pair(
            "/j", [] { return kModule; }, [] { return kMarch15; },
            std::make_unique<test::FakeFileSystem>(disk));

        ASSERT_TRUE(pair.JournalWrite(kJournalS, "<s/>"));
        ASSERT_TRUE(pair.JournalWrite(kJournalL, "<l/>"));
        const Status committed = pair.CommitRecord();
        ASSERT_FALSE(committed);
        EXPECT_NE(committed.error().find(c.failSyncOfS || c.failWrite == 3 ? s : l), std::string::npos)
            << committed.error();
        EXPECT_TRUE(pair.IsFailed());
        EXPECT_EQ(disk.files[s], c.s);
        EXPECT_EQ(disk.files[l], c.l);

        // The next sale learns of it before anything gets signed.
        EXPECT_EQ(pair.Open().error(), committed.error());
        EXPECT_FALSE(pair.JournalWrite(kJournalBoth, "<next/>"));
        EXPECT_FALSE(pair.CommitRecord());
        EXPECT_EQ(disk.files[s], c.s);
        // Nor does a change of module open a fresh pair behind the failure.
        EXPECT_EQ(pair.StartNewPair().error(), committed.error());

        // A failed pair can still be closed. The fake disk refuses just the one numbered write, so
        // both closing tags go through and the files end as complete XML.
        EXPECT_TRUE(pair.JournalClose());
        EXPECT_EQ(disk.files[s], c.s + "</orkesa>");
        EXPECT_EQ(disk.files[l], c.l + "</orkesa>");
    }
}

TEST_F(JournalFailures, FullDiskRefusesTheReservationAndLeavesThePairUsable)
{
    ASSERT_TRUE(pair.Open());
    const std::string s = "/j/240315XMLExpBak01S.xml";
    // Room for the header of both files, one small record each and the closing tags.
    disk.capacity = 2 * (kPrefix.size() + kJournalClosingTag.size()) + 40;
    ASSERT_TRUE(pair.JournalWrite(kJournalBoth, "<first/>"));
    ASSERT_TRUE(pair.ReserveRecord(0));
    ASSERT_TRUE(pair.CommitRecord());

    ASSERT_TRUE(pair.JournalWrite(kJournalBoth, "<second/>"));
    const Status room = pair.ReserveRecord(8);
    ASSERT_FALSE(room);
    EXPECT_NE(room.error().find("No space left"), std::string::npos) << room.error();
    pair.DiscardRecord();
    EXPECT_FALSE(pair.IsFailed());
    EXPECT_EQ(disk.files[s], kPrefix + "<first/>");

    // The same pair goes on once there is room, and the refused attempt leaves no trace in either
    // file.
    disk.capacity = SIZE_MAX; // room made on the disk
    ASSERT_TRUE(pair.JournalWrite(kJournalBoth, "<second/>"));
    ASSERT_TRUE(pair.ReserveRecord(8));
    ASSERT_TRUE(pair.CommitRecord());
    ASSERT_TRUE(pair.JournalClose());
    EXPECT_EQ(disk.files[s], kPrefix + "<first/><second/></orkesa>");
    EXPECT_EQ(disk.files[l], kPrefix + "<first/><second/></orkesa>");
}

TEST_F(JournalFailures, PairThatCannotBeWrittenAtOpeningLeavesNoFilesAndCanBeRetried)
{
    // Write 1 is the header of S, so both files already exist when this one fails, and both have
    // to be removed again.
    disk.failWriteNumber = 2; // the L file's header
    const Status opened = pair.Open();
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().find("No space left"), std::string::npos) << opened.error();
    EXPECT_TRUE(disk.files.empty());
    EXPECT_TRUE(pair.SPath().empty());
    // No record was lost, so the pair does not count as failed. The second Open succeeds because
    // the numbered failure is used up, and it gets run number 01 again because the files are gone.
    EXPECT_FALSE(pair.IsFailed());

    ASSERT_TRUE(pair.Open());
    EXPECT_EQ(pair.LPath(), l);
    EXPECT_EQ(disk.files[l], kPrefix);
}

TEST_F(JournalFailures, LFileThatCannotBeCreatedTakesTheSFileAlong)
{
    // S is created before L, so at this point an S file exists that has to be removed.
    disk.failCreateOf = l;
    const Status opened = pair.Open();
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().find(l), std::string::npos) << opened.error();
    EXPECT_TRUE(disk.files.empty());
}

TEST_F(JournalFailures, SFileThatCannotBeTakenBackIsNamedInTheFailure)
{
    // Left behind, an S file without its L partner keeps its run number taken for good:
    // the operator must hear of it.
    const std::string s = "/j/240315XMLExpBak01S.xml";
    for (const bool failCreateOfL : {true, false}) {
        SCOPED_TRACE(failCreateOfL ? "L file not created" : "L header not written");
        // Resets contents, counters and switches for each round. The fixture's own pair refers to
        // the same disk but is not opened in this test, so it is not affected.
        disk = test::FakeDisk{};
        disk.failRemove = true;
        // Two ways to fail after S exists: L cannot be created, or L exists and its header cannot
        // be written. In both, removing S fails as well, and the message must name it.
        if (failCreateOfL)
            disk.failCreateOf = l;
        else
            disk.failWriteNumber = 2;
        JournalPair fresh(
            "/j", [] { return kModule; }, [] { return kMarch15; },
            std::make_unique<test::FakeFileSystem>(disk));
        const Status opened = fresh.Open();
        ASSERT_FALSE(opened);
        EXPECT_NE(opened.error().find("the empty file " + s + " could not be removed: Permission denied"),
                  std::string::npos)
            << opened.error();
    }
}

TEST_F(JournalFailures, FolderThatCannotBeCreatedRefusesTheFirstWrite)
{
    disk.failCreateFolder = true;
    // The write opens the pair itself and so reports the failure at once, before a commit is
    // attempted.
    const Status written = pair.JournalWrite(kJournalS, "<s/>");
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().find("Permission denied"), std::string::npos) << written.error();
    EXPECT_TRUE(disk.files.empty());
}

// Keeps each write with its target files and in order. The text is copied because a string_view
// may refer to memory that is gone after the call.
class RecordingSink final : public JournalSink
{
public:
    Status JournalWrite(int files, std::string_view text) override
    {
        writes.emplace_back(files, std::string(text));
        return {};
    }
    std::vector<std::pair<int, std::string>> writes;
};

TEST(JournalRecordXml, EveryFormOfAField)
{
    RecordField text = ElementField(0xC6, {}, "operatorId", "A&B <1>");
    RecordField container = ConstructedField(0xE1, "containerVat1");
    // Inner fields are written in the order they were added, between the container's tags.
    container.inner.push_back(ElementField(0xD8, {}, "turnover", "119"));
    container.inner.push_back(MarkerField(0xD3, "overflow", XmlForm::EmptySpaced));
    // A field with an empty name is left out of the XML altogether.
    RecordField unjournalled = ElementField(0xC8, {0x03}, "", "not written");
    const RecordField fields[] = {text, MarkerField(0xC9, "vatAddon", XmlForm::Empty), unjournalled,
                                  container};
    // The two marker forms differ by one blank, "<vatAddon/>" and "<overflow />", and the
    // comparison keeps them apart.
    EXPECT_EQ(RecordXml(fields), "<operatorId>A&amp;B &lt;1&gt;</operatorId><vatAddon/>"
                                 "<containerVat1><turnover>119</turnover><overflow /></containerVat1>");
}

TEST(JournalModuleParameters, WritesEveryPieceToBothFiles)
{
    RecordingSink sink;
    ASSERT_TRUE(WriteModuleParameters(sink, kModule));
    // How the text is split into writes is left open; each piece has to go to both files, and
    // joined together they must give the module block, which is kPrefix without the header.
    std::string all;
    for (const auto& [files, text] : sink.writes) {
        EXPECT_EQ(files, kJournalBoth);
        all += text;
    }
    EXPECT_EQ(all, kPrefix.substr(kJournalHeader.size()));
}

} // namespace
} // namespace kasse
