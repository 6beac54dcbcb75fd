// What users and peers rely on, pinned byte for byte: for each sale or report of the
// table, the kasse-cli transcript (receipt, verification URL, function and card monitor)
// and both journal files, on a fixed clock and a module of a fixed generation.
//
// A module makes a new key, certificate and chip serial when it is created, and every
// signature differs from run to run. Those bytes are checked by verifying the journals
// and the URLs, then masked (hex "xx", zero bytes inside Base64); everything else is
// compared as it is.
//
// To regenerate after an intended change: KASSE_UPDATE_GOLDEN=1 build/.../golden_tests,
// then review `git diff tests/golden`.

#include "card/embedded_provider.h"
#include "cli/command_interpreter.h"
#include "module/zem_module.h"
#include "session/register_session.h"
#include "temp_dir.h"
#include "verify/certificate_store.h"
#include "verify/journal_audit.h"
#include "verify/receipt_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace kasse {
namespace {

namespace fs = std::filesystem;

// One row of the table, run as one test. The name is also the folder under KASSE_GOLDEN_DIR that
// holds the row's three pinned files, so renaming a row means moving its folder. The script is
// input for the command interpreter, one command to a line.
struct GoldenCase
{
    const char* name;
    int generation;
    bool activated;       // false: the script activates the module itself
    std::uint8_t failIns; // this command is answered 6F 00 (the module refusing); 0: none
    std::string script;
};

// RunCase looks for a line that is exactly "url" to collect the verification URL, so that command
// has to stay without arguments here. Both strings stand before kCases because its rows are built
// from them at start-up, and the objects of one source file are initialised in the order they are
// written.
const std::string kShow = "sum\ncashout\nreceipt\nurl\n";
const std::string kMonitors = "monitor\ncardmonitor\n";

// The two agency_delivery rows run the same script on generations 1 and 2, so their pinned files
// show what the generation changes. The reports rows start with "activate" because their module is
// created inactive. For a row with failIns set, the word "report" in the script changes what the
// test expects of the collected signatures.
const GoldenCase kCases[] = {
    {"plain", 2, true, 0, "book-index 0\n" + kShow + kMonitors},
    {"quantities", 2, true, 0,
     "book-index 1 2,5\nbook Bananen 0.125\nbook-index 7 3\nbook-index 4 1,000001\n" + kShow + kMonitors},
    {"storno", 2, true, 0,
     "book-index 0\nbook-index 1 2\nbook-index 2\nstorno\nstorno 1\nsum\nbook-index 3\nstorno\n" + kShow +
         kMonitors},
    {"discount_surcharge", 2, true, 0,
     "book-index 2\ndiscount 10\nbook-index 17 4\nsurcharge 5\nbook-index 25\ndiscount 99\n" + kShow +
         kMonitors},
    {"special_items", 2, true, 0,
     "special name=Frei unit=Stk qty=1,5 p1=100 p2=200 p3=300 p4=400 p5=500 p6=600\n"
     "special name=\"Rabatt Hand\" unit=Stk qty=1 p1=-50 discount\n"
     "special name=Gutschein unit=Stk qty=1 p4=1000 voucher\n"
     "special name=Guthaben unit=Stk qty=1 p4=1500 agency\n"
     "special name=Platte unit=Stk qty=2 p2=2990 deliverynote\n"
     "special name=Alles unit=Stk qty=1 p1=10 p2=20 discount voucher agency deliverynote\n" +
         kShow + kMonitors},
    {"exclusive", 2, true, 0,
     "exclusive on\nbook-index 0 3\nbook-index 15 2\nspecial name=Netto unit=Stk p1=1000 p2=1000\n" + kShow +
         kMonitors},
    {"training", 2, true, 0,
     "training on\nbook-index 0\nbook-index 16\n" + kShow + "training off\n" + kMonitors},
    {"agency_delivery_gen1", 1, true, 0,
     "book-index 29\nbook-index 30\nspecial name=Vermittelt unit=Stk p1=300 agency\nbook-index 0\n" + kShow +
         kMonitors},
    {"agency_delivery_gen2", 2, true, 0,
     "book-index 29\nbook-index 30\nspecial name=Vermittelt unit=Stk p1=300 agency\nbook-index 0\n" + kShow +
         kMonitors},
    {"failed_signing", 2, true, 0x40, "book-index 0\nbook-index 16\n" + kShow + kMonitors},
    {"operators_rates", 2, true, 0,
     "operator-name 2 \"Frau M\xC3\xBCller\"\noperator 2\nrates 1900 0700 1070 0550 0000 0000\nbook-index "
     "25\nbook-index "
     "26\n"
     "book-index 27\n" +
         kShow + kMonitors},
    {"reports_gen2", 2, false, 0,
     "activate 123456\nbook-index 0\nbook-index 29\n" + kShow +
         "report daily\nreceipt\nreport daily-unsigned\nreceipt\nreport months\nreceipt\n"
         "report span 202612 202612\nreceipt\nstatus\nreceipt\ndeactivate\nreceipt\n" +
         kMonitors},
    {"reports_gen1", 1, false, 0,
     "activate 123456\nbook-index 30\nspecial name=Vermittelt unit=Stk p1=300 agency\n" + kShow +
         "report daily\nreceipt\nreport daily-unsigned\nreceipt\nreport months\nreceipt\n"
         "report span 202612 202612\nreceipt\nstatus\nreceipt\ndeactivate\nreceipt\n" +
         kMonitors},
};

// The program's module, watched: the bytes that differ from run to run are taken from its
// answers, and one command can be made to fail.
class WatchedCard final : public CardProcessor
{
public:
    // The signatures go into a vector the caller owns, which has to outlive the card. RunCase
    // passes the one in CaseRun, so the test can still read them after the session and the card
    // are gone.
    WatchedCard(std::unique_ptr<ZemModule> module, std::uint8_t failIns, std::vector<Bytes>& signatures)
        : m_module(std::move(module)), m_failIns(failIns), m_signatures(signatures)
    {
    }
    // Hands the command to the module and returns its answer unchanged; on the way each top-level
    // signature element in the answer is copied into m_signatures. Those copies are what Masks
    // later searches for in the transcript and the journals.
    Bytes Process(const Bytes& command) override
    {
        // The second byte of a command APDU is its instruction. The refusal is given before the
        // module is asked, so the module's state does not move and no signature is collected for
        // this command. The size check keeps the index inside a command of one byte or none.
        if (m_failIns != 0 && command.size() > 1 && command[1] == m_failIns)
            return {0x6F, 0x00};
        Bytes answer = m_module->Process(command);
        // Top-level elements of the data (the status word left aside); the signature is 9E.
        const std::size_t data = answer.size() < 2 ? 0 : answer.size() - 2;
        // Each element is a tag byte, a length byte and the value; the loop condition makes sure
        // the first two exist. Example: the answer 9E 02 AA BB 90 00 has 4 data bytes, so length
        // is 2, AA BB is stored, and the position becomes 4, which ends the walk.
        for (std::size_t at = 0; at + 2 <= data;) {
            const std::size_t length = answer[at + 1];
            // Answers need not consist of such elements, a piece of a certificate for instance. A
            // length that points past the data ends the walk instead of reading beyond the answer.
            if (at + 2 + length > data)
                break;
            if (answer[at] == 0x9E)
                m_signatures.emplace_back(answer.begin() + static_cast<std::ptrdiff_t>(at + 2),
                                          answer.begin() + static_cast<std::ptrdiff_t>(at + 2 + length));
            at += 2 + length;
        }
        return answer;
    }
    void Reset() override { m_module->Reset(); }
    Bytes Atr() const override { return ZemModule::Atr(); }

private:
    std::unique_ptr<ZemModule> m_module;
    std::uint8_t m_failIns;
    std::vector<Bytes>& m_signatures;
};

// Upper-case pairs with one space between bytes and none at the ends: 0A and FF give "0A FF".
// Masks searches the text for exactly this spelling, so a different separator here would leave
// signatures unmasked.
std::string SpacedHex(const Bytes& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (const std::uint8_t b : bytes) {
        if (!text.empty())
            text += ' ';
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

std::string CompactHex(const Bytes& bytes)
{
    std::string text = SpacedHex(bytes);
    std::erase(text, ' ');
    return text;
}

// Replaces from left to right and goes on behind the text just inserted, so inserted text is not
// searched again and a replacement that contains the search text still comes to an end.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to)
{
    // An empty search text is found at every position, and with a non-empty replacement the loop
    // would insert for ever.
    if (from.empty())
        return;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Base64 written out here rather than shared with the register, so the masking cannot
// hide a change of its codec. `urlSafe`: '-' and '_'; padding either way.
const std::string kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const std::string kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Takes three bytes at a time into the top of a 24-bit group and cuts that into four digits of 6
// bits. The single byte 4D becomes the group 4D0000, whose first two digits are 19 and 16, and
// gives "TQ==".
std::string ToBase64(const Bytes& bytes, bool urlSafe)
{
    const std::string& alphabet = urlSafe ? kUrlSafe : kStandard;
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t v = std::uint32_t{bytes[i]} << 16;
        if (n > 1)
            v |= std::uint32_t{bytes[i + 1]} << 8;
        if (n > 2)
            v |= bytes[i + 2];
        // A group of n bytes fills n + 1 digits, hence k <= n; the places left over become '='.
        // The shifts are 18, 12, 6 and 0.
        for (std::size_t k = 0; k < 4; ++k)
            text += k <= n ? alphabet[(v >> (18 - 6 * k)) & 63] : '=';
    }
    return text;
}

// Decodes up to the first '=' and drops leftover bits that do not fill a byte. A character outside
// the chosen alphabet, line breaks included, gives nullopt, and the masking functions then leave
// that text as it stands.
std::optional<Bytes> FromBase64(const std::string& text, bool urlSafe)
{
    const std::string& alphabet = urlSafe ? kUrlSafe : kStandard;
    Bytes bytes;
    std::uint32_t v = 0;
    int bits = 0;
    for (const char c : text) {
        if (c == '=')
            break;
        const std::size_t d = alphabet.find(c);
        if (d == std::string::npos)
            return std::nullopt;
        // Old bits are not cleared: they move up and out of the unsigned value, and the cast below
        // keeps the low byte. For "TQ==", 19 and then 16 give 1232 with 12 bits held; shifted
        // right by the 4 remaining bits that is 77, the byte 4D.
        v = v << 6 | static_cast<std::uint32_t>(d);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<std::uint8_t>(v >> bits));
        }
    }
    return bytes;
}

// The bytes that differ between runs, and how they are hidden in each form they take.
class Masks
{
public:
    explicit Masks(std::vector<Bytes> varying) : m_varying(std::move(varying)) {}

