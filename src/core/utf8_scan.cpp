#include "utf8_scan.h"

#include "text_codec.h"

namespace kasse {

Utf8Char Utf8CharAt(std::string_view text, std::size_t pos)
{
    // Here a broken sequence takes one byte: each byte of it is shown replaced.
    const Utf8Unit unit = DecodeUtf8At(text, pos);
    if (!unit.valid)
        return {};
    return {unit.length, unit.codePoint, true};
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
