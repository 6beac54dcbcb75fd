/*
 * Pins down what encoding one sale line does at once: tagged bytes are appended to the item list,
 * XML text to a second form of it, a line to the monitor trace, and the amounts to the container
 * sums. The fixture's Encode feeds all four, and they accumulate from call to call, so a test
 * either resets them or looks past what an earlier call left. The digest tests then hash the bytes
 * gathered so far. Two tests need no fixture: one holds the record's quantity text against a
 * longer way of making it, the other holds the hash function against a known value.
 */
#include "core/base_codec.h"
#include "core/numbers.h"
#include "sale/containers.h"
#include "transaction/item_list.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace kasse {
namespace {

// Stands in for a module that gives no answer; its error text must come back from DigestItemList
// unchanged.
class FailingDigester final : public ItemListDigester
{
public:
    Result<Bytes> Digest(const Bytes&) override { return Result<Bytes>::Failure("module did not answer"); }
};

// Pairs of container number and cents. Containers count from 1 and the array from 0, so {2, 109}
// lands at index 1; a 0 as container number would wrap to a huge index.
ContainerAmounts Amounts(std::initializer_list<std::pair<int, std::int64_t>> entries)
{
    ContainerAmounts amounts;
    for (const auto& [k, cents] : entries)
        amounts[static_cast<std::size_t>(k - 1)] = cents;
    return amounts;
}

class ItemListTest : public ::testing::Test
{
protected:
    // Texts 20 and 39 come back in the trace test, so changing them here changes what it expects.
    // Generation 2 is the default for the tests; the agency test switches it.
    ItemListTest()
    {
        lang.Set(20, "Menge");
        lang.Set(39, "Buchungsposition");
        lang.Set(40, "Itemliste");
        lang.Set(41, "Hashwert");
        containers.Reset(rates);
        items.SetModuleGeneration(2);
    }

    // Books into the fixture's containers as well as the list, so a second call in one test builds
    // on the sums of the first.
    Status Encode(double quantity, std::string unit, std::string name, ContainerAmounts amounts,
                  bool voucher = false, bool discount = false)
    {
        ItemData item;
        item.quantity = quantity;
        item.unit = std::move(unit);
        item.name = std::move(name);
        item.amounts = amounts;
        item.voucher = voucher;
        item.discountSurcharge = discount;
        return items.EncodeItem(item, containers);
    }

