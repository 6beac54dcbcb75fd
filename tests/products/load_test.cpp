/*
 * Checks that loading a product list in one pass gives the same products and errors as the slower
 * way of reading the elements first and then building product after product. The two-pass result
 * serves as the reference for fixtures, hand-made texts, random texts from fixed seeds and items
 * placed across the borders of the file reads. Both results are copied into a common form and
 * compared field by field. The remaining tests cover refilling the model, the compact storage of
 * entries, the set of names used to find duplicates and the search for control characters.
 */
#include "core/journal_text.h"
#include "products/name_set.h"
#include "products/product_list.h"
#include "products/product_list_reader.h"
#include "products/product_text.h"

#include "test_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace kasse {
namespace {

using test::Fixture;
using test::TempDir;

// What a reading gives: whether the file could be read, the products and why the
// filling stopped.
struct Outcome
{
    // Empty when the file could be read.
    std::string readError;
    std::vector<TProd> products;
    // Empty when the filling reached the end of the list. After a failure, products still holds
    // what was built before it.
    std::string buildError;
};

// The two-pass way the register read lists before: all elements, duplicates, then
// product after product up to the first failure.
Outcome TwoPass(const std::filesystem::path& file)
{
    Outcome out;
    ProductListReader reader;
    if (const Status read = reader.ProductListRead(file); !read) {
        out.readError = read.error();
        return out;
    }
    // Taking products starts from a cursor in the elements, which has to be put at the beginning
    // first.
    reader.ProductListRewind();
    for (;;) {
        // There are three outcomes: an error ends the filling, a null value marks the end of the
        // list, and anything else is the next product.
        auto next = reader.ProductListNext();
        if (!next) {
            out.buildError = next.error();
            return out;
        }
        if (!next.value())
            return out;
        out.products.push_back(*next.value());
    }
}

// The reader comes from the caller, who can then check what state the loading left it in. Unlike
// TwoPass, this goes on after a failed read, so products wrongly left in the result would show up
// in the comparison.
Outcome OnePass(const std::filesystem::path& file, ProductListReader& reader)
{
    Outcome out;
    LoadedProducts loaded;
    if (const Status read = reader.ProductListLoad(file, loaded); !read)
        out.readError = read.error();
    out.buildError = loaded.built.error();
    // The products are cloned because loaded ends with this function, while the outcome is used
    // after it.
    for (const ListedProduct& p : loaded.products)
        out.products.push_back(*p.Clone());
    return out;
}

void ExpectSame(const Outcome& got, const Outcome& want, const std::string& text)
{
    // Some texts are longer than 80 KiB, so a failure message shows the first 300 characters.
    const std::string shown = text.substr(0, 300);
    EXPECT_EQ(got.readError, want.readError) << shown;
    EXPECT_EQ(got.buildError, want.buildError) << shown;
    // Unequal counts end the helper here, as the loop uses the same index for both lists.
    ASSERT_EQ(got.products.size(), want.products.size()) << shown;
    for (std::size_t i = 0; i < got.products.size(); ++i) {
        const TProd& a = got.products[i];
        const TProd& b = want.products[i];
        EXPECT_EQ(a.name, b.name) << i << " in " << shown;
        EXPECT_EQ(a.unit, b.unit) << i << " in " << shown;
        EXPECT_EQ(a.price, b.price) << i << " in " << shown;
        EXPECT_EQ(a.discountSurcharge, b.discountSurcharge) << i << " in " << shown;
        EXPECT_EQ(a.voucher, b.voucher) << i << " in " << shown;
        EXPECT_EQ(a.thirdParty, b.thirdParty) << i << " in " << shown;
        EXPECT_EQ(a.deliverynote, b.deliverynote) << i << " in " << shown;
        EXPECT_EQ(a.quantity, b.quantity) << i << " in " << shown;
    }
}

void ExpectOnePassAsTwoPass(const TempDir& dir, const std::string& text)
{
    const auto file = dir.Write("list.xml", text);
    ProductListReader reader;
    const Outcome want = TwoPass(file);
    ExpectSame(OnePass(file, reader), want, text);
    // The one-pass reading builds products directly and must leave no elements in the reader. The
    // current file depends on the reading alone: a list that could be read but broke while filling
    // still becomes the current one.
    EXPECT_EQ(reader.Elements().Size(), 0U);
    EXPECT_EQ(reader.HasCurrentFile(), want.readError.empty());
}

TEST(ProductListLoad, GivesWhatTheTwoPassReadingGives)
{
    const TempDir dir;
    for (const char* fixture : {"attribute.xml", "bad_price.xml", "duplicates.xml", "flags.xml", "qnt.xml"}) {
        SCOPED_TRACE(fixture);
        ProductListReader reader;
        ExpectSame(OnePass(Fixture(fixture), reader), TwoPass(Fixture(fixture)), fixture);
    }

    // Pieces that make every rule of the reader meet the others: nested and unclosed
    // items, closing tags of other kinds, names repeated, with entities and control
    // characters, numbers that are none, flags in all their forms.
    const std::vector<std::string> pieces{
        "<item>",
        "</item>",
        "<item>",
        "</item>",
        "<item>",
        "</item>",
        "<name>",
        "</name>",
        "<name>",
        "</name>",
        "Brot",
        "Milch",
        "Salz &amp; ",
        "&lt;",
        "\x1B",
        "<unit>",
        "</unit>",
        "kg",
        "<price1>",
        "</price1>",
        "<price2>",
        "</price2>",
        "<price8>",
        "</price8>",
        "<price11>",
        "</price11>",
        "12",
        "-7",
        "12a",
        "99999999999",
        "<qnt>",
        "</qnt>",
        "2",
        "0",
        "1.5",
        "2,5",
        "<voucher/>",
        "<voucher />",
        "<thirtparty/>",
        "<thirtparty>",
        "</thirtparty>",
        "<thirdparty/>",
        "<deliverynote/>",
        "<discountSurcharge/>",
        "<itemList>",
        "</itemList>",
        "<",
        ">",
        " ",
        "<item id=\"1\">",
    };
    // The fixed seed makes a failing round come up again on the next run. The item tags are listed
    // several times above, which makes them more likely to be drawn than other pieces.
    std::mt19937 random(20);
    for (int round = 0; round < 1000; ++round) {
        std::string text;
        // A count of 0 is possible too and gives an empty file.
        const auto count = std::uniform_int_distribution<int>(0, 80)(random);
        for (int i = 0; i < count; ++i)
            text += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(random)];
        ExpectOnePassAsTwoPass(dir, text);
        // Failures in the helper do not end this test by themselves. Stopping at the first
        // differing text keeps the output down to one case.
        if (HasFailure())
            return;
    }
}

