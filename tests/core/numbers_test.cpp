#include "core/numbers.h"

#include <gtest/gtest.h>

namespace kasse {
namespace {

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
        ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
        EXPECT_DOUBLE_EQ(*parsed, c.value) << c.text;
    }
}

TEST(ParseDecimal, RefusesWhatIsNotANumber)
{
    for (const std::string text : {"", "abc", "1,5", "1.5.3", "-", ",", "1e", "1e400", "1 2", "2,5kg"}) {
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
    EXPECT_EQ(BytesToHexText({0xA0, 0x01, 0x31}), "A0 01 31 ");
    EXPECT_EQ(BytesToHex({0x01, 0x23, 0x4c}), "01234C");
    EXPECT_EQ(BytesToHexText({}), "");
}

} // namespace
} // namespace kasse
