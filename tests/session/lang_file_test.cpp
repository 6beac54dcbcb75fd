/*
 * These tests cover the way from the bytes of a language INI file to the captions in a LangTable.
 * The conversion to Windows-1252 and the UTF-8 check are tried alone first, since loading has to
 * tell the two encodings apart. LoadLangSection then yields one language's entries as UTF-8 under
 * lower-case keys, and LoadLangTexts puts the numbered txt entries into a table as Windows-1252.
 * Most of these cases write small files into a temporary folder. The last group runs the same
 * functions over the shipped lang.ini and checks its content as well.
 */
#include "core/lang_table.h"
#include "core/text_codec.h"
#include "session/lang_file.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace kasse {
namespace {

namespace fs = std::filesystem;

using Section = std::map<std::string, std::string>;
using test::TempDir;

// A character that Windows-1252 holds keeps its byte, so ó in the Polish rows stays 0xF3 while ą
// becomes a plain a. A character without a near letter gives one question mark, the four-byte
// emoji included. In broken input the cut-off start of a good sequence counts as one: E2 82 gives
// one mark, whereas ED A0 80 gives three, because ED A0 cannot begin a valid character.
TEST(BestFit, ExactWhereWindows1252HoldsTheCharacterElseTheNearestLetter)
{
    // A hex escape swallows all hex digits that follow it, so the byte strings are split where a
    // letter from a to f comes next, as between DF and the e of Grüße.
    const struct
    {
        const char* name;
        std::string_view utf8;
        std::string_view cp1252;
    } cases[] = {
        {"ascii", "Kasse 12,50 EUR", "Kasse 12,50 EUR"},
        {"latin-1 letters", "Käse Grüße Ça été",
         "K\xE4se Gr\xFC\xDF"
         "e \xC7"
         "a \xE9t\xE9"},
        {"no-break space and soft hyphen", "a\u00A0b\u00ADc",
         "a\xA0"
         "b\xAD"
         "c"},
        {"0x80 to 0x9F", "€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ",
         "\x80\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8E\x91\x92\x93\x94\x95\x96\x97\x98\x99\x9A\x9B"
         "\x9C"
         "\x9E\x9F"},
        {"polish lower case", "ąćęłńóśźż", "aceln\xF3szz"},
        {"polish upper case", "ĄĆĘŁŃÓŚŹŻ", "ACELN\xD3SZZ"},
        {"polish sentence", "Błąd komunikacji z kartą!", "Blad komunikacji z karta!"},
        {"czech, hungarian, romanian", "Čeština őű Ștefan", "Ce\x9Atina ou Stefan"},
        {"ligature", "Ĳssel", "IJssel"},
        {"dashes, minus and thin space", "a\u2011b\u2212c\u2009d", "a-b-c d"},
        {"no fit", "日本 ☺ 😀", "?? ? ?"},
        {"C1 control is not the byte of the same value", "\xC2\x85", "?"},
        {"stray continuation bytes",
         "a\x80\xBF"
         "b",
         "a??b"},
        {"truncated sequence in the middle", "a\xE2\x82z", "a?z"},
        {"truncated sequence at the end", "a\xF0\x9F\x98", "a?"},
        {"overlong form", "\xC0\xAF", "??"},
        {"surrogate", "\xED\xA0\x80", "???"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "????"},
        {"windows-1252 bytes taken for UTF-8",
         "Gr\xFC\xDF"
         "e",
         "Gr??e"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utf8ToCp1252BestFit(c.utf8), Cp1252(c.cp1252)) << c.name;
}

TEST(BestFit, EveryWindows1252CharacterComesBackAsItsOwnByte)
{
    for (int b = 0x01; b <= 0xFF; ++b) {
        const std::string byte(1, static_cast<char>(b));
        const std::string utf8 = Cp1252ToUtf8(byte);
        // An undefined byte decodes to a question mark and cannot come back as itself. The second
        // condition keeps 0x3F, the real question mark, in the check.
        if (utf8 == "?" && b != '?')
            continue; // one of the five bytes the code page leaves undefined
        EXPECT_EQ(Utf8ToCp1252BestFit(utf8), byte) << "byte " << b;
    }
}

TEST(IsValidUtf8, WellFormedOnly)
{
    // The rows sit close to the limits of the encoding. F4 8F BF BF is the last code point and F4
    // 90 80 80 the one after it; E0 9F BF would be U+07FF, which fits in two bytes, so three are
    // overlong.
    const struct
    {
        std::string_view text;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain", true},
        {"Zażółć gęślą jaźń €", true},
        {"\xF0\x9F\x98\x80", true},      // four bytes
        {"\xF4\x8F\xBF\xBF", true},      // U+10FFFF
        {"\xEF\xBB\xBF", true},          // a BOM on its own
        {"K\xE4se", false},              // Windows-1252
        {"\x80", false},                 // stray continuation
        {"\xC3", false},                 // cut short
        {"\xC1\xBF", false},             // overlong
        {"\xE0\x9F\xBF", false},         // overlong
        {"\xED\xBF\xBF", false},         // surrogate
        {"\xF4\x90\x80\x80", false},     // above U+10FFFF
        {"\xF8\x88\x80\x80\x80", false}, // five bytes
    };
    // PrintToString escapes the bytes, so a failing row stays readable although its text may not
    // be valid UTF-8.
    for (const auto& c : cases)
        EXPECT_EQ(IsValidUtf8(c.text), c.valid) << testing::PrintToString(std::string(c.text));
}

// The same content written three ways.
constexpr std::string_view kUtf8File = "; comment\r\n"
                                       "[Deutsch]\r\n"
                                       "1txt=Kasse\r\n"
                                       "12TXT = Grüße für 5 €  \r\n"
                                       "71cap=\"Training \"\r\n"
                                       "113hint=„Kassieren“ – abschließen\r\n"
                                       "[English]\r\n"
                                       "1txt=Register\r\n";

// Besides the encoding this pins the reading rules. The section is found as "deutsch", 12TXT comes
// back as 12txt, and blanks around the equals sign and at the line end are dropped. Quotes keep
// the blank at the end of "Training ", and the 1txt of the English section does not replace the
// German one.
TEST(LoadLangSection, Utf8AndWindows1252FilesReadTheSame)
{
    TempDir dir;
    const Section expected = {
        {"1txt", "Kasse"},
        {"12txt", "Grüße für 5 €"},
        {"71cap", "Training "},
        {"113hint", "„Kassieren“ – abschließen"},
    };
    const std::string utf8(kUtf8File);
    const struct
    {
        const char* name;
        std::string bytes;
    } files[] = {
        {"utf8.ini", utf8},
        {"bom.ini", "\xEF\xBB\xBF" + utf8},
        {"cp1252.ini", Utf8ToCp1252(utf8)},
    };
    // The third file has to be invalid as UTF-8, or it would not exercise the Windows-1252
    // reading. The bytes FC DF in Grüße see to that.
    ASSERT_FALSE(IsValidUtf8(files[2].bytes));
    for (const auto& f : files) {
        const auto section = LoadLangSection(dir.Write(f.name, f.bytes), "deutsch");
        ASSERT_TRUE(section) << f.name << ": " << section.error();
        EXPECT_EQ(*section, expected) << f.name;
    }
}

TEST(LoadLangSection, MissingFileOrSectionReadsEmpty)
{
    TempDir dir;
    const fs::path file = dir.Write("lang.ini", kUtf8File);
    // The first pair is a file that does not exist, the second a file that lacks the language.
    // Neither counts as a failure.
    for (const auto& [path, language] : {std::pair{dir.Path() / "none.ini", std::string("Deutsch")},
                                         std::pair{file, std::string("Polish")}}) {
        const auto section = LoadLangSection(path, language);
        ASSERT_TRUE(section) << section.error();
        EXPECT_TRUE(section->empty()) << path << " " << language;

        // The table starts with a text in it, because loading has to clear old entries even when
        // it finds no new ones. Otherwise a reused table would go on showing captions of the
        // previous language.
        LangTable table;
        table.Set(1, "left over");
        EXPECT_TRUE(LoadLangTexts(path, language, table));
        EXPECT_EQ(table.LangText(1), "");
    }
}

TEST(LoadLangSection, GarbageReadsAsNoTexts)
{
    TempDir dir;
    std::string garbage(64 * 1024, '\0');
    // A small generator with a fixed start value, so each run tests the same bytes. The output is
    // taken from bit 16 upwards because the lowest bits of such a generator repeat after short
    // periods.
    unsigned state = 1;
    for (char& c : garbage) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 16);
    }
    // The UTF-16 row passes its length explicitly, since a plain literal would end at its first
    // zero byte. In it \0001 is a zero byte followed by the digit 1, as an octal escape takes
    // three digits at most.
    const struct
    {
        const char* name;
        std::string bytes;
    } files[] = {
        {"binary garbage", garbage},
        {"zero bytes", std::string(4096, '\0')},
        {"UTF-16 text", std::string("\xFF\xFE[\0D\0e\0u\0t\0s\0c\0h\0]\0\n\0001\0t\0x\0t\0=\0K\0\n\0", 34)},
        {"unclosed section", "[Deutsch\n1txt=Kasse\n"},
        {"keys without values", "[Deutsch]\n1txt\n=Kasse\n"},
    };
    for (const auto& f : files) {
        const auto section = LoadLangSection(dir.Write("lang.ini", f.bytes), "Deutsch");
        ASSERT_TRUE(section) << f.name << ": " << section.error();
        // A key without a value may be left out or kept with an empty text; both are accepted
        // here. What counts is that no text for number 1 comes out, which the table check below
        // repeats.
        EXPECT_TRUE(section->empty() || section->count("1txt") == 0 || section->at("1txt").empty()) << f.name;
        LangTable table;
        EXPECT_TRUE(LoadLangTexts(dir.Path() / "lang.ini", "Deutsch", table)) << f.name;
        EXPECT_EQ(table.LangText(1), "") << f.name;
    }

