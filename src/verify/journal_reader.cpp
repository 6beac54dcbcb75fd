#include "journal_reader.h"

#include <algorithm>
#include <fstream>
#include <system_error>

namespace kasse {

namespace {

// Element calls itself for children, so this also bounds the recursion. A record starts at depth
// 0, so thirteen levels, 0 to 12, pass and the next one fails.
constexpr int kMaxDepth = 12;
// "&#x000FF;" and the like: '&' and ';' at most 8 bytes apart.
constexpr std::size_t kMaxEntityLength = 9;
// ReadJournalParams finds the zemParams only when the whole block, end tag included, lies within
// this many bytes.
constexpr std::size_t kParamsHead = 64 * 1024;

// The split decides how a file ends: an element cut off by the end of the text leaves the journal
// not closed, while one that breaks the format makes it broken. Both leave the element unfinished,
// so only Ok lets the caller use it.
enum class Outcome
{
    Ok,
    Incomplete, // the text ended first
    Error,
};

// Keeps a file that stops within an expected tag apart from one that holds something else: "<ork"
// at the end of the text is Cut, "<orx" is Differs. With nothing left at `pos` the answer is Cut
// too.
enum class Match
{
    Whole,
    Cut, // the text ends before `literal` does, agreeing with it so far
    Differs,
};

// How the text at `pos` compares with `literal`.
Match Compare(TextWindow& text, std::size_t pos, std::string_view literal)
{
    for (std::size_t i = 0; i < literal.size(); ++i) {
        if (!text.Has(pos + i))
            return Match::Cut;
        if (text.At(pos + i) != literal[i])
            return Match::Differs;
    }
    return Match::Whole;
}

class Parser
{
public:
    Parser(TextWindow& text, std::size_t pos) : m_text(text), m_pos(pos) {}

    std::size_t Pos() const { return m_pos; }
    const std::string& Error() const { return m_error; }
    std::size_t ErrorAt() const { return m_errorAt; }

    // An element starting at "<".
    Outcome Element(XmlElement& out, int depth)
    {
        out.offset = m_pos;
        if (depth > kMaxDepth)
            return Fail("elements nested deeper than a journal nests them");
        ++m_pos;
        if (AtEnd())
            return Outcome::Incomplete;
        if (const Outcome named = Name(out.name); named != Outcome::Ok)
            return named;
        SkipBlanks();
        if (AtEnd())
            return Outcome::Incomplete;
        if (m_text.At(m_pos) == '/') {
            ++m_pos;
            if (AtEnd())
                return Outcome::Incomplete;
            if (m_text.At(m_pos) != '>')
                return Fail("'/' inside the tag <" + out.name + ">");
            ++m_pos;
            return Outcome::Ok;
        }
        if (m_text.At(m_pos) != '>')
            return Fail("attributes or other text inside the tag <" + out.name + ">");
        ++m_pos;
        while (true) {
            // What came before is in `out` now.
            m_text.Forget(m_pos);
            if (AtEnd())
                return Outcome::Incomplete;
            const char c = m_text.At(m_pos);
            if (c == '<') {
                if (!m_text.Has(m_pos + 1))
                    return Outcome::Incomplete;
                const char next = m_text.At(m_pos + 1);
                if (next == '/')
                    return EndTag(out.name);
                if (next == '!' || next == '?') {
                    if (const Outcome markup = Markup(out.text); markup != Outcome::Ok)
                        return markup;
                    continue;
                }
                XmlElement child;
                if (const Outcome inner = Element(child, depth + 1); inner != Outcome::Ok)
                    return inner;
                out.children.push_back(std::move(child));
            } else if (c == '&') {
                if (const Outcome entity = Entity(out.text); entity != Outcome::Ok)
                    return entity;
            } else if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                return Fail("control character " + std::to_string(static_cast<unsigned char>(c)) + " in <" +
                            out.name + ">");
            } else {
                PlainRun(out.text);
            }
        }
    }

