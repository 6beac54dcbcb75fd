/*
 * Runs the report commands against an embedded card module and checks what a run leaves behind:
 * the command in the card log, the record in an in-memory journal and the lines on the receipt. A
 * report has to secure its journal place before the command goes out, and the answer is then
 * parsed into journal and receipt, so several tests compare the log's entry count to show that a
 * refused report sent nothing. A second fixture feeds hand-built answers straight to the parser,
 * without a card. The last test covers the arithmetic of the booked months.
 */
#include "card/embedded_zem.h"
#include "card/event_loop.h"
#include "card/module_check.h"
#include "core/base_codec.h"
#include "core/numbers.h"
#include "module_test_support.h"
#include "reports/report_commands.h"
#include "test_journal.h"
#include "transaction/item_list.h"

#include "core/journal_text.h"

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <utility>

namespace kasse {
namespace {

using test::MemoryRecordJournal;
using test::TempDir;

// The outcome, or none when the report failed (its message is printed).
std::optional<ReportOutcome> Outcome(const Result<ReportOutcome>& report)
{
    // ADD_FAILURE records the error without ending the test. The empty optional then differs from
    // any outcome the caller compares it with, so the missing value is not read.
    if (!report) {
        ADD_FAILURE() << report.error();
        return std::nullopt;
    }
    return *report;
}

// Yields the hex text of the newest command, or an empty string when none was logged. A search
// that may only match at position 0 is a prefix test, and 10 is the length of the prefix, so the
// result starts with the command's first byte.
std::string LastCommand(const CardMonitorLog& log)
{
    std::string last;
    for (const auto& e : log.Entries()) {
        if (e.text.rfind("Card,APDU;", 0) == 0)
            last = e.text.substr(10);
    }
    return last;
}

// The fixture wires the objects but does not start the card: a test calls Connect first and
// chooses there whether the module is activated, which decides between a done and a refused
// report.
class ReportTest : public ::testing::Test
{
protected:
    // The provider is added before StartCard so that there is a reader to connect to. The function
    // returns void because the ASSERT macros need that.
    void Connect(bool activated)
    {
        ModuleCreateOptions create;
        create.activated = activated;
        create.tpIdNo = 1001;
        readers.AddProvider(MakeEmbeddedZemProvider(dir.File("zem.db"), create));
        cardLog.SetLogging(true);
        lang.Set(8, "Signatur:");
        lang.Set(9, "keine Signatur");
        lang.Set(36, "Tagesabschluss");
        lang.Set(70, "PIN falsch");
        lang.Set(71, "Aktivierung");
        lang.Set(76, "Versuche: %1");
        lang.Set(77, "gesperrt");
        ASSERT_EQ(connection.StartCard(), CardStart::Connected);
    }

    // Members are built from top to bottom and destroyed in reverse. The channel refers to readers
    // and cardLog, the runner to register, channel and journal, so a line must stay below those it
    // refers to. The directory comes first and therefore outlives the readers whose module has its
    // file there.
    TempDir dir;
    LangTable lang;
    FunkMonLog funkMon;
    ItemList items{funkMon, lang};
    Register reg{items, lang};
    EventLoop loop;
    CardMonitorLog cardLog;
    CardMonitor cardMonitor{cardLog, loop.MakeTimer()};
    ReaderService readers{loop};
    ApduChannel channel{readers, cardLog};
    ModuleConnection connection{channel, cardMonitor};
    MemoryRecordJournal journal;
    ReportRunner reports{reg, channel, journal, funkMon, lang};
};

TEST_F(ReportTest, SignedDailyClosing)
{
    Connect(true);
    ASSERT_EQ(Outcome(reports.ReportDaily(true, "20261214", "0905")), ReportOutcome::Done);
    // The third byte, 01, asks for the signed form; the unsigned run below sends 02. 0A counts ten
    // data bytes: CD with four for the date and CE with two for the time, two digits to a byte.
    EXPECT_EQ(LastCommand(cardLog), "80 42 01 00 0A CD 04 20 26 12 14 CE 02 09 05 00");
    const std::string opening = "<reportEncoded><reportRequest>" +
                                Base64Encode({0xCD, 0x04, 0x20, 0x26, 0x12, 0x14, 0xCE, 0x02, 0x09, 0x05}) +
                                "</reportRequest><reportResponse>";
    EXPECT_EQ(journal.s.substr(0, opening.size()), opening);
    EXPECT_EQ(journal.l.rfind("<report><date>20261214</date><time>0905</time><lifeCycle>03</lifeCycle>"
                              "<tpId>KASSESIM</tpId><tpIdNo>1001</tpIdNo><seqNoReport>",
                              0),
              0u);
    EXPECT_NE(journal.l.find("<sig>"), std::string::npos);
    EXPECT_EQ(journal.records, 1);
    const auto& lines = reg.GetReceipt().Lines();
    // Index 0 is the receipt's opening line, so the report block begins at 1 with an empty line
    // and has its title at 2.
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "Tagesabschluss ");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Signatur:"), lines.end());
    EXPECT_TRUE(reg.ReceiptClosed());

