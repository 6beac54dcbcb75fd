// A crash while a record is written leaves the journal ending anywhere inside that
// record (or inside the closing tag). The verifier must read every complete record
// before it and call the journal not closed, never broken; the register started again
// must leave the damaged pair alone and open a new one.

#include "module_test_support.h"
#include "register_runs.h"
#include "verify/journal_audit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace kasse {
namespace {

namespace fs = std::filesystem;
using test::ReadText;
using test::TempDir;
using test::WriteText;

constexpr int kSales = 3;

const std::string kScript = "activate 123456\n"
                            "book-index 0\ncashout\n"
                            "book-index 1 2\nbook-index 2\ncashout\n"
                            "book-index 3\ncashout\n";

std::size_t Count(const std::vector<Finding>& findings, const std::string& code)
{
    return static_cast<std::size_t>(
        std::count_if(findings.begin(), findings.end(), [&](const Finding& f) { return f.code == code; }));
}

std::string Describe(const JournalAudit& audit)
{
    std::string text;
    for (const Finding& f : audit.findings)
        text += f.code + " " + f.file + " #" + std::to_string(f.record) + ": " + f.message + "\n";
    return text;
}

class TornTail : public ::testing::Test
{
protected:
    void SetUp() override
    {
        run = test::RunRegister(data, kScript);
        ASSERT_FALSE(run.s.empty());
        s = ReadText(run.s);
        l = ReadText(run.l);
        ASSERT_EQ(s.substr(s.size() - 9), "</orkesa>");
        ASSERT_EQ(l.substr(l.size() - 9), "</orkesa>");
        sLast = s.rfind("<transactionEncoded>");
        lLast = l.rfind("<transaction>");
        ASSERT_NE(sLast, std::string::npos);
        ASSERT_NE(lLast, std::string::npos);
        const JournalAudit whole = AuditJournals({run.s});
        ASSERT_TRUE(whole.Passed(true)) << Describe(whole);
        ASSERT_EQ(whole.counts.transactions, kSales);
    }

    // Audits the pair as the files now stand; `complete` records are whole in both.
    void ExpectTorn(std::size_t complete, const std::string& what)
    {
        const JournalAudit audit = AuditJournals({run.s});
        EXPECT_EQ(Count(audit.findings, finding::kBroken), 0u) << what << "\n" << Describe(audit);
        EXPECT_GE(Count(audit.findings, finding::kNotClosed), 1u) << what << "\n" << Describe(audit);
        EXPECT_EQ(audit.counts.notClosed, 1) << what;
        EXPECT_GE(audit.counts.valid, static_cast<int>(complete)) << what << "\n" << Describe(audit);
        // A record whole in one file only is the one torn; nothing else may be wrong.
        for (const Finding& f : audit.findings) {
            if (f.severity == Severity::Error) {
                EXPECT_EQ(f.code, finding::kUnpairedRecord) << what << "\n" << Describe(audit);
            }
        }
        EXPECT_LE(Count(audit.findings, finding::kUnpairedRecord), 1u) << what;
    }

    TempDir dir;
    fs::path data = dir.File("data");
    test::RegisterRun run;
    std::string s, l;
    std::size_t sLast = 0, lLast = 0;
};

TEST_F(TornTail, EveryCutOfTheLastRecordReadsAsNotClosed)
{
    const std::string sBefore = s.substr(0, sLast);
    const std::string lBefore = l.substr(0, lLast);
    const std::string sOpen = s.substr(0, s.size() - 9);
    const std::string lOpen = l.substr(0, l.size() - 9);

    // The files are written one after the other and flushed together, so a crash can
    // cut either one anywhere while the other has the record or not.
    for (std::size_t cut = sLast; cut < s.size(); ++cut) {
        const bool whole = cut >= sOpen.size();
        WriteText(run.s, s.substr(0, cut));
        WriteText(run.l, lBefore);
        ExpectTorn(kSales - 1, "S cut at " + std::to_string(cut) + ", L without the record");
        WriteText(run.l, lOpen);
        ExpectTorn(whole ? kSales : kSales - 1, "S cut at " + std::to_string(cut) + ", L with the record");
        if (HasFailure())
            return;
    }
    for (std::size_t cut = lLast; cut < l.size(); ++cut) {
        const bool whole = cut >= lOpen.size();
        WriteText(run.l, l.substr(0, cut));
        WriteText(run.s, sBefore);
        ExpectTorn(kSales - 1, "L cut at " + std::to_string(cut) + ", S without the record");
        WriteText(run.s, sOpen);
        ExpectTorn(whole ? kSales : kSales - 1, "L cut at " + std::to_string(cut) + ", S with the record");
        if (HasFailure())
            return;
    }
}

TEST_F(TornTail, ZeroFilledTailAfterTheCutIsLeftOff)
{
    // After a power loss the file may have its new length but zeros for the lost bytes.
    const std::size_t mid = sLast + (s.size() - sLast) / 2;
    WriteText(run.s, s.substr(0, mid) + std::string(s.size() - mid, '\0'));
    WriteText(run.l, l.substr(0, lLast) + std::string(l.size() - lLast, '\0'));
    ExpectTorn(kSales - 1, "zero-filled tails");
}

TEST_F(TornTail, TheNextRunOpensANewPairAndLeavesTheDamagedOneAlone)
{
    const struct
    {
        const char* name;
        std::string sText;
        std::string lText;
        bool lPresent;
    } cases[] = {
        {"both cut in the record", s.substr(0, sLast + 7), l.substr(0, lLast + 3), true},
        {"S cut, L gone", s.substr(0, sLast + 40), "", false},
        {"S cut to nothing", "", l.substr(0, lLast), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir caseDir;
        const fs::path caseData = caseDir.File("data");
        fs::copy(data, caseData, fs::copy_options::recursive);
        const fs::path sPath = caseData / "Journal" / run.s.filename();
        const fs::path lPath = caseData / "Journal" / run.l.filename();
        WriteText(sPath, c.sText);
        if (c.lPresent)
            WriteText(lPath, c.lText);
        else
            fs::remove(lPath);

        const test::RegisterRun next = test::RunRegister(caseData, "book-index 0\ncashout\n");
        ASSERT_FALSE(next.s.empty());
        EXPECT_NE(next.s.filename(), run.s.filename());
        EXPECT_NE(next.l.filename(), run.l.filename());
        EXPECT_EQ(ReadText(sPath), c.sText);
        EXPECT_EQ(fs::exists(lPath), c.lPresent);
        if (c.lPresent) {
            EXPECT_EQ(ReadText(lPath), c.lText);
        }
        const JournalAudit fresh = AuditJournals({next.s});
        EXPECT_TRUE(fresh.Passed(true)) << Describe(fresh);
        EXPECT_EQ(fresh.counts.transactions, 1);
    }
}

} // namespace
} // namespace kasse