    // "</name>" at the position.
    Outcome EndTag(const std::string& expected)
    {
        // The caller has already seen "</", which the step of two bytes relies on. The start is
        // kept so that a wrong name is reported at the tag and not behind it.
        const std::size_t start = m_pos;
        m_pos += 2;
        std::string name;
        if (const Outcome named = Name(name); named != Outcome::Ok)
            return named;
        SkipBlanks();
        if (AtEnd())
            return Outcome::Incomplete;
        if (m_text.At(m_pos) != '>')
            return Fail("text inside the end tag </" + name + ">");
        ++m_pos;
        if (name != expected) {
            m_pos = start;
            return Fail("</" + name + "> where </" + expected + "> belongs");
        }
        return Outcome::Ok;
    }

    // Blanks are never looked at again, so a long run of them is not kept.
    void SkipBlanks()
    {
        while (!AtEnd() && (m_text.At(m_pos) == ' ' || m_text.At(m_pos) == '\t' || m_text.At(m_pos) == '\r' ||
                            m_text.At(m_pos) == '\n'))
            m_text.Forget(++m_pos);
    }

    bool AtEnd() { return !m_text.Has(m_pos); }

    // Blanks, comments and processing instructions between elements, as an annotated or
    // re-saved journal has them.
    Outcome SkipMisc()
    {
        while (true) {
            SkipBlanks();
            if (AtEnd() || m_text.At(m_pos) != '<' || !m_text.Has(m_pos + 1))
                return Outcome::Ok;
            const char next = m_text.At(m_pos + 1);
            if (next == '?') {
                if (const Outcome pi = Instruction(); pi != Outcome::Ok)
                    return pi;
            } else if (next == '!' && Compare(m_text, m_pos, "<!--") != Match::Differs) {
                if (const Outcome comment = Comment(); comment != Outcome::Ok)
                    return comment;
            } else {
                return Outcome::Ok;
            }
        }
    }

private:
    // "<!" or "<?" inside an element: a comment or an instruction is passed over, the text
    // of a CDATA section is the element's text; nothing else of that kind belongs there.
    Outcome Markup(std::string& text)
    {
        if (m_text.At(m_pos + 1) == '?')
            return Instruction();
        const Match comment = Compare(m_text, m_pos, "<!--");
        if (comment == Match::Whole)
            return Comment();
        const Match cdata = Compare(m_text, m_pos, "<![CDATA[");
        if (cdata == Match::Whole)
            return CharacterData(text);
        if (comment == Match::Cut || cdata == Match::Cut)
            return Outcome::Incomplete;
        return Fail("markup that is no element of the journal");
    }

    Outcome Comment() { return PassOver(4, "-->"); }

    Outcome Instruction()
    {
        // Another XML declaration is no instruction: the document has one, at its start.
        const Match declaration = Compare(m_text, m_pos, "<?xml");
        if (declaration == Match::Cut)
            return Outcome::Incomplete;
        if (declaration == Match::Whole) {
            if (!m_text.Has(m_pos + 5))
                return Outcome::Incomplete;
            const char after = m_text.At(m_pos + 5);
            if (after == ' ' || after == '\t' || after == '\r' || after == '\n' || after == '?')
                return Fail("an XML declaration inside the journal");
        }
        return PassOver(2, "?>");
    }

    // From `skip` bytes on to the end of `close`, forgetting what it passes.
    Outcome PassOver(std::size_t skip, std::string_view close)
    {
        m_pos += skip;
        while (true) {
            const Match end = Compare(m_text, m_pos, close);
            if (end == Match::Whole) {
                m_pos += close.size();
                return Outcome::Ok;
            }
            if (end == Match::Cut)
                return Outcome::Incomplete;
            m_text.Forget(++m_pos);
        }
    }

    Outcome CharacterData(std::string& text)
    {
        m_pos += 9;
        while (true) {
            if (!m_text.Has(m_pos))
                return Outcome::Incomplete;
            const char c = m_text.At(m_pos);
            if (c == ']') {
                const Match end = Compare(m_text, m_pos, "]]>");
                if (end == Match::Whole) {
                    m_pos += 3;
                    return Outcome::Ok;
                }
                if (end == Match::Cut)
                    return Outcome::Incomplete;
            } else if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                return Fail("control character " + std::to_string(static_cast<unsigned char>(c)) +
                            " in a CDATA section");
            }
            text.push_back(c);
            m_text.Forget(++m_pos);
        }
    }

