// A sale secured end to end with the built-in module: request, signature, journal
// records, receipt lines and the verification URL.

#include "card/embedded_zem.h"
#include "card/event_loop.h"
#include "card/module_connection.h"
#include "core/base_codec.h"
#include "core/numbers.h"
#include "module_test_support.h"
#include "output/qr_payload.h"
#include "protocol/hex.h"
#include "resetting_reader.h"
#include "sale/receipt_format.h"
#include "sale/register.h"
#include "test_journal.h"
#include "transaction/cash_out.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kasse {
namespace {

using test::Base64Decode;
using test::Between;
using test::MemoryRecordJournal;
using test::TempDir;

// Each test on this fixture talks to the embedded module through a ResettingProvider, so a sale's
// commands pass from flow through signing, channel and readers, and the tests observe the outcome
// in journal, the receipt in reg, funkMon and cardLog. A test first sets options, debug or resets,
// then calls BookSale, then CashOut. Members are built in declaration order and many take earlier
// ones as constructor arguments, so moving a declaration can hand out an object that does not
// exist yet.
class SecuringTest : public ::testing::Test
{
protected:
    // ASSERT macros cannot be used in a constructor, so a failed connection is only recorded with
    // EXPECT and the test body still runs.
    SecuringTest()
    {
        ModuleCreateOptions create;
        create.activated = true;
        auto provider = MakeEmbeddedZemProvider(dir.File("zem.db"), create);
        // The raw pointer must be taken before provider is moved into the wrapper; afterwards
        // provider is null and the tests could no longer reach the module to pull its card.
        embedded = provider.get();
        readers.AddProvider(std::make_unique<test::ResettingProvider>(std::move(provider), resets));
        cardLog.SetLogging(true);
        // Texts are looked up by number. One that is not set here prints as nothing, which is why
        // some receipt lines expected below start with a bare colon.
        for (const auto& [n, text] : std::vector<std::pair<int, std::string>>{{2, "Netto"},
                                                                              {4, "UStS"},
                                                                              {5, "Brutto"},
                                                                              {6, "USt"},
                                                                              {7, "Hashwert:"},
                                                                              {8, "Signatur:"},
                                                                              {9, "keine Signatur"},
                                                                              {10, "Summe"},
                                                                              {33, "fehlgeschlagen"},
                                                                              {34, "verifiziert"}})
            lang.Set(n, text);
        EXPECT_EQ(connection.StartCard(), CardStart::Connected);
        EXPECT_TRUE(connection.ReadZemStatus());
        EXPECT_TRUE(connection.LoadCertificateText());
        // The item list and the settings each carry the module generation, and both must agree
        // with the connected module, because the elements written differ between generations.
        items.SetModuleGeneration(connection.ModuleGeneration());
        settings.dateText = "20261214";
        settings.timeText = "0905";
        settings.operatorName = "ich";
        settings.moduleGeneration = connection.ModuleGeneration();
    }

    // A failed ASSERT leaves only this helper, not the calling test. Brot stays with 2 x 250 = 500
    // cents in container 1, while Milch in container 2 is booked and then cancelled.
    void BookSale()
    {
        auto milch = std::make_unique<TProd>();
        milch->name = "Milch";
        milch->unit = "Liter";
        milch->SetPrice(2, 109);
        ASSERT_TRUE(reg.BookLine(std::move(milch)).ok());
        auto brot = std::make_unique<TProd>();
        brot->name = "Brot";
        brot->SetPrice(1, 250);
        brot->quantity = 2;
        ASSERT_TRUE(reg.BookLine(std::move(brot)).ok());
        ASSERT_TRUE(reg.StornoLine(1).ok());
        reg.Summe();
    }

    // The arguments are fixture members, so a test steers the cash-out by changing options or
    // debug beforehand. An error result means that the cash-out was refused; a signing that failed
    // is still an ok result with its own outcome.
    Result<CashOutResult> CashOut()
    {
        return flow.CashOut(settings, options, sha1, debug, "http://host/verify.php");
    }

