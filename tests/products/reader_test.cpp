/*
 * Checks the product list reader against fixture files and small texts written to a scratch
 * folder. ProductListRead records tag positions and marks later items of the same name as removed,
 * ProductListRewind drops the marked entries, and ProductListNext builds one product at a time
 * until it gives null or an error. ReadProducts runs these three steps in that order for the
 * product tests. The position tests look at the element list straight after the read, while
 * removed entries are still in it, and compare it with tables or with PlainRead, a second and
 * simpler implementation of the same rules.
 */
#include "products/product_list_reader.h"

#include "products/product_text.h"

#include "test_files.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace kasse {
namespace {

using test::Fixture;
using test::TempDir;

// Outcome of reading one file to its end or to its first error. Products built before an error
// stay in the list, so a test can check both.
struct Products
{
    std::vector<std::unique_ptr<TProd>> list;
    std::string error; // empty when every item was built

    // Linear search giving the first match or null. The pointer belongs to the list and dies with
    // this object. Where names repeat, as the empty name does, later ones are reachable only by
    // index.
    const TProd* Named(std::string_view name) const
    {
        for (const auto& p : list) {
            if (p->name == name)
                return p.get();
        }
        return nullptr;
    }
};

// Ends in three ways: the read fails and the list is empty, an item fails and the list holds those
// before it, or the end is reached with no error. The reader belongs to the caller and keeps its
// place, so a test can ask it for the next product after an error.
Products ReadProducts(ProductListReader& reader, const std::filesystem::path& file)
{
    Products out;
    if (const Status read = reader.ProductListRead(file); !read) {
        out.error = read.error();
        return out;
    }
    // Takes the entries marked as duplicates out of the list and puts the reader at its start, so
    // it has to come before the first ProductListNext.
    reader.ProductListRewind();
    for (;;) {
        auto next = reader.ProductListNext();
        if (!next) {
            out.error = next.error();
            return out;
        }
        // A successful result holding null is the end of the list. It must be told apart from a
        // failed result, which was handled above.
        if (!next.value())
            return out;
        out.list.push_back(std::move(next.value()));
    }
}

// Names in list order, the empty ones included, so a comparison also checks the order and number
// of products.
std::vector<std::string> Names(const Products& products)
{
    std::vector<std::string> names;
    for (const auto& p : products.list)
        names.push_back(p->name);
    return names;
}

TEST(TXMLKindTable, RecognisesOnlyTheExactTagTexts)
{
    const TXMLKindTable kinds;
    // The role counts only in rows that have a kind; in the others it is a filler. The price11 row
    // reaches its kind by adding 10 to Price1, which holds only while the price kinds are numbered
    // in sequence. The thirtparty tag has two kinds, one for the empty form and one for the pair.
    const struct
    {
        std::string tag;
        std::optional<ElementKind> kind;
        TagRole role;
    } cases[] = {
        {"<item>", ElementKind::Item, TagRole::Opening},
        {"</item>", ElementKind::Item, TagRole::Closing},
        {"<voucher/>", ElementKind::Voucher, TagRole::Empty},
        {"<voucher />", std::nullopt, TagRole::Empty},
        {"<voucher>", std::nullopt, TagRole::Empty},
        {"<thirtparty/>", ElementKind::Thirtparty, TagRole::Empty},
        {"<thirtparty>", ElementKind::ThirtpartyPair, TagRole::Opening},
        {"</thirtparty>", ElementKind::ThirtpartyPair, TagRole::Closing},
        {"<thirdparty/>", ElementKind::Thirdparty, TagRole::Empty},
        {"<thirdparty>", std::nullopt, TagRole::Empty},
        {"<discountSurcharge/>", ElementKind::DiscountSurcharge, TagRole::Empty},
        {"<price11>", static_cast<ElementKind>(static_cast<int>(ElementKind::Price1) + 10), TagRole::Opening},
        {"<price12>", std::nullopt, TagRole::Empty},
        {"<item id=\"1\">", std::nullopt, TagRole::Empty},
        {"<Item>", std::nullopt, TagRole::Empty},
        {"<itemList>", ElementKind::ItemList, TagRole::Opening},
        {"<>", std::nullopt, TagRole::Empty},
    };
    for (const auto& c : cases) {
        const auto match = kinds.Match(c.tag);
        // Stops the test on a mismatch, because the lines below dereference the expected kind
        // whenever a match was found.
        ASSERT_EQ(match.has_value(), c.kind.has_value()) << c.tag;
        if (match) {
            EXPECT_EQ(match->kind, static_cast<std::uint8_t>(*c.kind)) << c.tag;
            EXPECT_EQ(match->role, c.role) << c.tag;
        }
    }
}

TEST(TXML, PriceTakesItsNumberAndCloneKeepsThePositions)
{
    // The number becomes part of the name and of both tags, so the copy must carry it along with
    // the positions: 7 gives price7 and its two tags.
    TPrice price;
    price.SetNumber(7);
    price.SetPosition(10, 25, 3);
    const auto copy = price.Clone();
    EXPECT_EQ(copy->Name(), "price7");
    EXPECT_EQ(copy->OpeningText(), "<price7>");
    EXPECT_EQ(copy->ClosingText(), "</price7>");
    EXPECT_EQ(copy->Start(), 10);
    EXPECT_EQ(copy->End(), 25);
    EXPECT_EQ(copy->Depth(), 3);
    // Clone is called through the base interface; the cast shows that the copy is again a TPrice
    // and not just its base part.
    EXPECT_NE(dynamic_cast<TPrice*>(copy.get()), nullptr);

    // An element without content splits its one tag in two: the opening text lacks the bracket and
    // the closing text is the rest. Joined they give the whole tag, which PlainRead relies on to
    // recognise empty elements.
    const TRabatt rabatt;
    EXPECT_EQ(rabatt.OpeningText(), "<discountSurcharge");
    EXPECT_EQ(rabatt.ClosingText(), "/>");
    EXPECT_NE(dynamic_cast<const TThirt*>(&rabatt), nullptr);
}

// Comparable copy of one recorded element. The start is the offset just behind the opening tag and
// the end the offset just behind the closing tag, so in "<name>A</name>" they are 6 and 14. An end
// of -1 means never closed.
struct EntryView
{
    std::string name;
    std::int64_t start;
    std::int64_t end;
    int depth;
    bool operator==(const EntryView&) const = default;
};

// Lets the test library print entries when a comparison fails, for example name[22,30]@3.
std::ostream& operator<<(std::ostream& out, const EntryView& e)
{
    return out << e.name << "[" << e.start << "," << e.end << "]@" << e.depth;
}

// Shows the list as it stands at the time of the call. Used right after a read, it already leaves
// out duplicates, though their entries still take up places in the list until the rewind.
std::vector<EntryView> Entries(const ProductListReader& reader)
{
    std::vector<EntryView> out;
    const TXMLList& list = reader.Elements();
    for (std::size_t i = 0; i < list.Size(); ++i) {
        const auto element = list.Element(i, reader.Kinds());
        // A removed entry yields no element, so indexes in the result can differ from those in the
        // reader's list.
        if (element)
            out.push_back({element->Name(), element->Start(), element->End(), element->Depth()});
    }
    return out;
}

TEST(ProductListRead, RecordsPositionsAndDepths)
{
    const TempDir dir;
    // The unit row shows the depth rule: "</item>" finds nothing open, "<name>" opens at 13 with
    // depth 1, "</unit>" closes it at 21 and brings the depth back to 0, so "<unit>" again gets
    // depth 1.
    const struct
    {
        std::string text;
        std::vector<EntryView> entries;
    } cases[] = {
        // offsets:   0         10        20        30        40
        {"<itemList><item><name>A</name></item></itemList>",
         {{"itemList", 10, 48, 1}, {"item", 16, 37, 2}, {"name", 22, 30, 3}}},
        // Empty elements sit one below the current depth without changing it.
        {"<item><voucher/><voucher /><qnt>2</qnt></item>",
         {{"item", 6, 46, 1}, {"voucher", 16, 16, 2}, {"qnt", 32, 39, 2}}},
        // A closing tag closes the open entry of the current depth, whatever its kind;
        // one with nothing open changes nothing.
        {"</item><name>x</unit><unit>y", {{"name", 13, 21, 1}, {"unit", 27, -1, 1}}},
        // ">" outside a tag is text; "<" inside a tag is part of it.
        {"a>b<x<item><item>", {{"item", 17, -1, 1}}},
        // The closing tag of an unrecognised item closes the itemList instead.
        {"<itemList><item id=\"1\"><name>G</name></item><item>",
         {{"itemList", 10, 44, 1}, {"name", 29, 37, 2}, {"item", 50, -1, 1}}},
    };
    for (const auto& c : cases) {
        ProductListReader reader;
        const auto file = dir.Write("pass1.xml", c.text);
        ASSERT_TRUE(reader.ProductListRead(file)) << c.text;
        EXPECT_EQ(Entries(reader), c.entries) << c.text;
    }
}

// Pass 1 and the duplicate removal done the plain way: byte by byte, closing tags found
// by searching backwards, names compared with every earlier one.
struct PlainEntry
{
    // Index into the kind table, which is also the number of the ElementKind; the casts further
    // down depend on the two being the same.
    std::size_t kind;
    std::int64_t start;
    std::int64_t end;
    int depth;
    // Marked entries stay in place, so that indexes agree with the reader's list before its
    // rewind.
    bool removed = false;
};

// Gives the expected list for any text, at the cost of searches that grow with the list. Two
// steps: the loop over the bytes records the elements, then the loop over the items marks
// duplicates together with what they contain.
std::vector<PlainEntry> PlainRead(const std::string& text, const TXMLKindTable& kinds)
{
    std::vector<PlainEntry> list;
    int depth = 0;
    std::string tag;
    bool inTag = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!inTag) {
            // Only the first "<" starts a tag. Further ones are added to the tag text, so
            // "<x<item>" is one unknown tag and not an item.
            if (c == '<') {
                inTag = true;
                tag = "<";
            }
            continue;
        }
        tag.push_back(c);
        if (c != '>')
            continue;
        inTag = false;
        // Offset of the byte after the ">". For "<item>" at the start of the text, i is 5 and the
        // position 6.
        const auto p = static_cast<std::int64_t>(i + 1);
        for (std::size_t k = 0; k < kinds.Size(); ++k) {
            const TXML& kind = kinds.Kind(k);
            if (tag == kind.OpeningText()) {
                // The depth is raised before it is stored, so outermost elements have depth 1 and
                // depth 0 means that nothing is open.
                list.push_back({k, p, -1, ++depth});
            } else if (tag == kind.ClosingText()) {
                // Searches from the newest entry back for one still open at the current depth,
                // without looking at its kind. Empty elements are never hit, since they have an
                // end from the start. If nothing is open, the depth stays as it is and cannot fall
                // below 0.
                for (auto e = list.rbegin(); e != list.rend(); ++e) {
                    if (e->depth == depth && e->end == -1) {
                        e->end = p;
                        --depth;
                        break;
                    }
                }
            } else if (tag == kind.OpeningText() + kind.ClosingText()) {
                // An empty element starts and ends at the same position and lies one level down,
                // but the depth itself is not changed because no closing tag will follow.
                list.push_back({k, p, p, depth + 1});
            } else {
                // Tries the next kind. The break below is reached once some kind has matched, even
                // if a closing tag found nothing to close.
                continue;
            }
            break;
        }
    }

    // Decoded text of the first name directly below the item. No name at all gives nullopt, while
    // an unclosed or empty one gives an empty string; only the second takes part in the search for
    // duplicates.
    const auto nameOf = [&](std::size_t item) -> std::optional<std::string> {
        for (std::size_t j = item + 1; j < list.size(); ++j) {
            if (list[j].removed)
                continue;
            // An entry at the item's own depth or above lies outside it, so the search ends there.
            if (list[j].depth <= list[item].depth)
                break;
            if (list[j].depth == list[item].depth + 1 &&
                list[j].kind == static_cast<std::size_t>(ElementKind::Name)) {
                // The end lies behind the closing tag, hence the 7 for "</name>". The same 7 is
                // taken off when another tag closed the name: "<name>12</qnt>" has start 6 and end
                // 14, which leaves a length of 1 and the name "1".
                const std::int64_t length = list[j].end - 7 - list[j].start;
                std::string name;
                if (list[j].end != -1 && length > 0)
                    DecodeEntities(text.substr(static_cast<std::size_t>(list[j].start),
                                               static_cast<std::size_t>(length)),
                                   name);
                return name;
            }
        }
        return std::nullopt;
    };
    // Items that stay, each with its name, in file order. Nameless items never get in, so they
    // neither drop others nor are dropped for their name.
    std::vector<std::pair<std::size_t, std::string>> kept;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].removed || list[i].kind != static_cast<std::size_t>(ElementKind::Item))
            continue;
        const auto name = nameOf(i);
        if (!name)
            continue;
        bool duplicate = false;
        for (const auto& [item, earlier] : kept)
            duplicate = duplicate || (!list[item].removed && earlier == *name);
        if (!duplicate) {
            kept.emplace_back(i, *name);
            continue;
        }
        list[i].removed = true;
        // Goes on up to the first entry that ends later than the dropped item. For a closed item
        // this covers its contents; an end of -1 lies below every offset, so unclosed entries met
        // on the way are taken too.
        for (std::size_t j = i + 1; j < list.size() && list[j].end <= list[i].end; ++j)
            list[j].removed = true;
    }
    return list;
}

