// kasse-cli as a user runs it: a script of commands against the built-in module (or,
// under with-pcsc-card, the module behind pcscd), then the journal checked from outside.

#include "cli/command_interpreter.h"
#include "core/digest.h"
#include "core/numbers.h"
#include "module_test_support.h"
#include "session/settings.h"
#include "test_journal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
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
    // A quote may open in the middle of a word and is dropped from it: name="Kaffee groß" is one
    // word with its blank kept. An empty pair of quotes still counts as a word, which lets a
    // command clear a text, while a blank line or a comment gives no words. The carriage return of
    // a script with Windows line ends vanishes.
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
    // A quote left open is an error, not a word that runs to the end of the line.
    EXPECT_FALSE(SplitCommandLine("book \"Brot").ok());
}

// Reads in binary mode, so line ends and encodings reach the checks unchanged. A file that cannot
// be opened gives empty text, the same as an empty file.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int Count(const std::string& text, const std::string& what)
{
    int count = 0;
    for (std::size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        ++count;
    return count;
}

struct CliRun
{
    // Stays at -1 when the shell did not exit normally, a value no exit status can take.
    int exitCode = -1;
    std::string out;
    std::string err;
};

class CliTest : public ::testing::Test
{
protected:
    // Runs one complete kasse-cli process and waits for it. Calls within a test share the data
    // directory, so a later run meets the journal and module state an earlier one left, while
    // script and output files are overwritten. extraOptions is appended directly to the script's
    // path and has to begin with a blank.
    CliRun Cli(const std::string& script, const std::string& extraOptions = "")
    {
        const fs::path scriptFile = dir.File("script.txt");
        // The stream is a temporary that closes at the end of this statement, so the script is
        // complete on disk before the shell starts.
        std::ofstream(scriptFile) << script;
        std::string options = extraOptions;
        // With a card the run is tied to the named reader, quoted because reader names contain
        // blanks. Without one, PC/SC is switched off, so a reader attached to the machine cannot
        // affect the result.
        if (const char* reader = std::getenv("KASSE_PCSC_READER"))
            options += " --no-embedded --reader '" + std::string(reader) + "'";
        else
            options += " --no-pcsc";
        const std::string command = std::string(KASSE_CLI_PATH) + " --data-dir " + dir.File("data") +
                                    " --script " + scriptFile.string() + options + " >" +
                                    dir.File("out.txt") + " 2>" + dir.File("err.txt");
        const int status = std::system(command.c_str());
        CliRun run;
        // std::system returns a wait status, not an exit code, and the code has to be unpacked
        // before it is compared.
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = ReadFile(dir.File("out.txt"));
        run.err = ReadFile(dir.File("err.txt"));
        return run;
    }

    // Lists the journal files of one kind, told by the letter before the four characters of
    // ".xml": a name ending in "01S.xml" is of kind S. The sort gives a fixed order, which
    // directory iteration does not promise. A missing Journal folder throws, which fails the test.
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

    // gtest builds a new fixture for each test, so no journal or module state passes from one test
    // to another.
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
    // xmllint exits with 0 for well-formed XML and prints nothing else here. It must be installed,
    // or this check fails as well.
    for (const auto& file : {sFiles[0], lFiles[0]})
        EXPECT_EQ(std::system(("xmllint --noout " + file.string() + " 2>/dev/null").c_str()), 0) << file;

    const std::string s = ReadFile(sFiles[0]);
    const std::string l = ReadFile(lFiles[0]);
    EXPECT_EQ(s.find('\n'), std::string::npos);
    // The closing tag is nine characters long and must be the very end of the file, without a line
    // break after it.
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
    // The order matters: the request comes first and the response follows, as in the bytes that t1
    // is compared with.
    Bytes payload = request;
    payload.insert(payload.end(), response.begin(), response.end());
    EXPECT_EQ(t1, test::QrCompact(payload));
    ASSERT_GT(t1.size(), 50u);
    const Bytes certificate = Base64Decode(Between(s, "<certificate>", "</certificate>"));
    // The last 48 bytes are the signature and the two before them belong to neither part. With 200
    // bytes, 0 to 149 are the signed data and 152 to 199 the signature. The size check above keeps
    // these iterators inside the buffer.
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
    // Stopping on an error must still finish the L journal, which shows in its closing tag.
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
        // Four digits, as the rate editor's mask: 19 was taken as 0.19 %.
        {"rates 19 7 19 0 10 5", "VAT rate 1: '19' is not a VAT rate: four digits"},
        {"cashout", "There is no open sale to cash out."},
    };
    for (const auto& c : cases) {
        const CliRun run = Cli(c.line + "\n");
        EXPECT_EQ(run.exitCode, 1) << c.line;
        EXPECT_NE(run.err.find(c.error), std::string::npos) << c.line << ": " << run.err;
    }
}

