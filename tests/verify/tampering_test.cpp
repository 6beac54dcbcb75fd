// The tampering corpus: journals and receipt URLs made by the register with the built-in
// module, changed the way a forger or a crash would change them, each with the finding
// it must produce.

#include "core/base_codec.h"
#include "module/zem_module.h"
#include "module_test_support.h"
#include "output/qr_payload.h"
#include "register_runs.h"
#include "verify/journal_audit.h"
#include "verify/receipt_check.h"
#include "verify/verify_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

namespace kasse {
namespace {

namespace fs = std::filesystem;
using test::Base64Bytes;
using test::ElementSpan;
using test::InnerText;
using test::ReadText;
using test::ReplaceInnerText;
using test::WriteText;

// Module A, first run: records 1 activation, 2-4 three sales, 5 signed daily closing.
const char* kScriptA1 = "activate 123456\n"
                        "book-index 0 2\nsum\nsum\n"
                        "book-index 1\nsum\nsum\n"
                        "book-index 2\nstorno\nbook-index 3\nsum\nsum\n"
                        "url\n"
                        "report daily\n";
// Module A, second run: one more sale in a new pair.
const char* kScriptA2 = "book-index 4\nsum\nsum\nurl\n";
// Module B, another identity, generation 1, created activated and appending its debug
// digest: the clock set back by a day between two sales.
const char* kScriptB = "time 2026-03-02 10:00\n"
                       "book-index 0\n"
                       "special name=Agentur qty=1 p1=1000 agency\n"
                       "special name=Lieferung qty=1 p3=700 deliverynote\n"
                       "sum\nsum\nurl\n"
                       "time 2026-03-01 09:00\n"
                       "book-index 1\nsum\nsum\n";

// Shares three register runs among the tests: a1 and a2 continue one module in one data folder, b
// comes from a module with another identity. They are made once per suite, so a test must treat
// them as read-only: it copies a pair into its own TempDir, damages the copy, and compares the
// findings of AuditJournals or the verdict of CheckVerifyUrl with what that damage must give.
// Record numbers in the expectations depend on the scripts above, so a command added there shifts
// them.
class TamperingCorpus : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        dir = new test::TempDir;
        // The order of these two runs matters: the second finds the module the first left in
        // folder a and goes on counting, so its only sale follows the three of a1 and lands in a
        // second pair.
        a1 = new test::RegisterRun(test::RunRegister(dir->File("a"), kScriptA1));
        a2 = new test::RegisterRun(test::RunRegister(dir->File("a"), kScriptA2));
        // Module B has to be in place before RunRegister, which would otherwise make KASSESIM 1001
        // in the empty folder. Being created activated, it writes no activation record: in B's
        // journal the n-th sale is record n, while in A's it is record n + 1.
        ModuleCreateOptions other;
        other.generation = 1;
        other.tpId = "ANDERES";
        other.tpIdNo = 7;
        other.activated = true;
        other.debugHash = true;
        fs::create_directories(dir->File("b/ZEM"));
        ASSERT_TRUE(ZemModule::Create(dir->File("b/ZEM/zem-state.db"), other).ok());
        b = new test::RegisterRun(test::RunRegister(dir->File("b"), kScriptB));
    }
    static void TearDownTestSuite()
    {
        // Deleting a null pointer does nothing, so this also works when the ASSERT in the setup
        // returned before b was made.
        delete a1;
        delete a2;
        delete b;
        delete dir;
    }

    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so the tests can use the paths
        // and a1->urls[0] without checking them again.
        ASSERT_TRUE(fs::exists(a1->s) && fs::exists(a1->l) && fs::exists(a2->s) && fs::exists(b->s));
        ASSERT_EQ(a1->urls.size(), 1u);
    }

    // The certificate as it stands in the journal, that is as Base64 text. It can be put into
    // another journal unchanged, but has to go through Base64Bytes before
    // ModuleCertificate::FromDer.
    static std::string CertificateTextOf(const fs::path& journal)
    {
        const std::string text = ReadText(journal);
        return InnerText(text, "zemParams", 1, "certificate");
    }

    static test::TempDir* dir;
    static test::RegisterRun* a1;
    static test::RegisterRun* a2;
    static test::RegisterRun* b;
};

test::TempDir* TamperingCorpus::dir = nullptr;
test::RegisterRun* TamperingCorpus::a1 = nullptr;
test::RegisterRun* TamperingCorpus::a2 = nullptr;
test::RegisterRun* TamperingCorpus::b = nullptr;

std::string Describe(const JournalAudit& audit)
{
    return AuditText(audit, false);
}

// Compares only the file name, not its folder, so a test may pass the path of the original while
// the audit ran on a copy. The record must match exactly; 0 is used for findings on a file as a
// whole. Other findings may stand beside the one asked for, so this does not show that it was the
// only one.
bool Has(const JournalAudit& audit, const std::string& code, const std::string& file, std::size_t record)
{
    for (const Finding& f : audit.findings) {
        if (f.code == code && fs::path(f.file).filename() == fs::path(file).filename() && f.record == record)
            return true;
    }
    return false;
}