    ASSERT_EQ(Outcome(reports.ReportDaily(false, "20261214", "0905")), ReportOutcome::Done);
    EXPECT_EQ(LastCommand(cardLog).substr(0, 12), "80 42 02 00 ");
    EXPECT_EQ(reg.GetReceipt().Lines().back(), "\tkeine Signatur") << "an unsigned report has no signature";
}

// Tries both ways the journal can fail ahead of a request, at opening and at reserving. Neither
// may leave a command in the card log or text in the journal, and the same runner must work again
// afterwards.
TEST_F(ReportTest, ReportTheJournalCannotTakeIsNotRequested)
{
    Connect(true);
    for (bool atOpening : {true, false}) {
        SCOPED_TRACE(atOpening ? "opening" : "reserving");
        bool& failure = atOpening ? journal.failOpen : journal.failReserve;
        failure = true;
        const std::size_t entries = cardLog.Entries().size();
        const Result<ReportOutcome> report = reports.ReportDaily(true, "20261214", "0905");
        ASSERT_FALSE(report);
        EXPECT_NE(report.error().find("cannot be journalled, so it is not requested"), std::string::npos);
        EXPECT_EQ(cardLog.Entries().size(), entries);
        EXPECT_TRUE(journal.s.empty() && journal.pendingS.empty() && journal.pendingL.empty());
        failure = false;
    }
    EXPECT_EQ(Outcome(reports.ReportDaily(true, "20261214", "0905")), ReportOutcome::Done);
    EXPECT_EQ(journal.records, 1);
}

// A write the journal refuses is kept until the record is committed: before the request
// it stops the report like a full disk.
TEST_F(ReportTest, AWriteTheJournalRefusesStopsTheReport)
{
    Connect(true);
    journal.failWrite = true;
    const std::size_t entries = cardLog.Entries().size();
    const Result<ReportOutcome> report = reports.ReportDaily(true, "20261214", "0905");
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error(),
              "The report cannot be journalled, so it is not requested: the journal refused the write");
    // The unchanged count shows that the refusal was noticed before the command, not at the commit
    // after the answer.
    EXPECT_EQ(cardLog.Entries().size(), entries);
    EXPECT_EQ(journal.records, 0);
}

// A module that is not activated refuses the report: told apart from a failure here, and
// its record with the refused request is journalled all the same.
TEST_F(ReportTest, AReportTheModuleRefusesIsRefusedNotFailed)
{
    // A refusal is an outcome and not an error; for an error, Outcome would add a failure of its
    // own.
    Connect(false);
    EXPECT_EQ(Outcome(reports.ReportDaily(true, "20261214", "0905")), ReportOutcome::Refused);
    EXPECT_EQ(journal.records, 1);
    EXPECT_EQ(journal.s.find("<reportResponse>"), std::string::npos);
}

