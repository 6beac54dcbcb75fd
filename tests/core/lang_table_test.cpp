// Numbered texts in their two forms: folded to Windows-1252 for receipts and journals,
// whole for the screen.

#include "core/lang_table.h"

#include <gtest/gtest.h>

namespace kasse {
namespace {

// Polish letters were dropped on screen ("Cykl zycia") because the screen showed the
// receipt's folded form.
TEST(LangTable, TheScreenKeepsEveryLetterTheReceiptFolds)
{
    LangTable lang;
    lang.SetUtf8(63, "Cykl \xC5\xBC"
                     "ycia");
    lang.SetUtf8(42, "Identyfikator ZEM");
    lang.SetUtf8(12, "Paragon");
    lang.SetUtf8(5, "Stra\xC3\x9F"
                    "e"); // Windows-1252 holds it: nothing to restore
    EXPECT_EQ(lang.LangText(63), "Cykl zycia");
    EXPECT_EQ(lang.ScreenText(63), "Cykl \xC5\xBC"
                                   "ycia");
    EXPECT_EQ(lang.LangText(5), "Stra\xDF"
                                "e");
    EXPECT_EQ(lang.ScreenText(5), "Stra\xC3\x9F"
                                  "e");

    const struct
    {
        const char* line;
        const char* screen;
    } cases[] = {
        {"Cykl zycia\t\t03", "Cykl \xC5\xBC"
                             "ycia\t\t03"}, // a label opening the line
        {"\tCykl zycia: 03", "\tCykl \xC5\xBC"
                             "ycia: 03"}, // after a tab
        {"             Cykl zycia", "             Cykl \xC5\xBC"
                                    "ycia"}, // after leading blanks
        {"Cykl zycia:", "Cykl \xC5\xBC"
                        "ycia:"},
        {"Mein Cykl zycia", "Mein Cykl zycia"}, // inside other text: a product, left alone
        {"Cykl zyciax", "Cykl zyciax"},         // part of a longer word
        {"K\xE4se 1Stk   A   1,00\x80", "K\xC3\xA4se 1Stk   A   1,00\xE2\x82\xAC"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lang.ScreenLine(c.line), c.screen) << c.line;
}

} // namespace
} // namespace kasse