TEST_F(TamperingCorpus, JournalsWrittenByTheRegisterPassInAnyArgumentOrder)
{
    // The later pair is named first, and again through the folder both runs wrote to. It must
    // still be counted once and put behind the first pair, or the sequence numbers would show a
    // gap or a repeat.
    const JournalAudit audit = AuditJournals({a2->l, a1->journalFolder});
    EXPECT_TRUE(audit.Passed(true)) << Describe(audit);
    EXPECT_EQ(audit.counts.pairs, 2);
    // Three sales of a1 and one of a2. The reports are the activation and the daily closing, so 4
    // + 2 records carry a valid signature.
    EXPECT_EQ(audit.counts.transactions, 4);
    EXPECT_EQ(audit.counts.reports, 2);
    EXPECT_EQ(audit.counts.valid, 6);
    EXPECT_EQ(audit.counts.invalid + audit.counts.unsigned_ + audit.counts.gaps + audit.counts.notClosed, 0);
}

TEST_F(TamperingCorpus, ReceiptUrlsOfTheRegisterVerify)
{
    CertificateStore store;
    // One certificate serves both URLs, since both runs used the same module.
    ASSERT_TRUE(store.AddJournals(a1->journalFolder).ok());
    for (const std::string& url : {a1->urls[0], a2->urls[0]}) {
        const auto check = CheckVerifyUrl(url, store);
        ASSERT_TRUE(check.ok()) << check.error();
        EXPECT_EQ(check->verdict, ReceiptVerdict::Valid) << url;
        EXPECT_EQ(ReceiptExitCode(check), 0);
    }
    const auto check = CheckVerifyUrl(a1->urls[0], store);
    // The module counts sales apart from reports: the third sale has number 3, though it is record
    // 4 of the journal behind the activation.
    EXPECT_EQ(check->module.seqNo, 3u);
    EXPECT_EQ(check->module.tpId, "KASSESIM");
    EXPECT_EQ(check->sale.operatorId.value_or(""), "ich");
    ASSERT_EQ(check->sale.containers.size(), 1u);
    // The signed data is the payload up to the signature.
    const Bytes payload = Base64Bytes(a1->urls[0].substr(a1->urls[0].find("t1=") + 3));
    // The last 50 bytes are the 9E container: tag, length and 48 bytes of signature. This holds
    // for module A only, as B's payload has its digest behind the signature.
    EXPECT_EQ(check->signedData, Bytes(payload.begin(), payload.end() - 50));
    // rfind with position 0 can match nowhere but at the start, so comparing its result with 0
    // asks whether the text begins with the given words. The verdict tests below use the same
    // form.
    const std::string text = ReceiptText(check);
    EXPECT_EQ(text.rfind("VALID: the signature of sale 3 of module KASSESIM 1001 verifies\n", 0), 0u) << text;
}

// Changes the decoded bytes and encodes them again, so the result is well-formed Base64 and the
// verdict depends on the content. All that follows "t1=" is taken as the payload, so t1 must be
// the last parameter of the URL.
std::string WithPayload(const std::string& url, const std::function<void(Bytes&)>& change)
{
    const std::size_t at = url.find("t1=") + 3;
    Bytes payload = test::Base64Bytes(url.substr(at));
    change(payload);
    return url.substr(0, at) + UrlSafeBase64(payload);
}

// Copies pair 1 of module A, lets `mutate` change the texts (or files), audits the copy.
struct JournalCase
{
    const char* name;
    // Works on the texts in memory; the files are written after it returns. A text left empty
    // means that this file is not written at all.
    std::function<void(std::string& s, std::string& l, const fs::path& folder)> mutate;
    const char* code;
    char file; // 'S' or 'L'
    // Counts sales and reports together from 1, unlike the element numbers used in the cases.
    // Record 1 is the activation, so transactionEncoded 1 is record 2, and reportEncoded 2, the
    // daily closing, is record 5. 0 stands for the file as a whole.
    std::size_t record;
};

// Touches the S file's text only. The changed bytes are encoded again as valid Base64, so the
// audit gets as far as checking the signature instead of stopping at a malformed record.
void ChangeRequest(std::string& s, int record, const std::function<void(Bytes&)>& change)
{
    Bytes request = Base64Bytes(InnerText(s, "transactionEncoded", record, "transactionRequest"));
    change(request);
    ReplaceInnerText(s, "transactionEncoded", record, "transactionRequest", Base64Encode(request));
}

// Exchanges element `first` with the next one of the same name. Both must touch, with no report or
// white space between them, because the text is put together from the part before, the second, the
// first and the part behind; anything in between would be lost. The ASSERT checks this, but leaves
// only this function, not the calling test.
void Swap(std::string& text, const std::string& name, int first)
{
    const auto [a0, a1] = ElementSpan(text, name, first);
    const auto [b0, b1] = ElementSpan(text, name, first + 1);
    ASSERT_EQ(a1, b0);
    text = text.substr(0, a0) + text.substr(b0, b1 - b0) + text.substr(a0, a1 - a0) + text.substr(b1);
}

// The copy goes directly behind the original, so a repeated sale is the record after it: sale 2 is
// record 3, its copy record 4.
void Repeat(std::string& text, const std::string& name, int n)
{
    const auto [begin, end] = ElementSpan(text, name, n);
    text.insert(end, text.substr(begin, end - begin));
}

// The records behind move up by one. With sale 3 gone, the daily closing is record 4 instead of 5.
void Remove(std::string& text, const std::string& name, int n)
{
    const auto [begin, end] = ElementSpan(text, name, n);
    text.erase(begin, end - begin);
}