    // Declared first and so destroyed last, after the readers that own the provider working on
    // zem.db in this directory.
    TempDir dir;
    // The provider made in the constructor keeps referring to this object: a plan set later still
    // takes effect, and the commands it records are read back from here.
    test::ResetPlan resets; // none unless a test plans one
    LangTable lang;
    FunkMonLog funkMon;
    ItemList items{funkMon, lang};
    Register reg{items, lang};
    EventLoop loop;
    CardMonitorLog cardLog;
    CardMonitor cardMonitor{cardLog, loop.MakeTimer()};
    ReaderService readers{loop};
    // Not owned; the provider lives inside readers and is valid as long as the fixture is.
    EmbeddedReaderProvider* embedded = nullptr;
    ApduChannel channel{readers, cardLog};
    ModuleConnection connection{channel, cardMonitor};
    MemoryRecordJournal journal;
    QrPayload payload;
    SigningExchange signing{channel, lang, funkMon};
    CashOutFlow flow{reg, items, signing, journal, payload, funkMon, lang};
    Sha1Digester sha1;
    SaleSettings settings;
    ReceiptOptions options;
    DebugEditing debug;
};

TEST_F(SecuringTest, SignedSaleReachesJournalReceiptAndUrl)
{
    BookSale();
    // Copied before the cash-out, so the comparison does not depend on what the list holds once
    // the receipt is closed.
    const Bytes itemList = items.Encoded();
    const auto result = CashOut();
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->outcome, SigningOutcome::Signed);
    EXPECT_EQ(result->response.tpId, "KASSESIM");
    EXPECT_EQ(result->response.seqNoTransaction, "1");
    EXPECT_TRUE(result->journalError.empty());
    EXPECT_TRUE(reg.ReceiptClosed());
    EXPECT_EQ(reg.GetReceipt().Colour(), MemoColour::Normal);
    EXPECT_EQ(journal.records, 1);

    // S journal: the item list decodes to the bytes whose SHA-1 the L journal and the request carry.
    const Bytes decoded = Base64Decode(Between(journal.s, "<itemListEncoded>", "</itemListEncoded>"));
    EXPECT_EQ(decoded, itemList);
    const std::string hash = Between(journal.l, "<hashTransactionItems>", "</hashTransactionItems>");
    EXPECT_EQ(hash, BytesToHex(Sha1(itemList)));
    const Bytes requestData =
        Base64Decode(Between(journal.s, "<transactionRequest>", "</transactionRequest>"));
    // The digest starts at byte 17 of the data: 6 bytes of date element, 4 of time, 5 for the
    // operator "ich" and the 2 bytes C7 14 in front of the 20 digest bytes. Another operator name
    // would move it.
    EXPECT_EQ(BytesToHex(Bytes(requestData.begin() + 17, requestData.begin() + 37)), hash);
    EXPECT_EQ(journal.l.substr(journal.l.size() - 14), "</transaction>");

    // The URL carries the signed data followed by the signature, which verifies with
    // the certificate from the journal's parameters.
    ASSERT_EQ(result->verifyUrl.rfind("http://host/verify.php?t1=", 0), 0u);
    // The first '=' is the one after t1, so a later '=' in the encoded value would do no harm.
    const Bytes t1 = Base64Decode(result->verifyUrl.substr(result->verifyUrl.find('=') + 1));
    // Guards the arithmetic below, which steps back 50 bytes from the end: tag 9E, its length byte
    // and 48 signature bytes.
    ASSERT_GT(t1.size(), 50u);
    const Bytes signedData(t1.begin(), t1.end() - 50);
    EXPECT_EQ(t1[t1.size() - 50], 0x9E);
    const Bytes signature(t1.end() - 48, t1.end());
    EXPECT_EQ(signature, result->response.signature);
    const Bytes certificate = Base64Decode(connection.CertificateText());
    EXPECT_TRUE(test::VerifyWithCertificate(certificate, signedData, signature));
    Bytes tampered = signedData;
    // One flipped bit has to make the check fail; otherwise the success above would prove nothing
    // about the signed data.
    tampered[5] ^= 0x01;
    EXPECT_FALSE(test::VerifyWithCertificate(certificate, tampered, signature));

    // Receipt: heading, the VAT line of A (the cancelled B has no turnover), a blank,
    // then the security block.
    const auto& lines = reg.GetReceipt().Lines();
    // The summary heading serves as the anchor, and the lines after it are addressed relative to
    // it, so they stay right if lines are added above.
    const auto heading =
        std::find(lines.begin(), lines.end(), FormatSummaryLine("UStS", " Brutto", " Netto", " USt"));
    ASSERT_NE(heading, lines.end());
    EXPECT_EQ(heading[1].substr(0, 9), "A  19.00%");
    EXPECT_EQ(heading[2], " ");
    EXPECT_EQ(heading[3], "");
    // The label has no text in this fixture, so only the colon and the number remain.
    EXPECT_EQ(lines.back(), ": 1");
}

