#include "journal_reader.h"

#include <algorithm>
#include <fstream>
#include <system_error>

namespace kasse {

namespace {

constexpr int kMaxDepth = 12;
// "&#x000FF;" and the like: '&' and ';' at most 8 bytes apart.
constexpr std::size_t kMaxEntityLength = 9;
constexpr std::size_t kParamsHead = 64 * 1024;

enum class Outcome
{
    Ok,
    Incomplete, // the text ended first
    Error,
};

class Parser
{
public:
    Parser(std::string_view text, std::size_t pos) : m_text(text), m_pos(pos) {}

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
        if (m_text[m_pos] == '/') {
            ++m_pos;
            if (AtEnd())
                return Outcome::Incomplete;
            if (m_text[m_pos] != '>')
                return Fail("'/' inside the tag <" + out.name + ">");
            ++m_pos;
            return Outcome::Ok;
        }
        if (m_text[m_pos] != '>')
            return Fail("attributes or other text inside the tag <" + out.name + ">");
        ++m_pos;
        while (true) {
            if (AtEnd())
                return Outcome::Incomplete;
            const char c = m_text[m_pos];
            if (c == '<') {
                if (m_pos + 1 >= m_text.size())
                    return Outcome::Incomplete;
                if (m_text[m_pos + 1] == '/')
                    return EndTag(out.name);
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
                // Plain text in one piece up to the next markup, entity or control character.
                const std::size_t start = m_pos;
                while (m_pos < m_text.size() && PlainText(m_text[m_pos]))
                    ++m_pos;
                out.text.append(m_text.substr(start, m_pos - start));
            }
        }
    }

    // "</name>" at the position.
    Outcome EndTag(const std::string& expected)
    {
        const std::size_t start = m_pos;
        m_pos += 2;
        std::string name;
        if (const Outcome named = Name(name); named != Outcome::Ok)
            return named;
        SkipBlanks();
        if (AtEnd())
            return Outcome::Incomplete;
        if (m_text[m_pos] != '>')
            return Fail("text inside the end tag </" + name + ">");
        ++m_pos;
        if (name != expected) {
            m_pos = start;
            return Fail("</" + name + "> where </" + expected + "> belongs");
        }
        return Outcome::Ok;
    }

    void SkipBlanks()
    {
        while (!AtEnd() && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t' || m_text[m_pos] == '\r' ||
                            m_text[m_pos] == '\n'))
            ++m_pos;
    }

    bool AtEnd() const { return m_pos >= m_text.size(); }

private:
    static bool PlainText(char c)
    {
        return c != '<' && c != '&' &&
               (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r');
    }

    static bool NameChar(char c, bool first)
    {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        return first ? letter : letter || (c >= '0' && c <= '9') || c == '-' || c == '.';
    }

    Outcome Name(std::string& name)
    {
        const std::size_t start = m_pos;
        while (!AtEnd() && NameChar(m_text[m_pos], m_pos == start))
            ++m_pos;
        if (AtEnd())
            return Outcome::Incomplete;
        if (m_pos == start)
            return Fail("markup that is no element of the journal");
        name.assign(m_text.substr(start, m_pos - start));
        return Outcome::Ok;
    }

    Outcome Entity(std::string& text)
    {
        const std::size_t start = m_pos;
        // The ';' is looked for within the longest entity only: a search up to the next
        // '<' made an element of a million entities take minutes.
        const std::size_t windowEnd = std::min(m_text.size(), start + kMaxEntityLength);
        std::size_t semicolon = std::string_view::npos;
        for (std::size_t at = start + 1; at < windowEnd && semicolon == std::string_view::npos; ++at) {
            if (m_text[at] == '<')
                return Fail("a lone '&'");
            if (m_text[at] == ';')
                semicolon = at;
        }
        if (semicolon == std::string_view::npos) {
            // The text ends before anything could close the entity: the file was cut here.
            if (m_text.find_first_of(";<", windowEnd) == std::string_view::npos)
                return Outcome::Incomplete;
            return Fail("a lone '&'");
        }
        const std::string_view name = m_text.substr(start + 1, semicolon - start - 1);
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

    Outcome Fail(std::string message) { return FailAt(m_pos, std::move(message)); }
    Outcome FailAt(std::size_t at, std::string message)
    {
        m_error = std::move(message);
        m_errorAt = at;
        return Outcome::Error;
    }

    std::string_view m_text;
    std::size_t m_pos;
    std::string m_error;
    std::size_t m_errorAt = 0;
};

bool IsPrefixOf(std::string_view part, std::string_view whole)
{
    return part.size() <= whole.size() && whole.substr(0, part.size()) == part;
}

} // namespace

const XmlElement* XmlElement::Child(std::string_view childName) const
{
    for (const XmlElement& child : children) {
        if (child.name == childName)
            return &child;
    }
    return nullptr;
}

std::optional<std::string> XmlElement::ChildText(std::string_view childName) const
{
    const XmlElement* child = Child(childName);
    return child ? std::optional<std::string>(child->text) : std::nullopt;
}

JournalReader::JournalReader(std::string text) : m_text(std::move(text))
{
    m_limit = m_text.size();
    while (m_limit > 0 && m_text[m_limit - 1] == '\0')
        --m_limit;
    ReadHead();
}

JournalReader JournalReader::FromText(std::string text)
{
    return JournalReader(std::move(text));
}

Result<JournalReader> JournalReader::Open(const std::filesystem::path& path, std::uint64_t maxBytes)
{
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec)
        return Result<JournalReader>::Failure("cannot read: " + ec.message());
    if (size > maxBytes)
        return Result<JournalReader>::Failure("larger than the " + std::to_string(maxBytes >> 20) +
                                              " MiB a journal is read up to");
    std::ifstream in(path, std::ios::binary);
    std::string text(static_cast<std::size_t>(size), '\0');
    if (!in || !in.read(text.data(), static_cast<std::streamsize>(size)))
        return Result<JournalReader>::Failure("cannot read the file");
    return JournalReader(std::move(text));
}

