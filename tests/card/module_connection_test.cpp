/*
 * Tests the handling of a card module by ModuleConnection and the ModuleCheck built on it: finding
 * the module among the readers, reading status and certificate, hashing in blocks, and recovering
 * when the card is reset midway. ConnectionTest joins channel, log and monitor to a FakeZem; a
 * test adds readers, calls StartCard, then changes the fake's data or looks at the commands it
 * received. CardResetTest puts a resetting reader in between, and ModuleCheckTest adds a second
 * timer and a recording user interface. Debounced events arrive only when a test fires the timer.
 */
#include "card/apdu_text.h"
#include "card/embedded_provider.h"
#include "card/module_check.h"
#include "card/module_connection.h"
#include "card/module_digester.h"
#include "card_fakes.h"
#include "core/base_codec.h"
#include "protocol/tags.h"
#include "resetting_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace kasse {
namespace {

// The generation is the digit behind "T.". "V1.0" carries a 1 too but counts as 0, the same as
// empty text.
TEST(ModuleGeneration, FromVersionText)
{
    EXPECT_EQ(ModuleGenerationFromVersion("T.1.1-SIM"), 1);
    EXPECT_EQ(ModuleGenerationFromVersion("T.2.0-SIM"), 2);
    EXPECT_EQ(ModuleGenerationFromVersion("V1.0"), 0);
    EXPECT_EQ(ModuleGenerationFromVersion(""), 0);
}

using test::FakeProvider;
using test::FakeZem;
using test::ManualDispatcher;
using test::ManualTimer;

// Starts without a reader: a test adds readers to fakes before it expects StartCard to find a
// module. The readers hold plain pointers to zem, so changes to the fake's answers take effect on
// a connection already made.
class ConnectionTest : public ::testing::Test
{
protected:
    ConnectionTest()
    {
        auto provider = std::make_unique<FakeProvider>();
        fakes = provider.get();
        readers.AddProvider(std::move(provider));
        log.SetLogging(true);
        monitor.SetEventTarget([this] { ++presentEvents; }, [] {});
    }

    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines;
        for (const auto& e : log.Entries()) {
            // rfind with position 0 can match only at the start, so this is a prefix test that
            // drops the command traffic and keeps the messages.
            if (e.text.rfind("Card,APDU", 0) != 0 && e.text.rfind("Result", 0) != 0)
                lines.push_back(e.text);
        }
        return lines;
    }

    // Commands the fake received that match a header.
    std::vector<Bytes> Sent(std::uint8_t cla, std::uint8_t ins) const
    {
        std::vector<Bytes> sent;
        for (const auto& c : zem.log) {
            // The class byte tells chained blocks (10 2A) from the last block of a digest (00 2A),
            // so the two can be counted apart.
            if (c.size() >= 2 && c[0] == cla && c[1] == ins)
                sent.push_back(c);
        }
        return sent;
    }

    void ConnectModule()
    {
        fakes->Add("Reader 0", &zem);
        ASSERT_EQ(connection.StartCard(), CardStart::Connected);
    }

    ManualDispatcher dispatcher;
    ReaderService readers{dispatcher};
    FakeProvider* fakes = nullptr;
    CardMonitorLog log;
    // The order of these three members matters, as members are initialised in the order they are
    // declared: prell must copy the address before monitor takes the timer over, else it would be
    // null.
    std::unique_ptr<ManualTimer> prellOwner = std::make_unique<ManualTimer>();
    ManualTimer* prell = prellOwner.get();
    CardMonitor monitor{log, std::move(prellOwner)};
    ApduChannel channel{readers, log};
    ModuleConnection connection{channel, monitor};
    FakeZem zem;
    int presentEvents = 0;
};

TEST_F(ConnectionTest, NoReaderAttached)
{
    EXPECT_EQ(connection.StartCard(), CardStart::NoReader);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Start-Card", "Anzahl der angeschlossenen Leser 00"}));
    EXPECT_FALSE(connection.CardBusy());
    EXPECT_FALSE(prell->Active());
}

