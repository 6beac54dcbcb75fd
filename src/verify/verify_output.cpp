/*
 * Turns the results of a receipt check, a books check and a journal audit into exit codes,
 * terminal text and JSON. ReceiptText and ReceiptJson build on the same Verdict, BooksHeadline and
 * BooksGapText, so a change to one of those sentences shows in both formats. The text side masks
 * verdicts, names and messages with TerminalSafe before it adds line breaks; the JSON side hands
 * them to JsonWriter unmasked. A failed Result has no check to read, so its error is dealt with
 * first. The functions share no state: each builds its answer in local variables.
 */
#include "verify_output.h"

#include "core/json_writer.h"
#include "core/numbers.h"
#include "core/utf8_scan.h"
#include "protocol/packed_decimal.h"

#include <cstdio>

namespace kasse {

namespace {

// UTF-8, converted from the receipt's Windows-1252 here and nowhere else.
std::string ModuleText(const TransactionResponseFields& module)
{
    return FromJournalText(module.tpId) + " " + std::to_string(module.tpIdNo);
}

// UTF-8 with control characters as they are: each output shows them its own way.
std::string Verdict(const ReceiptCheck& check)
{
    const std::string sale =
        "sale " + std::to_string(check.module.seqNo) + " of module " + ModuleText(check.module);
    // There is no default label, so a compiler can warn when a new verdict is not handled here.
    // NoCertificate leaves the switch and reaches the last return, which also gives a value
    // outside the enumeration an answer.
    switch (check.verdict) {
    case ReceiptVerdict::Valid:
        return "VALID: the signature of " + sale + " verifies";
    case ReceiptVerdict::InvalidSignature:
        // The digest mismatch is asked first because it is the more exact reason; the count of
        // certificates tried is told only when the digest gave no cause.
        if (check.debugHashMismatch)
            return "INVALID: the module's digest (9A) does not match the signed data of " + sale;
        return "INVALID: the signature of " + sale + " does not verify (" +
               std::to_string(check.certificatesTried) +
               (check.certificatesTried == 1 ? " certificate" : " certificates") + " tried)";
    case ReceiptVerdict::NoCertificate:
        break;
    }
    return "NOT CHECKED: no certificate for module " + ModuleText(check.module) +
           " (give one with --cert, --certs or --journal)";
}

// Collects the flags that are set, in a fixed order and parted by commas: a training sale with VAT
// added reads "plus VAT, Training". With no flag set the answer is "none", so the line never has
// an empty value.
std::string Markers(const TransactionRequestFields& sale)
{
    std::string text;
    const auto add = [&text](bool on, const char* name) {
        if (on)
            text += (text.empty() ? "" : ", ") + std::string(name);
    };
    add(sale.vatAddon, "plus VAT");
    add(sale.training, "Training");
    add(sale.deliveryNote, "Delivery note");
    return text.empty() ? "none" : text;
}

// The labels are the receipt's own words, as its English text has them.
void Line(std::string& out, const std::string& label, const std::string& value)
{
    // Values start in column 17. "Transaction no." has 15 characters and gets two spaces; a label
    // of 17 or more still gets one, so that it never runs into its value. The subtraction is done
    // only for shorter labels, because an unsigned difference would wrap. The width counts bytes,
    // which equals columns only while labels are ASCII.
    constexpr std::size_t kColumn = 17;
    out += label;
    out.append(label.size() < kColumn ? kColumn - label.size() : 1, ' ');
    out += value;
    out += '\n';
}

const char* SeverityText(Severity severity)
{
    return severity == Severity::Error ? "error" : "notice";
}

} // namespace

std::string AmountText(std::int64_t cents)
{
    // The sign is taken off in unsigned arithmetic, because negating the smallest 64-bit value as
    // a signed number would overflow. For -5 the magnitude is 5, which gives "-0.05"; the sign is
    // written separately, since 0 whole units could not carry it.
    const std::uint64_t magnitude =
        cents < 0 ? 0 - static_cast<std::uint64_t>(cents) : static_cast<std::uint64_t>(cents);
    char text[32];
    std::snprintf(text, sizeof text, "%s%llu.%02llu", cents < 0 ? "-" : "",
                  static_cast<unsigned long long>(magnitude / 100),
                  static_cast<unsigned long long>(magnitude % 100));
    return text;
}

std::string RateText(const Bytes& packedRate)
{
    // The digits are read as hundredths of a percent: packed 07 00 gives "0700", then 700, then
    // "7.00 %". An empty field is tested as well as a failed parse, because std::stoul throws on a
    // string without digits. Callers tell a rate from "no rate" by the final percent sign, so both
    // texts must keep their endings.
    const auto digits = ParseBcdDigits(packedRate);
    if (packedRate.empty() || !digits)
        return "no rate";
    const unsigned long hundredths = std::stoul(*digits);
    char text[32];
    std::snprintf(text, sizeof text, "%lu.%02lu %%", hundredths / 100, hundredths % 100);
    return text;
}

std::string TerminalSafe(std::string text)
{
    std::string out;
    out.reserve(text.size());
    // Walks character by character, not byte by byte, so that a valid multi-byte character is
    // copied whole. The step at the end of the loop relies on Utf8CharAt giving a length of at
    // least 1 for invalid bytes too; a length of 0 would loop forever.
    for (std::size_t pos = 0; pos < text.size();) {
        const Utf8Char c = Utf8CharAt(text, pos);
        if (!c.valid || IsControlCharacter(c.codePoint))
            out += '?';
        else
            out.append(text, pos, c.length);
        pos += c.length;
    }
    return out;
}

int ReceiptExitCode(const Result<ReceiptCheck>& check)
{
    // The failed Result is answered before the verdict is read, since there is no check behind it.
    // It shares the value 2 with NoCertificate: in both cases nothing was said about the
    // signature.
    if (!check)
        return 2;
    switch (check->verdict) {
    case ReceiptVerdict::Valid:
        return 0;
    case ReceiptVerdict::InvalidSignature:
        return 1;
    case ReceiptVerdict::NoCertificate:
        break;
    }
    return 2;
}

std::string MissingRange(std::int64_t from, std::int64_t to)
{
    // Both ends are included: 5 and 8 give "5 to 8", 5 and 5 give "5". When from lies past to
    // nothing is missing, and the empty string tells the caller so.
    if (from > to)
        return {};
    return from == to ? std::to_string(from) : std::to_string(from) + " to " + std::to_string(to);
}

const char* BooksCode(const BooksCheck& books, bool signatureValid)
{
    // Missing, Different and Altered share one code here, told apart only by the signature. A
    // program that needs to know which of them it was finds it in the headline, not in the code.
    if (books.verdict == BooksVerdict::InBooks)
        return "in-books";
    return signatureValid ? "signed-not-in-books" : "not-in-books";
}

std::string BooksHeadline(const BooksCheck& b, bool signatureValid)
{
    // The order of the tests matters. Different and Altered name the record that was found, so
    // they come before the answers for a sale that was not found, and an unknown module is asked
    // before the plain "missing", which would otherwise suggest that journals of this module had
    // been searched.
    const std::string sale = "sale " + std::to_string(b.seqNo);
    const std::string where = FromFileName(b.file) + " record " + std::to_string(b.record);
    if (b.verdict == BooksVerdict::InBooks)
        return "IN THE BOOKS: " + sale + " is in the handed-in journal " + where;
    const std::string head = signatureValid ? "SIGNED BUT NOT IN THE BOOKS: " : "NOT IN THE BOOKS: ";
    if (b.verdict == BooksVerdict::Different)
        return head + "the handed-in journals hold " + sale + " with another signature (" + where + ")";
    if (b.verdict == BooksVerdict::Altered)
        return head + "the handed-in journals hold " + sale +
               " with this signature, but not with this receipt's data (" + where + ")";
    if (!b.moduleKnown)
        return head + "no journal of this module was handed in";
    return head + sale + " is missing from the handed-in journals";
}

std::string BooksGapText(const BooksCheck& b, bool german)
{
    // Without a journal of the module there are no neighbours to tell of, and the empty string
    // makes the callers leave out the line or paragraph.
    if (!b.moduleKnown)
        return {};
    const auto range = [german](std::int64_t from, std::int64_t to) {
        std::string text = MissingRange(from, to);
        // A single number contains no " to " to replace, hence the test for from and to being
        // different; without it std::string::replace would throw on the position that find did not
        // find.
        if (german && from != to)
            text.replace(text.find(" to "), 4, " bis ");
        return text;
    };
    std::string text;
    const auto add = [&text](const std::string& part) {
        if (!part.empty())
            text += (text.empty() ? "" : "; ") + part;
    };
    const std::string missing =
        german ? "fehlt in den eingereichten Journalen: " : "missing from the handed-in journals: ";
    // A missing sale lies inside the gap, so one range covers it: with 4 before and 9 after, "5 to
    // 8" is missing. With no number before, the gap starts at 1; with none after, its end is
    // unknown and the text says "and after".
    if (b.verdict == BooksVerdict::Missing) {
        const std::int64_t from = b.before ? *b.before + 1 : 1;
        if (b.after)
            add(missing + range(from, *b.after - 1));
        else
            add(missing + std::to_string(from) + (german ? " und danach" : " and after"));
    } else {
        // Here the sale itself is held, so the gap splits in two around it. For sale 7 with 4
        // before and 9 after, 5 to 6 is missing before it and 8 after it. Direct neighbours such
        // as 6 and 8 leave no gap and add nothing.
        if (b.before && *b.before < b.seqNo - 1)
            add((german ? "davor fehlt: " : "missing before it: ") + range(*b.before + 1, b.seqNo - 1));
        if (b.after && *b.after > b.seqNo + 1)
            add((german ? "danach fehlt: " : "missing after it: ") + range(b.seqNo + 1, *b.after - 1));
    }
    const std::string none = german ? "keine" : "none";
    // The nearest numbers on both sides are given even when there is no gap, so for a known module
    // the result is never empty.
    add((german ? "eingereicht ringsum: " : "handed in around it: ") +
        (b.before ? std::to_string(*b.before) : none) + (german ? " darunter, " : " below, ") +
        (b.after ? std::to_string(*b.after) : none) + (german ? " dar\u00fcber" : " above"));
    return text;
}

std::string ReceiptText(const Result<ReceiptCheck>& check, const BooksCheck* books)
{
    if (!check)
        return "MALFORMED: " + TerminalSafe(FromJournalText(check.error())) + "\n";
    const ReceiptCheck& c = *check;
    // The line break is added after TerminalSafe, which would turn it into a question mark as a
    // control character.
    std::string out = TerminalSafe(Verdict(c)) + "\n";
    Line(out, "Date", DateDisplay(c.sale.date));
    Line(out, "Time", TimeDisplay(c.sale.time));
    Line(out, "Operator", c.sale.operatorId ? TerminalSafe(FromJournalText(*c.sale.operatorId)) : "none");
    Line(out, "Markers", Markers(c.sale));
    if (c.sale.containers.empty())
        Line(out, "VAT", "no container");
    // Only turnovers are summed. The third-party amount is shown beside its container but not
    // added to the total.
    std::int64_t total = 0;
    for (const VatContainerFields& v : c.sale.containers) {
        // The receipt's VAT letter, its rate, and the turnover (net where VAT is added).
        std::string text = AmountText(v.turnover) + " \u20ac";
        if (v.thirdParty)
            text += ", third party " + AmountText(*v.thirdParty) + " \u20ac";
        // Container 1 becomes A, 2 becomes B. With a rate of 19.00 % the label is "VAT A 19.00 %",
        // 13 characters, and so fits the column that Line pads to.
        Line(out, "VAT " + std::string(1, static_cast<char>('A' + v.number - 1)) + " " + RateText(v.rate),
             text);
        total += v.turnover;
    }
    Line(out, "Total", AmountText(total) + " \u20ac");
    Line(out, "ZEM id", TerminalSafe(FromJournalText(c.module.tpId)));
    Line(out, "ZEM number", std::to_string(c.module.tpIdNo));
    Line(out, "Transaction no.", std::to_string(c.module.seqNo));
    Line(out, "Item digest", BytesToHex(c.sale.digest));
    if (!c.certificateSource.empty())
        Line(out, "Certificate",
             c.certificateFingerprint + " (" + TerminalSafe(FromFileName(c.certificateSource)) + ")");
    if (books) {
        // Only a Valid verdict counts as signed. A receipt with no certificate at hand therefore
        // gets the same "NOT IN THE BOOKS" as one whose signature failed.
        out += TerminalSafe(BooksHeadline(*books, c.verdict == ReceiptVerdict::Valid)) + "\n";
        if (const std::string gaps = BooksGapText(*books); !gaps.empty())
            Line(out, "Handed in", gaps);
        for (const BookedItem& item : books->items)
            Line(out, "Item",
                 TerminalSafe(FromJournalText(item.quantity + " " + item.unit + " " + item.name)) + "  " +
                     AmountText(item.cents) + " \u20ac");
    }
    return out;
}

std::string ReceiptJson(const Result<ReceiptCheck>& check, const BooksCheck* books)
{
    JsonWriter json;
    json.BeginObject();
    // A malformed receipt gives an object with verdict and message alone, so readers must look at
    // the verdict before they ask for sale or module.
    if (!check) {
        json.Key("verdict")
            .String("malformed")
            .Key("message")
            .String(FromJournalText(check.error()))
            .EndObject();
        return json.Text() + "\n";
    }
    const ReceiptCheck& c = *check;
    // These words are for programs, the message beside them is for people. Whatever is neither
    // Valid nor InvalidSignature becomes "no-certificate", in step with the last return of
    // Verdict.
    const char* verdict = c.verdict == ReceiptVerdict::Valid              ? "valid"
                          : c.verdict == ReceiptVerdict::InvalidSignature ? "invalid"
                                                                          : "no-certificate";
    json.Key("verdict").String(verdict).Key("message").String(Verdict(c));
    json.Key("sale").BeginObject();
    json.Key("date").String(DateDisplay(c.sale.date)).Key("time").String(TimeDisplay(c.sale.time));
    // An optional value that is absent is written as null, so its key stays in place. The books
    // object differs: it is left out altogether when no books check was given.
    json.Key("operator");
    if (c.sale.operatorId)
        json.String(FromJournalText(*c.sale.operatorId));
    else
        json.Null();
    json.Key("vatAddon").Bool(c.sale.vatAddon).Key("training").Bool(c.sale.training);
    json.Key("deliveryNote").Bool(c.sale.deliveryNote);
    json.Key("containers").BeginArray();
    for (const VatContainerFields& v : c.sale.containers) {
        json.BeginObject().Key("number").Number(v.number).Key("turnover").Number(v.turnover);
        json.Key("rate");
        // Cuts the two characters " %" off, so "19.00 %" becomes "19.00". The text "no rate" does
        // not end in a percent sign and becomes null.
        if (const std::string rate = RateText(v.rate); rate.back() == '%')
            json.String(rate.substr(0, rate.size() - 2));
        else
            json.Null();
        json.Key("thirdParty");
        if (v.thirdParty)
            json.Number(*v.thirdParty);
        else
            json.Null();
        json.EndObject();
    }
    json.EndArray();
    json.Key("itemDigest").String(BytesToHex(c.sale.digest));
    json.EndObject();
    json.Key("module").BeginObject();
    json.Key("tpId").String(FromJournalText(c.module.tpId)).Key("tpIdNo").Number(c.module.tpIdNo);
    json.Key("seqNo").Number(c.module.seqNo).Key("signature").String(BytesToHex(c.module.signature));
    json.EndObject();
    json.Key("signedData").String(BytesToHex(c.signedData));
    json.Key("certificatesTried").Number(static_cast<std::int64_t>(c.certificatesTried));
    json.Key("certificate");
    if (c.certificateSource.empty())
        json.Null();
    else
        json.BeginObject()
            .Key("fingerprint")
            .String(c.certificateFingerprint)
            .Key("source")
            .String(FromFileName(c.certificateSource))
            .EndObject();
    if (books) {
        const bool valid = c.verdict == ReceiptVerdict::Valid;
        json.Key("books").BeginObject();
        json.Key("verdict")
            .String(BooksCode(*books, valid))
            .Key("message")
            .String(BooksHeadline(*books, valid));
        json.Key("moduleKnown").Bool(books->moduleKnown);
        json.Key("before");
        if (books->before)
            json.Number(*books->before);
        else
            json.Null();
        json.Key("after");
        if (books->after)
            json.Number(*books->after);
        else
            json.Null();
        json.Key("gaps").String(BooksGapText(*books));
        json.Key("file").String(FromFileName(books->file)).Key("record").Number(books->record);
        json.Key("recordVerdict").String(books->recordVerdict);
        json.Key("items").BeginArray();
        for (const BookedItem& item : books->items)
            json.BeginObject()
                .Key("quantity")
                .String(FromJournalText(item.quantity))
                .Key("unit")
                .String(FromJournalText(item.unit))
                .Key("name")
                .String(FromJournalText(item.name))
                .Key("amount")
                .Number(item.cents)
                .EndObject();
        json.EndArray().EndObject();
    }
    json.EndObject();
    return json.Text() + "\n";
}

int AuditExitCode(const JournalAudit& audit, bool strict)
{
    return audit.Passed(strict) ? 0 : 1;
}

std::string AuditText(const JournalAudit& audit, bool strict)
{
    const AuditCounts& n = audit.counts;
    const std::size_t errors = audit.Errors();
    // Whatever is not an error counts as a notice. Both numbers are unsigned, so Errors() must
    // count entries of this same list.
    const std::size_t notices = audit.findings.size() - errors;
    const std::string pairs = std::to_string(n.pairs) + (n.pairs == 1 ? " journal pair" : " journal pairs");
    std::string out;
    if (audit.Passed(strict)) {
        out = "PASSED: " + pairs + ", " + std::to_string(n.transactions) + " transactions, " +
              std::to_string(n.reports) + " reports: every check holds";
        if (notices > 0)
            out += " (" + std::to_string(notices) + (notices == 1 ? " notice)" : " notices)");
    } else {
        out = "FAILED: " + std::to_string(errors) + (errors == 1 ? " error" : " errors");
        // Notices are named as a cause of failure only in strict mode; otherwise the errors alone
        // decided the result.
        if (strict && notices > 0)
            out += " and " + std::to_string(notices) + (notices == 1 ? " notice" : " notices");
        out += " in " + pairs;
    }
    out += "\n";
    char table[256];
    // The widths in the second line match the headings and their two-space gaps above, so a
    // renamed heading needs its width changed too. The crash gaps have no column here; they are
    // found in the JSON.
    std::snprintf(table, sizeof table,
                  "pairs  transactions  reports  valid  invalid  unsigned  gaps  repeats  not closed\n"
                  "%5d  %12d  %7d  %5d  %7d  %8d  %4d  %7d  %10d\n",
                  n.pairs, n.transactions, n.reports, n.valid, n.invalid, n.unsigned_, n.gaps, n.repeats,
                  n.notClosed);
    out += table;
    for (const Finding& f : audit.findings) {
        std::string where = FromFileName(f.file);
        // Record 0 stands for no particular record and is not printed, while the JSON writes the 0
        // as it is.
        if (f.record > 0)
            where += " record " + std::to_string(f.record);
        char head[64];
        std::snprintf(head, sizeof head, "%-7s%-22s", SeverityText(f.severity), f.code.c_str());
        out += head + TerminalSafe(where) + ": " + TerminalSafe(f.message) + "\n";
    }
    return out;
}

std::string AuditJson(const JournalAudit& audit, bool strict)
{
    const AuditCounts& n = audit.counts;
    JsonWriter json;
    json.BeginObject();
    json.Key("passed").Bool(audit.Passed(strict)).Key("strict").Bool(strict);
    json.Key("counts").BeginObject();
    json.Key("pairs")
        .Number(n.pairs)
        .Key("transactions")
        .Number(n.transactions)
        .Key("reports")
        .Number(n.reports);
    json.Key("valid").Number(n.valid).Key("invalid").Number(n.invalid).Key("unsigned").Number(n.unsigned_);
    json.Key("gaps").Number(n.gaps).Key("crashGaps").Number(n.crashGaps);
    json.Key("repeats").Number(n.repeats).Key("notClosed").Number(n.notClosed);
    json.EndObject();
    json.Key("findings").BeginArray();
    // All findings are listed whatever strict says; strict only changes "passed".
    for (const Finding& f : audit.findings) {
        json.BeginObject();
        json.Key("severity").String(SeverityText(f.severity)).Key("code").String(f.code);
        json.Key("file")
            .String(FromFileName(f.file))
            .Key("record")
            .Number(static_cast<std::int64_t>(f.record));
        json.Key("offset").Number(static_cast<std::int64_t>(f.offset)).Key("message").String(f.message);
        json.EndObject();
    }
    json.EndArray();
    json.EndObject();
    return json.Text() + "\n";
}

} // namespace kasse