void JournalReader::Stop(JournalEnd end, std::string problem, std::size_t offset)
{
    m_done = true;
    m_endState = end;
    m_problem = std::move(problem);
    m_problemOffset = offset;
    if (end == JournalEnd::NotClosed)
        m_dropped = m_text.size() - std::min(offset, m_text.size());
}

void JournalReader::ReadHead()
{
    const std::string_view text(m_text.data(), m_limit);
    constexpr std::string_view kDeclaration = "<?xml";
    constexpr std::string_view kRoot = "<orkesa>";
    if (text.empty())
        return Stop(JournalEnd::NotClosed, "the file is empty", 0);
    if (!IsPrefixOf(kDeclaration, text)) {
        if (IsPrefixOf(text, kDeclaration))
            return Stop(JournalEnd::NotClosed, "the file ends inside its header", 0);
        return Stop(JournalEnd::Broken, "not a journal: no XML declaration at the start", 0);
    }
    const std::size_t declarationEnd = text.find("?>");
    if (declarationEnd == std::string_view::npos)
        return Stop(JournalEnd::NotClosed, "the file ends inside its header", 0);
    Parser parser(text, declarationEnd + 2);
    parser.SkipBlanks();
    const std::string_view rest = text.substr(parser.Pos());
    if (!IsPrefixOf(kRoot, rest)) {
        if (IsPrefixOf(rest, kRoot))
            return Stop(JournalEnd::NotClosed, "the file ends inside its header", 0);
        return Stop(JournalEnd::Broken, "not a journal: the root element is not <orkesa>", parser.Pos());
    }
    m_pos = parser.Pos() + kRoot.size();
    // The header's elements, up to the first record.
    while (true) {
        Parser head(text, m_pos);
        head.SkipBlanks();
        m_pos = head.Pos();
        if (head.AtEnd() || (m_pos + 1 < text.size() && text[m_pos] == '<' && text[m_pos + 1] == '/'))
            return;
        if (text[m_pos] != '<')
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
    const std::string_view text(m_text.data(), m_limit);
    Parser parser(text, m_pos);
    parser.SkipBlanks();
    m_pos = parser.Pos();
    if (parser.AtEnd()) {
        Stop(JournalEnd::NotClosed, "no closing tag </orkesa>", m_limit);
        return std::nullopt;
    }
    if (text[m_pos] != '<') {
        Stop(JournalEnd::Broken, "text between the journal's records", m_pos);
        return std::nullopt;
    }
    if (m_pos + 1 < text.size() && text[m_pos + 1] == '/') {
        constexpr std::string_view kClosing = "</orkesa>";
        const std::string_view rest = text.substr(m_pos);
        if (IsPrefixOf(rest, kClosing) && rest.size() < kClosing.size()) {
            Stop(JournalEnd::NotClosed, "the closing tag is cut short", m_pos);
            return std::nullopt;
        }
        if (const Outcome closed = parser.EndTag("orkesa"); closed != Outcome::Ok) {
            Stop(JournalEnd::Broken, closed == Outcome::Error ? parser.Error() : "a cut end tag",
                 closed == Outcome::Error ? parser.ErrorAt() : m_pos);
            return std::nullopt;
        }
        parser.SkipBlanks();
        if (!parser.AtEnd())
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
    head.resize(static_cast<std::size_t>(in.gcount()));
    const JournalReader reader = JournalReader::FromText(std::move(head));
    if (!reader.Params().present)
        return std::nullopt;
    return reader.Params();
}

} // namespace kasse