TEST_F(TamperingCorpus, TamperedJournalsNameTheFinding)
{
    // Must outlive the table, since two of its lambdas hold a reference to it.
    const std::string otherCertificate = CertificateTextOf(b->s);
    ASSERT_FALSE(otherCertificate.empty());
    const JournalCase cases[] = {
        {"amount changed in the plain record",
         [](std::string&, std::string& l, const fs::path&) {
             // One unit more is the smallest change of an amount. Only the L file is touched, so
             // the signature in the S file still fits and the comparison of the two files has to
             // find it.
             const std::string turnover = InnerText(l, "transaction", 1, "turnover");
             ReplaceInnerText(l, "transaction", 1, "turnover", std::to_string(std::stoll(turnover) + 1));
         },
         finding::kRecordsDiffer, 'L', 2},
        {"amount changed in the signed request",
         [](std::string& s, std::string&, const fs::path&) {
             // XOR with a non-zero mask always changes the byte and keeps the length, so the
             // containers behind it stay where they were and only the signature can tell.
             ChangeRequest(s, 1, [](Bytes& r) { r[test::FirstTurnoverByte(r)] ^= 0x10; });
         },
         finding::kBadSignature, 'S', 2},
        {"date changed in the signed request",
         [](std::string& s, std::string&, const fs::path&) { ChangeRequest(s, 2, test::ChangeDay); },
         finding::kBadSignature, 'S', 3},
        {"date changed in the plain record",
         [](std::string&, std::string& l, const fs::path&) {
             ReplaceInnerText(l, "transaction", 2, "date", "20200101");
         },
         finding::kRecordsDiffer, 'L', 3},
        {"two sales swapped in both files",
         [](std::string& s, std::string& l, const fs::path&) {
             // Sales 2 and 3 are records 3 and 4. After the swap the numbers run 1, 3, 2, and the
             // repeat is reported at record 4, where the count goes back.
             Swap(s, "transactionEncoded", 2);
             Swap(l, "transaction", 2);
         },
         finding::kSeqRepeat, 'S', 4},
        {"two sales swapped in the S file only",
         [](std::string& s, std::string&, const fs::path&) { Swap(s, "transactionEncoded", 2); },
         finding::kRecordsDiffer, 'L', 3},
        {"a sale repeated",
         [](std::string& s, std::string& l, const fs::path&) {
             Repeat(s, "transactionEncoded", 2);
             Repeat(l, "transaction", 2);
         },
         finding::kSeqRepeat, 'S', 4},
        {"a sale removed",
         [](std::string& s, std::string& l, const fs::path&) {
             // Numbers 1 and 3 now follow each other, so the gap is reported at record 3, the
             // first sale behind it.
             Remove(s, "transactionEncoded", 2);
             Remove(l, "transaction", 2);
         },
         finding::kSeqGap, 'S', 3},
        {"a sale removed before the daily closing that covers it",
         [](std::string& s, std::string& l, const fs::path&) {
             // No later sale shows this gap. What gives it away is the closing itself, now record
             // 4, whose covered range still reaches to the removed sale.
             Remove(s, "transactionEncoded", 3);
             Remove(l, "transaction", 3);
         },
         finding::kReportRange, 'S', 4},
        {"the certificate of another module",
         [&otherCertificate](std::string& s, std::string& l, const fs::path&) {
             // Both files get the same foreign certificate, so they agree with each other and the
             // first signature, that of the activation, is what fails. The next case changes one
             // file only and is found by the comparison instead.
             ReplaceInnerText(s, "zemParams", 1, "certificate", otherCertificate);
             ReplaceInnerText(l, "zemParams", 1, "certificate", otherCertificate);
         },
         finding::kBadSignature, 'S', 1},
        {"the certificates of the two files differ",
         [&otherCertificate](std::string&, std::string& l, const fs::path&) {
             ReplaceInnerText(l, "zemParams", 1, "certificate", otherCertificate);
         },
         finding::kParamsDiffer, 'L', 0},
        {"Base64 of a response cut short",
         [](std::string& s, std::string&, const fs::path&) {
             // Five characters fewer leave a length that is no multiple of four, so the response
             // cannot be decoded as it stands.
             const std::string response = InnerText(s, "transactionEncoded", 2, "transactionResponse");
             ReplaceInnerText(s, "transactionEncoded", 2, "transactionResponse",
                              response.substr(0, response.size() - 5));
         },
         finding::kMalformedRecord, 'S', 3},
        {"item list changed",
         [](std::string& s, std::string&, const fs::path&) {
             // The item list is not part of the signed request itself, which is why a change in it
             // is reported as a digest that no longer fits and not as a bad signature.
             Bytes items = Base64Bytes(InnerText(s, "transactionEncoded", 3, "itemListEncoded"));
             items.back() ^= 0x01;
             ReplaceInnerText(s, "transactionEncoded", 3, "itemListEncoded", Base64Encode(items));
         },
         finding::kItemDigest, 'S', 4},
        {"digest of the plain record changed",
         [](std::string&, std::string& l, const fs::path&) {
             std::string hash = InnerText(l, "transaction", 1, "hashTransactionItems");
             // Picks a letter that differs from the present one, whatever it is, and is still a
             // valid character of the encoding.
             hash[0] = hash[0] == 'A' ? 'B' : 'A';
             ReplaceInnerText(l, "transaction", 1, "hashTransactionItems", hash);
         },
         finding::kItemDigest, 'L', 2},
        {"report number changed in the signed response",
         [](std::string& s, std::string&, const fs::path&) {
             Bytes response = Base64Bytes(InnerText(s, "reportEncoded", 2, "reportResponse"));
             // F1 01 xx, C4 n tpId, C5 04 tpIdNo, D5 04 report number: its last byte.
             const std::size_t reportNo = 3 + 2 + response[4] + 6 + 2 + 3;
             ASSERT_EQ(response[reportNo - 5], 0xD5);
             response[reportNo] ^= 0x01;
             ReplaceInnerText(s, "reportEncoded", 2, "reportResponse", Base64Encode(response));
         },
         finding::kBadSignature, 'S', 5},
        {"covered range changed in the plain report",
         [](std::string&, std::string& l, const fs::path&) {
             ReplaceInnerText(l, "report", 2, "seqNoTransactionLast", "9");
         },
         finding::kRecordsDiffer, 'L', 5},
        {"damaged in the middle",
         [](std::string& s, std::string&, const fs::path&) {
             const auto [begin, end] = ElementSpan(s, "transactionEncoded", 2);
             // An attribute without a value is not well-formed XML. With whole records behind it
             // this is damage, whereas a file that merely ends early is accepted in the crash test
             // below.
             s.insert(end, "<transactionEncoded x>");
         },
         finding::kBroken, 'S', 0},
        {"the L file missing", [](std::string&, std::string& l, const fs::path&) { l.clear(); },
         finding::kUnpairedFile, 'S', 0},
    };

    for (const JournalCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir copy;
        // The register's file names are kept, because the S and the L file of a pair are matched
        // by name.
        const fs::path sPath = fs::path(copy.File(a1->s.filename()));
        const fs::path lPath = fs::path(copy.File(a1->l.filename()));
        std::string s = ReadText(a1->s);
        std::string l = ReadText(a1->l);
        c.mutate(s, l, copy.File(""));
        WriteText(sPath, s);
        // The case of the missing L file clears the text. Writing it anyway would leave an empty
        // file in place of none.
        if (!l.empty())
            WriteText(lPath, l);
        const JournalAudit audit = AuditJournals({copy.File("")});
        EXPECT_FALSE(audit.Passed()) << Describe(audit);
        EXPECT_TRUE(Has(audit, c.code, c.file == 'S' ? sPath : lPath, c.record))
            << "expected " << c.code << " in " << c.file << " record " << c.record << "\n"
            << Describe(audit);
    }
}

