// The module's counters against the journal folder: what the heads and tails of the S
// files give, and what the register makes of it.

#include "core/base_codec.h"
#include "protocol/tags.h"
#include "protocol/tlv.h"
#include "session/journal_counters.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <string>

namespace kasse {
namespace {

// Pairs written with this identity count as the module's own; the tests make a foreign module by
// changing the certificate alone. Sale() and Report() repeat the name and the number 1001 in
// binary form, so a change here has to be made there as well.
const JournalModule kModule{"KASSESIM", "1001", "MIIBcert"};

// Leaves orkesa open on purpose: Pair() puts the records behind it and adds the end tag only for a
// closed file.
std::string Header(const JournalModule& module)
{
    return "<?xml version=\"1.0\" "
           "encoding=\"ISO-8859-1\"?><orkesa><document-information><version>1.0</version>"
           "</document-information><zemParams><zemVersion>T.2.0-SIM</zemVersion><tpId>" +
           module.tpId + "</tpId><tpIdNo>" + module.tpIdNo +
           "</tpIdNo><itemProfile>1</itemProfile><certificate>" + module.certificate +
           "</certificate></zemParams>";
}

// Big-endian, four bytes: 1001 is 0x3E9 and becomes 00 00 03 E9. Each cast keeps only the low byte
// of the shifted value.
Bytes Number(std::uint32_t value)
{
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

// A signed sale's S record with its answer: identity, sequence number, signature.
std::string Sale(std::uint32_t number)
{
    Bytes answer;
    TlvWriter(answer)
        .Append(tag::kTpId, {'K', 'A', 'S', 'S', 'E', 'S', 'I', 'M'})
        .Append(tag::kTpIdNo, Number(1001))
        .Append(tag::kSeqNo, Number(number))
        .Append(tag::kSignature, Bytes(48, 0x11));
    // The sequence number stands only inside the Base64 answer, so a reader has to decode the
    // response to learn it; no plain text in the record gives it away.
    return "<transactionEncoded><itemListEncoded>oAEx</itemListEncoded><transactionRequest>zQQgJhIU"
           "</transactionRequest><transactionResponse>" +
           Base64Encode(answer) + "</transactionResponse></transactionEncoded>";
}

// A sale the module did not sign: no answer.
std::string FailedSale()
{
    return "<transactionEncoded><itemListEncoded>oAExoQNzdGuiCGJyI3RjaGVusgIDXKABMaIQZ3V0aGFiZW5rYXJ0ZW1vYqw="
           "</itemListEncoded></transactionEncoded>";
}

// The sequence number in a report's answer is that of the last sale before it: Report(1, 0) comes
// before any sale, Report(2, 2) after sale 2.
std::string Report(std::uint32_t report, std::uint32_t lastSale)
{
    Bytes answer;
    TlvWriter(answer)
        .Append(0xF1, {0x03})
        .Append(tag::kTpId, {'K', 'A', 'S', 'S', 'E', 'S', 'I', 'M'})
        .Append(tag::kTpIdNo, Number(1001))
        .Append(tag::kReportNo, Number(report))
        .Append(tag::kSeqNo, Number(lastSale));
    return "<reportEncoded><reportRequest>zQQgJhIUzgIQMA==</reportRequest><reportResponse>" +
           Base64Encode(answer) + "</reportResponse></reportEncoded>";
}

class JournalCountersTest : public ::testing::Test
{
protected:
    // Both files get the same header, but the records go into the S file only, so whatever a test
    // reads back was found there. With closed false both lack the end tag, as after a run that was
    // killed.
    void Pair(const std::string& name, const JournalModule& module, const std::string& records,
              bool closed = true)
    {
        dir.Write(name + "S.xml", Header(module) + records + (closed ? "</orkesa>" : ""));
        dir.Write(name + "L.xml", Header(module) + (closed ? "</orkesa>" : ""));
    }
    JournalFolderCounters Read(const std::string& current = {}) const
    {
        return ReadJournalCounters(dir.Path(), kModule, current);
    }

    test::TempDir dir{"journal-counters"};
};

// Own sales run from 1 to 5 over three pairs. Sale 6 is cut after 120 characters, inside its
// opening transactionResponse tag, which starts after 108 and is 21 long, so nothing of its number
// reached the file.
TEST_F(JournalCountersTest, TheHighestNumbersOfTheModuleAndWhereTheyStand)
{
    // The only own pair with reports. Two newer ones follow without any, so the last report has to
    // be found in an older file than the last sale.
    Pair("261214XMLExpBak01", kModule, Report(1, 0) + Sale(1) + Sale(2) + Report(2, 2));
    Pair("261214XMLExpBak02", kModule, Sale(3) + Sale(4) + FailedSale() + FailedSale());
    // Cut by a kill inside its last record: the whole ones before it count.
    Pair("261215XMLExpBak01", kModule, Sale(5) + Sale(6).substr(0, 120), false);
    // Another module (another certificate), a file that is not the register's, an L file alone.
    Pair("261216XMLExpBak01", {"KASSESIM", "1001", "MIIBother"}, Sale(1));
    // Has the name of an S file but no header to tell a module by, so it counts neither as an own
    // pair nor as another's.
    dir.Write("261216XMLExpBak02S.xml", "no journal at all");
    // Header and record are good and only the name is wrong; if the file were read, the last sale
    // would come out as 99.
    dir.Write("notes.txt", Header(kModule) + Sale(99));
    // Without its S file this is no pair. The 98 would show in the last sale if L files were
    // searched for numbers.
    dir.Write("261216XMLExpBak03L.xml",
              Header(kModule) + "<transaction><seqNoTransaction>98</seqNoTransaction>");

    const JournalFolderCounters counters = Read();
    // The two closed pairs and the cut one; a missing end tag does not disqualify a pair.
    EXPECT_EQ(counters.own.pairs, 3);
    EXPECT_EQ(counters.own.lastSale, 5u);
    EXPECT_EQ(counters.own.saleFile, "261215XMLExpBak01S.xml");
    ASSERT_TRUE(counters.own.lastReport.has_value());
    EXPECT_EQ(*counters.own.lastReport, 2u);
    EXPECT_EQ(counters.own.reportFile, "261214XMLExpBak01S.xml");
    // Sale 1 of the other module is kept in a trail of its own and does not mix with the own
    // numbers.
    EXPECT_EQ(counters.otherPairs, 1);
    EXPECT_EQ(counters.newestOther.certificate, "MIIBother");
    EXPECT_EQ(counters.newestOtherTrail.lastSale, 1u);
}

// The tail holds only failed sales for far more than its first look: it is read further
// back, up to the head when there is no answer at all.
TEST_F(JournalCountersTest, ATailWithoutAnAnswerIsReadFurtherBack)
{
    std::string failed;
    // Over 300 KiB of records without an answer; the same filler serves both pairs.
    while (failed.size() < 300 * 1024)
        failed += FailedSale();
    // The only number stands right behind the header, so the search has to go back through all the
    // filler to reach it.
    Pair("261214XMLExpBak01", kModule, Sale(7) + failed);
    Pair("261214XMLExpBak02", kModule, failed);
    const JournalFolderCounters counters = Read();
    EXPECT_EQ(counters.own.pairs, 2);
    EXPECT_EQ(counters.own.lastSale, 7u);
    // True although neither file holds a report: the flag says that the search was complete, not
    // that it found one.
    EXPECT_TRUE(counters.own.reportsKnown) << "both read whole";

    // Its last report before a long tail of sales: the tails do not tell it.
    std::string sales;
    // Numbers go on from sale 7. The newest answers stand at the very end here, so the last sale
    // is found at once and nothing makes the reader go back as far as report 4 at the head.
    for (std::uint32_t n = 8; sales.size() < 100 * 1024; ++n)
        sales += Sale(n);
    Pair("261215XMLExpBak01", kModule, Report(4, 7) + sales);
    EXPECT_FALSE(Read().own.reportsKnown);
}

TEST_F(JournalCountersTest, AFolderThatIsMissingHoldsNothing)
{
    // Called directly, since Read() is bound to the folder that exists. The missing one gives zero
    // counts, not an error.
    const JournalFolderCounters counters = ReadJournalCounters(dir.Path() / "nowhere", kModule);
    EXPECT_EQ(counters.own.pairs, 0);
    EXPECT_EQ(counters.otherPairs, 0);
}

TEST(JournalModule, TheSameModuleByIdentityAndCertificate)
{
    // Name and number both have to match. The certificate decides only when the other side has
    // one; an empty one matches.
    EXPECT_TRUE(kModule.SameModule({"KASSESIM", "1001", "MIIBcert"}));
    EXPECT_TRUE(kModule.SameModule({"KASSESIM", "1001", ""})) << "a pair whose certificate could not be read";
    EXPECT_FALSE(kModule.SameModule({"KASSESIM", "1001", "MIIBother"}));
    EXPECT_FALSE(kModule.SameModule({"KASSESIM", "1002", "MIIBcert"}));
    EXPECT_FALSE(kModule.SameModule({"OTHER", "1001", "MIIBcert"}));
}

TEST(CheckModuleCounters, BehindIsRefusedAheadAndNewAreTold)
{
    // Without the last argument all pairs count as earlier ones. The file names are fixed because
    // the expected refusals quote them.
    const auto trail = [](int pairs, std::uint64_t sale, std::optional<std::uint64_t> report,
                          int earlier = -1) {
        ModuleTrail t;
        t.pairs = pairs;
        // Set apart from pairs for the activation case: trail(1, 0, 1, 0) has one pair but none
        // before this run, and the module still counts as new.
        t.earlierPairs = earlier < 0 ? pairs : earlier;
        t.lastSale = sale;
        t.saleFile = "261214XMLExpBak02S.xml";
        t.lastReport = report;
        t.reportFile = "261214XMLExpBak01S.xml";
        return t;
    };
    // Keeps last report 2 and clears only the flag, so a module at report 3 gets no notice here,
    // while the same numbers with known reports give one.
    ModuleTrail unknownReports = trail(2, 4, 2);
    unknownReports.reportsKnown = false;
    const struct
    {
        const char* what;
        // Last sale and last report signed. {2, 2} against trail(2, 4, 2) would sign sale 3 next
        // while 4 is already held, so it is refused. {9, 2} is ahead by 9 - 4 = 5 sales, numbers 5
        // to 9, and only gives a notice.
        ModuleCounters module;
        ModuleTrail own;
        int otherPairs;
        std::string refused; // empty: signs
        std::string notice;  // empty: none
    } cases[] = {
        {"in step", {4, 2}, trail(2, 4, 2), 0, "", ""},
        {"a copy put back",
         {2, 2},
         trail(2, 4, 2),
         0,
         "KASSESIM 1001 is refused for signing: its next sale would be number 3, but the journal folder "
         "holds its "
         "sale 4 already (261214XMLExpBak02S.xml)",
         ""},
        {"a copy put back before a closing",
         {4, 1},
         trail(2, 4, 2),
         0,
         "its next report would be number 2, but the journal folder holds its report 2 already "
         "(261214XMLExpBak01S.xml)",
         ""},
        {"a module without report numbers", {4, std::nullopt}, trail(2, 4, 2), 0, "", ""},
        {"one sale lost to a kill",
         {5, 2},
         trail(2, 4, 2),
         0,
         "",
         "has signed 1 sale that the journal folder "
         "does not hold: number 5."},
        {"several lost",
         {9, 2},
         trail(2, 4, 2),
         0,
         "",
         "has signed 5 sales that the journal folder does not "
         "hold: numbers 5 to 9."},
        {"a closing lost to a kill",
         {4, 3},
         trail(2, 4, 2),
         0,
         "",
         "has signed 1 report that the journal folder does not hold: number 3."},
        {"a closing beyond what the tails tell", {4, 3}, unknownReports, 0, "", ""},
        {"a new module",
         {0, 0},
         trail(0, 0, std::nullopt),
         3,
         "",
         "KASSESIM 1001 is new to this journal folder: it holds journals of other modules only, the newest "
         "of "
         "them KASSESIM 1001 (with another certificate) up to its sale 4 (261214XMLExpBak03S.xml)."},
        {"a new module with its activation in this run's pair",
         {0, 1},
         trail(1, 0, 1, 0),
         1,
         "",
         "is new to this journal folder"},
        {"journals elsewhere",
         {12, 2},
         trail(0, 0, std::nullopt),
         0,
         "",
         "has signed 12 sales, but the journal folder holds no record of it"},
        {"nothing anywhere", {0, 0}, trail(0, 0, std::nullopt), 0, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        JournalFolderCounters journal;
        journal.own = c.own;
        journal.otherPairs = c.otherPairs;
        // Filled in for every case, also where otherPairs is 0: those cases expect no word of
        // another module, so the count has to decide and not these fields.
        journal.newestOtherFile = "261214XMLExpBak03S.xml";
        journal.newestOther = {"KASSESIM", "1001", "MIIBother"};
        journal.newestOtherTrail.lastSale = 4;
        const CounterCheck check = CheckModuleCounters(kModule, c.module, journal);
        if (c.refused.empty()) {
            EXPECT_TRUE(check.signing) << check.signing.error();
        } else {
            ASSERT_FALSE(check.signing);
            EXPECT_NE(check.signing.error().find(c.refused), std::string::npos) << check.signing.error();
        }
        if (c.notice.empty()) {
            EXPECT_TRUE(check.notices.empty()) << (check.notices.empty() ? "" : check.notices[0]);
        } else {
            // Exactly one notice, and an ASSERT because the next line reads it. A failure here
            // ends the whole test, so the cases after it do not run.
            ASSERT_EQ(check.notices.size(), 1u);
            EXPECT_NE(check.notices[0].find(c.notice), std::string::npos) << check.notices[0];
        }
    }
}

} // namespace
} // namespace kasse
