// The verification page as a customer reads it: in the reader's language all through,
// with the receipt's total and its own words for its numbers, every amount in euros.

#include "core/base_codec.h"
#include "module_test_support.h"
#include "output/qr_payload.h"
#include "register_runs.h"
#include "session/lang_file.h"
#include "verify/reason_text.h"
#include "verify/receipt_check.h"
#include "verify/verify_page.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <regex>

namespace kasse {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are. A file that can't be opened reads as an empty string.
std::string ReadFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One receipt from a transcript, with the total as printed to compare the page against.
struct PrintedReceipt
{
    // The name of the transcript's folder, used to tell the receipts apart in failure messages.
    std::string name;
    std::string url;
    std::string total; // as the receipt prints it: "0,35"
};

// The receipts of the golden transcripts: the last "Summe" before each URL.
std::vector<PrintedReceipt> GoldenReceipts()
{
    std::vector<PrintedReceipt> receipts;
    // Captures the amount without its euro sign: "Summe    12,30€" gives "12,30". A minus sign is
    // part of the capture.
    const std::regex total("Summe +(-?[0-9]+,[0-9][0-9])\u20ac");
    // The listing order is unspecified, so receipts[0] may differ between machines, and tests that
    // use it must hold for whichever receipt comes first.
    for (const auto& entry : fs::directory_iterator(KASSE_GOLDEN_DATA)) {
        const std::string text = ReadFile(entry.path() / "transcript.txt");
        // Finds the first URL of the transcript. Folders without one, or without a readable
        // transcript, add no receipt.
        const std::size_t url = text.find("http://127.0.0.1:8470/verify.php?t1=");
        if (url == std::string::npos)
            continue;
        std::smatch found;
        // A named string, because the regex iterators point into it and would dangle over a
        // temporary.
        std::string before = text.substr(0, url);
        std::string last;
        // Each match overwrites the one before, so the total nearest to the URL remains: "1,00"
        // and then "0,35" leave "0,35". Without a match the total stays empty, which the test of
        // the totals rejects.
        for (auto it = std::sregex_iterator(before.begin(), before.end(), total);
             it != std::sregex_iterator(); ++it)
            last = (*it)[1];
        receipts.push_back(
            {entry.path().filename().string(), text.substr(url, text.find('\n', url) - url), last});
    }
    return receipts;
}

// The visible text of a page: no style sheet, no tags.
std::string Visible(const std::string& html)
{
    std::string text = html;
    const std::size_t style = text.find("<style>");
    // Erases up to the closing style tag; that tag itself goes with the others below. Tags become
    // spaces so that the words of neighbouring cells don't run together.
    if (style != std::string::npos)
        text.erase(style, text.find("</style>") - style);
    return std::regex_replace(text, std::regex("<[^>]*>"), " ");
}

// Words of the English page that have no place on the German one.
const char* const kEnglish[] = {"Valid",   "Invalid",  "receipt", "Receipt",     "signature", "Date ",
                                "Time ",   "Operator", "Total",   "Transaction", "element",   "Base64 text",
                                "request", "response", "module ", " the ",       " is no ",   "missing"};

TEST(VerifyPage, ShowsTheReceiptsTotalAndEveryAmountInEuros)
{
    const std::vector<PrintedReceipt> receipts = GoldenReceipts();
    // Without this floor, an empty list would skip the loop and the test would pass having checked
    // nothing.
    ASSERT_GE(receipts.size(), 10u);
    // An empty store is enough here: the receipt is still read without a certificate, and its
    // amounts can be shown.
    const CertificateStore none;
    for (const PrintedReceipt& r : receipts) {
        SCOPED_TRACE(r.name);
        ASSERT_FALSE(r.total.empty()) << "no Summe before the URL";
        const auto check = CheckVerifyUrl(r.url, none);
        ASSERT_TRUE(check) << check.error();
        const std::string german = VerifyPageHtml(check, PageLanguage::German);
        // The German page puts a no-break space and the euro sign after the amount, as in "0,35
        // €".
        EXPECT_NE(german.find("<tr class=\"total\"><td>Summe</td><td>" + r.total + "\u00a0\u20ac</td></tr>"),
                  std::string::npos)
            << german;
        std::string englishTotal = r.total;
        // The pattern that found the total requires a comma, so find() can't miss. "0,35" becomes
        // "0.35".
        englishTotal.replace(englishTotal.find(','), 1, ".");
        const std::string english = VerifyPageHtml(check, PageLanguage::English);
        // In English the minus sign goes before the euro sign: "-0.35" is expected as "-€0.35",
        // and "0.35" as "€0.35".
        EXPECT_NE(english.find("<td>Total</td><td>" +
                               (englishTotal[0] == '-' ? "-\u20ac" + englishTotal.substr(1)
                                                       : "\u20ac" + englishTotal) +
                               "</td>"),
                  std::string::npos)
            << english;
        // Every amount of a VAT row carries its euro sign.
        const std::regex amountRow("<tr><td>[A-F]  [ 0-9,]+ %</td><td>([^<]*)</td></tr>");
        // Counts the matched rows, since a pattern that no longer fits the page would otherwise
        // let the loop pass without one comparison.
        int rows = 0;
        for (auto it = std::sregex_iterator(german.begin(), german.end(), amountRow);
             it != std::sregex_iterator(); ++it, ++rows)
            EXPECT_NE((*it)[1].str().find("\u20ac"), std::string::npos) << (*it)[0];
        EXPECT_GT(rows, 0) << german;
        // The receipt's own words for its numbers.
        for (const char* word : {"<td>Transaktionsnr.</td>", "<td>ZEM-Kennung</td>", "<td>ZEM-Nummer</td>",
                                 "<td>Datum</td>", "<td>Uhrzeit</td>", "<td>Bediener</td>"})
            EXPECT_NE(german.find(word), std::string::npos) << word;
    }
}

// The words the page takes from the receipt are those of the register's language file.
TEST(VerifyPage, TakesTheReceiptsWordsAsTheLanguageFileHasThem)
{
    const auto german = LoadLangSection(KASSE_LANG_INI, "Deutsch");
    const auto english = LoadLangSection(KASSE_LANG_INI, "English");
    ASSERT_TRUE(german && english);
    // An empty word list would make the loop below check nothing.
    ASSERT_FALSE(ReceiptWords().empty());
    for (const ReceiptWord& w : ReceiptWords()) {
        // The language file's keys are the number followed by "txt", so number 12 is looked up as
        // "12txt".
        const std::string key = std::to_string(w.number) + "txt";
        // A missing key is compared as an empty string, so it is reported under its name instead
        // of at() throwing and ending the test.
        EXPECT_EQ(german->count(key) ? german->at(key) : "", w.german) << key;
        EXPECT_EQ(english->count(key) ? english->at(key) : "", w.english) << key;
    }
}

// The journal's lines of a sale in the books: quantities and amounts in the page's number form.
TEST(VerifyPage, ShowsTheBookedLinesInThePagesNumberForm)
{
    const std::vector<PrintedReceipt> receipts = GoldenReceipts();
    ASSERT_FALSE(receipts.empty());
    const auto check = CheckVerifyUrl(receipts[0].url, CertificateStore());
    ASSERT_TRUE(check) << check.error();
    // Filled in by hand, so the page can be tested without a journal behind it.
    BooksCheck books;
    books.verdict = BooksVerdict::InBooks;
    books.moduleKnown = true;
    // Amounts are whole cents, so 451 must appear as 4,51 or 4.51. Quantities are text with a
    // decimal point, which the German page has to turn into a comma; "2" reads the same in both
    // languages.
    books.items = {{"0.35", "kg", "goudajung", 451}, {"2", "stk", "vollmilch", 238}};
    const struct
    {
        PageLanguage language;
        const char* line;
    } cases[] = {
        {PageLanguage::German, "<td>0,35 kg goudajung</td><td>4,51\u00a0\u20ac</td>"},
        {PageLanguage::English, "<td>0.35 kg goudajung</td><td>\u20ac4.51</td>"},
    };
    for (const auto& c : cases) {
        const std::string page = VerifyPageHtml(check, c.language, &books);
        EXPECT_NE(page.find(c.line), std::string::npos) << page;
        EXPECT_NE(page.find("<td>2 stk vollmilch</td>"), std::string::npos) << page;
    }
}

// Every reason a malformed receipt can give reads in German on the German page: the ones
// named here, and whatever random damage to receipts of the register brings up.
TEST(VerifyPage, TellsEveryReasonOfAnUnreadableReceiptInGerman)
{
    const std::vector<PrintedReceipt> receipts = GoldenReceipts();
    ASSERT_FALSE(receipts.empty());
    const std::string good = receipts[0].url;
    const std::string t1 = good.substr(good.find("t1=") + 3);
    const Bytes payload = test::Base64Bytes(t1);
    // Applies one change to a copy of the good payload and encodes it again, so no case sees the
    // damage of another.
    const auto with = [&](const std::function<void(Bytes&)>& change) {
        Bytes p = payload;
        change(p);
        return UrlSafeBase64(p);
    };
    // Positions in Base64 text count from 1, bytes of an element from 0. In "AF==" the F stands
    // for 000101, of which one byte uses only the first two bits; an encoder leaves the other four
    // zero, hence the complaint about position 2. The module's response is the last 72 bytes:
    // cutting 72 removes it, and the byte 50 from the end is its byte 72 - 50 = 22.
    const struct
    {
        // Either a whole address or only the text of t1; the check accepts both forms.
        std::string input;
        const char* german; // a piece of the reason
    } cases[] = {
        {std::string(5000, 'A'), "Die Eingabe ist l\u00e4nger als 4096 Zeichen"},
        {"http://x/verify.php?t2=AAAA", "Die Adresse enth\u00e4lt keinen Wert t1"},
        {"http://x/verify.php?t1=", "Der Wert t1 ist leer"},
        {"AB%zz", "besch\u00e4digte %-Kodierung"},
        {"AAAAA", "Der Base64-Text hat 5 Zeichen, kein Vielfaches von vier"},
        {"AB!D", "an Stelle 3 ein Zeichen, das nicht hineingeh\u00f6rt"},
        {"AB=D", "an Stelle 4"},
        {"AF==", "endet nicht, wie ein Kodierer ihn beendet (Stelle 2)"},
        {t1.substr(0, 40), "braucht"},
        {with([](Bytes& p) { p.resize(p.size() - 72); }), "keine Antwort des Moduls (kein Element C4)"},
        {with([](Bytes& p) { p[0] = 0x42; }), "Anfrage: unbekanntes Element 42 an Byte 0"},
        {with([](Bytes& p) { p[4] = 0x13; }), "Anfrage: Element CD an Byte 0 ist kein Kalenderdatum"},
        {with([](Bytes& p) { p[0] = 0xCE; }), "Anfrage: Element CE an Byte 0 ist keine Uhrzeit"},
        {with([](Bytes& p) { p[0] = 0xC6; }), "ist kein Bedienername aus 1 bis 16 Zeichen"},
        {with([](Bytes& p) { p[p.size() - 50] = 0x2F; }),
         "Antwort des Moduls: unbekanntes Element 2F an Byte 22 (die Antwort des Moduls beginnt an Byte"},
    };
    const CertificateStore none;
    for (const auto& c : cases) {
        // Shortened so that the input of 5000 characters doesn't flood the failure message.
        SCOPED_TRACE(c.input.substr(0, 60));
        const auto check = CheckVerifyUrl(c.input, none);
        ASSERT_FALSE(check.ok());
        const std::string page = VerifyPageHtml(check, PageLanguage::German);
        EXPECT_NE(page.find(c.german), std::string::npos) << check.error() << "\n" << Visible(page);
        // Searches only the visible text, because tags and the style sheet may contain English
        // words on a German page too.
        for (const char* word : kEnglish)
            EXPECT_EQ(Visible(page).find(word), std::string::npos) << word << " in: " << check.error();
    }

    // Random damage: every reason that comes up is one the page can say in German.
    std::mt19937 random(4711);
    // Counts the inputs that were rejected, so the test can show at the end that the damage really
    // produced errors to translate.
    int malformed = 0;
    for (const PrintedReceipt& r : receipts) {
        const Bytes original = test::Base64Bytes(r.url.substr(r.url.find("t1=") + 3));
        for (int i = 0; i < 1500; ++i) {
            Bytes p = original;
            // One to three changes, as the remainder is 0, 1 or 2.
            const int changes = 1 + static_cast<int>(random() % 3);
            // Erasing or cutting can leave nothing, and a remainder by a size of zero would be
            // undefined, so the loop stops at an empty payload.
            for (int k = 0; k < changes && !p.empty(); ++k) {
                const std::size_t at = random() % p.size();
                // Overwrites a byte, removes one, or cuts the payload off at that position; a cut
                // at 0 empties it.
                switch (random() % 3) {
                case 0:
                    p[at] = static_cast<std::uint8_t>(random());
                    break;
                case 1:
                    p.erase(p.begin() + static_cast<long>(at));
                    break;
                default:
                    p.resize(at);
                    break;
                }
            }
            const auto check = CheckVerifyUrl(UrlSafeBase64(p), none);
            // Some damage leaves a readable receipt, such as a byte overwritten with its own
            // value. There is no reason to translate then.
            if (check)
                continue;
            ++malformed;
            // The untranslated reason is printed on failure, which names the wording that lacks a
            // German text.
            EXPECT_TRUE(GermanReason(check.error())) << check.error();
        }
    }
    EXPECT_GT(malformed, 1000);
}

TEST(VerifyPage, TheGermanPageOfAGoodAndATamperedReceiptIsGermanOnly)
{
    const std::vector<PrintedReceipt> receipts = GoldenReceipts();
    const CertificateStore none;
    for (const PrintedReceipt& r : receipts) {
        SCOPED_TRACE(r.name);
        // Not const, because the verdict is replaced below.
        auto check = CheckVerifyUrl(r.url, none);
        ASSERT_TRUE(check);
        for (const ReceiptVerdict verdict :
             {ReceiptVerdict::Valid, ReceiptVerdict::InvalidSignature, ReceiptVerdict::NoCertificate}) {
            // Sets each verdict by hand, so all three pages can be made from one receipt without a
            // certificate or a forged signature. The rest of the result stays as it was read.
            check.value().verdict = verdict;
            const std::string page = Visible(VerifyPageHtml(check, PageLanguage::German));
            for (const char* word : kEnglish)
                EXPECT_EQ(page.find(word), std::string::npos) << word << "\n" << page;
        }
    }
}

} // namespace
} // namespace kasse