    // Works on its own copy of the text. Values wrapped in Base64 or Base32 are handled by
    // functions that decode first, because a search for hex cannot find them there; plain hex is
    // replaced last, in both spellings. A form that does not occur leaves the text alone, so the
    // same call serves the transcript and both journals.
    std::string Apply(std::string text) const
    {
        MaskCertificateReads(text);
        MaskBase64Element(text, "certificate");
        MaskBase64Element(text, "reportResponse");
        MaskBase64Element(text, "transactionResponse");
        MaskUrls(text);
        MaskBase32Signatures(text);
        for (const Bytes& v : m_varying) {
            ReplaceAll(text, SpacedHex(v), Xs(v, true));
            ReplaceAll(text, CompactHex(v), Xs(v, false));
        }
        return text;
    }

private:
    // Exactly as long as the hex it replaces, so columns and line breaks around it stay
    // comparable: three bytes give "xx xx xx" or "xxxxxx".
    static std::string Xs(const Bytes& v, bool spaced)
    {
        std::string text;
        for (std::size_t i = 0; i < v.size(); ++i)
            text += spaced && i > 0 ? " xx" : "xx";
        return text;
    }

    // Overwrites each occurrence with zeros in place. Length and neighbouring bytes stay the same,
    // so after encoding again a changed length, tag or amount next to a signature still shows up
    // in the comparison.
    Bytes MaskBytes(Bytes bytes) const
    {
        for (const Bytes& v : m_varying)
            for (auto at = std::search(bytes.begin(), bytes.end(), v.begin(), v.end()); at != bytes.end();
                 at =
                     std::search(at + static_cast<std::ptrdiff_t>(v.size()), bytes.end(), v.begin(), v.end()))
                std::fill(at, at + static_cast<std::ptrdiff_t>(v.size()), 0);
        return bytes;
    }