    static bool PlainText(char c)
    {
        return c != '<' && c != '&' &&
               (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r');
    }

    static bool NameChar(char c, bool first)
    {
        // A digit, '-' or '.' counts from the second character on: "document-information" is a
        // name, "-information" is not.
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        return first ? letter : letter || (c >= '0' && c <= '9') || c == '-' || c == '.';
    }

    // Plain text up to the next markup, entity or control character, taken a loaded
    // piece at a time so that a long run never has to be in memory twice.
    void PlainRun(std::string& text)
    {
        while (true) {
            const std::size_t start = m_pos;
            // Scanning stops at the end of what is loaded, which says nothing about the text
            // itself. Only the AtEnd() below tells whether more follows.
            const std::size_t loaded = m_text.LoadedEnd();
            while (m_pos < loaded && PlainText(m_text.At(m_pos)))
                ++m_pos;
            text.append(m_text.View(start, m_pos));
            // Stopped by a byte that is not plain text, which stays unread for Element to handle.
            if (m_pos < loaded)
                return;
            // The piece is already appended to `text`, so it can go before AtEnd() asks for the
            // next byte.
            m_text.Forget(m_pos);
            if (AtEnd())
                return;
        }
    }

    // Into an empty `name`, which stays empty unless the name is whole; taken a loaded
    // piece at a time like plain text.
    Outcome Name(std::string& name)
    {
        const std::size_t start = m_pos;
        while (true) {
            const std::size_t from = m_pos;
            const std::size_t loaded = m_text.LoadedEnd();
            // The first-character rule hangs on `start`, not on `from`: after a piece boundary in
            // the middle of a name, a digit is still allowed.
            while (m_pos < loaded && NameChar(m_text.At(m_pos), m_pos == start))
                ++m_pos;
            name.append(m_text.View(from, m_pos));
            if (m_pos < loaded)
                break;
            m_text.Forget(m_pos);
            if (AtEnd()) {
                // Half a name would be misleading in the message about the cut, so none is given.
                name.clear();
                return Outcome::Incomplete;
            }
        }
        // Not one name character followed, as with "<!--" or "<?". Comments and processing
        // instructions end here.
        if (m_pos == start)
            return Fail("markup that is no element of the journal");
        return Outcome::Ok;
    }

    Outcome Entity(std::string& text)
    {
        // The position stays on the '&' until a ';' is found, so that every failure points at the
        // '&' itself.
        const std::size_t start = m_pos;
        // The ';' is looked for within the longest entity only: a search up to the next
        // '<' made an element of a million entities take minutes.
        const std::size_t windowEnd = std::min(m_text.End(), start + kMaxEntityLength);
        std::size_t semicolon = std::string_view::npos;
        for (std::size_t at = start + 1;
             at < windowEnd && semicolon == std::string_view::npos && m_text.Has(at); ++at) {
            if (m_text.At(at) == '<')
                return Fail("a lone '&'");
            if (m_text.At(at) == ';')
                semicolon = at;
        }
        // With no ';' in reach, the rest of the text decides. "&am" at the very end is a cut file,
        // but if a ';' or '<' still comes later, the text went on and the '&' is an error.
        if (semicolon == std::string_view::npos) {
            // The text ends before anything could close the entity: the file was cut here.
            if (!SeesAnyOf(windowEnd, ";<"))
                return Outcome::Incomplete;
            return Fail("a lone '&'");
        }
        // A view into the window, not a copy: it is compared and decoded below before anything
        // more is forgotten.
        const std::string_view name = m_text.View(start + 1, semicolon);
        m_pos = semicolon + 1;
        if (name == "amp")
            text.push_back('&');
        else if (name == "lt")
            text.push_back('<');
        else if (name == "gt")
            text.push_back('>');
        else if (name == "quot")
            text.push_back('"');
        else if (name == "apos")
            text.push_back('\'');
        else if (name.size() >= 2 && name[0] == '#') {
            // Example: "&#228;" runs through 2, 22 and 228 and appends the single byte 0xE4, as
            // "&#xE4;" does. The short search window leaves at most six decimal or five hex
            // digits, so `value` cannot overflow before its range is checked.
            const bool hex = name[1] == 'x' || name[1] == 'X';
            unsigned value = 0;
            std::size_t digits = 0;
            for (std::size_t i = hex ? 2 : 1; i < name.size(); ++i, ++digits) {
                const char c = name[i];
                unsigned digit = 0;
                if (c >= '0' && c <= '9')
                    digit = static_cast<unsigned>(c - '0');
                else if (hex && c >= 'a' && c <= 'f')
                    digit = static_cast<unsigned>(c - 'a' + 10);
                else if (hex && c >= 'A' && c <= 'F')
                    digit = static_cast<unsigned>(c - 'A' + 10);
                else
                    return FailAt(start, "an unknown character reference");
                value = value * (hex ? 16u : 10u) + digit;
            }
            // The journal holds single-byte text: only references to one byte make sense.
            if (digits == 0 || value == 0 || value > 0xFF)
                return FailAt(start, "a character reference outside the journal's code page");
            text.push_back(static_cast<char>(value));
        } else {
            return FailAt(start, "an unknown entity");
        }
        return Outcome::Ok;
    }

    // Whether one of `bytes` comes anywhere from `from` on. Only a reading that ends here
    // asks, so what it passes is forgotten.
    bool SeesAnyOf(std::size_t from, std::string_view bytes)
    {
        for (std::size_t at = from; m_text.Has(at); ++at) {
            if (bytes.find(m_text.At(at)) != std::string_view::npos)
                return true;
            m_text.Forget(at);
        }
        return false;
    }

    Outcome Fail(std::string message) { return FailAt(m_pos, std::move(message)); }
    Outcome FailAt(std::size_t at, std::string message)
    {
        m_error = std::move(message);
        m_errorAt = at;
        return Outcome::Error;
    }

    TextWindow& m_text;
    std::size_t m_pos;
    std::string m_error;
    std::size_t m_errorAt = 0;
};

// Where "?>" starts, from `from` on; none when the text has none.
std::optional<std::size_t> FindDeclarationEnd(TextWindow& text, std::size_t from)
{
    // Asking for the byte after `at` covers both bytes of "?>", so a '?' that ends the text is no
    // match.
    for (std::size_t at = from; text.Has(at + 1); ++at) {
        if (text.At(at) == '?' && text.At(at + 1) == '>')
            return at;
        text.Forget(at);
    }
    return std::nullopt;
}

} // namespace