// Mistakes in a script passed silently: a storno of a line that does not exist cancelled
// the last product or nothing, an impossible date was signed as another day, a percentage
// beyond the field's two digits was booked. Each stops the script with its line number.
TEST_F(CliTest, ScriptMistakesStopWithTheirLineNumber)
{
    const std::string three =
        "special name=A qty=1 p1=100\nspecial name=B qty=1 p1=200\nspecial name=C qty=1 p1=300\n";
    const struct
    {
        std::string script;
        int line;
        std::string error;
    } cases[] = {
        {three + "storno 99\n", 4, "storno: the receipt has no line 99; its booked lines are 1 to 3."},
        {three + "storno 0\n", 4, "storno: the receipt has no line 0"},
        {three + "sum\nstorno 5\n", 5, "storno: line 5 holds no booking to cancel"},
        {three + "sum\nstorno\n", 5, "storno: the last line holds no booking to cancel"},
        {three + "storno 3\nstorno 4\n", 5, "storno: line 4 holds no booking to cancel"},
        {Activation() + three + "cashout\nstorno 1\n", Activation().empty() ? 5 : 6,
         "storno: there is no open sale"},
        {"storno\n", 1, "storno: there is no open sale"},
        {three + "discount 150\n", 4,
         "discount: '150' is no discount or surcharge percentage: a whole number "
         "from 0 to 99."},
        {three + "discount -5\n", 4, "discount: '-5' is no discount or surcharge percentage"},
        {three + "surcharge 100\n", 4, "surcharge: '100' is no discount or surcharge percentage"},
        {"discount 5\n", 1, "discount: there is no line to apply it to"},
        {three + "discount 5\ndiscount 5\n", 5, "discount: there is no line to apply it to"},
        {"time 2026-02-31 10:00\n", 1, "The month 2/2026 has no day 31."},
        {"time 9999-12-31 23:59\n", 1,
         "The application time can be set to the years 1900 to 2200, not 9999."},
        {"special name=X qty=-123456789,123456 p1=1\n", 1,
         "The quantity -123456789,123456 is too long for the item record"},
        {"special name=X qty=100000000 p1=2000000000\n", 1,
         "An amount of this line would exceed 9999999999999,99\xE2\x82\xAC"},
        {"special name=\"Laugen\x1B"
         "brezel\" qty=1 p1=89\n",
         1, "The name \"Laugen\\x1Bbrezel\" holds the control character \\x1B"},
        {"operator-name 1 \"ich\x07\"\n", 1, "The operator name \"ich\\x07\" holds the control character"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const CliRun run = Cli(c.script);
        EXPECT_EQ(run.exitCode, 1) << run.err;
        // Line number and message are searched for as one text, so a right message with a wrong
        // line number fails.
        EXPECT_NE(run.err.find("line " + std::to_string(c.line) + ": " + c.error), std::string::npos)
            << run.err;
        for (const auto& file : Journals('L'))
            EXPECT_EQ(std::system(("xmllint --noout " + file.string() + " 2>/dev/null").c_str()), 0) << file;
        // Removing the journal makes the next case check its own files alone. The rest of the data
        // directory stays.
        fs::remove_all(dir.File("data") + "/Journal");
    }
}

// Summe, then a storno: the receipt showed "Summe 3,00" and the module signed 1,00. The
// storno reopens the sale; the cash-out writes the new sum, and the signed total is it.
TEST_F(CliTest, TheSignedTotalIsTheLastSumOnTheReceipt)
{
    const CliRun run = Cli(Activation() + "special name=A qty=1 p1=100\nspecial name=B qty=1 p1=200\nsum\n"
                                          "storno 2\ncashout\nreceipt\n");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The receipt shows two sums, 3,00 before the storno and 1,00 at the cash-out, so the search
    // runs from the end.
    const std::size_t last = run.out.rfind("Summe");
    ASSERT_NE(last, std::string::npos);
    // The length counts bytes: the euro sign takes three in UTF-8, so 44 bytes cover 42
    // characters.
    EXPECT_EQ(run.out.substr(last, 44), "Summe                               1,00\xE2\x82\xAC ");
    // This also proves that the first sum was printed at all, because a failed find returns the
    // largest possible value and would not be less.
    EXPECT_LT(run.out.find("Summe                               3,00"), last);

    const auto lFiles = Journals('L');
    ASSERT_EQ(lFiles.size(), 1u);
    const std::string l = ReadFile(lFiles[0]);
    const std::size_t sale = l.find("<transaction>");
    ASSERT_NE(sale, std::string::npos);
    // Amounts are in cents. 100 and 200 are booked and 200 is cancelled: the turnover is the net
    // 100, and the cancelled 200 stands separately as the negative turnover.
    EXPECT_EQ(Between(l, "<turnover>", "</turnover>", sale), "100");
    EXPECT_EQ(Between(l, "<turnoverNeg>", "</turnoverNeg>", sale), "200");
    EXPECT_NE(l.find("<sig>", sale), std::string::npos);
}

// A sale whose request would outgrow the module's 256-byte command was booked and then
// refused at the cash-out; the booking itself is refused now.
TEST_F(CliTest, ABookingTheRequestCannotCarryIsRefused)
{
    const std::string line = "special name=X qty=1 p1=2000000000 p2=2000000000 p3=2000000000 p4=2000000000 "
                             "p5=2000000000 p6=2000000000 agency\n";
    // The script books, cancels and books again, because a storno adds to what the request
    // carries. The test does not fix which line is refused, just that the script stops with the
    // size message.
    const CliRun run = Cli(Activation() + line + "storno\n" + line + "receipt\n");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("This booking would make the sale's transaction request"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("more than the 256 a module command carries"), std::string::npos) << run.err;
}

// A script that ended with a sale open exited quietly and the sale was gone.
TEST_F(CliTest, ASaleLeftOpenAtTheEndIsNamedInAWarning)
{
    const CliRun run =
        Cli("special name=\"K\xC3\xA4se\" qty=2 p1=150\nspecial name=Brot qty=1 p1=250\nstorno\n");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(
        run.err.find("kasse-cli: warning: the sale still open at the end is dropped, neither signed nor "
                     "journalled: 2 booked lines (K\xC3\xA4se, Brot), sum 3,00\xE2\x82\xAC"),
        std::string::npos)
        << run.err;
    // A return: "sum -1,00€", not "sum-1,00€".
    const CliRun refund = Cli("special name=R qty=1 p1=-100\n");
    EXPECT_NE(refund.err.find("1 booked line (R), sum -1,00\xE2\x82\xAC"), std::string::npos) << refund.err;
    const CliRun closed = Cli("special name=A qty=1 p1=100\nabort\n");
    EXPECT_EQ(closed.err.find("warning"), std::string::npos) << closed.err;
}

// The rates, the tax mode and the operators a script set were gone with the run; as after
// the window's close, the next run starts with them.
TEST_F(CliTest, TheNextRunStartsWithTheSettingsOfTheLast)
{
    const CliRun first = Cli("rates 1900 0700 1070 0550 0000 0000\nexclusive on\noperator-name 1 Anna\n"
                             "special name=A qty=1 p1=100\nexclusive off\n");
    EXPECT_EQ(first.exitCode, 1);
    EXPECT_NE(first.err.find("line 5: Changes are not possible during a sale"), std::string::npos)
        << first.err;
    const auto saved = LoadSettings(dir.File("data/cfg/start.ini"));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->rates[2], "1070");
    EXPECT_TRUE(saved->exclusive);
    EXPECT_EQ(saved->operator1, "Anna");

    const CliRun next = Cli(Activation() + "special name=A qty=1 p1=100\ncashout\nreceipt\n");
    ASSERT_EQ(next.exitCode, 0) << next.err;
    EXPECT_NE(next.out.find("Bediener: \tAnna"), std::string::npos) << next.out;
    EXPECT_NE(next.out.find("zzgl. USt"), std::string::npos) << next.out;
}

