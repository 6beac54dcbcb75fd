// The audit of many registers at once, and of a register that stopped: every check that
// spans records is made per module, so journals audited together give the findings each
// gives alone; a sale or report lost where the register stopped is one finding of its own.

#include "module/zem_module.h"
#include "register_runs.h"
#include "temp_dir.h"
#include "verify/journal_audit.h"
#include "verify/verify_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

namespace kasse {
namespace {

namespace fs = std::filesystem;

using FindingKey = std::tuple<std::string, std::string, std::string, std::size_t, std::string>;

std::vector<FindingKey> Sorted(const std::vector<Finding>& findings)
{
    std::vector<FindingKey> keys;
    for (const Finding& f : findings)
        keys.emplace_back(f.severity == Severity::Error ? "error" : "notice", f.code, f.file, f.record,
                          f.message);
    std::sort(keys.begin(), keys.end());
    return keys;
}

std::vector<std::string> Codes(const JournalAudit& audit)
{
    std::vector<std::string> codes;
    for (const Finding& f : audit.findings)
        codes.push_back(f.code);
    return codes;
}

// Twelve registers of a classroom, each with a module of its own, their clocks apart by
// hours (the audit once kept one latest moment for all); two of them with findings of
// their own: a sale cut out of the journal, and a clock set back.
TEST(AuditPerModule, TwelveRegistersTogetherGiveExactlyTheFindingsOfEachAlone)
{
    test::TempDir dir;
    const fs::path room = dir.File("room");
    std::vector<fs::path> journals;
    for (int i = 0; i < 12; ++i) {
        const fs::path data = room / ("R" + std::to_string(i + 1));
        test::MakeModule(data, 3000000000u + static_cast<std::uint32_t>(i));
        const std::string hour = std::to_string(20 - i);
        std::string script = "time 2026-12-14 " + hour + ":00\nactivate 123456\nbook-index 0\nsum\nsum\n";
        if (i == 7)
            script += "time 2026-12-13 08:00\n"; // set back by a day: its last three records go back
        script += "book-index 1\nsum\nsum\nbook-index 2\nsum\nsum\nreport daily\n";
        const test::RegisterRun run = test::RunRegister(data, script);
        if (i == 4)
            test::DropRecord(run.s, run.l, 3); // the second sale: a seq-gap of its own
        journals.push_back(run.journalFolder);
    }

    std::vector<Finding> alone;
    AuditCounts sum;
    for (const fs::path& journal : journals) {
        const JournalAudit one = AuditJournals({journal});
        alone.insert(alone.end(), one.findings.begin(), one.findings.end());
        sum.pairs += one.counts.pairs;
        sum.transactions += one.counts.transactions;
        sum.reports += one.counts.reports;
        sum.valid += one.counts.valid;
        sum.gaps += one.counts.gaps;
    }
    const std::vector<FindingKey> expected = Sorted(alone);
    std::vector<std::string> codes;
    for (const auto& key : expected)
        codes.push_back(std::get<1>(key));
    EXPECT_EQ(codes,
              (std::vector<std::string>{"date-backwards", "date-backwards", "date-backwards", "seq-gap"}));

    // The folders named one by one, and the folder that holds the registers' folders.
    for (const std::vector<fs::path>& paths : {journals, std::vector<fs::path>{room}}) {
        const JournalAudit together = AuditJournals(paths);
        EXPECT_EQ(Sorted(together.findings), expected) << AuditText(together, true);
        EXPECT_EQ(together.counts.pairs, sum.pairs);
        EXPECT_EQ(together.counts.transactions, sum.transactions);
        EXPECT_EQ(together.counts.reports, sum.reports);
        EXPECT_EQ(together.counts.valid, sum.valid);
        EXPECT_EQ(together.counts.gaps, sum.gaps);
    }

    // A finding names its file with the folder, and so do the places it points back at:
    // every register's files have the same names.
    const JournalAudit r5 = AuditJournals({journals[4]});
    const auto gap = std::find_if(r5.findings.begin(), r5.findings.end(),
                                  [](const Finding& f) { return f.code == finding::kSeqGap; });
    ASSERT_NE(gap, r5.findings.end());
    const std::string sFile = (journals[4] / fs::path(gap->file).filename()).string();
    EXPECT_EQ(gap->file, sFile);
    EXPECT_NE(gap->message.find("(" + sFile + " record 2)"), std::string::npos) << gap->message;
}

// Two modules that claim one identity (made before each module drew its own number) are
// two modules: each checked on its own, and the second told once.
TEST(AuditPerModule, TwoModulesOfOneIdentityAreToldApart)
{
    test::TempDir dir;
    const char* script = "activate 123456\nbook-index 0\nsum\nsum\nbook-index 1\nsum\nsum\n";
    const test::RegisterRun a = test::RunRegister(dir.File("a"), script);
    const test::RegisterRun b = test::RunRegister(dir.File("b"), script);
    const JournalAudit audit = AuditJournals({a.journalFolder, b.journalFolder});
    EXPECT_TRUE(audit.Passed()) << AuditText(audit, true);
    EXPECT_EQ(Codes(audit), std::vector<std::string>{finding::kSharedIdentity}) << AuditText(audit, true);
    EXPECT_NE(audit.findings[0].message.find("two modules claim one identity"), std::string::npos);
}

// A deleted state file gives a new module: one of its own, whose sales are no repeats of
// the old one's.
TEST(AuditPerModule, AModuleMadeAgainIsAModuleOfItsOwn)
{
    test::TempDir dir;
    const fs::path state = fs::path(dir.File("data")) / "ZEM" / "zem-state.db";
    std::vector<std::uint32_t> numbers;
    for (int made = 0; made < 2; ++made) {
        fs::remove(state);
        fs::create_directories(state.parent_path());
        auto module = ZemModule::Create(state.string(), ModuleCreateOptions{});
        ASSERT_TRUE(module) << module.error();
        numbers.push_back((*module)->Info().tpIdNo);
        module.value().reset();
        test::RunRegister(dir.File("data"),
                          "activate 123456\nbook-index 0\nsum\nsum\nbook-index 1\nsum\nsum\n");
    }
    EXPECT_NE(numbers[0], numbers[1]);
    const JournalAudit audit = AuditJournals({dir.File("data")});
    EXPECT_TRUE(audit.Passed(true)) << AuditText(audit, true);
    EXPECT_EQ(audit.counts.transactions, 4);
}

// The module's number is four unsigned bytes wherever the register shows or writes it.
TEST(ModuleNumber, ANumberFrom2To31UpIsOneNumberEverywhere)
{
    test::TempDir dir;
    test::MakeModule(dir.File("data"), 4294967295u);
    const test::RegisterRun run = test::RunRegister(
        dir.File("data"), "activate 123456\nbook-index 0\nsum\nsum\nreceipt\nreport daily\nstatus\n");
    for (const char* shown : {"ZEM-Nummer: 4294967295\nTransaktionsnr.", // the sale's receipt
                              "ZEM-Nummer: 4294967295\nBerichtsnr.",     // the closing's
                              "ZEM-Nummer\t\t4294967295\n"})             // the status display
        EXPECT_NE(run.out.find(shown), std::string::npos) << shown << "\n" << run.out;
    EXPECT_EQ(run.out.find("Nummer: -"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Nummer\t\t-"), std::string::npos) << run.out;
    for (const fs::path& file : {run.s, run.l}) {
        const std::string text = test::ReadText(file);
        EXPECT_EQ(text.find("<tpIdNo>-"), std::string::npos) << file;
        EXPECT_NE(text.find("<zemParams><zemVersion>T.2.0-SIM</zemVersion><tpId>KASSESIM</tpId><tpIdNo>"
                            "4294967295</tpIdNo>"),
                  std::string::npos)
            << file;
    }
    const JournalAudit audit = AuditJournals({run.journalFolder});
    EXPECT_TRUE(audit.Passed(true)) << AuditText(audit, true);
}

// One register, three runs; `change` cuts records out of the first two pairs, as a kill
// after the module signed, or a forger, leaves them.
struct CrashCase
{
    const char* name;
    const char* runs[3];
    // Records dropped: pair (0-based) and record (1-based), last first.
    std::vector<std::pair<int, int>> dropped;
    std::vector<int> leftOpen; // pairs without their closing tags
    std::vector<std::string> codes;
};

TEST(AuditCrashGaps, ARecordLostWhereTheRegisterStoppedIsOneFindingOfItsOwn)
{
    const char* sales = "activate 123456\nbook-index 0\nsum\nsum\nbook-index 1\nsum\nsum\n"
                        "book-index 2\nsum\nsum\nbook-index 3\nsum\nsum\n";
    const CrashCase cases[] = {
        {"a sale lost, then sales and a closing",
         {sales, "book-index 4\nsum\nsum\nreport daily\n", ""},
         {{0, 5}},
         {0},
         {"not-closed", "not-closed", "crash-gap"}},
        {"a sale lost right before the closing",
         {sales, "report daily\n", ""},
         {{0, 5}},
         {0},
         {"not-closed", "not-closed", "crash-gap"}},
        {"a closing lost",
         {"activate 123456\nbook-index 0\nsum\nsum\nbook-index 1\nsum\nsum\nreport daily\n",
          "book-index 2\nsum\nsum\nreport daily\n", ""},
         {{0, 4}},
         {0},
         {"not-closed", "not-closed", "crash-gap"}},
        {"two crashes in a row, the second before its first record",
         {sales, "book-index 4\nsum\nsum\n", "book-index 5\nsum\nsum\nreport daily\n"},
         {{1, 1}, {0, 5}},
         {0, 1},
         {"not-closed", "not-closed", "not-closed", "not-closed", "crash-gap"}},
        // Sales missing where the register did not stop stay errors.
        {"a sale missing after a closed pair",
         {sales, "book-index 4\nsum\nsum\nreport daily\n", ""},
         {{0, 5}},
         {},
         {"seq-gap"}},
        {"two sales missing after one stop",
         {sales, "book-index 4\nsum\nsum\nreport daily\n", ""},
         {{0, 5}, {0, 4}},
         {0},
         {"not-closed", "not-closed", "seq-gap"}},
        {"a sale missing inside the pair that stopped",
         {sales, "book-index 4\nsum\nsum\nreport daily\n", ""},
         {{0, 3}},
         {0},
         {"seq-gap", "not-closed", "not-closed"}},
    };
    for (const CrashCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        std::vector<test::RegisterRun> runs;
        for (const char* script : c.runs) {
            if (*script != '\0')
                runs.push_back(test::RunRegister(dir.File("data"), script));
        }
        for (const auto& [pair, record] : c.dropped)
            test::DropRecord(runs[static_cast<std::size_t>(pair)].s, runs[static_cast<std::size_t>(pair)].l,
                             record);
        for (const int pair : c.leftOpen)
            test::LeaveOpen(runs[static_cast<std::size_t>(pair)].s, runs[static_cast<std::size_t>(pair)].l);
        const JournalAudit audit = AuditJournals({runs[0].journalFolder});
        EXPECT_EQ(Codes(audit), c.codes) << AuditText(audit, true);
        const bool crashOnly = std::find(c.codes.begin(), c.codes.end(), "crash-gap") != c.codes.end();
        EXPECT_EQ(audit.Passed(), crashOnly) << AuditText(audit, true);
        EXPECT_EQ(audit.counts.crashGaps, crashOnly ? 1 : 0);
    }
}

} // namespace
} // namespace kasse
