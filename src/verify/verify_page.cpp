/*
 * Builds whole HTML pages, in German or English, for a checked receipt, an unreadable one or a
 * refused request. PreferredLanguage picks the language from the browser's header; VerifyPageHtml
 * then joins the verdict banner, the optional books block and the receipt block, and Page wraps
 * them with the built-in style. Text is escaped once, where it enters the markup: in Banner, in
 * Rows::Add, in Page for the title, or by a direct HtmlEscape. Page inserts its body as it stands,
 * so whatever builds a body must have escaped it already. Apart from constant tables nothing is
 * kept between calls.
 */
#include "verify_page.h"

#include "core/json_writer.h"
#include "core/numbers.h"
#include "core/utf8_scan.h"
#include "reason_text.h"
#include "verify_output.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>

namespace kasse {

namespace {

// Returns one of the two pointers it was given, not a copy, so both must outlive the use of the
// result. The callers here pass string literals or the table's own words.
const char* Say(PageLanguage language, const char* german, const char* english)
{
    return language == PageLanguage::German ? german : english;
}

// The whole look lives here: the page must not load anything.
constexpr const char* kStyle = R"(
*{box-sizing:border-box}
body{margin:0;background:#eef0f3;color:#1f2933;font:16px/1.5 "DejaVu Sans","Liberation Sans",system-ui,sans-serif}
main{max-width:560px;margin:0 auto;padding:40px 20px}
h1{margin:0 0 20px;font-size:15px;font-weight:600;letter-spacing:.08em;text-transform:uppercase;color:#52606d}
.verdict{border-radius:10px;padding:18px 22px;color:#fff;margin-bottom:28px;box-shadow:0 1px 3px rgba(0,0,0,.18)}
.verdict strong{display:block;font-size:26px;line-height:1.25}
.verdict span{display:block;margin-top:6px;font-size:15px;opacity:.95}
.valid{background:#1e7e34}
.invalid{background:#c0262d}
.unchecked{background:#66717d}
.receipt{max-width:380px;margin:0 auto;background:#fff;padding:18px 22px 20px;box-shadow:0 1px 4px rgba(0,0,0,.16);font:14px/1.6 "DejaVu Sans Mono","Liberation Mono",monospace}
.receipt h2{margin:0 0 10px;font-size:14px;font-weight:700;text-align:center;letter-spacing:.05em}
.receipt table{width:100%;border-collapse:collapse}
.receipt td{padding:0;vertical-align:top;white-space:pre}
.receipt td+td{text-align:right;padding-left:12px;white-space:normal;overflow-wrap:anywhere}
.receipt tr.head td{color:#616e7c}
.receipt tr.total td{font-weight:700}
.receipt tr.rule td{height:14px;background:repeating-linear-gradient(90deg,#9aa5b1 0 4px,transparent 4px 7px) center/100% 1px no-repeat}
.note{max-width:380px;margin:14px auto 0;font-size:12px;color:#616e7c;overflow-wrap:anywhere}
.books{margin-top:-12px}
.booked{margin-bottom:28px}
.detail{margin-top:8px;font:13px/1.5 "DejaVu Sans Mono","Liberation Mono",monospace;color:#3e4c59;overflow-wrap:anywhere}
)";

// The title is escaped here, but the body is not, because it is markup already. Plain text passed
// as body would be read as HTML.
std::string Page(PageLanguage language, const std::string& title, const std::string& body)
{
    std::string out = "<!DOCTYPE html>\n<html lang=\"";
    out += Say(language, "de", "en");
    out += "\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<meta name=\"referrer\" content=\"no-referrer\">\n<title>";
    out += HtmlEscape(title);
    out += "</title>\n<style>";
    out += kStyle;
    out += "</style>\n</head>\n<body>\n<main>\n<h1>";
    out += Say(language, "Belegpr\u00fcfung", "Receipt check");
    out += "</h1>\n";
    out += body;
    out += "</main>\n</body>\n</html>\n";
    return out;
}

// The headline and the explanation are escaped here, so callers pass plain text; escaping before
// the call would show a name with "&" as "&amp;". The kind goes into the class attribute unescaped
// and must be a fixed word of the style sheet. It may hold two classes, as "valid books" does for
// a banner that moves closer to the one above.
std::string Banner(const char* kind, const std::string& headline, const std::string& explanation)
{
    return std::string("<div class=\"verdict ") + kind + "\"><strong>" + HtmlEscape(headline) +
           "</strong><span>" + HtmlEscape(explanation) + "</span></div>\n";
}

// The first number is the key that Word looks for; the order of the entries has no meaning. A
// number used in a call to Word must stand here, or its label stays empty.
constexpr ReceiptWord kReceiptWords[] = {
    {2, "Netto", "Net"},
    {4, "UStS", "VAT"},
    {5, "Brutto", "Gross"},
    {10, "Summe", "Total"},
    {25, "Datum", "Date"},
    {26, "Uhrzeit", "Time"},
    {27, "Bediener", "Operator"},
    {29, "zzgl. USt", "plus VAT"},
    {30, "Training", "Training"},
    {42, "ZEM-Kennung", "ZEM id"},
    {43, "ZEM-Nummer", "ZEM number"},
    {46, "Transaktionsnr.", "Transaction no."},
    {82, "Lieferschein", "Delivery note"},
};

} // namespace

// This function must be visible outside, so the unnamed namespace is closed before it and opened
// again after it. The span points at the constant table, which lives as long as the program, and
// stays valid for any caller.
std::span<const ReceiptWord> ReceiptWords()
{
    return kReceiptWords;
}

namespace {

// Searches the table from the front, which is enough for so few entries. An unknown number gives
// an empty string and not null, since the callers build std::string from the result.
const char* Word(int number, PageLanguage language)
{
    for (const ReceiptWord& w : kReceiptWords) {
        if (w.number == number)
            return Say(language, w.german, w.english);
    }
    return "";
}

// Takes the dotted text of AmountText and gives it each language's form: -5 cents become "-0,05 €"
// in German and "-€0.05" in English, with the minus before the currency sign. AmountText writes no
// thousands separators, so the one dot is the decimal point. The no-break space keeps number and
// sign on one line.
std::string Amount(std::int64_t cents, PageLanguage language)
{
    std::string text = AmountText(cents);
    if (language == PageLanguage::German) {
        std::replace(text.begin(), text.end(), '.', ',');
        return text + "\u00a0\u20ac";
    }
    return text[0] == '-' ? "-\u20ac" + text.substr(1) : "\u20ac" + text;
}

std::string Rate(const Bytes& packedRate, PageLanguage language)
{
    std::string text = RateText(packedRate);
    // The final percent sign is the only mark of a real rate. Without this test the English words
    // "no rate" would end up on a German page.
    if (text.empty() || text.back() != '%')
        return Say(language, "ohne Satz", "no rate");
    if (language == PageLanguage::German)
        std::replace(text.begin(), text.end(), '.', ',');
    return text;
}

bool AllDigits(const std::string& text)
{
    // An empty string passes too, so a caller that needs digits has to check the length itself, as
    // Date does.
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string Date(const std::string& yyyymmdd, PageLanguage language)
{
    // The eight digits are cut as day from position 6, month from 4 and year from 0. A value of
    // another length or with other characters is not cut up but goes to DateDisplay, which also
    // serves English. The length is tested first, so that substr cannot start past the end.
    if (language == PageLanguage::German && yyyymmdd.size() == 8 && AllDigits(yyyymmdd))
        return yyyymmdd.substr(6, 2) + "." + yyyymmdd.substr(4, 2) + "." + yyyymmdd.substr(0, 4);
    return FromJournalText(DateDisplay(yyyymmdd));
}

std::string Markers(const TransactionRequestFields& sale, PageLanguage language)
{
    // The same three flags as in the text output, but named with the receipt's words in the page's
    // language. The result is plain text that Rows::Add escapes later.
    std::string text;
    const auto add = [&text](bool on, const char* name) {
        if (on)
            text += (text.empty() ? "" : ", ") + std::string(name);
    };
    add(sale.vatAddon, Word(29, language));
    add(sale.training, Word(30, language));
    add(sale.deliveryNote, Word(82, language));
    return text.empty() ? Say(language, "keine", "none") : text;
}

// Returns plain, unescaped text. It is meant for sentences that go through Banner, which does the
// escaping.
std::string ModuleName(const TransactionResponseFields& module)
{
    return FromJournalText(module.tpId) + " " + std::to_string(module.tpIdNo);
}

// Label and value rows in groups, a dashed line between two groups.
class Rows
{
public:
    // Call it between two groups of rows. It draws nothing while there are no rows, so a table
    // cannot start with a line, but a call after the last group would leave a line at the end.
    void Group()
    {
        if (!m_html.empty())
            m_html += "<tr class=\"rule\"><td colspan=\"2\"></td></tr>\n";
    }
    // Label and value are escaped here and must come in as plain text. The kind becomes a class of
    // the row, unescaped, so it must be a fixed word from the style sheet such as "head", "total"
    // or "rule"; null leaves the row without a class.
    void Add(const std::string& label, const std::string& value, const char* kind = nullptr)
    {
        m_html += kind ? std::string("<tr class=\"") + kind + "\">" : std::string("<tr>");
        m_html += "<td>" + HtmlEscape(label) + "</td><td>" + HtmlEscape(value) + "</td></tr>\n";
    }
    const std::string& Html() const { return m_html; }

private:
    std::string m_html;
};

std::string ReceiptBlock(const ReceiptCheck& c, PageLanguage language)
{
    const TransactionRequestFields& sale = c.sale;
    Rows rows;
    rows.Add(Word(25, language), Date(sale.date, language));
    rows.Add(Word(26, language), FromJournalText(TimeDisplay(sale.time)));
    rows.Add(Word(27, language),
             sale.operatorId ? FromJournalText(*sale.operatorId) : Say(language, "keiner", "none"));
    rows.Add(Say(language, "Kennzeichen", "Markers"), Markers(sale, language));
    // Starts the group of amounts; the dashed line is drawn now, after the rows above it are in
    // place.
    rows.Group();
    // The turnovers are what the receipt's lines add up to: net prices where VAT is added.
    rows.Add(Word(4, language), Word(sale.vatAddon ? 2 : 5, language), "head");
    // As in the text output, the total is the sum of the container turnovers alone. Third-party,
    // agency and delivery note amounts get rows of their own without changing it.
    std::int64_t total = 0;
    for (const VatContainerFields& v : sale.containers) {
        std::string rate = Rate(v.rate, language);
        // Right-aligned under each other: "19,00 %" and " 7,00 %".
        if (rate.size() < 7)
            rate.insert(0, 7 - rate.size(), ' ');
        // The receipt names a container by its letter: A for the first.
        rows.Add(std::string(1, static_cast<char>('A' + v.number - 1)) + "  " + rate,
                 Amount(v.turnover, language));
        // The two leading spaces indent the row under its container. They survive in the browser
        // because the style sets white-space:pre on the first column.
        if (v.thirdParty)
            rows.Add(Say(language, "  davon Dritte", "  third party"), Amount(*v.thirdParty, language));
        total += v.turnover;
    }
    // These rows appear only when the receipt carries the value. A value of zero that is present
    // is still shown, since the test asks for presence and not for the amount.
    if (sale.agencyTotal)
        rows.Add(Say(language, "Agenturums\u00e4tze", "Agency sales"), Amount(*sale.agencyTotal, language));
    if (sale.deliveryNoteTotal)
        rows.Add(Say(language, "Lieferscheine", "Delivery notes"), Amount(*sale.deliveryNoteTotal, language));
    rows.Add(Word(10, language), Amount(total, language), "total");
    rows.Group();
    rows.Add(Word(42, language), FromJournalText(c.module.tpId));
    rows.Add(Word(43, language), std::to_string(c.module.tpIdNo));
    rows.Add(Word(46, language), std::to_string(c.module.seqNo));

    std::string html = "<div class=\"receipt\">\n<h2>";
    html += Say(language, "Angaben des Belegs", "As the receipt states");
    html += "</h2>\n<table>\n" + rows.Html() + "</table>\n</div>\n";

    html += "<p class=\"note\">";
    html += Say(language, "Pr\u00fcfwert der Posten (SHA-1)", "Item digest (SHA-1)");
    html += "<br>" + HtmlEscape(BytesToHex(sale.digest));
    // A fingerprint can be present without a valid signature, so the words follow the verdict: a
    // certificate that did not verify the receipt is only said to have been tried.
    if (!c.certificateFingerprint.empty()) {
        html += "<br>";
        html += c.verdict == ReceiptVerdict::Valid
                    ? Say(language, "Gepr\u00fcft mit Zertifikat ", "Checked with certificate ")
                    : Say(language, "Versucht mit Zertifikat ", "Tried with certificate ");
        html += HtmlEscape(FromJournalText(c.certificateFingerprint));
    }
    html += "</p>\n";
    return html;
}

std::string VerdictBanner(const ReceiptCheck& c, PageLanguage language)
{
    // Module name and number are put into the sentences as plain text, because Banner escapes the
    // whole sentence.
    const std::string module = ModuleName(c.module);
    const std::string seqNo = std::to_string(c.module.seqNo);
    const bool german = language == PageLanguage::German;
    switch (c.verdict) {
    case ReceiptVerdict::Valid:
        return Banner(
            "valid", german ? "Beleg g\u00fcltig" : "Valid receipt",
            german ? "Die Signatur von Beleg " + seqNo + " des Sicherheitsmoduls " + module + " ist echt."
                   : "The signature of sale " + seqNo + " of security module " + module + " verifies.");
    case ReceiptVerdict::InvalidSignature:
        // The mismatch of the module's digest is the more exact finding and therefore comes before
        // the general sentence about a changed receipt or another signer. Both use the same
        // headline and colour.
        if (c.debugHashMismatch)
            return Banner("invalid", german ? "Beleg ung\u00fcltig" : "Invalid receipt",
                          german ? "Der Pr\u00fcfwert des Moduls (9A) passt nicht zu den signierten Daten."
                                 : "The module's digest (9A) does not match the signed data.");
        return Banner("invalid", german ? "Beleg ung\u00fcltig" : "Invalid receipt",
                      german
                          ? "Die Signatur passt nicht zu den Angaben: Der Beleg wurde ver\u00e4ndert oder "
                            "nicht vom Sicherheitsmodul " +
                                module + " signiert."
                          : "The signature does not match the data: the receipt was changed or not signed by "
                            "security module " +
                                module + ".");
    case ReceiptVerdict::NoCertificate:
        // NoCertificate gets the grey banner after the switch. Grey and not red matters here: the
        // signature has not been found wrong, it just could not be checked.
        break;
    }
    return Banner("unchecked", german ? "Nicht gepr\u00fcft" : "Not checked",
                  german ? "F\u00fcr das Sicherheitsmodul " + module + " liegt kein Zertifikat vor."
                         : "No certificate is known for security module " + module + ".");
}

// The archive's word: a banner of its own, the numbers around the sale, and the items
// as the handed-in journal holds them.
std::string BooksBlock(const BooksCheck& b, bool signatureValid, PageLanguage language)
{
    const bool german = language == PageLanguage::German;
    const std::string sale = std::to_string(b.seqNo);
    // File and record are used only by the verdicts that found a record: InBooks, Different and
    // Altered. The other sentences leave them out.
    const std::string where =
        FromFileName(b.file) + (german ? ", Satz " : ", record ") + std::to_string(b.record);
    std::string headline;
    std::string explanation;
    if (b.verdict == BooksVerdict::InBooks) {
        headline = german ? "In den B\u00fcchern" : "In the books";
        explanation = german ? "Verkauf " + sale + " steht im eingereichten Journal " + where + "."
                             : "Sale " + sale + " is in the handed-in journal " + where + ".";
    } else {
        // Only the headline depends on the signature; the explanation below it depends on what the
        // journals hold. The sequence of tests is that of BooksHeadline, so a new verdict has to
        // be added in both places for page and text to agree.
        headline = signatureValid
                       ? (german ? "Signiert, aber nicht in den B\u00fcchern" : "Signed but not in the books")
                       : (german ? "Nicht in den B\u00fcchern" : "Not in the books");
        if (b.verdict == BooksVerdict::Different)
            explanation = german ? "Die eingereichten Journale f\u00fchren Verkauf " + sale +
                                       " mit einer anderen Signatur (" + where + ")."
                                 : "The handed-in journals hold sale " + sale + " with another signature (" +
                                       where + ").";
        else if (b.verdict == BooksVerdict::Altered)
            explanation =
                german ? "Die eingereichten Journale f\u00fchren Verkauf " + sale +
                             " mit dieser Signatur, aber nicht mit den Daten dieses Belegs (" + where + ")."
                       : "The handed-in journals hold sale " + sale +
                             " with this signature, but not with this receipt's data (" + where + ").";
        else if (!b.moduleKnown)
            explanation = german ? "Von diesem Sicherheitsmodul wurde kein Journal eingereicht."
                                 : "No journal of this security module was handed in.";
        else
            explanation = german ? "Verkauf " + sale + " fehlt in den eingereichten Journalen."
                                 : "Sale " + sale + " is missing from the handed-in journals.";
    }
    // Two classes go in at once: the first sets the colour, "books" the smaller distance to the
    // signature's banner above. Every verdict other than InBooks is shown in red, even when the
    // signature itself is valid.
    std::string html =
        Banner(b.verdict == BooksVerdict::InBooks ? "valid books" : "invalid books", headline, explanation);
    // BooksGapText returns an empty string when no journal of the module is known, and then the
    // paragraph is left out. The text comes back unescaped and is escaped here.
    if (const std::string gaps = BooksGapText(b, german); !gaps.empty())
        html += "<p class=\"note gaps\">" + HtmlEscape(gaps) + "</p>\n";
    if (!b.items.empty()) {
        html += "<div class=\"receipt booked\"><h2>";
        html += german ? "Im Journal" : "In the journal";
        html += "</h2>\n<table>\n";
        for (const BookedItem& item : b.items) {
            // The item list writes "0.35"; the German page writes its numbers "0,35".
            std::string quantity = item.quantity;
            // The comma is put into the quantity before unit and name are joined to it. Replacing
            // dots in the joined text would also change those in an item's name.
            if (german)
                std::replace(quantity.begin(), quantity.end(), '.', ',');
            html += "<tr><td>" + HtmlEscape(FromJournalText(quantity + " " + item.unit + " " + item.name)) +
                    "</td><td>" + HtmlEscape(Amount(item.cents, language)) + "</td></tr>\n";
        }
        html += "</table>\n</div>\n";
    }
    return html;
}

// Removes blanks and tabs everywhere, not just at the ends, so that "de ; q=0.8" and "de;q=0.8"
// read alike and the later searches need not skip blanks.
std::string Unspaced(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        if (c != ' ' && c != '\t')
            out += c;
    }
    return out;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    // The sizes are compared first because std::equal takes its length from a alone and would read
    // past the end of a shorter b. The casts are needed as std::tolower is undefined for negative
    // char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The q of "q=0.8;..." in thousandths, so that "0.8" and "0.80" rank alike; 1000 when the
// parameters name none, 0 when the value is unreadable.
int Quality(std::string_view parameters)
{
    std::size_t at = 0;
    // At each pass "at" stands on the first character of a parameter. Only there is "q=" looked
    // for, so a parameter such as "eq=5" does not match; otherwise the search moves on behind the
    // next semicolon. With "level=1;q=0.5" the second pass finds the q.
    while (at < parameters.size() && parameters.substr(at, 2) != "q=" && parameters.substr(at, 2) != "Q=") {
        at = parameters.find(';', at);
        if (at == std::string_view::npos)
            return 1000;
        ++at;
    }
    // Reached with no parameters at all, as in "de;", or after a closing semicolon. No q was
    // named, so the full rank applies.
    if (at >= parameters.size())
        return 1000;
    std::string_view value = parameters.substr(at + 2);
    value = value.substr(0, value.find(';'));
    if (value.empty() || (value[0] != '0' && value[0] != '1'))
        return 0;
    // The first digit counts 1000, the following ones 100, 10 and 1: "0.85" gives 0 + 800 + 50 =
    // 850. After three decimals the scale is 0 and further characters are not looked at.
    int q = (value[0] - '0') * 1000;
    if (value.size() > 1 && value[1] == '.') {
        int scale = 100;
        for (std::size_t i = 2; i < value.size() && scale > 0; ++i, scale /= 10) {
            if (value[i] < '0' || value[i] > '9')
                return 0;
            q += (value[i] - '0') * scale;
        }
    } else if (value.size() > 1) {
        // A second character other than a dot, as in "10", makes the value unreadable.
        return 0;
    }
    // "1.5" adds up to 1500 and is cut to 1000, so that no entry can outrank one without a q.
    return std::min(q, 1000);
}

} // namespace

PageLanguage PreferredLanguage(std::string_view acceptLanguage)
{
    // A rank of -1 means the language was not named. That is lower than an explicit 0, so even an
    // entry with q=0 is recorded, and the comparisons below need no separate flag.
    struct Best
    {
        int q = -1;
        std::size_t index = 0;
    };
    Best german;
    Best english;
    std::size_t index = 0;
    // The loop runs once even for an empty header, whose single empty entry matches no language.
    // At the last entry, end is the size and start becomes size + 1, which ends the loop. The
    // index counts in the loop header, so it also advances when an entry is skipped.
    for (std::size_t start = 0; start <= acceptLanguage.size(); ++index) {
        std::size_t end = acceptLanguage.find(',', start);
        if (end == std::string_view::npos)
            end = acceptLanguage.size();
        const std::string entry = Unspaced(acceptLanguage.substr(start, end - start));
        start = end + 1;

        const std::size_t semicolon = entry.find(';');
        // The tag ends at the first dash or semicolon: "de-AT;q=0.9" gives "de". Taking the
        // smaller of the two positions keeps a dash inside the parameters from counting, and when
        // neither is found the whole entry is the tag.
        const std::string tag = entry.substr(0, std::min(entry.find('-'), semicolon));
        Best* best = EqualsIgnoringCase(tag, "de")   ? &german
                     : EqualsIgnoringCase(tag, "en") ? &english
                                                     : nullptr;
        if (!best)
            continue;
        const int q = semicolon == std::string::npos ? 1000 : Quality(entry.substr(semicolon + 1));
        // Strictly greater keeps the earlier of two entries with the same rank, and with it the
        // earlier index that decides a tie below.
        if (q > best->q)
            *best = {q, index};
    }
    // German must be named with a rank above 0; a missing header, other languages alone or
    // "de;q=0" give English. For "de;q=0.8,en;q=0.8" the ranks are equal and German wins by its
    // index 0 against 1, while "en,de;q=0.9" gives English by 1000 against 900.
    if (german.q <= 0)
        return PageLanguage::English;
    if (german.q > english.q || (german.q == english.q && german.index < english.index))
        return PageLanguage::German;
    return PageLanguage::English;
}

std::string HtmlEscape(std::string_view utf8)
{
    // Goes through the input once and writes to a separate string, so the "&" of an entity just
    // written is not escaped again. A second call on the result would do so; text must pass
    // through here exactly once. Both kinds of quotes are covered, which makes the result fit for
    // attribute values too. The loop needs a length of at least 1 from Utf8CharAt, also for
    // invalid bytes.
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t pos = 0; pos < utf8.size();) {
        const Utf8Char c = Utf8CharAt(utf8, pos);
        if (!c.valid)
            out += kReplacementCharacter;
        else if (c.codePoint == '&')
            out += "&amp;";
        else if (c.codePoint == '<')
            out += "&lt;";
        else if (c.codePoint == '>')
            out += "&gt;";
        else if (c.codePoint == '"')
            out += "&quot;";
        else if (c.codePoint == '\'')
            out += "&#39;";
        else if (IsControlCharacter(c.codePoint))
            out += ControlEscape(c.codePoint); // seen, not obeyed or dropped by the browser
        else
            out += utf8.substr(pos, c.length);
        pos += c.length;
    }
    return out;
}

int VerifyHttpStatus(const Result<ReceiptCheck>& check)
{
    // The status tells only whether the receipt could be read. An invalid signature or a missing
    // certificate is still an answered request with 200; callers must read the verdict itself from
    // the page or the JSON.
    return check ? 200 : 400;
}

std::string VerifyPageHtml(const Result<ReceiptCheck>& check, PageLanguage language, const BooksCheck* books)
{
    const bool german = language == PageLanguage::German;
    // An unreadable receipt has neither sale nor module, so the page ends here with the reason
    // alone, and a books check is not looked at even if one was passed.
    if (!check) {
        std::string body = Banner("unchecked", german ? "Beleg nicht lesbar" : "Unreadable receipt",
                                  german ? "Der Wert t1 der Adresse fehlt, ist zu lang oder besch\u00e4digt."
                                         : "The t1 value of the address is missing, too long or damaged.");
        const std::string reason = FromJournalText(check.error());
        // A reason of no known phrase is not shown in English on a German page.
        std::string detail = reason;
        if (german) {
            // GermanReason gets the reason before any HTML escaping, as escaped characters could
            // keep a known phrase from matching. When it has no translation, a general German
            // sentence stands in.
            const std::optional<std::string> translated = GermanReason(reason);
            detail = translated ? *translated : "Die Daten des Belegs lassen sich nicht lesen.";
        }
        body += "<p class=\"detail\">" + HtmlEscape(detail) + "</p>\n";
        return Page(language, german ? "Beleg nicht lesbar" : "Unreadable receipt", body);
    }
    const ReceiptCheck& c = *check;
    // The title goes to the browser tab and repeats the headline of VerdictBanner. The words stand
    // in both places, so a change to one needs the other.
    const char* title = c.verdict == ReceiptVerdict::Valid
                            ? Say(language, "Beleg g\u00fcltig", "Valid receipt")
                        : c.verdict == ReceiptVerdict::InvalidSignature
                            ? Say(language, "Beleg ung\u00fcltig", "Invalid receipt")
                            : Say(language, "Nicht gepr\u00fcft", "Not checked");
    std::string body = VerdictBanner(c, language);
    // The books banner goes directly under the signature's verdict, where its style expects it,
    // and before the receipt's data. Without a books check the page holds only verdict and
    // receipt.
    if (books)
        body += BooksBlock(*books, c.verdict == ReceiptVerdict::Valid, language);
    return Page(language, title, body + ReceiptBlock(c, language));
}

std::string ErrorPageHtml(int status, PageLanguage language)
{
    const bool german = language == PageLanguage::German;
    std::string headline;
    std::string explanation;
    // Each case sets only the two texts; the page is built once after the switch, with the
    // headline as title and in the banner. Sending the status itself is left to the caller. Limits
    // named in the sentences, such as 4096 characters and 64 MiB, are plain words here, so a
    // changed limit must be changed in both languages by hand.
    switch (status) {
    case 400:
        headline = german ? "Ung\u00fcltige Anfrage" : "Bad request";
        explanation = german
                          ? "Die Anfrage ist zu lang oder nicht lesbar; eine Belegadresse ist h\u00f6chstens "
                            "4096 Zeichen lang."
                          : "The request is too long or unreadable; a receipt's address is at most 4096 "
                            "characters long.";
        break;
    case 401:
        headline = german ? "Anmeldung n\u00f6tig" : "Sign-in needed";
        explanation = german
                          ? "Die B\u00fccher zeigt dieser Server nur mit dem Schl\u00fcssel des Pr\u00fcfers."
                          : "This server shows the books only with the auditor's token.";
        break;
    case 403:
        headline = german ? "Nicht freigegeben" : "Not shared";
        explanation = german ? "Dieser Server zeigt keine B\u00fccher: Ihm wurde kein Schl\u00fcssel des "
                               "Pr\u00fcfers gegeben."
                             : "This server shows no books: it was given no auditor's token.";
        break;
    // A missing length and a body that is too large share one text, which names both conditions.
    case 411:
    case 413:
        headline = german ? "Nicht angenommen" : "Not taken";
        explanation = german ? "Eine Einreichung braucht ihre L\u00e4nge vorab und h\u00f6chstens 64 MiB."
                             : "A hand-in must give its length first and be at most 64 MiB.";
        break;
    case 503:
        headline = german ? "Server wird beendet" : "Server stopping";
        explanation = german ? "Der Server wird gerade beendet; bitte sp\u00e4ter erneut versuchen."
                             : "The server is stopping; please try again later.";
        break;
    case 404:
        headline = german ? "Nicht gefunden" : "Not found";
        explanation = german ? "Hier gibt es nur die Belegpr\u00fcfung: /verify.php?t1=\u2026"
                             : "This server only checks receipts: /verify.php?t1=\u2026";
        break;
    case 405:
        headline = german ? "Methode nicht erlaubt" : "Method not allowed";
        explanation = german ? "Belege werden mit GET gepr\u00fcft." : "Receipts are checked with GET.";
        break;
    // A status without a text of its own still gets a full page: 500 gives "Error 500", or "Fehler
    // 500" in German.
    default:
        headline = (german ? "Fehler " : "Error ") + std::to_string(status);
        explanation = german ? "Die Anfrage wurde nicht bearbeitet." : "The request was not served.";
        break;
    }
    return Page(language, headline, Banner("unchecked", headline, explanation));
}

} // namespace kasse
