// As a user runs them: sales through the kasse-cli program with the built-in module, then
// the kasse-verify program over the journal it wrote and the last receipt URL it printed.

#include "module_test_support.h"
#include "output/qr_payload.h"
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

// Holds what one finished child process left behind. Standard output is kept whole, so a test can
// compare all of it or cut out the part it needs.
struct ProgramRun
{
    // Stays -1 when the shell did not exit normally. An exit status lies between 0 and 255, so -1
    // can't match an expected code.
    int exitCode = -1;
    std::string out;
    std::string err;

    // With no newline, find() gives npos and the whole text comes back; empty output gives an
    // empty line.
    std::string FirstLine() const { return out.substr(0, out.find('\n')); }
};

// Every test gets a fresh fixture and with it its own temporary folder. Scripts, journals, copies
// and captured output all live there.
class VerifyEndToEnd : public ::testing::Test
{
protected:
    // The command goes through the shell, so callers must quote arguments with characters such as
    // & or ?. The environment is a prefix of NAME=value assignments that holds for this one
    // command. The call blocks until the program ends, so both capture files are complete when
    // read; the next run overwrites them, which is why their text is copied into the result.
    ProgramRun Run(const std::string& program, const std::string& arguments,
                   const std::string& environment = "")
    {
        const std::string command = environment + " " + program + " " + arguments + " >" +
                                    dir.File("out.txt") + " 2>" + dir.File("err.txt");
        const int status = std::system(command.c_str());
        ProgramRun run;
        // std::system returns a wait status, not the exit code, so it has to be unpacked. A
        // program the shell can't find shows up as 127.
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = ReadText(dir.File("out.txt"));
        run.err = ReadText(dir.File("err.txt"));
        return run;
    }
    ProgramRun Verify(const std::string& arguments, const std::string& environment = "")
    {
        // No certificates from the user's own data folder.
        return Run(KASSE_VERIFY_PATH, arguments,
                   "XDG_DATA_HOME='" + dir.File("nowhere") + "' " + environment);
    }
    // Single quotes stop the shell from interpreting a URL's ? and &. The text must not contain a
    // single quote itself.
    static std::string Quoted(const std::string& text) { return "'" + text + "'"; }

    test::TempDir dir;
};