TEST_F(ReportTest, SpanCarriesBothMonths)
{
    Connect(true);
    // Months are packed year and month, 20 13 05 for May 2013. The first travels under D0 and the
    // last under D1, five bytes each, which with the ten of date and time gives the length 14
    // hexadecimal, twenty.
    EXPECT_EQ(Outcome(reports.ReportSpan({0x20, 0x13, 0x05}, {0x20, 0x14, 0x02}, "20261214", "0905")),
              ReportOutcome::Done);
    EXPECT_EQ(LastCommand(cardLog),
              "80 42 03 00 14 CD 04 20 26 12 14 CE 02 09 05 D0 03 20 13 05 D1 03 20 14 02 00");
    // 30 skips the two opening tags of 15 characters each. Twenty bytes fill seven groups of
    // three, the last one padded, and seven times four characters make 28.
    const std::string element = journal.s.substr(30, journal.s.find("</reportRequest>") - 30);
    EXPECT_EQ(element.size(), 28u) << "Base64 of twenty data bytes";
    const std::size_t entries = cardLog.Entries().size();
    const Result<ReportOutcome> shortMonth =
        reports.ReportSpan({0x20, 0x13}, {0x20, 0x14, 0x02}, "20261214", "0905");
    ASSERT_FALSE(shortMonth);
    EXPECT_EQ(shortMonth.error(), "A month of a span report is three packed bytes (year and month).");
    EXPECT_EQ(cardLog.Entries().size(), entries) << "nothing is sent";
    // A typed month out of range reached the module, and the journal kept a request that
    // failed its audit.
    const int records = journal.records;
    // 00 and 13 are the nearest values outside 01 to 12, and 1A holds a half byte that is no
    // decimal digit. Each is tried at both ends of the span, beside a valid month.
    for (const Bytes& month : {Bytes{0x20, 0x26, 0x00}, Bytes{0x20, 0x26, 0x13}, Bytes{0x20, 0x26, 0x1A}}) {
        const Bytes fine{0x20, 0x26, 0x01};
        for (const auto& [first, last] : {std::pair{month, fine}, std::pair{fine, month}}) {
            const Result<ReportOutcome> refused = reports.ReportSpan(first, last, "20261214", "0905");
            ASSERT_FALSE(refused) << BytesToHex(month);
            EXPECT_EQ(refused.error(),
                      "A month of a span report is a month of a year: YYYYMM with a month from 01 to 12.");
        }
    }
    EXPECT_EQ(cardLog.Entries().size(), entries) << "nothing is sent";
    EXPECT_EQ(journal.records, records) << "nothing is journalled";
}

TEST_F(ReportTest, ActivationKeepsThePinOutOfJournalAndMonitor)
{
    Connect(false);
    std::vector<std::string> messages;
    reports.SetDialogs(
        {nullptr, [&](const std::string& text, const std::string&) { messages.push_back(text); }});

    EXPECT_FALSE(reports.ActivateZem(BuildPinElement("654321"), "20261214", "0905"));
    EXPECT_EQ(messages, std::vector<std::string>{"PIN falsch\nVersuche: 2"});
    ASSERT_TRUE(reports.ActivateZem(BuildPinElement("123456"), "20261214", "0905"));
    // 12 hexadecimal is 18: ten bytes of date and time, then C3, its length and six PIN bytes.
    // Only the PIN bytes are masked, and the journalled request checked below lacks the C3 element
    // altogether.
    EXPECT_EQ(LastCommand(cardLog),
              "80 42 04 00 12 CD 04 20 26 12 14 CE 02 09 05 C3 06 ** ** ** ** ** ** 00");
    const std::string firstRequest = journal.s.substr(30, journal.s.find("</reportRequest>") - 30);
    EXPECT_EQ(firstRequest, Base64Encode({0xCD, 0x04, 0x20, 0x26, 0x12, 0x14, 0xCE, 0x02, 0x09, 0x05}));
    // The PIN is sent as ASCII, 31 to 36 for 123456. The card log is searched with blanks between
    // the bytes, the L journal without.
    for (const auto& e : cardLog.Entries())
        EXPECT_EQ(e.text.find("31 32 33 34 35 36"), std::string::npos) << e.text;
    EXPECT_EQ(journal.l.find("313233343536"), std::string::npos);
}

TEST_F(ReportTest, AnActivationTheJournalLosesIsStillActiveAndSaysSo)
{
    // The module cannot be made personalised again, so the answer stays "activated"; the
    // operator must still learn that the journal lacks the record.
    Connect(false);
    // The commit comes after the module's answer, too late to stop the activation the way a failed
    // opening stops a report.
    journal.failCommit = true;
    const PinAnswer answer = reports.ActivateZem(BuildPinElement("123456"), "20261214", "0905");
    EXPECT_TRUE(answer.activated);
    EXPECT_EQ(answer.message,
              "The module is activated. The report record could not be written to the journal: "
              "the journal could not be flushed");
    EXPECT_EQ(journal.records, 0);
}