// A kill between the creation of the S and the L file leaves an empty S file alone: a
// notice, since nothing was in it; an S file with records whose L file is gone stays an error.
TEST_F(TamperingCorpus, AnEmptySFileWithoutItsPartnerIsANoticeOnly)
{
    test::TempDir copy;
    WriteText(fs::path(copy.File(a1->s.filename())), ReadText(a1->s));
    WriteText(fs::path(copy.File(a1->l.filename())), ReadText(a1->l));
    std::string lone = a1->s.filename().string();
    const std::size_t run = lone.find("S.xml");
    ASSERT_NE(run, std::string::npos);
    // Alters the digit before "S.xml" to get a name that differs from the copied pair but has the
    // same form: 4 becomes 5, and 9 becomes 8 so that it stays one digit. No L file has this name.
    lone[run - 1] = lone[run - 1] == '9' ? '8' : static_cast<char>(lone[run - 1] + 1);
    const fs::path emptyS = fs::path(copy.File(lone));
    WriteText(emptyS, "");

    const JournalAudit audit = AuditJournals({copy.File("")});
    EXPECT_TRUE(audit.Passed()) << Describe(audit);
    // The finding must be there although the audit passes: the lone file is tolerated, not
    // overlooked.
    EXPECT_TRUE(Has(audit, finding::kUnpairedFile, emptyS, 0)) << Describe(audit);

    // A single byte is enough to make the file no longer empty, and the audit must then fail.
    WriteText(emptyS, "<");
    EXPECT_FALSE(AuditJournals({copy.File("")}).Passed());
}