TEST_F(ConnectionTest, ModuleInTheSecondReader)
{
    FakeZem plainCard;
    plainCard.isModule = false;
    fakes->Add("Reader A", &plainCard);
    fakes->Add("Reader B", &zem);
    EXPECT_EQ(connection.StartCard(), CardStart::Connected);
    // Readers are tried in order, and the scan goes on past a card that turns out not to be the
    // module. The umlauts are single Latin-1 bytes, E4 for a-umlaut.
    EXPECT_EQ(Lines(),
              (std::vector<std::string>{"Start-Card", "Anzahl der angeschlossenen Leser 02",
                                        "Teste Leseger\xE4t ", "Reader A", "ZEM-Anwendung ausw\xE4hlen",
                                        "keine ZEM in Reader A", "Teste Leseger\xE4t ", "Reader B",
                                        "ZEM-Anwendung ausw\xE4hlen", "ZEM gefunden in Reader B"}));
    EXPECT_EQ(readers.SelectedReader(), 1);
    EXPECT_TRUE(prell->Active()) << "success starts the debounce";
    prell->Fire();
    EXPECT_EQ(presentEvents, 1);
}

// The built-in slot has nothing to debounce: kasse-cli waited ten 50 ms turns of the
// 500 ms debounce before its first sale. A module in a reader still settles for 500 ms.
TEST_F(ConnectionTest, TheBuiltInModuleIsReadyWithoutTheInsertDebounce)
{
    const struct
    {
        // The reader's name picks the delay: the same fake module gets 0 ms under the embedded
        // name and kDebounce under "Reader 0".
        const char* reader;
        std::chrono::milliseconds settle;
    } cases[] = {{kEmbeddedReaderName, std::chrono::milliseconds(0)}, {"Reader 0", CardMonitor::kDebounce}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reader);
        fakes->Clear();
        fakes->Add(c.reader, &zem);
        prell->Stop();
        ASSERT_EQ(connection.StartCard(), CardStart::Connected);
        ASSERT_TRUE(prell->Active());
        EXPECT_EQ(prell->Interval(), c.settle);
        EXPECT_EQ(presentEvents, 0) << "never within the scan itself";
        prell->Fire();
        EXPECT_EQ(presentEvents, 1);
        presentEvents = 0;
    }
}

TEST_F(ConnectionTest, EmptyFirstReaderGivesRedLines)
{
    fakes->Add("Empty", nullptr);
    fakes->Add("Reader B", &zem);
    EXPECT_EQ(connection.StartCard(), CardStart::Connected);
    const auto& entries = log.Entries();
    std::vector<std::string> red;
    for (const auto& e : entries) {
        if (e.colour == CardMonColour::Red)
            red.push_back(e.text);
    }
    // The literal is split because a hex escape swallows the hex digits after it: written in one
    // piece, \xF6 would take in the two f of "ffnet".
    EXPECT_EQ(red, (std::vector<std::string>{"Leseger\xE4t kann nicht ge\xF6"
                                             "ffnet werden ",
                                             "Verbindung zur Karte kann nicht hergestellt werden "}));
}

TEST_F(ConnectionTest, NoModuleAnywhere)
{
    FakeZem plainCard;
    plainCard.isModule = false;
    fakes->Add("Reader A", &plainCard);
    EXPECT_EQ(connection.StartCard(), CardStart::NoModuleReader);
    EXPECT_EQ(Lines().back(), "Verbindung zur Karte kann nicht hergestellt werden ");
}

