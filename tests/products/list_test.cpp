/*
 * Runs the product list through its whole cycle: entries are built, turned into text, saved to a
 * file, compared byte for byte and loaded again. One helper makes stored products directly and
 * another makes the typed input that AddEntry parses, so expected and actual values come from
 * different routes. Files that a test changes lie in a temporary folder. The save tests depend on
 * a current file, which a successful Load or SaveAs sets and a failed one takes away. The last
 * test checks the content of the shipped list instead of the model.
 */
#include "products/product_list.h"

#include "test_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <set>

namespace kasse {
namespace {

using test::Fixture;
using test::ReadAll;
using test::ShippedData;
using test::TempDir;

// Price slots are counted from 1. A price1 of 0 counts as no price, so the writer leaves out its
// element, as the item "Alles" below shows.
std::unique_ptr<TProd> Product(std::string name, std::int32_t price1 = 0)
{
    auto p = std::make_unique<TProd>();
    p->name = std::move(name);
    p->SetPrice(1, price1);
    return p;
}

// Gives the input as text, the way AddEntry takes it, so a test can also pass numbers that do not
// parse. prices[0] is the text for price slot 1: "250" there is read back as Price(1) == 250.
SpecialItemInput ItemBox(std::string name, std::string price1, std::string quantity = "1")
{
    SpecialItemInput input;
    input.name = std::move(name);
    input.prices[0] = std::move(price1);
    input.quantity = std::move(quantity);
    return input;
}

void ExpectSameProducts(const ProductEntries& a, const ProductEntries& b)
{
    // ASSERT_EQ leaves this helper on unequal sizes, so the loop cannot index past the end of the
    // shorter list. The calling test itself goes on.
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i]->name, b[i]->name) << i;
        EXPECT_EQ(a[i]->unit, b[i]->unit) << i;
        EXPECT_EQ(a[i]->price, b[i]->price) << i;
        EXPECT_EQ(a[i]->discountSurcharge, b[i]->discountSurcharge) << i;
        EXPECT_EQ(a[i]->voucher, b[i]->voucher) << i;
        EXPECT_EQ(a[i]->thirdParty, b[i]->thirdParty) << i;
        EXPECT_EQ(a[i]->deliverynote, b[i]->deliverynote) << i;
        EXPECT_EQ(a[i]->quantity, b[i]->quantity) << i;
    }
}

TEST(ProductListText, EmptyListIsTheHeaderAndTheEnd)
{
    // The next check builds its expectation from the same constant, so a header of another length
    // would pass there. The fixed 128 bytes catch it here.
    EXPECT_EQ(kProductListHeader.size(), 128U);
    EXPECT_EQ(ProductListText({}), std::string(kProductListHeader) + "</itemList></orkesa>");
}

TEST(ProductListText, ElementsInTheirFixedOrder)
{
    ProductEntries entries;
    auto voucher = Product("Gutschein", 1000);
    // Slots 3, 7 and 8 are set and the others stay 0. The expected text has elements for 1, 3, 7
    // and 8 alone, negative values included.
    voucher->SetPrice(3, -5);
    voucher->SetPrice(7, 9); // carried along and kept
    voucher->SetPrice(8, -3);
    voucher->voucher = true;
    ASSERT_TRUE(entries.Append(*voucher));
    auto all = Product("Alles");
    all->unit = "Stk";
    all->SetPrice(6, 1);
    // The flags are set together, but their elements must come out as thirdparty, deliverynote,
    // voucher, discountSurcharge, after the unit and the prices.
    all->discountSurcharge = all->voucher = all->deliverynote = all->thirdParty = true;
    // A quantity other than 1 leaves no trace in the expected text, because the writer has no
    // element for it.
    all->quantity = 2.0;
    ASSERT_TRUE(entries.Append(*all));

    EXPECT_EQ(ProductListText(entries),
              std::string(kProductListHeader) +
                  "<item><name>Gutschein</name><price1>1000</price1><price3>-5</price3><price7>9</price7>"
                  "<price8>-3</price8><voucher/></item>"
                  "<item><name>Alles</name><unit>Stk</unit><price6>1</price6><thirdparty/><deliverynote/>"
                  "<voucher/><discountSurcharge/></item></itemList></orkesa>");
}

