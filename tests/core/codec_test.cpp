#include "core/base_codec.h"
#include "core/funk_monitor.h"
#include "core/lang_table.h"
#include "core/text_codec.h"

#include <gtest/gtest.h>

namespace kasse {
namespace {

TEST(BaseCodec, Rfc4648Vectors)
{
    const struct
    {
        std::string in, base64, base32;
    } cases[] = {
        {"", "", ""},
        {"f", "Zg==", "MY======"},
        {"fo", "Zm8=", "MZXQ===="},
        {"foo", "Zm9v", "MZXW6==="},
        {"foob", "Zm9vYg==", "MZXW6YQ="},
        {"fooba", "Zm9vYmE=", "MZXW6YTB"},
        {"foobar", "Zm9vYmFy", "MZXW6YTBOI======"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Base64Encode(ToBytes(c.in)), c.base64) << c.in;
        EXPECT_EQ(Base32Encode(ToBytes(c.in)), c.base32) << c.in;
    }
    EXPECT_EQ(Base64Encode({0xFB, 0xFF}), "+/8=");
}

TEST(TextCodec, Windows1252AtTheEdges)
{
    EXPECT_EQ(Cp1252ToUtf8("K\xE4se 1,50\x80"), "Käse 1,50€");
    EXPECT_EQ(Utf8ToCp1252("Käse 1,50€"), "K\xE4se 1,50\x80");
    // What the other side cannot hold becomes "?", one per character.
    EXPECT_EQ(Utf8ToCp1252("a\xE2\x82\xACz\xE6\x97\xA5"
                           "b"),
              "a\x80z?b");
    EXPECT_EQ(Cp1252ToUtf8("a\x81"
                           "b"),
              "a?b");
    EXPECT_EQ(Utf8ToCp1252("a\xFF"
                           "b"),
              "a?b");
}

TEST(FunkMonLog, LinesAndContinuations)
{
    FunkMonLog log;
    std::string seen;
    log.SetObserver([&](std::string_view piece) { seen.append(piece); });
    log.FunkMonLine("first");
    log.FunkMonAppend(" more");
    log.FunkMonLine("\t");
    log.FunkMonAppend("x");
    EXPECT_EQ(log.Text(), "first more\r\n\tx");
    EXPECT_EQ(seen, log.Text());
    log.Clear();
    log.FunkMonLine("again");
    EXPECT_EQ(log.Text(), "again");
}

TEST(LangTable, NumbersOutsideTheTableReadEmpty)
{
    LangTable lang;
    lang.Set(1, "one");
    lang.Set(LangTable::kCount, "last");
    lang.Set(LangTable::kCount + 1, "lost");
    EXPECT_EQ(lang.LangText(1), "one");
    EXPECT_EQ(lang.LangText(LangTable::kCount), "last");
    EXPECT_EQ(lang.LangText(0), "");
    EXPECT_EQ(lang.LangText(LangTable::kCount + 1), "");
    EXPECT_EQ(lang.LangText(2), "");
}

} // namespace
} // namespace kasse