const XmlElement* XmlElement::Child(std::string_view childName) const
{
    // The pointer leads into `children` and holds only while this element and its list stay
    // unchanged.
    for (const XmlElement& child : children) {
        if (child.name == childName)
            return &child;
    }
    return nullptr;
}

std::optional<std::string> XmlElement::ChildText(std::string_view childName) const
{
    const XmlElement* child = Child(childName);
    // An empty child gives an empty string, which differs from none for a child that is absent.
    return child ? std::optional<std::string>(child->text) : std::nullopt;
}

JournalReader::JournalReader(TextWindow text) : m_text(std::move(text))
{
    // Params() is therefore complete as soon as the reader exists, and a file with a bad head has
    // already stopped before the first Next().
    ReadHead();
}

JournalReader JournalReader::FromText(std::string text, std::size_t piece)
{
    return JournalReader(TextWindow(std::make_unique<TextSource>(std::move(text)), piece));
}

Result<JournalReader> JournalReader::Open(const std::filesystem::path& path, std::uint64_t maxBytes,
                                          std::size_t piece)
{
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec)
        return Result<JournalReader>::Failure("cannot read: " + ec.message());
    if (size > maxBytes)
        return Result<JournalReader>::Failure("larger than the " + std::to_string(maxBytes >> 20) +
                                              " MiB a journal is read up to");
    auto source = FileSource::Open(path, size);
    if (!source)
        return Result<JournalReader>::FailureOf(source);
    TextWindow window(std::move(source).value(), piece);
    // Its end is read at once; a file that fails there fails as a whole.
    if (!window.Failure().empty())
        return Result<JournalReader>::Failure("cannot read the file");
    return JournalReader(std::move(window));
}

