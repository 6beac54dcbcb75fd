// The card layer against the module served as a real card behind pcscd and the vpcd
// driver. Runs only inside tests/support/with-pcsc-card, which names the reader that
// holds the card; the driver's other slot stays empty.

#include "card/apdu_text.h"
#include "card/embedded_zem.h"
#include "card/event_loop.h"
#include "card/module_connection.h"
#include "card/pcsc_provider.h"
#include "core/base_codec.h"
#include "core/digest.h"
#include "resetting_reader.h"
#include "temp_dir.h"

#include <openssl/objects.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kasse {
namespace {

using namespace std::chrono_literals;
using Line = std::pair<std::string, CardMonColour>;

// An unset variable comes back as empty text, the same as one set to nothing. Callers therefore
// test for emptiness, and no null pointer reaches the std::string constructor.
std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Puts the empty reader before the module's, so the scan meets it first.
class EmptyFirstProvider final : public ReaderProvider
{
public:
    EmptyFirstProvider(std::unique_ptr<ReaderProvider> inner, std::string moduleReader)
        : m_inner(std::move(inner)), m_moduleReader(std::move(moduleReader))
    {
    }
    std::vector<std::unique_ptr<CardReader>> ListReaders() override
    {
        auto readers = m_inner->ListReaders();
        // Readers with any other name move to the front and the module's go behind them, both
        // groups keeping their own order: {module, empty} becomes {empty, module}. If no name
        // matches, the list stays as it was.
        std::stable_partition(readers.begin(), readers.end(),
                              [this](const auto& r) { return r->Name() != m_moduleReader; });
        return readers;
    }

private:
    std::unique_ptr<ReaderProvider> m_inner;
    std::string m_moduleReader;
};

class PcscTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so without the variable no test
        // touches the PC/SC service. Logging is switched on here because the tests compare what
        // the log holds.
        moduleReader = Env("KASSE_PCSC_READER");
        if (moduleReader.empty())
            GTEST_SKIP() << "needs the card: run through tests/support/with-pcsc-card";
        log.SetLogging(true);
    }

    // The module's reader and the empty one, as the PC/SC service lists them.
    std::vector<std::string> PcscNames()
    {
        std::vector<std::string> names;
        // A provider of its own lists the readers, apart from the one a test later hands to the
        // reader service. Names are copied out, since the reader objects do not outlive this call.
        for (const auto& reader : MakePcscProvider()->ListReaders())
            names.push_back(reader->Name());
        return names;
    }

    // Scan lines and card events, without the exchanges.
    std::vector<Line> Lines() const
    {
        std::vector<Line> lines;
        for (const auto& e : log.Entries()) {
            // rfind with start position 0 can match at the very beginning or not at all, which
            // makes it a starts-with test. An entry that carries one of these prefixes further
            // inside stays in the list.
            if (e.text.rfind("Card,APDU;", 0) != 0 && e.text.rfind("Result;", 0) != 0)
                lines.emplace_back(e.text, e.colour);
        }
        return lines;
    }

    // Counts logged commands that begin with the given text. The comparison is exact, so blanks
    // and the case of hex digits must match the log. The count runs over the whole log of the
    // test; a caller interested in one step subtracts an earlier count.
    std::size_t CommandsSent(std::string_view prefix) const
    {
        const std::string line = "Card,APDU;" + std::string(prefix);
        return static_cast<std::size_t>(
            std::count_if(log.Entries().begin(), log.Entries().end(),
                          [&](const auto& e) { return e.text.rfind(line, 0) == 0; }));
    }

    // A failed ASSERT returns from this helper alone, not from the test. Callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE so that they do not go on without a connected module.
    void ConnectModule()
    {
        readers.AddProvider(MakePcscProvider());
        ASSERT_EQ(connection.StartCard(), CardStart::Connected) << log.Text();
    }

    std::string moduleReader;
    // The loop outlives everything that posts to it or holds its timers.
    EventLoop loop;
    // Members are built from top to bottom and destroyed in reverse, and each of the objects below
    // takes references to ones above it. Reordering them would hand out references to objects not
    // yet built, or leave some in use after destruction.
    ReaderService readers{loop};
    CardMonitorLog log;
    CardMonitor monitor{log, loop.MakeTimer()};
    ApduChannel channel{readers, log};
    ModuleConnection connection{channel, monitor};
};

struct ScanCase
{
    const char* name;
    // Wraps the PC/SC provider so that the slot without a card is tried before the module's.
    bool emptyFirst;
    // Adds the built-in module as a further provider behind the PC/SC readers, which makes three
    // readers in the list.
    bool embedded;
};

