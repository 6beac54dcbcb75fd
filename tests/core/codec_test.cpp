/*
 * Checks the conversions of bytes and characters into other text forms, then the monitor log and
 * the table of numbered texts. The log tests write many lines while keeping their own count or
 * copy of what was written. They compare that with what the log holds in memory, has dropped or
 * has spilled to a file. An observer and ReadAll give two further views of the same text.
 */
#include "core/base_codec.h"
#include "core/funk_monitor.h"
#include "core/json_writer.h"
#include "core/lang_table.h"
#include "core/text_codec.h"
#include "temp_dir.h"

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
    // The bits 111110 111111 1111, filled up with two zeros, give the values 62, 63 and 60. The
    // first two are the signs + and /, which no entry of the table above produces.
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
    // Windows-1252 assigns no character to 0x81.
    EXPECT_EQ(Cp1252ToUtf8("a\x81"
                           "b"),
              "a?b");
    // 0xFF cannot occur in UTF-8. It costs one question mark, and reading goes on with the next
    // byte.
    EXPECT_EQ(Utf8ToCp1252("a\xFF"
                           "b"),
              "a?b");
}

TEST(JsonWriter, EscapesAndSeparates)
{
    EXPECT_EQ(JsonString("a\"b\\c\n\x01\x7F\xC3\xA4"), "\"a\\\"b\\\\c\\n\\u0001\\u007f\xC3\xA4\"");
    JsonWriter json;
    // The caller writes no commas. The writer places them, also after a nested array or object has
    // closed.
    json.BeginObject().Key("a").Number(-1).Key("b").BeginArray().Bool(true).Null().String("x").EndArray();
    json.Key("c").BeginObject().EndObject().EndObject();
    EXPECT_EQ(json.Text(), "{\"a\":-1,\"b\":[true,null,\"x\"],\"c\":{}}");
    EXPECT_EQ(FromJournalText("Br\xF6tchen \x80"), "Br\xC3\xB6tchen \xE2\x82\xAC");
}

TEST(FunkMonLog, LinesAndContinuations)
{
    FunkMonLog log;
    std::string seen;
    log.SetObserver([&](std::string_view piece) { seen.append(piece); });
    // A line puts its break in front of itself, and only when the log already holds text. That
    // leaves the last line open for FunkMonAppend, and the first line after Clear starts without a
    // break.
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

// The log grew by every sale for as long as the register ran (180 MB after 50,000 sales in
// kasse-cli). It keeps the recent part, cut at a line, and viewers still see every piece.
TEST(FunkMonLog, KeepsTheRecentPartOfALongHistory)
{
    FunkMonLog log;
    std::size_t seen = 0;
    log.SetObserver([&](std::string_view piece) { seen += piece.size(); });
    std::size_t written = 0;
    for (int line = 0; line < 200000; ++line) {
        const std::string text =
            "Zeile " + std::to_string(line) + std::string(static_cast<std::size_t>(line % 37), '.');
        log.FunkMonLine(text);
        // Two bytes count for the break before every line but the first.
        written += text.size() + (line > 0 ? 2 : 0);
        // The text may grow to twice the kept size before it is cut, so the limit is checked after
        // each line.
        ASSERT_LE(log.Text().size(), 2 * FunkMonLog::kKeepBytes);
    }
    EXPECT_EQ(seen, written);
    // Each byte is either dropped or kept. As the kept part starts at a line, the break before it
    // counts as dropped.
    EXPECT_EQ(log.DroppedBytes() + log.Text().size(), written);
    EXPECT_GE(log.Text().size(), FunkMonLog::kKeepBytes);
    EXPECT_EQ(log.Text().rfind("Zeile ", 0), 0u) << "the kept part starts at a line";
    EXPECT_EQ(log.Text().substr(log.Text().rfind("\r\n") + 2),
              "Zeile 199999" + std::string(199999 % 37, '.'));
    log.Clear();
    EXPECT_EQ(log.DroppedBytes(), 0u);
}

// Joins the pieces of ReadAll into one text and checks the size of each. It uses EXPECT because
// ASSERT cannot return from a function that has a result.
std::string ReadWhole(const FunkMonLog& log)
{
    std::string all;
    const Status read = log.ReadAll([&](std::string_view piece) {
        EXPECT_LE(piece.size(), FunkMonLog::kReadPiece);
        all.append(piece);
        return true;
    });
    EXPECT_TRUE(read) << read.error();
    return all;
}

// The window saved the kept part alone: 197 of 1,000 sales, starting inside one. With a
// spill file the memory stays bounded and the whole log reads back, also after Clear.
TEST(FunkMonLog, ASpillFileKeepsTheWholeLogReadable)
{
    test::TempDir dir("kasse-funkmon");
    FunkMonLog log;
    ASSERT_TRUE(log.SpillTo(dir.Path()));
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path())) << "the spill file has no name";
    std::string written;
    for (int line = 0; line < 150000; ++line) {
        const std::string text =
            "Zeile " + std::to_string(line) + std::string(static_cast<std::size_t>(line % 41), 'x');
        log.FunkMonLine(text);
        written += (line > 0 ? "\r\n" : "") + text;
        ASSERT_LE(log.Text().size(), 2 * FunkMonLog::kKeepBytes);
    }
    // With a spill file the older text counts as spilled, and nothing is dropped.
    EXPECT_EQ(log.DroppedBytes(), 0u);
    EXPECT_EQ(log.SpilledBytes() + log.Text().size(), written.size());
    EXPECT_EQ(ReadWhole(log), written);

    // Stopping early reads no further.
    std::size_t pieces = 0;
    // The second call returns false, which ends the reading after two pieces. ReadAll still
    // reports success.
    EXPECT_TRUE(log.ReadAll([&](std::string_view) { return ++pieces < 2; }));
    EXPECT_EQ(pieces, 2u);

    log.Clear();
    EXPECT_EQ(log.SpilledBytes(), 0u);
    EXPECT_EQ(ReadWhole(log), "");
    log.FunkMonLine("danach");
    EXPECT_EQ(ReadWhole(log), "danach");
}

TEST(FunkMonLog, WithoutASpillFileTheWholeLogIsTheKeptPart)
{
    FunkMonLog log;
    // A failed SpillTo leaves the log usable in memory.
    EXPECT_FALSE(log.SpillTo("/nonexistent-kasse-folder"));
    log.FunkMonLine("eins");
    log.FunkMonLine("zwei");
    EXPECT_EQ(ReadWhole(log), "eins\r\nzwei");
}

// Numbers run from 1 to kCount inclusive. Setting one beyond that is ignored and leaves the last
// entry intact, and a number never set reads empty as well.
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