// Must run after the read and before the rewind, as the plain list still holds its removed entries
// and the two are compared index by index.
void ExpectSameAsPlain(const ProductListReader& reader, const std::string& text)
{
    const auto plain = PlainRead(text, reader.Kinds());
    const TXMLList& list = reader.Elements();
    // A differing size leaves this helper at once, since the loop would run past the shorter list.
    // It does not end the calling test, which is why the callers with loops ask HasFailure. The
    // text is cut to 200 characters because some inputs exceed 256 KiB.
    ASSERT_EQ(list.Size(), plain.size()) << text.substr(0, 200);
    for (std::size_t i = 0; i < plain.size(); ++i) {
        EXPECT_EQ(list.Removed(i), plain[i].removed) << i << " in " << text.substr(0, 200);
        // The kind is compared only for entries that stay. Start, end and depth must agree for
        // removed ones as well.
        if (!list.Removed(i)) {
            EXPECT_EQ(list.Kind(i), plain[i].kind) << i;
        }
        EXPECT_EQ(list.Start(i), plain[i].start) << i;
        EXPECT_EQ(list.End(i), plain[i].end) << i;
        EXPECT_EQ(list.Depth(i), plain[i].depth) << i;
    }
}

TEST(ProductListRead, AgreesWithAPlainByteByByteReading)
{
    const TempDir dir;
    // Listing a piece twice doubles its chance. Items, names and "Brot" are repeated so that equal
    // names, and with them duplicates, turn up often; the lone brackets and the unknown tags
    // disturb the nesting.
    const std::vector<std::string> pieces{"<item>",
                                          "</item>",
                                          "<item>",
                                          "</item>",
                                          "<name>",
                                          "</name>",
                                          "<name>",
                                          "</name>",
                                          "Brot",
                                          "Brot",
                                          "&amp;",
                                          "<unit>",
                                          "</unit>",
                                          "<price1>",
                                          "</price1>",
                                          "12",
                                          "<qnt>",
                                          "</qnt>",
                                          "<voucher/>",
                                          "<voucher />",
                                          "<thirtparty>",
                                          "</thirtparty>",
                                          "<itemList>",
                                          "</itemList>",
                                          "<",
                                          ">",
                                          " ",
                                          "<item id=\"1\">",
                                          "<thirdparty/>"};
    // A fixed seed makes a failing round repeatable with the same standard library. The
    // distributions used below may give other values with another library.
    std::mt19937 random(7);
    for (int round = 0; round < 400; ++round) {
        std::string text;
        // A count of 0 is allowed and tests the empty file.
        const auto count = std::uniform_int_distribution<int>(0, 60)(random);
        for (int i = 0; i < count; ++i)
            text += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(random)];
        ProductListReader reader;
        ASSERT_TRUE(reader.ProductListRead(dir.Write("random.xml", text)));
        ExpectSameAsPlain(reader, text);
        // Ends at the first differing text, so that the output shows one case and not hundreds.
        if (HasFailure())
            return;
    }

    // Tags cut by the end of a read: the reader takes the file in pieces of 256 KiB.
    const std::string items = "<item><name>A</name><discountSurcharge/><price1>1</price1></item>"
                              "<item><name>A</name></item>";
    // Moves the items one byte at a time across the 256 KiB border. They begin 30 - shift bytes
    // before it, so the cut falls behind byte 30 of the items at first and behind byte 7 at last,
    // passing through "<name>", "</name>" and the first half of "<discountSurcharge/>".
    for (std::size_t shift = 0; shift < 24; ++shift) {
        const std::string text =
            "<itemList>" + std::string((256 << 10) - 40 + shift, 'x') + items + items + "</itemList>";
        ProductListReader reader;
        ASSERT_TRUE(reader.ProductListRead(dir.Write("long.xml", text)));
        ExpectSameAsPlain(reader, text);
        if (HasFailure())
            return;
    }
}