// A sale after a deactivation closed unsigned, and a wrong transport PIN blocked the module
// in three runs: each run ended with 0 although nothing was signed.
TEST_F(CliTest, TheExitStatusTellsUnsignedSalesAndRefusedActivations)
{
    if (std::getenv("KASSE_PCSC_READER"))
        GTEST_SKIP() << "the built-in module";
    const std::string pin = " --transport-pin 123456";
    const std::string wrongPin = " --transport-pin 987654";
    const struct
    {
        std::string script;
        std::string options;
        int exitCode;
        std::string said;
    } cases[] = {
        {"book-index 1\ncashout\n", pin, 0, ""},
        {"book-index 1\ncashout\ndeactivate\nbook-index 2\ncashout\n", pin, 3,
         "the module did not sign this sale"},
        // The same data folder: the deactivated module signs nothing more.
        {"book-index 1\ncashout\n", pin, 3, "the module did not sign this sale"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const CliRun run = Cli(c.script, c.options);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    }

    // A new module, whose transport PIN is the settings' 123456, asked with another one.
    fs::remove_all(dir.File("data"));
    for (const char* triesLeft :
         {"Verbleibende Versuche: 2", "Verbleibende Versuche: 1", "gesperrt", "gesperrt"}) {
        const CliRun run = Cli("", wrongPin);
        EXPECT_EQ(run.exitCode, 4) << run.err;
        EXPECT_NE(run.err.find(triesLeft), std::string::npos) << run.err;
        EXPECT_EQ(Count(run.err, "Die Aktivierung ist fehlgeschlagen") + Count(run.err, "gesperrt"), 1)
            << "told once: " << run.err;
    }
    // A refused activation as a command is a failed command, as before.
    fs::remove_all(dir.File("data"));
    const CliRun command = Cli("activate 987654\n");
    EXPECT_EQ(command.exitCode, 1) << command.err;
    EXPECT_NE(command.err.find("line 1: "), std::string::npos) << command.err;
}

// The module's state copied after two sales and put back after two more: number 3 was
// signed a second time, with exit 0, although the journal folder held number 4. Then the
// state file deleted: a new module was made without a word about the journals of the one
// that is gone.
TEST_F(CliTest, TheModuleIsHeldAgainstItsJournalsAtStart)
{
    if (std::getenv("KASSE_PCSC_READER"))
        GTEST_SKIP() << "the built-in module's state file";
    const std::string two = "book-index 1\ncashout\nbook-index 2\ncashout\n";
    ASSERT_EQ(Cli(two, " --transport-pin 123456").exitCode, 0);
    const fs::path state = fs::path(dir.File("data")) / "ZEM" / "zem-state.db";
    fs::copy_file(state, dir.File("copy.db"));
    ASSERT_EQ(Cli(two).exitCode, 0);
    fs::copy_file(dir.File("copy.db"), state, fs::copy_options::overwrite_existing);

    // A new module draws its own number; the messages name it.
    const CliRun rolledBack = Cli(two);
    EXPECT_EQ(rolledBack.exitCode, 1);
    std::smatch refused;
    EXPECT_TRUE(
        std::regex_search(rolledBack.err, refused,
                          std::regex("kasse-cli: The security module KASSESIM ([0-9]+) is refused for "
                                     "signing: its next sale would be number 3, but the journal folder "
                                     "holds its sale 4 already")))
        << rolledBack.err;
    const std::string oldModule = refused.empty() ? std::string() : refused[1].str();
    std::string journals;
    for (const auto& file : Journals('L'))
        journals += ReadFile(file);
    EXPECT_EQ(Count(journals, "<seqNoTransaction>3</seqNoTransaction>"), 1) << "number 3 signed once";

    fs::remove(state);
    const CliRun renewed = Cli(two, " --transport-pin 123456");
    EXPECT_EQ(renewed.exitCode, 0) << renewed.err;
    std::smatch told;
    EXPECT_TRUE(
        std::regex_search(renewed.err, told,
                          std::regex("KASSESIM ([0-9]+) is new to this journal folder: it holds journals "
                                     "of other modules only, the newest of them KASSESIM ([0-9]+)"
                                     "( \\(with another certificate\\))? up to its sale 4")))
        << renewed.err;
    if (!told.empty()) {
        EXPECT_EQ(told[2].str(), oldModule) << renewed.err;
        EXPECT_NE(told[1].str(), oldModule) << "a new module, a new number: " << renewed.err;
    }
}

// A kill between the module's answer and the journal record costs that sale; the next
// start says how many and which.
TEST_F(CliTest, SalesACrashCostAreToldAtTheNextStart)
{
    if (std::getenv("KASSE_PCSC_READER"))
        GTEST_SKIP() << "the built-in module";
    ASSERT_EQ(Cli("book-index 1\ncashout\nbook-index 2\ncashout\nbook-index 3\ncashout\n",
                  " --transport-pin 123456")
                  .exitCode,
              0);
    // The pair as the kill leaves it: the last record and the closing tag missing.
    for (const char kind : {'S', 'L'}) {
        const fs::path file = Journals(kind).at(0);
        const std::string text = ReadFile(file);
        std::ofstream(file, std::ios::binary | std::ios::trunc)
            << text.substr(0, text.rfind(kind == 'S' ? "<transactionEncoded>" : "<transaction>"));
    }
    const CliRun next = Cli("book-index 0\ncashout\n");
    EXPECT_EQ(next.exitCode, 0) << next.err;
    EXPECT_TRUE(std::regex_search(next.err, std::regex("kasse-cli: The security module KASSESIM [0-9]+ has "
                                                       "signed 1 sale that the journal folder does not hold: "
                                                       "number 3\\.")))
        << next.err;
    // Told once: the sale of this run is in its own pair.
    EXPECT_EQ(Cli("").err.find("does not hold"), std::string::npos);
}

// Texts of the language file reached the terminal as Windows-1252 bytes ("pr\xFCfen").
TEST_F(CliTest, NoticesReachTheTerminalInUtf8)
{
    if (std::getenv("KASSE_PCSC_READER"))
        GTEST_SKIP() << "the built-in module's PIN question";
    const CliRun run = Cli("status\n", " --transport-pin 999999");
    // The literal is split after \xBC because the letters f and e are hex digits and would
    // otherwise extend the escape.
    EXPECT_NE(run.err.find("Transport-PIN pr\xC3\xBC"
                           "fen"),
              std::string::npos)
        << run.err;
    // In UTF-8 the letter is the two bytes C3 BC, so a single FC in this place would mean the text
    // went out unconverted.
    EXPECT_EQ(run.err.find("\xFC"
                           "fen"),
              std::string::npos);
}

// With every run number of the day taken, start-up blamed the transport PIN.
TEST_F(CliTest, AJournalThatCannotOpenIsNamedAsTheCauseAtStartUp)
{
    if (std::getenv("KASSE_PCSC_READER"))
        GTEST_SKIP() << "the built-in module's PIN question";
    // The file names carry the local day, not the UTC one, so the names made here must use local
    // time to collide with those of the run.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char day[8];
    std::strftime(day, sizeof day, "%y%m%d", &local);
    const fs::path journal = fs::path(dir.File("data")) / "Journal";
    fs::create_directories(journal);
    // Run numbers have two digits, 01 to 99, and a placeholder file takes each of them. Their
    // content is not a journal; that the names exist is enough.
    for (int run = 1; run <= 99; ++run) {
        char name[32];
        std::snprintf(name, sizeof name, "%sXMLExpBak%02dS.xml", day, run);
        std::ofstream(journal / name) << "<x/>";
    }
    // The script is empty, so whatever is reported comes from start-up with the PIN option.
    const CliRun run = Cli("", " --transport-pin 123456");
    EXPECT_EQ(run.err.find("refused the transport PIN"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("The report cannot be journalled, so it is not requested"), std::string::npos)
        << run.err;
}

// A PIN of 16 characters went out with its length cut to four bits and stood in clear in
// the card monitor; one longer than the element can say is refused before anything is sent.
TEST_F(CliTest, APinTooLongForItsElementIsNeverSent)
{
    if (std::getenv("KASSE_PCSC_READER"))
        GTEST_SKIP() << "the built-in module's PIN";
    const CliRun run = Cli("activate 1234567890123456\n");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("line 1: The transport PIN has 16 characters; at most 15 can be sent"),
              std::string::npos)
        << run.err;
    // The second run uses the same data directory and so the same module. The right PIN is
    // accepted there after the long one was refused.
    EXPECT_EQ(Cli("activate 123456\n").exitCode, 0) << "every try is still there";
}

// The transport PIN on the command line is seen by every user of the machine; a file or
// the environment keep it out of the process list.
TEST_F(CliTest, TheTransportPinComesFromAFileOrTheEnvironment)
{
    if (std::getenv("KASSE_PCSC_READER"))
        GTEST_SKIP() << "the built-in module's PIN";
    const std::string pinFile = dir.File("pin.txt");
    // The line end after the PIN has to be stripped, even the two-character kind, or the module
    // would be given a different PIN.
    std::ofstream(pinFile) << "123456\r\n";
    const CliRun fromFile = Cli("status\n", " --transport-pin-file " + pinFile);
    EXPECT_EQ(fromFile.exitCode, 0) << fromFile.err;
    EXPECT_EQ(fromFile.err.find("waits for its transport PIN"), std::string::npos) << fromFile.err;
    EXPECT_NE(fromFile.out.find("03"), std::string::npos) << fromFile.out;

    // The first run left an activated module behind. With a fresh data directory the second run
    // depends on the PIN from the environment, which std::system passes on to its child.
    fs::remove_all(dir.File("data"));
    ::setenv("KASSE_TRANSPORT_PIN", "123456", 1);
    const CliRun fromEnvironment = Cli("status\n");
    ::unsetenv("KASSE_TRANSPORT_PIN");
    EXPECT_EQ(fromEnvironment.exitCode, 0) << fromEnvironment.err;
    EXPECT_EQ(fromEnvironment.err.find("waits for its transport PIN"), std::string::npos)
        << fromEnvironment.err;

    const CliRun missing = Cli("status\n", " --transport-pin-file " + dir.File("nowhere"));
    // A bad option ends with 2, which sets it apart from the 1 of a script that fails.
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("cannot read the PIN file"), std::string::npos) << missing.err;
}

