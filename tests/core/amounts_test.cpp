/*
 * Pins rounding to whole cents, euro text, packed decimal, hex text and the reduced identifier
 * form against fixed input and output pairs. The tests share no state and can run in any order.
 * The longer ones walk a local table and stream the input into the failure message, because a
 * failure inside a loop reports the same source line whichever row broke.
 */
#include "core/amounts.h"

#include <gtest/gtest.h>

namespace kasse {
namespace {

std::string Euro(std::string text)
{
    return text + kEuroSign;
}

// Rounding half to even would pass 1.5 but turn 2.5 into 2 and -2.5 into -2, so the 2.5 rows are
// what tell the two rules apart.
TEST(RoundHalfAway, HalvesGoAwayFromZero)
{
    const struct
    {
        long double x;
        long double expected;
    } cases[] = {
        {0.5L, 1},  {1.5L, 2},    {2.5L, 3},   {-0.5L, -1}, {-1.5L, -2},
        {2.49L, 2}, {-2.49L, -2}, {-2.5L, -3}, {0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RoundHalfAway(c.x), c.expected) << static_cast<double>(c.x);
}

TEST(RoundHalfAway, CentsRefuseWhatDoesNotFit64Bits)
{
    EXPECT_EQ(RoundToCents(-24.975L), -25);
    // The value is below 2^64 but above the signed limit of about 9.22e18, so the result must be
    // empty, not wrapped.
    EXPECT_FALSE(RoundToCents(1e19L).has_value());
    EXPECT_FALSE(RoundToCents(-1e300L).has_value());
}

// The first column is a blank or the minus. For -5 the euro part is 0, which carries no sign, so
// "-0,05" needs the sign of the whole amount. Thousands are not grouped.
TEST(FormatCents, SignPositionLeadingZeroAndEuroSign)
{
    const struct
    {
        std::int64_t cents;
        std::string text;
    } cases[] = {
        {0, Euro(" 0,00")},   {1, Euro(" 0,01")},          {5, Euro(" 0,05")},         {99, Euro(" 0,99")},
        {100, Euro(" 1,00")}, {150, Euro(" 1,50")},        {123456, Euro(" 1234,56")}, {-1, Euro("-0,01")},
        {-5, Euro("-0,05")},  {-123456, Euro("-1234,56")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatCents(c.cents), c.text) << c.cents;
}

// The last half byte is the sign, C or D. With the sign, an even number of digits needs a leading
// zero half byte, and decoding keeps it: "12" becomes 01 2C and reads back as "012". Decoding is
// therefore no exact inverse.
TEST(SignedBcd, EncodesAndDecodes)
{
    const struct
    {
        std::string text;
        Bytes bcd;
        std::string decoded;
    } cases[] = {
        {"0", {0x0C}, "0"},
        {"5", {0x5C}, "5"},
        {"12", {0x01, 0x2C}, "012"},
        {"1234", {0x01, 0x23, 0x4C}, "01234"},
        {"-500", {0x50, 0x0D}, "-500"},
        {"-1999", {0x01, 0x99, 0x9D}, "-01999"},
        {"0000", {0x0C}, "0"},
        {"-0", {0x0D}, "-0"},
        {"-109", {0x10, 0x9D}, "-109"},
        {"9223372036854775807",
         {0x92, 0x23, 0x37, 0x20, 0x36, 0x85, 0x47, 0x75, 0x80, 0x7C},
         "9223372036854775807"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EncodeSignedBcd(c.text), c.bcd) << c.text;
        EXPECT_EQ(DecodeSignedBcd(c.bcd), c.decoded) << c.text;
    }
    EXPECT_EQ(EncodeSignedBcd(std::int64_t{-1000}), (Bytes{0x01, 0x00, 0x0D}));
    EXPECT_EQ(DecodeSignedBcd({}), "");
}

// Missing decimals count as zeros, so "5.5" and "5.50" both give 05 50. A rate below one percent
// takes a single byte.
TEST(RateBcd, PlacesTheRateInHundredthsOfAPercent)
{
    const struct
    {
        std::string text;
        Bytes bcd;
    } cases[] = {
        {"19.00", {0x19, 0x00}}, {"7.00", {0x07, 0x00}}, {"10.70", {0x10, 0x70}},  {"5.50", {0x05, 0x50}},
        {"5.5", {0x05, 0x50}},   {"0.00", {0x00}},       {"0.50", {0x50}},         {"0.5", {0x50}},
        {"19", {0x19, 0x00}},    {"7", {0x07, 0x00}},    {"19.", {0x19, 0x00}},    {"12.345", {0x23, 0x45}},
        {"1.2345", {}},          {".5", {0x50}},         {"123.45", {0x34, 0x50}}, {"123456.7", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EncodeRateBcd(c.text), c.bcd) << c.text;
}

TEST(RateBcd, TextHasAtLeastFourDigits)
{
    EXPECT_EQ(RateBcdToText({0x19, 0x00}), "1900");
    EXPECT_EQ(RateBcdToText({0x07, 0x00}), "0700");
    EXPECT_EQ(RateBcdToText({0x00}), "0000");
    EXPECT_EQ(RateBcdToText({0x50}), "0050");
}

TEST(Bcd, DigitPairsAndBack)
{
    EXPECT_EQ(DigitsToBcd("20261214"), (Bytes{0x20, 0x26, 0x12, 0x14}));
    EXPECT_EQ(DigitsToBcd("123"), (Bytes{0x12})); // an odd digit has no partner
    EXPECT_EQ(BcdToDigits({0x20, 0x26, 0x12, 0x14}), "20261214");
    // Half byte A is 10, and ten places after '0' in ASCII comes ':'.
    EXPECT_EQ(BcdToDigits({0x0A}), "0:"); // nibbles are not checked
}

// The sign needs all four bytes: 01 00 is 256. A fifth byte is ignored.
TEST(BigEndianToDecimal, ReadsAtMostFourBytesAsSignedOrUnsigned)
{
    EXPECT_EQ(BigEndianToUnsignedDecimal({0x80, 0x00, 0x00, 0x00}), "2147483648");
    EXPECT_EQ(BigEndianToUnsignedDecimal({0xFF, 0xFF, 0xFF, 0xFF, 0x01}), "4294967295");
    EXPECT_EQ(BigEndianToDecimal({}), "0");
    EXPECT_EQ(BigEndianToDecimal({0x01, 0x00}), "256");
    EXPECT_EQ(BigEndianToDecimal({0x7F, 0xFF, 0xFF, 0xFF}), "2147483647");
    EXPECT_EQ(BigEndianToDecimal({0x80, 0x00, 0x00, 0x00}), "-2147483648");
    EXPECT_EQ(BigEndianToDecimal({0x00, 0x00, 0x00, 0x01, 0xFF}), "1");
}

TEST(HexText, TwoUpperCaseDigitsAndABlankPerByte)
{
    EXPECT_EQ(BytesToHexText({0xA0, 0x01, 0x31}), "A0 01 31 ");
    EXPECT_EQ(BytesToHex({0x01, 0x23, 0x4c}), "01234C");
    EXPECT_EQ(BytesToHexText({}), "");
}

// Blanks and control characters vanish, other signs become '#', and the result ends after 16
// characters. Some literals are split because a hex escape would swallow a following letter such
// as c or e.
TEST(NormalizeIdent, IdentifierForm)
{
    const struct
    {
        std::string text;
        std::string ident;
    } cases[] = {
        {"K\xE4se 1,5 kg", "k#se1#5kg"},
        {"Milch", "milch"},
        {"   ", ""},
        {"ABCDEFGHIJKLMNOPQRST", "abcdefghijklmnop"},
        {"Stk.", "stk#"},
        {"a\tb\x7F"
         "c",
         "abc"},
        {"Stra\xDF"
         "e-1",
         "stra#e#1"},
        {"#1", "#1"},
        {"\x80", "#"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NormalizeIdent(c.text), c.ident) << c.text;
}

} // namespace
} // namespace kasse