TEST_F(VerifyEndToEnd, SalesThroughKasseCliPassTheAuditAndTheLastUrlVerifies)
{
    // Three sales, each ended by two sums, with the daily report before the third. The url command
    // comes last, so its URL belongs to sale 3, the number the checks below expect.
    WriteText(dir.File("script.txt"), "activate 123456\n"
                                      "book-index 0 2\nsum\nsum\n"
                                      "book-index 1\nbook-index 2\nsum\nsum\n"
                                      "report daily\n"
                                      "book-index 3\nsum\nsum\n"
                                      "url\n");
    test::MakeModule(dir.File("data"));
    const ProgramRun cli = Run(KASSE_CLI_PATH, "--data-dir " + dir.File("data") + " --script " +
                                                   dir.File("script.txt") + " --no-pcsc");
    // Stops here on failure, because everything below needs the journal and the URL of this run.
    ASSERT_EQ(cli.exitCode, 0) << cli.err;
    const std::string url = cli.out.substr(
        cli.out.rfind("http://"), cli.out.find('\n', cli.out.rfind("http://")) - cli.out.rfind("http://"));
    const std::string journal = dir.File("data/Journal");

    ProgramRun audit = Verify("journal " + journal);
    EXPECT_EQ(audit.exitCode, 0) << audit.out;
    EXPECT_EQ(audit.FirstLine(), "PASSED: 1 journal pair, 3 transactions, 2 reports: every check holds");
    // The spaces are part of the expected text, so a change to the table's column widths fails
    // here.
    EXPECT_NE(
        audit.out.find("    1             3        2      5        0         0     0        0           0"),
        std::string::npos)
        << audit.out;
    audit = Verify("journal " + journal + " --json");
    EXPECT_EQ(audit.exitCode, 0);
    // rfind with position 0 can only match at the very start, so this is a "begins with" test.
    EXPECT_EQ(audit.out.rfind("{\"passed\":true,", 0), 0u) << audit.out;

    // The certificate three ways: from the journals, a DER file, a folder of certificates.
    std::string s;
    // Picks the file whose name ends in l and whose stem ends in S, as in "...S.xml". The audit
    // above found one pair, so there is one such file to find whatever order the folder is listed
    // in.
    for (const auto& entry : fs::directory_iterator(journal)) {
        if (entry.path().string().back() == 'l' && entry.path().stem().string().back() == 'S')
            s = ReadText(entry.path());
    }
    ASSERT_FALSE(s.empty());
    fs::create_directory(dir.File("certs"));
    // The lambda runs on the spot. It decodes the certificate's Base64 text and builds the string
    // from iterators, so zero bytes in the DER data don't cut it short.
    WriteText(dir.File("certs/module.der"), [&] {
        const Bytes der = test::Base64Bytes(test::InnerText(s, "zemParams", 1, "certificate"));
        return std::string(der.begin(), der.end());
    }());
    // A stray file in the folder must not keep --certs from finding the certificate beside it.
    WriteText(dir.File("certs/notes.txt"), "not a certificate");
    for (const std::string& source :
         {"--journal " + journal, "--cert " + dir.File("certs/module.der"), "--certs " + dir.File("certs")}) {
        const ProgramRun check = Verify("url " + Quoted(url) + " " + source);
        EXPECT_EQ(check.exitCode, 0) << source << "\n" << check.out << check.err;
        EXPECT_EQ(check.FirstLine(), "VALID: the signature of sale 3 of module KASSESIM 1001 verifies")
            << source;
        // The newlines on both sides pin a complete line, including its padding.
        EXPECT_NE(check.out.find("\nOperator         ich\n"), std::string::npos) << check.out;
        EXPECT_NE(check.out.find("\nTransaction no.  3\n"), std::string::npos) << check.out;
        EXPECT_EQ(check.out.find("ModuleCertificate"), std::string::npos) << check.out;
    }

    // Without a certificate, changed, cut short.
    ProgramRun check = Verify("url " + Quoted(url));
    // Exit code 2 means no verdict was reached, while 1 means the signature was checked and
    // failed.
    EXPECT_EQ(check.exitCode, 2);
    EXPECT_EQ(
        check.FirstLine(),
        "NOT CHECKED: no certificate for module KASSESIM 1001 (give one with --cert, --certs or --journal)");
    const std::size_t t1 = url.find("t1=") + 3;
    Bytes payload = test::Base64Bytes(url.substr(t1));
    // Flips one bit of an amount, for example 0x35 to 0x25. The length and structure stay intact,
    // so the answer must be INVALID and not MALFORMED.
    payload[test::FirstTurnoverByte(payload)] ^= 0x10;
    check = Verify("url " + Quoted(url.substr(0, t1) + UrlSafeBase64(payload)) + " --journal " + journal);
    EXPECT_EQ(check.exitCode, 1) << check.out;
    EXPECT_EQ(
        check.FirstLine(),
        "INVALID: the signature of sale 3 of module KASSESIM 1001 does not verify (1 certificate tried)");
    // Dropping two characters breaks the last Base64 group of four, so the payload can't be read
    // and no signature is judged.
    check = Verify("url " + Quoted(url.substr(0, url.size() - 2)) + " --journal " + journal);
    EXPECT_EQ(check.exitCode, 2);
    EXPECT_EQ(check.FirstLine().rfind("MALFORMED: ", 0), 0u) << check.out;
    check = Verify("url " + Quoted(url) + " --json --journal " + journal);
    EXPECT_EQ(check.out.rfind("{\"verdict\":\"valid\",", 0), 0u) << check.out;

    // A forged amount in a copy of the journal: named with file and record.
    fs::create_directory(dir.File("forged"));
    // Declared outside the loop because the expected message below quotes the original amount.
    std::string turnover;
    // Copies both files, but appends a 0 to the amount in the L file only, so the two halves of
    // the pair disagree. The originals stay untouched for the schema check at the end.
    for (const auto& entry : fs::directory_iterator(journal)) {
        std::string text = ReadText(entry.path());
        if (entry.path().stem().string().back() == 'L') {
            turnover = test::InnerText(text, "transaction", 1, "turnover");
            test::ReplaceInnerText(text, "transaction", 1, "turnover", turnover + "0");
        }
        WriteText(dir.File("forged/" + entry.path().filename().string()), text);
    }
    audit = Verify("journal " + dir.File("forged"));
    EXPECT_EQ(audit.exitCode, 1) << audit.out;
    EXPECT_EQ(audit.FirstLine(), "FAILED: 1 error in 1 journal pair") << audit.out;
    EXPECT_NE(audit.out.find("error  records-differ"), std::string::npos) << audit.out;
    EXPECT_NE(audit.out.find("L.xml record 2: containerVat2/turnover is '" + turnover + "0' in L, '" +
                             turnover + "' in S\n"),
              std::string::npos)
        << audit.out;

    // Both files of the pair follow the schema.
    if (std::system("xmllint --version >/dev/null 2>&1") == 0) {
        // Where xmllint is not installed, this part is skipped without a failure.
        // KASSE_JOURNAL_XSD must be a string literal, since it is joined to its neighbours at
        // compile time.
        for (const auto& entry : fs::directory_iterator(journal)) {
            const ProgramRun lint =
                Run("xmllint", "--noout --schema " KASSE_JOURNAL_XSD " " + entry.path().string());
            EXPECT_EQ(lint.exitCode, 0) << lint.err;
        }
    }
}

