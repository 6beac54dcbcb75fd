/*
 * Drives the register through whole sales and compares the receipt lines, the container sums, the
 * encoded item list and the state of the buttons after each step. A booking opens a sale when none
 * is open, Summe shows the total, a second Summe asks for the cash-out, and a booking or an
 * effective storno in between reopens the sale. Abbruch clears the sums and the next booking
 * starts a new receipt. Many tests hold to one rule: a step that is refused changes neither
 * receipt, sums nor item list, so they take a snapshot before the step and compare it afterwards.
 */
#include "core/funk_monitor.h"
#include "sale/receipt_format.h"
#include "sale/register.h"
#include "transaction/item_list.h"

#include <gtest/gtest.h>

#include <functional>

namespace kasse {
namespace {

// Builds a record with a price in a single container slot, in cents. Ownership passes to BookLine
// with the pointer.
std::unique_ptr<TProd> Product(std::string name, std::string unit, int container, std::int32_t cents,
                               double quantity = 1.0)
{
    auto p = std::make_unique<TProd>();
    p->name = std::move(name);
    p->unit = std::move(unit);
    p->SetPrice(container, cents);
    p->quantity = quantity;
    return p;
}

class RegisterTest : public ::testing::Test
{
protected:
    RegisterTest()
    {
        lang.Set(10, "Summe");
        lang.Set(11, "Abbruch");
        lang.Set(12, "Beleg");
    }

    const std::vector<std::string>& Lines() const { return reg.GetReceipt().Lines(); }
    std::size_t LineCount() const { return reg.GetReceipt().LineCount(); }

