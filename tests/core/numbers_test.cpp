/*
 * Checks how numbers become text and how text becomes numbers: doubles with a given count of
 * significant digits, 32-bit integers and bytes in hex. PrintfGeneral builds the expected text
 * from printf's digits, and FormatGeneral must match it for chosen ties and random values. The
 * same text, read back by ParseDecimal, is what ToSignificantDigits must return. The random
 * generators have fixed seeds.
 */
#include "core/numbers.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>

namespace kasse {
namespace {

// The general format as printf's "%.*e" gives its digits: the form the receipts, journals
// and monitors have always shown, against which the formatting without printf is held.
std::string PrintfGeneral(double value, int precision, char separator)
{
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value < 0 ? "-INF" : "INF";
    // Negative zero also equals 0.0, so it prints without a sign.
    if (value == 0.0)
        return "0";
    char buffer[128];
    // This format prints one digit before the point, hence precision - 1. Rounding happens here,
    // so the exponent read below belongs to the rounded value: 9.9999995 with one digit gives
    // 1e+01, not 9e+00.
    std::snprintf(buffer, sizeof buffer, "%.*e", precision - 1, value);
    const std::string text(buffer);
    const bool negative = text.front() == '-';
    const std::size_t e = text.find('e');
    std::string digits;
    for (std::size_t i = negative ? 1 : 0; i < e; ++i) {
        if (text[i] != '.')
            digits.push_back(text[i]);
    }
    const int exponent = std::atoi(buffer + e + 1);
    // Trailing zeros go, but one digit always stays. Zeros that belong to the whole part are put
    // back further down.
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    std::string out = negative ? "-" : "";
    // Fixed notation covers exponents from -4 up to precision - 1. With seven digits 1234567 stays
    // as it is and 12345678 becomes 1,234568E7.
    if (exponent < -4 || exponent >= precision) {
        out += digits.substr(0, 1);
        if (digits.size() > 1)
            out += separator + digits.substr(1);
        // The exponent carries no plus sign and no leading zeros.
        return out + "E" + (exponent < 0 ? "-" : "") + std::to_string(std::abs(exponent));
    }
    // For 0.0001 the exponent is -4, which puts three zeros between the separator and the digit.
    if (exponent < 0)
        return out + "0" + separator + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    // The count of digits before the separator. For 100 only the digit 1 is left and the count is
    // 3, so two zeros are added. For 1234.5 the count is 4, and the 5 follows the separator.
    const auto whole = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= whole)
        return out + digits + std::string(whole - digits.size(), '0');
    return out + digits.substr(0, whole) + separator + digits.substr(whole);
}

TEST(FormatGeneral, ShortestTextWithinThePrecision)
{
    const struct
    {
        double value;
        int precision;
        char separator;
        std::string text;
    } cases[] = {
        {1.0, 7, ',', "1"},
        {2.5, 7, ',', "2,5"},
        {2.5, 15, '.', "2.5"},
        {-3.0, 7, ',', "-3"},
        {0.333333, 15, '.', "0.333333"},
        {1.0 / 3.0, 7, ',', "0,3333333"},
        {1234567.0, 7, ',', "1234567"},
        {12345678.0, 7, ',', "1,234568E7"},
        {100.0, 15, '.', "100"},
        {0.0001, 15, '.', "0.0001"},
        {0.00001, 15, '.', "1E-5"},
        {1e20, 15, '.', "1E20"},
        {0.0, 7, ',', "0"},
        {1.5, 1, ',', "2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatGeneral(c.value, c.precision, c.separator), c.text) << c.value;
}

TEST(FormatGeneral, EveryDigitAsPrintfGivesIt)
{
    // Ties on the exact binary value round to even, as printf rounds them.
    const double ties[] = {0.5,
                           1.5,
                           2.5,
                           0.125,
                           0.375,
                           1e15 + 0.5,
                           1234567.5,
                           2.0 / 3.0,
                           1e-5,
                           9.9999995,
                           0.1 + 0.2,
                           123456789.1234565,
                           std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::denorm_min(),
                           -0.0};
    for (const double value : ties) {
        // Seventeen significant digits are enough to tell any two doubles apart. The random part
        // below goes on to 20.
        for (int precision = 1; precision <= 17; ++precision)
            EXPECT_EQ(FormatGeneral(value, precision, ','), PrintfGeneral(value, precision, ','))
                << value << " with " << precision;
    }
    std::mt19937_64 random(31);
    std::uniform_int_distribution<int> exponent(-30, 30);
    std::uniform_int_distribution<int> precision(1, 20);
    std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
    for (int i = 0; i < 20000; ++i) {
        // Decimal-looking values (quantities, rates) and arbitrary bit patterns alike.
        const double decimal = std::round(mantissa(random) * 1e6) / 1e6 * std::pow(10.0, exponent(random));
        // Random bits reach every exponent, and can also form a NaN, an infinity or a subnormal
        // number.
        const double bits = std::bit_cast<double>(random());
        for (const double value : {decimal, bits}) {
            const int p = precision(random);
            ASSERT_EQ(FormatGeneral(value, p, '.'), PrintfGeneral(value, p, '.')) << value << " with " << p;
        }
    }
}

TEST(ToSignificantDigits, ReadsBackWhatTheTextOfThatManyDigitsSays)
{
    // The sum is slightly above 0.3, and the excess lies beyond the fifteenth digit.
    EXPECT_EQ(ToSignificantDigits(0.1 + 0.2, 15), 0.3);
    EXPECT_EQ(ToSignificantDigits(2.5, 15), 2.5);
    EXPECT_EQ(ToSignificantDigits(-0.0, 15), 0.0);
    // Rounding to 15 digits goes upwards here and passes the largest double, so there is no value
    // to return.
    EXPECT_FALSE(ToSignificantDigits(std::numeric_limits<double>::max(), 15))
        << "1.79769313486232E308 is beyond";
    EXPECT_FALSE(ToSignificantDigits(std::nan(""), 15));
    std::mt19937_64 random(7);
    for (int i = 0; i < 5000; ++i) {
        const double value = std::bit_cast<double>(random());
        const std::string text = PrintfGeneral(value, 15, '.');
        const auto parsed = ParseDecimal(text, '.');
        const auto read = ToSignificantDigits(value, 15);
        // Both ways must refuse the same inputs. NaN and infinity count as refused, so
        // ParseDecimal must not accept the words NAN and INF.
        ASSERT_EQ(parsed.ok(), read.has_value()) << text;
        if (read) {
            ASSERT_EQ(*read, *parsed) << text;
        }
    }
}

// Blanks around the number, a leading plus and a missing digit group on one side of the separator
// are all accepted.
TEST(ParseDecimal, AcceptsNumbersInTheGivenSeparator)
{
    const struct
    {
        std::string text;
        char separator;
        double value;
    } cases[] = {
        {"1", ',', 1.0},   {"2,5", ',', 2.5},
        {"-3", ',', -3.0}, {" 4 ", ',', 4.0},
        {"1.5", '.', 1.5}, {",5", ',', 0.5},
        {"5,", ',', 5.0},  {"1E-6", '.', 1e-6},
        {"+7", ',', 7.0},  {"0,333333", ',', 0.333333},
    };
    for (const auto& c : cases) {
        const auto parsed = ParseDecimal(c.text, c.separator);
        // The value may be read only after success, so this check ends the test on a refusal.
        ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
        EXPECT_DOUBLE_EQ(*parsed, c.value) << c.text;
    }
}

TEST(ParseDecimal, RefusesWhatIsNotANumber)
{
    for (const std::string text : {"", "abc", "1,5", "1.5.3", "-", ",", "1e", "1e400", "1 2", "2,5kg"}) {
        // 1,5 is a valid number with a comma, so it alone is read with a point. The other texts
        // use the comma.
        const auto parsed = ParseDecimal(text, text == "1,5" ? '.' : ',');
        EXPECT_FALSE(parsed.ok()) << text;
        if (!parsed.ok()) {
            EXPECT_EQ(parsed.error(), "'" + text + "' is not a valid floating point value");
        }
    }
}

TEST(ParseInt32, WholeNumbersOf32Bits)
{
    EXPECT_EQ(*ParseInt32("250"), 250);
    EXPECT_EQ(*ParseInt32("-1000"), -1000);
    EXPECT_EQ(*ParseInt32(" 7 "), 7);
    EXPECT_EQ(*ParseInt32("2147483647"), 2147483647);
    // 2147483648 is one above the largest 32-bit value and is refused, not wrapped. A second sign
    // or trailing letters also refuse the whole text.
    for (const std::string text : {"", "1,5", "abc", "2147483648", "12a", "+-5", "--5"}) {
        const auto parsed = ParseInt32(text);
        EXPECT_FALSE(parsed.ok()) << text;
        if (!parsed.ok()) {
            EXPECT_EQ(parsed.error(), "'" + text + "' is not a valid integer value");
        }
    }
}

TEST(HexText, TwoUpperCaseDigitsAndABlankPerByte)
{
    // The blank follows the last byte too, so more bytes can be appended directly. BytesToHex
    // writes no blanks, and no bytes give an empty text.
    EXPECT_EQ(BytesToHexText({0xA0, 0x01, 0x31}), "A0 01 31 ");
    EXPECT_EQ(BytesToHex({0x01, 0x23, 0x4c}), "01234C");
    EXPECT_EQ(BytesToHexText({}), "");
    std::string line = "\tItem list: ";
    AppendHexText(line, {0xFF, 0x00});
    EXPECT_EQ(line, "\tItem list: FF 00 ");
}

} // namespace
} // namespace kasse
