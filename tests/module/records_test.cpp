#include "module/records.h"
#include "module_test_support.h"
#include "protocol/element_order.h"

#include <gtest/gtest.h>

namespace kasse {
namespace {

using test::H;

TEST(ModuleRecords, MonthsApart)
{
    EXPECT_EQ(MonthDistance(201305, 201401), 8);
    EXPECT_EQ(MonthDistance(201401, 201305), -8);
    EXPECT_EQ(MonthDistance(202612, 202612), 0);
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
