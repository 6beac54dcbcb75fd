// The archive as its users run it, once on an SQLite file and once on a private
// PostgreSQL server (tests/support/with-postgres): journals made by the register, handed
// in with `kasse-verify archive import`, receipts asked with `kasse-verify url --archive`.

#include "archive/archive_pages.h"
#include "archive/archive_store.h"
#include "archive/module_books.h"
#include "archive_programs.h"
#include "module_test_support.h"
#include "output/qr_payload.h"
#include "protocol/tags.h"
#include "register_runs.h"
#include "test_certificate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <tuple>

namespace kasse {
namespace {

namespace fs = std::filesystem;
using test::ReadText;
using test::WriteText;

using test::ProgramRun;
using test::Quoted;

// The receipts of sales 1 and 4 of the register whose journals make data/archive-v1.*.
const char* kVersionOneSale1 =
    "http://127.0.0.1:8470/"
    "verify.php?t1=zQQgJhIxzgIiNcYDaWNoxxR16dGbhqkAKq-NiGiVnl4sRNkZXOII2AIlnNsCBwDECEtBU1NFU0lN"
    "xQQAAAPpywQAAAABnjCfqeVhepNvT-UhGHrVsu5HqNYUao3iD9cBc7UX2zaTOt87hlv4jCjaIedegKmdmS4=";
const char* kVersionOneSale4 =
    "http://127.0.0.1:8470/"
    "verify.php?t1=zQQgJhIxzgIiNcYDaWNoxxR8KmFGI8ydtYljbWjgdoiW7BGrhuIJ2AMBJ2zbAgcAxAhLQVNTRVNJ"
    "TcUEAAAD6csEAAAABJ4w4SBdUhSJ3pQ94xhQrksqh6lq9fKmu-y1wA7x8nGMZkbxDCyoxwF9ny49c6b0KliZ";

// Each sale asks for its `url`, so a run of this script gives three entries in `run.urls`. The
// journal pair it writes has four records: one report comes first, so sale n is record n + 1 and
// sale 2 is record 3.
const char* kThreeSales = "activate 123456\n"
                          "book-index 0 2\nsum\nsum\nurl\n"
                          "book-index 1\nsum\nsum\nurl\n"
                          "book-index 2\nsum\nsum\nurl\n";

// Drops the n-th transaction from both files of a pair, as a register that hides a sale
// would write them.
void DropTransaction(const fs::path& s, const fs::path& l, int n)
{
    // Both files must lose the same sale. Taken out of one file only, the two would disagree with
    // each other, and the audit would find more than the single gap in the numbers that the caller
    // expects. The sale has a different element name in each file.
    for (const auto& [file, name] :
         {std::pair{s, std::string("transactionEncoded")}, std::pair{l, std::string("transaction")}}) {
        std::string text = ReadText(file);
        const auto [begin, end] = test::ElementSpan(text, name, n);
        // A fatal assertion in a helper leaves the helper only. The calling test goes on, with the
        // failure recorded.
        ASSERT_NE(begin, std::string::npos) << file;
        std::size_t from = begin;
        // The element goes together with its indentation before and its line end after, so no
        // blank line stays behind where the sale was.
        while (from > 0 && (text[from - 1] == ' ' || text[from - 1] == '\t'))
            --from;
        std::size_t to = end;
        // A carriage return is stepped over before the newline, so files with CRLF and with plain
        // LF line ends are both cut at the end of the line.
        if (to < text.size() && text[to] == '\r')
            ++to;
        if (to < text.size() && text[to] == '\n')
            ++to;
        text.erase(from, to - from);
        WriteText(file, text);
    }
}

// The first `keep` records of a pair, without closing tags: the pair as it stood while the
// register was still writing it.
void CutAfter(const fs::path& s, const fs::path& l, int keep)
{
    // The s file closes its records with other element names than the l file, but both hold sales
    // and reports mixed in one order, so the same count cuts both at the same record.
    for (const auto& [file, sale, report] : {std::tuple{s, "</transactionEncoded>", "</reportEncoded>"},
                                             std::tuple{l, "</transaction>", "</report>"}}) {
        std::string text = ReadText(file);
        std::size_t end = 0;
        // Each round moves `end` behind whichever closing tag comes next. With a report, three
        // sales and a report in the file, `keep` = 3 ends behind sale 2. When one kind has run out
        // its search gives npos, the largest value, so the minimum picks the other kind; only when
        // both have run out does the assertion fail.
        for (int n = 0; n < keep; ++n) {
            const std::size_t nextSale = text.find(sale, end);
            const std::size_t nextReport = text.find(report, end);
            const std::size_t at = std::min(nextSale, nextReport);
            ASSERT_NE(at, std::string::npos) << file;
            // The step is as long as the tag that was found, since the two tags differ in length.
            end = at + std::string_view(at == nextSale ? sale : report).size();
        }
        WriteText(file, text.substr(0, end));
    }
}

// The pair's two files copied into `folder`, under their own names.
std::pair<fs::path, fs::path> CopyPair(const test::RegisterRun& run, const fs::path& folder)
{
    fs::create_directories(folder);
    // The file names are kept because the pair's name is taken from them: the first 17 characters,
    // as in `261231XMLExpBak01`.
    const std::pair<fs::path, fs::path> copy{folder / run.s.filename(), folder / run.l.filename()};
    fs::copy_file(run.s, copy.first, fs::copy_options::overwrite_existing);
    fs::copy_file(run.l, copy.second, fs::copy_options::overwrite_existing);
    return copy;
}

// Runs each test once per store named at the end of the file. The tests work through the programs
// themselves, and look into the archive at `location` either with a store opened in this process
// or with plain SQL through `Rows`. Whatever a test writes goes below `dir`.
class ArchiveEndToEnd : public test::ArchiveTest
{
protected:
    ProgramRun Shell(const std::string& command) { return test::Shell(command, dir.File("")); }

    // kasse-verify serve on the archive with a hand-in token, on a free loopback port;
    // its base address, stopped by StopServer (and by the fixture's end).
    std::string StartServer(const std::string& options = "")
    {
        // The token file is written at each start, but it counts only when the options name it
        // with --auditor-token-file. A test that leaves the option out gets a server without an
        // auditor's token.
        WriteText(dir.File("auditor-token"), std::string(kAuditorToken) + "\n");
        return m_serve.Start(location, options);
    }
    void StopServer() { m_serve.Stop(); }

    // The token the started server takes for hand-ins. No test names it in the options given to
    // StartServer.
    static constexpr const char* kToken = test::kHandInToken;
    static constexpr const char* kAuditorToken = "the-auditors-token-of-the-test";