    LangTable lang;
    FunkMonLog monitor;
    VatRates rates;
    ContainerAccumulators containers;
    // Declared after monitor and lang because members are built in this order and the list is
    // constructed from both.
    ItemList items{monitor, lang};
};

TEST_F(ItemListTest, MilchAndItsStorno)
{
    ASSERT_TRUE(Encode(1, "Liter", "Milch", Amounts({{2, 109}})));
    // Each element is a tag, a length and its data: A0 the quantity "1", A1 the unit "liter", A2
    // the name "milch", B2 the amount of container 2. Amounts are packed decimal digits ending in
    // a sign half-byte, C for plus, so 109 becomes 10 9C.
    const Bytes milch = {0xA0, 0x01, 0x31, 0xA1, 0x05, 0x6C, 0x69, 0x74, 0x65, 0x72, 0xA2,
                         0x05, 0x6D, 0x69, 0x6C, 0x63, 0x68, 0xB2, 0x02, 0x10, 0x9C};
    EXPECT_EQ(items.Encoded(), milch);
    // The unit is in lower case here too, while the name keeps its capital, unlike in the bytes.
    EXPECT_EQ(items.Xml(), "<item><qnt>1</qnt><unit>liter</unit><name>Milch</name>"
                           "<price2>109</price2></item>");
    EXPECT_EQ(containers.Read(2).turnover, 109.0);

    ASSERT_TRUE(Encode(1, "Liter", "Milch", Amounts({{2, -109}})));
    // Only the sign half-byte differs: -109 is 10 9D.
    Bytes storno = milch;
    storno.back() = 0x9D;
    // The second item is appended, so the first 21 bytes are skipped.
    EXPECT_EQ(Bytes(items.Encoded().begin() + static_cast<long>(milch.size()), items.Encoded().end()),
              storno);
    // The turnover nets to zero, while the cancelled amount stays visible in turnoverNeg, counted
    // as positive.
    EXPECT_EQ(containers.Read(2).turnover, 0.0);
    EXPECT_EQ(containers.Read(2).turnoverNeg, 109.0);
}

TEST_F(ItemListTest, ElementsByLineKind)
{
    // An empty unit drops its element, a blank one leaves it with length 0. Flags are elements
    // without data. An even number of digits gets a leading zero to fill whole bytes: -1000 is 01
    // 00 0D. In the name's bytes other characters become '#', and the blank and '<' of "R&D <1>"
    // share one, giving "r#d#1#".
    const struct
    {
        const char* what;
        double quantity;
        std::string unit, name;
        ContainerAmounts amounts;
        bool voucher, discount;
        Bytes bytes;
        std::string xml;
    } cases[] = {
        {"voucher",
         1,
         "",
         "Gutschein",
         Amounts({{4, -1000}}),
         true,
         false,
         {0xA0, 0x01, 0x31, 0xA2, 0x09, 'g',  'u',  't',  's',  'c', 'h',
          'e',  'i',  'n',  0xAB, 0x00, 0xB4, 0x03, 0x01, 0x00, 0x0D},
         "<item><qnt>1</qnt><name>Gutschein</name><voucher /><price4>-1000</price4></item>"},
        {"unit of one blank",
         1,
         " ",
         "X",
         Amounts({{1, 5}}),
         false,
         false,
         {0xA0, 0x01, 0x31, 0xA1, 0x00, 0xA2, 0x01, 'x', 0xB1, 0x01, 0x5C},
         "<item><qnt>1</qnt><unit></unit><name>X</name><price1>5</price1></item>"},
        {"discount, fractional quantity, long unit cut to 8",
         2.5,
         "Kilogramm",
         "R&D <1>",
         Amounts({{1, -25}}),
         false,
         true,
         {0xA0, 0x03, '2', '.', '5', 0xA1, 0x08, 'k', 'i',  'l',  'o',  'g',  'r',  'a', 'm',
          0xA2, 0x06, 'r', '#', 'd', '#',  '1',  '#', 0xAA, 0x00, 0xB1, 0x02, 0x02, 0x5D},
         "<item><qnt>2.5</qnt><unit>kilogram</unit><name>R&amp;D &lt;1&gt;</name><discountSurcharge />"
         "<price1>-25</price1></item>"},
        {"prices in containers 1 and 3, a zero amount left out",
         1,
         "",
         "",
         Amounts({{3, 7}, {1, 1234}, {2, 0}}),
         false,
         false,
         {0xA0, 0x01, 0x31, 0xA2, 0x00, 0xB1, 0x03, 0x01, 0x23, 0x4C, 0xB3, 0x01, 0x7C},
         "<item><qnt>1</qnt><name></name><price1>1234</price1><price3>7</price3></item>"},
        {"quantity rounded to 6 decimals",
         0.3333333333,
         "",
         "Y",
         Amounts({{1, 1}}),
         false,
         false,
         {0xA0, 0x08, '0', '.', '3', '3', '3', '3', '3', '3', 0xA2, 0x01, 'y', 0xB1, 0x01, 0x1C},
         "<item><qnt>0.333333</qnt><name>Y</name><price1>1</price1></item>"},
    };
    for (const auto& c : cases) {
        // Without this, the bytes and XML of the earlier cases would stand before those of this
        // one. The container sums run on, as they are not checked here.
        items.Reset();
        ASSERT_TRUE(Encode(c.quantity, c.unit, c.name, c.amounts, c.voucher, c.discount)) << c.what;
        EXPECT_EQ(BytesToHexText(items.Encoded()), BytesToHexText(c.bytes)) << c.what;
        EXPECT_EQ(items.Xml(), c.xml) << c.what;
    }
}

TEST_F(ItemListTest, TraceOfOneItem)
{
    ASSERT_TRUE(Encode(1, "", "Menu", Amounts({{1, 1234}, {3, 7}})));
    // The trace shows the lower-case name and the same packed digits as the bytes, with nothing
    // between two amounts: 1234 as 01234C, then 7 as 7C.
    EXPECT_EQ(monitor.Text(), "Buchungsposition\r\n\tMenge: 1 menu\tE1: 01234CE3: 7C");
}

TEST_F(ItemListTest, AgencyElementOnlyForGenerationTwo)
{
    // An agency line carries its cents twice, in its own container and in container 7.
    const auto agency = Amounts({{1, 300}, {7, 300}});
    ASSERT_TRUE(Encode(1, "", "A", agency));
    EXPECT_NE(items.Xml().find("<thirdParty />"), std::string::npos);
    // Quantity and name take three bytes each (A0 01 31, A2 01 'a'), so the agency tag follows at
    // index 6.
    EXPECT_EQ(items.Encoded()[6], 0xAC);
    EXPECT_EQ(containers.Read(7).turnover, 300.0);
    EXPECT_TRUE(containers.Read(1).hasThirdParty);

    items.Reset();
    // The sums and the third-party flag of the first half would otherwise still be there.
    containers.Reset(rates);
    items.SetModuleGeneration(1);
    ASSERT_TRUE(Encode(1, "", "A", agency));
    EXPECT_EQ(items.Xml().find("<thirdParty />"), std::string::npos);
    // Generation 1 still sums the agency turnover; only the flag and the element are left out.
    EXPECT_EQ(containers.Read(1).turnoverThirdParty, 300.0);
    EXPECT_FALSE(containers.Read(1).hasThirdParty);

    ASSERT_TRUE(Encode(1, "", "L", Amounts({{1, 50}, {8, 50}})));
    EXPECT_EQ(containers.Read(8).turnover, 50.0);
}

TEST_F(ItemListTest, QuantityTooLongLeavesTheItemOut)
{
    // 15 significant digits, a sign and a point: 17 characters.
    const Status refused = Encode(-1234567890123.45, "kg", "Z", Amounts({{1, 100}}));
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "The quantity -1234567890123,45 is too long for the item record: it is written as "
              "-1234567890123.45 (17 characters), at most 16 fit.");
    // A refusal must come before any output: list, XML, trace and sums all stay untouched, so the
    // sale can go on as if the line had not been tried.
    EXPECT_TRUE(items.Encoded().empty());
    EXPECT_EQ(items.Xml(), "");
    EXPECT_TRUE(monitor.Text().empty());
    EXPECT_EQ(containers.Read(1).turnover, 0.0);
}

