#include "numbers.h"

#include "message_texts.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kasse {

namespace {

std::string_view TrimBlanks(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

std::string FormatGeneral(double value, int precision, char decimalSeparator)
{
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value < 0 ? "-INF" : "INF";
    if (value == 0.0)
        return "0";
    if (precision < 1)
        precision = 1;

    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*e", precision - 1, value);
    const std::string_view text(buffer);

    const bool negative = text.front() == '-';
    const std::size_t ePos = text.find('e');
    std::string digits;
    for (std::size_t i = negative ? 1 : 0; i < ePos; ++i) {
        if (IsDigit(text[i]))
            digits.push_back(text[i]);
    }
    const int exponent = std::atoi(buffer + ePos + 1);
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();

    std::string out = negative ? "-" : "";
    if (exponent < -4 || exponent >= precision) {
        out.push_back(digits[0]);
        if (digits.size() > 1) {
            out.push_back(decimalSeparator);
            out.append(digits, 1);
        }
        out.push_back('E');
        if (exponent < 0)
            out.push_back('-');
        out += std::to_string(std::abs(exponent));
        return out;
    }
    if (exponent < 0) {
        out += "0";
        out.push_back(decimalSeparator);
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
        return out;
    }
    const auto intDigits = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= intDigits) {
        out += digits;
        out.append(intDigits - digits.size(), '0');
    } else {
        out.append(digits, 0, intDigits);
        out.push_back(decimalSeparator);
        out.append(digits, intDigits);
    }
    return out;
}

Result<double> ParseDecimal(std::string_view text, char decimalSeparator)
{
    const auto failure = [&] {
        return Result<double>::Failure("'" + std::string(text) + "' is not a valid floating point value",
                                       {msg::kNotANumber, {std::string(text)}});
    };
    const std::string_view body = TrimBlanks(text);

    // Check the shape ourselves and hand from_chars a "."-form: it never looks at the locale.
    std::string normalized;
    std::size_t i = 0;
    if (i < body.size() && (body[i] == '-' || body[i] == '+')) {
        if (body[i] == '-')
            normalized.push_back('-');
        ++i;
    }
    bool anyDigit = false;
    bool seenSeparator = false;
    for (; i < body.size(); ++i) {
        const char c = body[i];
        if (IsDigit(c)) {
            anyDigit = true;
            normalized.push_back(c);
        } else if (c == decimalSeparator && !seenSeparator) {
            seenSeparator = true;
            normalized.push_back('.');
        } else {
            break;
        }
    }
    if (!anyDigit)
        return failure();
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        normalized.push_back('e');
        ++i;
        if (i < body.size() && (body[i] == '-' || body[i] == '+'))
            normalized.push_back(body[i++]);
        const std::size_t expStart = i;
        while (i < body.size() && IsDigit(body[i]))
            normalized.push_back(body[i++]);
        if (i == expStart)
            return failure();
    }
    if (i != body.size())
        return failure();

    double value = 0.0;
    const char* first = normalized.data();
    const char* last = first + normalized.size();
    const auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || end != last || !std::isfinite(value))
        return failure();
    return value;
}

Result<std::int32_t> ParseInt32(std::string_view text)
{
    const std::string_view body = TrimBlanks(text);
    std::string_view digits = body;
    if (digits.size() > 1 && digits.front() == '+' && digits[1] != '-')
        digits.remove_prefix(1);
    std::int32_t value = 0;
    const char* first = digits.data();
    const char* last = first + digits.size();
    const auto [end, ec] = std::from_chars(first, last, value);
    if (digits.empty() || ec != std::errc() || end != last)
        return Result<std::int32_t>::Failure("'" + std::string(text) + "' is not a valid integer value",
                                             {msg::kNotAWholeNumber, {std::string(text)}});
    return value;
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

} // namespace kasse