// The record's trace is written as the record is built: a digester that writes on the
// monitor itself (the module's hash falling back to SHA-1) stands between the item list
// and its digest, and the exchange's command and answer follow the request's fields.
TEST_F(SecuringTest, TheTraceFollowsTheRecordAsItIsBuilt)
{
    // Stands in for a digester that reports on the monitor while it works. It returns the plain
    // SHA-1, so the module still receives a digest matching the item list.
    class TracingDigester final : public ItemListDigester
    {
    public:
        explicit TracingDigester(FunkMonSink& monitor) : m_monitor(monitor) {}
        Result<Bytes> Digest(const Bytes& itemList) override
        {
            m_monitor.FunkMonLine("\tfallback");
            return Sha1(itemList);
        }

    private:
        FunkMonSink& m_monitor;
    } digester(funkMon);
    for (const auto& [n, text] : std::vector<std::pair<int, std::string>>{{25, "Datum"},
                                                                          {28, "Waehrung"},
                                                                          {31, "Kommando"},
                                                                          {32, "Antwort"},
                                                                          {35, "Transaktion"},
                                                                          {40, "Itemliste"},
                                                                          {41, "Hashwert"}})
        lang.Set(n, text);
    BookSale();
    // Booking writes to the monitor too; only text after this offset belongs to the cash-out.
    const std::size_t before = funkMon.Text().size();
    ASSERT_TRUE(flow.CashOut(settings, options, digester, debug, "http://host/verify.php").ok());
    const std::string trace = funkMon.Text().substr(before);
    std::size_t at = 0;
    for (const char* piece :
         {"Transaktion\r\n", "\tDatum: 20261214\r\n", "\tItemliste: A0 01 31 ", "\tfallback\r\n",
          "\tHashwert: ", "\tWaehrung: 03 D2\r\n", "\tKommando: 80 40 00 00 ", "\tAntwort: C4"}) {
        // Each search starts where the previous piece was found, so a piece that appears only
        // earlier in the trace fails the test. This checks the order, while other text may stand
        // in between. The currency bytes 03 D2 are 978 in decimal.
        const std::size_t found = trace.find(piece, at);
        ASSERT_NE(found, std::string::npos) << piece << " after " << at << " in\n" << trace;
        at = found;
    }
}

TEST_F(SecuringTest, ReceiptTextOptionAddsDigestAndSignature)
{
    options.secText = true;
    BookSale();
    const Bytes itemList = items.Encoded();
    const auto result = CashOut();
    ASSERT_TRUE(result.ok());
    const auto& lines = reg.GetReceipt().Lines();
    const auto digest = std::find(lines.begin(), lines.end(), "Hashwert:");
    ASSERT_NE(digest, lines.end());
    // The digest stands on the single line after its heading.
    EXPECT_EQ(digest[1], GroupedBase32(Sha1(itemList), false));
    const auto sig = std::find(lines.begin(), lines.end(), "Signatur:");
    ASSERT_NE(sig, lines.end());
    // The signature fills the three lines after its heading. The first holds 30 characters and 6
    // dashes, 36 in all; the last holds the remaining 20 characters with 3 dashes between their
    // four groups, 23 in all.
    EXPECT_EQ(sig[1].size(), 36u);
    EXPECT_EQ(sig[3].size(), 23u);
}

TEST(GroupedBase32, DigestInOneLineSignatureInThree)
{
    const std::string digest = GroupedBase32(Bytes(20, 0xAB), false);
    // 20 bytes are 160 bits, which give 32 base32 characters; six full groups of five and a rest
    // of two need 6 dashes, so 38.
    EXPECT_EQ(digest.size(), 38u);
    // Repeated AB bytes split into the five-bit values 21, 14, 21, 26 and 23, which are V, O, V, 2
    // and X.
    EXPECT_EQ(digest.substr(0, 6), "VOV2X-");
    EXPECT_EQ(digest.find('\n'), std::string::npos);
    EXPECT_NE(digest.back(), '-') << "no '-' after the last character";

    const std::string signature = GroupedBase32(Bytes(48, 0x01), true);
    const auto firstBreak = signature.find('\n');
    EXPECT_EQ(firstBreak, 36u) << "30 characters, six groups each followed by '-'";
    EXPECT_EQ(signature[firstBreak - 1], '-');
    // 48 bytes are 384 bits and need 77 characters, so three '=' fill them up to a multiple of
    // eight, 80. These break into lines of 30, 30 and 20, hence the two newlines counted below.
    EXPECT_EQ(signature.substr(signature.size() - 3), "===");
    EXPECT_EQ(std::count(signature.begin(), signature.end(), '\n'), 2);
}

