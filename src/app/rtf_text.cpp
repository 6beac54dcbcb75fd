/*
 * Builds the RTF text in one pass over the bytes, so the result depends on no earlier call; bytes
 * that RTF cannot carry literally go through AppendHexEscape.
 */
#include "rtf_text.h"

namespace kasse {

namespace {

void AppendHexEscape(std::string& out, unsigned char byte)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    out += "\\'";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
}

} // namespace

std::string RtfDocument(std::string_view cp1252Text)
{
    std::string out = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fmodern Courier New;}}\n\\f0\\fs20 ";
    // Reserves an eighth extra for escapes; text with more of them still fits, since the string
    // grows.
    out.reserve(out.size() + cp1252Text.size() + cp1252Text.size() / 8 + 8);
    for (std::size_t i = 0; i < cp1252Text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(cp1252Text[i]);
        switch (byte) {
        case '\\':
        case '{':
        case '}':
            out += '\\';
            out += static_cast<char>(byte);
            break;
        case '\r':
            // Skips the LF of a CR LF pair, so "a\r\nb" gets one \par, not two.
            if (i + 1 < cp1252Text.size() && cp1252Text[i + 1] == '\n')
                ++i;
            out += "\\par\n";
            break;
        case '\n':
            out += "\\par\n";
            break;
        case '\t':
            // The space ends the control word; without it a following letter would join its name.
            out += "\\tab ";
            break;
        default:
            // Readers drop raw control characters and may mangle 8-bit ones.
            if (byte >= 0x80 || byte < 0x20)
                AppendHexEscape(out, byte);
            else
                out += static_cast<char>(byte);
        }
    }
    out += "\n}\n";
    return out;
}

} // namespace kasse