// The record's quantity came from the quantity shown with the register's separator, read
// back, rounded and written with "."; it is now made from the number once, to the same text.
TEST(RecordQuantity, AsTheRegistersTextReadBackAndRounded)
{
    // The longer way, kept as the yardstick. 0.3333333333 times a million rounds to 333333, which
    // gives "0.333333". Text that cannot be read back gives an empty string, so the comparison
    // shows it.
    const auto throughTheText = [](double quantity) {
        const auto shown = ParseDecimal(FormatGeneral(quantity, 15, ','), ',');
        if (!shown)
            return std::string();
        return FormatGeneral(std::nearbyint(*shown * 1000000.0) / 1000000.0, 15, '.');
    };
    // Chosen where the two ways could part: halves at the sixth decimal, more than 15 digits, sums
    // such as 0.1 + 0.2 that are not exact, very large values and negative zero.
    const double quantities[] = {1,
                                 2.5,
                                 0.3333333333,
                                 1.0 / 3.0,
                                 0.1 + 0.2,
                                 1234567.891,
                                 123456789.1234565,
                                 0.0000005,
                                 0.0000015,
                                 0.00005,
                                 -2.5,
                                 1e15,
                                 1e20,
                                 0,
                                 -0.0,
                                 999999999.9999995};
    for (const double q : quantities)
        EXPECT_EQ(ItemList::RecordQuantityText(q), throughTheText(q)) << q;
    // The fixed seed gives the same numbers on each run, so a mismatch can be repeated.
    std::mt19937_64 random(5);
    std::uniform_real_distribution<double> mantissa(-1000.0, 1000.0);
    std::uniform_int_distribution<int> exponent(-8, 12);
    for (int i = 0; i < 20000; ++i) {
        const double q = mantissa(random) * std::pow(10.0, exponent(random));
        // Stops at the first mismatch instead of reporting up to 20000 of them.
        ASSERT_EQ(ItemList::RecordQuantityText(q), throughTheText(q)) << q;
    }
}

TEST_F(ItemListTest, DigestIsSha1OfTheList)
{
    ASSERT_TRUE(Encode(1, "Liter", "Milch", Amounts({{2, 109}})));
    // A second item shows that the digest covers the whole list, not just the last line.
    ASSERT_TRUE(Encode(2, "", "Brot", Amounts({{1, 500}})));
    Sha1Digester sha1;
    const auto digest = items.DigestItemList(sha1);
    ASSERT_TRUE(digest.ok()) << digest.error();
    EXPECT_EQ(*digest, Sha1(items.Encoded()));
    EXPECT_EQ(items.LastDigest(), *digest);
}

// The digest test compares with Sha1 itself, so this value from outside is what shows the function
// computes the real hash.
TEST(Sha1, KnownVector)
{
    EXPECT_EQ(BytesToHex(Sha1(ToBytes("abc"))), "A9993E364706816ABA3E25717850C26C9CD0D89D");
}

TEST_F(ItemListTest, DigestFailuresKeepTheOldDigest)
{
    ASSERT_TRUE(Encode(1, "", "A", Amounts({{1, 1}})));
    FailingDigester failing;
    const auto failed = items.DigestItemList(failing);
    EXPECT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "module did not answer");
    // No digest was taken before, so the one kept is the empty one.
    EXPECT_TRUE(items.LastDigest().empty());
}

TEST_F(ItemListTest, TheElementCarriesTheIdentifierAndTheJournalTheWholeName)
{
    ASSERT_TRUE(Encode(1, "", std::string(300, 'A'), Amounts({{1, 1}})));
    // The name's length byte is 10 hex, 16 characters: the 300 are cut for the bytes, while the
    // XML below keeps them all.
    EXPECT_EQ(BytesToHexText(items.Encoded()),
              "A0 01 31 A2 10 " + BytesToHexText(Bytes(16, 'a')) + "B1 01 1C ");
    EXPECT_NE(items.Xml().find("<name>" + std::string(300, 'A') + "</name>"), std::string::npos);
}

} // namespace
} // namespace kasse