// With verifyOnModule set, the signature just received goes back to the module in a second
// command, and the outcome becomes Verified instead of Signed.
TEST_F(SecuringTest, VerificationOnTheModuleTurnsTheReceiptGreen)
{
    debug.verifyOnModule = true;
    BookSale();
    const auto result = CashOut();
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->outcome, SigningOutcome::Verified);
    EXPECT_EQ(reg.GetReceipt().Colour(), MemoColour::SignatureVerified);
    EXPECT_NE(funkMon.Text().find("verifiziert"), std::string::npos);
}

TEST_F(SecuringTest, ManipulatedVerificationFails)
{
    debug.verifyOnModule = true;
    debug.editVerify = true;
    int hidden = 0;
    debug.hide = [&] { ++hidden; };
    debug.offerForEdit = [](const std::string& command) -> std::optional<std::string> {
        std::string edited = command;
        // Flip a digit of the signed date (first data element after the header).
        edited[14] = edited[14] == '1' ? '2' : '1';
        return edited;
    };
    BookSale();
    const auto result = CashOut();
    // A rejected verification is an outcome and not an error: the cash-out itself succeeds, and
    // the failure shows in the outcome and the receipt's colour.
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->outcome, SigningOutcome::VerifyFailed);
    EXPECT_EQ(reg.GetReceipt().Colour(), MemoColour::SigningFailed);
    EXPECT_EQ(hidden, 1);
}

TEST_F(SecuringTest, ManipulatedTransactionIsSentAsEditedButJournalledAsBuilt)
{
    debug.editTransaction = true;
    std::string offered;
    // Returning no value means that nothing was edited, whereas a returned text replaces the
    // command. The offered text is kept so that the test can compare it with what was journalled.
    debug.offerForEdit = [&](const std::string& command) -> std::optional<std::string> {
        offered = command;
        // The operator closes the window: the command goes out unchanged.
        return std::nullopt;
    };
    BookSale();
    const auto unchanged = CashOut();
    ASSERT_TRUE(unchanged.ok());
    EXPECT_EQ(unchanged->outcome, SigningOutcome::Signed);
    EXPECT_EQ(offered.substr(0, 12), "80 40 00 00 ");

    debug.offerForEdit = [&](const std::string& command) -> std::optional<std::string> {
        offered = command;
        std::string edited = command;
        // D8 02 50 0C is the turnover of 500 cents as packed digits with a closing sign. The
        // replacement turns it into 900 with the same number of bytes, so the length bytes around
        // it stay right.
        const auto pos = edited.find("D8 02 50 0C ");
        if (pos != std::string::npos)
            edited.replace(pos, 12, "D8 02 90 0C ");
        return edited;
    };
    BookSale();
    // The journal already holds the first sale's record; cutting at this length leaves just the
    // second one for Between to search.
    const std::string sBefore = journal.s;
    const auto edited = CashOut();
    ASSERT_TRUE(edited.ok());
    const std::string record = journal.s.substr(sBefore.size());
    const Bytes journalled = Base64Decode(Between(record, "<transactionRequest>", "</transactionRequest>"));
    const Bytes built = ParseHexText(offered);
    // The built command has 4 header bytes and a length byte before the data and one 00 byte after
    // it; the journal keeps the data alone.
    EXPECT_EQ(journalled, Bytes(built.begin() + 5, built.end() - 1)) << "the data as built, not as sent";
    const auto& sent = cardLog.Entries();
    bool editedSent = false;
    // Both conditions must hold for the same entry, so the changed turnover counts only inside a
    // TRANSACTION command.
    for (const auto& e : sent)
        editedSent = editedSent || (e.text.rfind("Card,APDU;80 40", 0) == 0 &&
                                    e.text.find("D8 02 90 0C ") != std::string::npos);
    EXPECT_TRUE(editedSent);
}