    // Runs kasse-verify to its end on the test's archive and collects exit code, output and
    // errors. The arguments go through the shell as they stand, so callers quote paths and URLs
    // themselves.
    ProgramRun Verify(const std::string& arguments)
    {
        // XDG_DATA_HOME points into the test's folder, so that the data folder of the user who
        // runs the tests cannot play a part in the result.
        const std::string command = "XDG_DATA_HOME=" + Quoted(dir.File("nowhere")) +
                                    " " KASSE_VERIFY_PATH " " + arguments + " --archive " + Quoted(location) +
                                    " >" + dir.File("out.txt") + " 2>" + dir.File("err.txt");
        const int status = std::system(command.c_str());
        ProgramRun run;
        // A program ended by a signal has no exit code. It is given as -1, which no expectation in
        // this file accepts for Verify.
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = ReadText(dir.File("out.txt"));
        run.err = ReadText(dir.File("err.txt"));
        return run;
    }

    // Opens the archive anew at each call, so a test sees what the programs have written by then.
    // Opening an archive that has no tables yet also creates them, which the test of a newer
    // schema builds on. The caller owns the store.
    std::unique_ptr<ArchiveStore> Store()
    {
        auto store = ArchiveStore::Open(location);
        // A function that returns a value cannot use the ASSERT macros, so a failure is recorded
        // here and the caller gets a null pointer to check.
        EXPECT_TRUE(store) << store.error();
        return store ? std::move(store).value() : nullptr;
    }

    // Transactions stored, as "seq:verdict" in the module's order.
    std::vector<std::string> Stored()
    {
        // The list stays empty when the archive cannot be opened; the failure is then already
        // recorded by Store.
        std::vector<std::string> seen;
        auto store = Store();
        if (!store)
            return seen;
        EXPECT_TRUE(store->ForEachRecord(std::nullopt, true, [&](const ArchivedRecord& r) {
            // A record without a sequence number would show as 0. The sales of these tests count
            // from 1, so it could not pass for one of them.
            seen.push_back(std::to_string(r.seqNo.value_or(0)) + ":" + r.verdict);
        }));
        return seen;
    }

