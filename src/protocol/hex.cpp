/*
 * Turns bytes and numbers into upper-case hex text and reads typed hex back. Reading is lenient:
 * no input is rejected, and a stray character becomes a digit 0.
 */
#include "hex.h"
#include "core/numbers.h"

#include <algorithm>

namespace kasse {

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

// Typed hex counts anything else as 0.
unsigned HexValue(char c)
{
    return static_cast<unsigned>(std::max(HexDigitValue(c), 0));
}

} // namespace

std::string SpacedHex(const Bytes& bytes)
{
    // The core text ends each byte with a blank, so the last one is dropped; no bytes give empty
    // text, on which pop_back would be undefined.
    std::string text = BytesToHexText(bytes);
    if (!text.empty())
        text.pop_back();
    return text;
}

std::string HexDigits(std::size_t value, int width)
{
    std::string text(static_cast<std::size_t>(width), '0');
    // Filled from the last digit back, so higher digits are lost: 0x1C7 with width 2 gives "C7".
    for (std::size_t i = text.size(); i-- > 0; value >>= 4)
        text[i] = kDigits[value & 0x0F];
    return text;
}

Bytes ParseHexText(std::string_view text)
{
    Bytes out;
    out.reserve(text.size() / 2);
    unsigned accumulator = 0;
    int digits = 0;
    for (const char c : text) {
        if (c == ' ') {
            if (digits == 1)
                out.push_back(static_cast<std::uint8_t>(accumulator));
            accumulator = 0;
            digits = 0;
            continue;
        }
        // "123" gives 12 03: the third digit is still pending when the text ends.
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

std::string RemoveBlanks(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c != ' ')
            out.push_back(c);
    }
    return out;
}

} // namespace kasse