// Elements left open at the end reach back into the items before them: an item dropped
// as a duplicate takes the open elements after it, and what an open item dropped leaves
// joins the item before it.
TEST(ProductListLoad, ElementsLeftOpenAsInTwoPasses)
{
    const TempDir dir;
    // Two of these in a row make the second a duplicate, so the open elements that follow meet an
    // item that was dropped.
    const std::string a = "<item><name>A</name></item>";
    for (const std::string& text : {
             a + a + "<item>",
             a + a + "<item><name>B</name>",
             a + "<item><name>A</name><price1>5</price1>",
             a + a + "<name><price1>5</price1>",
             a + a + "<name><item><name>B</name></item>",
             a + "<itemList>" + a + "<voucher/>",
             "<itemList><orkesa>" + a + a + "<item><name>B</name></item>",
         }) {
        ExpectOnePassAsTwoPass(dir, text);
    }

    // Whole items, then an end cut anywhere.
    const std::vector<std::string> items{
        "<item><name>A</name><price1>1</price1></item>",
        "<item><name>B</name><unit>kg</unit></item>",
        "<item><price2>2</price2></item>",
        "<item><name>A</name><item><name>B</name></item><price3>3</price3></item>",
        "<name><item><name>C</name></item></name>",
        "<item><name></name><deliverynote/></item>",
    };
    const std::vector<std::string> ends{"<item>",    "<name>",     "</name>",   "A",
                                        "B",         "</item>",    "<price1>",  "7",
                                        "</price1>", "<voucher/>", "<itemList>"};
    std::mt19937 random(21);
    // Every tenth round draws up to 100 items, which is three batches of 32 and 4 more. The other
    // rounds draw at most 5.
    for (int round = 0; round < 1500; ++round) {
        std::string text;
        // Up to a few batches of the one-pass reading, which builds 32 items at a time.
        for (int i = std::uniform_int_distribution<int>(0, round % 10 == 0 ? 100 : 5)(random); i > 0; --i)
            text += items[std::uniform_int_distribution<std::size_t>(0, items.size() - 1)(random)];
        for (int i = std::uniform_int_distribution<int>(0, 8)(random); i > 0; --i) {
            // About one piece in four is a whole item and the rest are loose tags and texts, so
            // complete items also turn up after elements that were left open.
            text += random() % 4 == 0
                        ? items[std::uniform_int_distribution<std::size_t>(0, items.size() - 1)(random)]
                        : ends[std::uniform_int_distribution<std::size_t>(0, ends.size() - 1)(random)];
        }
        ExpectOnePassAsTwoPass(dir, text);
        if (HasFailure())
            return;
    }
}

