// Writes a product list of many products in the form the register saves, for the load
// benchmark: names built from a shop's vocabulary with an article number, a few units,
// prices in one or two VAT containers, some flags and about 1 % repeated names.
//
//   kasse-bench-gen-products FILE [COUNT] [SEED]

#include "products/product_list_writer.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

// The names are Latin-1 bytes. A hex escape takes in every hex digit after it, so "Fischst\xE4"
// has to end its literal before "bchen", or the b and c would join the escape. The ü of "Stück" in
// kSizes is split for the same reason.
constexpr std::array kKinds{
    "Vollkornbrot",
    "Br\xF6tchen",
    "Apfelsaft",
    "Vollmilch",
    "Joghurt",
    "Gouda",
    "Salami",
    "Kaffee",
    "Schokolade",
    "Spaghetti",
    "Tomaten",
    "\xC4pfel",
    "Kartoffeln",
    "Mineralwasser",
    "Orangensaft",
    "K\xE4sekuchen",
    "Butter",
    "Honig",
    "Marmelade",
    "M\xFCsli",
    "Reis",
    "Zahnpasta",
    "Sp\xFClmittel",
    "Waschmittel",
    "Tee",
    "Bier Pils",
    "Rotwein",
    "Wei\xDFwein",
    "Leberwurst",
    "Fischst\xE4"
    "bchen",
    "Pizza",
    "Eis",
    "Mehl",
    "Zucker",
    "Senf",
};
// Each non-empty entry ends in its own space, so the name is joined without a separator and the
// empty one leaves no gap.
constexpr std::array kAttributes{"",       "Bio ",      "Klassik ",  "fein ",
                                 "extra ", "regional ", "Vollkorn ", "light "};
constexpr std::array kSizes{"100 g",
                            "250 g",
                            "500 g",
                            "1 kg",
                            "0,5 l",
                            "1 l",
                            "0,75 l",
                            "6er",
                            "10 St\xFC"
                            "ck"};
// Repeats are weights: "Stk" comes up in 3 of 7 draws, no unit in 1 of 7.
constexpr std::array kUnits{"Stk", "Stk", "Stk", "kg", "Fl", "Pck", ""};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [COUNT] [SEED]\n", argv[0]);
        return 2;
    }
    const long count = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 100000;
    // A fixed default seed lets runs of the same build produce the same list.
    const unsigned long seed = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 20240611UL;
    std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
    // The distribution includes both ends, hence size - 1; size must not be 0, as it would wrap.
    const auto pick = [&](std::size_t size) {
        return std::uniform_int_distribution<std::size_t>(0, size - 1)(random);
    };
    const auto chance = [&](int percent) {
        return std::uniform_int_distribution<int>(0, 99)(random) < percent;
    };

    kasse::ProductEntries entries;
    entries.reserve(static_cast<std::size_t>(count));
    for (long i = 0; i < count; ++i) {
        auto prod = std::make_unique<kasse::TProd>();
        // About one name in a hundred repeats an earlier one, as hand-kept lists do.
        if (i > 0 && chance(1)) {
            // The name copied may itself be a repeat; the other fields are still drawn anew.
            prod->name = entries[pick(entries.size())]->name;
        } else {
            // The index keeps fresh names distinct: i = 42 ends in "Art. 100042".
            prod->name = std::string(kAttributes[pick(kAttributes.size())]) + kKinds[pick(kKinds.size())] +
                         " " + kSizes[pick(kSizes.size())] + " Art. " + std::to_string(100000 + i);
        }
        prod->unit = kUnits[pick(kUnits.size())];
        // Container 2 gets 70 %, container 1 gets 80 % of the rest (24 %), and the last 6 % spread
        // evenly over 1 to 6. In all that is 71 % for 2, 25 % for 1 and 1 % each for 3 to 6.
        const int container = chance(70) ? 2 : (chance(80) ? 1 : static_cast<int>(pick(6)) + 1);
        prod->SetPrice(container, std::uniform_int_distribution<std::int32_t>(19, 4999)(random));
        // The second price goes to a container other than the first, so it never overwrites it.
        if (chance(5))
            prod->SetPrice(container == 1 ? 2 : 1,
                           std::uniform_int_distribution<std::int32_t>(50, 500)(random));
        prod->voucher = chance(1);
        prod->thirdParty = chance(1);
        prod->deliverynote = chance(1);
        if (chance(1)) {
            prod->discountSurcharge = true;
            // Only the first container's price changes sign, 1250 to -1250; a second price stays
            // positive.
            prod->SetPrice(container, -prod->Price(container));
        }
        if (const kasse::Status added = entries.Append(*prod); !added) {
            std::fprintf(stderr, "%s\n", added.error().c_str());
            return 1;
        }
    }
    // Written only after every entry was accepted, so a refused one leaves FILE untouched.
    const kasse::Status written = kasse::ProductListWrite(argv[1], entries);
    if (!written) {
        std::fprintf(stderr, "%s\n", written.error().c_str());
        return 1;
    }
    return 0;
}