// Ends the reading for good. A read failure of the window takes precedence over the reason given
// by the caller, because to the parser it looks just like a text that ended early.
void JournalReader::Stop(JournalEnd end, std::string problem, std::size_t offset)
{
    m_done = true;
    if (!m_text.Failure().empty()) {
        // The text ended where the file could no longer be read, not where it ends.
        m_endState = JournalEnd::Broken;
        m_problem = m_text.Failure();
        m_problemOffset = m_text.FailureAt();
        return;
    }
    m_endState = end;
    m_problem = std::move(problem);
    m_problemOffset = offset;
    // Counts from the start of what was left off: a record cut at offset 900 in 1000 bytes drops
    // 100. The min keeps the unsigned subtraction from wrapping when the offset lies beyond the
    // size.
    if (end == JournalEnd::NotClosed)
        m_dropped = static_cast<std::size_t>(m_text.Size() - std::min<std::uint64_t>(offset, m_text.Size()));
}

void JournalReader::ReadHead()
{
    constexpr std::string_view kDeclaration = "<?xml";
    constexpr std::string_view kRoot = "<orkesa>";
    if (m_text.End() == 0)
        return Stop(JournalEnd::NotClosed, "the file is empty", 0);
    if (const Match declaration = Compare(m_text, 0, kDeclaration); declaration != Match::Whole) {
        if (declaration == Match::Cut)
            return Stop(JournalEnd::NotClosed, "the file ends inside its header", 0);
        return Stop(JournalEnd::Broken, "not a journal: no XML declaration at the start", 0);
    }
    const auto declarationEnd = FindDeclarationEnd(m_text, 0);
    if (!declarationEnd)
        return Stop(JournalEnd::NotClosed, "the file ends inside its header", 0);
    Parser parser(m_text, *declarationEnd + 2);
    if (const Outcome prolog = parser.SkipMisc(); prolog != Outcome::Ok) {
        if (prolog == Outcome::Incomplete)
            return Stop(JournalEnd::NotClosed, "the file ends inside its header", 0);
        return Stop(JournalEnd::Broken, parser.Error(), parser.ErrorAt());
    }
    if (const Match root = Compare(m_text, parser.Pos(), kRoot); root != Match::Whole) {
        if (root == Match::Cut)
            return Stop(JournalEnd::NotClosed, "the file ends inside its header", 0);
        return Stop(JournalEnd::Broken, "not a journal: the root element is not <orkesa>", parser.Pos());
    }
    m_pos = parser.Pos() + kRoot.size();
    // The header's elements, up to the first record.
    while (true) {
        m_text.Forget(m_pos);
        Parser head(m_text, m_pos);
        if (const Outcome between = head.SkipMisc(); between != Outcome::Ok) {
            if (between == Outcome::Incomplete)
                return Stop(JournalEnd::NotClosed, "the file ends inside a comment", head.Pos());
            return Stop(JournalEnd::Broken, head.Error(), head.ErrorAt());
        }
        m_pos = head.Pos();
        if (head.AtEnd() || (m_text.Has(m_pos + 1) && m_text.At(m_pos) == '<' && m_text.At(m_pos + 1) == '/'))
            return;
        if (m_text.At(m_pos) != '<')
            return Stop(JournalEnd::Broken, "text between the journal's elements", m_pos);
        XmlElement element;
        const Outcome outcome = head.Element(element, 0);
        if (outcome == Outcome::Incomplete)
            return Stop(JournalEnd::NotClosed, "the file ends inside <" + element.name + ">", m_pos);
        if (outcome == Outcome::Error)
            return Stop(JournalEnd::Broken, head.Error(), head.ErrorAt());
        m_pos = head.Pos();
        if (element.name == "zemParams") {
            m_params.present = true;
            m_params.zemVersion = element.ChildText("zemVersion").value_or("");
            m_params.tpId = element.ChildText("tpId").value_or("");
            m_params.tpIdNo = element.ChildText("tpIdNo").value_or("");
            m_params.itemProfile = element.ChildText("itemProfile").value_or("");
            m_params.certificate = element.ChildText("certificate").value_or("");
        } else if (element.name != "document-information") {
            m_pending = std::move(element);
            return;
        }
    }
}

