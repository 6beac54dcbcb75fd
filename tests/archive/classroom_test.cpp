// A classroom: twelve registers (kasse-cli, each with its data folder and its built-in
// module) sell at the same time and hand in to two `kasse-verify serve` on one private
// PostgreSQL (tests/support/with-postgres), or to one on an SQLite file. Three of them
// leave one sale out of the journal they hand in. Every printed receipt must be in the
// books with its own module, the three hidden sales signed but not in the books, the
// export must hold every handed-in sale once, and each module's totals in the books must
// be its own daily closing's, but for the hidden sales.

#include "archive/sql_connection.h"
#include "archive_programs.h"
#include "register_runs.h"
#include "temp_dir.h"
#include "test_certificate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <regex>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace kasse {
namespace {

namespace fs = std::filesystem;
using test::Quoted;

constexpr std::size_t kRegisters = 12;
constexpr std::size_t kSales = 5;
const std::set<std::size_t> kHiding = {2, 6, 10}; // registers that leave out their third sale

// Turnover per VAT rate (hundredths of a percent), in cents.
using Totals = std::map<int, std::int64_t>;

struct Register
{
    fs::path data;
    std::string archive; // base address it hands in to
    std::string tpIdNo;  // as its status shows it
    std::vector<std::string> urls;
    Totals closing; // its own daily closing's containers
    int pid = 0;
};

std::string Script(std::size_t r)
{
    std::string script = "activate 123456\nstatus\n";
    for (std::size_t n = 0; n < kSales; ++n)
        script += "book-index " + std::to_string((r + n) % 6) + " " + std::to_string(n % 3 + 1) +
                  (n % 2 ? "\nspecial name=Kaffee unit=Tasse qty=1 p1=" + std::to_string(150 + 10 * r) : "") +
                  "\nsum\nsum\nurl\n";
    return script + "report daily\n";
}

// kasse-cli in the background, its output in files of the data folder's side.
int Spawn(const Register& r, std::size_t index, bool handIn)
{
    const std::string script = r.data.string() + ".kasse";
    test::WriteText(script, Script(index));
    const pid_t pid = ::fork();
    if (pid == 0) {
        const std::string out = r.data.string() + ".out";
        const std::string err = r.data.string() + ".err";
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(o, 1);
        ::dup2(e, 2);
        ::setenv("KASSE_HAND_IN_TOKEN", test::kHandInToken, 1);
        const std::string data = r.data.string();
        if (handIn)
            ::execl(KASSE_CLI_PATH, KASSE_CLI_PATH, "--data-dir", data.c_str(), "--no-pcsc", "--script",
                    script.c_str(), "--hand-in-to", r.archive.c_str(), static_cast<char*>(nullptr));
        else
            ::execl(KASSE_CLI_PATH, KASSE_CLI_PATH, "--data-dir", data.c_str(), "--no-pcsc", "--script",
                    script.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

// What the register printed: its module's number, the receipts' URLs, its closing.
void ReadOutput(Register& r)
{
    const std::string out = test::ReadText(r.data.string() + ".out");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("ZEM-Nummer\t\t([0-9]+)\n"))) << out;
    r.tpIdNo = m[1];
    const std::regex url("http://[^\n]*verify\\.php\\?t1=[^\n]*");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), url); it != std::sregex_iterator(); ++it)
        r.urls.push_back(it->str());
    const std::string closing = out.substr(out.rfind("Tagesabschluss"));
    const std::regex container(
        "Container[1-6] :\n\tUmsatz: (-?[0-9]+)\n(?:\t[^\n]*\n)*?\tSteuersatz: ([0-9]+)\n");
    for (auto it = std::sregex_iterator(closing.begin(), closing.end(), container);
         it != std::sregex_iterator(); ++it)
        r.closing[std::stoi((*it)[2])] += std::stoll((*it)[1]);
    ASSERT_EQ(r.urls.size(), kSales) << out;
    ASSERT_FALSE(r.closing.empty()) << closing;
}