TEST_F(ConnectionTest, StatusOfAGenerationTwoModule)
{
    ConnectModule();
    ASSERT_TRUE(connection.ReadZemStatus());
    const ZemStatus& s = connection.Status();
    EXPECT_EQ(s.lifeCycle, "03 - aktiviert");
    EXPECT_EQ(s.zemVersion, "T.2.0-SIM");
    EXPECT_EQ(s.tpId, "SIM");
    EXPECT_EQ(s.tpIdNo, "256");
    EXPECT_EQ(s.element4, "0102030405060708");
    EXPECT_EQ(s.element5, "42");
    EXPECT_EQ(s.elementD5, "7");
    EXPECT_EQ(s.element6, "12/2026");
    EXPECT_EQ(s.element7, "1");
    EXPECT_EQ(s.element8, "254");
    EXPECT_EQ(s.hashLength, "20");
    EXPECT_EQ(s.algorithms, "01 02 13");
    EXPECT_EQ(connection.ModuleGeneration(), 2);
    EXPECT_EQ(Sent(0x00, 0xCA).size(), 3u);

    LangTable lang;
    // Text 60 is the heading and text 68 the label of element8, so row 11 joins "Freie Monate", a
    // tab and 254.
    lang.Set(60, "ZEM-Status");
    lang.Set(68, "Freie Monate");
    const auto lines = connection.ZemStatusLines(lang);
    ASSERT_EQ(lines.size(), 15u);
    EXPECT_EQ(lines[1], "\t  ZEM-Status");
    EXPECT_EQ(lines[3], "\t\t03 - aktiviert");
    EXPECT_EQ(lines[11], "Freie Monate\t254");
    EXPECT_EQ(lines[14], "\t01 02 13");
}

TEST_F(ConnectionTest, GenerationOneAskNothingMoreAndUnknownStatesAreUndefined)
{
    ConnectModule();
    // Byte 2 is the life cycle. The version text starts at byte 5, so bytes 7 and 9 are its two
    // digits and "T.2.0-SIM" becomes "T.1.1-SIM".
    zem.statusResponse[2] = 0x07;
    zem.statusResponse[7] = '1'; // "T.1.1-SIM"
    zem.statusResponse[9] = '1';
    connection.SetZemLanguageCode("uk");
    ASSERT_TRUE(connection.ReadZemStatus());
    EXPECT_EQ(connection.Status().zemVersion, "T.1.1-SIM");
    EXPECT_EQ(connection.Status().lifeCycle, "07 - undefined");
    EXPECT_EQ(connection.ModuleGeneration(), 1);
    // A generation 1 module is asked for the status alone, and its table is three rows shorter
    // than the 15 of generation 2.
    EXPECT_EQ(Sent(0x00, 0xCA).size(), 1u);
    EXPECT_EQ(connection.ZemStatusLines(LangTable()).size(), 12u);
    // The name starts with its own separator, so the code can be put straight in front: "07" and "
    // - undefined" make "07 - undefined".
    EXPECT_EQ(LifeCycleName("02", "fr"), " - personnalis\xE9");
    EXPECT_EQ(LifeCycleName("04", "de"), " - deaktiviert");
}

TEST_F(ConnectionTest, MalformedStatusKeepsTheOldValues)
{
    ConnectModule();
    ASSERT_TRUE(connection.ReadZemStatus());
    const ZemStatus before = connection.Status();
    const Bytes good = zem.statusResponse;
    // Cut 3 ends behind the life cycle byte, cut 5 behind the length byte of the version, and the
    // last one lacks a single byte. The old values must stay even where the fields at the front
    // could still be read.
    const std::size_t cuts[] = {0, 2, 3, 5, 20, good.size() - 1};
    for (const std::size_t cut : cuts) {
        zem.statusResponse.assign(good.begin(), good.begin() + static_cast<long>(cut));
        const Status read = connection.ReadZemStatus();
        EXPECT_FALSE(read) << cut;
        EXPECT_EQ(read.error().rfind("Reading the module status: ", 0), 0u) << read.error();
        EXPECT_EQ(connection.Status().lifeCycle, before.lifeCycle);
        EXPECT_EQ(connection.Status().zemVersion, before.zemVersion);
    }
    // A length byte that claims more than there is.
    zem.statusResponse = good;
    zem.statusResponse[4] = 0xFF;
    EXPECT_FALSE(connection.ReadZemStatus());
    EXPECT_EQ(connection.Status().zemVersion, "T.2.0-SIM");
}