// kasse-cli reading its commands from a pipe that stays open, as from a terminal: the
// test writes them as it goes, waits for what they print and may signal the program.
class PipedCli
{
public:
    PipedCli(const std::string& data, const std::string& out, const std::string& err,
             std::vector<std::string> options)
        : m_err(err)
    {
        int script[2];
        if (::pipe(script) != 0)
            return;
        // Line by line, so that the test sees each command's output when it is done.
        std::vector<std::string> args = {"stdbuf", "-oL", KASSE_CLI_PATH, "--data-dir", data, "--no-pcsc"};
        args.insert(args.end(), options.begin(), options.end());
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(script[0], STDIN_FILENO);
            ::close(script[1]);
            std::freopen(out.c_str(), "w", stdout);
            std::freopen(err.c_str(), "w", stderr);
            // stdbuf preloads its library, which a build with AddressSanitizer must be told to allow.
            const char* asan = std::getenv("ASAN_OPTIONS");
            const std::string checker =
                (asan && *asan ? std::string(asan) + ":" : std::string()) + "verify_asan_link_order=0";
            ::setenv("ASAN_OPTIONS", checker.c_str(), 1);
            std::vector<char*> argv;
            for (auto& arg : args)
                argv.push_back(arg.data());
            argv.push_back(nullptr);
            ::execvp("stdbuf", argv.data());
            std::_Exit(127);
        }
        ::close(script[0]);
        m_script = script[1];
    }
    ~PipedCli()
    {
        if (m_script >= 0)
            ::close(m_script);
        if (m_pid > 0 && !m_status) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    PipedCli(const PipedCli&) = delete;
    PipedCli& operator=(const PipedCli&) = delete;

    bool Started() const { return m_pid > 0 && m_script >= 0; }
    bool Send(std::string_view commands)
    {
        return ::write(m_script, commands.data(), commands.size()) == static_cast<ssize_t>(commands.size());
    }
    // The end of the script, as Ctrl-D on a terminal.
    void EndScript()
    {
        ::close(m_script);
        m_script = -1;
    }
    bool Signal(int signal) const { return ::kill(m_pid, signal) == 0; }
    // The exit status, once the program has ended within `timeout` (none: killed then).
    std::optional<int> Wait(std::chrono::seconds timeout)
    {
        const auto asked = std::chrono::steady_clock::now();
        int status = 0;
        while (::waitpid(m_pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() - asked > timeout) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, &status, 0);
                m_status = -1;
                return std::nullopt;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return m_status;
    }
    std::string Errors() const { return ReadFile(m_err); }

private:
    std::string m_err;
    pid_t m_pid = -1;
    int m_script = -1;
    std::optional<int> m_status;
};

