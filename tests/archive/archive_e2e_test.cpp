// The archive as its users run it, once on an SQLite file and once on a private
// PostgreSQL server (tests/support/with-postgres): journals made by the register, handed
// in with `kasse-verify archive import`, receipts asked with `kasse-verify url --archive`.

#include "archive/archive_store.h"
#include "module_test_support.h"
#include "register_runs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>

namespace kasse {
namespace {

namespace fs = std::filesystem;
using test::ReadText;
using test::WriteText;

struct ProgramRun
{
    int exitCode = -1;
    std::string out;
    std::string err;
};

std::string Quoted(const std::string& text)
{
    return "'" + text + "'";
}

const char* kThreeSales = "activate 123456\n"
                          "book-index 0 2\nsum\nsum\nurl\n"
                          "book-index 1\nsum\nsum\nurl\n"
                          "book-index 2\nsum\nsum\nurl\n";

// Drops the n-th transaction from both files of a pair, as a register that hides a sale
// would write them.
void DropTransaction(const fs::path& s, const fs::path& l, int n)
{
    for (const auto& [file, name] :
         {std::pair{s, std::string("transactionEncoded")}, std::pair{l, std::string("transaction")}}) {
        std::string text = ReadText(file);
        const auto [begin, end] = test::ElementSpan(text, name, n);
        ASSERT_NE(begin, std::string::npos) << file;
        std::size_t from = begin;
        while (from > 0 && (text[from - 1] == ' ' || text[from - 1] == '\t'))
            --from;
        std::size_t to = end;
        if (to < text.size() && text[to] == '\r')
            ++to;
        if (to < text.size() && text[to] == '\n')
            ++to;
        text.erase(from, to - from);
        WriteText(file, text);
    }
}

class ArchiveEndToEnd : public ::testing::TestWithParam<std::string>
{
protected:
    void SetUp() override
    {
        if (GetParam() == "sqlite") {
            location = dir.File("archive.db");
            return;
        }
        const char* url = std::getenv("KASSE_TEST_POSTGRES");
        if (!url || !*url)
            GTEST_SKIP() << "no private PostgreSQL (run under tests/support/with-postgres)";
        location = url;
        // Every test on an empty database.
        auto connection = OpenPostgres(location);
        ASSERT_TRUE(connection) << connection.error();
        ASSERT_TRUE((*connection)->Execute("DROP SCHEMA IF EXISTS public CASCADE; CREATE SCHEMA public"));
    }

    ProgramRun Verify(const std::string& arguments)
    {
        const std::string command = "XDG_DATA_HOME=" + Quoted(dir.File("nowhere")) +
                                    " " KASSE_VERIFY_PATH " " + arguments + " --archive " + Quoted(location) +
                                    " >" + dir.File("out.txt") + " 2>" + dir.File("err.txt");
        const int status = std::system(command.c_str());
        ProgramRun run;
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = ReadText(dir.File("out.txt"));
        run.err = ReadText(dir.File("err.txt"));
        return run;
    }

    std::unique_ptr<ArchiveStore> Store()
    {
        auto store = ArchiveStore::Open(location);
        EXPECT_TRUE(store) << store.error();
        return store ? std::move(store).value() : nullptr;
    }

    // Transactions stored, as "seq:verdict" in the module's order.
    std::vector<std::string> Stored()
    {
        std::vector<std::string> seen;
        auto store = Store();
        if (!store)
            return seen;
        EXPECT_TRUE(store->ForEachRecord(std::nullopt, true, [&](const ArchivedRecord& r) {
            seen.push_back(std::to_string(r.seqNo.value_or(0)) + ":" + r.verdict);
        }));
        return seen;
    }