    // The register is built on items and lang, so both have to be declared above it.
    LangTable lang;
    FunkMonLog monitor;
    ItemList items{monitor, lang};
    Register reg{items, lang};
};

TEST_F(RegisterTest, StartsClosedWithTheStartLineAndButtonsOff)
{
    ASSERT_EQ(LineCount(), 1u);
    EXPECT_EQ(Lines()[0], std::string(14, ' ') + "DIRu'z-AZEZ-EZAVA");
    EXPECT_TRUE(reg.ReceiptClosed());
    const ControlState& c = reg.Controls();
    EXPECT_FALSE(c.sumEnabled || c.abortEnabled || c.cashEnabled || c.discountBoxVisible || c.stornoVisible);
    // Booking with nothing selected counts as success but opens no sale: the start line stays
    // alone.
    EXPECT_TRUE(reg.BookSelected(nullptr).ok());
    EXPECT_EQ(LineCount(), 1u);
    EXPECT_TRUE(reg.ReceiptClosed());
}

TEST_F(RegisterTest, LineLayoutsByQuantityAndUnit)
{
    // A quantity other than 1 takes two lines, the name and then the calculation. Quantity 1 fits
    // on one line, with the unit if there is one. With the header that makes 1 + 2 + 1 + 1 = 5
    // lines.
    ASSERT_TRUE(reg.BookLine(Product("Brot", "Stk.", 1, 250, 2)).ok());
    ASSERT_TRUE(reg.BookLine(Product("Milch", "Liter", 2, 109)).ok());
    ASSERT_TRUE(reg.BookLine(Product("Tee", "", 1, 199)).ok());
    ASSERT_EQ(LineCount(), 5u);
    EXPECT_EQ(Lines()[0], std::string(13, ' ') + "Beleg");
    EXPECT_EQ(Lines()[1], FormatReceiptLine("Brot", "", ""));
    EXPECT_EQ(Lines()[2], FormatReceiptLine(" 2 Stk. x  2,50\x80 = ", " A ", " 5,00\x80"));
    EXPECT_EQ(Lines()[3], FormatReceiptLine("Milch 1Liter", " B ", " 1,09\x80"));
    EXPECT_EQ(Lines()[4], FormatReceiptLine("Tee", " A ", " 1,99\x80"));
    // 2 x 250 + 199 = 699 cents in container 1; the milk went to container 2.
    EXPECT_EQ(reg.Containers().Read(1).turnover, 699.0);
    EXPECT_EQ(reg.LastBooked()->name, "Tee");

    const ControlState& c = reg.Controls();
    EXPECT_TRUE(c.sumEnabled && c.abortEnabled && c.discountBoxVisible && c.stornoVisible);
    EXPECT_FALSE(c.cashEnabled);
}

TEST_F(RegisterTest, QuantityFieldIsReadWithTheWorkstationSeparator)
{
    const auto butter = Product("Butter", "kg", 2, 800);
    // The comma is the decimal separator here: 2.5 x 800 = 2000 cents. A successful booking sets
    // the field back to 1 and leaves the selected record alone, as it belongs to the list.
    reg.SetQuantityText("2,5");
    ASSERT_TRUE(reg.BookSelected(butter.get()).ok());
    EXPECT_EQ(Lines()[2], FormatReceiptLine(" 2,5 kg x  8,00\x80 = ", " B ", " 20,00\x80"));
    EXPECT_EQ(reg.QuantityText(), "1");
    EXPECT_EQ(butter->quantity, 1.0) << "the list keeps its own record";
}

TEST_F(RegisterTest, BadQuantityBooksNothing)
{
    const auto butter = Product("Butter", "kg", 2, 800);
    reg.SetQuantityText("2,5x");
    // The text is read before the sale is opened, so not even the header line is written.
    const Status booked = reg.BookSelected(butter.get());
    EXPECT_FALSE(booked.ok());
    EXPECT_EQ(booked.error(), "'2,5x' is not a valid floating point value");
    EXPECT_EQ(LineCount(), 1u);
    EXPECT_TRUE(reg.ReceiptClosed());
    EXPECT_TRUE(items.Encoded().empty());
}

TEST_F(RegisterTest, StornoFindsTheRecordOnOrAboveTheCaret)
{
    // Lines: 0 header, 1 Milch, 2-3 Brot x2, (4 a storno of Milch).
    constexpr std::size_t kBehindLast = 99;
    const struct
    {
        const char* what;
        std::size_t caret;
        std::string cancels; // empty: nothing happens
    } cases[] = {
        {"header line", 0, ""},
        {"single line", 1, "Milch"},
        {"name line of a quantity line", 2, "Brot"},
        {"continuation line", 3, "Brot"},
        {"a storno line", 4, ""},
        {"caret behind the last line walks over the continuation", kBehindLast, "Brot"},
    };
    for (const auto& c : cases) {
        // Ends the sale of the round before, so that each case starts with a new receipt and the
        // line numbers above hold. In the first round the receipt is closed and nothing happens.
        reg.Abbruch();
        ASSERT_TRUE(reg.BookLine(Product("Milch", "Liter", 2, 109)).ok());
        ASSERT_TRUE(reg.BookLine(Product("Brot", "Stk.", 1, 250, 2)).ok());
        if (c.caret == 4) {
            ASSERT_TRUE(reg.StornoLine(1).ok());
        }
        const std::size_t before = LineCount();
        ASSERT_TRUE(reg.StornoLine(c.caret == kBehindLast ? before : c.caret).ok()) << c.what;
        if (c.cancels.empty()) {
            EXPECT_EQ(LineCount(), before) << c.what;
        } else if (c.cancels == "Brot") {
            // A storno repeats the layout of its record, so the two-line Brot adds two lines even
            // when the caret stood on the second. The unit is left out of the storno text.
            ASSERT_EQ(LineCount(), before + 2) << c.what;
            EXPECT_EQ(Lines()[before], FormatReceiptLine("Brot", "", "")) << c.what;
            EXPECT_EQ(Lines()[before + 1], FormatReceiptLine(" 2 x  2,50\x80 = ", " A ", "-5,00\x80"))
                << c.what;
            EXPECT_EQ(reg.Containers().Read(1).turnover, 0.0);
            EXPECT_EQ(reg.Containers().Read(1).turnoverNeg, 500.0);
        } else {
            ASSERT_EQ(LineCount(), before + 1) << c.what;
            EXPECT_EQ(Lines()[before], FormatReceiptLine("Milch", " B ", "-1,09\x80")) << c.what;
        }
        if (!c.cancels.empty()) {
            EXPECT_FALSE(reg.Controls().stornoVisible) << c.what;
        }
    }
}

TEST_F(RegisterTest, StornoTwiceBooksTwoNegations)
{
    ASSERT_TRUE(reg.BookLine(Product("Milch", "Liter", 2, 109)).ok());
    ASSERT_TRUE(reg.StornoLine(1).ok());
    // The original line can be cancelled again: 109 - 109 - 109 = -109.
    ASSERT_TRUE(reg.StornoLine(1).ok());
    EXPECT_EQ(reg.Containers().Read(2).turnover, -109.0);
    EXPECT_EQ(reg.LastBooked()->name, "Milch") << "a storno leaves lastBooked";
}

TEST_F(RegisterTest, StornoOnSumLinesOrAClosedReceiptDoesNothing)
{
    ASSERT_TRUE(reg.BookLine(Product("Milch", "Liter", 2, 109)).ok());
    reg.Summe();
    const std::size_t lines = LineCount();
    // The caret is behind the sum block, and the search upwards stops there instead of passing on
    // to the Milch line.
    ASSERT_TRUE(reg.StornoLine(lines).ok());
    EXPECT_EQ(LineCount(), lines);

    reg.CloseSale();
    ASSERT_TRUE(reg.StornoLine(1).ok());
    EXPECT_EQ(LineCount(), lines);
    EXPECT_TRUE(items.Encoded().size() > 0) << "closing alone does not reset";
}

TEST_F(RegisterTest, DiscountAndSurchargeApplyToTheLastLine)
{
    ASSERT_TRUE(reg.BookLine(Product("Apfel", "Stk.", 1, 199, 3)).ok());
    // The sign selects discount or surcharge and the text holds whole percent. 10 % of 3 x 199 =
    // 597 is 59.7, rounded to 60, which leaves 537 in the container.
    ASSERT_TRUE(reg.BookDiscount(-1, "10").ok());
    EXPECT_EQ(Lines().back(), FormatReceiptLine("Rabatt 1Stk.", " A ", "-0,60\x80"));
    EXPECT_EQ(reg.LastBooked(), nullptr);
    EXPECT_FALSE(reg.Controls().discountBoxVisible);
    EXPECT_EQ(reg.Containers().Read(1).turnover, 597.0 - 60.0);

    const std::size_t lines = LineCount();
    // The first discount has cleared lastBooked, so this call succeeds without booking anything.
    ASSERT_TRUE(reg.BookDiscount(-1, "10").ok());
    EXPECT_EQ(LineCount(), lines) << "a second discount needs a new line";

    ASSERT_TRUE(reg.BookLine(Product("Wein", "", 1, 1000)).ok());
    ASSERT_TRUE(reg.BookDiscount(+1, "5").ok());
    EXPECT_EQ(Lines().back(), FormatReceiptLine("Aufschlag", " A ", " 0,50\x80"));
    // Each receipt line can carry an object. std::get throws when the line holds another kind, so
    // this also checks that the surcharge line owns a product record.
    const TProd* surcharge =
        std::get<std::unique_ptr<TProd>>(reg.GetReceipt().ObjectAt(LineCount() - 1)).get();
    EXPECT_TRUE(surcharge->discountSurcharge);

    ASSERT_TRUE(reg.BookLine(Product("Wein", "", 1, 1000)).ok());
    // A text that cannot be read keeps lastBooked, so the discount can be entered again.
    EXPECT_FALSE(reg.BookDiscount(-1, "x").ok());
    EXPECT_NE(reg.LastBooked(), nullptr);
}

TEST_F(RegisterTest, SummeShowsTheSumThenCashesOut)
{
    EXPECT_EQ(reg.Summe(), SumOutcome::Nothing);
    ASSERT_TRUE(reg.BookLine(Product("Milch", "Liter", 2, 109)).ok());
    ASSERT_TRUE(reg.BookLine(Product("Brot", "", 1, 250)).ok());
    EXPECT_EQ(reg.Summe(), SumOutcome::SumShown);
    const auto n = LineCount();
    // Summe appends a rule of 41 characters, the total and a blank line: 109 + 250 = 359 cents.
    EXPECT_EQ(Lines()[n - 3], std::string(41, '_'));
    EXPECT_EQ(Lines()[n - 2], FormatReceiptLine("Summe", " ", " 3,59\x80"));
    EXPECT_EQ(Lines()[n - 1], " ");
    EXPECT_TRUE(reg.Controls().cashEnabled);
    EXPECT_FALSE(reg.Controls().sumEnabled);
    EXPECT_EQ(reg.LastBooked(), nullptr);

    // With the sum already shown, the call writes nothing and only tells the caller to cash out.
    EXPECT_EQ(reg.Summe(), SumOutcome::CashOutWanted);
    EXPECT_EQ(LineCount(), n);

    // A booking after Summe reopens the sale.
    ASSERT_TRUE(reg.BookLine(Product("Tee", "", 1, 100)).ok());
    EXPECT_FALSE(reg.Controls().cashEnabled);
    EXPECT_TRUE(reg.Controls().sumEnabled);
}

TEST_F(RegisterTest, AbbruchClosesTheSaleAndTheNextBookingStartsAfresh)
{
    ASSERT_TRUE(reg.BookLine(Product("Milch", "Liter", 2, 109)).ok());
    reg.Abbruch();
    // Header, Milch, a blank line and the abort mark. The lines stay readable although sums and
    // item list are already empty.
    ASSERT_EQ(LineCount(), 4u);
    EXPECT_EQ(Lines()[2], " ");
    EXPECT_EQ(Lines()[3], "###Abbruch###");
    EXPECT_TRUE(reg.ReceiptClosed());
    EXPECT_EQ(reg.Containers().Read(2).turnover, 0.0);
    EXPECT_TRUE(items.Encoded().empty());
    const ControlState& c = reg.Controls();
    EXPECT_FALSE(c.sumEnabled || c.abortEnabled || c.cashEnabled || c.discountBoxVisible || c.stornoVisible);

    reg.Abbruch();
    EXPECT_EQ(LineCount(), 4u) << "nothing to abort on a closed receipt";

    // The serial tells one receipt from the next; it has to change when a booking replaces the
    // lines.
    const unsigned serial = reg.ReceiptSerial();
    ASSERT_TRUE(reg.BookLine(Product("Tee", "", 1, 100)).ok());
    EXPECT_EQ(LineCount(), 2u);
    EXPECT_EQ(Lines()[0], std::string(13, ' ') + "Beleg");
    EXPECT_NE(reg.ReceiptSerial(), serial);
}

TEST_F(RegisterTest, SpecialItem)
{
    SpecialItemInput input;
    input.quantity = "1.5";
    input.unit = "kg";
    input.name = "K\xE4se";
    input.prices = {"", "1000", "", "", "", ""};
    input.thirdParty = true;
    ASSERT_TRUE(reg.BookSpecialItem(input).ok());
    // The input is rewritten in place: a point is accepted and comes back as the workstation's
    // comma.
    EXPECT_EQ(input.quantity, "1,5");
    EXPECT_EQ(Lines()[2], FormatReceiptLine(" 1,5 kg x  10,00\x80 = ", " B ", " 15,00\x80"));
    // 1.5 x 1000 cents count in container 7 as well, because the item is marked thirdParty.
    EXPECT_EQ(reg.Containers().Read(7).turnover, 1500.0);
    EXPECT_TRUE(reg.LastBooked()->thirdParty);

    const auto shown = reg.ShowInItemBox(reg.LastBooked());
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->quantity, "1,5");
    // Price fields left empty are shown as 0 when the record is put back into the box.
    EXPECT_EQ(shown->prices, (std::array<std::string, 6>{"0", "1000", "0", "0", "0", "0"}));
    EXPECT_TRUE(shown->thirdParty);
    EXPECT_FALSE(reg.ShowInItemBox(nullptr).has_value());
}

TEST_F(RegisterTest, SpecialItemWithBadFieldsBooksNothing)
{
    const struct
    {
        std::string quantity, price, error;
    } cases[] = {
        {"1", "12a", "'12a' is not a valid integer value"},
        {"1", "3000000000", "'3000000000' is not a valid integer value"},
        {"", "100", "'' is not a valid floating point value"},
        {"x", "100", "'x' is not a valid floating point value"},
    };
    // 3000000000 consists of digits but exceeds a signed 32-bit price. An empty quantity is an
    // error, whereas SpecialItem shows that empty prices are accepted.
    for (const auto& c : cases) {
        SpecialItemInput input;
        input.quantity = c.quantity;
        input.name = "Posten";
        input.prices[0] = c.price;
        const Status booked = reg.BookSpecialItem(input);
        EXPECT_FALSE(booked.ok());
        EXPECT_EQ(booked.error(), c.error);
        EXPECT_EQ(LineCount(), 1u);
        EXPECT_TRUE(reg.ReceiptClosed());
    }
}

TEST_F(RegisterTest, HugeQuantityIsRefusedNotOverflowed)
{
    // 2e9 x 1e12 = 2e21 does not fit even a 64-bit integer, so the size has to be checked before
    // the amount is converted.
    const Status booked = reg.BookLine(Product("Gold", "g", 1, 2000000000, 1e12));
    EXPECT_FALSE(booked.ok());
    EXPECT_EQ(LineCount(), 1u);
}

TEST_F(RegisterTest, FullReceiptRefusesBookingsAndChangesNothing)
{
    // Header plus 2047 one-line bookings fill the 2048 entries.
    for (std::size_t i = 1; i < Receipt::kLineTableSize; ++i)
        ASSERT_TRUE(reg.BookLine(Product("Kaugummi", "", 1, 10)).ok()) << i;
    ASSERT_EQ(LineCount(), Receipt::kLineTableSize);
    const auto encoded = items.Encoded();
    const double turnover = reg.Containers().Read(1).turnover;

    const Status refused = reg.BookLine(Product("Kaugummi", "", 1, 10));
    EXPECT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("2048"), std::string::npos);
    // A storno and a discount add lines too, so the full table stops them as it stops a booking.
    EXPECT_FALSE(reg.StornoLine(LineCount()).ok());
    EXPECT_FALSE(reg.BookDiscount(-1, "5").ok());
    EXPECT_EQ(LineCount(), Receipt::kLineTableSize);
    EXPECT_EQ(items.Encoded(), encoded);
    EXPECT_EQ(reg.Containers().Read(1).turnover, turnover);