// gtest finds this overload through the argument's namespace and shows the case's name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const ScanCase& c, std::ostream* os)
{
    *os << c.name;
}

class PcscScan : public PcscTest, public ::testing::WithParamInterface<ScanCase>
{
};

TEST_P(PcscScan, FindsTheModuleAndLogsEveryReaderTried)
{
    const ScanCase& c = GetParam();
    const std::vector<std::string> pcsc = PcscNames();
    ASSERT_EQ(pcsc.size(), 2u) << "the vpcd driver offers two slots";
    ASSERT_EQ(pcsc[0], moduleReader) << "the service lists the module's slot first";
    const std::string emptyReader = pcsc[1];

    test::TempDir dir("kasse-pcsc-e2e");
    auto provider = MakePcscProvider();
    if (c.emptyFirst)
        provider = std::make_unique<EmptyFirstProvider>(std::move(provider), moduleReader);
    readers.AddProvider(std::move(provider));
    if (c.embedded)
        readers.AddProvider(MakeEmbeddedZemProvider((dir.Path() / "zem.db").string(), {}));

    ASSERT_EQ(connection.StartCard(), CardStart::Connected) << log.Text();

    std::vector<std::string> expectedNames = c.emptyFirst ? std::vector{emptyReader, moduleReader} : pcsc;
    if (c.embedded)
        expectedNames.push_back(kEmbeddedReaderName);
    EXPECT_EQ(readers.ReaderList(), expectedNames);

    std::vector<Line> expected = {
        {"Start-Card", CardMonColour::Blue},
        {c.embedded ? "Anzahl der angeschlossenen Leser 03" : "Anzahl der angeschlossenen Leser 02",
         CardMonColour::Maroon},
    };
    if (c.emptyFirst) {
        expected.insert(expected.end(),
                        {{"Teste Leseger\xE4t ", CardMonColour::Maroon},
                         {emptyReader, CardMonColour::Maroon},
                         {"Leseger\xE4t kann nicht ge\xF6"
                          "ffnet werden ",
                          CardMonColour::Red},
                         // What the service answered, with its code.
                         {"SCardConnect: No smart card inserted. (0x8010000C)", CardMonColour::Red},
                         {"Verbindung zur Karte kann nicht hergestellt werden ", CardMonColour::Red}});
    }
    expected.insert(expected.end(), {{"Teste Leseger\xE4t ", CardMonColour::Maroon},
                                     {moduleReader, CardMonColour::Maroon},
                                     {"ZEM-Anwendung ausw\xE4hlen", CardMonColour::Blue},
                                     {"ZEM gefunden in " + moduleReader, CardMonColour::Maroon}});
    EXPECT_EQ(Lines(), expected) << log.Text();

    // The scan stops at the module; the built-in module after it is never opened.
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "zem.db"));
    EXPECT_EQ(readers.SelectedReader(), c.emptyFirst ? 1 : 0);
    EXPECT_EQ(RemoveBlanks(ApduBytesToText(readers.AttrCardATR())), Env("KASSE_ZEM_ATR"));
    EXPECT_FALSE(connection.CardBusy());
}