    // `dir` belongs to the base class, which is constructed before this member and destroyed after
    // it. The server can therefore be given a path in it here, and it is gone before the folder
    // is.
    test::ServeProcess m_serve{KASSE_VERIFY_PATH, dir.File("serve")};
};

TEST_P(ArchiveEndToEnd, ImportStoresEveryRecordOnceAndEachReceiptIsInTheBooks)
{
    const test::RegisterRun run = test::RunRegister(dir.File("data"), kThreeSales);
    ASSERT_EQ(run.urls.size(), 3u);

    ProgramRun import = Verify("archive import " + Quoted(run.journalFolder.string()));
    // The exit code is asserted first, with both outputs as the message, since the checks after it
    // mean little when the import did not run.
    ASSERT_EQ(import.exitCode, 0) << import.out << import.err;
    EXPECT_NE(import.out.find("PASSED: 1 journal pair, 3 transactions"), std::string::npos) << import.out;
    EXPECT_NE(import.out.find("stored 1 journal pair (4 records)"), std::string::npos) << import.out;
    EXPECT_EQ(Stored(), (std::vector<std::string>{"1:valid", "2:valid", "3:valid"}));

    // The same pair again, once as the folder and once as a file of it: nothing changes.
    for (const std::string& path : {run.journalFolder.string(), run.l.string()}) {
        import = Verify("archive import " + Quoted(path));
        // Handing in a pair the archive already holds is no error: the exit code stays 0 and the
        // output counts the pair as stored before.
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
    // The archive remembers the path the journal was imported from, and the record counts the
    // report in front of the sales: report, sale 1, sale 2 make it record 3.
    EXPECT_NE(
        second.out.find("IN THE BOOKS: sale 2 is in the handed-in journal " + run.s.string() + " record 3"),
        std::string::npos)
        << second.out;
    // The two numbers are the nearest sales handed in on either side, not how many there are: sale
    // 2 lies between 1 and 3.
    EXPECT_NE(second.out.find("handed in around it: 1 below, 3 above"), std::string::npos) << second.out;
    EXPECT_NE(second.out.find("Item             1 stk laugenbrezel  0.79 \u20ac"), std::string::npos)
        << second.out;

    const ProgramRun json = Verify("url " + Quoted(run.urls[0]) + " --json");
    EXPECT_EQ(json.exitCode, 0);
    EXPECT_NE(json.out.find("\"books\":{\"verdict\":\"in-books\""), std::string::npos) << json.out;
    // Sale 1 is the lowest number of the module, so it has no neighbour before it and the answer
    // holds null rather than a made-up number.
    EXPECT_NE(json.out.find("\"before\":null,\"after\":2"), std::string::npos) << json.out;
}

TEST_P(ArchiveEndToEnd, ASaleLeftOutOfTheHandedInJournalIsSignedButNotInTheBooks)
{
    const test::RegisterRun run = test::RunRegister(dir.File("data"), kThreeSales);
    ASSERT_EQ(run.urls.size(), 3u);
    fs::create_directories(dir.File("copy"));
    const fs::path s = fs::path(dir.File("copy")) / run.s.filename();
    const fs::path l = fs::path(dir.File("copy")) / run.l.filename();
    // The sale is taken out of copies. The register's own files stay whole, and its receipts still
    // show the sale that the copies hide.
    fs::copy_file(run.s, s);
    fs::copy_file(run.l, l);
    DropTransaction(s, l, 2);

    // The gap is found, and the pair is stored with its finding, not dropped.
    const ProgramRun import = Verify("archive import " + Quoted(dir.File("copy")));
    // The import ends with 0 although the audit prints FAILED: findings do not turn an import that
    // stored the pair into a failed one.
    ASSERT_EQ(import.exitCode, 0) << import.out << import.err;
    EXPECT_NE(import.out.find("FAILED"), std::string::npos) << import.out;
    EXPECT_NE(import.out.find("seq-gap"), std::string::npos) << import.out;
    EXPECT_EQ(Stored(), (std::vector<std::string>{"1:valid", "3:valid"}));
    auto store = Store();
    ASSERT_TRUE(store);
    auto modules = store->ModulesOf({"KASSESIM", 1001});
    ASSERT_TRUE(modules);
    ASSERT_EQ(modules->size(), 1u);
    auto pairs = store->Pairs(modules->front().id);
    ASSERT_TRUE(pairs);
    ASSERT_EQ(pairs->size(), 1u);
    // Leaving out sale 2 gives one error and not one for each record behind it: the sales 1 and 3
    // are still valid by themselves, and the gap between them is a single finding.
    EXPECT_EQ((*pairs)[0].errors, 1);
    auto findings = store->Findings((*pairs)[0].id);
    ASSERT_TRUE(findings);
    ASSERT_EQ(findings->size(), 1u);
    EXPECT_EQ((*findings)[0].code, "seq-gap");

    const ProgramRun hidden = Verify("url " + Quoted(run.urls[1]));
    // The signature is good, yet the exit code is 1, so a script that looks at the code alone also
    // learns that the sale is not in the books.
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

    // The gap in front of sale 3 does not count against it: its own receipt is still found in the
    // books.
    const ProgramRun kept = Verify("url " + Quoted(run.urls[2]));
    EXPECT_EQ(kept.exitCode, 0) << kept.out;
    EXPECT_NE(kept.out.find("IN THE BOOKS: sale 3"), std::string::npos) << kept.out;

    // The same receipt with its time changed keeps the signature of the sale in the books,
    // but it is not that sale.
    const std::string url = run.urls[2];
    // The payload starts behind the three characters of `t1=`. It is decoded to bytes, changed,
    // encoded again and put behind the same front part of the URL.
    Bytes payload = test::Base64Bytes(url.substr(url.find("t1=") + 3));
    // A field is its tag, its length and then its value, so these two bytes mark the start of the
    // time field wherever it lies in the payload.
    const std::uint8_t kTimeHead[] = {tag::kTime, 2}; // hhmm, packed
    const auto time = std::search(payload.begin(), payload.end(), std::begin(kTimeHead), std::end(kTimeHead));
    ASSERT_NE(time, payload.end());
    // The value starts at index 2, behind tag and length. Flipping the lowest bit of the packed
    // hour changes it by one and leaves a proper hour: 0x22 becomes 0x23, and 0x19 becomes 0x18.
    time[2] ^= 0x01; // the hour's digits
    const ProgramRun altered =
        Verify("url " + Quoted(url.substr(0, url.find("t1=") + 3) + UrlSafeBase64(payload)));
    // Looking up the signature alone would find sale 3 and call this receipt booked. The expected
    // answer needs the receipt's data compared with the stored sale as well.
    EXPECT_EQ(altered.exitCode, 1) << altered.out << altered.err;
    EXPECT_EQ(altered.out.find("IN THE BOOKS: sale 3 is in"), std::string::npos) << altered.out;
    EXPECT_NE(
        altered.out.find("NOT IN THE BOOKS: the handed-in journals hold sale 3 with this signature, but "
                         "not with this receipt's data"),
        std::string::npos)
        << altered.out;
}

TEST_P(ArchiveEndToEnd, AnotherSaleUnderTheReceiptsNumberIsNotTheReceiptsSale)
{
    // Two registers on copies of one module: each signs its own sale 2.
    const test::RegisterRun first =
        test::RunRegister(dir.File("a"), "activate 123456\nbook-index 0\nsum\nsum\n");
    ASSERT_FALSE(first.s.empty());
    // The copy has to be made after the first sale and before the second. Both registers then hold
    // the same module in the same state, and each goes on to sign a sale with the number 2.
    fs::copy(dir.File("a"), dir.File("b"), fs::copy_options::recursive);
    // The copied journal is removed, so that the second folder holds only what its own register
    // writes from here on.
    fs::remove_all(fs::path(dir.File("b")) / "Journal");
    // The two registers sell different books, so their sales numbered 2 differ in data and
    // signature. Only this one prints a receipt, and its journal is not the one imported below.
    const test::RegisterRun shown = test::RunRegister(dir.File("a"), "book-index 1\nsum\nsum\nurl\n");
    const test::RegisterRun booked = test::RunRegister(dir.File("b"), "book-index 2\nsum\nsum\n");
    ASSERT_EQ(shown.urls.size(), 1u);

    // Nothing of the module handed in yet; its journal gives the certificate.
    const ProgramRun unknown =
        Verify("url " + Quoted(shown.urls[0]) + " --journal " + Quoted(shown.journalFolder.string()));
    // With a certificate at hand the signature can be checked, so the answer is about the books:
    // nothing of this module was handed in, which is not the same as a single sale missing.
    EXPECT_EQ(unknown.exitCode, 1) << unknown.out << unknown.err;
    EXPECT_NE(unknown.out.find("SIGNED BUT NOT IN THE BOOKS: no journal of this module was handed in"),
              std::string::npos)
        << unknown.out;

    // The import also brings the module's certificate into the archive. The next check can do
    // without --journal for that reason.
    ASSERT_EQ(Verify("archive import " + Quoted(booked.journalFolder.string())).exitCode, 0);
    const ProgramRun check = Verify("url " + Quoted(shown.urls[0]));
    EXPECT_EQ(check.exitCode, 1) << check.out << check.err;
    // Number 2 is taken in the books, so the sale is not reported as missing. The answer names the
    // journal that holds the other sale, which gives an auditor a place to look.
    EXPECT_NE(check.out.find("SIGNED BUT NOT IN THE BOOKS: the handed-in journals hold sale 2 with another "
                             "signature (" +
                             booked.s.string()),
              std::string::npos)
        << check.out;
}

TEST_P(ArchiveEndToEnd, TheRegisterHandsInOverHttpAndTheAuditorReadsTheBooks)
{
    const test::RegisterRun run = test::RunRegister(dir.File("data"), kThreeSales);
    ASSERT_EQ(run.urls.size(), 3u);
    // StartServer writes the auditor's token file before it starts the program, so the path can be
    // given here although the file does not exist yet.
    const std::string base = StartServer("--auditor-token-file " + Quoted(dir.File("auditor-token")));
    ASSERT_FALSE(base.empty());
    // The script is /dev/null, so the register gets no commands and makes no new sale. It only
    // hands in the journal it already has.
    const std::string cli = std::string(KASSE_CLI_PATH) + " --data-dir " + Quoted(dir.File("data")) +
                            " --no-pcsc --script /dev/null --hand-in-to " + Quoted(base);

    struct Case
    {
        // Each case gives the token the register sends, the exit code it must end with, and the
        // end of its one output line, behind the pair's name.
        const char* token;
        int exitCode;
        const char* answer;
    };
    // The order matters: the second case expects the pair to be stored by the first. The last
    // shows that a wrong token gets 401 even for a pair the archive already has.
    const Case cases[] = {
        {kToken, 0, ": 200: stored 1 journal pair (4 records)\n"},
        {kToken, 0, ": 200: stored 0 journal pairs (0 records), 1 pair was stored before\n"},
        {"a-wrong-token-of-the-same-length", 1, ": 401: the hand-in token is missing or wrong\n"},
    };
    for (const Case& c : cases) {
        const ProgramRun handIn = Shell("KASSE_HAND_IN_TOKEN=" + Quoted(c.token) + " " + cli);
        EXPECT_EQ(handIn.exitCode, c.exitCode) << handIn.out << handIn.err;
        // The whole output is compared, not searched, so any further line would fail the test. The
        // first 17 characters of the file name are the pair's name.
        EXPECT_EQ(handIn.out, "hand-in of " + run.s.filename().string().substr(0, 17) + c.answer) << c.token;
    }
    EXPECT_EQ(Stored().size(), 3u);

    // Without a token, or with a body the archive would not take, nothing is read.
    const std::string post =
        "curl -s -o /dev/null -w '%{http_code}' -X POST --data-binary @" + Quoted(run.s.string()) + " ";
    // `s` tells how many bytes of the body belong to the first file; the second file follows it.
    // Here it does not fit the body, but the requests below are turned away before that can
    // matter.
    const std::string target =
        Quoted(base + "/api/hand-in?name=" + run.s.filename().string().substr(0, 17) + "&s=10");
    EXPECT_EQ(Shell(post + target).out, "401");
    // The right token with one character added is refused, so a matching beginning is not enough.
    EXPECT_EQ(Shell(post + "-H 'Authorization: Bearer " + std::string(kToken) + "x' " + target).out, "401");
    // Without a body curl sends a GET, and the address answers that with 405 because it takes
    // hand-ins only.
    EXPECT_EQ(Shell("curl -s -o /dev/null -w '%{http_code}' " + target).out, "405");

    // The query of the printed receipt URL is passed on unchanged: /api/verify reads the same `t1`
    // parameter as the receipt page.
    const ProgramRun api =
        Shell("curl -s " + Quoted(base + "/api/verify?" + run.urls[1].substr(run.urls[1].find('?') + 1)));
    EXPECT_NE(api.out.find("\"books\":{\"verdict\":\"in-books\""), std::string::npos) << api.out;
    // Here the question mark stays part of the query, because it is put directly behind
    // /verify.php.
    const std::string query = run.urls[0].substr(run.urls[0].find('?'));
    const ProgramRun german =
        Shell("curl -s -H 'Accept-Language: de' " + Quoted(base + "/verify.php" + query));
    EXPECT_NE(
        german.out.find("<strong>In den B\u00fcchern</strong><span>Verkauf 1 steht im eingereichten Journal"),
        std::string::npos)
        << german.out;
    EXPECT_NE(german.out.find("eingereicht ringsum: keine darunter, 2 dar\u00fcber"), std::string::npos)
        << german.out;
    const std::string books = Quoted(base + "/archive/module?tpId=KASSESIM&tpIdNo=1001");
    const std::string auditor = "-H 'Authorization: Bearer " + std::string(kAuditorToken) + "' ";
    const ProgramRun page = Shell("curl -s " + auditor + books);
    EXPECT_NE(page.out.find("<td>1 to 3</td><td>handed in</td>"), std::string::npos) << page.out;
    EXPECT_NE(page.out.find("No gap, no repeat."), std::string::npos) << page.out;
    // The row of the 7.00 percent rate counts three sales, one for each sale of the script.
    EXPECT_NE(page.out.find("<td class=\"n\">7.00</td><td class=\"n\">3</td>"), std::string::npos)
        << page.out;
    StopServer();

    // The server is stopped by now: the exports read the archive directly and need no token.
    const ProgramRun csv = Verify("archive export --csv");
    ASSERT_EQ(csv.exitCode, 0) << csv.err;
    EXPECT_EQ(csv.out.substr(0, csv.out.find('\n')),
              "tpId,tpIdNo,seqNo,date,time,operator,training,total,vat,amounts,items,signature,verdict,sFile,"
              "record\r");
    // One header line and three sales make four line ends. The lines end in CR LF, which is why
    // the header compared above ends with a carriage return once it is cut at the newline.
    EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 4);
    EXPECT_NE(csv.out.find(",1 stk laugenbrezel 0.79,"), std::string::npos) << csv.out;
    const ProgramRun json = Verify("archive export --json --module KASSESIM:1001");
    ASSERT_EQ(json.exitCode, 0) << json.err;
    // rfind with position 0 can match only at the start of the text, so this checks how the output
    // begins.
    EXPECT_EQ(json.out.rfind("[\n{\"tpId\":\"KASSESIM\",\"tpIdNo\":1001,\"seqNo\":1,", 0), 0u) << json.out;
    // A module the archive does not know gives an empty JSON array, which a program reading the
    // export can still parse.
    EXPECT_EQ(Verify("archive export --json --module OTHER:1").out, "[\n]\n");
}

// The books are the auditor's: their pages and exports need the auditor's token, which a
// register's hand-in token is not; the receipt page stays open to anyone.
TEST_P(ArchiveEndToEnd, TheBooksAnswerTheAuditorsTokenOnly)
{
    const test::RegisterRun run = test::RunRegister(dir.File("data"), kThreeSales);
    ASSERT_EQ(run.urls.size(), 3u);
    ASSERT_EQ(Verify("archive import " + Quoted(run.journalFolder.string())).exitCode, 0);
    // The page itself is thrown away and only the status code is printed, so an answer can be
    // compared as a whole.
    const std::string status = "curl -s -o /dev/null -w '%{http_code}' ";
    const std::string module = "/archive/module?tpId=KASSESIM&tpIdNo=1001";
    const std::string exports = "/archive/export?format=csv";
    {
        // No auditor's token given: the books are not served at all.
        const std::string base = StartServer();
        ASSERT_FALSE(base.empty());
        // Without an auditor's token there is nothing a caller could send to get in, so the answer
        // is 403. Once the server has such a token, the same request gets 401, which asks for it.
        EXPECT_EQ(Shell(status + Quoted(base + module)).out, "403");
        EXPECT_EQ(
            Shell(status + "-H 'Authorization: Bearer " + std::string(kToken) + "' " + Quoted(base + module))
                .out,
            "403");
        StopServer();
    }
    const std::string base = StartServer("--auditor-token-file " + Quoted(dir.File("auditor-token")));
    ASSERT_FALSE(base.empty());
    // `name` serves the failure message only. `credentials` is put into the curl command as it
    // stands and ends with a blank when it is not empty, since the quoted address follows
    // directly.
    const struct
    {
        const char* name;
        std::string credentials;
        std::string path;
        std::string answer;
    } cases[] = {
        {"no token", "", module, "401"},
        {"the hand-in token", "-H 'Authorization: Bearer " + std::string(kToken) + "' ", module, "401"},
        {"the hand-in token as a browser's password", "-u x:" + std::string(kToken) + " ", module, "401"},
        {"a wrong token", "-H 'Authorization: Bearer " + std::string(kAuditorToken) + "x' ", exports, "401"},
        {"no token, the list", "", "/archive/module", "401"},
        {"no token, an export", "", exports, "401"},
        {"the auditor's token", "-H 'Authorization: Bearer " + std::string(kAuditorToken) + "' ", module,
         "200"},
        {"the auditor's token as a browser's password", "-u auditor:" + std::string(kAuditorToken) + " ",
         module, "200"},
        {"the auditor's token, an export", "-H 'Authorization: Bearer " + std::string(kAuditorToken) + "' ",
         exports, "200"},
        {"the receipt page needs none", "", "/verify.php?" + run.urls[0].substr(run.urls[0].find('?') + 1),
         "200"},
    };
    // One server answers every case, so an accepted token must not open the books for the requests
    // that come after it: the last case carries none and gets only the receipt page.
    for (const auto& c : cases)
        EXPECT_EQ(Shell(status + c.credentials + Quoted(base + c.path)).out, c.answer) << c.name;
    // A browser is asked for the token.
    const ProgramRun asked = Shell("curl -s -i " + Quoted(base + module));
    // With -i curl prints the headers too. This one makes a browser ask for a name and password;
    // `-u` in the cases above sends the same kind of credentials.
    EXPECT_NE(asked.out.find("WWW-Authenticate: Basic realm="), std::string::npos) << asked.out;
    const ProgramRun csv = Shell("curl -s -H 'Authorization: Bearer " + std::string(kAuditorToken) + "' " +
                                 Quoted(base + exports));
    EXPECT_EQ(csv.out.substr(0, csv.out.find(',')), "tpId") << csv.out;
    EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 4) << csv.out;
    StopServer();

