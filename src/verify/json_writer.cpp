/*
 * Builds JSON text by appending to one string, with no tree in between. The stack m_first holds
 * one flag per open object or array, true until its first member is written, and BeforeValue reads
 * it to place the commas. The caller keeps the order: open a container, write its content, close
 * it, and inside an object call Key before each value. JsonString does the quoting for keys and
 * strings alike.
 */
#include "json_writer.h"

#include "core/text_codec.h"

namespace kasse {

// A value after a key follows its colon directly, so the flag is only cleared. Key("a"),
// Number(1), Key("b") gives "a":1,"b": and the comma comes from the second Key. At top level the
// stack is empty and no comma is written.
void JsonWriter::BeforeValue()
{
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    if (!m_first.empty()) {
        if (!m_first.back())
            m_out += ',';
        m_first.back() = false;
    }
}

JsonWriter& JsonWriter::BeginObject()
{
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
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(utf8.size() + 2);
    out += '"';
    for (const char c : utf8) {
        // Where char is signed, a byte such as 0xC3 is negative and would pass for a control
        // character below.
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (u < 0x20 || u == 0x7F) {
                out += "\\u00";
                out += kHex[u >> 4];
                out += kHex[u & 0x0F];
            } else {
                out += c;
            }
        }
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
    return IsValidUtf8(name) ? std::string(name) : Cp1252ToUtf8(name);
}

} // namespace kasse