// Each refusal says what the module answered: the tries left, or that it takes no PIN any more.
TEST_F(ReportTest, ARefusedPinIsToldWithTheTriesLeftUntilTheModuleIsBlocked)
{
    Connect(false);
    std::vector<std::string> messages;
    reports.SetDialogs({nullptr, [&](const std::string& text, const std::string& caption) {
                            messages.push_back(caption + ": " + text);
                        }});
    // The rows depend on their order, since one module counts down through all of them: 2, 1, 0,
    // with the five-digit PIN leaving the count alone. An empty optional means that the answer
    // named no count, which is not the same as 0.
    const struct
    {
        const char* pin;
        std::optional<int> triesLeft;
        bool blocked;
        const char* message;
    } steps[] = {
        {"654321", 2, false, "Aktivierung: PIN falsch\nVersuche: 2"},
        // Not six digits: refused as wrong data, no try used.
        {"12345", std::nullopt, false, "Aktivierung: PIN falsch"},
        {"111111", 1, false, "Aktivierung: PIN falsch\nVersuche: 1"},
        {"222222", 0, true, "Aktivierung: gesperrt"},
        // Blocked: the right PIN no longer helps.
        {"123456", 0, true, "Aktivierung: gesperrt"},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(steps[i].pin);
        const PinAnswer answer = reports.ActivateZem(BuildPinElement(steps[i].pin), "20261214", "0905");
        EXPECT_FALSE(answer.activated);
        EXPECT_EQ(answer.screenMessage, answer.message) << "German needs no folding";
        EXPECT_EQ(answer.triesLeft, steps[i].triesLeft);
        EXPECT_EQ(answer.blocked, steps[i].blocked);
        ASSERT_EQ(messages.size(), i + 1);
        EXPECT_EQ(messages.back(), steps[i].message);
        EXPECT_EQ("Aktivierung: " + answer.message, messages.back());
    }
}

// The screen form keeps the letters Windows-1252 lacks; the Windows-1252 form folds them.
TEST_F(ReportTest, ARefusalKeepsEveryLetterOfTheLanguageFileForTheScreen)
{
    Connect(false);
    lang.SetUtf8(70, "Aktywacja nie powiodła się.");
    lang.SetUtf8(76, "Pozostałe próby: %1");
    std::vector<std::string> messages;
    reports.SetDialogs(
        {nullptr, [&](const std::string& text, const std::string&) { messages.push_back(text); }});
    const PinAnswer answer = reports.ActivateZem(BuildPinElement("654321"), "20261214", "0905");
    EXPECT_EQ(answer.screenMessage, "Aktywacja nie powiodła się.\nPozostałe próby: 2");
    // Windows-1252 has ó, which stays as the byte F3, but neither ł nor ę, which become l and e.
    // The literal is split because b is a hexadecimal digit and would be read into the escape.
    EXPECT_EQ(answer.message, "Aktywacja nie powiodla sie.\nPozostale pr\xF3"
                              "by: 2");
    // The message box shows the screen form too.
    EXPECT_EQ(messages, std::vector<std::string>{answer.screenMessage});
}

TEST_F(ReportTest, CancelledDeactivationSendsNothing)
{
    Connect(true);
    int asked = 0;
    // Says yes to the first question and no to the second, so the test cancels at the later of the
    // two confirmations and asked ends at 2.
    reports.SetDialogs({[&](const std::string&, const std::string&) { return ++asked == 1; }, nullptr});
    const auto lines = reg.GetReceipt().Lines();
    const std::size_t entries = cardLog.Entries().size();
    EXPECT_EQ(Outcome(reports.DeactivateZem("20261214", "0905")), ReportOutcome::Cancelled);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(cardLog.Entries().size(), entries);
    EXPECT_EQ(reg.GetReceipt().Lines(), lines);
    EXPECT_TRUE(journal.s.empty());

    reports.SetDialogs({[](const std::string&, const std::string&) { return true; }, nullptr});
    EXPECT_EQ(Outcome(reports.DeactivateZem("20261214", "0905")), ReportOutcome::Done);
    EXPECT_EQ(reg.GetReceipt().Lines()[2], "Tagesabschluss ");
}

// Calls the parser with a journal and a receipt of its own. Nothing here commits the record, so
// its text is found in pendingL, which has to be cleared where one answer is to be judged alone.
class ParseTest : public ::testing::Test
{
protected:
    Status Parse(const Bytes& response)
    {
        return ParseReportResponse(BytesToHex(response), "", receipt, journal, funkMon, lang);
    }