    // One token for two doors is refused at the start.
    WriteText(dir.File("same-token"), std::string(kToken) + "\n");
    // The two options name the same file, so both tokens are equal. If that were allowed, a
    // register that may hand in could also read the books.
    const ProgramRun same =
        Shell(KASSE_VERIFY_PATH " serve --port 0 --archive " + Quoted(location) + " --hand-in-token-file " +
              Quoted(dir.File("same-token")) + " --auditor-token-file " + Quoted(dir.File("same-token")));
    EXPECT_EQ(same.exitCode, 2);
    EXPECT_NE(same.err.find("the auditor's token must differ from the hand-in token"), std::string::npos)
        << same.err;
}

TEST_P(ArchiveEndToEnd, SalesBeyondOneBatchAreStoredWholeAndInOrder)
{
    // More than two batches of the store and a remainder.
    const test::RegisterRun run = test::RunRegister(dir.File("data"), "activate 123456\nmass 450 3\n");
    // The import runs over the whole journal folder in one call, so the store has to carry the
    // order and the count from one batch to the next.
    const ProgramRun import = Verify("archive import " + Quoted(run.journalFolder.string()));
    ASSERT_EQ(import.exitCode, 0) << import.out << import.err;
    EXPECT_NE(import.out.find("PASSED: 1 journal pair, 450 transactions"), std::string::npos) << import.out;
    const std::vector<std::string> stored = Stored();
    ASSERT_EQ(stored.size(), 450u);
    // Sales count from 1, so entry 0 must be sale 1. The assertion ends the test at the first
    // wrong entry, which also shows where a batch was lost, repeated or put in the wrong place.
    for (std::size_t i = 0; i < stored.size(); ++i)
        ASSERT_EQ(stored[i], std::to_string(i + 1) + ":valid");
}

// The archive is first made by this program and then marked as newer, so the version row is the
// only thing that can keep the import out.
TEST_P(ArchiveEndToEnd, AnArchiveOfANewerSchemaIsLeftAlone)
{
    {
        // Opening the store creates the tables, the one for the version included. The block closes
        // it again before another connection writes to the same archive.
        auto store = Store();
        ASSERT_TRUE(store);
    }
    auto connection = GetParam() == "sqlite" ? OpenSqlite(location) : OpenPostgres(location);
    ASSERT_TRUE(connection);
    // The row is added beside the existing one. The highest version counts, so the archive now
    // claims 99 while the program knows 2.
    ASSERT_TRUE((*connection)->Execute("INSERT INTO archive_version (version) VALUES (99)"));
    // The folder to import does not exist, but the expected message is about the version: the
    // archive is turned down whatever is handed in.
    const ProgramRun import = Verify("archive import " + Quoted(dir.File("nothing")));
    EXPECT_EQ(import.exitCode, 2);
    EXPECT_NE(import.err.find("the archive is of version 99, newer than this program knows (2)"),
              std::string::npos)
        << import.err;
}

// A record the audit reads twice (a sale beside a report, once per file) once kept the
// whole import out with the database's words; now the pair is stored with its findings,
// and the clean pair handed in with it as well.
TEST_P(ArchiveEndToEnd, APairWithABadRecordIsStoredWithItsFindingsAndKeepsNoOtherOut)
{
    const test::RegisterRun bad = test::RunRegister(dir.File("a"), kThreeSales);
    // The second module gets the number 1002 before its register first runs. Otherwise both
    // registers would claim KASSESIM 1001, and the rows below could not be told apart by module.
    test::MakeModule(dir.File("b"), 1002);
    const test::RegisterRun clean = test::RunRegister(dir.File("b"), kThreeSales);
    const auto [s, l] = CopyPair(bad, dir.File("swapped"));
    std::string text = ReadText(s);
    // Both spans are taken from the unchanged text, and the new text is put together from pieces
    // of it, so no position has to be corrected for an earlier change.
    const auto [reportBegin, reportEnd] = test::ElementSpan(text, "reportEncoded", 1);
    const auto [saleBegin, saleEnd] = test::ElementSpan(text, "transactionEncoded", 1);
    // The report must end before the sale begins. The length of the piece between them is an
    // unsigned difference, which would wrap round to a huge number if they stood the other way.
    ASSERT_LT(reportEnd, saleBegin + 1);
    const std::string report = text.substr(reportBegin, reportEnd - reportBegin);
    const std::string sale = text.substr(saleBegin, saleEnd - saleBegin);
    // The order becomes head, sale, the piece between, report, tail. Only the s file is changed,
    // so its first record is a sale where the l file still has the report, and the audit finds a
    // kind-mismatch.
    text = text.substr(0, reportBegin) + sale + text.substr(reportEnd, saleBegin - reportEnd) + report +
           text.substr(saleEnd);
    WriteText(s, text);

    const ProgramRun import =
        Verify("archive import " + Quoted(dir.File("swapped")) + " " + Quoted(clean.journalFolder.string()));
    EXPECT_EQ(import.exitCode, 0) << import.out << import.err;
    EXPECT_NE(import.out.find("kind-mismatch"), std::string::npos) << import.out;
    EXPECT_NE(import.out.find("stored 2 journal pairs"), std::string::npos) << import.out;
    // Nothing on the error output means that no message of the database got through to the user.
    EXPECT_EQ(import.err, "");
    // Every sale of both pairs, once: the swapped sale is kept once for each file.
    EXPECT_EQ(Rows("SELECT tp_id_no, seq_no FROM sales ORDER BY tp_id_no, seq_no"),
              (std::vector<std::string>{"1001|1", "1001|2", "1001|3", "1002|1", "1002|2", "1002|3"}));

    // Over HTTP the same pair is an answer of what was stored and found, no database text.
    ASSERT_TRUE(test::EmptyArchive(GetParam(), dir.File("")));
    const std::string base = StartServer();
    ASSERT_FALSE(base.empty());
    const std::string name = s.filename().string().substr(0, 17);
    // The body of a hand-in is the s file followed directly by the l file. The parameter `s` gives
    // the size of the first, which is where the second begins.
    WriteText(dir.File("body"), ReadText(s) + ReadText(l));
    const ProgramRun answer =
        Shell("curl -s -w '\n%{http_code}' -H 'Authorization: Bearer " + std::string(kToken) +
              "' --data-binary @" + Quoted(dir.File("body")) + " " +
              Quoted(base + "/api/hand-in?name=" + name + "&s=" + std::to_string(fs::file_size(s))));
    // curl writes the status code on a line of its own behind the answer, so it is what follows
    // the last newline.
    EXPECT_EQ(answer.out.substr(answer.out.rfind('\n') + 1), "200") << answer.out;
    EXPECT_NE(answer.out.find("\"verdict\":\"stored\""), std::string::npos) << answer.out;
    EXPECT_NE(answer.out.find("\"code\":\"kind-mismatch\""), std::string::npos) << answer.out;
    // These words would show up if the database's own message were handed on to the register.
    for (const char* database : {"SQL", "UNIQUE", "constraint"})
        EXPECT_EQ(answer.out.find(database), std::string::npos) << database << ": " << answer.out;
}

// A pair handed in while the register still wrote it, and again closed: every sale and
// report counts once, whichever state comes first.
TEST_P(ArchiveEndToEnd, APairHandedInOpenAndAgainClosedCountsOnce)
{
    // The daily report at the end makes five records: report 1, the three sales and report 2.
    const test::RegisterRun run =
        test::RunRegister(dir.File("data"), std::string(kThreeSales) + "report daily\n");
    const auto open = CopyPair(run, dir.File("open"));
    // Three records stay: report 1 and the sales 1 and 2. Sale 3, report 2 and the closing tags
    // are missing, so the open state is a true beginning of the closed one.
    CutAfter(open.first, open.second, 3);
    const auto closed = CopyPair(run, dir.File("closed"));
    // Both orders must lead to the same books. The first round finds the archive of the fixture
    // still empty; the second has to empty it.
    for (const bool openFirst : {true, false}) {
        SCOPED_TRACE(openFirst ? "open first" : "closed first");
        if (!openFirst) {
            ASSERT_TRUE(test::EmptyArchive(GetParam(), dir.File("")));
        }
        const ProgramRun first = Verify("archive import " + Quoted(dir.File(openFirst ? "open" : "closed")));
        ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
        const ProgramRun second = Verify("archive import " + Quoted(dir.File(openFirst ? "closed" : "open")));
        ASSERT_EQ(second.exitCode, 0) << second.out << second.err;
        // When the closed state comes second, it takes over all five records from the open one.
        // When the open state comes second, it is still kept as a pair but adds no record.
        EXPECT_NE(second.out.find(openFirst
                                      ? "stored 1 journal pair (5 records), 1 in place of an earlier state"
                                      : "stored 1 journal pair (0 records), 1 earlier state of a pair stored "
                                        "before, its records counted there"),
                  std::string::npos)
            << second.out;
        const ProgramRun csv = Verify("archive export --csv");
        EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 4) << csv.out;
        EXPECT_EQ(Stored(), (std::vector<std::string>{"1:valid", "2:valid", "3:valid"}));
        EXPECT_EQ(Rows("SELECT report_no FROM reports ORDER BY report_no"),
                  (std::vector<std::string>{"1", "2"}));
        auto store = Store();
        ASSERT_TRUE(store);
        auto modules = store->ModulesOf({"KASSESIM", 1001});
        ASSERT_TRUE(modules);
        ASSERT_EQ(modules->size(), 1u);
        auto books = ReadModuleBooks(*store, modules->front());
        ASSERT_TRUE(books) << books.error();
        // The books list both pairs but count each record once: two reports and three sales. Added
        // up pair by pair they would give three reports and five sales.
        EXPECT_EQ(books->reports.size(), 2u);
        EXPECT_EQ(books->transactions, 3);
        ASSERT_EQ(books->pairs.size(), 2u);
        // The open state is the one superseded in either order; it stays in the table and points
        // to the pair that counts.
        EXPECT_EQ(Rows("SELECT COUNT(*) FROM pairs WHERE superseded_by IS NOT NULL"),
                  std::vector<std::string>{"1"});
    }
}

