/*
 * Tests the card layer: hex text turned into command bytes, commands sent through the channel with
 * their log lines, the masking of a PIN in the log, and the events for a card put in or pulled
 * out. ChannelTest wires a reader service to an embedded slot holding a fake module, so an answer
 * set in the fake travels back through channel and log. Time and threads are played by hand: a
 * ManualTimer runs its callback only on Fire, and a ManualDispatcher holds posted work until
 * RunPending.
 */
#include "card/apdu_channel.h"
#include "card/apdu_text.h"
#include "card/card_monitor.h"
#include "card/embedded_provider.h"
#include "card_fakes.h"

#include <gtest/gtest.h>

namespace kasse {
namespace {

using test::FakeZem;
using test::ManualDispatcher;
using test::ManualTimer;

// A digit left alone before a blank or the end is a byte of its own: "A 1" gives 0A 01. Tab, CR
// and LF are not blanks but digits of value 0, so "9" and a tab give 90.
TEST(ApduText, DigitsInPairsBlanksOptional)
{
    const struct
    {
        std::string text;
        Bytes bytes;
    } cases[] = {
        {"00 A4 04 00 08 D2 76 00 01 48 5A 45 4D",
         {0x00, 0xA4, 0x04, 0x00, 0x08, 0xD2, 0x76, 0x00, 0x01, 0x48, 0x5A, 0x45, 0x4D}},
        {"00 b0 0000 00", {0x00, 0xB0, 0x00, 0x00, 0x00}},
        {"A 1", {0x0A, 0x01}},
        {"12 3", {0x12, 0x03}},
        {"0G", {0x00}},
        {"", {}},
        {"  ", {}},
        {"80 42 04 00 ", {0x80, 0x42, 0x04, 0x00}},
        // Whatever an edit leaves behind counts as the digit 0, and nothing is read past the end.
        {"\xC3\xA4 9\t", {0x00, 0x90}},
        {std::string("1\0"
                     "2",
                     3),
         {0x10, 0x02}},
        {"\r\n80\r\n", {0x00, 0x80, 0x00}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ApduTextToBytes(c.text), c.bytes) << c.text;
    EXPECT_EQ(ApduBytesToText({0x12, 0x34, 0x90, 0x00}), "12 34 90 00");
    EXPECT_EQ(ApduBytesToText({0xab}), "AB");
    EXPECT_EQ(ApduBytesToText({}), "");
    EXPECT_EQ(RemoveBlanks("12 34 90 00"), "12349000");
}

// One reader holding a fake module whose answers the test chooses.
class ChannelTest : public ::testing::Test
{
protected:
    ChannelTest()
    {
        auto provider = std::make_unique<EmbeddedReaderProvider>(
            [this]() -> Result<std::unique_ptr<CardProcessor>> { return MakeCard(); });
        readers.AddProvider(std::move(provider));
        readers.Initialise();
        readers.UseReaderNum(0);
        static_cast<void>(readers.Connect());
        log.SetLogging(true);
    }

    std::unique_ptr<CardProcessor> MakeCard()
    {
        auto card = std::make_unique<FakeZem>();
        // The raw pointer stays usable after the move, since ownership passes on but the object
        // stays where it is.
        zem = card.get();
        return card;
    }

    void Answer(Bytes response)
    {
        // The answer is copied into the lambda, which the fake keeps after this function has
        // returned; a reference would dangle.
        zem->override_ = [response](const Bytes&) { return std::optional<Bytes>(response); };
    }

    ManualDispatcher dispatcher;
    ReaderService readers{dispatcher};
    CardMonitorLog log;
    ApduChannel channel{readers, log};
    FakeZem* zem = nullptr;
};

// Success hangs on the last two bytes being 90 00; the bytes before them come back as text, so 12
// 34 90 00 yields "12 34". A one-byte answer has no room for a status word and counts as no
// answer, yet the log still shows it.
TEST_F(ChannelTest, OnlyNinetyZeroZeroSucceeds)
{
    const struct
    {
        Bytes response;
        bool ok;
        std::string dataOrError; // the data on success, else the failure
        std::string resultLine;
    } cases[] = {
        {{0x6A, 0x82}, false, "The card answered 6A82", "Result;   6A 82"},
        {{0x90, 0x00}, true, "", "Result;   90 00"},
        {{0x12, 0x34, 0x90, 0x00}, true, "12 34", "Result;   12 34 90 00"},
        {{0x12, 0x34, 0x61, 0x10}, false, "The card answered 6110", "Result;   12 34 61 10"},
        {{0x63, 0xC2}, false, "The card answered 63C2", "Result;   63 C2"},
        {{0x90}, false, "The card gave no answer", "Result;   90"},
    };
    for (const auto& c : cases) {
        Answer(c.response);
        log.Clear();
        const auto result = channel.SendApdu("00 ca 01 f1 00");
        EXPECT_EQ(result.ok(), c.ok) << c.resultLine;
        EXPECT_EQ(result.ok() ? *result : result.error(), c.dataOrError) << c.resultLine;
        ASSERT_EQ(log.Entries().size(), 2u);
        EXPECT_EQ(log.Entries()[0].text, "Card,APDU;00 ca 01 f1 00");
        EXPECT_EQ(log.Entries()[0].colour, CardMonColour::Default);
        EXPECT_EQ(log.Entries()[1].text, c.resultLine);
        EXPECT_EQ(log.Entries()[1].colour, CardMonColour::Black);
    }
}

TEST_F(ChannelTest, FailedTransmissionLeavesOnlyTheCommandLine)
{
    // Five bytes here and the 256 added below make 261, one more than the limit of 260. The
    // command line is logged before the command fails, and no result line follows.
    std::string longCommand = "80 40 00 00 FF";
    for (int i = 0; i < 256; ++i)
        longCommand += " 01";
    EXPECT_FALSE(channel.SendApdu(longCommand));
    ASSERT_EQ(log.Entries().size(), 1u);
    EXPECT_TRUE(zem->log.empty()) << "nothing longer than 260 bytes reaches the card";

    readers.Disconnect();
    log.Clear();
    EXPECT_FALSE(channel.SendApdu("00 CA 01 F1 00"));
    EXPECT_EQ(log.Entries().size(), 1u);
}

TEST(ApduChannel, TransportPinNeverReachesTheMonitor)
{
    EXPECT_EQ(
        ApduChannel::MonitorText("80 42 04 00 12 CD 04 20 26 12 15 CE 02 10 30 C3 06 31 32 33 34 35 36 00"),
        "80 42 04 00 12 CD 04 20 26 12 15 CE 02 10 30 C3 06 ** ** ** ** ** ** 00");
    // A PIN element cut short by the command's end is masked as far as it goes.
    EXPECT_EQ(ApduChannel::MonitorText("80 42 04 00 05 C3 06 31 32 33"), "80 42 04 00 05 C3 06 ** ** **");
    // A PIN of 16 and more characters: its length went into a 4-bit field, so the element
    // claimed 0 or a few bytes and the rest of the PIN stood in clear.
    EXPECT_EQ(
        ApduChannel::MonitorText("80 42 04 00 05 C3 00 31 32 33 34 35 36 37 38 39 30 31 32 33 34 35 36 00"),
        "80 42 04 00 05 C3 00 ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** 00");
    // The element claims two bytes but four stand before the closing 00; all four are masked, so
    // the mask goes beyond the claimed length.
    EXPECT_EQ(ApduChannel::MonitorText("80 42 04 00 05 C3 02 31 32 33 34 00"),
              "80 42 04 00 05 C3 02 ** ** ** ** 00");
    // Other commands stand as the caller wrote them.
    EXPECT_EQ(ApduChannel::MonitorText("80 42 01 00 0a c3 06 31"), "80 42 01 00 0a c3 06 31");
    // A C3 element is not enough to trigger masking: instruction 40 instead of 42 leaves the text
    // untouched.
    EXPECT_EQ(ApduChannel::MonitorText("80 40 00 00 03 C3 01 31"), "80 40 00 00 03 C3 01 31");
}

TEST(CardMonitorLog, LoggingFlagBlankLinesAndTrimming)
{
    CardMonitorLog log;
    log.CardMonPlainLine("lost");
    EXPECT_TRUE(log.Entries().empty());

    log.SetLogging(true);
    log.CardMonPlainLine("");
    EXPECT_EQ(log.Entries().back().text, " ");

    // 14 lines of 2298 characters plus line breaks: 32200 characters, over the limit.
    log.Clear();
    for (int i = 0; i < 14; ++i)
        log.CardMonLine(std::string(2298, static_cast<char>('a' + i)), CardMonColour::Blue);
    // Crossing the limit does not trim by itself: the count may stand above kTrimAbove until the
    // next line is written.
    ASSERT_GT(log.CharacterCount(), CardMonitorLog::kTrimAbove);
    std::size_t trimmedSeen = 0;
    log.SetObserver([&](const CardMonEntry*, std::size_t trimmed) { trimmedSeen = trimmed; });
    log.CardMonLine("new", CardMonColour::Red);
    EXPECT_EQ(trimmedSeen, 11u);
    ASSERT_EQ(log.Entries().size(), 4u);
    // Eleven of the lines 'a' to 'n' go, oldest first, which leaves 'l', 'm' and 'n' plus the new
    // line. A line counts its characters and two for the line break, hence 3 * 2300 + 5.
    EXPECT_EQ(log.Entries().front().text[0], 'l');
    EXPECT_EQ(log.Entries().back().text, "new");
    EXPECT_EQ(log.CharacterCount(), 3 * 2300 + 5u);
}

TEST(CardMonitor, InsertionsAreDebouncedAndRemovalIsNot)
{
    CardMonitorLog log;
    log.SetLogging(true);
    auto timer = std::make_unique<ManualTimer>();
    ManualTimer& prell = *timer;
    CardMonitor monitor(log, std::move(timer));
    int scans = 0;
    std::vector<std::string> events;
    monitor.SetReaderScan([&] { ++scans; });

    monitor.CardInserted(true);
    prell.Fire();
    EXPECT_TRUE(events.empty()) << "no target set yet";

    monitor.SetEventTarget([&] { events.push_back("present"); }, [&] { events.push_back("removed"); });
    monitor.CardInserted(true);
    monitor.CardInserted(true); // within 500 ms
    EXPECT_EQ(scans, 2);
    EXPECT_EQ(prell.Interval(), CardMonitor::kDebounce);
    prell.Fire();
    EXPECT_EQ(events, (std::vector<std::string>{"present"}));
    // ManualTimer stays active after Fire, so this holds only because the monitor stops the timer
    // itself.
    EXPECT_FALSE(prell.Active());

    monitor.CardInserted(false); // the scan's own report: no line, no scan
    EXPECT_EQ(scans, 2);
    // The removal is reported at once while the insertion before it still waits for the timer, so
    // "removed" lands ahead of the second "present".
    monitor.CardRemoved();
    prell.Fire();
    EXPECT_EQ(events, (std::vector<std::string>{"present", "removed", "present"}));

    int gesteckt = 0;
    int gezogen = 0;
    for (const auto& e : log.Entries()) {
        gesteckt += e.text == "Karte gesteckt" && e.colour == CardMonColour::Maroon;
        gezogen += e.text == "Karte gezogen" && e.colour == CardMonColour::Maroon;
    }
    EXPECT_EQ(gesteckt, 2);
    EXPECT_EQ(gezogen, 1);
}

TEST(EmbeddedReader, PullAndInsertReportThroughTheDispatcher)
{
    ManualDispatcher dispatcher;
    ReaderService readers(dispatcher);
    auto provider = std::make_unique<EmbeddedReaderProvider>([]() -> Result<std::unique_ptr<CardProcessor>> {
        return std::unique_ptr<CardProcessor>(std::make_unique<FakeZem>());
    });
    EmbeddedReaderProvider& slot = *provider;
    readers.AddProvider(std::move(provider));
    readers.Initialise();
    ASSERT_EQ(readers.ReaderList(), (std::vector<std::string>{kEmbeddedReaderName}));
    readers.UseReaderNum(0);
    std::vector<std::string> events;
    ASSERT_TRUE(readers.Open());
    readers.SetEventHandlers({[&] { events.push_back("in"); }, [&] { events.push_back("out"); }, {}});
    ASSERT_TRUE(readers.Connect());
    EXPECT_FALSE(readers.AttrCardATR().empty());

    // Pull only queues its event; the handler runs inside RunPending, on the thread that calls it.
    slot.Pull();
    EXPECT_TRUE(events.empty()) << "events arrive on the owner's thread only";
    dispatcher.RunPending();
    EXPECT_EQ(events, (std::vector<std::string>{"out"}));
    // With the card out, a command gives a reply without bytes and a new Connect fails until
    // Insert brings the card back.
    EXPECT_FALSE(readers.Transmit({0x00, 0xCA, 0x01, 0xF1, 0x00}).bytes.has_value());
    EXPECT_FALSE(readers.Connect());

    slot.Insert();
    dispatcher.RunPending();
    EXPECT_EQ(events, (std::vector<std::string>{"out", "in"}));
    EXPECT_TRUE(readers.Connect());
}

TEST(EmbeddedReader, ACardThatCannotBeOpenedSaysWhy)
{
    ManualDispatcher dispatcher;
    ReaderService readers(dispatcher);
    auto provider = std::make_unique<EmbeddedReaderProvider>([]() -> Result<std::unique_ptr<CardProcessor>> {
        return Result<std::unique_ptr<CardProcessor>>::Failure("state file is corrupt");
    });
    readers.AddProvider(std::move(provider));
    readers.Initialise();
    readers.UseReaderNum(0);
    const ReaderStatus connected = readers.Connect();
    EXPECT_FALSE(connected);
    // The factory's error text comes through unchanged in the reader status, and no ATR is
    // available after the failure.
    EXPECT_EQ(connected.why, "state file is corrupt");
    EXPECT_TRUE(readers.AttrCardATR().empty());
}

} // namespace
} // namespace kasse