// Waits up to a minute (start-up may be slow on a busy machine).
bool WaitUntil(const std::function<bool()>& done)
{
    const auto started = std::chrono::steady_clock::now();
    while (!done() && std::chrono::steady_clock::now() - started < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return done();
}

// Ctrl-C during a long mass run: kasse-cli sold on for 20 s. It stops after the sale in
// hand, closes the journal and says how many sales were made. SIGHUP (the terminal closed,
// an ssh link dropped) killed it mid-sale with both files left open; it stops the same way.
TEST_F(CliTest, AStopSignalEndsAMassRunAfterTheSaleInHand)
{
    if (std::getenv("KASSE_PCSC_READER"))
        GTEST_SKIP() << "the built-in module";
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        fs::remove_all(dir.File("data"));
        PipedCli cli(dir.File("data"), dir.File("out.txt"), dir.File("err.txt"),
                     {"--transport-pin", "123456", "--seed", "7"});
        ASSERT_TRUE(cli.Started());
        ASSERT_TRUE(cli.Send("mass 1000000 3\n"));
        // Stopped once the run is under way: a journal record stands.
        const auto journal = fs::path(dir.File("data")) / "Journal";
        const auto selling = [&] {
            if (!fs::exists(journal))
                return false;
            for (const auto& entry : fs::directory_iterator(journal)) {
                if (ReadFile(entry.path()).find("<transaction>") != std::string::npos)
                    return true;
            }
            return false;
        };
        ASSERT_TRUE(WaitUntil(selling)) << "no sale within a minute: " << cli.Errors();
        ASSERT_TRUE(cli.Signal(signal));
        const auto asked = std::chrono::steady_clock::now();
        const auto status = cli.Wait(std::chrono::seconds(10));
        ASSERT_TRUE(status.has_value()) << "kasse-cli sold on after the signal";
        // One sale takes milliseconds; the old loop sold on for the whole run.
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
        const std::string messages = cli.Errors();
        EXPECT_EQ(*status, 130) << messages;
        const std::string said = "kasse-cli: mass stopped after ";
        const std::size_t at = messages.find(said);
        ASSERT_NE(at, std::string::npos) << messages;
        const int made = std::atoi(messages.c_str() + at + said.size());
        EXPECT_GT(made, 0);
        EXPECT_NE(messages.find(std::to_string(made) + " of 1000000 sales"), std::string::npos) << messages;

        const auto lFiles = Journals('L');
        ASSERT_EQ(lFiles.size(), 1u);
        const std::string l = ReadFile(lFiles[0]);
        EXPECT_EQ(l.substr(l.size() - 9), "</orkesa>") << "the journal is closed";
        EXPECT_EQ(Count(l, "<transaction>"), made);
    }
}