TEST(ProductListModel, SaveThenLoadGivesBackTheList)
{
    const TempDir dir;
    ProductListModel model;
    ASSERT_TRUE(model.Load(DefaultProductList(ShippedData())));
    // The name mixes characters that XML needs escaped with single bytes above 0x7F that are not
    // valid UTF-8. Both must come back unchanged after saving and loading.
    auto odd = Product("Salz & <Pfeffer> \x80 \"gro\xDF\"", 199);
    // The literal is split because a hex escape takes in all hex digits that follow. Without the
    // break, \xFC and the c after it would be read as one number too large for a char.
    odd->unit = "<St\xFC"
                "ck> & Co";
    odd->thirdParty = odd->deliverynote = odd->voucher = odd->discountSurcharge = true;
    ProductEntries expected;
    // The expected entries are cloned before AddEntry touches the model, and odd is appended to
    // both sides separately. A fault in AddEntry therefore cannot change the expectation too.
    for (const auto& p : model.Entries())
        ASSERT_TRUE(expected.Append(*p.Clone()));
    ASSERT_TRUE(expected.Append(*odd));
    ASSERT_TRUE(model.AddEntry(
        [&] {
            // The price goes in as the text "199" and has to match the number 199 in odd. The
            // quantity stays at "1", since a saved list does not carry it and another value would
            // be lost on loading.
            SpecialItemInput input = ItemBox(odd->name, "199");
            input.unit = odd->unit;
            input.thirdParty = input.deliverynote = input.voucher = input.discountSurcharge = true;
            return input;
        }(),
        ','));

    const auto file = dir.Path() / "Kopie.xml";
    ASSERT_TRUE(model.SaveAs(file));
    EXPECT_EQ(model.CurrentFile(), file);
    // The writer puts the whole list on one line, without a line break at the end.
    EXPECT_EQ(ReadAll(file).find("\n"), std::string::npos);

    ProductListModel reloaded;
    ASSERT_TRUE(reloaded.Load(file));
    ExpectSameProducts(reloaded.Entries(), expected);
    // Nothing but the list is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

// price7 and price8 take no part in booking but were dropped on save; stored lists may
// rely on them.
TEST(ProductListModel, Price7AndPrice8SurviveReadAndSave)
{
    const TempDir dir;
    // The text has exactly the form the writer produces, so loading and saving it must give the
    // same bytes. The second item has price7 alone, which shows that the slot is kept without a
    // price1 beside it.
    const std::string text =
        std::string(kProductListHeader) +
        "<item><name>Menue</name><price1>500</price1><price7>70</price7><price8>-80</price8>"
        "</item><item><name>Nur sieben</name><price7>7</price7></item></itemList></orkesa>";
    const auto file = dir.Write("sieben.xml", text);
    ProductListModel model;
    ASSERT_TRUE(model.Load(file));
    ASSERT_EQ(model.Size(), 2U);
    EXPECT_EQ(model.At(0)->Price(7), 70);
    EXPECT_EQ(model.At(0)->Price(8), -80);
    ASSERT_TRUE(model.Save());
    EXPECT_EQ(ReadAll(file), text);
}

TEST(ProductListModel, AddEntryRefusesControlCharacters)
{
    ProductListModel model;
    // The three names cover an escape byte in the middle, a tab, and DEL (0x7F) at the end, which
    // lies above the printable ASCII range. The first literal is split because b is a hex digit
    // and would join \x1B.
    for (const char* name : {"Laugen\x1B"
                             "brezel",
                             "Tab\there", "Ende\x7F"}) {
        const Status added = model.AddEntry(ItemBox(name, "100"), ',');
        EXPECT_FALSE(added.ok()) << name;
        EXPECT_NE(added.error().find("control character"), std::string::npos) << added.error();
    }
    // The name is valid here, so the refusal must come from the line feed in the unit.
    SpecialItemInput unit = ItemBox("Brezel", "100");
    unit.unit = "St\nk";
    EXPECT_FALSE(model.AddEntry(unit, ',').ok());
    EXPECT_EQ(model.Size(), 0U);
}

TEST(ProductListModel, AddedQuantityIsNotWritten)
{
    const TempDir dir;
    ProductListModel model;
    ASSERT_TRUE(model.AddEntry(ItemBox("Brot", "300", "2"), ','));
    ASSERT_EQ(model.Size(), 1U);
    // The quantity lives in memory until the list is loaded again. Loading then gives 1.0, as the
    // file has no element for it.
    EXPECT_EQ(model.At(0)->quantity, 2.0);
    const auto file = dir.Path() / "q.xml";
    ASSERT_TRUE(model.SaveAs(file));
    EXPECT_EQ(ReadAll(file), std::string(kProductListHeader) +
                                 "<item><name>Brot</name><price1>300</price1></item></itemList></orkesa>");
    ASSERT_TRUE(model.Load(file));
    EXPECT_EQ(model.At(0)->Price(1), 300);
    EXPECT_EQ(model.At(0)->quantity, 1.0);
}

TEST(ProductListModel, SaveKeepsTheEntriesAndTheNextLoadDropsDuplicates)
{
    const TempDir dir;
    ProductListModel model;
    // Without an earlier Load or SaveAs there is no file to write to, and Save reports that with a
    // fixed error.
    EXPECT_EQ(model.Save().error(), kNoCurrentProductList);

    const auto file = dir.Write("dup.xml", std::string(kProductListHeader) + "</itemList></orkesa>");
    ASSERT_TRUE(model.Load(file));
    ASSERT_TRUE(model.AddEntry(ItemBox("Brot", "300"), ','));
    ASSERT_TRUE(model.AddEntry(ItemBox("Milch", "119"), ','));
    // AddEntry accepts a name that is already in the list, and Save writes both. Duplicates are
    // dropped by the loading alone, which keeps the first: Brot stays at 300 and the 999 is gone.
    ASSERT_TRUE(model.AddEntry(ItemBox("Brot", "999"), ','));
    ASSERT_TRUE(model.Save());
    EXPECT_TRUE(model.HasCurrentFile());
    ASSERT_EQ(model.Size(), 3U);
    EXPECT_EQ(model.At(2)->Price(1), 999);

    ASSERT_TRUE(model.Load(file));
    ASSERT_EQ(model.Size(), 2U);
    EXPECT_EQ(model.At(0)->name, "Brot");
    EXPECT_EQ(model.At(0)->Price(1), 300);
    EXPECT_EQ(model.At(1)->name, "Milch");
}

TEST(ProductListModel, FailuresKeepTheEntries)
{
    const TempDir dir;
    ProductListModel model;
    ASSERT_TRUE(model.Load(Fixture("flags.xml")));
    const std::size_t count = model.Size();

    const auto missing = dir.Path() / "none.xml";
    // A failed Load leaves the entries as they were but lets go of the current file. The Save
    // after it must therefore fail instead of writing these entries over flags.xml.
    EXPECT_FALSE(model.Load(missing));
    EXPECT_EQ(model.Size(), count);
    EXPECT_FALSE(model.HasCurrentFile());
    EXPECT_EQ(model.Save().error(), kNoCurrentProductList);

    // Loading again restores a current file, so that the failed SaveAs below can be seen to take
    // it away.
    ASSERT_TRUE(model.Load(Fixture("flags.xml")));
    const auto noFolder = dir.Path() / "missing" / "x.xml";
    const Status saved = model.SaveAs(noFolder);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(),
              "Cannot save the product list \"" + noFolder.string() + "\": No such file or directory");
    EXPECT_EQ(model.Size(), count);
    EXPECT_FALSE(model.HasCurrentFile());

    // A broken list fills what comes before the break.
    const Status filled = model.Load(Fixture("bad_price.xml"));
    // Unlike a missing file, a list that breaks while being filled replaces the old entries: the
    // item before the bad price2 is there and the earlier products are gone.
    ASSERT_FALSE(filled);
    EXPECT_NE(filled.error().find("element price2"), std::string::npos);
    ASSERT_EQ(model.Size(), 1U);
    EXPECT_EQ(model.At(0)->name, "Gut");
}

