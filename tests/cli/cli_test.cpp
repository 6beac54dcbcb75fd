// kasse-cli as a user runs it: a script of commands against the built-in module (or,
// under with-pcsc-card, the module behind pcscd), then the journal checked from outside.

#include "cli/command_interpreter.h"
#include "core/amounts.h"
#include "core/digest.h"
#include "module_test_support.h"
#include "test_journal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>

namespace kasse {
namespace {

namespace fs = std::filesystem;
using test::Base64Decode;
using test::Between;
using test::TempDir;

TEST(SplitCommandLine, WordsAndQuotes)
{
    const struct
    {
        std::string line;
        std::vector<std::string> words;
    } cases[] = {
        {"book Milch 2", {"book", "Milch", "2"}},
        {"  special name=\"Kaffee gro\xC3\x9F\" unit=Tasse  ",
         {"special", "name=Kaffee gro\xC3\x9F", "unit=Tasse"}},
        {"book \"Brot hell\" 1,5\r", {"book", "Brot hell", "1,5"}},
        {"# a comment", {}},
        {"   ", {}},
        {"", {}},
        {"operator-name 1 \"\"", {"operator-name", "1", ""}},
    };
    for (const auto& c : cases) {
        const auto words = SplitCommandLine(c.line);
        ASSERT_TRUE(words.ok()) << c.line;
        EXPECT_EQ(*words, c.words) << c.line;
    }
    EXPECT_FALSE(SplitCommandLine("book \"Brot").ok());
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct CliRun
{
    int exitCode = -1;
    std::string out;
    std::string err;
};

class CliTest : public ::testing::Test
{
protected:
    CliRun Cli(const std::string& script, const std::string& extraOptions = "")
    {
        const fs::path scriptFile = dir.File("script.txt");
        std::ofstream(scriptFile) << script;
        std::string options = extraOptions;
        if (const char* reader = std::getenv("KASSE_PCSC_READER"))
            options += " --no-embedded --reader '" + std::string(reader) + "'";
        else
            options += " --no-pcsc";
        const std::string command = std::string(KASSE_CLI_PATH) + " --data-dir " + dir.File("data") +
                                    " --script " + scriptFile.string() + options + " >" +
                                    dir.File("out.txt") + " 2>" + dir.File("err.txt");
        const int status = std::system(command.c_str());
        CliRun run;
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = ReadFile(dir.File("out.txt"));
        run.err = ReadFile(dir.File("err.txt"));
        return run;
    }

    std::vector<fs::path> Journals(char kind) const
    {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(fs::path(dir.File("data")) / "Journal")) {
            const std::string name = entry.path().filename().string();
            if (name.size() > 5 && name[name.size() - 5] == kind)
                files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
        return files;
    }

    // The module behind pcscd is created activated; the built-in one waits for its PIN.
    static std::string Activation() { return std::getenv("KASSE_PCSC_READER") ? "" : "activate 123456\n"; }

    TempDir dir;
};

TEST_F(CliTest, SecuredSaleGivesAJournalAnyoneCanCheck)
{
    const CliRun run =
        Cli(Activation() + "book-index 0\n"
                           "book-index 1 2,5\n"
                           "special name=\"Kaffee gro\xC3\x9F\" unit=Tasse qty=2 p1=250 p2=100\n"
                           "storno\n"
                           "book-index 2\n"
                           "discount 10\n"
                           "sum\n"
                           "cashout\n"
                           "url\n"
                           "report daily\n");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto sFiles = Journals('S');
    const auto lFiles = Journals('L');
    ASSERT_EQ(sFiles.size(), 1u);
    ASSERT_EQ(lFiles.size(), 1u);
    for (const auto& file : {sFiles[0], lFiles[0]})
        EXPECT_EQ(std::system(("xmllint --noout " + file.string() + " 2>/dev/null").c_str()), 0) << file;

    const std::string s = ReadFile(sFiles[0]);
    const std::string l = ReadFile(lFiles[0]);
    EXPECT_EQ(s.find('\n'), std::string::npos);
    EXPECT_EQ(l.substr(l.size() - 9), "</orkesa>");

    // The item list decodes to the bytes whose SHA-1 the L record names.
    const std::size_t sale = s.find("<transactionEncoded>");
    ASSERT_NE(sale, std::string::npos);
    const Bytes itemList = Base64Decode(Between(s, "<itemListEncoded>", "</itemListEncoded>", sale));
    ASSERT_FALSE(itemList.empty());
    EXPECT_EQ(Between(l, "<hashTransactionItems>", "</hashTransactionItems>"), BytesToHex(Sha1(itemList)));

    // t1 carries the compacted request and response; the signature verifies with the
    // certificate of the journal's parameters.
    const std::string url = run.out.substr(run.out.find("http://"));
    const Bytes t1 = Base64Decode(url.substr(url.find("t1=") + 3));
    const Bytes request = Base64Decode(Between(s, "<transactionRequest>", "</transactionRequest>"));
    const Bytes response = Base64Decode(Between(s, "<transactionResponse>", "</transactionResponse>"));
    Bytes payload = request;
    payload.insert(payload.end(), response.begin(), response.end());
    EXPECT_EQ(t1, test::QrCompact(payload));
    ASSERT_GT(t1.size(), 50u);
    const Bytes certificate = Base64Decode(Between(s, "<certificate>", "</certificate>"));
    EXPECT_TRUE(test::VerifyWithCertificate(certificate, Bytes(t1.begin(), t1.end() - 50),
                                            Bytes(t1.end() - 48, t1.end())));
    EXPECT_EQ(Between(l, "<certificate>", "</certificate>"), Between(s, "<certificate>", "</certificate>"));

    // The daily closing is a record of both files.
    EXPECT_NE(s.find("<reportEncoded><reportRequest>"), std::string::npos);
    EXPECT_NE(l.find("<report><date>"), std::string::npos);
}

TEST_F(CliTest, ABadCommandStopsWithItsLineAndTheJournalStaysClosed)
{
    const CliRun run = Cli(Activation() + "book-index 0\ncashout\n\nfrobnicate\nbook-index 1\n");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find(": unknown command 'frobnicate'"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("line " + std::to_string(Activation().empty() ? 4 : 5)), std::string::npos)
        << run.err;
    for (const auto& file : Journals('L'))
        EXPECT_EQ(ReadFile(file).substr(ReadFile(file).size() - 9), "</orkesa>");
}

TEST_F(CliTest, CommandErrorsNameTheProblem)
{
    const struct
    {
        std::string line;
        std::string error;
    } cases[] = {
        {"book Nichtda", "there is no product named 'Nichtda'"},
        {"book-index 99999", "there is no product number 99999"},
        {"special name=X qty=abc p1=1", "'abc' is not a valid floating point value"},
        {"discount", "usage: discount PCT"},
        {"time 2026-13-01 10:00", "usage: time YYYY-MM-DD HH:MM"},
        {"rates 1900 0700", "usage: rates"},
        {"cashout", "There is no open sale to cash out."},
    };
    for (const auto& c : cases) {
        const CliRun run = Cli(c.line + "\n");
        EXPECT_EQ(run.exitCode, 1) << c.line;
        EXPECT_NE(run.err.find(c.error), std::string::npos) << c.line << ": " << run.err;
    }
}

// Under with-pcsc-card only: the card is pulled (zem-card stopped) before the cash-out.
TEST_F(CliTest, PulledCardBeforeCashOutClosesTheSaleAsFailed)
{
    const char* reader = std::getenv("KASSE_PCSC_READER");
    const char* zemPid = std::getenv("KASSE_ZEM_PID");
    if (!reader || !zemPid)
        GTEST_SKIP() << "needs the card of with-pcsc-card";
    const std::string command = std::string(KASSE_CLI_PATH) + " --data-dir " + dir.File("data") +
                                " --no-embedded --reader '" + reader + "' >" + dir.File("out.txt") + " 2>" +
                                dir.File("err.txt");
    FILE* cli = ::popen(command.c_str(), "w");
    ASSERT_NE(cli, nullptr);
    std::fputs("book-index 0\nbook-index 1\nsum\n", cli);
    std::fflush(cli);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_EQ(std::system(("kill -TERM " + std::string(zemPid)).c_str()), 0);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::fputs("cashout\nreceipt\n", cli);
    const int status = ::pclose(cli);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(dir.File("err.txt"));
    const std::string err = ReadFile(dir.File("err.txt"));
    EXPECT_NE(err.find("Card error"), std::string::npos) << err;
    EXPECT_NE(err.find("the module did not sign this sale"), std::string::npos) << err;

    const auto sFiles = Journals('S');
    const auto lFiles = Journals('L');
    ASSERT_EQ(sFiles.size(), 1u);
    const std::string s = ReadFile(sFiles[0]);
    const std::string l = ReadFile(lFiles[0]);
    const std::size_t record = s.find("<transactionEncoded>");
    ASSERT_NE(record, std::string::npos);
    const std::string failed = Between(s, "<transactionEncoded>", "</transactionEncoded>", record);
    EXPECT_EQ(failed.rfind("<itemListEncoded>", 0), 0u);
    EXPECT_EQ(failed.find("<transactionRequest>"), std::string::npos);
    EXPECT_NE(l.find("</transaction>"), std::string::npos);
    EXPECT_EQ(l.find("<sig>"), std::string::npos);
    EXPECT_EQ(l.substr(l.size() - 9), "</orkesa>");
    for (const auto& file : {sFiles[0], lFiles[0]})
        EXPECT_EQ(std::system(("xmllint --noout " + file.string() + " 2>/dev/null").c_str()), 0) << file;
}

} // namespace
} // namespace kasse
