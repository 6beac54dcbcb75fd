/*
 * Holds rounding to whole numbers, conversion to 64-bit cents and the text of cents against
 * expected results. Small tables give the rules by example. A general formula kept here then
 * serves as the reference: ExpectAsGeneral runs it beside the real functions and compares value,
 * sign and refusal. The sweep collects edge values, ties and random amounts in one list before
 * passing each through that comparison.
 */
#include "core/amounts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace kasse {
namespace {

std::string Euro(std::string text)
{
    return text + kEuroSign;
}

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
    // The argument already counts cents, so -24.975 becomes -25. The next two lie outside the
    // 64-bit range, which ends near 9.22e18, and come back empty.
    EXPECT_EQ(RoundToCents(-24.975L), -25);
    EXPECT_FALSE(RoundToCents(1e19L).has_value());
    EXPECT_FALSE(RoundToCents(-1e300L).has_value());
}

// The rounding as first written, for any long double; the quick path must agree bit for bit.
long double GeneralRoundHalfAway(long double x)
{
    // The doubled fraction truncates to -1, 0 or 1, which is the step away from zero: 2.5 gives 2
    // + trunc(1.0) = 3, -2.49 gives -2 + trunc(-0.98) = -2. Adding 0.5 to x instead could lift a
    // value just below a tie, because that sum is itself rounded. For an infinity the subtraction
    // yields NaN, and so does the result.
    const long double whole = std::trunc(x);
    return whole + std::trunc((x - whole) * 2.0L);
}

std::optional<std::int64_t> GeneralRoundToCents(long double x)
{
    const long double r = GeneralRoundHalfAway(x);
    constexpr long double kLimit = 9223372036854775808.0L;
    // The bounds are uneven because -2^63 fits in 64 bits and 2^63 does not. The test must come
    // before the cast, since converting a value out of range is undefined.
    if (!std::isfinite(r) || r >= kLimit || r < -kLimit)
        return std::nullopt;
    return static_cast<std::int64_t>(r);
}

void ExpectAsGeneral(long double x)
{
    const long double expected = GeneralRoundHalfAway(x);
    const long double got = RoundHalfAway(x);
    // NaN never equals itself, so it needs its own branch. Infinite inputs land here too.
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(got)) << static_cast<double>(x);
    } else {
        EXPECT_EQ(got, expected) << std::hexfloat << x;
        // Equality takes -0 and +0 as the same, so the sign is compared separately. The formula
        // turns -0.25 into -0 but -0.0 into +0.
        EXPECT_EQ(std::signbit(got), std::signbit(expected)) << std::hexfloat << x;
    }
    EXPECT_EQ(RoundToCents(x), GeneralRoundToCents(x)) << std::hexfloat << x;
}

TEST(RoundHalfAway, AgreesWithTheGeneralFormulaEverywhere)
{
    constexpr long double kInf = std::numeric_limits<long double>::infinity();
    constexpr long double k62 = 4611686018427387904.0L; // where the quick path ends
    constexpr long double k63 = 9223372036854775808.0L;
    std::vector<long double> xs = {0.0L,
                                   -0.0L,
                                   0.25L,
                                   -0.25L,
                                   0.5L,
                                   -0.5L,
                                   0.75L,
                                   1.0L,
                                   -1.0L,
                                   2.5L,
                                   -2.5L,
                                   3.5L,
                                   -3.5L,
                                   0.49999999999999999995L,
                                   4503599627370495.5L,
                                   9007199254740993.5L,
                                   k62,
                                   -k62,
                                   k62 - 0.5L,
                                   -(k62 - 0.5L),
                                   k62 - 0.25L,
                                   k62 + 1.0L,
                                   k63,
                                   -k63,
                                   k63 - 1.0L,
                                   -k63 - 2.0L,
                                   1e19L,
                                   -1e19L,
                                   1e300L,
                                   -1e300L,
                                   std::numeric_limits<long double>::denorm_min(),
                                   -std::numeric_limits<long double>::min(),
                                   std::numeric_limits<long double>::max(),
                                   kInf,
                                   -kInf,
                                   std::numeric_limits<long double>::quiet_NaN(),
                                   static_cast<long double>(std::numeric_limits<double>::max()),
                                   -24.975L,
                                   static_cast<long double>(0.1) * 3,
                                   99999999999999950.0L,
                                   -99999999999999949.5L};
    // Ties and their neighbours at every scale, either sign.
    for (long double tie = 0.5L; tie < 2 * k63; tie = tie * 2 + 0.5L) {
        // The ties run 0.5, 1.5, 3.5, 7.5 and so on, until the half no longer fits the type and
        // only whole values remain. The nearest representable values on both sides must fall to
        // the right side of each tie.
        for (const long double t : {tie, std::nextafter(tie, 0.0L), std::nextafter(tie, kInf)}) {
            xs.push_back(t);
            xs.push_back(-t);
        }
    }
    // The fixed seed repeats the same inputs on every run with the same library.
    std::mt19937_64 random(31);
    std::uniform_int_distribution<int> exponent(-70, 70);
    std::uniform_int_distribution<std::int64_t> cents(-kAmountLimitCents, kAmountLimitCents);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (int i = 0; i < 100000; ++i) {
        // Amounts as a sale sums them, products of a price and a quantity, and any scale.
        xs.push_back(static_cast<long double>(static_cast<double>(cents(random)) * unit(random)));
        xs.push_back(static_cast<long double>(cents(random) % 100000) * 0.0001L * 1000 * unit(random));
        // Scales from 2^-70 to 2^70 reach tiny fractions as well as values too large for 64-bit
        // cents.
        xs.push_back(std::ldexp(static_cast<long double>(unit(random)), exponent(random)));
    }
    for (const long double x : xs)
        ExpectAsGeneral(x);
}

// The first position is a blank or a minus, and thousands are not grouped. For -1 the whole part
// is 0, which cannot carry the sign, yet the text must read -0,01.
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

} // namespace
} // namespace kasse
