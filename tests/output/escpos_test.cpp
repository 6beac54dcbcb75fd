/*
 * Compares the bytes made for an ESC/POS printer with expected streams written out by hand. The QR
 * block is tested alone first, then inside a whole receipt, and last comes the trimming of empty
 * lines, which works on the memo before it becomes bytes. The expected QR block is put together
 * from three commands, of which only the middle one depends on the URL.
 */
#include "output/escpos.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kasse {
namespace {

// Joins the parts in the order given; an empty part, such as the bytes of an empty URL, adds
// nothing.
Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST(EscPos, QrBlockTable)
{
    const Bytes level = {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x45, 0x30};
    const Bytes print = {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x51, 0x30};
    // The fourth and fifth bytes of the store command are a length, low byte first: the URL bytes
    // plus the three fixed bytes that follow the length. 18 characters give 21, or 15 00; 300 give
    // 303, or 2F 01.
    const struct
    {
        const char* what;
        std::string url;
        Bytes store; // the store command without the URL bytes
    } cases[] = {
        {"empty URL stores nothing", "", {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x50, 0x30}},
        {"short URL", "http://h/v?t1=AA==", {0x1D, 0x28, 0x6B, 0x15, 0x00, 0x31, 0x50, 0x30}},
        {"303 bytes with the header: pL 2F pH 01",
         std::string(300, 'x'),
         {0x1D, 0x28, 0x6B, 0x2F, 0x01, 0x31, 0x50, 0x30}},
        {"253 bytes: pL FF pH 00", std::string(252, 'x'), {0x1D, 0x28, 0x6B, 0xFF, 0x00, 0x31, 0x50, 0x30}},
        {"256 bytes: pL 00 pH 01", std::string(253, 'x'), {0x1D, 0x28, 0x6B, 0x00, 0x01, 0x31, 0x50, 0x30}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EscPosQrBlock(c.url), Concat({level, c.store, ToBytes(c.url), print})) << c.what;
}

TEST(EscPos, WholeStreamForASmallReceipt)
{
    const std::vector<Cp1252> lines = {"Summe", "EUR 1,00 \x80"};
    const Bytes expected = {
        0x1B, 0x74, 0x10,                                               // code table 16
        0x1B, 0x43, 0x18,                                               // ESC C 24
        'S',  'u',  'm',  'm',  'e',  0x0D, 0x0A,                       // first line
        'E',  'U',  'R',  ' ',  '1',  ',',  '0',  '0',  ' ', 0x80,      // second line, euro kept
        0x0D, 0x0A,                                                     // one more line end
        0x1B, 0x61, 0x31,                                               // centred
        0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x45, 0x30,                 // level L
        0x1D, 0x28, 0x6B, 0x06, 0x00, 0x31, 0x50, 0x30, 'u', '=',  '1', // store "u=1"
        0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x51, 0x30,                 // print
        0x1B, 0x61, 0x30,                                               // left
        0x1B, 0x00,                                                     // as they stand
        0x1D, 0x56, 0x41, 0x00,                                         // cut
    };
    EXPECT_EQ(EscPosReceipt(lines, "u=1"), expected);

    // No lines at all: the framing alone, with its single line end.
    const Bytes empty = EscPosReceipt({}, "");
    // The iterators below reach eight bytes in, so a shorter stream must end the test here.
    ASSERT_GE(empty.size(), 8U);
    EXPECT_EQ(Bytes(empty.begin(), empty.begin() + 8),
              (Bytes{0x1B, 0x74, 0x10, 0x1B, 0x43, 0x18, 0x0D, 0x0A}));
    // After the first eight bytes come centring (3), three QR commands of eight bytes each because
    // the URL is empty (24), left alignment (3), the two-byte command (2) and the cut (4): 44 in
    // all.
    EXPECT_EQ(empty.size(), 8 + 3 + 24 + 3 + 2 + 4U);
}

// Empty lines go from the end until a line with text is met or two lines are left, so four empty
// lines become two and a list of one or two lines is not touched.
TEST(EscPos, TrimTrailingEmptyLinesTable)
{
    const struct
    {
        const char* what;
        std::vector<Cp1252> in;
        std::vector<Cp1252> out;
    } cases[] = {
        {"five empty lines removed", {"a", "b", "c", "", "", "", "", ""}, {"a", "b", "c"}},
        {"two lines keep their empty last line", {"a", ""}, {"a", ""}},
        {"all-empty memo of four lines keeps two", {"", "", "", ""}, {"", ""}},
        {"empty lines inside stay", {"a", "", "b", ""}, {"a", "", "b"}},
        {"a blank is not empty", {"a", "b", " "}, {"a", "b", " "}},
        {"nothing to do", {"a", "b", "c"}, {"a", "b", "c"}},
        {"one line", {""}, {""}},
        {"no lines", {}, {}},
    };
    for (const auto& c : cases) {
        std::vector<Cp1252> lines = c.in;
        TrimTrailingEmptyLines(lines);
        EXPECT_EQ(lines, c.out) << c.what;
    }
}

} // namespace
} // namespace kasse