// The last argument turns a case's name into the test's suffix. gtest needs these suffixes unique
// and free of blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(Readers, PcscScan,
                         ::testing::Values(ScanCase{"ModuleReaderFirst", false, false},
                                           ScanCase{"EmptyReaderFirst", true, false},
                                           ScanCase{"PcscBeforeEmbedded", false, true}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(PcscTest, StatusOfAFreshModuleAlsoAfterARescan)
{
    ASSERT_NO_FATAL_FAILURE(ConnectModule());
    for (int scan = 0; scan < 2; ++scan) {
        SCOPED_TRACE(scan == 0 ? "first scan" : "rescan");
        if (scan == 1) {
            ASSERT_EQ(connection.StartCard(), CardStart::Connected) << log.Text();
        }
        ASSERT_TRUE(connection.ReadZemStatus()) << log.Text();
        const ZemStatus& s = connection.Status();
        EXPECT_EQ(s.zemVersion, "T.2.0-SIM");
        EXPECT_EQ(s.tpId, "KASSESIM");
        // Drawn for the new module: ten digits, unsigned.
        EXPECT_EQ(s.tpIdNo.size(), 10u) << s.tpIdNo;
        EXPECT_EQ(s.tpIdNo.find_first_not_of("0123456789"), std::string::npos) << s.tpIdNo;
        EXPECT_EQ(s.lifeCycle, "02 - personalisiert");
        EXPECT_EQ(s.element5, "0"); // no sale yet
        EXPECT_EQ(s.element4.size(), 16u);
        EXPECT_EQ(connection.ModuleGeneration(), 2);
        EXPECT_EQ(s.hashLength, "20");
        EXPECT_EQ(s.algorithms, "01 02 13");
    }
}

TEST_F(PcscTest, CertificateArrivesWholeInBlocks)
{
    ASSERT_NO_FATAL_FAILURE(ConnectModule());
    ASSERT_TRUE(connection.ReadZemStatus());
    const auto read = connection.ReadCertificate();
    ASSERT_TRUE(read) << read.error() << "\n" << log.Text();
    const Bytes& certificate = *read;
    // Longer than one READ BINARY block, so the follow-up offsets and Le are exercised.
    ASSERT_GT(certificate.size(), 256u);
    EXPECT_GE(CommandsSent("00 b0 "), 2u);

    // d2i_X509 advances the pointer it is given past the bytes it parsed. A separate p keeps the
    // buffer's start intact and then shows whether the certificate fills the buffer exactly.
    const unsigned char* p = certificate.data();
    const std::unique_ptr<X509, decltype(&X509_free)> x509(
        d2i_X509(nullptr, &p, static_cast<long>(certificate.size())), &X509_free);
    ASSERT_NE(x509, nullptr);
    EXPECT_EQ(p, certificate.data() + certificate.size()) << "bytes after the certificate";
    // Self-signed: a byte lost or doubled between blocks breaks the signature.
    EXPECT_EQ(X509_verify(x509.get(), X509_get0_pubkey(x509.get())), 1);
    char cn[64] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(x509.get()), NID_commonName, cn, sizeof cn);
    EXPECT_EQ(std::string(cn), connection.Status().tpId);

    ASSERT_TRUE(connection.LoadCertificateText());
    EXPECT_EQ(connection.CertificateText(), Base64Encode(certificate));
    EXPECT_FALSE(connection.CardBusy());
}

TEST_F(PcscTest, DigestOnTheModuleEqualsSha1)
{
    ASSERT_NO_FATAL_FAILURE(ConnectModule());
    int eventRounds = 0;
    // The callback counts how often the connection lets events run during a digest. The test
    // expects one round per chained block, none for the final one.
    connection.SetProcessEvents([&] { ++eventRounds; });
    // One byte, exactly one block, one over, and the 300 bytes of a long item list.
    for (const std::size_t size : {std::size_t{1}, kHashBlock, kHashBlock + 1, std::size_t{300}}) {
        SCOPED_TRACE("size " + std::to_string(size));
        Bytes data(size);
        for (std::size_t i = 0; i < size; ++i)
            data[i] = static_cast<std::uint8_t>(i * 7 + 3);
        eventRounds = 0;
        // The log keeps growing across the four sizes, so the count before the digest is the
        // baseline for this size's commands.
        const std::size_t chainedBefore = CommandsSent("10 2A 90 80 ");

        const auto digest = connection.HashOnModule(data);
        ASSERT_TRUE(digest) << digest.error() << "\n" << log.Text();
        EXPECT_EQ(*digest, Sha1(data));
        // The last block, full or not, is sent without chaining, hence the minus one: kHashBlock
        // bytes give 0 chained commands, kHashBlock + 1 give 1. Size 0 would wrap around and is
        // not among the cases.
        const std::size_t chained = (size - 1) / kHashBlock;
        EXPECT_EQ(CommandsSent("10 2A 90 80 ") - chainedBefore, chained);
        EXPECT_EQ(static_cast<std::size_t>(eventRounds), chained);
    }
    EXPECT_FALSE(connection.CardBusy());
}

std::string FileText(const std::string& path)
{
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
}