TEST(ProductListNext, FlagsInTheirRecognisedForms)
{
    ProductListReader reader;
    const Products products = ReadProducts(reader, Fixture("flags.xml"));
    ASSERT_EQ(products.error, "");
    // In line with the kind table: thirtparty counts as an empty tag and as a pair, thirdparty
    // only as an empty tag, and a blank before the slash makes the voucher tag unknown.
    const struct
    {
        std::string name;
        bool thirdParty, deliverynote, voucher, discount;
    } cases[] = {
        {"Voucher", false, false, true, false},    {"VoucherBlank", false, false, false, false},
        {"ThirtEmpty", true, false, false, false}, {"ThirtPair", true, false, false, false},
        {"ThirdEmpty", true, false, false, false}, {"ThirdPair", false, false, false, false},
        {"AllFour", true, true, true, true},       {"After", false, false, false, false},
    };
    // The equal count rules out further products that the search by name would not notice.
    ASSERT_EQ(products.list.size(), std::size(cases));
    for (const auto& c : cases) {
        const TProd* p = products.Named(c.name);
        ASSERT_NE(p, nullptr) << c.name;
        EXPECT_EQ(p->thirdParty, c.thirdParty) << c.name;
        EXPECT_EQ(p->deliverynote, c.deliverynote) << c.name;
        EXPECT_EQ(p->voucher, c.voucher) << c.name;
        EXPECT_EQ(p->discountSurcharge, c.discount) << c.name;
    }
    // Flags and prices in one item must not disturb each other.
    EXPECT_EQ(products.Named("AllFour")->Price(1), 100);
    EXPECT_EQ(products.Named("AllFour")->Price(2), 200);
    EXPECT_EQ(products.Named("After")->Price(1), 5);
}