TEST(ProductListModel, AListOpenElsewhereIsNotReplaced)
{
    const TempDir dir;
    const auto file = dir.Path() / "shared.xml";
    // The test works on a copy because the last step overwrites the file.
    std::filesystem::copy_file(Fixture("flags.xml"), file);
    ProductListModel first;
    ProductListModel second;
    ASSERT_TRUE(first.Load(file));
    ASSERT_TRUE(second.Load(file)); // reading together is fine

    // The first model holds the file from its Load on, and that blocks a save by the second even
    // within one process. The file must keep its old bytes.
    const Status saved = second.Save();
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(),
              "Cannot save the product list \"" + file.string() + "\": it is open in another program");
    EXPECT_EQ(ReadAll(file), ReadAll(Fixture("flags.xml")));

    ASSERT_TRUE(first.Load(Fixture("qnt.xml"))); // lets go of the shared list
    // The path is given again because a failed save can leave a model without a current file.
    ASSERT_TRUE(second.SaveAs(file));
    EXPECT_EQ(ReadAll(file), ProductListText(second.Entries()));
}

TEST(ProductListModel, SaveKeepsTheFileMode)
{
    const TempDir dir;
    const auto file = dir.Write("mode.xml", "<itemList></itemList>");
    // Under the common umask 022 a newly made file would get 0644. Finding 0640 after the save
    // shows that the mode was carried over from the old file.
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    ProductListModel model;
    ASSERT_TRUE(model.Load(file));
    ASSERT_TRUE(model.AddEntry(ItemBox("Brot", "300"), ','));
    ASSERT_TRUE(model.Save());
    struct stat info
    {
    };
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask 07777 keeps the permission bits and drops the file type that st_mode also holds.
    EXPECT_EQ(info.st_mode & 07777, 0640U);
}