std::optional<XmlElement> JournalReader::Next()
{
    if (m_pending) {
        std::optional<XmlElement> record = std::move(m_pending);
        m_pending.reset();
        return record;
    }
    if (m_done)
        return std::nullopt;
    // The records before are handed out: their bytes are no longer needed.
    m_text.Forget(m_pos);
    Parser parser(m_text, m_pos);
    if (const Outcome between = parser.SkipMisc(); between != Outcome::Ok) {
        if (between == Outcome::Incomplete)
            Stop(JournalEnd::NotClosed, "the file ends inside a comment", m_pos);
        else
            Stop(JournalEnd::Broken, parser.Error(), parser.ErrorAt());
        return std::nullopt;
    }
    m_pos = parser.Pos();
    if (parser.AtEnd()) {
        Stop(JournalEnd::NotClosed, "no closing tag </orkesa>", m_text.End());
        return std::nullopt;
    }
    if (m_text.At(m_pos) != '<') {
        Stop(JournalEnd::Broken, "text between the journal's records", m_pos);
        return std::nullopt;
    }
    if (m_text.Has(m_pos + 1) && m_text.At(m_pos + 1) == '/') {
        if (Compare(m_text, m_pos, "</orkesa>") == Match::Cut) {
            Stop(JournalEnd::NotClosed, "the closing tag is cut short", m_pos);
            return std::nullopt;
        }
        if (const Outcome closed = parser.EndTag("orkesa"); closed != Outcome::Ok) {
            Stop(JournalEnd::Broken, closed == Outcome::Error ? parser.Error() : "a cut end tag",
                 closed == Outcome::Error ? parser.ErrorAt() : m_pos);
            return std::nullopt;
        }
        const Outcome after = parser.SkipMisc();
        if (after == Outcome::Error)
            Stop(JournalEnd::Broken, parser.Error(), parser.ErrorAt());
        else if (after == Outcome::Incomplete || !parser.AtEnd())
            Stop(JournalEnd::Broken, "text after the closing tag </orkesa>", parser.Pos());
        else
            Stop(JournalEnd::Closed, {}, parser.Pos());
        return std::nullopt;
    }
    XmlElement record;
    const Outcome outcome = parser.Element(record, 0);
    if (outcome == Outcome::Incomplete) {
        Stop(JournalEnd::NotClosed, "the file ends inside the record <" + record.name + ">", m_pos);
        return std::nullopt;
    }
    if (outcome == Outcome::Error) {
        Stop(JournalEnd::Broken, parser.Error(), parser.ErrorAt());
        return std::nullopt;
    }
    m_pos = parser.Pos();
    return record;
}

// Parses ahead at most one record and parks it where Next() looks first. The pointer is good until
// Next() takes that record. At the end it gives null, and End() is then settled just as after
// Next().
const XmlElement* JournalReader::Peek()
{
    if (!m_pending)
        m_pending = Next();
    return m_pending ? &*m_pending : nullptr;
}

std::optional<JournalParams> ReadJournalParams(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string head(kParamsHead, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // A file shorter than the buffer leaves zero bytes behind the text; they are cut off here.
    head.resize(static_cast<std::size_t>(in.gcount()));
    // The cut at the buffer's end usually falls inside some record, so how this reader ended is
    // ignored. Parameters read before the cut remain valid.
    const JournalReader reader = JournalReader::FromText(std::move(head));
    if (!reader.Params().present)
        return std::nullopt;
    return reader.Params();
}

} // namespace kasse
