// Handing in, apart from the HTTP exchange: the pairs of a folder, the token, the
// archive's answer read and told.

#include "hand_in.h"

#include "core/text_codec.h"
#include "journal/journal_pair.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>

namespace kasse {

namespace {

namespace fs = std::filesystem;

// The archive's answer is one flat JSON object; its values are read as far as the client
// needs them (strings, booleans), everything else is passed over, and anything that is
// no JSON fails the whole answer.
class AnswerReader
{
public:
    // The reader keeps only a view of the text, so the string passed in must outlive it.
    explicit AnswerReader(std::string_view text) : m_text(text) {}

    // Reads the whole object in one pass and files each string or boolean under its key. If a key
    // comes twice, the first value of its kind stays, because emplace does not overwrite. On false
    // the maps may already hold the members read before the error, so the caller must drop them.
    bool Read(std::map<std::string, std::string>& strings, std::map<std::string, bool>& flags)
    {
        Blanks();
        if (!Take('{'))
            return false;
        Blanks();
        if (Take('}'))
            return End();
        while (true) {
            std::string key;
            if (!Key(key))
                return false;
            Blanks();
            // Peek and Literal leave the position alone when they do not match, so each branch
            // starts at the value's first character. Numbers, null, arrays and objects reach
            // Value, which checks and skips them.
            if (Peek() == '"') {
                std::string value;
                if (!String(value))
                    return false;
                strings.emplace(key, std::move(value));
            } else if (Literal("true")) {
                flags.emplace(key, true);
            } else if (Literal("false")) {
                flags.emplace(key, false);
            } else if (!Value(0)) {
                return false;
            }
            Blanks();
            if (Take('}'))
                return End();
            if (!Take(','))
                return false;
        }
    }

private:
    // Bounds the recursion of Value, so that a body of endless opening brackets cannot use up the
    // stack. A member's own value is depth 0; depth 8 is still read and depth 9 fails the answer.
    static constexpr int kMaxDepth = 8;