// Two modules that claim one identity (made before each drew its number of its own) are
// two modules: each receipt is in the books of its own, and the archive flags them.
TEST_P(ArchiveEndToEnd, TwoModulesOfOneIdentityKeepBooksOfTheirOwn)
{
    const test::RegisterRun a = test::RunRegister(dir.File("a"), kThreeSales);
    // Neither folder gets a number through MakeModule, so both modules come up as KASSESIM 1001,
    // each with a certificate and a sale 1 of its own.
    const test::RegisterRun b =
        test::RunRegister(dir.File("b"), "activate 123456\nbook-index 3\nsum\nsum\nurl\n");
    ASSERT_EQ(a.urls.size(), 3u);
    ASSERT_EQ(b.urls.size(), 1u);
    // The registers' whole data folders are given here, and the import finds the journals below
    // them.
    ASSERT_EQ(Verify("archive import " + Quoted(dir.File("a")) + " " + Quoted(dir.File("b"))).exitCode, 0);
    EXPECT_EQ(Rows("SELECT tp_id, tp_id_no, modules FROM shared_identities"),
              std::vector<std::string>{"KASSESIM|1001|2"});
    const ProgramRun first = Verify("url " + Quoted(a.urls[0]));
    EXPECT_EQ(first.exitCode, 0) << first.out << first.err;
    EXPECT_NE(first.out.find("IN THE BOOKS: sale 1 is in the handed-in journal " + a.s.string()),
              std::string::npos)
        << first.out;
    // The neighbours come from the receipt's own module. Sale 1 of the first register has sale 2
    // above it, while sale 1 of the second has none, although the archive holds a 2 and a 3 under
    // the same identity.
    EXPECT_NE(first.out.find("handed in around it: none below, 2 above"), std::string::npos) << first.out;
    const ProgramRun other = Verify("url " + Quoted(b.urls[0]));
    EXPECT_EQ(other.exitCode, 0) << other.out << other.err;
    EXPECT_NE(other.out.find("IN THE BOOKS: sale 1 is in the handed-in journal " + b.s.string()),
              std::string::npos)
        << other.out;
    EXPECT_NE(other.out.find("handed in around it: none below, none above"), std::string::npos) << other.out;

    auto store = Store();
    ASSERT_TRUE(store);
    auto page = ModuleBooksHtml(*store, {"KASSESIM", 1001});
    ASSERT_TRUE(page) << page.error();
    EXPECT_NE(page->find("2 modules claim this identity"), std::string::npos) << *page;
}