TEST(ProductListNext, PricesAreForTheQuantityRoundedHalfToEven)
{
    ProductListReader reader;
    const Products products = ReadProducts(reader, Fixture("qnt.xml"));
    ASSERT_EQ(products.error, "");
    // One row per price slot, so a product may appear several times. Both halves expect 150
    // because rounding half to even takes 149.5 up and 150.5 down to the same even number.
    const struct
    {
        std::string name;
        int slot;
        std::int32_t price;
    } cases[] = {
        {"Half down", 1, 150}, {"Half up", 1, 150},     {"Zero", 1, 299},         {"Zero", 2, 7},
        {"Qnt last", 2, 500},  {"Carried slots", 7, 2}, {"Carried slots", 8, -2}, {"Carried slots", 1, 0},
    };
    for (const auto& c : cases) {
        const TProd* p = products.Named(c.name);
        ASSERT_NE(p, nullptr) << c.name;
        EXPECT_EQ(p->Price(c.slot), c.price) << c.name << " price" << c.slot;
        // Once the prices have been divided by it, the product's quantity is 1, whatever the file
        // gave.
        EXPECT_EQ(p->quantity, 1.0) << c.name;
    }
}

TEST(ProductListRead, DropsLaterItemsOfTheSameName)
{
    ProductListReader reader;
    const Products products = ReadProducts(reader, Fixture("duplicates.xml"));
    ASSERT_EQ(products.error, "");
    // Names are compared exactly, so "Brot" and "brot" both stay, and the two empty names belong
    // to items that have none.
    EXPECT_EQ(Names(products), (std::vector<std::string>{"Brot", "brot", "", "Milch", "Salz & Pfeffer", ""}));
    // The dropped Brot has a unit and a price2 of its own. The values here show that the first
    // item stays as it was and nothing is merged into it.
    EXPECT_EQ(products.Named("Brot")->Price(2), 300);
    EXPECT_EQ(products.Named("Brot")->unit, "");
    EXPECT_EQ(products.Named("Salz & Pfeffer")->Price(1), 199);
    // Nameless items keep their own prices; the one before Milch does not drop Milch.
    EXPECT_EQ(products.list[2]->Price(1), 1);
    EXPECT_EQ(products.list[5]->Price(1), 7);
}