    // Summe and the abort still work and write beyond the table.
    EXPECT_EQ(reg.Summe(), SumOutcome::SumShown);
    EXPECT_EQ(LineCount(), Receipt::kLineTableSize + 3);
    // Succeeds although the table is exceeded: the caret is on the sum block, so no record is
    // found and no line is needed.
    ASSERT_TRUE(reg.StornoLine(LineCount()).ok());
    reg.Abbruch();
    ASSERT_TRUE(reg.BookLine(Product("Kaugummi", "", 1, 10)).ok());
    EXPECT_EQ(LineCount(), 2u);
}

// An encoder that takes every item at the check and then refuses to encode it.
class RefusingEncoder final : public ItemEncoder
{
public:
    // Passing the check moves the refusal to EncodeItem, the last point at which a booking can
    // still fail.
    Status CheckItem(const ItemData&, const ContainerAccumulators&) const override { return {}; }
    Status EncodeItem(const ItemData&, ContainerAccumulators&) override
    {
        return refuse ? Status::Failure("no room for the record") : Status();
    }
    void Reset() override {}

    bool refuse = false;
};

// A booking or storno whose record cannot be encoded must not reach the receipt: the
// line would show an amount the signed sale does not carry.
TEST(RegisterEncoding, ARefusedRecordLeavesTheReceiptAsItWas)
{
    LangTable lang;
    RefusingEncoder encoder;
    Register reg{encoder, lang};
    ASSERT_TRUE(reg.BookLine(Product("A", "", 1, 100)).ok());
    const std::vector<std::string> lines = reg.GetReceipt().Lines();

    encoder.refuse = true;
    // The record has to be encoded before its lines are written. The first booking ran with a
    // willing encoder, so that the storno below has a record to cancel.
    const Status booked = reg.BookLine(Product("B", "", 1, 200, 2.0));
    EXPECT_EQ(booked.error(), "no room for the record");
    const Status cancelled = reg.StornoLine(1);
    EXPECT_EQ(cancelled.error(), "no room for the record");
    EXPECT_EQ(reg.GetReceipt().Lines(), lines);
}

