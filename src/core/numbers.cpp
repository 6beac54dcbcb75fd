/*
 * Converts between numbers and text without consulting the locale. Formatting and rounding go
 * through decimal digits in scientific form, taking the shortest text where it fits the precision
 * and exact rounding otherwise. Parsing trims blanks, checks the form and leaves the conversion to
 * from_chars, which must use up the whole text. Bytes become hex digits through one shared helper.
 */
#include "numbers.h"

#include "message_texts.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace kasse {

namespace {

// Only spaces and tabs go; a line break stays and makes the number parsers fail.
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

namespace {

// Sizes the digit array and the conversion buffers, so a precision has to be clamped to it before
// it is used.
constexpr int kMostDigits = 40;
// Up to this many significant digits, the shortest text that reads back as a normal
// double is what rounding the double to that many digits gives, whenever it is no longer:
// such a double lies within a relative 2^-53 of that text, far from any halfway point
// between two texts of 15 digits (a subnormal one may not).
constexpr int kShortestHolds = 15;

// A finite, non-zero value in scientific form with `precision` significant digits, as
// "%.*e" writes it: the digits without the point (trailing zeros may be left out), and
// the exponent.
struct Scientific
{
    bool negative = false;
    // Left uninitialised: only the first `count` entries may be read.
    char digits[kMostDigits];
    std::size_t count = 0;
    int exponent = 0;
};

// Splits to_chars output: "-1.25e-07" gives negative, digits 125 and exponent -7. All fields but
// the digits past `count` are set anew, so `out` may hold leftovers of an earlier attempt.
void ReadScientific(const char* p, const char* end, Scientific& out)
{
    out.negative = false;
    out.count = 0;
    if (*p == '-') {
        out.negative = true;
        ++p;
    }
    for (; p < end && *p != 'e'; ++p) {
        if (IsDigit(*p) && out.count < kMostDigits)
            out.digits[out.count++] = *p;
    }
    out.exponent = 0;
    if (p < end) {
        ++p; // 'e'
        if (p < end && *p == '+')
            ++p;
        // from_chars takes a minus but no plus, hence the skip above; without it "e+05" would
        // leave the exponent at 0.
        std::from_chars(p, end, out.exponent);
    }
}

// The shortest form, when it has at most `precision` digits and so is the rounded one.
bool ShortestScientific(double value, int precision, Scientific& out)
{
    // isnormal is also false for zero, infinities and NaN, so none of these reach the digit code
    // below.
    if (precision > kShortestHolds || !std::isnormal(value))
        return false;
    // Whole numbers, as most quantities are, without the floating-point search.
    if (std::fabs(value) < 1e15 && value == std::trunc(value)) {
        // Below 1e15 the value fits a long long and has at most 15 digits, well within `digits`.
        const auto whole = static_cast<long long>(std::fabs(value));
        char text[24];
        const auto end = std::to_chars(text, text + sizeof text, whole).ptr;
        out.negative = value < 0;
        // The exponent comes from the full length, before zeros are dropped: 1500 has four digits,
        // so exponent 3, and then keeps the digits 15.
        out.exponent = static_cast<int>(end - text) - 1;
        out.count = static_cast<std::size_t>(end - text);
        std::copy(text, end, out.digits);
        while (out.count > 1 && out.digits[out.count - 1] == '0')
            --out.count;
        // On false `out` is already partly filled and must not be used as a result; ToScientific
        // overwrites it.
        return out.count <= static_cast<std::size_t>(precision);
    }
    char buffer[32];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    ReadScientific(buffer, written.ptr, out);
    return out.count <= static_cast<std::size_t>(precision);
}

Scientific ToScientific(double value, int precision)
{
    Scientific out;
    if (ShortestScientific(value, precision, out))
        return out;
    // The 16 extra places hold the sign, the point and an exponent of up to three digits with its
    // mark and sign.
    char buffer[kMostDigits + 16];
    // to_chars counts the digits after the point, one fewer than the significant digits.
    const auto written =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, precision - 1);
    ReadScientific(buffer, written.ptr, out);
    return out;
}

} // namespace