TEST(ProductListRead, UnclosedDuplicateTakesTheUnclosedEntriesAfterIt)
{
    // An element never closed has the end -1 and an empty text. A dropped item takes the
    // entries after it up to the first whose end lies after its own, so an unclosed item
    // takes the unclosed entries that follow it, and stops at the first closed one.
    const TempDir dir;
    // In the last row the second item and its name both end at -1 and are dropped, while the
    // voucher ends at 48, which is later than -1, and stays although it stood inside them.
    const struct
    {
        std::string text;
        std::vector<EntryView> entries; // those left after the duplicate removal
    } cases[] = {
        // offsets:   0         10        20        30        40
        {"<item><name></name></item><item><name>", {{"item", 6, 26, 1}, {"name", 12, 19, 2}}},
        // Nested: the inner item's unclosed name is empty like the outer item's name.
        {"<item><name></name><item><name>", {{"item", 6, -1, 1}, {"name", 12, 19, 2}}},
        {"<item><name></name></item><item><name><voucher/>",
         {{"item", 6, 26, 1}, {"name", 12, 19, 2}, {"voucher", 48, 48, 3}}},
    };
    for (const auto& c : cases) {
        ProductListReader reader;
        ASSERT_TRUE(reader.ProductListRead(dir.Write("unclosed.xml", c.text))) << c.text;
        EXPECT_EQ(Entries(reader), c.entries) << c.text;
        // Also holds the plain reading to these hand-made cases, so the two implementations cannot
        // agree on a wrong rule unnoticed.
        ExpectSameAsPlain(reader, c.text);
    }
}