// An archive of version 1, as the program wrote it before, brought to the current schema
// by the program: every sale once (the earlier state of a pair joined to its later one),
// the amounts typed, the findings kept, receipts still in the books; and the example
// queries of docs/archive.md run on it.
TEST_P(ArchiveEndToEnd, AnArchiveOfVersionOneIsMigrated)
{
    if (GetParam() == "sqlite") {
        // copy_file fails when the target exists, so nothing may open the SQLite archive before
        // this point. On PostgreSQL the old archive is built by running its SQL text instead.
        fs::copy_file(KASSE_ARCHIVE_V1_DB, location);
    } else {
        auto connection = OpenPostgres(location);
        ASSERT_TRUE(connection);
        ASSERT_TRUE((*connection)->Execute(ReadText(KASSE_ARCHIVE_V1_PG)));
    }
    // The export is the first command to open the old archive, so the migration happens here.
    // Eight sales and the header make nine lines.
    const ProgramRun csv = Verify("archive export --csv");
    ASSERT_EQ(csv.exitCode, 0) << csv.err;
    EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 9) << csv.out;
    // The VAT is contained in the total: 12.76 at 7 percent holds 12.76 * 7 / 107 = 0.83.
    EXPECT_NE(csv.out.find("KASSESIM,1001,4,2026-12-31,22:35,ich,0,12.76,0.83,7.00% 12.76 (VAT 0.83),"),
              std::string::npos)
        << csv.out;
    EXPECT_EQ(Rows("SELECT MAX(version) FROM archive_version"), std::vector<std::string>{"2"});
    EXPECT_EQ(Rows("SELECT seq_no FROM sales ORDER BY seq_no"),
              (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8"}));
    // Rates are stored in hundredths of a percent and amounts in cents, both as whole numbers: 700
    // is 7.00 percent and 2367 is 23.67.
    EXPECT_EQ(Rows("SELECT sale_date, rate_hundredths, sales, turnover_cents, vat_cents FROM daily_totals"),
              std::vector<std::string>{"2026-12-31|700|7|2367|154"});
    // The two databases print a boolean differently, so the query turns `closed` into 1 or 0. Pair
    // 4 is the open, earlier state of pair 1 and points to it. Pairs 2 and 3 also share a name,
    // but neither replaces the other.
    EXPECT_EQ(
        Rows("SELECT id, name, CASE WHEN closed THEN 1 ELSE 0 END, errors, notices, superseded_by FROM pairs "
             "ORDER BY id"),
        (std::vector<std::string>{"1|261231XMLExpBak01|1|0|0|NULL", "2|261231XMLExpBak02|1|0|0|NULL",
                                  "3|261231XMLExpBak02|1|1|0|NULL", "4|261231XMLExpBak01|0|0|2|1"}));
    EXPECT_EQ(Rows("SELECT pair_id, code FROM findings ORDER BY pair_id, n"),
              (std::vector<std::string>{"3|seq-gap", "4|not-closed", "4|not-closed"}));
    EXPECT_EQ(Rows("SELECT report_no, first_month, last_month FROM reports WHERE first_month IS NOT NULL"),
              std::vector<std::string>{"3|2026-01-01|2026-12-01"});
    // A SHA-256 value has 32 bytes, which makes 64 characters in hexadecimal.
    EXPECT_EQ(Rows("SELECT tp_id, tp_id_no, length(certificate_sha256) FROM modules"),
              std::vector<std::string>{"KASSESIM|1001|64"});
    // The receipts of the register that made it: in the books, with its certificate.
    for (const auto& [url, sale] :
         {std::pair{kVersionOneSale1, "sale 1"}, std::pair{kVersionOneSale4, "sale 4"}}) {
        // No journal is given for the check, so the certificate has to come out of the migrated
        // archive.
        const ProgramRun check = Verify("url " + Quoted(url));
        EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
        EXPECT_NE(check.out.find(std::string("IN THE BOOKS: ") + sale), std::string::npos) << check.out;
    }
    // New pairs follow the old ones' numbers.
    const test::RegisterRun run = test::RunRegister(dir.File("data"), kThreeSales);
    ASSERT_EQ(Verify("archive import " + Quoted(run.journalFolder.string())).exitCode, 0);
    // The migrated pairs have the numbers 1 to 4, so the new one must get 5. A count that began
    // again would run into the old numbers.
    EXPECT_EQ(Rows("SELECT MAX(id) FROM pairs"), std::vector<std::string>{"5"});

    // Every example query of the schema's documentation runs.
    const std::string doc = ReadText(KASSE_ARCHIVE_DOC);
    int queries = 0;
    for (std::size_t at = doc.find("```sql\n"); at != std::string::npos; at = doc.find("```sql\n", at)) {
        // Seven characters are skipped: three backquotes, `sql` and the newline. The query runs up
        // to the next three backquotes, and the next search starts inside it, so the same opening
        // is not found twice.
        at += 7;
        const std::string query = doc.substr(at, doc.find("```", at) - at);
        ++queries;
        // A query without rows counts as failed, because a wrong column or condition could hide
        // behind an empty result. The one on sequence_gaps may be empty: the sales 1 to 8 are
        // complete when the pairs are taken together.
        EXPECT_FALSE(Rows(query).empty() && query.find("sequence_gaps") == std::string::npos) << query;
    }
    // Without this the test would pass if the document held no query at all, as the loop would not
    // run once.
    EXPECT_GE(queries, 5);
}

// What the register says when it cannot hand in; its journal stays as it is.
TEST(HandInFromTheRegister, SaysWhyItCouldNotHandIn)
{
    test::TempDir dir;
    // One sale is made so that there is a journal to hand in; otherwise the register could end
    // before it looks at the address.
    const test::RegisterRun run =
        test::RunRegister(dir.File("data"), "activate 123456\nbook-index 0\nsum\nsum\n");
    struct Case
    {
        std::string options;
        std::string said;
    };
    // The first four cases fail on the address itself. The last two have a good address, but
    // nothing is expected to listen on port 1, and the text after the colon is left open because
    // the reason comes from the system.
    const Case cases[] = {
        {"--hand-in",
         "no archive to hand in to: set [Archive] Url in cfg/start.ini or give --hand-in-to URL"},
        {"--hand-in-to ftp://127.0.0.1:1", "the archive's address must start with http:// or https://"},
        {"--hand-in-to http://", "the archive's address names no host"},
        {"--hand-in-to 'http://127.0.0.1:1/a b'", "the archive's address is unreadable"},
        {"--hand-in-to http://127.0.0.1:1", "the archive cannot be reached: "},
        {"--hand-in-to https://127.0.0.1:1", "the archive cannot be reached: "},
    };
    for (const Case& c : cases) {
        // A token is set in each case, so a missing one cannot be the reason for the failure. The
        // options are not quoted here; the case with a blank in its URL brings its own quotes.
        const std::string command = "KASSE_HAND_IN_TOKEN=t " KASSE_CLI_PATH " --data-dir " +
                                    Quoted(dir.File("data")) + " --no-pcsc --script /dev/null " + c.options +
                                    " >" + dir.File("out.txt") + " 2>" + dir.File("err.txt");
        const int status = std::system(command.c_str());
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1) << c.options;
        // Both outputs are searched together, since the test is about what is said and not where.
        const std::string said = ReadText(dir.File("out.txt")) + ReadText(dir.File("err.txt"));
        EXPECT_NE(said.find(c.said), std::string::npos) << c.options << ": " << said;
    }
    EXPECT_TRUE(fs::exists(run.s));
}