TEST(ProductListModel, ReadOnlyListLoadsButIsNotReplaced)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes read-only files";
    const TempDir dir;
    const auto file = dir.Write("ro.xml", "<itemList><item><name>A</name></item></itemList>");
    // Mode 0440 takes the write permission from the owner too, while the folder stays writable.
    // The refusal must thus follow from the mode of the file itself.
    ASSERT_EQ(::chmod(file.c_str(), 0440), 0);
    ProductListModel model;
    ASSERT_TRUE(model.Load(file)); // reading needs no write access
    const Status saved = model.Save();
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Cannot save the product list \"" + file.string() + "\": Permission denied");
}

TEST(ProductListModel, DeleteAndAddEntry)
{
    ProductListModel model;
    // The rows run in order on one model, so sizes are compared with the size before each row. An
    // empty name is refused with an empty error text, even though its price is bad too. The
    // separator decides how a quantity is read: with ',' the text "1,5" gives 1.5 and "1.5" is
    // refused. An empty price counts as 0, but an empty quantity is an error.
    const struct
    {
        SpecialItemInput input;
        char separator;
        bool added;
        std::string error;
    } cases[] = {
        {ItemBox("", "12a"), ',', false, ""},
        {ItemBox("Brot", "12a"), ',', false, "'12a' is not a valid integer value"},
        {ItemBox("Brot", "250", ""), ',', false, "'' is not a valid floating point value"},
        {ItemBox("Brot", "250", "1.5"), ',', false, "'1.5' is not a valid floating point value"},
        {ItemBox("Brot", "250", "1,5"), ',', true, ""},
        {ItemBox("Wasser", "", "3"), '.', true, ""},
    };
    for (const auto& c : cases) {
        const std::size_t before = model.Size();
        const Status added = model.AddEntry(c.input, c.separator);
        EXPECT_EQ(added.error(), c.error) << c.input.name << " " << c.input.quantity;
        EXPECT_EQ(model.Size(), before + (c.added ? 1 : 0)) << c.input.name << " " << c.input.quantity;
    }
    ASSERT_EQ(model.Size(), 2U);
    EXPECT_EQ(model.At(0)->quantity, 1.5);
    EXPECT_EQ(model.At(0)->Price(1), 250);
    EXPECT_EQ(model.At(1)->Price(1), 0);

    // With two entries, index 2 is one past the end and must be refused. Deleting index 0 then
    // moves Wasser to the front.
    EXPECT_FALSE(model.Delete(2));
    EXPECT_TRUE(model.Delete(0));
    ASSERT_EQ(model.Size(), 1U);
    EXPECT_EQ(model.At(0)->name, "Wasser");
}

TEST(ShippedList, ShowsEveryFeatureOnce)
{
    ProductListModel model;
    // Read takes in the file without touching the entries, and FillProductList builds them.
    ASSERT_TRUE(model.Read(DefaultProductList(ShippedData())));
    ASSERT_TRUE(model.FillProductList());
    EXPECT_GE(model.Size(), 25U);

    std::set<std::string> names;
    std::set<int> containers;
    bool voucher = false, agency = false, deliverynote = false, discount = false, menu = false, units = false;
    for (const auto& p : model.Entries()) {
        names.insert(p->name);
        int used = 0;
        for (int k = 1; k <= kVatContainers; ++k) {
            if (p->Price(k) != 0) {
                containers.insert(k);
                ++used;
            }
        }
        // A product with prices in more than one container counts as a menu, for example one with
        // both price1 and price2 set.
        menu = menu || used > 1;
        voucher = voucher || p->voucher;
        agency = agency || p->thirdParty;
        deliverynote = deliverynote || p->deliverynote;
        // The flag alone is not enough here: the unit price must be negative, so a surcharge does
        // not count as the discount.
        discount = discount || (p->discountSurcharge && p->UnitPrice() < 0);
        units = units || p->unit == "kg";
    }
    // The set holds a repeated name once, so equal sizes mean that no name occurs twice.
    EXPECT_EQ(names.size(), model.Size());
    EXPECT_TRUE(names.contains("Br\xF6tchen")); // Windows-1252 bytes
    EXPECT_GE(containers.size(), 4U);
    EXPECT_TRUE(voucher && agency && deliverynote && discount && menu && units);
}

} // namespace
} // namespace kasse