TEST(ProductListLoad, ItemsAcrossTheReadsAsInOne)
{
    // The file is read in pieces of 64 KiB; an item cut by the end of a piece is carried
    // into the next when short and read again from the file when long.
    const TempDir dir;
    // The second item has the name of the first, entity included, and is a duplicate. The text is
    // used twice in a row below, so its second copy consists of duplicates alone.
    const std::string items = "<item><name>A &amp; B</name><unit>Stk</unit><price1>120</price1><voucher/>"
                              "<qnt>2</qnt></item><item><name>A &amp; B</name><price1>1</price1></item>"
                              "<item><name>C</name><price2>3</price2></item>";
    // A name of 40 KiB makes an item too long to fit twice into a 64 KiB piece.
    const std::string longName(40 << 10, 'N');
    // The second item is a long duplicate, and the third has the price "x". The failure must
    // therefore be found at the same place after long items as well.
    const std::string longItems = "<item><name>" + longName + "</name><price1>5</price1></item><item><name>" +
                                  longName + "</name></item><item><price1>x</price1></item>";
    for (const std::size_t piece : {std::size_t{64} << 10, std::size_t{80} << 10}) {
        for (std::size_t shift = 0; shift < 150; shift += 7) {
            SCOPED_TRACE(shift);
            // The filler moves the items across the border in steps of 7 bytes. For 64 KiB and
            // shift 0 it has 65436 characters, and with the 10 of <itemList> the items start at
            // byte 65446. The border at 65536 then falls 90 bytes in, inside the closing tag of
            // the first item, which is 93 bytes long. At shift 91 the items start one byte behind
            // the border.
            const std::string filler(piece - 100 + shift, 'x');
            ExpectOnePassAsTwoPass(dir, "<itemList>" + filler + items + items + "</itemList>");
            ExpectOnePassAsTwoPass(dir, "<itemList>" + filler + longItems + "</itemList>");
            if (HasFailure())
                return;
        }
    }
    // An item holding everything, never closed.
    std::string nested = "<item><name>outer</name>";
    // None of the 3000 inner items is closed and their names repeat after 40, so deep nesting
    // meets duplicates. The text is well over 64 KiB and takes more than one read.
    for (int i = 0; i < 3000; ++i)
        nested +=
            "<item><name>n" + std::to_string(i % 40) + "</name><price1>" + std::to_string(i) + "</price1>";
    ExpectOnePassAsTwoPass(dir, nested);
}

TEST(ProductListLoad, FailuresAsTheTwoPassReadingHasThem)
{
    const TempDir dir;
    const auto missing = dir.Path() / "none.xml";
    ProductListReader reader;
    LoadedProducts loaded;
    // A successful load comes first, so that reader and loaded both hold something. The failed
    // load below must clear both, or products of the old file could pass for those of the missing
    // one.
    ASSERT_TRUE(reader.ProductListLoad(Fixture("flags.xml"), loaded));
    EXPECT_TRUE(reader.HasCurrentFile());
    EXPECT_FALSE(loaded.products.empty());

    const Status read = reader.ProductListLoad(missing, loaded);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(),
              "Cannot open the product list \"" + missing.string() + "\": No such file or directory");
    EXPECT_FALSE(reader.HasCurrentFile());
    EXPECT_TRUE(loaded.products.empty());
}