    test::TempDir dir;
    std::string location;
};

TEST_P(ArchiveEndToEnd, ImportStoresEveryRecordOnceAndEachReceiptIsInTheBooks)
{
    const test::RegisterRun run = test::RunRegister(dir.File("data"), kThreeSales);
    ASSERT_EQ(run.urls.size(), 3u);

    ProgramRun import = Verify("archive import " + Quoted(run.journalFolder.string()));
    ASSERT_EQ(import.exitCode, 0) << import.out << import.err;
    EXPECT_NE(import.out.find("PASSED: 1 journal pair, 3 transactions"), std::string::npos) << import.out;
    EXPECT_NE(import.out.find("stored 1 journal pair (4 records)"), std::string::npos) << import.out;
    EXPECT_EQ(Stored(), (std::vector<std::string>{"1:valid", "2:valid", "3:valid"}));

    // The same pair again, once as the folder and once as a file of it: nothing changes.
    for (const std::string& path : {run.journalFolder.string(), run.l.string()}) {
        import = Verify("archive import " + Quoted(path));
        ASSERT_EQ(import.exitCode, 0) << import.out << import.err;
        EXPECT_NE(import.out.find("stored 0 journal pairs (0 records), 1 pair was stored before"),
                  std::string::npos)
            << import.out;
    }
    EXPECT_EQ(Stored().size(), 3u);

    // The archive keeps the module's certificate: no journal folder needed for the check.
    const ProgramRun second = Verify("url " + Quoted(run.urls[1]));
    EXPECT_EQ(second.exitCode, 0) << second.out << second.err;
    EXPECT_NE(second.out.find("VALID: the signature of sale 2"), std::string::npos) << second.out;
    EXPECT_NE(second.out.find("IN THE BOOKS: sale 2 is in the handed-in journal " +
                              run.s.filename().string() + " record 3"),
              std::string::npos)
        << second.out;
    EXPECT_NE(second.out.find("handed in around it: 1 below, 3 above"), std::string::npos) << second.out;
    EXPECT_NE(second.out.find("Item          1 stk laugenbrezel  0.79"), std::string::npos) << second.out;

    const ProgramRun json = Verify("url " + Quoted(run.urls[0]) + " --json");
    EXPECT_EQ(json.exitCode, 0);
    EXPECT_NE(json.out.find("\"books\":{\"verdict\":\"in-books\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"before\":null,\"after\":2"), std::string::npos) << json.out;
}

TEST_P(ArchiveEndToEnd, ASaleLeftOutOfTheHandedInJournalIsSignedButNotInTheBooks)
{
    const test::RegisterRun run = test::RunRegister(dir.File("data"), kThreeSales);
    ASSERT_EQ(run.urls.size(), 3u);
    fs::create_directories(dir.File("copy"));
    const fs::path s = fs::path(dir.File("copy")) / run.s.filename();
    const fs::path l = fs::path(dir.File("copy")) / run.l.filename();
    fs::copy_file(run.s, s);
    fs::copy_file(run.l, l);
    DropTransaction(s, l, 2);

    // The gap is found, and the pair is stored with its finding, not dropped.
    const ProgramRun import = Verify("archive import " + Quoted(dir.File("copy")));
    ASSERT_EQ(import.exitCode, 0) << import.out << import.err;
    EXPECT_NE(import.out.find("FAILED"), std::string::npos) << import.out;
    EXPECT_NE(import.out.find("seq-gap"), std::string::npos) << import.out;
    EXPECT_EQ(Stored(), (std::vector<std::string>{"1:valid", "3:valid"}));
    auto store = Store();
    ASSERT_TRUE(store);
    auto pairs = store->Pairs({"KASSESIM", 1001});
    ASSERT_TRUE(pairs);
    ASSERT_EQ(pairs->size(), 1u);
    EXPECT_EQ((*pairs)[0].errors, 1);
    auto findings = store->Findings((*pairs)[0].id);
    ASSERT_TRUE(findings);
    ASSERT_EQ(findings->size(), 1u);
    EXPECT_EQ((*findings)[0].code, "seq-gap");

    const ProgramRun hidden = Verify("url " + Quoted(run.urls[1]));
    EXPECT_EQ(hidden.exitCode, 1) << hidden.out << hidden.err;
    EXPECT_NE(hidden.out.find("VALID: the signature of sale 2"), std::string::npos) << hidden.out;
    EXPECT_NE(hidden.out.find("SIGNED BUT NOT IN THE BOOKS: sale 2 is missing from the handed-in journals"),
              std::string::npos)
        << hidden.out;
    EXPECT_NE(
        hidden.out.find("missing from the handed-in journals: 2; handed in around it: 1 below, 3 above"),
        std::string::npos)
        << hidden.out;
    const ProgramRun json = Verify("url " + Quoted(run.urls[1]) + " --json");
    EXPECT_NE(json.out.find("\"books\":{\"verdict\":\"signed-not-in-books\""), std::string::npos) << json.out;

    const ProgramRun kept = Verify("url " + Quoted(run.urls[2]));
    EXPECT_EQ(kept.exitCode, 0) << kept.out;
    EXPECT_NE(kept.out.find("IN THE BOOKS: sale 3"), std::string::npos) << kept.out;
}

TEST_P(ArchiveEndToEnd, AnotherSaleUnderTheReceiptsNumberIsNotTheReceiptsSale)
{
    // Two registers on copies of one module: each signs its own sale 2.
    const test::RegisterRun first =
        test::RunRegister(dir.File("a"), "activate 123456\nbook-index 0\nsum\nsum\n");
    ASSERT_FALSE(first.s.empty());
    fs::copy(dir.File("a"), dir.File("b"), fs::copy_options::recursive);
    fs::remove_all(fs::path(dir.File("b")) / "Journal");
    const test::RegisterRun shown = test::RunRegister(dir.File("a"), "book-index 1\nsum\nsum\nurl\n");
    const test::RegisterRun booked = test::RunRegister(dir.File("b"), "book-index 2\nsum\nsum\n");
    ASSERT_EQ(shown.urls.size(), 1u);

    // Nothing of the module handed in yet; its journal gives the certificate.
    const ProgramRun unknown =
        Verify("url " + Quoted(shown.urls[0]) + " --journal " + Quoted(shown.journalFolder.string()));
    EXPECT_EQ(unknown.exitCode, 1) << unknown.out << unknown.err;
    EXPECT_NE(unknown.out.find("SIGNED BUT NOT IN THE BOOKS: no journal of this module was handed in"),
              std::string::npos)
        << unknown.out;

    ASSERT_EQ(Verify("archive import " + Quoted(booked.journalFolder.string())).exitCode, 0);
    const ProgramRun check = Verify("url " + Quoted(shown.urls[0]));
    EXPECT_EQ(check.exitCode, 1) << check.out << check.err;
    EXPECT_NE(check.out.find("SIGNED BUT NOT IN THE BOOKS: the handed-in journals hold sale 2 with another "
                             "signature (" +
                             booked.s.filename().string()),
              std::string::npos)
        << check.out;
}

TEST_P(ArchiveEndToEnd, AnArchiveOfANewerSchemaIsLeftAlone)
{
    {
        auto store = Store();
        ASSERT_TRUE(store);
    }
    auto connection = GetParam() == "sqlite" ? OpenSqlite(location) : OpenPostgres(location);
    ASSERT_TRUE(connection);
    ASSERT_TRUE((*connection)->Execute("INSERT INTO archive_version (version) VALUES (99)"));
    const ProgramRun import = Verify("archive import " + Quoted(dir.File("nothing")));
    EXPECT_EQ(import.exitCode, 2);
    EXPECT_NE(import.err.find("the archive is of version 99, newer than this program knows (1)"),
              std::string::npos)
        << import.err;
}

INSTANTIATE_TEST_SUITE_P(Stores, ArchiveEndToEnd, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& param) { return param.param; });

} // namespace
} // namespace kasse