    // The certificate is read in pieces: the length asked for and each answer to READ
    // BINARY depend on it. The pieces must make up the certificate the journals hold.
    void MaskCertificateReads(std::string& text) const
    {
        const std::string read = "Card,APDU;00 b0 ";
        const std::string answer = "\nResult;   ";
        // Both replacements lie behind the position of the match, so it stays valid although the
        // text changes length, and the search can go on from the next character.
        for (std::size_t at = text.find(read); at != std::string::npos; at = text.find(read, at + 1)) {
            const std::size_t le = at + read.size() + 5; // past the offset "0000 "
            const std::size_t begin = text.find(answer, at);
            // Without a complete command and its answer the rest stays unmasked, and the
            // comparison with the pinned file then reports it.
            if (le + 2 > text.size() || begin == std::string::npos)
                return;
            const std::size_t from = begin + answer.size();
            const std::size_t end = text.find(" 90 00\r\n", from);
            if (end == std::string::npos)
                return;
            // The whole answer gives way to one fixed phrase, because the split into pieces moves
            // with the certificate's length. The requested length stands in the command's own
            // line, ahead of the answer, so its position still holds for the next replacement.
            text.replace(from, end - from, "(a piece of the module's certificate)");
            text.replace(le, 2, "xx");
        }
    }

