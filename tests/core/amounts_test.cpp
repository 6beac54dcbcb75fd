#include "core/amounts.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(RoundToCents(-24.975L), -25);
    EXPECT_FALSE(RoundToCents(1e19L).has_value());
    EXPECT_FALSE(RoundToCents(-1e300L).has_value());
}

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