// Over HTTPS the register hands in to a server whose certificate it was told to trust
// ([Archive] CaFile), and to no other: not to one it was told nothing about, nor to one
// whose certificate names another host. Nothing reaches the books then.
TEST_P(ArchiveEndToEnd, TheRegisterHandsInOverHttpsOnlyToTheServerItTrusts)
{
    if (GetParam() != "sqlite")
        GTEST_SKIP() << "the store does not matter here";
    const test::RegisterRun run = test::RunRegister(dir.File("data"), kThreeSales);
    ASSERT_EQ(run.urls.size(), 3u);
    const auto certificate = test::MakeTestCertificate(dir.Path());
    ASSERT_TRUE(certificate) << "openssl made no certificate";
    const auto elsewhere = test::MakeTestCertificate(dir.Path(), "elsewhere", "DNS:archive.example");
    ASSERT_TRUE(elsewhere);
    // The settings are read once before any change. Each hand-in writes them anew from this text,
    // so there is one added [Archive] section and not one more for every call.
    const std::string settings = dir.File("data/cfg/start.ini");
    const std::string shipped = ReadText(settings);
    const auto handIn = [&](const std::string& base, const std::string& caFile) {
        WriteText(settings, shipped + "\n[Archive]\nCaFile=" + caFile + "\n");
        return Shell("KASSE_HAND_IN_TOKEN=" + Quoted(kToken) + " " KASSE_CLI_PATH " --data-dir " +
                     Quoted(dir.File("data")) + " --no-pcsc --script /dev/null --hand-in-to " + Quoted(base));
    };
    const std::string pairName = run.s.filename().string().substr(0, 17);

    std::string base = StartServer("--tls-cert " + Quoted(certificate->certificate.string()) + " --tls-key " +
                                   Quoted(certificate->key.string()));
    ASSERT_EQ(base.rfind("https://127.0.0.1:", 0), 0u) << base;
    // No CA file is named here, and the test's certificate is not one the system knows, so the
    // register must stop before it hands anything over.
    const ProgramRun untold = handIn(base, "");
    EXPECT_EQ(untold.exitCode, 1) << untold.out << untold.err;
    EXPECT_NE(untold.out.find("hand-in of " + pairName + ": the archive's certificate is not trusted: "),
              std::string::npos)
        << untold.out;
    EXPECT_EQ(Stored().size(), 0u);
    // Plain HTTP to the HTTPS port gets no archive's answer either.
    const ProgramRun plain = handIn("http" + base.substr(5), "");
    EXPECT_EQ(plain.exitCode, 1) << plain.out;
    EXPECT_EQ(Stored().size(), 0u);

    // Only the CaFile setting differs from the refused hand-in above. The server is the same, so
    // the trust given there is what lets the pair through.
    const ProgramRun trusted = handIn(base, certificate->certificate.string());
    EXPECT_EQ(trusted.exitCode, 0) << trusted.out << trusted.err;
    EXPECT_EQ(trusted.out, "hand-in of " + pairName + ": 200: stored 1 journal pair (4 records)\n");
    EXPECT_EQ(Stored().size(), 3u);
    StopServer();

    // Trusted, but made for another host.
    base = StartServer("--tls-cert " + Quoted(elsewhere->certificate.string()) + " --tls-key " +
                       Quoted(elsewhere->key.string()));
    // The server's certificate is named as trusted this time, so the refusal can only come from
    // the host name: it is made out to archive.example, while the register connects to 127.0.0.1.
    const ProgramRun otherHost = handIn(base, elsewhere->certificate.string());
    EXPECT_EQ(otherHost.exitCode, 1) << otherHost.out;
    EXPECT_NE(otherHost.out.find("the archive's certificate is not trusted"), std::string::npos)
        << otherHost.out;
}

