/*
 * Fixes the printed text of receipt lines and of the VAT summary down to the single blank. Receipt
 * and summary lines are built from ready-made strings, while a VAT line is computed from the
 * accumulators, which supply the turnover, the VAT and the rate shown in its label. The expected
 * strings use one byte per column, with \x80 as the euro sign of Windows-1252, so string length
 * equals printed width.
 */
#include "core/amounts.h"
#include "sale/receipt_format.h"

#include <gtest/gtest.h>

namespace kasse {
namespace {

TEST(FormatReceiptLine, ColumnsOfTheLine)
{
    const struct
    {
        // The left text is cut to 24 columns, the letters begin in column 26, and the amount is
        // right-aligned to end in column 41 with a blank behind it. Long amounts grow to the left
        // and win over the letters, which is how "ABCDEFG" loses its G.
        std::string left, letters, amount, line;
    } cases[] = {
        {"Milch 1Liter", " B ", FormatCents(109),
         "Milch 1Liter" + std::string(14, ' ') + "B" + std::string(9, ' ') + "1,09\x80 "},
        {"123456789012345678901234567890", "", "", "123456789012345678901234" + std::string(18, ' ')},
        {"Rabatt", "", FormatCents(-123456), "Rabatt" + std::string(26, ' ') + "-1234,56\x80 "},
        // A 10-character amount overwrites column 32, the last of the letters field.
        {"X", "ABCDEFG", "-12345,67\x80", "X" + std::string(24, ' ') + "ABCDEF-12345,67\x80 "},
    };
    for (const auto& c : cases) {
        const std::string line = FormatReceiptLine(c.left, c.letters, c.amount);
        EXPECT_EQ(line.size(), kReceiptLineWidth);
        EXPECT_EQ(line, c.line);
    }
}

TEST(FormatSummaryLine, LabelAndThreeColumns)
{
    // Label and columns are padded or cut to 9 characters with a blank between them, 39 in total,
    // so "1234567890" loses its last digit.
    EXPECT_EQ(FormatSummaryLine("A  19.00%", "a", "b", "c"), "A  19.00% a         b         c        ");
    EXPECT_EQ(FormatSummaryLine("a very long label", "1234567890", "", ""),
              "a very lo 123456789                    ");
}

class VatLineTest : public ::testing::Test
{
protected:
    void SetUp() override { containers.Reset(rates); }

    VatRates rates;
    ContainerAccumulators containers;
};

TEST_F(VatLineTest, InclusiveModeSplitsTheGrossAmount)
{
    // The columns are gross, net and VAT. 1190 cents at 19 % contain 1190 x 19 / 119 = 190 of VAT,
    // which leaves 1000 net.
    containers.Add(1, 1190, false, false, 2);
    EXPECT_EQ(FormatVatLine(containers, 1, false),
              FormatSummaryLine("A  19.00%", FormatCents(1190), FormatCents(1000), FormatCents(190)));
}

TEST_F(VatLineTest, ExclusiveModeAddsTheVatOnTop)
{
    // Here 119 is the net amount. The VAT of 22.61 is shown as 23, and the gross column is 119 +
    // 23 = 142.
    containers.Add(1, 119, true, false, 2);
    EXPECT_EQ(FormatVatLine(containers, 1, true),
              FormatSummaryLine("A  19.00%", FormatCents(142), FormatCents(119), FormatCents(23)));
}

TEST_F(VatLineTest, RateTexts)
{
    containers.Add(2, 100, false, false, 2);
    containers.Add(4, 100, false, false, 2);
    containers.Add(5, 100, false, false, 2);
    EXPECT_EQ(FormatVatLine(containers, 2, false).substr(0, 9), "B  7.00% ");
    EXPECT_EQ(FormatVatLine(containers, 4, false).substr(0, 9), "D  0.00% ");
    EXPECT_EQ(FormatVatLine(containers, 5, false).substr(0, 9), "E  10.70%");

    ASSERT_TRUE(rates.SetText(3, "0050").ok());
    // The label takes its rate from the accumulators, so the new text needs this Reset. That also
    // clears the turnover, and without the Add below the line would be empty.
    containers.Reset(rates);
    containers.Add(3, 100, false, false, 2);
    EXPECT_EQ(FormatVatLine(containers, 3, false).substr(0, 9), "C  0.50% ");
}

// The columns were cut to 9: from 10 000,00 the euro sign was lost, from 100 000,00 a
// digit. Amounts now show whole; lines whose amounts fit stay as they were, byte for byte.
TEST_F(VatLineTest, AmountsAreNeverCut)
{
    const struct
    {
        std::int64_t gross;
        const char* line;
    } cases[] = {
        {1190, "A  19.00%  11,90\x80    10,00\x80    1,90\x80   "},
        {999999, "A  19.00%  9999,99\x80  8403,35\x80  1596,64\x80"},
        {1000000, "A  19.00%  10000,00\x80  8403,36\x80  1596,64\x80"},
        {12345678, "A  19.00%  123456,78\x80  103745,19\x80  19711,59\x80"},
        {-12345678, "A  19.00% -123456,78\x80 -103745,19\x80 -19711,59\x80"},
        {99999999999999, "A  19.00%  999999999999,99\x80  840336134453,77\x80  159663865546,22\x80"},
    };
    for (const auto& c : cases) {
        // Clears the previous case, whose turnover would otherwise be added to this one.
        containers.Reset(rates);
        containers.Add(1, c.gross, false, false, 2);
        const std::string line = FormatVatLine(containers, 1, false);
        EXPECT_EQ(line, c.line);
        EXPECT_NE(line.find(FormatCents(c.gross)), std::string::npos) << line;
    }
    // The heading keeps its columns of 9.
    EXPECT_EQ(FormatSummaryLine("UStS", " Bruttobetrag", " Netto", " USt"),
              "UStS       Bruttobe  Netto     USt     ");
}

TEST_F(VatLineTest, ContainerWithoutTurnoverIsLeftOut)
{
    EXPECT_EQ(FormatVatLine(containers, 1, false), "");
    containers.Add(1, 119, false, false, 2);
    containers.Add(1, -119, false, false, 2);
    // The omission depends on the net turnover alone: a sale and its storno cancel to 0, and the
    // line disappears although a negative part was recorded.
    EXPECT_NE(containers.Read(1).turnoverNeg, 0.0);
    EXPECT_EQ(FormatVatLine(containers, 1, false), "");
    EXPECT_EQ(FormatVatLine(containers, 7, false), "");
}

} // namespace
} // namespace kasse