TEST(ProductListRead, RemovedEntriesLeaveTheListAtRewind)
{
    ProductListReader reader;
    ASSERT_TRUE(reader.ProductListRead(Fixture("duplicates.xml")));
    // Taken before the rewind, while the size still includes the removed entries.
    const std::size_t before = reader.Elements().Size();
    std::size_t removed = 0;
    for (std::size_t i = 0; i < before; ++i)
        removed += reader.Elements().Removed(i) ? 1U : 0U;
    EXPECT_EQ(removed, 7U); // second Brot: item, name, unit, price2; second Salz: item, name, price1

    reader.ProductListRewind();
    EXPECT_EQ(reader.Elements().Size(), before - removed);
    // A second round gives the same products.
    std::size_t count = 0;
    // Counts up in the first round and down in the second, so 0 is left only if both give the same
    // number. A longer second round would wrap around to a huge value and fail too.
    for (auto next = reader.ProductListNext(); next && next.value(); next = reader.ProductListNext())
        ++count;
    reader.ProductListRewind();
    for (auto next = reader.ProductListNext(); next && next.value(); next = reader.ProductListNext())
        --count;
    EXPECT_EQ(count, 0U);
}

// The tag with an attribute is not recognised, so no item entry exists from which a product could
// be built, and the elements inside it are not given to another product.
TEST(ProductListNext, ItemWithAnAttributeGivesNoProduct)
{
    ProductListReader reader;
    const Products products = ReadProducts(reader, Fixture("attribute.xml"));
    ASSERT_EQ(products.error, "");
    EXPECT_EQ(Names(products), std::vector<std::string>{"Real"});
}

TEST(ProductListNext, TextsAsWrittenWithEntitiesDecodedInNameAndUnit)
{
    const TempDir dir;
    // Covers what is kept and what is decoded: blanks around a name stay, a number may have a
    // leading blank, numeric references such as "&#252;" stay as written, and decoding runs once,
    // so "&amp;amp;" becomes "&amp;" and not "&". The byte 0x80 passes unchanged.
    const auto file = dir.Write(
        "texts.xml", "<itemList><item><name> Brot </name><unit>&lt;St&#252;ck&gt; &amp;c</unit>"
                     "<price1> 42</price1></item><item><name>Fish &amp;amp; Chips &apos;n&quot;</name>"
                     "</item><item><name>\x80 5 Gutschein</name></item></itemList>");
    ProductListReader reader;
    const Products products = ReadProducts(reader, file);
    ASSERT_EQ(products.error, "");
    ASSERT_EQ(products.list.size(), 3U);
    EXPECT_EQ(products.list[0]->name, " Brot ");
    EXPECT_EQ(products.list[0]->unit, "<St&#252;ck> &c");
    EXPECT_EQ(products.list[0]->Price(1), 42);
    EXPECT_EQ(products.list[1]->name, "Fish &amp; Chips 'n\"");
    EXPECT_EQ(products.list[2]->name, "\x80 5 Gutschein");
}

