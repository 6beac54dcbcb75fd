// Packed decimals as the module's elements carry them: written, read back as the
// register shows them, and read strictly as the module and the verifier take them.

#include "protocol/hex.h"
#include "protocol/packed_decimal.h"

#include <gtest/gtest.h>

namespace kasse {
namespace {

// Keeps the strict readers' cases in hex text as the bytes stand. The empty text serves as a case
// too and must give no bytes, since the empty amount and the empty rate below rest on it.
Bytes H(std::string_view hex)
{
    return ParseHexText(hex);
}

TEST(SignedBcd, EncodesAndDecodes)
{
    // One digit sits in each nibble and the sign comes last, C for plus and D for minus. An even
    // count of digits is filled up with a zero in front: "1234" becomes 0 1 2 3 4 C, hence 01 23
    // 4C. Leading zeros of the text go first, so "0000" packs as 0C.
    const struct
    {
        std::string text;
        Bytes bcd;
        // Differs from the text wherever a filling zero was added, because the reading back keeps
        // it: "12" returns as "012".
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
    // The overload for integers must agree with the one for text: 1000 has four digits, so a zero
    // goes in front and the D closes the third byte.
    EXPECT_EQ(EncodeSignedBcd(std::int64_t{-1000}), (Bytes{0x01, 0x00, 0x0D}));
    // No bytes read as an empty text, not as "0".
    EXPECT_EQ(DecodeSignedBcd({}), "");
}

TEST(RateBcd, PlacesTheRateInHundredthsOfAPercent)
{
    // A missing or short fraction is filled to two digits, so "19", "19." and "19.00" all give 19
    // 00, and "5.5" gives 05 50. A whole part of zero takes no byte of its own: "0.5" is the
    // single byte 50.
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
    // The byte left out for a zero whole part comes back here as zeros in front: 50 reads as
    // "0050", so the last two digits are the hundredths in every case.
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
    // The lenient reading adds the nibble to the character '0', and ten places after '0' stands
    // the colon. ParseBcdDigits refuses the same byte.
    EXPECT_EQ(BcdToDigits({0x0A}), "0:"); // nibbles are not checked
}

// Every length a strict amount may have, in both signs, and the first length beyond.
TEST(ParseSignedBcd, ReadsEveryLengthUpTo17DigitsInBothSigns)
{
    const std::string digits = "12345678901234567890";
    for (std::size_t n = 1; n <= 19; ++n) {
        for (const char* sign : {"", "-"}) {
            const std::string text = sign + digits.substr(0, n);
            const Bytes bcd = EncodeSignedBcd(text);
            // The digits and the sign nibble, rounded up to whole bytes: 4 digits make 5 nibbles
            // and so 3 bytes, 5 digits make 6 nibbles and also 3 bytes.
            EXPECT_EQ(bcd.size(), n / 2 + 1) << text;
            EXPECT_EQ(bcd.back() & 0x0F, *sign ? 0x0D : 0x0C) << text;
            // An even count of digits gets a leading zero, which the register's reading keeps.
            EXPECT_EQ(DecodeSignedBcd(bcd),
                      std::string(sign) + (n % 2 == 0 ? "0" : "") + digits.substr(0, n));
            // The limit counts bytes, not the range of the integer. 17 digits fill nine bytes and
            // are read; 18 and 19 digits need ten and are refused, although these values would fit
            // in 64 bits.
            if (bcd.size() <= kMaxAmountBytes) {
                EXPECT_EQ(ParseSignedBcd(bcd), std::stoll(text)) << text;
            } else {
                EXPECT_EQ(ParseSignedBcd(bcd), std::nullopt) << text << " does not fit";
            }
        }
    }
    // The lowest amount the strict reader takes: 17 nines and the sign fill the nine bytes
    // completely.
    EXPECT_EQ(ParseSignedBcd(H("99 99 99 99 99 99 99 99 9D")), -99999999999999999);
    EXPECT_EQ(ParseSignedBcd(H("0D")), 0) << "minus zero is zero";
}

TEST(ParseSignedBcd, RefusesNibblesOutOfPlace)
{
    // Only C and D count as signs, and only in the very last nibble. The row of ten bytes is well
    // formed in every nibble and is refused for its length alone.
    const struct
    {
        const char* name;
        const char* hex;
    } cases[] = {
        {"empty", ""},
        {"no sign", "12"},
        {"sign A", "1A"},
        {"sign B", "1B"},
        {"sign E", "1E"},
        {"sign F", "1F"},
        {"letter in the first high nibble", "A1 9C"},
        {"letter in a low nibble before the last byte", "1A 9C"},
        {"sign in a low nibble before the last byte", "1C 9C"},
        {"letter in the last high nibble", "01 FC"},
        {"ten bytes", "01 23 45 67 89 01 23 45 67 8C"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseSignedBcd(H(c.hex)), std::nullopt) << c.name;
}

TEST(PackedDigits, StrictReadingRefusesWhatIsNoDigit)
{
    EXPECT_EQ(ParseBcdDigits(H("20 26 12 14")), "20261214");
    EXPECT_EQ(ParseBcdDigits({}), "");
    for (const char* hex : {"0A", "A0", "20 26 1F 14", "FF"})
        EXPECT_EQ(ParseBcdDigits(H(hex)), std::nullopt) << hex;

    // A rate has at most two bytes, and none at all is also a rate. 00 19 00 holds nothing but
    // digits and still fails, being three bytes long.
    const struct
    {
        const char* hex;
        bool rate;
    } rates[] = {
        {"", true},       {"00", true},        {"50", true},  {"19 00", true},
        {"19 0A", false}, {"00 19 00", false}, {"C0", false},
    };
    for (const auto& r : rates)
        EXPECT_EQ(IsPackedRate(H(r.hex)), r.rate) << r.hex;
}

TEST(PackedDigits, DatesTimesAndMonthsMustBeOnTheCalendar)
{
    // A date is exactly four bytes. 2000 is a leap year because 400 divides it, 2100 is none, so
    // only the first has a 29 February. Year 0001 is the earliest taken.
    const struct
    {
        const char* date;
        std::optional<std::string> digits;
    } dates[] = {
        {"20 26 12 14", "20261214"},   {"20 24 02 29", "20240229"},   {"20 00 02 29", "20000229"},
        {"00 01 01 01", "00010101"},   {"21 00 02 29", std::nullopt}, {"20 26 04 31", std::nullopt},
        {"20 26 00 10", std::nullopt}, {"20 26 12 00", std::nullopt}, {"00 00 01 01", std::nullopt},
        {"20 26 12", std::nullopt},    {"20 26 12 1A", std::nullopt}, {"20 26 12 14 00", std::nullopt},
    };
    for (const auto& d : dates)
        EXPECT_EQ(ParsePackedDate(H(d.date)), d.digits) << d.date;

    const struct
    {
        const char* time;
        std::optional<std::string> digits;
    } times[] = {
        {"00 00", "0000"},       {"23 59", "2359"},    {"24 00", std::nullopt},
        {"23 60", std::nullopt}, {"09", std::nullopt}, {"09 0A", std::nullopt},
    };
    for (const auto& t : times)
        EXPECT_EQ(ParsePackedTime(H(t.time)), t.digits) << t.time;

    // The month is returned as one number, the year times 100 plus the month: 20 13 05 gives
    // 201305. Year 0000 is refused as it is for dates.
    const struct
    {
        const char* month;
        std::optional<std::uint32_t> yyyymm;
    } months[] = {
        {"20 13 05", 201305},          {"20 14 12", 201412},       {"20 13 00", std::nullopt},
        {"20 13 13", std::nullopt},    {"00 00 05", std::nullopt}, {"20 13", std::nullopt},
        {"20 13 05 01", std::nullopt}, {"20 1A 05", std::nullopt},
    };
    for (const auto& m : months)
        EXPECT_EQ(ParsePackedMonth(H(m.month)), m.yyyymm) << m.month;
    EXPECT_EQ(PackMonth(201305), H("20 13 05"));
    EXPECT_EQ(*ParsePackedMonth(PackMonth(99912)), 99912u) << "year 999 packs as 09 99";
}

} // namespace
} // namespace kasse
