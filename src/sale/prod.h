#pragma once

// One product of a product list, and equally one line booked on a receipt.

#include "core/bytes.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kasse {

inline constexpr int kPriceSlots = 8; // containers 1-6 book; 7 and 8 are carried along
inline constexpr int kVatContainers = 6;
inline constexpr int kAgencyContainer = 7;
inline constexpr int kDeliveryNoteContainer = 8;

// Amounts of one line per container 1..8; none where the line has nothing.
using ContainerAmounts = std::array<std::optional<std::int64_t>, kPriceSlots>;

// What a product is, however its texts are held: a TProd owns them, an entry of a
// product list views them in the list.
template <typename Text>
struct ProductFields
{
    Text name;
    Text unit;
    std::array<std::int32_t, kPriceSlots> price{}; // price[0] is container 1
    bool discountSurcharge = false;
    bool voucher = false;
    bool thirdParty = false;
    bool deliverynote = false;
    double quantity = 1.0;

    // Slot k = 1..8, as the containers are numbered.
    std::int32_t Price(int k) const { return price.at(static_cast<std::size_t>(k - 1)); }

    // Sum of the prices in containers 1-6.
    std::int64_t UnitPrice() const
    {
        std::int64_t sum = 0;
        for (int k = 1; k <= kVatContainers; ++k)
            sum += Price(k);
        return sum;
    }
};

class TProd : public ProductFields<Cp1252>
{
public:
    void SetPrice(int k, std::int32_t cents) { price.at(static_cast<std::size_t>(k - 1)) = cents; }

    std::unique_ptr<TProd> Clone() const { return std::make_unique<TProd>(*this); }

    // " AB " for prices in containers 1 and 2.
    std::string VatLetters() const;

    // Amount of container k for quantity q, rounded per container; none when q x price is 0
    // (a product that rounds to 0 gives 0, which the item encoder skips). Containers 7 and 8
    // hold the agency and delivery-note totals. Empty as well when the amount does not fit
    // 64 bits; callers check AmountsFit first.
    std::optional<std::int64_t> ContainerAmount(int k, double q) const;
    kasse::ContainerAmounts AmountsFor(double q) const;

    // Whether every amount of the line for quantity q (each container, the agency and
    // delivery-note totals, the receipt's line amount) stays within kAmountLimitCents.
    bool AmountsFit(double q) const;

    // Turns the line into a discount (a > 0) or surcharge (a < 0) of a / 100 percent.
    // False, and the record unchanged, when a new price would not fit 32 bits.
    bool MakeDiscount(double a);
};

char ContainerLetter(int k);

} // namespace kasse
