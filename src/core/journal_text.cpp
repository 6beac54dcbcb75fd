/*
 * Makes text fit for the journal, in two separate steps. CheckJournalText refuses text holding a
 * control byte, quoting it in visible form in its failure; escaping then deals with the markup
 * characters alone and passes control bytes through, so the check has to come first.
 */
#include "journal_text.h"

#include "message_texts.h"

#include <cstdio>

namespace kasse {

namespace {

bool IsControl(char c)
{
    // Where plain char is signed, bytes from 0x80 up are negative and would pass as below 0x20;
    // the cast keeps letters such as 0xE4 out of the control range.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

std::string HexByte(char c)
{
    // Backslash, x, two hex digits and the terminating zero fill the five bytes exactly.
    char buffer[5];
    std::snprintf(buffer, sizeof buffer, "\\x%02X", static_cast<unsigned char>(c));
    return buffer;
}

} // namespace

std::string XmlEscape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    AppendXmlEscaped(out, text);
    return out;
}

void AppendXmlEscaped(std::string& out, std::string_view text)
{
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            // Quotation marks stay as they are, so the result does not suit an attribute value.
            out.push_back(c);
        }
    }
}

std::optional<std::size_t> FindControlChar(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (IsControl(text[i]))
            return i;
    }
    return std::nullopt;
}

std::string ShowControlChars(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (IsControl(c))
            out += HexByte(c);
        else
            out.push_back(c);
    }
    return out;
}

Status CheckJournalText(std::string_view text, std::string_view what)
{
    const auto at = FindControlChar(text);
    if (!at)
        return {};
    return Status::Failure(std::string(what) + " \"" + ShowControlChars(text) +
                               "\" holds the control character " + HexByte(text[*at]) +
                               ", which the journal cannot keep; use printable characters only.",
                           {msg::kControlCharacter, {ShowControlChars(text), HexByte(text[*at])}});
}

} // namespace kasse
