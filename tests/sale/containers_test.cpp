/*
 * Checks the arithmetic beneath a sale: rates kept as four-digit text, the sums kept for each VAT
 * container, and the product record that splits its price over them. The accumulators take over
 * the rates at Reset, so a Reset has to come before the first Add and again after a rate is
 * changed. Amounts are whole cents, and the tests fix where they are rounded and what a refused
 * change leaves untouched.
 */
#include "sale/containers.h"
#include "sale/prod.h"

#include <gtest/gtest.h>

namespace kasse {
namespace {

TEST(VatRates, DefaultsAndValidation)
{
    VatRates rates;
    // The text counts hundredths of a percent: 1900 is 19 % and 0550 is 5.5 %. Fraction gives the
    // factor, 0.107 for 10.7 %.
    EXPECT_EQ(rates.Text(1), "1900");
    EXPECT_EQ(rates.Text(6), "0550");
    EXPECT_DOUBLE_EQ(rates.Fraction(5), 0.107);
    EXPECT_TRUE(rates.SetText(2, "0000").ok());
    EXPECT_DOUBLE_EQ(rates.Fraction(2), 0.0);
    // "19" would be 0.19 %: a rate is written with all four digits.
    for (const char* bad : {"", "19", "700", "19.0", "12345", "abcd", "-100"}) {
        EXPECT_FALSE(rates.SetText(1, bad).ok()) << bad;
        EXPECT_EQ(rates.Text(1), "1900");
    }
    EXPECT_FALSE(rates.SetText(7, "1900").ok());
}

class ContainersTest : public ::testing::Test
{
protected:
    void SetUp() override { containers.Reset(rates); }