    // Decodes the content of each such element, zeroes the varying bytes and encodes it again, so
    // everything else in the signed data is still compared. A certificate is replaced as a whole.
    void MaskBase64Element(std::string& text, const std::string& name) const
    {
        const std::string open = "<" + name + ">";
        const std::string close = "</" + name + ">";
        for (std::size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
            const std::size_t from = at + open.size();
            const std::size_t end = text.find(close, from);
            // If no closing tag follows this opening tag, none follows a later one either, so
            // there is nothing more to find.
            if (end == std::string::npos)
                return;
            const auto bytes = FromBase64(text.substr(from, end - from), false);
            // Content that is not Base64 stays as it is, and the next element still gets its turn.
            if (!bytes)
                continue;
            const std::string masked =
                name == "certificate" ? "(the module's certificate)" : ToBase64(MaskBytes(*bytes), false);
            text.replace(from, end - from, masked);
        }
    }

    // A report's receipt shows its signature in Base32, in groups of five with dashes,
    // over lines of its own under "Signatur:".
    void MaskBase32Signatures(std::string& text) const
    {
        const std::string key = "Signatur:\n";
        const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
        for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
            const std::size_t from = at + key.size();
            std::size_t end = from;
            // Takes the longest run of Base32 digits, dashes, padding and line breaks after the
            // heading; a blank or a lower-case letter ends it.
            while (end < text.size() && (alphabet.find(text[end]) != std::string::npos || text[end] == '-' ||
                                         text[end] == '=' || text[end] == '\n'))
                ++end;
            Bytes bytes;
            std::uint32_t v = 0;
            int bits = 0;
            // Collects 5 bits per digit and skips dashes, padding and line breaks. "AE" is 0 and
            // 4, so 10 bits with the value 4; without the 2 spare bits that leaves the byte 01.
            for (std::size_t i = from; i < end; ++i) {
                const std::size_t d = alphabet.find(text[i]);
                if (d == std::string::npos)
                    continue;
                v = v << 5 | static_cast<std::uint32_t>(d);
                bits += 5;
                if (bits >= 8) {
                    bits -= 8;
                    bytes.push_back(static_cast<std::uint8_t>(v >> bits));
                }
            }
            if (std::find(m_varying.begin(), m_varying.end(), bytes) == m_varying.end())
                continue; // left as it is, so the golden shows the difference
            // Only the digits are overwritten, so the grouping with dashes and the line breaks
            // remain part of what is compared.
            for (std::size_t i = from; i < end; ++i)
                if (alphabet.find(text[i]) != std::string::npos)
                    text[i] = 'x';
        }
    }

