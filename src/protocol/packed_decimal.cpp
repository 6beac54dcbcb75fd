/*
 * Converts between decimal text or numbers and packed bytes, two digits to a byte, for signed
 * amounts, rates, dates, times and months. DecodeSignedBcd, RateBcdToText and BcdToDigits turn
 * nibbles into characters without refusing any, while the Parse functions return nothing on a
 * wrong nibble. Dates, times and months pass ParseBcdDigits first and are then tested as text, so
 * a month follows the same calendar rules as a date.
 */
#include "packed_decimal.h"

#include "core/decimal_digits.h"

namespace kasse {

namespace {

std::uint8_t LowNibble(char c)
{
    return static_cast<std::uint8_t>(static_cast<unsigned char>(c) & 0x0F);
}

char NibbleChar(unsigned nibble)
{
    return static_cast<char>('0' + nibble);
}

bool IsDigitNibble(unsigned nibble)
{
    return nibble <= 9;
}

// Two digits of a text that holds only digits.
unsigned Pair(std::string_view digits, std::size_t at)
{
    // Dereferences without a test, so the whole text must have passed DecimalDigits before.
    return static_cast<unsigned>(*DecimalDigits(digits.substr(at, 2), 2));
}

bool IsLeapYear(unsigned year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// `month` must be 1 to 12, as it indexes the table; IsCalendarDate tests that before it calls.
unsigned DaysInMonth(unsigned year, unsigned month)
{
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

std::optional<std::string> DigitsOfSize(const Bytes& bcd, std::size_t size)
{
    return bcd.size() == size ? ParseBcdDigits(bcd) : std::nullopt;
}

} // namespace

Bytes EncodeSignedBcd(std::string_view decimalText)
{
    std::uint8_t sign = 0x0C;
    if (!decimalText.empty() && decimalText.front() == '-') {
        sign = 0x0D;
        decimalText.remove_prefix(1);
    }
    // Stops at one character, so "000" keeps a "0".
    while (decimalText.size() > 1 && decimalText.front() == '0')
        decimalText.remove_prefix(1);

    std::string digits(decimalText);
    // The sign takes a nibble, so an odd count of digits fills whole bytes: "12" becomes "012".
    // Empty text becomes "0" here, which digits.back() below relies on.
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
        // C and D are left out as low nibbles of every byte, not just the last.
        if (low != 0x0C && low != 0x0D)
            text.push_back(NibbleChar(low));
    }
    return text;
}

std::optional<std::int64_t> ParseSignedBcd(const Bytes& bcd)
{
    // Seventeen digits stay below 10^17, so the loop cannot overflow.
    if (bcd.empty() || bcd.size() > kMaxAmountBytes)
        return std::nullopt;
    std::int64_t value = 0;
    for (std::size_t i = 0; i < bcd.size(); ++i) {
        const unsigned high = bcd[i] >> 4u;
        const unsigned low = bcd[i] & 0x0Fu;
        if (!IsDigitNibble(high))
            return std::nullopt;
        value = value * 10 + high;
        // The last low nibble is the sign: 50 0D builds 5, 50, 500 and then -500.
        if (i + 1 < bcd.size()) {
            if (!IsDigitNibble(low))
                return std::nullopt;
            value = value * 10 + low;
        } else if (low == 0x0D) {
            value = -value;
        } else if (low != 0x0C) {
            return std::nullopt;
        }
    }
    return value;
}

Bytes EncodeRateBcd(std::string_view rateText)
{
    std::string text(rateText);
    // With five characters the place of the point tells the form: "5.5" becomes "005.5", point at
    // 3; "7" becomes "00007", no point.
    while (text.size() < 5)
        text.insert(text.begin(), '0');

    std::size_t point = text.find('.');
    if (point == 4) {
        text.erase(point, 1);
        point = std::string::npos;
    }
    if (point == std::string::npos) {
        text += "00";
    } else if (point == 2 || point == 3) {
        // "005.5" has one decimal, so a zero makes it hundredths: "00550", of which the last four
        // digits "0550" are packed.
        text.erase(point, 1);
        if (point == 3)
            text += "0";
    } else {
        return {};
    }
    std::string digits = text.substr(text.size() - 4);
    // Below one percent a single byte is enough: "0.50" ends as "0050" and packs as 50.
    if (digits.compare(0, 2, "00") == 0)
        digits.erase(0, 2);
    return DigitsToBcd(digits);
}

std::string RateBcdToText(const Bytes& bcd)
{
    std::string text = BcdToDigits(bcd);
    while (text.size() < 4)
        text.insert(text.begin(), '0');
    return text;
}

bool IsPackedRate(const Bytes& bcd)
{
    // An empty value passes, since ParseBcdDigits returns an empty string for it, not nullopt.
    return bcd.size() <= 2 && ParseBcdDigits(bcd);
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

Bytes DigitsToBcd(std::string_view digits)
{
    Bytes out;
    out.reserve(digits.size() / 2);
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        const unsigned first = static_cast<unsigned char>(digits[i]);
        // The mask drops the upper half of the first character's code: "1" is 0x31, times 16 is
        // 0x310, and 0x10 remains.
        out.push_back(static_cast<std::uint8_t>((first * 16u + LowNibble(digits[i + 1])) & 0xFFu));
    }
    return out;
}

std::optional<std::string> ParseBcdDigits(const Bytes& bcd)
{
    for (const std::uint8_t byte : bcd) {
        if (!IsDigitNibble(byte >> 4u) || !IsDigitNibble(byte & 0x0Fu))
            return std::nullopt;
    }
    return BcdToDigits(bcd);
}

bool IsCalendarDate(std::string_view yyyymmdd)
{
    if (yyyymmdd.size() != 8 || !DecimalDigits(yyyymmdd, 8))
        return false;
    const unsigned year = Pair(yyyymmdd, 0) * 100 + Pair(yyyymmdd, 2);
    const unsigned month = Pair(yyyymmdd, 4);
    const unsigned day = Pair(yyyymmdd, 6);
    return year != 0 && month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month);
}

bool IsTimeOfDay(std::string_view hhmm)
{
    return hhmm.size() == 4 && DecimalDigits(hhmm, 4) && Pair(hhmm, 0) <= 23 && Pair(hhmm, 2) <= 59;
}

std::optional<std::string> ParsePackedDate(const Bytes& date)
{
    auto digits = DigitsOfSize(date, 4);
    return digits && IsCalendarDate(*digits) ? digits : std::nullopt;
}

std::optional<std::string> ParsePackedTime(const Bytes& time)
{
    auto digits = DigitsOfSize(time, 2);
    return digits && IsTimeOfDay(*digits) ? digits : std::nullopt;
}

std::optional<std::uint32_t> ParsePackedMonth(const Bytes& month)
{
    const auto digits = DigitsOfSize(month, 3);
    // A month is a calendar date without its day.
    if (!digits || !IsCalendarDate(*digits + "01"))
        return std::nullopt;
    return static_cast<std::uint32_t>(*DecimalDigits(std::string_view(*digits), 6));
}

Bytes PackMonth(std::uint32_t yyyymm)
{
    auto packed = [](std::uint32_t twoDigits) {
        return static_cast<std::uint8_t>((twoDigits / 10) << 4 | (twoDigits % 10));
    };
    const std::uint32_t year = yyyymm / 100;
    // 202403 splits into 20, 24 and 3 and gives 20 24 03.
    return Bytes{packed(year / 100 % 100), packed(year % 100), packed(yyyymm % 100)};
}

} // namespace kasse