TEST_F(TamperingCorpus, AJournalCutOffByACrashIsReadUpToItsLastRecordAndPasses)
{
    const struct
    {
        const char* name;
        // At most 5, the number of records in a1's pair. Beyond that both searches in `cut` return
        // npos and the end wraps round to 0.
        int keepS; // records of the S file kept whole
        int keepL;
        std::size_t partial; // bytes of the next record left behind
        std::size_t nulBytes;
    } cases[] = {
        {"cut inside the last record", 4, 4, 30, 0},
        {"cut after a record, no closing tag", 5, 5, 0, 0},
        {"the S file one record ahead", 5, 4, 0, 0},
        {"a tail of zero bytes", 4, 4, 12, 4096},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir copy;
        // Keeps `keep` whole records and `partial` bytes of the next, as a crash leaves it.
        const auto cut = [&](const fs::path& from, int keep, bool s) {
            std::string text = ReadText(from);
            // 12 is the length of "</zemParams>", so the search starts behind the parameters and
            // keep 0 would leave a file without records.
            std::size_t end = text.find("</zemParams>") + 12;
            for (int i = 0; i < keep; ++i) {
                const std::size_t t = text.find(s ? "</transactionEncoded>" : "</transaction>", end);
                const std::size_t r = text.find(s ? "</reportEncoded>" : "</report>", end);
                // Sales and reports are mixed, so the nearer closing tag ends the next record.
                // When one kind does not occur any more its position is npos, the largest value,
                // and min takes the other.
                end = text.find('>', std::min(t, r)) + 1;
            }
            text = text.substr(0, std::min(text.size(), end + c.partial));
            // Only matters when `partial` reaches the end of the file; the copy must not keep its
            // closing tag, or it would not be an open journal.
            if (text.size() >= 9 && text.substr(text.size() - 9) == "</orkesa>")
                text.resize(text.size() - 9);
            text.append(c.nulBytes, '\0');
            WriteText(copy.File(from.filename()), text);
        };
        cut(a1->s, c.keepS, true);
        cut(a1->l, c.keepL, false);
        const JournalAudit audit = AuditJournals({copy.File("")});
        EXPECT_TRUE(audit.Passed()) << Describe(audit);
        // Both files lack their closing tag, but the pair is counted once, and the finding is
        // placed on the S file.
        EXPECT_EQ(audit.counts.notClosed, 1) << Describe(audit);
        EXPECT_TRUE(Has(audit, finding::kNotClosed, a1->s, 0)) << Describe(audit);
        // The signatures are in the S file, so a record that has not reached the L file yet still
        // counts: 5 and 4 records kept give 5 valid ones.
        EXPECT_EQ(audit.counts.valid, std::max(c.keepS, c.keepL)) << Describe(audit);
        // A torn tail must be told apart from damage in the middle, which gives kBroken.
        for (const Finding& f : audit.findings)
            EXPECT_NE(f.code, finding::kBroken) << f.message;
    }
}

TEST_F(TamperingCorpus, DatesGoingBackBeyondTheToleranceAreFound)
{
    JournalAudit audit = AuditJournals({b->journalFolder});
    // Sale 1 was made on 2 March at 10:00 and sale 2 on 1 March at 09:00, so the clock went back
    // by 25 hours. That is beyond the default tolerance, and record 2 is named as the one that
    // goes back.
    EXPECT_TRUE(Has(audit, finding::kDateBackwards, b->s, 2)) << Describe(audit);
    EXPECT_EQ(audit.counts.valid, 2) << Describe(audit);
    // Nothing but the date is wrong: both signatures are valid, because the module signed the
    // times as it got them.
    EXPECT_EQ(audit.findings.size(), 1u) << Describe(audit);

    AuditOptions lenient;
    // 26 hours cover the step of 25, so the same journal passes.
    lenient.dateTolerance = std::chrono::hours(26);
    audit = AuditJournals({b->journalFolder}, lenient);
    EXPECT_TRUE(audit.Passed(true)) << Describe(audit);
}

TEST_F(TamperingCorpus, TheDebugDigestOfAModuleMustMatchWhatItSigned)
{
    // Generation 1 carries the agency and delivery-note containers (E7, E8), which the
    // signed data leaves out; the digest 9A follows the signature, unsigned.
    const std::string s = ReadText(b->s);
    const Bytes request = Base64Bytes(InnerText(s, "transactionEncoded", 1, "transactionRequest"));
    EXPECT_NE(std::find(request.begin(), request.end(), 0xE7), request.end());
    CertificateStore store;
    ASSERT_TRUE(store.AddJournals(b->journalFolder).ok());
    ASSERT_EQ(b->urls.size(), 1u);
    auto check = CheckVerifyUrl(b->urls[0], store);
    ASSERT_TRUE(check.ok()) << check.error();
    EXPECT_EQ(check->verdict, ReceiptVerdict::Valid) << ReceiptText(check);
    ASSERT_TRUE(check->module.debugHash.has_value());

    // The last byte of B's payload belongs to the digest, which is outside the signed data. The
    // signature therefore still fits, and the digest check alone must turn the verdict to invalid.
    check = CheckVerifyUrl(WithPayload(b->urls[0], [](Bytes& p) { p.back() ^= 0x01; }), store);
    EXPECT_EQ(ReceiptExitCode(check), 1);
    EXPECT_EQ(
        ReceiptText(check).rfind("INVALID: the module's digest (9A) does not match the signed data of sale 1 "
                                 "of module ANDERES 7",
                                 0),
        0u)
        << ReceiptText(check);

    test::TempDir copy;
    std::string changed = s;
    Bytes response = Base64Bytes(InnerText(s, "transactionEncoded", 1, "transactionResponse"));
    response.back() ^= 0x01;
    ReplaceInnerText(changed, "transactionEncoded", 1, "transactionResponse", Base64Encode(response));
    WriteText(copy.File(b->s.filename()), changed);
    WriteText(copy.File(b->l.filename()), ReadText(b->l));
    AuditOptions lenient;
    // Keeps the date finding that B's journal gives by default out of this audit. The spoiled
    // digest is reported under the same code as a bad signature, at record 1, since B has no
    // activation record.
    lenient.dateTolerance = std::chrono::hours(26);
    const JournalAudit audit = AuditJournals({copy.File("")}, lenient);
    EXPECT_TRUE(Has(audit, finding::kBadSignature, b->s, 1)) << Describe(audit);
}

