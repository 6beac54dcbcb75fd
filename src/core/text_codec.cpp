/*
 * Converts text between Windows-1252 and UTF-8 in two ways. Cp1252ToUtf8 and Utf8ToCp1252 go
 * through iconv, first with the whole text and, if that fails, unit by unit with "?" for each
 * refused unit. Utf8ToCp1252BestFit and IsValidUtf8 use the decoder DecodeUtf8At instead and
 * advance by the length it reports, which is at least one byte, so their loops end. MessageToUtf8
 * uses the validity check to decide whether to convert at all.
 */
#include "text_codec.h"

#include <iconv.h>

#include <iterator>
#include <optional>

namespace kasse {

namespace {

// Owns one iconv descriptor and closes it once; copying is deleted because two owners would close
// the same handle.
class Iconv
{
public:
    Iconv(const char* to, const char* from) : m_handle(iconv_open(to, from)) {}
    ~Iconv()
    {
        if (m_handle != kInvalid)
            iconv_close(m_handle);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;

    // The whole input converted, or none if any part of it cannot be.
    std::optional<std::string> Convert(std::string_view in)
    {
        if (m_handle == kInvalid)
            return std::nullopt;
        // Puts the descriptor back in its initial state, since ConvertLenient reuses it after a
        // failed conversion.
        iconv(m_handle, nullptr, nullptr, nullptr, nullptr);
        std::string out;
        // iconv asks for a non-const pointer but does not write to the input.
        char* inPtr = const_cast<char*>(in.data());
        std::size_t inLeft = in.size();
        char buffer[512];
        while (inLeft > 0) {
            char* outPtr = buffer;
            std::size_t outLeft = sizeof buffer;
            const std::size_t rc = iconv(m_handle, &inPtr, &inLeft, &outPtr, &outLeft);
            // iconv also returns -1 when the buffer is full, so the output so far is kept and the
            // loop goes on with the rest; only a pass that yields nothing is a failure.
            out.append(buffer, sizeof buffer - outLeft);
            if (rc == static_cast<std::size_t>(-1) && outLeft == sizeof buffer)
                return std::nullopt; // no progress: an unmappable or broken sequence
        }
        return out;
    }

private:
    static inline const iconv_t kInvalid = reinterpret_cast<iconv_t>(-1);
    iconv_t m_handle;
};

// Length of the UTF-8 sequence that starts at `pos` (1 for a stray byte).
std::size_t Utf8Length(std::string_view text, std::size_t pos)
{
    std::size_t end = pos + 1;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        ++end;
    return end - pos;
}

// Fast path for the whole text; where that fails, character by character with "?"
// for whatever the other side cannot hold.
template <typename UnitLength>
std::string ConvertLenient(const char* to, const char* from, std::string_view text, UnitLength unitLength)
{
    Iconv cd(to, from);
    if (auto whole = cd.Convert(text))
        return *whole;
    std::string out;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t length = unitLength(text, pos);
        out += cd.Convert(text.substr(pos, length)).value_or("?");
        pos += length;
    }
    return out;
}

} // namespace

// The lead byte gives the number of trail bytes and the top bits, and each trail byte adds six
// more: C5 82 starts with 5, then 5 * 64 + 2 = 0x142, "ł".
Utf8Unit DecodeUtf8At(std::string_view text, std::size_t pos)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80)
        return {lead, 1, true};
    std::size_t trail = 0;
    unsigned char low = 0x80;  // the second byte's range rules out overlong forms,
    unsigned char high = 0xBF; // surrogates and code points above U+10FFFF
    char32_t codePoint = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        trail = 1;
        codePoint = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        trail = 2;
        codePoint = lead & 0x0Fu;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        trail = 3;
        codePoint = lead & 0x07u;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        // Continuation bytes, C0 and C1 (which could only start overlong forms) and F5 to FF
        // cannot lead; the default unit is invalid and one byte long.
        return {};
    }
    for (std::size_t i = 1; i <= trail; ++i) {
        if (pos + i >= text.size())
            return {0, i, false};
        const unsigned char next = byte(pos + i);
        // The offending byte is not counted in the length, so it is decoded afresh as a possible
        // lead: E2 82 41 gives one broken unit of length 2, then "A".
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF))
            return {0, i, false};
        codePoint = (codePoint << 6) | (next & 0x3Fu);
    }
    return {codePoint, trail + 1, true};
}