TEST(ProductListNext, NonNumbersStopWithTheFileItemAndElement)
{
    ProductListReader reader;
    // The item number in the message counts from 1, and the product built before the broken one is
    // still delivered.
    const Products products = ReadProducts(reader, Fixture("bad_price.xml"));
    EXPECT_EQ(Names(products), std::vector<std::string>{"Gut"});
    EXPECT_EQ(products.error,
              "Product list \"" + Fixture("bad_price.xml").string() +
                  "\", item 2 ('Kaputt'), element price2: '12a' is not a valid integer value");
    // Asked again, the reader goes on after the broken item.
    const auto next = reader.ProductListNext();
    ASSERT_TRUE(next);
    ASSERT_TRUE(next.value());
    EXPECT_EQ(next.value()->name, "Danach");

    const TempDir dir;
    // Messages name the item even when its name follows the bad element, and leave the brackets
    // out when it has none. The bytes F6 and DF of a name come out as UTF-8. Some literals are
    // split after a hex escape because a following "e" or "b" would be read as one more hex digit.
    // With quantity 1e-9 a price of 100 becomes 1e11, more than 32 bits hold.
    const struct
    {
        std::string item;
        std::string message;
    } cases[] = {
        {"<item><price3></price3><name>Leer</name></item>",
         "item 1 ('Leer'), element price3: '' is not a valid integer value"},
        {"<item><price1>1.5</price1></item>", "item 1, element price1: '1.5' is not a valid integer value"},
        {"<item><price1>99999999999</price1></item>",
         "item 1, element price1: '99999999999' is not a valid integer value"},
        {"<item><name>Gr\xF6\xDF"
         "e</name><qnt>2,5</qnt></item>",
         "item 1 ('Gr\xC3\xB6\xC3\x9F"
         "e'),"
         " element qnt: '2,5' is not a valid number"},
        {"<item><qnt>1e-9</qnt><price1>100</price1></item>",
         "item 1, element qnt: price1 divided by the quantity 1E-9 is too large"},
        // Names and units go into the journal, which cannot hold control characters; they
        // are shown escaped, not sent to the terminal.
        {"<item><name>Laugen\x1B"
         "brezel</name><price1>89</price1></item>",
         "item 1 ('Laugen\\x1Bbrezel'), element name: 'Laugen\\x1Bbrezel' holds a control character, which "
         "the journal cannot keep; use printable characters only"},
        {"<item><name>Brezel</name><unit>St\tk</unit></item>",
         "item 1 ('Brezel'), element unit: 'St\\x09k' holds a control character, which the journal cannot "
         "keep; use printable characters only"},
        {"<item><name>Entf\x7F</name></item>",
         "item 1 ('Entf\\x7F'), element name: 'Entf\\x7F' holds a control character, which the journal "
         "cannot keep; use printable characters only"},
    };
    // The same reader serves all rows, so each read must start its item count afresh for "item 1"
    // to be right every time.
    for (const auto& c : cases) {
        const auto file = dir.Write("bad.xml", c.item);
        const Products bad = ReadProducts(reader, file);
        EXPECT_TRUE(bad.list.empty()) << c.item;
        EXPECT_EQ(bad.error, "Product list \"" + file.string() + "\", " + c.message);
    }
}

TEST(ProductListNext, LastItemWithoutNameIsListedWithAnEmptyName)
{
    const TempDir dir;
    // The last item is closed neither by its own tag nor by the end of the list, yet its closed
    // price counts and a product is built.
    const auto file =
        dir.Write("last.xml", "<itemList><item><name>A</name></item><item><price1>3</price1></item>"
                              "<item><price1>4</price1>");
    ProductListReader reader;
    const Products products = ReadProducts(reader, file);
    ASSERT_EQ(products.error, "");
    EXPECT_EQ(Names(products), (std::vector<std::string>{"A", "", ""}));
    EXPECT_EQ(products.list[2]->Price(1), 4);
}