TEST_F(TamperingCorpus, GivenCertificatesReplaceTheJournalsOwn)
{
    const auto certificateOf = [](const fs::path& journal) {
        return *ModuleCertificate::FromDer(Base64Bytes(CertificateTextOf(journal)));
    };
    // The three stores differ in how a certificate is filed. Add keeps it for the module it names,
    // AddForAnyModule has it used whatever module signed. So B's certificate gives a failed check
    // for A through `other`, but no certificate at all through `otherModule`.
    CertificateStore own;
    own.Add(certificateOf(a1->s), "a");
    CertificateStore other;
    other.AddForAnyModule(certificateOf(b->s), "b");
    CertificateStore otherModule;
    otherModule.Add(certificateOf(b->s), "b");
    AuditOptions options;

    // The options hold only a pointer, so the store has to live until the audit is done.
    options.trusted = &own;
    JournalAudit audit = AuditJournals({a1->s}, options);
    EXPECT_TRUE(audit.Passed(true)) << Describe(audit);

    options.trusted = &other;
    audit = AuditJournals({a1->s}, options);
    // Two separate findings: the journal's own certificate is not the given one, reported once for
    // the file, and the signatures fail against the given one, from record 1 on.
    EXPECT_TRUE(Has(audit, finding::kUntrustedCertificate, a1->s, 0)) << Describe(audit);
    EXPECT_TRUE(Has(audit, finding::kBadSignature, a1->s, 1)) << Describe(audit);
    EXPECT_EQ(audit.counts.valid, 0);

    options.trusted = &otherModule;
    audit = AuditJournals({a1->s}, options);
    EXPECT_TRUE(Has(audit, finding::kNoCertificate, a1->s, 1)) << Describe(audit);
    EXPECT_EQ(audit.counts.valid, 0);
}

// "=" as a browser may write it.
std::string Escaped(const std::string& url)
{
    // The "=" of "t1=" belongs to the query and stays as it is; only those in the value are
    // escaped.
    const std::size_t t1 = url.find("t1=") + 3;
    std::string escaped = url.substr(0, t1);
    for (const char c : url.substr(t1))
        escaped += c == '=' ? std::string("%3D") : std::string(1, c);
    return escaped;
}

TEST_F(TamperingCorpus, TamperedUrlsGiveTheirVerdict)
{
    const std::string url = a1->urls[0];
    const std::string t1 = url.substr(url.find("t1=") + 3);
    ASSERT_EQ(url.back(), '=') << "the cases of a dropped padding need a URL with one";
    // Offsets in the cases count from the end of A's payload, which closes with CB (6 bytes) and
    // 9E (50 bytes). Hence size - 51 is the last byte of CB, the sequence number, and taking away
    // 50 + 6 + 6 + 10 = 72 bytes leaves the request without any part of the module's answer.
    const struct
    {
        const char* name;
        std::string input;
        const char* store; // "a": journals of A, "b": B's certificate for any module, "": none
        // 0 for a valid signature, 1 for one that was checked and failed, 2 when it could not be
        // checked: malformed input or no certificate for the module.
        int exitCode;
        const char* firstLine; // start of the verdict
    } cases[] = {
        {"as printed", url, "a", 0, "VALID"},
        {"t1 alone", t1, "a", 0, "VALID"},
        {"padding escaped", Escaped(url), "a", 0, "VALID"},
        // Scanners and chat programs drop the "=" at the end.
        {"padding dropped", url.substr(0, url.find_last_not_of('=') + 1), "a", 0, "VALID"},
        {"padding dropped, t1 alone", t1.substr(0, t1.find_last_not_of('=') + 1), "a", 0, "VALID"},
        {"padding dropped before more of the query",
         url.substr(0, url.find_last_not_of('=') + 1) + "&lang=de", "a", 0, "VALID"},
        {"one character beyond whole groups", url.substr(0, url.find_last_not_of('=') + 1) + "AAAAA", "a", 2,
         "MALFORMED"},
        {"amount changed", WithPayload(url, [](Bytes& p) { p[test::FirstTurnoverByte(p)] ^= 0x10; }), "a", 1,
         "INVALID"},
        {"date changed", WithPayload(url, test::ChangeDay), "a", 1, "INVALID"},
        {"sequence number changed", WithPayload(url, [](Bytes& p) { p[p.size() - 51] ^= 0x01; }), "a", 1,
         "INVALID"},
        {"certificate of another module", url, "b", 1, "INVALID"},
        {"no certificate", url, "", 2, "NOT CHECKED: no certificate for module KASSESIM 1001"},
        {"Base64 cut by three characters", url.substr(0, url.size() - 3), "a", 2, "MALFORMED"},
        {"Base64 cut by a whole group", url.substr(0, url.size() - 4), "a", 2, "MALFORMED"},
        {"a stray character", url.substr(0, url.size() - 6) + "!" + url.substr(url.size() - 5), "a", 2,
         "MALFORMED"},
        {"no t1", "http://127.0.0.1:8470/verify.php?t2=abcd", "a", 2, "MALFORMED"},
        {"overlong", url + "&x=" + std::string(kMaxUrlLength, 'A'), "a", 2, "MALFORMED"},
        // C4 with KASSESIM is 10 bytes, C5 and CB 6 each, 9E 50.
        {"only the request", WithPayload(url, [](Bytes& p) { p.resize(p.size() - 50 - 6 - 6 - 10); }), "a", 2,
         "MALFORMED: the data carries no answer of the module"},
    };
    CertificateStore storeA;
    ASSERT_TRUE(storeA.AddJournals(a1->journalFolder).ok());
    CertificateStore storeB;
    const std::string bCertificate = CertificateTextOf(b->s);
    storeB.AddForAnyModule(*ModuleCertificate::FromDer(Base64Bytes(bCertificate)), "b");
    const CertificateStore none;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CertificateStore& store = std::string(c.store) == "a"   ? storeA
                                        : std::string(c.store) == "b" ? storeB
                                                                      : none;
        const auto check = CheckVerifyUrl(c.input, store);
        EXPECT_EQ(ReceiptExitCode(check), c.exitCode) << ReceiptText(check);
        EXPECT_EQ(ReceiptText(check).rfind(c.firstLine, 0), 0u) << ReceiptText(check);
    }
}