// A storno after Summe changed the sale under a sum already shown, and Kassieren signed
// the new total below the old "Summe" line. It reopens the sale as a booking does.
TEST_F(RegisterTest, StornoAfterSummeReopensTheSaleUntilANewSum)
{
    ASSERT_TRUE(reg.BookLine(Product("A", "", 1, 100)).ok());
    ASSERT_TRUE(reg.BookLine(Product("B", "", 1, 200)).ok());
    ASSERT_EQ(reg.Summe(), SumOutcome::SumShown);
    ASSERT_TRUE(reg.Controls().cashEnabled);

    // Cancels B, leaving 300 - 200 = 100 cents. The sum already shown is then out of date, which
    // is why cash is disabled and the next Summe has to print a new total.
    ASSERT_TRUE(reg.StornoLine(2).ok());
    EXPECT_FALSE(reg.Controls().cashEnabled) << "Kassieren waits for the new total";
    EXPECT_TRUE(reg.Controls().sumEnabled);
    EXPECT_EQ(Lines().back(), FormatReceiptLine("B", " A ", "-2,00\x80"));

    ASSERT_EQ(reg.Summe(), SumOutcome::SumShown) << "not a cash-out under the old sum";
    EXPECT_EQ(Lines()[LineCount() - 2], FormatReceiptLine("Summe", " ", " 1,00\x80"));
    EXPECT_EQ(reg.Containers().Total(), 100);
    EXPECT_TRUE(reg.Controls().cashEnabled);

    // A storno that cancels nothing leaves the sum standing.
    ASSERT_TRUE(reg.StornoLine(LineCount()).ok());
    EXPECT_TRUE(reg.Controls().cashEnabled);
}