// A short token is guessed: the server refuses to start with one, from the file or the
// environment alike; an empty variable leaves hand-in off.
TEST(HandInServer, AShortTokenIsRefusedWhereverItComesFrom)
{
    test::TempDir dir;
    // The stream is a temporary, closed at the end of the statement, so the token is in the file
    // before the server reads it.
    std::ofstream(dir.File("token")) << "short\n";
    // A server that did start would run on, so `timeout` ends it after ten seconds.
    const std::string serve =
        "timeout 10 " KASSE_VERIFY_PATH " serve --port 1 --archive " + Quoted(dir.File("a.db"));
    for (const std::string& command : {"KASSE_HAND_IN_TOKEN=short " + serve,
                                       serve + " --hand-in-token-file " + Quoted(dir.File("token"))}) {
        const int status = std::system((command + " 2>" + dir.File("err.txt")).c_str());
        // `timeout` itself gives 124, which is not 0 either, so it takes the message checked next
        // to tell a refusal from a server that had to be stopped.
        EXPECT_NE(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << command;
        EXPECT_NE(ReadText(dir.File("err.txt")).find("at least 16 characters"), std::string::npos) << command;
    }
}

// The value chooses the store, and the tests compare GetParam() with these words. It also becomes
// the end of the test's name, where GoogleTest accepts only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Stores, ArchiveEndToEnd, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& param) { return param.param; });

} // namespace
} // namespace kasse
