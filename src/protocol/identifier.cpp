/*
 * Tests and makes identifiers. Both IsIdentifier overloads run the same length and character test,
 * and NormalizeIdent turns free text into a form that passes it, unless no character is left.
 */
#include "identifier.h"

#include <algorithm>

namespace kasse {

namespace {

template <typename Characters>
bool AllOfTheClass(const Characters& characters)
{
    return !characters.empty() && characters.size() <= kIdentifierLength &&
           std::all_of(characters.begin(), characters.end(),
                       [](auto c) { return IsIdentifierChar(static_cast<unsigned char>(c)); });
}

} // namespace

bool IsIdentifier(std::string_view text)
{
    return AllOfTheClass(text);
}

bool IsIdentifier(const Bytes& value)
{
    return AllOfTheClass(value);
}

std::string NormalizeIdent(std::string_view text)
{
    std::string out;
    // Names of 16 characters and more are common: one allocation, not two.
    out.reserve(std::min(text.size(), kIdentifierLength));
    for (const char raw : text) {
        // The limit counts characters kept, not read, so dropped blanks use up no places.
        if (out.size() == kIdentifierLength)
            break;
        // Where char is signed, a byte from 0x80 would be negative, count as below 0x80 and be
        // dropped instead of becoming "#".
        unsigned char c = static_cast<unsigned char>(raw);
        // Blanks, control characters and DEL go; bytes from 0x80 stay, as "#".
        if (!IsIdentifierChar(c) && c < 0x80)
            continue;
        if (c >= 'A' && c <= 'Z')
            c = static_cast<unsigned char>(c - 'A' + 'a');
        const bool keep = c == '#' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
        out.push_back(keep ? static_cast<char>(c) : '#');
    }
    return out;
}

std::string BytesToChars(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

} // namespace kasse