namespace {

// The characters of 0x80..0x9F; 0 where the code page leaves the byte undefined.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Base letters of U+0100..U+017F; "?" where the code page holds the letter itself
// (handled before) or there is no single base letter.
constexpr std::string_view kLatinExtendedA = "AaAaAaCcCcCcCcDd"
                                             "DdEeEeEeEeEeGgGg"
                                             "GgGgHhHhIiIiIiIi"
                                             "Ii??JjKkkLlLlLlL"
                                             "lLlNnNnNnnNnOoOo"
                                             "Oo??RrRrRrSsSsSs"
                                             "??TtTtTtUuUuUuUu"
                                             "UuUuWwYy?ZzZz??s";

// Outside 0x80..0x9F the byte equals the code point; the rest is looked up by position, so U+20AC
// at entry 0 gives 0x80 and U+0178 at entry 31 gives 0x9F.
std::optional<char> ExactCp1252(char32_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return static_cast<char>(c);
    for (std::size_t i = 0; i < std::size(kCp1252High); ++i) {
        if (kCp1252High[i] != 0 && kCp1252High[i] == c)
            return static_cast<char>(0x80 + i);
    }
    return std::nullopt;
}

std::string_view BestFit(char32_t c)
{
    if (c >= 0x100 && c <= 0x17F) {
        if (c == 0x132)
            return "IJ";
        if (c == 0x133)
            return "ij";
        // U+0142 gives index 66, which holds "l"; the returned view points into the constant
        // table, so it outlives the call.
        const std::size_t i = c - 0x100;
        if (kLatinExtendedA[i] != '?')
            return kLatinExtendedA.substr(i, 1);
        return "?";
    }
    switch (c) {
    case 0x0218: // Romanian comma-below letters
        return "S";
    case 0x0219:
        return "s";
    case 0x021A:
        return "T";
    case 0x021B:
        return "t";
    case 0x2010: // hyphens and the minus sign
    case 0x2011:
    case 0x2012:
    case 0x2212:
        return "-";
    case 0x2032:
        return "'";
    case 0x2033:
        return "\"";
    case 0x2007: // narrow and fixed-width spaces
    case 0x2009:
    case 0x200A:
    case 0x202F:
        return " ";
    default:
        return "?";
    }
}

} // namespace

std::string Cp1252ToUtf8(std::string_view text)
{
    return ConvertLenient("UTF-8", "WINDOWS-1252", text,
                          [](std::string_view, std::size_t) { return std::size_t{1}; });
}

Cp1252 Utf8ToCp1252(std::string_view text)
{
    return ConvertLenient("WINDOWS-1252", "UTF-8", text, Utf8Length);
}

Cp1252 Utf8ToCp1252BestFit(std::string_view utf8)
{
    Cp1252 out;
    // Enough for any input: no unit gives more bytes than it took, and even the two-letter "IJ"
    // replaces a two-byte character.
    out.reserve(utf8.size());
    for (std::size_t pos = 0; pos < utf8.size();) {
        const Utf8Unit unit = DecodeUtf8At(utf8, pos);
        pos += unit.length;
        if (!unit.valid)
            out += '?';
        else if (const auto exact = ExactCp1252(unit.codePoint))
            out += *exact;
        else
            out += BestFit(unit.codePoint);
    }
    return out;
}

bool IsValidUtf8(std::string_view text)
{
    for (std::size_t pos = 0; pos < text.size();) {
        const Utf8Unit unit = DecodeUtf8At(text, pos);
        if (!unit.valid)
            return false;
        pos += unit.length;
    }
    return true;
}

std::string MessageToUtf8(std::string_view message)
{
    // Plain ASCII is valid UTF-8 and passes unchanged; a lone 0xFC ("ü" in Windows-1252) is not,
    // so that message is converted as a whole.
    return IsValidUtf8(message) ? std::string(message) : Cp1252ToUtf8(message);
}

} // namespace kasse
