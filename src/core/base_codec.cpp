/*
 * Converts bytes to Base64 or Base32 text and Base64 text back to bytes. All three directions
 * gather bits in an integer and take them out from the high end, six, five or eight at a time. The
 * encoders accept any input, and the decoder refuses every text that the matching encoding would
 * not have produced. Nothing is kept between calls.
 */
#include "base_codec.h"

namespace kasse {

std::string Base64Encode(const Bytes& bytes)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Sized once and written in place: the journal encodes every item list this way.
    std::string out((bytes.size() + 2) / 3 * 4, '=');
    char* p = out.data();
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for fewer than two bytes.
    for (; i + 2 < bytes.size(); i += 3, p += 4) {
        // The bytes 4D 61 6E form 0x4D616E, whose sextets 19, 22, 5 and 46 give "TWFu".
        const std::uint32_t v =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        p[0] = kAlphabet[(v >> 18) & 0x3F];
        p[1] = kAlphabet[(v >> 12) & 0x3F];
        p[2] = kAlphabet[(v >> 6) & 0x3F];
        p[3] = kAlphabet[v & 0x3F];
    }
    const std::size_t rest = bytes.size() - i;
    // One byte left over fills two characters and two bytes fill three. The places not written
    // keep the "=" the string was filled with, so the single byte 4D gives "TQ==".
    if (rest > 0) {
        std::uint32_t v = std::uint32_t{bytes[i]} << 16;
        if (rest == 2)
            v |= std::uint32_t{bytes[i + 1]} << 8;
        p[0] = kAlphabet[(v >> 18) & 0x3F];
        p[1] = kAlphabet[(v >> 12) & 0x3F];
        if (rest == 2)
            p[2] = kAlphabet[(v >> 6) & 0x3F];
    }
    return out;
}

std::string Base32Encode(const Bytes& bytes)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    std::string out;
    out.reserve((bytes.size() + 4) / 5 * 8);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (const std::uint8_t byte : bytes) {
        // Old bits fall off the top of the buffer without harm: at most 4 pending bits plus the 8
        // new ones are still to be read.
        buffer = (buffer << 8) | byte;
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            out.push_back(kAlphabet[(buffer >> bits) & 0x1F]);
        }
    }
    // The last 1 to 4 bits are filled up with zeros on the right. For the byte FF, five bits give
    // "7", the remaining 111 becomes 11100, which is 28 or "4", and padding makes it "74======".
    if (bits > 0)
        out.push_back(kAlphabet[(buffer << (5 - bits)) & 0x1F]);
    while (out.size() % 8 != 0)
        out.push_back('=');
    return out;
}

namespace {

// Returns -1 for a character outside the alphabet, "=" included, so padding has to be recognised
// before this is called.
int SextetOf(char c, Base64Alphabet alphabet)
{
    if (alphabet == Base64Alphabet::Either && (c == '-' || c == '_'))
        return c == '-' ? 62 : 63;
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

Result<Bytes> Base64DecodeStrict(std::string_view text, Base64Alphabet alphabet)
{
    // Empty text passes this check and decodes to no bytes.
    if (text.size() % 4 != 0)
        return Result<Bytes>::Failure("the Base64 text has " + std::to_string(text.size()) +
                                      " characters, not a multiple of four: it was cut short or extended");
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t group = 0; group < text.size(); group += 4) {
        const bool last = group + 4 == text.size();
        std::uint32_t value = 0;
        int padding = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const char c = text[group + i];
            if (c == '=' && last && i >= 2) {
                // Padding still shifts in six zero bits, so the value has 24 bits in every case
                // and the bytes sit at fixed places. "TQ==" becomes 0x4D0000 and yields one byte;
                // "TR==" becomes 0x4D1000 and is refused below for its stray bit.
                ++padding;
                value <<= 6;
                continue;
            }
            const int sextet = SextetOf(c, alphabet);
            // A character after padding is refused too: "TQ=A" fails at position 4.
            if (sextet < 0 || padding > 0)
                return Result<Bytes>::Failure("the Base64 text has an unexpected character at position " +
                                              std::to_string(group + i + 1));
            value = (value << 6) | static_cast<std::uint32_t>(sextet);
        }
        // Bits under the padding must be zero, or the text is not what an encoder writes.
        if ((padding == 1 && (value & 0xFFu) != 0) || (padding == 2 && (value & 0xFFFFu) != 0))
            return Result<Bytes>::Failure("the Base64 text does not end as an encoder ends it (position " +
                                          std::to_string(group + 2) + ")");
        out.push_back(static_cast<std::uint8_t>(value >> 16));
        if (padding < 2)
            out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFFu));
        if (padding < 1)
            out.push_back(static_cast<std::uint8_t>(value & 0xFFu));
    }
    return out;
}

} // namespace kasse