// The digest length and the algorithms are extras of the status: when the module refuses
// them the status still reads, and the values read before stay.
TEST_F(ConnectionTest, RefusedExtrasKeepTheirValuesAndSayWhy)
{
    ConnectModule();
    ASSERT_TRUE(connection.ReadZemStatus());
    // An empty optional lets the fake give its own answer, so only the two extra queries are
    // refused. The size test comes first because c[3] does not exist in a shorter command.
    zem.override_ = [](const Bytes& c) {
        return c.size() == 5 && c[1] == 0xCA && (c[3] == getdata::kHashLength || c[3] == getdata::kAlgorithms)
                   ? std::optional<Bytes>(Bytes{0x6A, 0x88})
                   : std::nullopt;
    };
    const Status read = connection.ReadZemStatus();
    EXPECT_TRUE(read) << read.error();
    EXPECT_EQ(connection.Status().hashLength, "20");
    EXPECT_EQ(connection.Status().algorithms, "01 02 13");
    EXPECT_EQ(connection.ReadHashLength().error(), "Reading the digest length: the module answered 6A88");
    EXPECT_EQ(connection.ReadAlgorithms().error(), "Reading the algorithms: the module answered 6A88");
}

TEST_F(ConnectionTest, CertificateInBlocks)
{
    ConnectModule();
    // 2051 is the largest size accepted. 4 + 256 is the header of four bytes and 256 bytes of
    // content, so the total just passes 256.
    for (const std::size_t size : {1000u, 2000u, 4u + 256u, 2051u}) {
        zem.certificate = test::MakeCertificate(size);
        zem.log.clear();
        const auto cert = connection.ReadCertificate();
        ASSERT_TRUE(cert) << size << ": " << cert.error();
        EXPECT_EQ(*cert, zem.certificate) << size;
        const auto reads = Sent(0x00, 0xB0);
        ASSERT_FALSE(reads.empty());
        const Bytes& lastRead = reads.back();
        // The offset stands in bytes 2 and 3, high byte first: a last read at 03 00 starts at 768
        // and, for 1000 bytes, must ask for 232.
        const std::size_t lastOffset = (std::size_t{lastRead[2]} << 8) | lastRead[3];
        if (size > 256) {
            EXPECT_EQ(lastRead[4], size - lastOffset) << "the last request asks for exactly the rest";
        }
    }
    ASSERT_TRUE(connection.LoadCertificateText());
    EXPECT_EQ(connection.CertificateText(), Base64Encode(zem.certificate));
    EXPECT_FALSE(connection.CardBusy());
}

TEST_F(ConnectionTest, OversizedOrBrokenCertificateIsRefused)
{
    ConnectModule();
    zem.certificate = test::MakeCertificate(2052);
    auto cert = connection.ReadCertificate();
    EXPECT_FALSE(cert);
    EXPECT_EQ(cert.error(), "Reading the certificate: it is longer than 2051 bytes");
    EXPECT_FALSE(connection.CardBusy());

    zem.certificate = {0x30, 0x82};
    EXPECT_FALSE(connection.ReadCertificate());

    // A card that keeps answering with nothing must not keep us reading.
    zem.certificate = test::MakeCertificate(1000);
    zem.override_ = [](const Bytes& c) {
        // A high offset byte other than 0 means offset 256 and up: the header is read normally,
        // and the empty block with a good 90 00 comes in the middle.
        return c.size() == 5 && c[1] == 0xB0 && c[2] != 0 ? std::optional<Bytes>(Bytes{0x90, 0x00})
                                                          : std::nullopt;
    };
    cert = connection.ReadCertificate();
    EXPECT_EQ(cert.error(), "Reading the certificate: the module sent an empty block");
    EXPECT_FALSE(connection.LoadCertificateText());
    EXPECT_EQ(connection.CertificateText(), "");
}

TEST_F(ConnectionTest, HashIsSentInBlocksOf128)
{
    ConnectModule();
    // The last block has a command of its own kind, so chained counts only the blocks before it:
    // 300 bytes are 128 + 128 + 44. Exactly 128 bytes need no chaining, and no data still sends
    // one block of length 0.
    const struct
    {
        std::size_t size;
        std::size_t chained;
        std::size_t lastLength;
    } cases[] = {{128, 0, 128}, {129, 1, 1}, {0, 0, 0}, {300, 2, 44}};
    for (const auto& c : cases) {
        zem.log.clear();
        Bytes data(c.size);
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<std::uint8_t>(i);
        int processed = 0;
        connection.SetProcessEvents([&] { ++processed; });
        const auto digest = connection.HashOnModule(data);
        ASSERT_TRUE(digest) << c.size << ": " << digest.error();
        EXPECT_EQ(*digest, Sha1(data));
        EXPECT_EQ(Sent(0x10, 0x2A).size(), c.chained);
        ASSERT_EQ(Sent(0x00, 0x2A).size(), 1u);
        EXPECT_EQ(Sent(0x00, 0x2A)[0][4], c.lastLength);
        EXPECT_EQ(processed, static_cast<int>(c.chained));
    }
}

