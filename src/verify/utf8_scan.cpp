/*
 * Decodes single UTF-8 characters strictly, and recognizes control characters and writes them as
 * visible escapes. The functions keep no state, and malformed or cut-off sequences yield a
 * default-made result instead of a replacement character.
 */
#include "utf8_scan.h"

namespace kasse {

Utf8Char Utf8CharAt(std::string_view text, std::size_t pos)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // Read without a bounds check: pos must be less than the text's size.
    const unsigned char lead = byte(pos);
    if (lead < 0x80)
        return {1, lead, true};
    std::size_t trail = 0;
    // The second byte's range rules out overlong forms, surrogates and code points above
    // U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    char32_t codePoint = 0;
    // C0 and C1 are left out because they could only encode values below 0x80.
    if (lead >= 0xC2 && lead <= 0xDF) {
        trail = 1;
        codePoint = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        trail = 2;
        codePoint = lead & 0x0Fu;
        low = lead == 0xE0 ? 0xA0 : low;
        high = lead == 0xED ? 0x9F : high;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        trail = 3;
        codePoint = lead & 0x07u;
        low = lead == 0xF0 ? 0x90 : low;
        high = lead == 0xF4 ? 0x8F : high;
    } else {
        return {};
    }
    for (std::size_t i = 1; i <= trail; ++i) {
        if (pos + i >= text.size())
            return {};
        const unsigned char next = byte(pos + i);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF))
            return {};
        // Each trailing byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        codePoint = (codePoint << 6) | (next & 0x3Fu);
    }
    return {trail + 1, codePoint, true};
}

bool IsControlCharacter(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

std::string ControlEscape(char32_t c)
{
    static constexpr char kHex[] = "0123456789abcdef";
    return std::string("\\u00") + kHex[(c >> 4) & 0x0F] + kHex[c & 0x0F];
}

} // namespace kasse