    // The t1 parameter runs to the next '&', blank, line break or the end of the text. It is
    // decoded with the URL alphabet, its varying bytes are zeroed, and it is encoded again, so the
    // other signed fields in the URL stay comparable.
    void MaskUrls(std::string& text) const
    {
        const std::string key = "verify.php?t1=";
        for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
            const std::size_t from = at + key.size();
            std::size_t end = from;
            while (end < text.size() && text[end] != '\n' && text[end] != '&' && text[end] != ' ')
                ++end;
            const auto bytes = FromBase64(text.substr(from, end - from), true);
            if (bytes)
                text.replace(from, end - from, ToBase64(MaskBytes(*bytes), true));
        }
    }

    std::vector<Bytes> m_varying;
};

// The pieces of the certificate as the card monitor shows them read.
Bytes CertificateRead(const std::string& transcript)
{
    // Pieces are joined in the order the transcript shows them and their offsets are ignored, so a
    // piece read twice or out of order makes the result differ from the journal's certificate.
    // This needs the transcript before Masks has replaced the pieces.
    Bytes certificate;
    const std::string read = "Card,APDU;00 b0 ";
    const std::string answer = "\nResult;   ";
    for (std::size_t at = transcript.find(read); at != std::string::npos;
         at = transcript.find(read, at + 1)) {
        const std::size_t begin = transcript.find(answer, at);
        // If the answer was not found, begin is npos and this search finds nothing either, so one
        // check after both is enough.
        const std::size_t end = transcript.find(" 90 00\r\n", begin);
        if (begin == std::string::npos || end == std::string::npos)
            break;
        std::istringstream hex(transcript.substr(begin + answer.size(), end - begin - answer.size()));
        unsigned byte = 0;
        while (hex >> std::hex >> byte)
            certificate.push_back(static_cast<std::uint8_t>(byte));
    }
    return certificate;
}

// Reads in binary, so "\r\n" and bytes above 7F arrive as stored. A file that cannot be opened
// gives an empty text, not an error.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// One XML element or line per line, so a diff of the single-line journals reads well.
std::string Lines(std::string text)
{
    ReplaceAll(text, "><", ">\n<");
    return text;
}

// Text for the failure message, made by the system's diff program from two temporary files. If the
// program cannot be started the text stays empty or holds the shell's complaint; whether the test
// fails was decided before.
std::string Diff(const std::string& expected, const std::string& actual)
{
    const test::TempDir dir;
    const fs::path a = dir.Write("golden", Lines(expected));
    const fs::path b = dir.Write("actual", Lines(actual));
    const std::string command = "diff -u '" + a.string() + "' '" + b.string() + "' 2>&1";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n = 0;
        // The size is checked after each read and before the append, so output stops at five full
        // buffers, 20480 bytes, and the sixth is dropped.
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0 && out.size() < 20000)
            out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// Only the exact value 1 switches to writing; an unset variable, "0" or "true" compares as usual.