// SIGHUP between the bookings of a sale: the sale is dropped with its warning and the
// pair closed, as at the end of a script.
TEST_F(CliTest, HangUpWithASaleOpenClosesTheJournal)
{
    if (std::getenv("KASSE_PCSC_READER"))
        GTEST_SKIP() << "the built-in module";
    PipedCli cli(dir.File("data"), dir.File("out.txt"), dir.File("err.txt"), {"--transport-pin", "123456"});
    ASSERT_TRUE(cli.Started());
    ASSERT_TRUE(
        cli.Send("rates 1900 0700 1070 0550 0000 0000\nbook-index 0\ncashout\nbook-index 1\nbook-index "
                 "2\nreceipt\n"));
    // The receipt of the open sale: its heading and the two lines.
    ASSERT_TRUE(WaitUntil([&] { return Count(ReadFile(dir.File("out.txt")), "\n") >= 3; })) << cli.Errors();
    ASSERT_TRUE(cli.Signal(SIGHUP));
    const auto status = cli.Wait(std::chrono::seconds(10));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 130) << cli.Errors();
    EXPECT_NE(cli.Errors().find("the sale still open at the end is dropped"), std::string::npos)
        << cli.Errors();
    for (const char kind : {'S', 'L'}) {
        const auto files = Journals(kind);
        ASSERT_EQ(files.size(), 1u);
        const std::string text = ReadFile(files[0]);
        EXPECT_EQ(text.substr(text.size() - 9), "</orkesa>") << kind;
    }
    // Ended by a signal, as the window is: the settings are not written back.
    const auto saved = LoadSettings(dir.File("data/cfg/start.ini"));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->rates[2], "1900");
}