    char Peek() const { return m_pos < m_text.size() ? m_text[m_pos] : '\0'; }
    bool Take(char c)
    {
        // Peek gives '\0' both at the end and for a NUL byte in the text; the position test tells
        // the two apart.
        if (Peek() != c || m_pos >= m_text.size())
            return false;
        ++m_pos;
        return true;
    }
    void Blanks()
    {
        while (m_pos < m_text.size() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\r' || Peek() == '\n'))
            ++m_pos;
    }
    // Only blanks may follow the closing brace; `{} x` fails the answer.
    bool End()
    {
        Blanks();
        return m_pos == m_text.size();
    }
    // `"name":` with the blanks around it.
    bool Key(std::string& key)
    {
        Blanks();
        if (!String(key))
            return false;
        Blanks();
        return Take(':');
    }
    // Moves on only when the whole word matches. What follows the word is left to the caller:
    // `truex` fails because a comma or closing bracket must come next.
    bool Literal(std::string_view word)
    {
        if (m_text.substr(m_pos, word.size()) != word)
            return false;
        m_pos += word.size();
        return true;
    }
    static int Hex(char c)
    {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : -1;
    }
    // Writes the code point as one to four UTF-8 bytes. U+00E4, for example, takes the second
    // branch: 0xC0 | 3 and 0x80 | 0x24 give C3 A4.
    static void AppendUtf8(std::string& out, char32_t c)
    {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    // Appends the decoded text to `out` without clearing it, so callers pass an empty string. On
    // true the position is just past the closing quote.
    bool String(std::string& out)
    {
        if (!Take('"'))
            return false;
        while (m_pos < m_text.size()) {
            const char c = m_text[m_pos++];
            if (c == '"')
                return true;
            // JSON allows no raw control characters in a string. Without the cast, UTF-8 bytes
            // from 0x80 up would be negative where char is signed and would be refused here too.
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (m_pos >= m_text.size())
                return false;
            const char e = m_text[m_pos++];
            switch (e) {
            case '"':
            case '\\':
            case '/':
                out += e;
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                // All four digits must be there before the loop, which reads them without a bounds
                // check of its own.
                if (m_pos + 4 > m_text.size())
                    return false;
                char32_t unit = 0;
                for (int i = 0; i < 4; ++i) {
                    const int digit = Hex(m_text[m_pos++]);
                    if (digit < 0)
                        return false;
                    // Each digit shifts the earlier ones up by four bits: `00e4` gives 0, 0, 14,
                    // then 14 * 16 + 4 = 228.
                    unit = unit * 16 + static_cast<char32_t>(digit);
                }
                // A lone surrogate half shows as U+FFFD.
                AppendUtf8(out, unit >= 0xD800 && unit <= 0xDFFF ? char32_t{0xFFFD} : unit);
                break;
            }
            default:
                return false;
            }
        }
        // The text ended before the closing quote.
        return false;
    }
    // Steps over one value of any kind and keeps nothing of it, but still fails on a broken one,
    // so that Read can go on at the comma or brace behind it.
    bool Value(int depth)
    {
        if (depth > kMaxDepth)
            return false;
        Blanks();
        const char c = Peek();
        if (c == '"') {
            std::string ignored;
            return String(ignored);
        }
        if (c == '{' || c == '[') {
            const char close = c == '{' ? '}' : ']';
            ++m_pos;
            Blanks();
            if (Take(close))
                return true;
            while (true) {
                std::string key;
                // Only objects have keys; for an array the test stops at `c` and no key is read.
                // After a comma another element must follow, so `[1,]` fails in the next Value
                // call.
                if (c == '{' && !Key(key))
                    return false;
                if (!Value(depth + 1))
                    return false;
                Blanks();
                if (Take(close))
                    return true;
                if (!Take(','))
                    return false;
            }
        }
        if (Literal("true") || Literal("false") || Literal("null"))
            return true;
        const std::size_t start = m_pos;
        if (Peek() == '-')
            ++m_pos;
        while (m_pos < m_text.size() && ((Peek() >= '0' && Peek() <= '9') || Peek() == '.' || Peek() == 'e' ||
                                         Peek() == 'E' || Peek() == '+' || Peek() == '-'))
            ++m_pos;
        // Something must have been consumed and it must end in a digit: `-`, `12.` and `1e` fail,
        // as does any character that starts no value.
        return m_pos > start && m_text[m_pos - 1] >= '0' && m_text[m_pos - 1] <= '9';
    }

    std::string_view m_text;
    // Never goes beyond the text's size, which Literal needs: substr throws for a start past the
    // end.
    std::size_t m_pos = 0;
};

} // namespace

// Groups the files by the first 17 characters of their names and returns the pairs in ascending
// name order. When only one file of a pair is found, the other path stays empty. A folder that
// cannot be opened gives an empty list.
std::vector<JournalPairFiles> JournalPairsIn(const fs::path& folder)
{
    std::map<std::string, JournalPairFiles> pairs;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The name goes into the request as it is, so only the register's own names go.
        if (!IsJournalFileName(name))
            continue;
        // Whichever half the directory yields first creates the entry, and the other half finds
        // it.
        JournalPairFiles& pair = pairs[name.substr(0, 17)];
        pair.name = name.substr(0, 17);
        (name[17] == 'S' ? pair.s : pair.l) = it->path();
    }
    std::vector<JournalPairFiles> out;
    for (auto& [name, pair] : pairs)
        out.push_back(std::move(pair));
    return out;
}

// A success here means only that the answer could be read: a refusal with a verdict and a message
// is returned too, so the caller must still look at the status.
Result<HandInAnswer> ReadHandInAnswer(int status, const std::string& contentType, const std::string& body)
{
    using R = Result<HandInAnswer>;
    const std::string shown = std::to_string(status) + (contentType.empty() ? "" : ", " + contentType);
    const auto notOurs = [&] {
        return R::Failure("the answer is no archive's answer (" + EscapedOutsideText(shown) +
                          "): is the address that of kasse-verify serve --archive?");
    };
    // Compares the beginning only, so `application/json; charset=utf-8` is accepted.
    if (contentType.rfind("application/json", 0) != 0)
        return notOurs();
    std::map<std::string, std::string> strings;
    std::map<std::string, bool> flags;
    // Both must be strings; a `verdict` that is a number was passed over by the reader and counts
    // as missing.
    if (!AnswerReader(body).Read(strings, flags) || !strings.count("verdict") || !strings.count("message"))
        return notOurs();
    HandInAnswer answer;
    answer.status = status;
    answer.verdict = strings["verdict"];
    answer.message = strings["message"];
    if (const auto passed = flags.find("passed"); passed != flags.end())
        answer.passed = passed->second;
    // A success says what became of the pair; anything else from a 200 is no answer of ours.
    if (status == 200 && answer.verdict != "stored" && answer.verdict != "known")
        return notOurs();
    return answer;
}

// The first source that is set decides: the environment, then the token file, then the setting. An
// unreadable token file is a failure even if a token stands in the settings.
Result<std::string> HandInToken(const Settings& settings)
{
    using R = Result<std::string>;
    std::string token;
    if (const char* env = std::getenv("KASSE_HAND_IN_TOKEN"); env && *env) {
        token = env;
    } else if (!settings.archiveTokenFile.empty()) {
        std::ifstream in(settings.archiveTokenFile);
        // Only the first line counts. An empty file fails here as well, since getline finds
        // nothing to read.
        if (!in || !std::getline(in, token))
            return R::Failure("the hand-in token file '" + settings.archiveTokenFile + "' cannot be read");
    } else {
        token = settings.archiveToken;
    }
    // getline leaves the '\r' of a CRLF line in place, and it would otherwise become part of the
    // token.
    while (!token.empty() && (token.back() == '\r' || token.back() == ' '))
        token.pop_back();
    if (token.empty())
        return R::Failure(
            "no hand-in token: set KASSE_HAND_IN_TOKEN or [Archive] TokenFile in cfg/start.ini");
    return token;
}

// Hands in the pairs one after another; a failure adds its line and clears allStored, but the
// remaining pairs are still tried.
HandInReport HandInJournalFolder(const ArchiveTarget& target, const std::string& token,
                                 const fs::path& folder, const std::string& openS)
{
    HandInReport report;
    std::vector<std::string>& lines = report.lines;
    for (const JournalPairFiles& pair : JournalPairsIn(folder)) {
        std::error_code ec;
        // `openS` names the S file of a pair to leave out; when it is empty, no pair is skipped.
        // equivalent compares the files themselves, so a relative and an absolute path to the same
        // file match.
        if (!openS.empty() && !pair.s.empty() && fs::equivalent(pair.s, openS, ec))
            continue;
        const auto answer = HandInPair(target, token, pair);
        if (!answer) {
            lines.push_back("hand-in of " + pair.name + ": " + answer.error());
            report.allStored = false;
            continue;
        }
        lines.push_back("hand-in of " + pair.name + ": " + HandInSummary(*answer));
        if (answer->status != 200)
            report.allStored = false;
    }
    // Reached with no lines when the folder has no pairs or its only pair was skipped.
    if (lines.empty())
        lines.push_back("no closed journal pair to hand in");
    return report;
}

std::string HandInSummary(const HandInAnswer& answer)
{
    std::string text = std::to_string(answer.status) + ": " + EscapedOutsideText(answer.message);
    if (answer.passed == false)
        text += "; the archive's checks found errors";
    return text;
}

std::string EscapedOutsideText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const Utf8Unit c = DecodeUtf8At(text, pos);
        char escaped[16];
        if (!c.valid) {
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(text[pos]));
            out += escaped;
            // Skips just the one bad byte, so that decoding takes up again at the very next one.
            pos += 1;
            continue;
        }
        // Covers the C0 controls, DEL and the C1 controls, which a terminal could act on instead
        // of showing.
        if (c.codePoint < 0x20 || (c.codePoint >= 0x7F && c.codePoint <= 0x9F)) {
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c.codePoint));
            out += escaped;
        } else {
            out.append(text, pos, c.length);
        }
        pos += c.length;
    }
    return out;
}

} // namespace kasse