TEST_F(ConnectionTest, BusyOperationsSendNothing)
{
    ConnectModule();
    // 200 bytes are one chained block and a rest of 72, so this callback runs once, in the middle
    // of the digest, when the connection counts as busy.
    connection.SetProcessEvents([&] {
        zem.log.clear();
        EXPECT_EQ(connection.StartCard(), CardStart::Busy);
        const auto certificate = connection.ReadCertificate();
        EXPECT_EQ(certificate.error(), "Reading the certificate: the card is busy with another command");
        EXPECT_FALSE(connection.HashOnModule(Bytes(3)));
        EXPECT_FALSE(connection.ResetReaders());
        EXPECT_TRUE(zem.log.empty());
    });
    ASSERT_TRUE(connection.HashOnModule(Bytes(200)));
    EXPECT_FALSE(connection.CardBusy());
}

// The card reset between the parts of a sequence (by another program on the machine, or
// taken out and put back): the register's handle failed from then on, and what was half
// sent was never sent again. Now the sequence runs in one transaction of the reader; after
// a reset the connection is taken up again, the application selected anew and the sequence
// sent again from its start.
class CardResetTest : public ::testing::Test
{
protected:
    CardResetTest()
    {
        auto fake = std::make_unique<FakeProvider>();
        fake->Add("Reader 0", &zem);
        readers.AddProvider(std::make_unique<test::ResettingProvider>(std::move(fake), plan));
        log.SetLogging(true);
        // The fake's reset drops the selection and the hash data gathered so far, so a sequence
        // cannot simply go on where it stopped.
        plan.reset = [this] { zem.Reset(); };
    }

    // Static, so that lambdas without captures can call it.
    static bool Is(const Bytes& command, std::uint8_t cla, std::uint8_t ins)
    {
        return command.size() >= 2 && command[0] == cla && command[1] == ins;
    }
    static std::size_t Count(const std::vector<Bytes>& sent, const Bytes& prefix)
    {
        return static_cast<std::size_t>(std::count_if(sent.begin(), sent.end(), [&](const Bytes& c) {
            return c.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), c.begin());
        }));
    }

    ManualDispatcher dispatcher;
    ReaderService readers{dispatcher};
    CardMonitorLog log;
    CardMonitor monitor{log, std::make_unique<ManualTimer>()};
    ApduChannel channel{readers, log};
    ModuleConnection connection{channel, monitor};
    FakeZem zem;
    test::ResetPlan plan;
};