// `kasse-cli ... | head`: the first write after head had gone killed the program with
// SIGPIPE and left the pair open. It stops after the sale in hand and closes the pair.
TEST_F(CliTest, OutputClosedByTheReaderStopsTheRunAndClosesTheJournal)
{
    if (std::getenv("KASSE_PCSC_READER"))
        GTEST_SKIP() << "the built-in module";
    std::string script;
    for (int i = 0; i < 400; ++i)
        script += "book-index " + std::to_string(i % 7) + "\ncashout\nreceipt\nurl\n";
    std::ofstream(dir.File("script.txt")) << script;
    const std::string command = "bash -c 'set -o pipefail; " + std::string(KASSE_CLI_PATH) + " --data-dir " +
                                dir.File("data") + " --no-pcsc --transport-pin 123456 --script " +
                                dir.File("script.txt") + " 2>" + dir.File("err.txt") + " | head -n 1 >" +
                                dir.File("out.txt") + "'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    const std::string err = ReadFile(dir.File("err.txt"));
    EXPECT_EQ(WEXITSTATUS(status), 130) << err;
    const auto lFiles = Journals('L');
    ASSERT_EQ(lFiles.size(), 1u);
    const std::string l = ReadFile(lFiles[0]);
    EXPECT_EQ(l.substr(l.size() - 9), "</orkesa>") << err;
    EXPECT_LT(Count(l, "<transaction>"), 400) << "the run went on after its output was gone";
    for (const auto& file : {Journals('S')[0], lFiles[0]})
        EXPECT_EQ(std::system(("xmllint --noout " + file.string() + " 2>/dev/null").c_str()), 0) << file;
}

