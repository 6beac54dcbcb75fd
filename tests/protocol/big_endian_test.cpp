// Numbers of at most four bytes: written, read strictly, shown as the register shows
// them, and the module's number as journals of every version write it.

#include "protocol/big_endian.h"

#include <gtest/gtest.h>

namespace kasse {
namespace {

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

TEST(ParseBigEndian, OneToFourBytesOnly)
{
    const struct
    {
        Bytes bytes;
        std::optional<std::uint32_t> value;
    } cases[] = {
        {{}, std::nullopt},
        {{0x00}, 0u},
        {{0x01, 0x00}, 256u},
        {{0x00, 0x00, 0x03, 0xE9}, 1001u},
        {{0xFF, 0xFF, 0xFF, 0xFF}, 4294967295u},
        {{0x00, 0x00, 0x00, 0x00, 0x01}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseBigEndian(c.bytes), c.value) << c.bytes.size() << " bytes";
    EXPECT_EQ(BigEndian32(1001), (Bytes{0x00, 0x00, 0x03, 0xE9}));
    EXPECT_EQ(ParseBigEndian(BigEndian32(0x80000001u)), 0x80000001u);
}

// Journals of earlier versions wrote module numbers from 2^31 up as negative numbers.
TEST(ModuleNumber, ReadsFourUnsignedBytesAndTheNegativeFormOfEarlierJournals)
{
    const struct
    {
        const char* text;
        std::optional<std::uint32_t> number;
    } cases[] = {
        {"1001", 1001u},
        {"4294967295", 4294967295u},
        {"-1", 4294967295u},
        {"-2147483648", 2147483648u},
        {"4294967296", std::nullopt},
        {"-2147483649", std::nullopt},
        {"-0", std::nullopt},
        {"", std::nullopt},
        {"+5", std::nullopt},
        {"12a", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ModuleNumber(std::string(c.text)), c.number) << c.text;
        // The forms the register writes read back as the number written.
        if (c.number) {
            const Bytes bytes = BigEndian32(*c.number);
            EXPECT_EQ(ModuleNumber(BigEndianToUnsignedDecimal(bytes)), c.number) << c.text;
            EXPECT_EQ(ModuleNumber(BigEndianToDecimal(bytes)), c.number) << c.text;
        }
    }
}

} // namespace
} // namespace kasse