TEST(ProductListModel, FillingAgainReadsTheCurrentFileAgain)
{
    ProductListModel model;
    ASSERT_TRUE(model.Read(Fixture("duplicates.xml")));
    EXPECT_EQ(model.Size(), 0U); // reading leaves the entries alone
    ASSERT_TRUE(model.FillProductList());
    ASSERT_EQ(model.Size(), 6U);
    // Deleting changes the entries and not the file, so filling again brings the product back. The
    // count of 6 also shows that filling replaces the entries instead of adding to them.
    ASSERT_TRUE(model.Delete(0));
    ASSERT_TRUE(model.FillProductList());
    EXPECT_EQ(model.Size(), 6U);
    EXPECT_EQ(model.Entries()[0]->name, "Brot");

    // The broken file stays the current one, so filling again reads it once more and must end with
    // the same error and the same single product.
    const Status failed = model.Load(Fixture("bad_price.xml"));
    EXPECT_FALSE(failed);
    ASSERT_EQ(model.Size(), 1U);
    EXPECT_EQ(model.FillProductList().error(), failed.error());
    EXPECT_EQ(model.Size(), 1U);
}

// The flags are set in two opposite pairs, so a storage that mixes up a flag of one pair with one
// of the other is noticed.
TProd Product(std::string name, std::string unit, std::array<std::int32_t, kPriceSlots> price,
              double quantity, bool flags)
{
    TProd p;
    p.name = std::move(name);
    p.unit = std::move(unit);
    p.price = price;
    p.quantity = quantity;
    p.discountSurcharge = p.deliverynote = flags;
    p.voucher = p.thirdParty = !flags;
    return p;
}

TEST(ProductEntries, KeepEveryFieldAsGiven)
{
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    // The cases go to the edges of what a field can hold: empty texts, names of 200 and 20000
    // bytes, the smallest and largest 32-bit prices, and quantities such as -0.0 and NaN.
    const std::vector<TProd> cases{
        Product("", "", {}, 1.0, false),
        Product("Brot", "Stk", {0, 250, 0, 0, 0, 0, 0, 0}, 1.0, true),
        Product(std::string(200, 'L'), "kg", {kMin, kMax, -1, 1, 0, 6, 7, -8}, 0.5, false),
        Product(std::string(20000, '\x80'), std::string(130, 'u'), {0, 0, 0, 0, 0, 0, 0, 9}, -0.0, true),
        Product("Null", "", {}, 0.0, false),
        Product("Gro\xDF",
                "St\xFC"
                "ck",
                {1, 0, 0, 0, 0, 0, 0, 0}, std::nan(""), true),
    };
    ProductEntries entries;
    // Many entries, so that the storage grows and moves while earlier ones are read back.
    constexpr std::size_t kRounds = 500;
    for (std::size_t round = 0; round < kRounds; ++round) {
        for (const TProd& p : cases)
            ASSERT_TRUE(entries.Append(p));
    }
    ASSERT_EQ(entries.size(), cases.size() * kRounds);
    // The 6 cases appended 500 times give 3000 entries. 997 leaves 1 when divided by 6, so each
    // step moves on to the next case: 0, 997, 1994 and 2991 meet cases 0 to 3.
    for (std::size_t i = 0; i < entries.size(); i += 997) {
        const TProd& want = cases[i % cases.size()];
        const auto got = entries[i].Clone();
        EXPECT_EQ(got->name, want.name) << i;
        EXPECT_EQ(got->unit, want.unit) << i;
        EXPECT_EQ(got->price, want.price) << i;
        // The bytes are compared because == is too lax and too strict for doubles: it takes -0.0
        // and 0.0 as equal, and NaN as unequal to itself.
        EXPECT_EQ(std::memcmp(&got->quantity, &want.quantity, sizeof(double)), 0) << i;
        EXPECT_EQ(got->discountSurcharge, want.discountSurcharge) << i;
        EXPECT_EQ(got->voucher, want.voucher) << i;
        EXPECT_EQ(got->thirdParty, want.thirdParty) << i;
        EXPECT_EQ(got->deliverynote, want.deliverynote) << i;
    }

    // Taking away the first and the last entry leaves "Brot" (case 1) in front and "Null" (case 4)
    // at the end.
    entries.erase(0);
    entries.erase(entries.size() - 1);
    EXPECT_EQ(entries.size(), cases.size() * kRounds - 2);
    EXPECT_EQ(entries[0]->name, "Brot");
    EXPECT_EQ(entries.back()->name, "Null");
    std::size_t i = 0;
    std::size_t same = 0;
    // i is raised before it is used, so the first entry is compared with case 1, in line with the
    // erased case 0.
    for (const ListedProduct& p : entries)
        same += p.name == cases[(++i) % cases.size()].name ? 1U : 0U;
    EXPECT_EQ(same, entries.size());

    // A name offered for sharing counts only when it is the product's own.
    ProductEntries shared;
    const auto brot = shared.Texts().AddText("Brot");
    ASSERT_TRUE(brot);
    ASSERT_TRUE(shared.Append(cases[1], *brot));
    // The text offered here is "Brot", but the product is named with 200 letters L and must keep
    // that name.
    ASSERT_TRUE(shared.Append(cases[2], *brot));
    EXPECT_EQ(shared[0]->name, "Brot");
    EXPECT_EQ(shared[1]->name, cases[2].name);
}

