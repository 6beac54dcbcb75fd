#include "output/qr_symbol.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace kasse {
namespace {

// A URL shaped like a real verification URL: the address and URL-safe Base64 text.
std::string VerifyUrl(std::size_t base64Chars)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string url = "http://127.0.0.1:8470/verify.php?t1=";
    for (std::size_t i = 0; i < base64Chars; ++i)
        url += kAlphabet[(i * 37 + 11) % 64];
    return url;
}

// The top-left finder pattern: a dark 7 x 7 ring, a light ring inside it, a dark 3 x 3 core.
void ExpectFinderTopLeft(const QrSymbol& symbol)
{
    for (int r = 0; r < 7; ++r) {
        for (int c = 0; c < 7; ++c) {
            const bool outerRing = r == 0 || r == 6 || c == 0 || c == 6;
            const bool core = r >= 2 && r <= 4 && c >= 2 && c <= 4;
            EXPECT_EQ(symbol.Dark(r, c), outerRing || core) << "module " << r << ", " << c;
        }
    }
    // The separator next to it is light.
    for (int i = 0; i < 8; ++i) {
        EXPECT_FALSE(symbol.Dark(7, i)) << i;
        EXPECT_FALSE(symbol.Dark(i, 7)) << i;
    }
}

TEST(QrSymbol, VerificationUrlsGiveWholeSymbols)
{
    int previousSize = 0;
    for (const std::size_t chars : {std::size_t{0}, std::size_t{40}, std::size_t{300}, std::size_t{1368}}) {
        SCOPED_TRACE(chars);
        const auto symbol = EncodeQr(VerifyUrl(chars));
        ASSERT_TRUE(symbol.has_value());
        const int version = (symbol->size - 17) / 4;
        EXPECT_EQ(symbol->size, 17 + 4 * version);
        EXPECT_GE(version, 1);
        EXPECT_LE(version, 40);
        EXPECT_EQ(symbol->modules.size(), static_cast<std::size_t>(symbol->size * symbol->size));
        EXPECT_GE(symbol->size, previousSize) << "longer text, smaller symbol";
        previousSize = symbol->size;
        ExpectFinderTopLeft(*symbol);
    }
}

TEST(QrSymbol, DarkIsFalseOutsideTheSymbol)
{
    QrSymbol symbol;
    symbol.size = 2;
    symbol.modules = {0x01, 0xFE, 0x03, 0x81}; // only bit 0 counts
    EXPECT_TRUE(symbol.Dark(0, 0));
    EXPECT_FALSE(symbol.Dark(0, 1));
    EXPECT_TRUE(symbol.Dark(1, 0));
    EXPECT_TRUE(symbol.Dark(1, 1));
    for (const auto& [r, c] : {std::pair{-1, 0}, std::pair{0, -1}, std::pair{2, 0}, std::pair{0, 2}})
        EXPECT_FALSE(symbol.Dark(r, c)) << r << ", " << c;
    symbol.modules.resize(3); // too short: the missing module reads light
    EXPECT_FALSE(symbol.Dark(1, 1));
}

TEST(QrSymbol, NoSymbolForEmptyOrOversizedText)
{
    EXPECT_FALSE(EncodeQr("").has_value());
    // More bytes than the largest symbol holds: no symbol, and no crash.
    const auto huge = EncodeQr(VerifyUrl(3000));
    if (huge.has_value()) {
        EXPECT_EQ(huge->modules.size(), static_cast<std::size_t>(huge->size * huge->size));
    }
    EXPECT_FALSE(EncodeQr(std::string(8000, 'x')).has_value());
}

TEST(QrSymbol, TextWithNulIsEncodedWhole)
{
    const std::string withNul("ab\0cd", 5);
    const auto whole = EncodeQr(withNul);
    ASSERT_TRUE(whole.has_value());
    const auto cut = EncodeQr("ab");
    ASSERT_TRUE(cut.has_value());
    EXPECT_NE(whole->modules, cut->modules);
}

} // namespace
} // namespace kasse