// Random damage anywhere: the verifier reports, it never crashes or passes the damage.
TEST_F(TamperingCorpus, RandomDamageIsNeverTakenForAGoodJournal)
{
    const std::string s = ReadText(a1->s);
    const std::string l = ReadText(a1->l);
    const std::size_t firstRecord = s.find("</zemParams>") + 12;
    // The fixed seed gives the same sequence of draws in each run.
    std::mt19937 random(20261215);
    test::TempDir copy;
    for (int round = 0; round < 150; ++round) {
        std::string damaged = s;
        // Hits the bytes from the first record up to the one before the closing tag. The 9
        // characters of "</orkesa>" are left out, because a journal that lacks this tag may still
        // pass.
        const std::size_t at = firstRecord + random() % (s.size() - 9 - firstRecord);
        const char replacement = static_cast<char>(random() % 256);
        // About one draw in 256 equals the byte already there. Nothing would be damaged then, and
        // the journal would rightly pass.
        if (damaged[at] == replacement)
            continue;
        damaged[at] = replacement;
        WriteText(copy.File(a1->s.filename()), damaged);
        WriteText(copy.File(a1->l.filename()), l);
        const JournalAudit audit = AuditJournals({copy.File("")});
        EXPECT_FALSE(audit.Passed()) << "byte " << at << " set to "
                                     << int(static_cast<unsigned char>(replacement));

        const std::string url = a1->urls[0];
        std::string badUrl = url;
        // The modulus is the length of the t1 value, so the position is always within it and never
        // in the address or in "t1=".
        const std::size_t u = url.find("t1=") + 3 + random() % (url.size() - url.find("t1=") - 3);
        // "+" and "-", "/" and "_" are the same digit in a URL.
        const auto same = [](char x, char y) {
            return x == y || (x == '-' && y == '+') || (x == '+' && y == '-') || (x == '_' && y == '/') ||
                   (x == '/' && y == '_');
        };
        if (same(url[u], replacement))
            continue;
        badUrl[u] = replacement;
        CertificateStore store;
        static_cast<void>(store.AddJournals(a1->s));
        const auto check = CheckVerifyUrl(badUrl, store);
        EXPECT_NE(ReceiptExitCode(check), 0) << badUrl;
    }
}