TEST_F(CardResetTest, ASequenceCutByAResetIsSentAgainWhole)
{
    const Bytes data(300, 0x5A);
    const struct
    {
        const char* name;
        // Which command meets the reset: the n-th of its kind (header bytes).
        Bytes header;
        int nth;
        std::function<bool(ModuleConnection&, const FakeZem&)> run;
    } cases[] = {
        {"the certificate between two READ BINARY",
         {0x00, 0xB0},
         2,
         [](ModuleConnection& c, const FakeZem& z) {
             const auto certificate = c.ReadCertificate();
             return certificate && *certificate == z.certificate;
         }},
        {"the digest between chained HASH blocks",
         {0x10, 0x2A},
         2,
         [&data](ModuleConnection& c, const FakeZem&) {
             const auto digest = c.HashOnModule(data);
             return digest && *digest == Sha1(data);
         }},
        {"the digest at its last block",
         {0x00, 0x2A},
         1,
         [&data](ModuleConnection& c, const FakeZem&) {
             const auto digest = c.HashOnModule(data);
             return digest && *digest == Sha1(data);
         }},
        {"the status between its GET DATA",
         {0x00, 0xCA, 0x01, 0xF3},
         1,
         [](ModuleConnection& c, const FakeZem&) {
             // A refused extra does not fail the status, so the digest length itself is checked
             // too.
             return c.ReadZemStatus() && c.Status().hashLength == "20";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(connection.StartCard(), CardStart::Connected);
        // The lists of sent commands and the transaction count run on over the rounds, so their
        // state is noted here and only the growth is checked; resets and reconnects start again
        // from 0.
        const std::size_t scanCommands = plan.sent.size();
        const int transactionsBefore = plan.transactions;
        log.Clear();
        plan.resets = plan.reconnects = 0;
        int met = 0;
        plan.resetBefore = [&](const Bytes& command, int) {
            const bool match = command.size() >= c.header.size() &&
                               std::equal(c.header.begin(), c.header.end(), command.begin());
            // met rises only on a matching command and equals nth once, so the repeated sequence
            // passes the same command without another reset.
            return match && ++met == c.nth;
        };
        EXPECT_TRUE(c.run(connection, zem)) << log.Text();
        // The lambda refers to met, which ends with this round, so it must not be left in place
        // for the next StartCard.
        plan.resetBefore = nullptr;
        EXPECT_EQ(plan.resets, 1);
        EXPECT_EQ(plan.reconnects, 1);
        const std::vector<Bytes> sent(plan.sent.begin() + static_cast<long>(scanCommands), plan.sent.end());
        EXPECT_EQ(Count(sent, {0x00, 0xA4, 0x04, 0x00}), 1u) << "the application selected anew";
        EXPECT_EQ(plan.transactions - transactionsBefore, 2) << "the try and the one after the reset";
        EXPECT_EQ(plan.openTransactions, 0);
        // sentInTransaction runs in step with sent, so the same start index leaves out the
        // commands of the scan.
        for (std::size_t i = scanCommands; i < plan.sentInTransaction.size(); ++i)
            EXPECT_TRUE(plan.sentInTransaction[i]) << "command " << i << " outside a transaction";
        const std::string monitorText = log.Text();
        EXPECT_NE(monitorText.find(test::kResetText), std::string::npos) << monitorText;
        EXPECT_NE(monitorText.find("Verbindung zur Karte neu aufgenommen"), std::string::npos) << monitorText;
    }
}

TEST_F(CardResetTest, ACardResetAgainAndAgainFailsAfterTheSecondTry)
{
    ASSERT_EQ(connection.StartCard(), CardStart::Connected);
    // Resets the card at each READ BINARY, so the repeated sequence fails as well; two resets in
    // all show that there is no third try.
    plan.resetBefore = [](const Bytes& command, int) { return Is(command, 0x00, 0xB0); };
    const auto certificate = connection.ReadCertificate();
    ASSERT_FALSE(certificate);
    EXPECT_NE(certificate.error().find(std::string("the card gave no answer: ") + test::kResetText),
              std::string::npos)
        << certificate.error();
    EXPECT_EQ(plan.resets, 2);
    EXPECT_FALSE(connection.CardBusy());
    plan.resetBefore = nullptr;
    EXPECT_TRUE(connection.ReadCertificate()) << "the next try finds the card selected again";
}

TEST_F(ConnectionTest, ModuleDigestFallsBackToSha1)
{
    ConnectModule();
    FunkMonLog funk;
    ModuleDigester digester(connection, funk);
    const Bytes items = {0xA0, 0x01, 0x31};
    auto digest = digester.Digest(items);
    ASSERT_TRUE(digest.ok());
    EXPECT_EQ(*digest, Sha1(items));
    // Both ways give the same digest, so only the log tells which was taken: empty means the
    // module did it.
    EXPECT_EQ(funk.Text(), "");

    zem.override_ = [](const Bytes& c) {
        return c[1] == 0x2A ? std::optional<Bytes>(Bytes{0x69, 0x85}) : std::nullopt;
    };
    EXPECT_EQ(connection.HashOnModule(items).error(), "The digest on the module: the module answered 6985");
    digest = digester.Digest(items);
    ASSERT_TRUE(digest.ok());
    EXPECT_EQ(*digest, Sha1(items));
    EXPECT_NE(funk.Text().find("SHA-1"), std::string::npos);

    // A digest of the wrong length counts as a failure too.
    zem.override_ = [](const Bytes& c) {
        // The status word is good but only two digest bytes come instead of 20; the local SHA-1
        // takes their place.
        return c[0] == 0x00 && c[1] == 0x2A ? std::optional<Bytes>(Bytes{0x01, 0x02, 0x90, 0x00})
                                            : std::nullopt;
    };
    digest = digester.Digest(items);
    EXPECT_EQ(*digest, Sha1(items));
}

TEST(PinElement, LengthDigitAndCodes)
{
    // Each character becomes its hex code, '1' being 31, behind the tag C3 and a length written as
    // 0 and one digit.
    EXPECT_EQ(BuildPinElement("123456"), "C3 06 31 32 33 34 35 36 ");
    EXPECT_EQ(BuildPinElement("12"), "C3 02 31 32 ");
    EXPECT_EQ(BuildPinElement(""), "C3 0  ");
    // Blanks in the PIN are characters like others: six give length 06 and six bytes of 20.
    EXPECT_EQ(ApduTextToBytes(BuildPinElement("      ")),
              (Bytes{0xC3, 0x06, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20}));
}

// Notes the calls in order. The ready entry carries tpId, which shows that the status was read
// before the call.
class RecordingUi final : public ModuleCheckUi
{
public:
    void ShowCardError() override { calls.push_back("error"); }
    void AskTransportPin() override { calls.push_back("pin"); }
    void ModuleReady(const ZemStatus& status) override { calls.push_back("ready " + status.tpId); }
    std::vector<std::string> calls;
};

class ModuleCheckTest : public ConnectionTest
{
protected:
    RecordingUi ui;
    std::unique_ptr<ManualTimer> cardErrOwner = std::make_unique<ManualTimer>();
    ManualTimer* cardErr = cardErrOwner.get();
    ModuleCheck check{connection, ui, std::move(cardErrOwner)};
};

TEST_F(ModuleCheckTest, StartWithTheModulePresentRunsOnceAfterTheDebounce)
{
    fakes->Add("Reader 0", &zem);
    // Replaces the counter set by the base fixture; without it the check would not hear of the
    // debounced insertion.
    monitor.SetEventTarget([this] { check.ModulePresent(); }, [this] { check.CardRemoved(); });
    check.Start();
    EXPECT_TRUE(cardErr->Active());
    EXPECT_EQ(cardErr->Interval(), ModuleCheck::kCardErrorTimeout);
    EXPECT_TRUE(ui.calls.empty());
    prell->Fire();
    EXPECT_EQ(ui.calls, (std::vector<std::string>{"ready SIM"}));
    EXPECT_FALSE(cardErr->Active()) << "the error timer does not fire afterwards";
    EXPECT_TRUE(check.CardReady());
    EXPECT_EQ(connection.CertificateText(), Base64Encode(zem.certificate));

    check.ModulePresent();
    EXPECT_EQ(ui.calls.size(), 1u) << "a later insertion is ignored while ready";

    // The first removal ends the ready state, so the second is ignored and the error appears once.
    check.CardRemoved();
    check.CardRemoved();
    EXPECT_EQ(ui.calls, (std::vector<std::string>{"ready SIM", "error"}));
}

TEST_F(ModuleCheckTest, PersonalisedModuleAsksForThePinBeforeTheCertificate)
{
    fakes->Add("Reader 0", &zem);
    // Life cycle 02 is the state in which the check asks for the transport PIN. The monitor still
    // points at the base fixture's counter, so here only the error timer drives the check on.
    zem.statusResponse[2] = 0x02;
    check.Start();
    cardErr->Fire(); // no debounce message arrived: the timer scans again
    EXPECT_EQ(ui.calls, (std::vector<std::string>{"pin", "ready SIM"}));
}

TEST_F(ModuleCheckTest, NoModuleEndsInTheCardErrorDialog)
{
    check.Start();
    // With no reader, Start reports the error itself, without the timer having to fire, and leaves
    // the timer stopped.
    EXPECT_EQ(ui.calls, (std::vector<std::string>{"error"}));
    EXPECT_FALSE(check.CardReady());
    EXPECT_FALSE(cardErr->Active());
}

} // namespace
} // namespace kasse
