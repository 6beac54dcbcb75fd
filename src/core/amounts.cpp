/*
 * Converts money, rates and identifiers between numbers, display text and packed decimal bytes.
 * Computed amounts pass through RoundHalfAway, by way of RoundToCents, and the resulting integer
 * goes to FormatCents for people or to EncodeSignedBcd for the module. The packing functions take
 * the low four bits of each character as its digit and do not check it, so they expect digit text.
 * Unpacking keeps leading zeros, so a round trip may return more digits than went in.
 */
#include "amounts.h"

#include <cmath>

namespace kasse {

namespace {

// '0' to '9' are 0x30 to 0x39, so the low four bits are the digit's value.
std::uint8_t LowNibble(char c)
{
    return static_cast<std::uint8_t>(static_cast<unsigned char>(c) & 0x0F);
}

// Meant for 0 to 9; a larger nibble gives the characters after '9', such as ':' for 10.
char NibbleChar(unsigned nibble)
{
    return static_cast<char>('0' + nibble);
}

} // namespace

long double RoundHalfAway(long double x)
{
    const long double whole = std::trunc(x);
    return whole + std::trunc((x - whole) * 2.0L);
}

std::optional<std::int64_t> RoundToCents(long double x)
{
    const long double r = RoundHalfAway(x);
    // 2^63 is exact in long double; anything at or beyond it does not fit.
    constexpr long double kLimit = 9223372036854775808.0L;
    // The range is lopsided: -2^63 fits, +2^63 does not. The test must come before the cast, which
    // is undefined for a value out of range.
    if (!std::isfinite(r) || r >= kLimit || r < -kLimit)
        return std::nullopt;
    return static_cast<std::int64_t>(r);
}

bool WithinAmountLimit(long double cents)
{
    // Rounded half away from zero, x stays within the limit exactly when |x| is below the
    // limit and a half; NaN compares false. Checked at every booking, so without rounding.
    return std::fabs(cents) < static_cast<long double>(kAmountLimitCents) + 0.5L;
}

Cp1252 AmountLimitText()
{
    // Drops the blank that stands in the sign position of a positive amount.
    return FormatCents(kAmountLimitCents).substr(1);
}

Cp1252 FormatCents(std::int64_t cents)
{
    std::string text = std::to_string(cents);
    if (cents >= 0)
        text.insert(text.begin(), ' ');
    // Four characters are the sign position and three digits. Zeros go in behind the sign: -5
    // becomes "-05", then "-005", and the comma makes it "-0,05".
    while (text.size() < 4)
        text.insert(1, 1, '0');
    text.insert(text.size() - 2, 1, ',');
    text.push_back(kEuroSign);
    return text;
}

// The digit count is made odd so that the digits and the sign nibble fill whole bytes: "-150"
// gives 15 0D, and "12" becomes "012" and gives 01 2C.
Bytes EncodeSignedBcd(std::string_view decimalText)
{
    std::uint8_t sign = 0x0C;
    if (!decimalText.empty() && decimalText.front() == '-') {
        sign = 0x0D;
        decimalText.remove_prefix(1);
    }
    while (decimalText.size() > 1 && decimalText.front() == '0')
        decimalText.remove_prefix(1);

    std::string digits(decimalText);
    // Also turns an empty text into "0", so the last digit read below exists.
    if (digits.size() % 2 == 0)
        digits.insert(digits.begin(), '0');

    Bytes out;
    out.reserve((digits.size() + 1) / 2);
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>((LowNibble(digits[i]) << 4) | LowNibble(digits[i + 1])));
    out.push_back(static_cast<std::uint8_t>((LowNibble(digits.back()) << 4) | sign));
    return out;
}

Bytes EncodeSignedBcd(std::int64_t value)
{
    return EncodeSignedBcd(std::to_string(value));
}

// Nibbles C and D are left out wherever they occur, but only the last byte decides the sign. The
// padding zero stays: 01 2C gives "012".
std::string DecodeSignedBcd(const Bytes& bcd)
{
    std::string text;
    if (bcd.empty())
        return text;
    if ((bcd.back() & 0x0F) == 0x0D)
        text.push_back('-');
    for (const std::uint8_t byte : bcd) {
        text.push_back(NibbleChar(byte >> 4));
        const unsigned low = byte & 0x0Fu;
        if (low != 0x0C && low != 0x0D)
            text.push_back(NibbleChar(low));
    }
    return text;
}