    // The lines added to the receipt, "\n" between them: the security block as it was added.
    std::string ReceiptText() const
    {
        const auto& lines = receipt.Lines();
        std::string text;
        for (std::size_t i = 1; i < lines.size(); ++i)
            text += (i > 1 ? "\n" : "") + lines[i];
        return text;
    }

    // Zeros read past the end are control characters: a short answer is read or malformed,
    // and its texts never reach the journal raw.
    void ExpectReadOrMalformed(const Status& parsed)
    {
        // Both results are accepted, because it depends on the place of the cut whether zeros land
        // in a text. The journal text must be free of control characters either way.
        if (!parsed) {
            EXPECT_NE(parsed.error().find("control characters"), std::string::npos) << parsed.error();
        }
        EXPECT_FALSE(FindControlChar(journal.pendingL).has_value()) << journal.pendingL;
    }

    LangTable lang;
    FunkMonLog funkMon;
    MemoryRecordJournal journal;
    Receipt receipt;
};

TEST_F(ParseTest, ResponseWithoutContainersOrSignature)
{
    lang.Set(8, "Signatur:");
    lang.Set(9, "keine Signatur");
    lang.Set(47, "Bericht");
    // Tag, length, value: F1 is the life cycle, C4 the name, C5 the number and D5 the sequence
    // number. The last two lose their leading zero, the life cycle keeps both digits.
    EXPECT_TRUE(Parse({0xF1, 0x01, 0x03, 0xC4, 0x02, 'A', 'B', 0xC5, 0x01, 0x07, 0xD5, 0x01, 0x02}).ok());
    EXPECT_EQ(journal.pendingL,
              "<lifeCycle>03</lifeCycle><tpId>AB</tpId><tpIdNo>7</tpIdNo><seqNoReport>2</seqNoReport>");
    // The first three labels are empty because the test sets no text for them. The leading break
    // stands for the blank line that opens the block.
    EXPECT_EQ(ReceiptText(), "\n: \t03\n: \tAB\n: 7\nBericht: \t2\nSignatur:\n\tkeine Signatur");
}

// A module identity with control characters went raw into the L journal and made it
// ill-formed; such an answer is malformed and its texts are written escaped.
TEST_F(ParseTest, ControlCharactersInAnAnswerMakeItMalformed)
{
    EXPECT_TRUE(Parse({0xF1, 0x01, 0x03, 0xC4, 0x02, 'A', 'B'}).ok());
    journal.pendingL.clear();
    const Status malformed = Parse({0xF1, 0x01, 0x03, 0xC4, 0x03, 'A', 0x1B, 'B'});
    ASSERT_FALSE(malformed);
    EXPECT_EQ(malformed.error(),
              "The module's answer to the report holds control characters; it is journalled as malformed.");
    EXPECT_NE(journal.pendingL.find("<tpId>A\\x1BB</tpId>"), std::string::npos) << journal.pendingL;
    EXPECT_FALSE(FindControlChar(journal.pendingL).has_value());
    // A length that runs past the end reads zeros, which are control characters too.
    journal.pendingL.clear();
    EXPECT_FALSE(Parse({0xF1, 0x01, 0x03, 0xC4, 0x04, 'A'}).ok());
    // A journal that refuses the write says so before the answer's form.
    journal.failWrite = true;
    // The bad byte and the refused write occur together here, and the journal's error is the one
    // returned.
    const Status refused = Parse({0xF1, 0x01, 0x03, 0xC4, 0x03, 'A', 0x1B, 'B'});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the journal refused the write");
    EXPECT_FALSE(FindControlChar(journal.pendingL).has_value());
}