// Files no editor of ours wrote: read to the end without reading past it, and what is
// built from them is bounded by what they hold.
TEST(ProductListRead, MalformedFilesAreReadSafely)
{
    const TempDir dir;
    std::mt19937 random(7);
    // As long as one piece of the reader's input, filled with every kind of byte including zeros.
    std::string garbage(256 * 1024, '\0');
    for (char& c : garbage)
        c = static_cast<char>(random() & 0xFF);
    std::string tagSoup;
    const char* pieces[] = {"<item>", "</item>", "<name>", "</name>", "<price1>",
                            "12",     "<",       ">",      "&amp;",   "&"};
    // Uses the generator's numbers directly; their sequence is fixed by the C++ standard, so the
    // soup is the same with every library.
    for (int i = 0; i < 20000; ++i)
        tagSoup += pieces[random() % std::size(pieces)];
    // A name of 1 MiB, which stretches over several pieces of 256 KiB.
    const std::string hugeName(1 << 20, 'N');
    const struct
    {
        const char* name;
        std::string bytes;
        std::vector<std::string> products;
        std::string error; // the end of the message; empty when none
        // Set where the result depends on random or odd input; then only the number of products is
        // checked.
        bool anyOutcome = false;
    } cases[] = {
        {"0-byte file", "", {}, ""},
        {"only a header", "<?xml version=\"1.0\"?><itemList>", {}, ""},
        // The text of an element counts once the element is closed.
        {"unclosed name", "<itemList><item><name>Milch", {""}, ""},
        {"unclosed price",
         "<itemList><item><name>Milch</name><price1>12",
         {},
         "item 1 ('Milch'), element price1: '' is not a valid integer value"},
        {"tag cut inside", "<itemList><item><name>Milch</name></it", {"Milch"}, ""},
        {"huge name", "<item><name>" + hugeName + "</name></item>", {hugeName}, ""},
        {"lone brackets", "<<<>>><item<name>>A</name>", {}, "", true},
        {"binary garbage", garbage, {}, "", true},
        {"tag soup", tagSoup, {}, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProductListReader reader;
        const auto file = dir.Write("list.xml", c.bytes);
        const Products products = ReadProducts(reader, file);
        // An item tag has 6 bytes, so the 256 KiB of garbage can give at most 43690 products.
        if (c.anyOutcome) {
            // Every product stands for at least one item tag of the file.
            EXPECT_LE(products.list.size(), c.bytes.size() / 6);
            continue;
        }
        EXPECT_EQ(Names(products), c.products);
        if (c.error.empty())
            EXPECT_EQ(products.error, "");
        else
            EXPECT_EQ(products.error, "Product list \"" + file.string() + "\", " + c.error);
    }
}

TEST(ProductListRead, FailureLeavesNoCurrentFile)
{
    ProductListReader reader;
    // A successful read comes first, so that the failing one has a file and elements to give up.
    ASSERT_TRUE(reader.ProductListRead(Fixture("flags.xml")));
    EXPECT_TRUE(reader.HasCurrentFile());
    EXPECT_EQ(reader.CurrentFile(), Fixture("flags.xml"));

    const auto missing = Fixture("missing.xml");
    const Status read = reader.ProductListRead(missing);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(),
              "Cannot open the product list \"" + missing.string() + "\": No such file or directory");
    EXPECT_FALSE(reader.HasCurrentFile());
    EXPECT_EQ(reader.Elements().Size(), 0U);
    // With an empty list the reader reports the end and not an error, even without a rewind.
    const auto next = reader.ProductListNext();
    ASSERT_TRUE(next);
    EXPECT_EQ(next.value(), nullptr);

    // An empty name gives the fixture folder itself, which exists but cannot be read as a file.
    const Status folder = reader.ProductListRead(Fixture(""));
    ASSERT_FALSE(folder);
    EXPECT_NE(folder.error().find("Is a directory"), std::string::npos) << folder.error();
}

TEST(ProductListNext, TextOfAClosedFileIsAnError)
{
    ProductListReader reader;
    ASSERT_TRUE(reader.ProductListRead(Fixture("flags.xml")));
    // Closing keeps the recorded elements but not their texts, which are fetched from the file
    // when a product is built. The next call therefore fails instead of reporting the end, as it
    // does after a failed read.
    reader.CloseCurrentFile();
    reader.ProductListRewind();
    const auto next = reader.ProductListNext();
    ASSERT_FALSE(next);
    EXPECT_NE(next.error().find("No product list file is open"), std::string::npos) << next.error();
}

} // namespace
} // namespace kasse