// Brings the text to hundredths and keeps the last four digits. "19.00" gives 19 00; "7" is padded
// to "00007", becomes "0000700" and gives 07 00; "5.5" becomes "005.5", then "00550", and gives 05
// 50.
Bytes EncodeRateBcd(std::string_view rateText)
{
    std::string text(rateText);
    while (text.size() < 5)
        text.insert(text.begin(), '0');

    std::size_t point = text.find('.');
    // After the padding this is a point at the very end, as in "19.", which counts as a whole
    // number.
    if (point == 4) {
        text.erase(point, 1);
        point = std::string::npos;
    }
    if (point == std::string::npos) {
        text += "00";
    } else if (point == 2 || point == 3) {
        text.erase(point, 1);
        if (point == 3)
            text += "0";
    } else {
        return {};
    }
    std::string digits = text.substr(text.size() - 4);
    // A rate below one percent takes a single byte: "0.5" ends as "0050" and gives 50.
    if (digits.compare(0, 2, "00") == 0)
        digits.erase(0, 2);

    Bytes out;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>((LowNibble(digits[i]) << 4) | LowNibble(digits[i + 1])));
    return out;
}

std::string RateBcdToText(const Bytes& bcd)
{
    std::string text = BcdToDigits(bcd);
    while (text.size() < 4)
        text.insert(text.begin(), '0');
    return text;
}

std::string BcdToDigits(const Bytes& bcd)
{
    std::string text;
    text.reserve(bcd.size() * 2);
    for (const std::uint8_t byte : bcd) {
        text.push_back(NibbleChar(byte >> 4));
        text.push_back(NibbleChar(byte & 0x0Fu));
    }
    return text;
}

// The mask removes the upper half of the first character: '1' is 0x31, times 16 is 0x310, of which
// 0x10 remains. An odd last digit is dropped.
Bytes DigitsToBcd(std::string_view digits)
{
    Bytes out;
    out.reserve(digits.size() / 2);
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        const unsigned first = static_cast<unsigned char>(digits[i]);
        out.push_back(static_cast<std::uint8_t>((first * 16u + LowNibble(digits[i + 1])) & 0xFFu));
    }
    return out;
}

namespace {

// Fewer than four bytes are read as a shorter number, so 01 2C is 300, and no bytes give 0.
std::uint32_t BigEndian32(const Bytes& bytes)
{
    std::uint32_t value = 0;
    const std::size_t count = bytes.size() < 4 ? bytes.size() : 4;
    for (std::size_t i = 0; i < count; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

} // namespace

std::string BigEndianToDecimal(const Bytes& bytes)
{
    // The cast makes a set top bit a minus: FF FF FF FF reads as -1 here and as 4294967295 in the
    // unsigned form.
    return std::to_string(static_cast<std::int32_t>(BigEndian32(bytes)));
}

std::string BigEndianToUnsignedDecimal(const Bytes& bytes)
{
    return std::to_string(BigEndian32(bytes));
}

namespace {

std::string HexPairs(const Bytes& bytes, bool blankAfterEach)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * (blankAfterEach ? 3 : 2));
    for (const std::uint8_t byte : bytes) {
        text.push_back(kHex[byte >> 4]);
        text.push_back(kHex[byte & 0x0F]);
        if (blankAfterEach)
            text.push_back(' ');
    }
    return text;
}

} // namespace

std::string BytesToHexText(const Bytes& bytes)
{
    return HexPairs(bytes, true);
}

std::string BytesToHex(const Bytes& bytes)
{
    return HexPairs(bytes, false);
}

std::string BytesToChars(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

std::string NormalizeIdent(std::string_view text)
{
    constexpr std::size_t kMaxLength = 16;
    std::string out;
    for (const char raw : text) {
        // Counts the characters written, so skipped blanks do not use up the length.
        if (out.size() == kMaxLength)
            break;
        unsigned char c = static_cast<unsigned char>(raw);
        if (c >= 'A' && c <= 'Z')
            c = static_cast<unsigned char>(c - 'A' + 'a');
        // Works on the unsigned value: bytes from 0x80 up are not below '!' and become '#', while
        // blanks and control characters vanish. "A-b 2" gives "a#b2".
        if (c < '!' || c == 0x7F)
            continue;
        const bool keep = c == '#' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
        out.push_back(keep ? static_cast<char>(c) : '#');
    }
    return out;
}

} // namespace kasse
