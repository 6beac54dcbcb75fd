/*
 * Saves receipts into a scratch folder and reads them back byte by byte. Besides the text format,
 * the tests hold the save to one promise: it either replaces the whole file or leaves the old one
 * as it was, with no other file beside it. The failing cases are provoked through the system
 * itself, by a missing folder, a file size limit and read-only permissions.
 */
#include "output/receipt_file.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kasse {
namespace {

namespace fs = std::filesystem;

class ReceiptFile : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so no test writes to an empty path.
    void SetUp() override { ASSERT_FALSE(m_dir.empty()); }

    static std::string Read(const fs::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void Write(const fs::path& file, const std::string& text)
    {
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the bytes are there when the caller goes on.
        std::ofstream(file, std::ios::binary) << text;
    }
    // Only the target itself: no temporary file may be left behind.
    std::vector<fs::path> Entries() const
    {
        std::vector<fs::path> entries;
        for (const auto& entry : fs::directory_iterator(m_dir))
            entries.push_back(entry.path().filename());
        return entries;
    }

    test::TempDir m_scratch{"receipt-file"};
    // Members are initialised in the order they are declared, so m_scratch must stay above this
    // line.
    fs::path m_dir = m_scratch.Path();
};

TEST_F(ReceiptFile, BytesAreTheLinesJoinedWithCrLf)
{
    const struct
    {
        const char* what;
        std::vector<Cp1252> lines;
        std::string bytes;
    } cases[] = {
        {"Windows-1252 kept, nothing after the last line",
         {"Summe", "EUR 12,50 \x80", "\xC4rger \xFC\xDF"},
         "Summe\r\nEUR 12,50 \x80\r\n\xC4rger \xFC\xDF"},
        {"empty lines kept, also at the end", {"a", "", ""}, "a\r\n\r\n"},
        {"one line", {"nur"}, "nur"},
        {"no lines give an empty file", {}, ""},
    };
    for (const auto& c : cases) {
        // The cases share one file name, so from the second on each save replaces the file of the
        // case before; the last one must cut "nur" down to nothing.
        const fs::path file = m_dir / "beleg.txt";
        ASSERT_TRUE(SaveReceiptText(file, c.lines)) << c.what;
        EXPECT_EQ(Read(file), c.bytes) << c.what;
        EXPECT_EQ(Entries(), std::vector<fs::path>{"beleg.txt"}) << c.what;
    }
}

TEST_F(ReceiptFile, ReplacesAnExistingFileAndKeepsItsPermissions)
{
    const fs::path file = m_dir / "alt.txt";
    Write(file, "a much longer old receipt that must not shine through\r\n");
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    ASSERT_TRUE(SaveReceiptText(file, {"neu"}));
    EXPECT_EQ(Read(file), "neu");
    EXPECT_EQ(fs::status(file).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(Entries(), std::vector<fs::path>{"alt.txt"});
}

TEST_F(ReceiptFile, FailedSaveSaysWhy)
{
    {
        const Status status = SaveReceiptText(m_dir / "fehlt" / "beleg.txt", {"x"});
        ASSERT_FALSE(status);
        EXPECT_NE(status.error().find("fehlt/beleg.txt"), std::string::npos) << status.error();
        EXPECT_NE(status.error().find("No such file or directory"), std::string::npos) << status.error();
    }
    {
        const Status status = SaveReceiptText(m_dir, {"x"});
        EXPECT_FALSE(status) << "a folder is no receipt file";
    }
}

TEST_F(ReceiptFile, WriteFailingHalfWayLeavesTheOldFile)
{
    const fs::path file = m_dir / "beleg.txt";
    Write(file, "alt");

    // A file size limit makes the write fail part way, for root too.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Going over the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets the
    // write return an error, which becomes the "File too large" checked below.
    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    rlimit small = previous;
    // The receipt needs 40 + 2 + 40 = 82 bytes, so it cannot fit into 16. Only the soft limit is
    // lowered, because an ordinary user could not raise the hard limit again.
    small.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const Status status = SaveReceiptText(file, {std::string(40, 'x'), std::string(40, 'y')});
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    // Limit and handler are restored before this line, since a fatal assertion returns at once and
    // would leave them set for the tests that follow.
    ASSERT_FALSE(status);
    EXPECT_NE(status.error().find("File too large"), std::string::npos) << status.error();
    EXPECT_EQ(Read(file), "alt");
    EXPECT_EQ(Entries(), std::vector<fs::path>{"beleg.txt"});
}

TEST_F(ReceiptFile, ReadOnlyFolderOrFileLeavesTheOldFile)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root ignores file permissions; the read-only cases cannot fail";

    const fs::path file = m_dir / "beleg.txt";
    Write(file, "alt");
    // A read-only folder takes no temporary file.
    fs::permissions(m_dir, fs::perms::owner_read | fs::perms::owner_exec);
    const Status folder = SaveReceiptText(file, {"neu"});
    // Write access comes back before the first assertion, so that a failure does not leave a
    // locked folder behind.
    fs::permissions(m_dir, fs::perms::owner_all);
    ASSERT_FALSE(folder);
    EXPECT_NE(folder.error().find("Permission denied"), std::string::npos) << folder.error();
    EXPECT_EQ(Read(file), "alt");

    // A read-only receipt stays as it is, though the folder would allow the rename.
    fs::permissions(file, fs::perms::owner_read);
    EXPECT_FALSE(SaveReceiptText(file, {"neu"}));
    EXPECT_EQ(Read(file), "alt");
    EXPECT_EQ(Entries(), std::vector<fs::path>{"beleg.txt"});
}

} // namespace
} // namespace kasse