bool Updating()
{
    const char* update = std::getenv("KASSE_UPDATE_GOLDEN");
    return update != nullptr && std::string(update) == "1";
}

// When updating, writes the masked text as the new pinned file and compares nothing. Otherwise a
// missing file ends just this call, since ASSERT returns from the function it stands in, and the
// caller goes on to the next file.
void CompareWithGolden(const std::string& caseName, const std::string& file, const std::string& actual)
{
    const fs::path golden = fs::path(KASSE_GOLDEN_DIR) / caseName / file;
    if (Updating()) {
        fs::create_directories(golden.parent_path());
        std::ofstream(golden, std::ios::binary | std::ios::trunc) << actual;
        return;
    }
    ASSERT_TRUE(fs::exists(golden)) << golden << " is missing (KASSE_UPDATE_GOLDEN=1 writes it)";
    const std::string expected = ReadFile(golden);
    // Comparing inside EXPECT_TRUE keeps the two complete texts out of the message. Diff runs only
    // on failure, because the streamed part is evaluated only then.
    EXPECT_TRUE(expected == actual) << caseName << "/" << file << " differs from the golden:\n"
                                    << Diff(expected, actual);
}

// The register's clock stands still at this local time.
AppClock FixedClock()
{
    // The instant is worked out once and copied into the function, so each reading is the same.
    // The scripts ask for "report span 202612 202612", which is this month, so a change of the
    // date has to be carried over there.
    const auto instant = AppClock::LocalInstant({2026, 12, 14, 10, 30, 0});
    return AppClock([instant] { return instant; });
}

// What a run leaves for the checks: the unmasked transcript, the first line printed by each "url"
// command, the paths of the S and L journals, and the values to mask.
struct CaseRun
{
    std::string transcript;
    std::vector<std::string> urls;
    fs::path s;
    fs::path l;
    std::vector<Bytes> signatures;
    ModuleInfo module;
};

// Opens a session on a new module in the folder, feeds it the script line by line and records what
// is printed. It returns nothing and fills a reference instead because ASSERT needs a void
// function; the caller wraps it in ASSERT_NO_FATAL_FAILURE so that a failure in here stops the
// test too.
void RunCase(const GoldenCase& c, const fs::path& folder, CaseRun& run)
{
    SessionOptions options;
    options.data.root = folder / "data";
    options.shippedDefaults = KASSE_SHIPPED_DATA;
    options.usePcsc = false;
    const std::string state = (folder / "zem.db").string();
    options.builtInCard = [&]() -> Result<std::unique_ptr<CardProcessor>> {
        ModuleCreateOptions create;
        create.generation = c.generation;
        create.activated = c.activated;
        create.tpIdNo = 1001; // the identity the pinned outputs show
        // A second call during the same run finds the state file and opens the same module again.
        // Creating another would bring a new key and chip serial, and the masks would miss the
        // first one's.
        auto module = fs::exists(state) ? ZemModule::Open(state) : ZemModule::Create(state, create);
        if (!module)
            return Result<std::unique_ptr<CardProcessor>>::Failure(module.error());
        // Taken before the module is moved into WatchedCard; the chip serial in it is one of the
        // values to mask.
        run.module = (*module)->Info();
        return std::unique_ptr<CardProcessor>(
            std::make_unique<WatchedCard>(std::move(module).value(), c.failIns, run.signatures));
    };
    std::ostringstream notices;
    options.notice = [&](const std::string& text) { notices << "notice: " << text << '\n'; };

    auto session = RegisterSession::Open(options);
    ASSERT_TRUE(session) << session.error();
    RegisterSession& s = **session;
    // The clock is replaced and the seed fixed before Start, so Start already works under the
    // pinned conditions.
    s.Clock() = FixedClock();
    s.Seed(19);
    ASSERT_TRUE(s.Start().ok());

    std::ostringstream out;
    CommandInterpreter interpreter(s, out, notices);
    std::istringstream lines(c.script);
    std::string line;
    // Notices from opening and starting come first in the transcript; the stream is then emptied
    // so that they are not repeated under the first command.
    std::string transcript = notices.str();
    notices.str("");
    while (std::getline(lines, line)) {
        out.str("");
        // A refused command does not end the script. Its error becomes a "refused:" line, so
        // refusals are pinned along with the normal output.
        const Status ran = interpreter.Run(line);
        transcript += "> " + line + "\n" + out.str() + notices.str();
        notices.str("");
        if (!ran)
            transcript += "refused: " + ran.error() + "\n";
        // If nothing was printed this stores an empty string, which the test tolerates only in a
        // row with a refused command.
        if (line == "url")
            run.urls.push_back(out.str().substr(0, out.str().find('\n')));
    }
    run.transcript = transcript;
    run.s = s.Journal().SPath();
    run.l = s.Journal().LPath();
    ASSERT_TRUE(s.Close().ok());
}