// `rm Journal/*.xml` after the first sale, then three more: all four receipts were
// printed with their URLs, the module counted four, the folder stayed empty and the run
// ended with 0. The register now refuses the next sale before signing and says why.
TEST_F(CliTest, JournalFilesDeletedWhileSellingStopTheSigning)
{
    if (std::getenv("KASSE_PCSC_READER"))
        GTEST_SKIP() << "the built-in module";
    PipedCli cli(dir.File("data"), dir.File("out.txt"), dir.File("err.txt"), {"--transport-pin", "123456"});
    ASSERT_TRUE(cli.Started());
    ASSERT_TRUE(cli.Send("book-index 0\ncashout\nurl\n"));
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(dir.File("out.txt")).find("t1=") != std::string::npos; }))
        << cli.Errors();
    for (const char kind : {'S', 'L'})
        fs::remove(Journals(kind).at(0));
    ASSERT_TRUE(cli.Send("book-index 1\ncashout\nurl\nbook-index 2\ncashout\nurl\n"));
    cli.EndScript();
    const auto status = cli.Wait(std::chrono::seconds(30));
    ASSERT_TRUE(status.has_value());
    const std::string err = cli.Errors();
    EXPECT_EQ(*status, 1) << err;
    EXPECT_NE(err.find("line 5: The sale cannot be journalled, so it is not signed: the journal file "),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("was deleted while the register ran"), std::string::npos) << err;
    EXPECT_NE(err.find("the sale still open at the end is dropped"), std::string::npos) << err;
    EXPECT_EQ(Count(ReadFile(dir.File("out.txt")), "t1="), 1) << "only the first sale was signed";

    // The module counted that one sale only: the next run's sale is its number 2.
    fs::remove_all(fs::path(dir.File("data")) / "Journal");
    const CliRun next = Cli("book-index 0\ncashout\n");
    EXPECT_EQ(next.exitCode, 0) << next.err;
    EXPECT_EQ(Between(ReadFile(Journals('L').at(0)), "<seqNoTransaction>", "</seqNoTransaction>",
                      ReadFile(Journals('L').at(0)).find("<transaction>")),
              "2");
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
    // The sale closed unsigned: the run says so in its status.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << ReadFile(dir.File("err.txt"));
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