TEST_F(ParseTest, ContainerFlagsInOrder)
{
    lang.Set(48, "U");
    lang.Set(49, "N");
    lang.Set(50, "S");
    lang.Set(52, "geaendert");
    // E1 spans thirteen bytes, 0D: 4 for D8, 3 for D9, 4 for DB and 2 for the empty DE. The
    // closing half byte C of an amount is not a digit, so 11 9C reads as 119 and 5C as 5. DE
    // carries no value; its presence alone sets the vatChange mark.
    EXPECT_TRUE(Parse({0xF1, 0x01, 0x03, 0xC4, 0x00, 0xC5, 0x00, 0xD5, 0x00, 0xE1, 0x0D, 0xD8,
                       0x02, 0x11, 0x9C, 0xD9, 0x01, 0x5C, 0xDB, 0x02, 0x19, 0x00, 0xDE, 0x00})
                    .ok());
    EXPECT_NE(journal.pendingL.find(
                  "<containerVat1><turnover>119</turnover><turnoverNeg>5</turnoverNeg><vatRate>1900"
                  "</vatRate><vatChange /></containerVat1>"),
              std::string::npos);
    EXPECT_NE(ReceiptText().find("\nContainer1 :\n\tU: 119\n\tN: 5\n\tS: 1900\n\tgeaendert"),
              std::string::npos)
        << ReceiptText();
}

TEST_F(ParseTest, ShortResponsesReadZerosPastTheEnd)
{
    // Cuts the answer at each length from zero to eleven bytes. Even all twelve would be short,
    // since C4 claims eight bytes and seven follow.
    for (std::size_t cut = 0; cut < 12; ++cut) {
        const Bytes full = {0xF1, 0x01, 0x03, 0xC4, 0x08, 'K', 'A', 'S', 'S', 'E', 'S', 'I'};
        ParseTest::journal.pendingL.clear();
        ExpectReadOrMalformed(Parse(Bytes(full.begin(), full.begin() + static_cast<long>(cut))));
        EXPECT_NE(journal.pendingL.find("<lifeCycle>"), std::string::npos) << cut;
    }
    // Lengths that claim more than there is, and an answer as long as a card may send.
    for (const Bytes& odd :
         {Bytes{0xF1, 0xFF, 0x03, 0xC4, 0xFF, 'K'}, Bytes(4096, 0xC4), Bytes(4096, 0xFF)}) {
        journal.pendingL.clear();
        ExpectReadOrMalformed(Parse(odd));
        EXPECT_NE(journal.pendingL.find("<lifeCycle>"), std::string::npos) << odd.size();
    }
    // An odd digit count drops the last digit.
    ExpectReadOrMalformed(ParseReportResponse("F10103C4000", "", receipt, journal, funkMon, lang));
}

TEST(BookedMonths, EntriesAndRanges)
{
    // The offset counts months and carries into the year: 11 + 2 is month 13, so 01/2014, and 255
    // months from 01/2000 are 21 years and 3 months, so 04/2021.
    const struct
    {
        int offset, month, year;
        std::string entry;
    } entries[] = {
        {0, 11, 2013, "+  0 | 11/2013"}, {1, 11, 2013, "+  1 | 12/2013"}, {2, 11, 2013, "+  2 | 01/2014"},
        {3, 11, 2013, "+  3 | 02/2014"}, {8, 5, 2013, "+  8 | 01/2014"},  {255, 1, 2000, "+255 | 04/2021"},
    };
    for (const auto& e : entries) {
        EXPECT_EQ(FormatBookedMonth(e.offset, e.month, e.year), e.entry);
        EXPECT_EQ(FormatBookedMonth(e.offset, e.month, e.year).size(), 14u);
    }
    EXPECT_EQ(EntryMonthBcd("+  8 | 01/2014"), (Bytes{0x20, 0x14, 0x01}));
    EXPECT_TRUE(EntryMonthBcd("+ 8").empty());

    const struct
    {
        // In these cases selected acts as a count of entries, not an index. With previousSelected
        // the range ends at current, from 3 - 3 + 1 = 1 to 3; without it the range begins there,
        // from 1 to 1 + 3 - 1 = 3. For 2 and 5 it would start at -2, so there is none.
        int current, selected;
        bool previousSelected;
        std::optional<std::pair<int, int>> range;
    } ranges[] = {
        {3, 3, true, std::make_pair(1, 3)},  // entries 1-3, 3 current
        {1, 3, false, std::make_pair(1, 3)}, // entries 1-3, 1 current
        {0, 3, false, std::make_pair(0, 2)}, // entries 0-2, 0 current
        {-1, 2, false, std::nullopt},        // nothing current
        {2, 5, true, std::nullopt},          // would begin before the list
    };
    for (const auto& r : ranges)
        EXPECT_EQ(SpanRange(r.current, r.selected, r.previousSelected), r.range) << r.current;
}

} // namespace
} // namespace kasse