    VatRates rates;
    ContainerAccumulators containers;
};

TEST_F(ContainersTest, VatInBothTaxModes)
{
    // The first flag selects the tax mode. Without it the amount includes its VAT, 119 x 19 / 119
    // = 19; with it the VAT comes on top, 119 x 0.19 = 22.61. The turnover is 119 in both.
    containers.Add(1, 119, false, false, 2);
    EXPECT_DOUBLE_EQ(containers.Read(1).turnover, 119.0);
    EXPECT_NEAR(containers.Read(1).vat, 19.0, 1e-9);

    containers.Reset(rates);
    containers.Add(1, 119, true, false, 2);
    EXPECT_DOUBLE_EQ(containers.Read(1).turnover, 119.0);
    EXPECT_NEAR(containers.Read(1).vat, 22.61, 1e-9);
}

TEST_F(ContainersTest, StornoReturnsTurnoverAndCountsTheNegativePart)
{
    containers.Add(1, 119, false, false, 2);
    containers.Add(1, -119, false, false, 2);
    const Container& c = containers.Read(1);
    EXPECT_DOUBLE_EQ(c.turnover, 0.0);
    // The negative part is kept as a positive sum of its own, so a cancelled sale stays visible
    // although turnover and VAT return to zero.
    EXPECT_DOUBLE_EQ(c.turnoverNeg, 119.0);
    EXPECT_NEAR(c.vat, 0.0, 1e-9);
}

TEST_F(ContainersTest, ZeroRateAddsNoVat)
{
    ASSERT_TRUE(rates.SetText(1, "0000").ok());
    containers.Add(1, 500, false, false, 2); // the old rate until the next reset
    EXPECT_GT(containers.Read(1).vat, 0.0);
    containers.Reset(rates);
    containers.Add(1, 500, false, false, 2);
    containers.Add(4, 500, true, false, 2);
    containers.Add(7, 500, true, true, 2);
    EXPECT_EQ(containers.Read(1).vat, 0.0);
    EXPECT_EQ(containers.Read(4).vat, 0.0);
    EXPECT_EQ(containers.Read(7).vat, 0.0);
}

TEST_F(ContainersTest, AgencyMarksOnlyWithGenerationTwo)
{
    // Generation 1 still adds up the agency turnover but does not set the mark.
    containers.Add(1, 300, false, true, 1);
    EXPECT_DOUBLE_EQ(containers.Read(1).turnoverThirdParty, 300.0);
    EXPECT_FALSE(containers.Read(1).hasThirdParty);
    containers.Add(2, 300, false, true, 2);
    EXPECT_TRUE(containers.Read(2).hasThirdParty);
}

TEST_F(ContainersTest, TotalRoundsTheSumOfContainersOneToSix)
{
    containers.Add(1, 100, false, false, 2);
    containers.Add(6, 50, false, false, 2);
    // Containers 7 and 8 stay out of the total: 100 + 50 gives 150, not 2150.
    containers.Add(7, 1000, false, true, 2);
    containers.Add(8, 1000, false, false, 2);
    EXPECT_EQ(containers.Total(), 150);
}

TEST(TProd, UnitPriceLettersAndContainerAmounts)
{
    TProd menu;
    menu.SetPrice(1, 333);
    menu.SetPrice(2, 333);
    menu.SetPrice(7, 999); // carried along, never booked
    EXPECT_EQ(menu.UnitPrice(), 666);
    EXPECT_EQ(menu.VatLetters(), " AB ");
    // 3 x 333 each rounded by itself.
    EXPECT_EQ(menu.ContainerAmount(1, 3.0), 999);
    EXPECT_EQ(menu.ContainerAmount(2, 3.0), 999);
    EXPECT_FALSE(menu.ContainerAmount(3, 3.0).has_value());
    EXPECT_FALSE(menu.ContainerAmount(7, 3.0).has_value()); // not an agency line

    menu.thirdParty = true;
    menu.deliverynote = true;
    // Rounding each price by itself would give 500 + 500 = 1000; summing first gives 999. Slot 7
    // answers because thirdParty is set, slot 8 because deliverynote is.
    EXPECT_EQ(menu.ContainerAmount(7, 1.5), 999); // 1.5 x 666, summed before rounding
    EXPECT_EQ(menu.ContainerAmount(8, -1.5), -999);
    EXPECT_EQ(TProd().VatLetters(), "  ");
}

TEST(TProd, AmountThatRoundsToZeroIsZeroNotEmpty)
{
    TProd p;
    p.SetPrice(1, 1);
    EXPECT_EQ(p.ContainerAmount(1, 0.4), 0);
    // A quantity of zero gives no amount at all, unlike 0.4 cents, which round to a booked 0.
    EXPECT_FALSE(p.ContainerAmount(1, 0.0).has_value());
}

TEST(TProd, MakeDiscount)
{
    const struct
    {
        // The record becomes its own discount: price x quantity x a / 10000, rounded, with the
        // sign turned. 333 x 1.5 x 0.05 = 24.975 gives -25. The quantity drops to 1 because it is
        // already contained in the price.
        std::int32_t price;
        double quantity;
        double a;
        std::int32_t expected;
    } cases[] = {
        {250, 2.0, 500, -25},    // 5 % of 2 x 2,50
        {333, 1.5, 500, -25},    // -24.975
        {199, 3.0, 1000, -60},   // -59.7
        {199, 3.0, -1000, 60},   // surcharge
        {-1000, 1.0, 1000, 100}, // discount on a voucher
    };
    for (const auto& c : cases) {
        TProd p;
        p.SetPrice(1, c.price);
        p.SetPrice(8, c.price);
        p.quantity = c.quantity;
        ASSERT_TRUE(p.MakeDiscount(c.a));
        EXPECT_EQ(p.Price(1), c.expected) << c.price << " x " << c.quantity;
        EXPECT_EQ(p.Price(8), c.expected) << "slot 8 scales too";
        EXPECT_EQ(p.quantity, 1.0);
        EXPECT_TRUE(p.discountSurcharge);
    }
}

TEST(TProd, DiscountThatWouldOverflowLeavesTheRecordAlone)
{
    TProd p;
    p.SetPrice(1, 2000000000);
    p.quantity = 1000;
    // A surcharge of 99 % on 1000 pieces would be 1.98e12 cents, far beyond 32 bits. The refusal
    // must come before any field is written.
    EXPECT_FALSE(p.MakeDiscount(-9900));
    EXPECT_EQ(p.Price(1), 2000000000);
    EXPECT_FALSE(p.discountSurcharge);
}

TEST(TProd, CloneCopiesEveryField)
{
    TProd p;
    p.name = "Milch";
    p.unit = "Liter";
    p.price = {1, 2, 3, 4, 5, 6, 7, 8};
    p.voucher = p.thirdParty = true;
    p.quantity = 2.5;
    const auto copy = p.Clone();
    EXPECT_EQ(copy->name, "Milch");
    EXPECT_EQ(copy->unit, "Liter");
    EXPECT_EQ(copy->price, p.price);
    EXPECT_TRUE(copy->voucher && copy->thirdParty && !copy->deliverynote && !copy->discountSurcharge);
    EXPECT_EQ(copy->quantity, 2.5);
}

} // namespace
} // namespace kasse