TEST_F(SecuringTest, PulledCardClosesTheReceiptAsFailed)
{
    BookSale();
    // Pulled after booking, so the sale is complete and only the exchange with the module can
    // fail.
    embedded->Pull();
    const auto result = CashOut();
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->outcome, SigningOutcome::Failed);
    EXPECT_EQ(reg.GetReceipt().Colour(), MemoColour::SigningFailed);
    EXPECT_TRUE(reg.ReceiptClosed());
    EXPECT_EQ(result->verifyUrl, "");
    EXPECT_FALSE(result->showQr);
    // Finding the text from the back at position 0 is a test for a prefix. Together with the tail
    // below it shows that the S record still carries the item list and is properly closed without
    // a signature.
    EXPECT_EQ(journal.s.rfind("<transactionEncoded><itemListEncoded>", 0), 0u);
    const std::string tail = "</itemListEncoded></transactionEncoded>";
    EXPECT_EQ(journal.s.substr(journal.s.size() - tail.size()), tail);
    EXPECT_EQ(journal.l.find("<sig>"), std::string::npos);
    EXPECT_EQ(journal.l.substr(journal.l.size() - 14), "</transaction>");
    EXPECT_NE(funkMon.Text().find("fehlgeschlagen"), std::string::npos);
    // The security block holds the request lines only.
    EXPECT_EQ(reg.GetReceipt().Lines().back(), ": \tich");
}

// A card reset before the TRANSACTION (another program, a card put back): the sale closes
// as failed and the TRANSACTION is not sent again, since one that reached the module may
// have been counted and signed. The next sale finds the application selected anew. A reset
// before VERIFY SIGNATURE, which changes nothing, is answered by asking again.
TEST_F(SecuringTest, AResetNeverSendsATransactionTwice)
{
    // Makes a predicate that is true once, for the first command with class 80 and this
    // instruction, and false from then on. The state sits in the closure, so each planned reset
    // needs a fresh call. The size is checked before the bytes are read.
    const auto first = [](std::uint8_t ins) {
        return [ins, met = false](const Bytes& command, int) mutable {
            const bool now = !met && command.size() > 2 && command[0] == 0x80 && command[1] == ins;
            met = met || now;
            return now;
        };
    };
    // Counts what was recorded as sent. The command in front of which the reset struck is not
    // among them, so the count is still 0 after the failed sale.
    const auto transactionsSent = [this] {
        return std::count_if(resets.sent.begin(), resets.sent.end(),
                             [](const Bytes& c) { return c[0] == 0x80 && c[1] == 0x40; });
    };
    resets.resetBefore = first(0x40);
    BookSale();
    const auto failed = CashOut();
    ASSERT_TRUE(failed.ok()) << failed.error();
    EXPECT_EQ(failed->outcome, SigningOutcome::Failed);
    EXPECT_NE(failed->signingFailure.find(test::kResetText), std::string::npos) << failed->signingFailure;
    EXPECT_EQ(transactionsSent(), 0);
    EXPECT_EQ(journal.s.find("<transactionResponse>"), std::string::npos);

    BookSale();
    const auto signedSale = CashOut();
    ASSERT_TRUE(signedSale.ok());
    EXPECT_EQ(signedSale->outcome, SigningOutcome::Signed) << cardLog.Text();
    // Still number 1: the failed sale used up no number in the module.
    EXPECT_EQ(signedSale->response.seqNoTransaction, "1");

    // A new predicate replaces the spent one and waits for the verification, so this sale's
    // TRANSACTION goes through undisturbed.
    resets.resetBefore = first(0x44);
    debug.verifyOnModule = true;
    BookSale();
    const auto verified = CashOut();
    ASSERT_TRUE(verified.ok());
    EXPECT_EQ(verified->outcome, SigningOutcome::Verified) << cardLog.Text();
    EXPECT_EQ(verified->response.seqNoTransaction, "2");
    EXPECT_EQ(transactionsSent(), 2) << "each signed sale's TRANSACTION once";
    EXPECT_EQ(resets.resets, 2);
    EXPECT_EQ(resets.openTransactions, 0);
}