class Golden : public ::testing::TestWithParam<GoldenCase>
{
};

TEST_P(Golden, OutputsAreAsPinned)
{
    const GoldenCase& c = GetParam();
    const test::TempDir dir;
    CaseRun run;
    ASSERT_NO_FATAL_FAILURE(RunCase(c, dir.Path(), run));

    // What was masked is checked first: the journals pass the audit and every URL verifies.
    const fs::path journals = dir.Path() / "data" / "Journal";
    const JournalAudit audit = AuditJournals({journals});
    // In a row without a refused command any finding fails the test, even a notice; with one,
    // notices are expected and anything more severe still fails.
    for (const Finding& f : audit.findings)
        EXPECT_TRUE(f.severity == Severity::Notice && c.failIns != 0) << f.code << ": " << f.message;
    EXPECT_EQ(audit.counts.invalid, 0);
    CertificateStore store;
    ASSERT_TRUE(store.AddJournals(journals).ok());
    for (const std::string& url : run.urls) {
        if (c.failIns != 0 && url.empty())
            continue;
        const auto check = CheckVerifyUrl(url, store);
        ASSERT_TRUE(check) << url << ": " << check.error();
        EXPECT_EQ(check->verdict, ReceiptVerdict::Valid) << url;
    }
    // Signatures must have been collected except where the signing command is refused and the
    // script asks for no report. This also notices a WatchedCard that has stopped recognising
    // signature elements.
    EXPECT_EQ(run.signatures.empty(), c.failIns != 0 && c.script.find("report") == std::string::npos);

    // The certificate the card monitor shows read from the card is the one the journals hold.
    const std::string header = ReadFile(run.s);
    const std::size_t at = header.find("<certificate>");
    ASSERT_NE(at, std::string::npos);
    const std::size_t from = at + std::string("<certificate>").size();
    // The left side is an optional: content that does not decode is nullopt and equals no
    // certificate, so it fails here as well.
    EXPECT_EQ(FromBase64(header.substr(from, header.find('<', from) - from), false),
              CertificateRead(run.transcript));

    std::vector<Bytes> varying = run.signatures;
    varying.push_back(run.module.chipSerial);
    const Masks masks(std::move(varying));
    CompareWithGolden(c.name, "transcript.txt", masks.Apply(run.transcript));
    CompareWithGolden(c.name, "journal-S.xml", masks.Apply(ReadFile(run.s)));
    CompareWithGolden(c.name, "journal-L.xml", masks.Apply(ReadFile(run.l)));
}

// The row's name becomes the last part of the test's name, so it has to be unique and consist of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Sales, Golden, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<GoldenCase>& param) { return param.param.name; });

} // namespace
} // namespace kasse