// zem-card stopped and started again (the card taken out and put back) between the parts
// of a sequence: the register's handle failed from then on with the card removed, and the
// certificate, the digest and the status were lost. The handle is connected again, the
// application selected anew and the sequence sent again from its start. Registered as a
// run of its own, under with-pcsc-card --respawn.
TEST_F(PcscTest, ACardPutBackBetweenThePartsOfASequenceIsConnectedAgain)
{
    const std::string pidFile = Env("KASSE_ZEM_PIDFILE");
    if (pidFile.empty())
        GTEST_SKIP() << "needs with-pcsc-card --respawn";
    test::ResetPlan plan;
    plan.answerAsReset = false;
    plan.reset = [&] {
        const std::string old = FileText(pidFile);
        ASSERT_EQ(::kill(static_cast<pid_t>(std::stol(old)), SIGTERM), 0);
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (FileText(pidFile) == old && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(50ms);
        ASSERT_NE(FileText(pidFile), old) << "zem-card was not started again";
        // Back once the service sees it: a connection of our own succeeds (and resets it).
        bool back = false;
        while (!back && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(200ms);
            for (auto& reader : MakePcscProvider()->ListReaders()) {
                if (reader->Name() == moduleReader && reader->Connect())
                    back = true;
            }
        }
        ASSERT_TRUE(back) << "the card did not come back";
    };
    readers.AddProvider(std::make_unique<test::ResettingProvider>(MakePcscProvider(), plan));
    ASSERT_EQ(connection.StartCard(), CardStart::Connected) << log.Text();

    const Bytes data(300, 0x42);
    const struct
    {
        const char* name;
        Bytes header; // the first command of this kind meets the card put back
        std::function<bool()> run;
    } cases[] = {
        {"between SELECT and READ BINARY",
         {0x00, 0xB0},
         [this] {
             const auto certificate = connection.ReadCertificate();
             return certificate && certificate->size() > 256;
         }},
        {"between chained HASH blocks",
         {0x10, 0x2A},
         [&] {
             const auto digest = connection.HashOnModule(data);
             return digest && *digest == Sha1(data);
         }},
        {"between the status and its GET DATA F3",
         {0x00, 0xCA, 0x01, 0xF3},
         [this] { return connection.ReadZemStatus() && connection.Status().hashLength == "20"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.Clear();
        plan.resets = plan.reconnects = 0;
        bool met = false;
        plan.resetBefore = [&](const Bytes& command, int) {
            const bool now = !met && command.size() >= c.header.size() &&
                             std::equal(c.header.begin(), c.header.end(), command.begin());
            met = met || now;
            return now;
        };
        EXPECT_TRUE(c.run()) << log.Text();
        EXPECT_EQ(plan.resets, 1);
        EXPECT_GE(plan.reconnects, 1);
        // What the service said stands on the monitor with its code.
        const std::string text = log.Text();
        EXPECT_TRUE(text.find("(0x80100069)") != std::string::npos ||
                    text.find("(0x80100068)") != std::string::npos)
            << text;
        EXPECT_NE(text.find("Verbindung zur Karte neu aufgenommen"), std::string::npos) << text;
        EXPECT_EQ(plan.openTransactions, 0);
    }
}

// Kills the card: registered as a run of its own.
TEST_F(PcscTest, RemovalArrivesThroughTheLoopAndLaterExchangesFail)
{
    const std::string pidText = Env("KASSE_ZEM_PID");
    ASSERT_FALSE(pidText.empty());
    const std::thread::id loopThread = std::this_thread::get_id();
    int present = 0;
    int removed = 0;
    bool removedOnLoopThread = false;
    monitor.SetEventTarget([&] { ++present; },
                           [&] {
                               ++removed;
                               removedOnLoopThread = std::this_thread::get_id() == loopThread;
                           });

    const auto scanned = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(ConnectModule());
    // The scan's own insertion: "module present" once the debounce has run out.
    ASSERT_TRUE(loop.RunUntil([&] { return present == 1; }, 3s));
    EXPECT_GE(std::chrono::steady_clock::now() - scanned, CardMonitor::kDebounce);
    ASSERT_TRUE(channel.SendApdu("00 CA 01 F1 00"));

    ASSERT_EQ(::kill(static_cast<pid_t>(std::stol(pidText)), SIGTERM), 0);
    ASSERT_TRUE(loop.RunUntil([&] { return removed > 0; }, 5s)) << log.Text();
    EXPECT_TRUE(removedOnLoopThread);
    // Nothing else follows: no second removal, no insertion.
    loop.RunUntil([] { return false; }, 300ms);
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(present, 1);
    const std::vector<Line> lines = Lines();
    EXPECT_EQ(lines.back(), (Line{"Karte gezogen", CardMonColour::Maroon}));
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(), [](const Line& l) { return l.first == "Karte gesteckt"; }),
        0);

    const std::size_t before = log.Entries().size();
    const auto failed = channel.SendApdu("00 CA 01 F1 00");
    ASSERT_FALSE(failed);
    // A failed transmission writes no "Result" line, but what the service said, with its
    // code: the card is gone, and cannot be connected again.
    ASSERT_GE(log.Entries().size(), before + 2) << log.Text();
    EXPECT_EQ(log.Entries()[before].text, "Card,APDU;00 CA 01 F1 00");
    EXPECT_EQ(log.Entries()[before + 1].text, "SCardTransmit: Card was removed. (0x80100069)");
    EXPECT_EQ(log.Entries()[before + 1].colour, CardMonColour::Red);
    EXPECT_EQ(log.Text().find("Result;", log.Text().rfind("Card,APDU;")), std::string::npos);
    EXPECT_NE(failed.error().find("(0x80100069)"), std::string::npos) << failed.error();
}

} // namespace
} // namespace kasse