std::string FormatGeneral(double value, int precision, char decimalSeparator)
{
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value < 0 ? "-INF" : "INF";
    // Negative zero compares equal too, so it is shown without a sign.
    if (value == 0.0)
        return "0";
    precision = std::clamp(precision, 1, kMostDigits);

    Scientific s = ToScientific(value, precision);
    // Exact rounding pads to the full precision: 1.5 at precision 20 arrives with 18 trailing
    // zeros. One digit is kept at least, since digits[0] is read below.
    while (s.count > 1 && s.digits[s.count - 1] == '0')
        --s.count;
    const std::string_view digits(s.digits, s.count);
    const int exponent = s.exponent;

    std::string out = s.negative ? "-" : "";
    // The exponent is the one after rounding. With precision 3, 123456 rounds to digits 123 and
    // exponent 5, which gives "1,23E5" with a comma as separator.
    if (exponent < -4 || exponent >= precision) {
        out.push_back(digits[0]);
        if (digits.size() > 1) {
            out.push_back(decimalSeparator);
            out.append(digits.substr(1));
        }
        out.push_back('E');
        if (exponent < 0)
            out.push_back('-');
        char text[8];
        const auto end = std::to_chars(text, text + sizeof text, std::abs(exponent)).ptr;
        out.append(text, end);
        return out;
    }
    // For 0.00015 the exponent is -4 and the digits are 15, so three zeros follow the separator.
    if (exponent < 0) {
        out += "0";
        out.push_back(decimalSeparator);
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
        return out;
    }
    const auto intDigits = static_cast<std::size_t>(exponent) + 1;
    // Zeros dropped earlier are put back where they hold a place: digits 15 with exponent 3 become
    // "1500". Digits 125 with exponent 1 take the other branch and split into 12 and 5.
    if (digits.size() <= intDigits) {
        out += digits;
        out.append(intDigits - digits.size(), '0');
    } else {
        out.append(digits.substr(0, intDigits));
        out.push_back(decimalSeparator);
        out.append(digits.substr(intDigits));
    }
    return out;
}

std::optional<double> ToSignificantDigits(double value, int precision)
{
    if (!std::isfinite(value) || value == 0.0)
        return std::isfinite(value) ? std::optional<double>(0.0) : std::nullopt;
    precision = std::clamp(precision, 1, kMostDigits);
    // A value whose shortest text fits the digits reads back as itself.
    if (Scientific shortest; ShortestScientific(value, precision, shortest))
        return value;
    char buffer[kMostDigits + 16];
    const auto written =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, precision - 1);
    double read = 0.0;
    const auto [end, ec] = std::from_chars(buffer, written.ptr, read);
    // Rounding up can leave the range of a double: the largest one, about 1.797E308, becomes
    // 1.8e+308 at precision 2 and yields none.
    if (ec != std::errc() || end != written.ptr || !std::isfinite(read))
        return std::nullopt;
    return read;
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
    // Rebuilds the text in the form from_chars reads, so "-1,5E3" becomes "-1.5e3". A leading plus
    // is dropped because from_chars refuses it.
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
            // A second separator, or a point where the separator is a comma, also stops here and
            // is refused as leftover text below.
            break;
        }
    }
    // Refuses empty text, a lone sign and a lone separator, while ",5" and "5," pass with a comma
    // as separator.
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
        // "1E" and "1E+" are refused, as an exponent needs a digit.
        if (i == expStart)
            return failure();
    }
    if (i != body.size())
        return failure();

    double value = 0.0;
    const char* first = normalized.data();
    const char* last = first + normalized.size();
    const auto [end, ec] = std::from_chars(first, last, value);
    // Well-formed text can still fail here, for example 1E400, which no double holds.
    if (ec != std::errc() || end != last || !std::isfinite(value))
        return failure();
    return value;
}

Result<std::int32_t> ParseInt32(std::string_view text)
{
    const std::string_view body = TrimBlanks(text);
    std::string_view digits = body;
    // from_chars takes no plus, so one is removed, but not before a minus: otherwise "+-5" would
    // be read as -5.
    if (digits.size() > 1 && digits.front() == '+' && digits[1] != '-')
        digits.remove_prefix(1);
    std::int32_t value = 0;
    const char* first = digits.data();
    const char* last = first + digits.size();
    const auto [end, ec] = std::from_chars(first, last, value);
    // `end` short of `last` refuses "12a", and the error code refuses 2147483648, one above the
    // largest 32-bit value.
    if (digits.empty() || ec != std::errc() || end != last)
        return Result<std::int32_t>::Failure("'" + std::string(text) + "' is not a valid integer value",
                                             {msg::kNotAWholeNumber, {std::string(text)}});
    return value;
}

namespace {

// Grows the text once and writes in place behind what it already holds. Byte 0x2C gives '2' from
// its high half and 'C' from its low half; with blanks the last byte is followed by one too.
void AppendHexPairs(std::string& text, const Bytes& bytes, bool blankAfterEach)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    const std::size_t start = text.size();
    text.resize(start + bytes.size() * (blankAfterEach ? 3 : 2));
    // Taken after the resize, which may move the text's storage.
    char* out = text.data() + start;
    for (const std::uint8_t byte : bytes) {
        *out++ = kHex[byte >> 4];
        *out++ = kHex[byte & 0x0F];
        if (blankAfterEach)
            *out++ = ' ';
    }
}

} // namespace

std::string BytesToHexText(const Bytes& bytes)
{
    std::string text;
    AppendHexPairs(text, bytes, true);
    return text;
}

void AppendHexText(std::string& text, const Bytes& bytes)
{
    AppendHexPairs(text, bytes, true);
}

std::string BytesToHex(const Bytes& bytes)
{
    std::string text;
    AppendHexPairs(text, bytes, false);
    return text;
}

} // namespace kasse
