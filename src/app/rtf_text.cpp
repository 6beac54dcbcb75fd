/*
 * Turns Windows-1252 text into RTF: a fixed head, escaped body pieces and a closing tail, joined
 * in that order. A text that comes in pieces must go through one writer from start to end, because
 * the writer remembers whether the last piece ended in a CR.
 */
#include "rtf_text.h"

namespace kasse {

namespace {

void AppendHexEscape(std::string& out, unsigned char byte)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    out += "\\'";
    // High nibble first: byte 0xE4 becomes \'e4.
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
}

} // namespace

std::string RtfWriter::Head()
{
    return "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fmodern Courier New;}}\n\\f0\\fs20 ";
}

std::string RtfWriter::Tail()
{
    return "\n}\n";
}

std::string RtfWriter::Body(std::string_view cp1252Piece)
{
    std::string out;
    out.reserve(cp1252Piece.size() + cp1252Piece.size() / 8 + 8);
    for (const char c : cp1252Piece) {
        const auto byte = static_cast<unsigned char>(c);
        // Kept before the flag is overwritten, since the LF case asks about the byte before this
        // one.
        const bool afterCr = m_afterCr;
        m_afterCr = byte == '\r';
        switch (byte) {
        case '\\':
        case '{':
        case '}':
            out += '\\';
            out += static_cast<char>(byte);
            break;
        case '\r':
            out += "\\par\n";
            break;
        case '\n':
            // The LF of a CR LF belongs to the break the CR made.
            if (!afterCr)
                out += "\\par\n";
            break;
        case '\t':
            // The space ends the control word and is not shown as text.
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
    return out;
}

std::string RtfDocument(std::string_view cp1252Text)
{
    RtfWriter writer;
    return RtfWriter::Head() + writer.Body(cp1252Text) + RtfWriter::Tail();
}

} // namespace kasse