TEST_F(TamperingCorpus, JournalsOfTheRegisterFollowTheSchema)
{
    if (std::system("xmllint --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xmllint is not installed";
    // True when xmllint exits with 0. The schema path is a string literal joined to the command at
    // compile time, and the file stands in single quotes so that a space in its path does not
    // split it.
    const auto validates = [](const fs::path& file) {
        return std::system(
                   ("xmllint --noout --schema " KASSE_JOURNAL_XSD " '" + file.string() + "' 2>/dev/null")
                       .c_str()) == 0;
    };
    for (const fs::path& file : {a1->s, a1->l, a2->s, a2->l, b->s, b->l})
        EXPECT_TRUE(validates(file)) << file;

    // The schema is no rubber stamp: an element out of place or a bad value fails it.
    test::TempDir copy;
    const struct
    {
        const fs::path& from;
        const char* find;
        const char* replace;
    } broken[] = {
        {a1->l, "<currency>0978</currency>", "<currency>0978</currency><currency>0978</currency>"},
        {a1->l, "</hashTransactionItems>", "00</hashTransactionItems>"},
        {a1->s, "<transactionResponse>", "<transactionResponse>*"},
        {a1->s, "<reportEncoded>", "<transaction><date>20260101</date></transaction><reportEncoded>"},
    };
    for (const auto& c : broken) {
        std::string text = ReadText(c.from);
        // Replaces the first occurrence only, which is enough for the schema to object. The text
        // sought has to be in the file: replace throws when find returned npos.
        text.replace(text.find(c.find), std::string(c.find).size(), c.replace);
        const fs::path file = copy.File(c.from.filename());
        WriteText(file, text);
        EXPECT_FALSE(validates(file)) << c.replace;
    }
}

// Where a comment or an instruction may go into a re-saved journal: outside every tag and
// entity, after the XML declaration.
std::vector<std::size_t> PlacesBetweenMarkup(const std::string& text)
{
    // Each entry is the index of the character an insertion goes in front of. It is recorded
    // before that character is looked at, so the place before a "<" counts. For "<a>x</a>" behind
    // the declaration, counted from 0, the places are 0, 3 and 4: before the tag, before the text
    // and before the closing tag.
    std::vector<std::size_t> places;
    bool inTag = false;
    bool inEntity = false;
    // Needs the declaration, which xmllint writes; nothing may be put in front of it in XML.
    for (std::size_t i = text.find("?>") + 2; i < text.size(); ++i) {
        if (!inTag && !inEntity)
            places.push_back(i);
        if (text[i] == '<')
            inTag = true;
        else if (text[i] == '>')
            inTag = false;
        else if (text[i] == '&' && !inTag)
            inEntity = true;
        else if (text[i] == ';')
            inEntity = false;
    }
    return places;
}

// An auditor's copy: re-saved by xmllint --format, then comments and instructions put in
// at random places and some texts written as CDATA; still valid by the schema.
std::string Annotated(const std::string& formatted, std::mt19937& random)
{
    std::string text = formatted;
    // Leaf texts without entities as CDATA now and then.
    for (std::size_t at = text.find("><"); at != std::string::npos; at = text.find("><", at + 1)) {
        const std::size_t start = text.find('>', at + 1);
        const std::size_t end = start == std::string::npos ? start : text.find('<', start);
        if (end == std::string::npos || end == start + 1 || random() % 4 != 0)
            continue;
        const std::string inner = text.substr(start + 1, end - start - 1);
        if (inner.find_first_of("&\n") != std::string::npos)
            continue;
        text.replace(start + 1, inner.size(), "<![CDATA[" + inner + "]]>");
    }
    std::vector<std::size_t> places = PlacesBetweenMarkup(text);
    // Shuffling and then cutting the list picks up to 40 places at random without taking one
    // twice.
    std::shuffle(places.begin(), places.end(), random);
    places.resize(std::min<std::size_t>(places.size(), 40));
    // Sorting over the reverse iterators puts the largest offset first. Each insertion then moves
    // only text behind it, and the smaller offsets still to come stay right: after one at 50, the
    // place 10 is where it was.
    std::sort(places.rbegin(), places.rend());
    for (const std::size_t at : places) {
        // A CDATA section is not cut apart.
        const std::size_t open = text.rfind("<![CDATA[", at);
        // Skips a place when the section opening at or before it has not ended yet. This includes
        // the place directly in front of a section, while one directly behind its "]]>" is used.
        if (open != std::string::npos && text.find("]]>", open) >= at)
            continue;
        text.insert(at, random() % 3 == 0 ? "<?note by the auditor?>"
                                          : "<!-- seen " + std::to_string(at) + " -->");
    }
    return text;
}

// What an audit found, without the byte offsets that differ between the two forms.
// The findings without what differs between two copies of a folder: byte offsets and the
// folder the copy is in, which a finding names with the file it points back at.
std::vector<std::string> FindingsOf(const JournalAudit& audit, const fs::path& folder)
{
    std::vector<std::string> found;
    const std::string prefix = folder.string() + "/";
    for (const Finding& f : audit.findings) {
        std::string message = f.message;
        for (std::size_t at = message.find(prefix); at != std::string::npos; at = message.find(prefix, at))
            message.erase(at, prefix.size());
        for (std::size_t at = message.find("at byte "); at != std::string::npos;
             at = message.find("at byte ", at + 1)) {
            // "at byte " has 8 characters. The digits behind it are dropped and the words stay, so
            // "at byte 1234" and "at byte 1250" both become "at byte ".
            std::size_t end = at + 8;
            while (end < message.size() && message[end] >= '0' && message[end] <= '9')
                ++end;
            message.erase(at + 8, end - at - 8);
        }
        found.push_back(std::string(f.severity == Severity::Error ? "error " : "notice ") + f.code + " " +
                        fs::path(f.file).filename().string() + " " + std::to_string(f.record) + " " +
                        message);
    }
    return found;
}

// Every journal the register wrote here, re-saved and annotated as an auditor would, is
// audited with the same findings as the original.
TEST_F(TamperingCorpus, AnnotatedAndResavedJournalsAuditWithTheSameFindings)
{
    if (std::system("xmllint --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xmllint is not installed";
    test::TempDir work;
    // One generator runs through all folders, rounds and files, so each copy gets other places and
    // other notes.
    std::mt19937 random(20261215);
    for (const fs::path& folder : {a1->journalFolder, b->journalFolder}) {
        SCOPED_TRACE(folder.string());
        const JournalAudit original = AuditJournals({folder});
        // Without a pair in the folder the comparisons below would hold for nothing at all.
        ASSERT_GT(original.counts.pairs, 0);
        for (int round = 0; round < 6; ++round) {
            const fs::path copy = work.File(folder.parent_path().filename().string() + std::to_string(round));
            fs::create_directories(copy);
            for (const auto& entry : fs::directory_iterator(folder)) {
                const fs::path formatted = copy / entry.path().filename();
                ASSERT_EQ(std::system(("xmllint --format '" + entry.path().string() + "' > '" +
                                       formatted.string() + "'")
                                          .c_str()),
                          0);
                WriteText(formatted, Annotated(ReadText(formatted), random));
                // Makes sure that the annotation itself kept the file valid. A difference in the
                // findings then comes from how the verifier reads it, not from a spoiled copy.
                ASSERT_EQ(std::system(("xmllint --noout --schema " KASSE_JOURNAL_XSD " '" +
                                       formatted.string() + "' 2>/dev/null")
                                          .c_str()),
                          0)
                    << formatted << " is no longer valid";
            }
            const JournalAudit annotated = AuditJournals({copy});
            EXPECT_EQ(annotated.counts.pairs, original.counts.pairs);
            EXPECT_EQ(annotated.counts.transactions, original.counts.transactions);
            // B's folder adds its date finding under the default tolerance, so this is not just a
            // comparison of empty lists.
            EXPECT_EQ(FindingsOf(annotated, copy), FindingsOf(original, folder)) << Describe(annotated);
        }
    }
}

} // namespace
} // namespace kasse