// Nothing to check is one answer, not a verdict beside it.
TEST_F(VerifyEndToEnd, NoJournalToCheckIsSaidOnceAndNotChecked)
{
    // Only this folder is created; the other case depends on its path not existing.
    std::filesystem::create_directories(dir.File("empty"));
    const struct
    {
        std::string path;
        std::string said;
    } cases[] = {
        {dir.File("missing"), "NOT CHECKED: " + dir.File("missing") + ": no such file or folder\n"},
        {dir.File("empty"), "NOT CHECKED: " + dir.File("empty") + ": the folder holds no journal files\n"},
    };
    for (const auto& c : cases) {
        const ProgramRun run = Verify("journal " + Quoted(c.path));
        EXPECT_EQ(run.exitCode, 2) << c.path;
        // Compares the entire output, so a second message or an added verdict line would fail.
        EXPECT_EQ(run.out, c.said);
        EXPECT_EQ(run.err, "");
    }
}

TEST_F(VerifyEndToEnd, BadCommandLinesAreRefused)
{
    // Covers no command, an unknown one, missing or surplus operands, an option without its value,
    // missing files and bad options. Only the request for help ends with 0.
    const struct
    {
        std::string arguments;
        int exitCode;
    } cases[] = {
        {"", 2},
        {"frobnicate", 2},
        {"url", 2},
        {"url a b", 2},
        {"url abc --cert", 2},
        {"url abc --cert " + dir.File("missing.pem"), 2},
        {"journal", 2},
        {"journal " + dir.File("missing"), 2},
        {"journal . --tolerance -1", 2},
        {"journal . --bogus", 2},
        {"--help", 0},
    };
    for (const auto& c : cases) {
        const ProgramRun run = Verify(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments << "\n" << run.out << run.err;
    }
}

// Every option that takes a value takes it as --name=value too, and reaches its own check.
TEST_F(VerifyEndToEnd, ServesOptionsTakeTheirValueAfterAnEqualsSign)
{
    const std::string missing = dir.File("missing");
    // Run waits for the program to end, so each case must fail before the server starts serving;
    // one that started would block the test.
    const struct
    {
        std::string arguments;
        // A piece of the error output. Where it contains the missing path, it proves that the text
        // after the equals sign arrived as the value.
        std::string said;
    } cases[] = {
        {"serve --archive=" + dir.File("a.db") + " --auditor-token-file=" + missing,
         missing + ": cannot be read"},
        {"serve --journal=" + dir.File("j") + " --tls-cert=" + missing + " --tls-key=" + missing,
         "the TLS certificate '" + missing + "' cannot be read"},
        {"serve --tls-key=" + missing, "--tls-cert and --tls-key go together"},
    };
    for (const auto& c : cases) {
        const ProgramRun run = Verify(c.arguments);
        EXPECT_EQ(run.exitCode, 2) << c.arguments;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << c.arguments << "\n" << run.err;
    }
}

} // namespace
} // namespace kasse