TEST_F(SecuringTest, ACashOutThatCannotBeJournalledIsRefusedBeforeSigning)
{
    // The pair cannot be created, it is open but the disk has no room for the record, or
    // it refuses the record's first write. Either way the receipt stays as it was, so the
    // next try writes its summary once.
    struct Case
    {
        const char* name;
        // A pointer to the journal's flag, so that one loop can switch on each failure in turn.
        bool test::MemoryRecordJournal::*failure;
        const char* why;
    };
    const Case cases[] = {
        {"opening", &test::MemoryRecordJournal::failOpen, "no room on the disk"},
        {"reserving", &test::MemoryRecordJournal::failReserve, "no room for the record"},
        {"writing", &test::MemoryRecordJournal::failWrite, "the journal refused the write"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool atWrite = c.failure == &test::MemoryRecordJournal::failWrite;
        BookSale();
        bool& failure = journal.*c.failure;
        failure = true;
        // A copy and not a reference, since the receipt itself is what must be compared before and
        // after the refusal.
        const std::vector<std::string> lines = reg.GetReceipt().Lines();
        const std::size_t commands = cardLog.Entries().size();
        const std::string journalled = journal.s;
        const auto result = CashOut();
        ASSERT_FALSE(result.ok());
        // A write that fails is reported with the journal's own reason, so the general wording is
        // expected only for the two failures found earlier.
        if (!atWrite) {
            EXPECT_NE(result.error().find("cannot be journalled, so it is not signed"), std::string::npos)
                << result.error();
        }
        EXPECT_NE(result.error().find(c.why), std::string::npos) << result.error();
        EXPECT_FALSE(reg.ReceiptClosed());
        EXPECT_EQ(reg.GetReceipt().Lines(), lines);
        // No new log entry means that nothing was sent to the card, so the module has neither
        // counted nor signed the sale.
        EXPECT_EQ(cardLog.Entries().size(), commands);
        EXPECT_EQ(journal.s, journalled);
        // Nothing half-written may stay behind, or it would end up in the record of the next try.
        EXPECT_TRUE(journal.pendingS.empty() && journal.pendingL.empty());

        // The flag is cleared and the same receipt cashed out, which also closes it so that the
        // next case books a new one.
        failure = false;
        ASSERT_TRUE(CashOut().ok()) << "the sale can be cashed out once the journal works";
        EXPECT_NE(journal.l.find("<sig>"), std::string::npos);
    }
}

TEST(TransactionResponse, ReadByPosition)
{
    // Each element is a tag, a length and its value: the identity as text, then numbers with the
    // high byte first, so 01 00 is 256 and 00 2A is 42. 9E 30 announces the 48 signature bytes.
    Bytes response = {0xC4, 0x04, 'A',  'B',  '1',  '2',  0xC5, 0x02,
                      0x01, 0x00, 0xCB, 0x02, 0x00, 0x2A, 0x9E, 0x30};
    for (int i = 0; i < 48; ++i)
        response.push_back(static_cast<std::uint8_t>(i));
    TransactionResponse r = ParseTransactionResponse(response);
    EXPECT_EQ(r.tpId, "AB12");
    EXPECT_EQ(r.tpIdNo, "256");
    EXPECT_EQ(r.seqNoTransaction, "42");
    EXPECT_EQ(r.signature.size(), 48u);
    EXPECT_TRUE(r.debugHash.empty());

    response.push_back(0x9A);
    response.push_back(0x14);
    response.insert(response.end(), 20, 0xEE);
    r = ParseTransactionResponse(response);
    EXPECT_EQ(BytesToHex(r.debugHash).size(), 40u);

    // Cut short anywhere: never read past the end, the signature only when whole.
    for (std::size_t cut = 0; cut < 64; ++cut) {
        const TransactionResponse shortened =
            ParseTransactionResponse(Bytes(response.begin(), response.begin() + static_cast<long>(cut)));
        EXPECT_TRUE(shortened.signature.empty()) << cut;
    }
    // Lengths that claim more than there is, and an answer as long as a card may send.
    Bytes lying = response;
    // The identity now claims 255 bytes in an answer of 86.
    lying[1] = 0xFF;
    EXPECT_TRUE(ParseTransactionResponse(lying).signature.empty());
    Bytes longest = response;
    // Bytes after the known elements must not disturb what was read before them.
    longest.resize(4096, 0xFF);
    r = ParseTransactionResponse(longest);
    EXPECT_EQ(r.seqNoTransaction, "42");
    EXPECT_EQ(r.signature.size(), 48u);
    // An identity the journal cannot hold makes the answer malformed: no signature.
    Bytes control = response;
    control[3] = 0x1B;
    r = ParseTransactionResponse(control);
    EXPECT_TRUE(r.signature.empty());
    EXPECT_TRUE(r.tpId.empty());
    // Sequence numbers are unsigned.
    EXPECT_EQ(ParseTransactionResponse({0xC4, 0x00, 0xC5, 0x00, 0xCB, 0x04, 0xFF, 0xFF, 0xFF, 0xFF})
                  .seqNoTransaction,
              "4294967295");
}

} // namespace
} // namespace kasse
