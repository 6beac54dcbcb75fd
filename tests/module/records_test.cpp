/*
 * Fixed inputs for the helpers that read packed amounts, dates and times and that shorten a
 * request for the receipt payload. Table rows pair raw bytes with the value expected, or nullopt
 * where the reader must refuse. The last test runs two separate compactions over one request, and
 * both must give the same bytes.
 */
#include "module/records.h"
#include "module_test_support.h"

#include <gtest/gtest.h>

namespace kasse {
namespace {

using test::H;

TEST(ModuleRecords, SignedBcdIsReadStrictly)
{
    // The last half byte is the sign, C for plus and D for minus, so 05 0D is -50. A sign among
    // the digits is refused, and so are ten bytes, while 17 digits in nine still fit.
    const struct
    {
        Bytes bcd;
        std::optional<std::int64_t> value;
    } cases[] = {
        {H("0C"), 0},
        {H("11 9C"), 119},
        {H("05 0D"), -50},
        {H("99 99 99 99 99 99 99 99 9C"), 99999999999999999},
        {{}, std::nullopt},
        {H("1A"), std::nullopt},
        {H("A1 9C"), std::nullopt},
        {H("1C 9C"), std::nullopt},
        {H("01 23 45 67 89 01 23 45 67 8C"), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseSignedBcd(c.bcd), c.value) << test::Hex(c.bcd);
}

TEST(ModuleRecords, DatesAndMonthsMustBeOnTheCalendar)
{
    const struct
    {
        Bytes date;
        std::optional<std::uint32_t> month;
    } cases[] = {
        {H("20 26 12 14"), 202612},       {H("20 24 02 29"), 202402},       {H("20 00 02 29"), 200002},
        {H("21 00 02 29"), std::nullopt}, {H("20 26 04 31"), std::nullopt}, {H("20 26 00 10"), std::nullopt},
        {H("20 26 12 00"), std::nullopt}, {H("00 00 01 01"), std::nullopt}, {H("20 26 12"), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParsePackedDateMonth(c.date), c.month) << test::Hex(c.date);
    EXPECT_TRUE(IsPackedTime(H("23 59")));
    EXPECT_FALSE(IsPackedTime(H("23 60")));
    EXPECT_EQ(PackMonth(201305), H("20 13 05"));
    // One year on, four months back: 12 + 1 - 5 = 8.
    EXPECT_EQ(MonthDistance(201305, 201401), 8);
}

TEST(ModuleRecords, CompactionDropsWhatThePayloadDoesNotCarry)
{
    const Bytes request = test::Cat({H("CD 04 20 26 12 14 CE 02 09 05 C8 02 03 D2 D7 00"),
                                     H("E1 10 D8 02 06 9C D9 02 05 0C DA 02 01 1C DB 02 19 00"),
                                     H("E2 0E D8 02 01 0C DA 01 1C DB 02 07 00 D6 01 5C E7 04 D8 02 01 0C")});
    const auto elements = SplitElements(request);
    ASSERT_TRUE(elements);
    // E1 loses D9 and DA, four bytes each, so its length falls from 16 to 8. The empty D7 stays.
    const Bytes expected =
        test::Cat({H("CD 04 20 26 12 14 CE 02 09 05 D7 00"), H("E1 08 D8 02 06 9C DB 02 19 00"),
                   H("E2 0B D8 02 01 0C DB 02 07 00 D6 01 5C")});
    EXPECT_EQ(CompactRequest(*elements), expected);
    EXPECT_EQ(test::QrCompact(request), expected) << "the same as the receipt payload's walk";
}

} // namespace
} // namespace kasse