    // A text far longer than any caption is kept whole.
    const std::string longText(100000, 'x');
    LangTable table;
    ASSERT_TRUE(LoadLangTexts(dir.Write("lang.ini", "[Deutsch]\n1txt=" + longText + "\n"), "Deutsch", table));
    EXPECT_EQ(table.LangText(1), longText);
}

// A number beyond the table must not make loading fail. The 11cap line comes after 11txt, so a
// loader that looked only at the number would overwrite "Anulowano".
TEST(LoadLangTexts, NumberedTextsAsWindows1252)
{
    TempDir dir;
    const fs::path file = dir.Write("lang.ini", "[Polish]\n"
                                                "11txt=Anulowano\n"
                                                "12txt=Paragon – Łódź 5 €\n"
                                                "91txt=beyond the table\n"
                                                "11cap=not a text\n");
    LangTable table;
    ASSERT_TRUE(LoadLangTexts(file, "Polish", table));
    EXPECT_EQ(table.LangText(11), "Anulowano");
    // The dash and the euro sign have bytes of their own, 0x96 and 0x80, and ó is 0xF3. Only Ł and
    // ź are replaced, by L and z.
    EXPECT_EQ(table.LangText(12), "Paragon \x96 L\xF3"
                                  "dz 5 \x80");
    EXPECT_EQ(table.LangText(10), "");
}

