/*
 * Converts between hex text and bytes, two digits to a byte, and strips spaces from text; when
 * parsing, a space ends the byte begun before it.
 */
#include "apdu_text.h"

namespace kasse {

namespace {

unsigned HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<unsigned>(c - '0');
    if (c >= 'A' && c <= 'F')
        return static_cast<unsigned>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f')
        return static_cast<unsigned>(c - 'a' + 10);
    // Any other character counts as the digit 0 and is not rejected.
    return 0;
}

} // namespace

Bytes ApduTextToBytes(std::string_view text)
{
    Bytes out;
    out.reserve(text.size() / 2);
    unsigned accumulator = 0;
    int digits = 0;
    for (const char c : text) {
        if (c == ' ') {
            // A single digit before a space or the end of the text is a byte of its own: "80 4 2F"
            // gives 80 04 2F, and "123" gives 12 03.
            if (digits == 1)
                out.push_back(static_cast<std::uint8_t>(accumulator));
            accumulator = 0;
            digits = 0;
            continue;
        }
        accumulator = accumulator * 16 + HexValue(c);
        if (++digits == 2) {
            out.push_back(static_cast<std::uint8_t>(accumulator));
            accumulator = 0;
            digits = 0;
        }
    }
    if (digits == 1)
        out.push_back(static_cast<std::uint8_t>(accumulator));
    return out;
}

std::string ApduBytesToText(const Bytes& bytes)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 3);
    for (const std::uint8_t byte : bytes) {
        if (!text.empty())
            text.push_back(' ');
        text.push_back(kHex[byte >> 4]);
        text.push_back(kHex[byte & 0x0F]);
    }
    return text;
}

std::string RemoveBlanks(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    // Only the space character goes; tabs and line breaks stay.
    for (const char c : text) {
        if (c != ' ')
            out.push_back(c);
    }
    return out;
}

} // namespace kasse
