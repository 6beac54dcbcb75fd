// Identifiers: the one character class of the operator and the module's name, and the
// identifier form the register makes of names, units and operators.

#include "protocol/identifier.h"

#include <gtest/gtest.h>

namespace kasse {
namespace {

TEST(IdentifierChar, PrintableAsciiWithoutTheBlank)
{
    const struct
    {
        unsigned char c;
        bool inClass;
    } cases[] = {
        {0x00, false}, {0x09, false}, {0x1F, false}, {0x20, false}, {0x21, true},  {'#', true},   {'A', true},
        {'z', true},   {0x7E, true},  {0x7F, false}, {0x80, false}, {0xE4, false}, {0xFF, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsIdentifierChar(c.c), c.inClass) << static_cast<int>(c.c);
        const std::string one(1, static_cast<char>(c.c));
        EXPECT_EQ(IsIdentifier(one), c.inClass) << static_cast<int>(c.c);
        // What the class leaves out below 0x80, the identifier form leaves out as well.
        if (c.c < 0x80) {
            EXPECT_EQ(NormalizeIdent(one).empty(), !c.inClass) << static_cast<int>(c.c);
        }
    }
}

TEST(IdentifierChar, OneToSixteenCharacters)
{
    EXPECT_FALSE(IsIdentifier(std::string()));
    EXPECT_TRUE(IsIdentifier(std::string(16, 'a')));
    EXPECT_FALSE(IsIdentifier(std::string(17, 'a')));
    EXPECT_FALSE(IsIdentifier(std::string("ich bin")));
    EXPECT_TRUE(IsIdentifier(Bytes{'K', 'A', 'S', 'S', 'E', '-', '1'}));
    // Whatever the register sends as an operator is an identifier.
    for (const char* name : {"Ich", "K\xE4se 1,5 kg", "~!#",
                             "a\x7F"
                             "b"})
        EXPECT_TRUE(IsIdentifier(NormalizeIdent(name))) << name;
}

TEST(NormalizeIdent, IdentifierForm)
{
    const struct
    {
        std::string text;
        std::string ident;
    } cases[] = {
        {"K\xE4se 1,5 kg", "k#se1#5kg"},
        {"Milch", "milch"},
        {"   ", ""},
        {"ABCDEFGHIJKLMNOPQRST", "abcdefghijklmnop"},
        {"Stk.", "stk#"},
        {"a\tb\x7F"
         "c",
         "abc"},
        {"Stra\xDF"
         "e-1",
         "stra#e#1"},
        {"#1", "#1"},
        {"\x80", "#"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NormalizeIdent(c.text), c.ident) << c.text;
}

} // namespace
} // namespace kasse