// The file that ships with the register.
class ShippedLangFile : public testing::Test
{
protected:
    static fs::path File() { return fs::path(KASSE_SHIPPED_DATA) / "cfg" / "lang.ini"; }

    // Uses EXPECT because ASSERT cannot return from a function with a result. A failed load yields
    // an empty section, so the caller goes on with no entries instead of reading a value that is
    // not there.
    static Section Load(const std::string& language)
    {
        const auto section = LoadLangSection(File(), language);
        EXPECT_TRUE(section) << section.error();
        return section ? *section : Section{};
    }
};

TEST_F(ShippedLangFile, IsUtf8)
{
    // Reads the raw bytes, because LoadLangSection also accepts Windows-1252 and would hide a file
    // saved that way.
    std::ifstream in(File(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An empty text passes as valid UTF-8, so without this line a missing file would pass too.
    ASSERT_FALSE(bytes.empty());
    EXPECT_TRUE(IsValidUtf8(bytes));
}

TEST_F(ShippedLangFile, EveryLanguageHasEveryKeyOfTheGermanSection)
{
    const Section german = Load("Deutsch");
    ASSERT_FALSE(german.empty());
    // The German section is the reference, and it is in the list itself so that its own values are
    // checked for being empty. Keys that only another language has go unnoticed, except 200cap.
    for (const char* language : {"Deutsch", "English", "Francais", "Polish"}) {
        const Section section = Load(language);
        for (const auto& [key, germanValue] : german) {
            const auto found = section.find(key);
            ASSERT_NE(found, section.end()) << language << " lacks " << key;
            EXPECT_FALSE(found->second.empty()) << language << " " << key;
        }
        // The VAT rate panels show their rates unless the language names a caption.
        EXPECT_EQ(section.count("200cap"), 0u) << language;
        EXPECT_EQ(section.at("20cap"), "DAZo Zidazededazazid") << language;
    }
    EXPECT_EQ(german.at("71cap"), "Training ");
    EXPECT_EQ(german.at("350cap"), "max. Anzahl der Buchungspositionen pro Transaktion ");
    EXPECT_EQ(german.at("82cap"), "Handelsübliche Bezeichnung");
}

TEST_F(ShippedLangFile, ReceiptTextsFitWindows1252AndTheSummaryColumns)
{
    for (const std::string language : {"Deutsch", "English", "Francais", "Polish"}) {
        const Section section = Load(language);
        LangTable table;
        ASSERT_TRUE(LoadLangTexts(File(), language, table));
        // Goes through each number of the table, whether or not the file has an entry for it.
        // Without one the expected text is empty.
        for (int n = 1; n <= LangTable::kCount; ++n) {
            const auto found = section.find(std::to_string(n) + "txt");
            const std::string utf8 = found == section.end() ? "" : found->second;
            const Cp1252& text = table.LangText(n);
            // Nothing lost on the way: only Polish needs transliterating at all.
            EXPECT_EQ(std::count(text.begin(), text.end(), '?'), std::count(utf8.begin(), utf8.end(), '?'))
                << language << " text " << n;
            // Counting question marks does not notice a letter swapped for a near one, such as ą
            // for a, so the other languages are also compared with Utf8ToCp1252.
            if (language != "Polish") {
                EXPECT_EQ(text, Utf8ToCp1252(utf8)) << language << " text " << n;
            }
        }
        // The summary heading: a 7-character label column, then columns of 9 that each
        // start with a blank.
        EXPECT_LE(table.LangText(4).size(), 7u) << language;
        // A column of 9 with its leading blank leaves 8 characters. The sizes are taken from the
        // table's texts, where one byte is one character; in UTF-8 an umlaut would count twice.
        for (const int n : {2, 5, 6})
            EXPECT_LE(table.LangText(n).size(), 8u) << language << " text " << n;
    }
}

} // namespace
} // namespace kasse