TEST(NameSet, FindsEveryNameAfterGrowing)
{
    // The set is built on this arena and is handed references to texts in it. Declared first, the
    // arena is destroyed after the set.
    ListArena names;
    NameSet set(names, 1); // far too small: it must grow many times
    std::vector<std::string> added;
    // Every seventh name is a run of up to 299 equal letters with the number behind it, the others
    // are short and alike at the start. The number keeps them distinct, and the empty name is
    // added last.
    for (int i = 0; i < 50000; ++i)
        added.push_back(
            i % 7 == 0 ? std::string(static_cast<std::size_t>(i % 300), static_cast<char>('a' + i % 26)) +
                             std::to_string(i)
                       : "Artikel " + std::to_string(i));
    added.push_back("");
    for (const std::string& name : added) {
        const auto hash = NameSet::Hash(name);
        // The caller works out the hash once and uses it for both the search and the insertion.
        // Finding a name before it was inserted would be a false match, which a later search for
        // the same name could not reveal.
        ASSERT_FALSE(set.Contains(name, hash)) << name;
        const auto ref = names.AddText(name);
        ASSERT_TRUE(ref);
        set.Insert(*ref, hash);
    }
    EXPECT_EQ(set.Size(), added.size());
    for (const std::string& name : added)
        EXPECT_TRUE(set.Contains(name, NameSet::Hash(name))) << name;
    // These are near misses: the number after the last one, the bare beginning of many names, and
    // "Artikel 1" with a space behind it.
    for (const std::string missing : {"Artikel 50000", "Artikel", " ", "Artikel 1 "})
        EXPECT_FALSE(set.Contains(missing, NameSet::Hash(missing))) << missing;
}

// The word-at-a-time check of names and units finds what the journal's own check finds,
// wherever in a word the byte stands.
TEST(HasControlChar, AgreesWithFindControlCharEverywhere)
{
    for (int byte = 0; byte < 256; ++byte) {
        // With words of 8 bytes, the lengths up to 20 cover texts shorter than a word, whole
        // words, and two words with up to 4 bytes left over. There are 210 pairs of length and
        // position, which makes 53760 checks for the 256 byte values.
        for (std::size_t length = 1; length <= 20; ++length) {
            for (std::size_t at = 0; at < length; ++at) {
                // The bytes around the tested one have their top bit set, so a check that works on
                // a whole word must keep neighbouring bytes apart.
                std::string text(length, '\xE4');
                text[at] = static_cast<char>(byte);
                ASSERT_EQ(HasControlChar(text), FindControlChar(text).has_value())
                    << byte << " " << length << " " << at;
            }
        }
    }
    EXPECT_FALSE(HasControlChar(""));
    // Space and ~ are the first and last printable ASCII characters, and bytes from 0x80 up count
    // as text. A limit that is off by one would be seen here.
    EXPECT_FALSE(HasControlChar(" ~\x80\xFF Gr\xFC\xDF Gott, 1 St\xFC"
                                "ck"));
}

} // namespace
} // namespace kasse
