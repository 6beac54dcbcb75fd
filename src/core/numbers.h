#pragma once

// Number texts as the operator types and reads them (the decimal separator is passed
// in: the register shows the workstation's, the records always use "."), and bytes as
// hex digits.

#include "bytes.h"
#include "result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kasse {

// General number format: the shortest text with at most `precision` significant
// digits, fixed notation unless the exponent is below -4 or reaches the precision
// (then "1,5E-7" or "1E20"). Trailing zeros and a bare separator are dropped.
// Precision 1 to 40; digits are rounded as printf's "%e" rounds them.
std::string FormatGeneral(double value, int precision, char decimalSeparator);

// The number a text of the value with `precision` significant digits reads back as (what
// the register reads from a quantity it showed); none when that is beyond a double.
std::optional<double> ToSignificantDigits(double value, int precision);

// A decimal number: optional blanks around it, optional sign, digits with at most one
// separator, optional exponent. Fails with a message that quotes the text.
Result<double> ParseDecimal(std::string_view text, char decimalSeparator);

// A whole number that fits 32 bits, blanks around it allowed.
Result<std::int32_t> ParseInt32(std::string_view text);

// 0..15 for a hex digit of either case, -1 for anything else.
constexpr int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "01 2C " style: two upper-case hex digits and a blank per byte.
std::string BytesToHexText(const Bytes& bytes);
// The same text at the end of `text`, for a line that has it after its label.
void AppendHexText(std::string& text, const Bytes& bytes);
// "012C" style, without blanks.
std::string BytesToHex(const Bytes& bytes);

} // namespace kasse