// Bookings the item record, the module or the sum cannot carry were written to the
// receipt all the same: a quantity too long for the record left its line out of the
// item list and the sum, amounts of 18 digits closed the sale unsigned. They are refused
// before any line is written, and nothing of the sale changes.
TEST_F(RegisterTest, BookingsBeyondWhatASaleCarriesAreRefusedWhole)
{
    // One such line is 8e14 cents and fits into 15 digits; two make 1.6e15 and do not. Cases that
    // need a sum beyond the limit therefore book it twice.
    const double bigQuantity = 400000.0; // x 20 000 000,00 = 8 000 000 000 000,00
    struct Case
    {
        const char* what;
        // Left null where the refused booking is to be the first one, which also tests that it
        // opens no sale.
        std::function<Status(Register&)> first; // booked and accepted
        std::function<Status(Register&)> refused;
        const char* message; // part of the refusal
    };
    const Case cases[] = {
        {"quantity of 17 characters as the record writes it", nullptr,
         [](Register& r) { return r.BookLine(Product("X", "", 1, 1, -123456789.123456)); }, "at most 16 fit"},
        {"line amount beyond 15 digits", nullptr,
         [](Register& r) { return r.BookLine(Product("Gold", "g", 1, 2000000000, 1e7)); },
         "9999999999999,99"},
        {"line amount of 18 digits", nullptr,
         [](Register& r) { return r.BookLine(Product("Gold", "g", 1, 2000000000, 1e9)); }, "15 digits"},
        {"container sum beyond 15 digits",
         [&](Register& r) { return r.BookLine(Product("Gold", "g", 3, 2000000000, bigQuantity)); },
         [&](Register& r) { return r.BookLine(Product("Gold", "g", 3, 2000000000, bigQuantity)); },
         "VAT container C"},
        {"negative turnover beyond 15 digits",
         [&](Register& r) {
             if (Status s = r.BookLine(Product("Gold", "g", 1, 2000000000, bigQuantity)); !s)
                 return s;
             // Turnover is back at 0 and the negative part at 8e14. A second storno would bring
             // turnover to -8e14, which fits, but the negative part to 1.6e15, so this case hits
             // the limit of the negative part alone.
             return r.StornoLine(1);
         },
         [](Register& r) { return r.StornoLine(1); }, "VAT container A"},
        {"name with a control character", nullptr,
         [](Register& r) {
             // The literal is split after the escape because b and e are hexadecimal digits and
             // would be read as part of it.
             return r.BookLine(Product("Laugen\x1B"
                                       "brezel",
                                       "Stk.", 2, 89));
         },
         "\\x1B"},
        {"unit with a control character", nullptr,
         [](Register& r) { return r.BookLine(Product("Brezel", "St\tk", 2, 89)); }, "The unit"},
        {"DEL in a name", nullptr, [](Register& r) { return r.BookLine(Product("Brezel\x7F", "", 2, 89)); },
         "\\x7F"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own register, since an accepted first booking would shift the sums of
        // the cases after it.
        LangTable caseLang;
        FunkMonLog caseMonitor;
        ItemList caseItems{caseMonitor, caseLang};
        Register r{caseItems, caseLang};
        if (c.first) {
            const Status first = c.first(r);
            ASSERT_TRUE(first.ok()) << first.error();
        }
        const std::vector<std::string> lines = r.GetReceipt().Lines();
        const Bytes encoded = caseItems.Encoded();
        const std::string xml = caseItems.Xml();
        const Container before = r.Containers().Read(c.first ? 1 : 2);
        // Container 3 is compared separately because the container sum case books there.
        const Container third = r.Containers().Read(3);

        const Status refused = c.refused(r);
        ASSERT_FALSE(refused.ok());
        EXPECT_NE(refused.error().find(c.message), std::string::npos) << refused.error();
        EXPECT_EQ(r.GetReceipt().Lines(), lines);
        EXPECT_EQ(caseItems.Encoded(), encoded);
        EXPECT_EQ(caseItems.Xml(), xml);
        EXPECT_EQ(r.Containers().Read(c.first ? 1 : 2).turnoverNeg, before.turnoverNeg);
        EXPECT_EQ(r.Containers().Read(c.first ? 1 : 2).turnover, before.turnover);
        EXPECT_EQ(r.Containers().Read(3).turnover, third.turnover);
        EXPECT_EQ(r.ReceiptClosed(), !c.first) << "a refused first booking opens no sale";
    }
}

TEST_F(RegisterTest, TheLargestAmountsThatFitAreBookedWhole)
{
    // 499 999 999,999999 x 2 000 000 000 cents, the quantity at its 16 characters.
    ASSERT_TRUE(reg.BookLine(Product("Gold", "g", 1, 2000000, 499999999.5)).ok());
    ASSERT_TRUE(reg.BookLine(Product("Gold", "g", 2, 2000000000, -499999.9995)).ok());
    ASSERT_EQ(reg.Summe(), SumOutcome::SumShown);
    EXPECT_EQ(Lines()[LineCount() - 2], FormatReceiptLine("Summe", " ", " 0,00\x80"));
    EXPECT_EQ(reg.Containers().Read(1).turnover, 999999999000000.0);
    EXPECT_EQ(reg.Containers().Read(2).turnover, -999999999000000.0);
}

// The discount field's mask holds two digits; a script gave 150 (-1,50 on a line of
// 1,00) and -5 (a surcharge flagged as a discount).
TEST_F(RegisterTest, DiscountPercentagesAreWholeNumbersUpTo99)
{
    // The outer values of the range, 0 and 99, are booked and their neighbours 100 and -5 are not.
    // Blanks around the number are accepted, a fraction is not, and 2147483648 is one more than a
    // signed 32-bit number holds.
    const struct
    {
        const char* percent;
        bool booked;
        const char* amount;
    } cases[] = {
        {"0", true, " 0,00\x80"}, // a zero price: no container letter
        {"99", true, "-0,99\x80"},      {"5", true, "-0,05\x80"}, {"150", false, nullptr},
        {"100", false, nullptr},        {"-5", false, nullptr},   {"5.5", false, nullptr},
        {"", false, nullptr},           {"x", false, nullptr},    {" 7 ", true, "-0,07\x80"},
        {"2147483648", false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.percent);
        // The parser is also asked by itself, so that it and BookDiscount have to agree on each
        // text.
        EXPECT_EQ(Register::ParseDiscountPercent(c.percent).ok(), c.booked);
        // A new line for each round, because a booked discount uses up lastBooked and the next one
        // would then do nothing.
        ASSERT_TRUE(reg.BookLine(Product("Tee", "", 1, 100)).ok());
        const std::size_t lines = LineCount();
        const double turnover = reg.Containers().Read(1).turnover;
        const Status discount = reg.BookDiscount(-1, c.percent);
        EXPECT_EQ(discount.ok(), c.booked) << discount.error();
        if (c.booked) {
            EXPECT_EQ(Lines().back(),
                      FormatReceiptLine("Rabatt", c.percent[0] == '0' ? "  " : " A ", c.amount));
            continue;
        }
        EXPECT_NE(discount.error().find("0 to 99"), std::string::npos);
        EXPECT_EQ(LineCount(), lines);
        EXPECT_EQ(reg.Containers().Read(1).turnover, turnover);
        EXPECT_NE(reg.LastBooked(), nullptr) << "the line can still take a discount";
    }
}

} // namespace
} // namespace kasse
