/*
 * Builds JSON text in one growing string. Each value, and each key, first passes through
 * BeforeValue, which decides on the comma from a stack holding one flag per open object or array
 * and from whether a key was just written. Nesting is the caller's duty: begins and ends must pair
 * up, and an object's values need their keys first.
 */
#include "json_writer.h"

#include "text_codec.h"
#include "utf8_scan.h"

namespace kasse {

void JsonWriter::BeforeValue()
{
    // The key has already placed the comma for its pair, so its value only uses up the flag. For
    // {"a":1,"b":2} the one comma is written by the second Key call.
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    // With nothing open there is no flag to consult, so values written at the top level get no
    // separator.
    if (!m_first.empty()) {
        if (!m_first.back())
            m_out += ',';
        m_first.back() = false;
    }
}

JsonWriter& JsonWriter::BeginObject()
{
    // This must run before the push: the comma belongs to the enclosing level, whose flag is on
    // top only until then.
    BeforeValue();
    m_out += '{';
    m_first.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::EndObject()
{
    m_out += '}';
    if (!m_first.empty())
        m_first.pop_back();
    return *this;
}

JsonWriter& JsonWriter::BeginArray()
{
    BeforeValue();
    m_out += '[';
    m_first.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::EndArray()
{
    m_out += ']';
    if (!m_first.empty())
        m_first.pop_back();
    return *this;
}

JsonWriter& JsonWriter::Key(std::string_view key)
{
    BeforeValue();
    m_out += JsonString(key);
    m_out += ':';
    m_afterKey = true;
    return *this;
}

JsonWriter& JsonWriter::String(std::string_view utf8)
{
    BeforeValue();
    m_out += JsonString(utf8);
    return *this;
}

JsonWriter& JsonWriter::Number(std::int64_t value)
{
    BeforeValue();
    m_out += std::to_string(value);
    return *this;
}

JsonWriter& JsonWriter::Bool(bool value)
{
    BeforeValue();
    m_out += value ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::Null()
{
    BeforeValue();
    m_out += "null";
    return *this;
}

std::string JsonString(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size() + 2);
    out += '"';
    for (std::size_t pos = 0; pos < utf8.size();) {
        const Utf8Char c = Utf8CharAt(utf8, pos);
        if (!c.valid)
            out += "\\ufffd";
        else if (c.codePoint == '"')
            out += "\\\"";
        else if (c.codePoint == '\\')
            out += "\\\\";
        else if (c.codePoint == '\n')
            out += "\\n";
        else if (c.codePoint == '\r')
            out += "\\r";
        else if (c.codePoint == '\t')
            out += "\\t";
        else if (IsControlCharacter(c.codePoint))
            out += ControlEscape(c.codePoint);
        else
            out += utf8.substr(pos, c.length);
        // An invalid byte also advances by its reported length, which must be at least 1 for the
        // loop to end.
        pos += c.length;
    }
    out += '"';
    return out;
}

std::string FromJournalText(std::string_view cp1252)
{
    return Cp1252ToUtf8(cp1252);
}

std::string FromFileName(std::string_view name)
{
    // Windows-1252 bytes that happen to form valid UTF-8, such as C3 A4, are taken as UTF-8.
    return IsValidUtf8(name) ? std::string(name) : Cp1252ToUtf8(name);
}

} // namespace kasse
