// State files of the earlier SQLite format: the module they hold opens with its keys and
// counters, and the file is converted once, the old one kept until the new one is on disk.

#include "legacy_state_writer.h"
#include "module/records.h"
#include "module/state_format.h"
#include "module/zem_module.h"
#include "module_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/resource.h>

namespace kasse {
namespace {

namespace fs = std::filesystem;
using test::Cat;
using test::Command;
using test::Container;
using test::Data;
using test::H;
using test::Sw;

// Sent after opening and before the first report or sale.
const Bytes kSelect = H("00 A4 04 00 08 D2 76 00 01 48 5A 45 4D");

Bytes ReadBytes(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> Listing(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Sorted because the directory gives its entries in no fixed order.
    std::sort(names.begin(), names.end());
    return names;
}

// The report elements from D2 on, as the module encodes them, of an unsigned report.
Bytes TotalsPart(const Bytes& report)
{
    const std::vector<Tlv> e = test::Elements(report);
    Bytes out;
    // Skips the four elements before D2. A signature at the end would be copied along, so the
    // caller cuts it off a signed report first.
    for (std::size_t i = 4; i < e.size(); ++i)
        AppendTlv(out, e[i]);
    return out;
}

class StateMigration : public ::testing::Test
{
protected:
    test::TempDir m_dir;
    // Made once per test, so the file written from it and the values expected later share the same
    // keys and certificate.
    const ModuleState m_legacy = test::LegacyModuleState();
};

TEST_F(StateMigration, TheModuleKeepsItsKeysAndCountersAndTheFileIsConvertedOnce)
{
    const std::string file = m_dir.File("zem-state.db");
    test::LegacyStateFile(file, m_legacy).Close();
    ASSERT_EQ(ReadBytes(file).size() % 1024, 0u) << "an SQLite database";

    {
        // Opening converts the file. The block closes the module again so that the second open
        // below starts from what is on disk.
        auto module = ZemModule::Open(file);
        ASSERT_TRUE(module.ok()) << module.error();
        const ModuleInfo info = (*module)->Info();
        EXPECT_EQ(info.generation, 2);
        EXPECT_EQ(info.tpId, m_legacy.tpId);
        EXPECT_EQ(info.tpIdNo, m_legacy.tpIdNo);
        EXPECT_EQ(info.chipSerial, m_legacy.chipSerial);
        EXPECT_EQ(info.certificate, m_legacy.certificate);
        EXPECT_EQ(info.lifecycle, lifecycle::kActivated);
        EXPECT_EQ(info.pinTriesLeft, 2);
        EXPECT_EQ(info.transactions, 7u);
        EXPECT_EQ(info.reports, 1u);
        EXPECT_EQ(info.monthsStored, 2u);
        EXPECT_EQ(info.firstMonth, 202611u);
    }
    const Bytes converted = ReadBytes(file);
    EXPECT_TRUE(HasStateFileMagic(converted));
    EXPECT_EQ(Listing(m_dir.File("")), std::vector<std::string>{"zem-state.db"})
        << "no log, copy or temporary file left";

    // Opened again, it is the new format, read as it is; the totals came across whole.
    auto module = ZemModule::Open(file);
    ASSERT_TRUE(module.ok()) << module.error();
    (*module)->Process(kSelect);
    // An unsigned report of the open period. Its bytes from D2 on must equal an encoding made
    // directly from the old state, with 7 as the transaction number.
    const Bytes period = Data((*module)->Process(Command(0x80, 0x42, 0x02, 0, test::ReportDateTime())));
    EXPECT_EQ(TotalsPart(period), EncodeReportTotals(m_legacy.period, 7));
    // The expected span is built by hand: a copy of November with December merged into it,
    // matching the D0 and D1 months of the request.
    Totals months = m_legacy.months.at(202611);
    MergeTotals(months, m_legacy.months.at(202612));
    const Bytes span = Data((*module)->Process(
        Command(0x80, 0x42, 0x03, 0, Cat({test::ReportDateTime(), H("D0 03 20 26 11 D1 03 20 26 12")}))));
    // Guards the subtraction below, which would otherwise step outside a short answer.
    ASSERT_GT(span.size(), 50u);
    // The last 50 bytes are the signature element, two of tag and length and 48 of signature.
    EXPECT_EQ(TotalsPart(Bytes(span.begin(), span.end() - 50)), EncodeReportTotals(months, 7));

    // It signs on with the same key and the next number.
    const Bytes request = test::SaleRequest({Container(1, 119, 0, H("19 00"))});
    const Bytes response = (*module)->Process(Command(0x80, 0x40, 0, 0, request));
    ASSERT_EQ(Sw(response), sw::kOk);
    const std::vector<Tlv> e = test::Elements(Data(response));
    ASSERT_EQ(e.size(), 4u);
    // The old file had counted 7 transactions, so this sale must be number 8.
    EXPECT_EQ(e[2].value, H("00 00 00 08"));
    // What is signed is the compacted request and answer without the signature element at the end.
    // Checking it with the old certificate shows that the private key came across too, not just
    // the data around it.
    const Bytes payload = test::QrCompact(Cat({request, Data(response)}));
    EXPECT_TRUE(test::VerifyWithCertificate(m_legacy.certificate, Bytes(payload.begin(), payload.end() - 50),
                                            e[3].value));
}

TEST_F(StateMigration, TheLogACrashLeftBesideTheFileIsTakenIn)
{
    const std::string file = m_dir.File("running.db");
    const std::string crashed = m_dir.File("crashed.db");
    {
        test::LegacyStateFile writer(file, m_legacy);
        // The old state says 7, so a count of 9 can only come from this later change.
        writer.Run("UPDATE module SET value = 9 WHERE key = 'seq_no'");
        // Copied while the writer is still open. Closing it first would fold the log into the
        // database and leave nothing to take in.
        test::CopyAsCrashed(file, crashed);
    }
    ASSERT_TRUE(fs::exists(crashed + "-wal"));
    auto module = ZemModule::Open(crashed);
    ASSERT_TRUE(module.ok()) << module.error();
    EXPECT_EQ((*module)->Info().transactions, 9u);
    EXPECT_FALSE(fs::exists(crashed + "-wal")) << "the log went with the file it belonged to";
    EXPECT_TRUE(fs::exists(file)) << "the other file is untouched";
}

// The conversion needs room for the new file. Without it the old file stays as it was,
// log and all, and converts once there is room.
TEST_F(StateMigration, AConversionThatCannotBeWrittenLeavesTheOldFile)
{
    const std::string file = m_dir.File("zem-state.db");
    {
        test::LegacyStateFile writer(file, m_legacy, 1024);
        writer.Run("UPDATE module SET value = 8 WHERE key = 'seq_no'");
        test::CopyAsCrashed(file, m_dir.File("copy.db"));
    }
    fs::remove(file);
    fs::rename(m_dir.File("copy.db"), file);
    // SQLite finds a log by the name of its database, so both have to be renamed to match.
    fs::rename(m_dir.File("copy.db-wal"), file + "-wal");
    const Bytes before = ReadBytes(file);
    const Bytes log = ReadBytes(file + "-wal");
    const std::vector<std::string> listing = Listing(m_dir.File(""));
    // Room to copy it for reading, not for the new file of three blocks.
    const rlim_t room = std::max(before.size(), log.size()) + 512;
    ASSERT_LT(room, 3 * kStateBlock);
    {
        struct sigaction previous = {};
        sigaction(SIGXFSZ, nullptr, &previous);
        // By default this signal ends the process. Ignored, it turns the write into an error that
        // the module can report.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        rlimit lower = limit;
        lower.rlim_cur = room;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lower), 0);
        auto module = ZemModule::Open(file);
        // Limit and signal are put back before the first assertion, since a failing ASSERT leaves
        // the test at once and would keep the low limit for the tests that follow.
        setrlimit(RLIMIT_FSIZE, &limit);
        sigaction(SIGXFSZ, &previous, nullptr);
        ASSERT_FALSE(module.ok());
        EXPECT_NE(module.error().find("cannot be converted"), std::string::npos) << module.error();
        // The system's own text for EFBIG, which shows that the limit caused the failure and
        // nothing earlier did.
        EXPECT_NE(module.error().find("File too large"), std::string::npos) << module.error();
    }
    EXPECT_EQ(ReadBytes(file), before);
    EXPECT_EQ(ReadBytes(file + "-wal"), log);
    EXPECT_EQ(Listing(m_dir.File("")), listing);

    auto module = ZemModule::Open(file);
    ASSERT_TRUE(module.ok()) << module.error();
    // The 8 was written only to the log, so it shows that the log outlived the failed attempt and
    // was read this time.
    EXPECT_EQ((*module)->Info().transactions, 8u);
}

} // namespace
} // namespace kasse