// "VAT 2   turnover 3.49 at 7.00 %" lines of `kasse-verify url`: the sale's turnover per rate.
Totals ReceiptTotals(const std::string& out)
{
    Totals totals;
    // "VAT B 7.00 %     2.68 €", as kasse-verify url writes a container's turnover.
    const std::regex line("VAT [A-F] +([0-9]+)\\.([0-9]{2}) % +(-?)([0-9]+)\\.([0-9]{2}) ");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it) {
        const long long cents = std::stoll((*it)[4]) * 100 + std::stoll((*it)[5]);
        totals[std::stoi((*it)[1]) * 100 + std::stoi((*it)[2])] += (*it)[3].length() > 0 ? -cents : cents;
    }
    return totals;
}

class Classroom : public test::ArchiveTest
{
protected:
    test::ProgramRun Verify(const std::string& arguments)
    {
        return test::Shell("XDG_DATA_HOME=" + Quoted(dir.File("nowhere")) + " " KASSE_VERIFY_PATH " " +
                               arguments + " --archive " + Quoted(location),
                           dir.File(""));
    }
};

TEST_P(Classroom, TwelveRegistersHandInAndEverySuppressedSaleIsCaught)
{
    // PostgreSQL: two servers on the one database; SQLite: one server on the file.
    // Over HTTPS, with a certificate made for the classroom that every register trusts.
    const auto certificate = test::MakeTestCertificate(dir.Path(), "classroom");
    ASSERT_TRUE(certificate) << "openssl made no certificate";
    std::vector<std::unique_ptr<test::ServeProcess>> servers;
    std::vector<std::string> bases;
    for (int s = 0; s < (GetParam() == "sqlite" ? 1 : 2); ++s) {
        servers.push_back(
            std::make_unique<test::ServeProcess>(KASSE_VERIFY_PATH, dir.File("serve" + std::to_string(s))));
        bases.push_back(
            servers.back()->Start(location, "--tls-cert " + Quoted(certificate->certificate.string()) +
                                                " --tls-key " + Quoted(certificate->key.string())));
        ASSERT_EQ(bases.back().rfind("https://127.0.0.1:", 0), 0u) << bases.back();
    }

    std::string settings = test::ReadText(KASSE_SHIPPED_DATA "/cfg/start.ini");
    const std::size_t caFile = settings.find("\nCaFile=");
    ASSERT_NE(caFile, std::string::npos) << "the shipped settings have no [Archive] CaFile";
    settings.insert(caFile + 8, certificate->certificate.string());
    std::vector<Register> room(kRegisters);
    for (std::size_t r = 0; r < kRegisters; ++r) {
        room[r].data = fs::path(dir.File("room")) / ("R" + std::to_string(r + 1));
        room[r].archive = bases[r % bases.size()];
        fs::create_directories(room[r].data / "cfg");
        test::WriteText(room[r].data / "cfg" / "start.ini", settings);
    }
    fs::create_directories(dir.File("room"));
    for (std::size_t r = 0; r < kRegisters; ++r)
        room[r].pid = Spawn(room[r], r, !kHiding.contains(r));
    for (Register& r : room) {
        int status = 0;
        ASSERT_EQ(::waitpid(r.pid, &status, 0), r.pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << r.data << ": " << test::ReadText(r.data.string() + ".err");
        ASSERT_NO_FATAL_FAILURE(ReadOutput(r));
    }
    // The three leave their third sale out of the journal, then hand it in.
    for (const std::size_t h : kHiding) {
        Register& r = room[h];
        const fs::path journal = r.data / "Journal";
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(journal))
            files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        ASSERT_EQ(files.size(), 2u);
        test::DropRecord(files[1], files[0], 4); // the activation, two sales, then the third
        const test::ProgramRun handIn = test::Shell(
            "KASSE_HAND_IN_TOKEN=" + std::string(test::kHandInToken) + " " KASSE_CLI_PATH " --data-dir " +
                Quoted(r.data.string()) + " --no-pcsc --script /dev/null --hand-in-to " + Quoted(r.archive),
            dir.File(""));
        EXPECT_EQ(handIn.exitCode, 0) << handIn.out << handIn.err;
        EXPECT_NE(handIn.out.find(": 200: stored 1 journal pair (6 records)"), std::string::npos)
            << handIn.out;
    }
    for (auto& server : servers)
        server->Stop();

    // Twelve modules of their own.
    std::set<std::string> numbers;
    for (const Register& r : room)
        numbers.insert(r.tpIdNo);
    EXPECT_EQ(numbers.size(), kRegisters);

    // Every receipt against the books, with the module that signed it.
    for (std::size_t r = 0; r < kRegisters; ++r) {
        for (std::size_t n = 0; n < kSales; ++n) {
            const test::ProgramRun check = Verify("url " + Quoted(room[r].urls[n]));
            const std::string sale = "sale " + std::to_string(n + 1);
            EXPECT_NE(
                check.out.find("VALID: the signature of " + sale + " of module KASSESIM " + room[r].tpIdNo),
                std::string::npos)
                << check.out;
            const bool hidden = kHiding.contains(r) && n == 2;
            EXPECT_EQ(check.exitCode, hidden ? 1 : 0) << check.out << check.err;
            EXPECT_NE(check.out.find(hidden ? "SIGNED BUT NOT IN THE BOOKS: " + sale + " is missing"
                                            : "IN THE BOOKS: " + sale + " is in the handed-in journal"),
                      std::string::npos)
                << room[r].data << ":\n"
                << check.out;
            if (hidden) {
                // The closing signed the hidden sale: the books hold that much less.
                Totals books = room[r].closing;
                const Totals hiddenSale = ReceiptTotals(check.out);
                EXPECT_FALSE(hiddenSale.empty()) << "no VAT lines read: " << check.out;
                for (const auto& [rate, cents] : hiddenSale)
                    books[rate] -= cents;
                room[r].closing = books;
            }
        }
    }

    // The export: every handed-in sale once.
    const test::ProgramRun csv = Verify("archive export --csv");
    ASSERT_EQ(csv.exitCode, 0) << csv.err;
    std::multiset<std::string> exported;
    const std::regex exportedSale("\nKASSESIM,([0-9]+),([0-9]+),");
    for (auto it = std::sregex_iterator(csv.out.begin(), csv.out.end(), exportedSale);
         it != std::sregex_iterator(); ++it)
        exported.insert((*it)[1].str() + ":" + (*it)[2].str());
    std::multiset<std::string> expected;
    for (std::size_t r = 0; r < kRegisters; ++r)
        for (std::size_t n = 1; n <= kSales; ++n)
            if (!(kHiding.contains(r) && n == 3))
                expected.insert(room[r].tpIdNo + ":" + std::to_string(n));
    EXPECT_EQ(exported, expected) << csv.out;

    // Each module's totals in the books are its own closing's, less what it hid.
    for (const Register& r : room) {
        Totals books;
        for (const std::string& row :
             Rows("SELECT rate_hundredths, turnover_cents FROM daily_totals WHERE tp_id_no = " + r.tpIdNo)) {
            const std::size_t bar = row.find('|');
            books[std::stoi(row.substr(0, bar))] += std::stoll(row.substr(bar + 1));
        }
        Totals closing;
        for (const auto& [rate, cents] : r.closing)
            if (cents != 0)
                closing[rate] = cents;
        EXPECT_FALSE(closing.empty()) << r.data;
        EXPECT_EQ(books, closing) << r.data;
    }
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM shared_identities"), std::vector<std::string>{"0"});
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM sequence_gaps"), std::vector<std::string>{"3"});
}

INSTANTIATE_TEST_SUITE_P(Stores, Classroom, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& param) { return param.param; });

} // namespace
} // namespace kasse
