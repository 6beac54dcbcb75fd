/*
 * Turns unit prices and a quantity into the amounts of a line. The quantity is an argument, so a
 * cancellation can pass it negated while the record stays as booked. Callers ask AmountsFit first,
 * since ContainerAmount returns none for an overflow as well as for an empty container.
 */
#include "prod.h"

#include "core/amounts.h"

#include <cmath>
#include <cstdint>

namespace kasse {

char ContainerLetter(int k)
{
    return k >= 1 && k <= kVatContainers ? static_cast<char>('A' + k - 1) : ' ';
}

std::string TProd::VatLetters() const
{
    std::string letters = " ";
    for (int k = 1; k <= kVatContainers; ++k) {
        if (Price(k) != 0)
            letters.push_back(ContainerLetter(k));
    }
    letters.push_back(' ');
    return letters;
}

std::optional<std::int64_t> TProd::ContainerAmount(int k, double q) const
{
    if (k >= 1 && k <= kVatContainers) {
        const long double x = static_cast<long double>(q) * Price(k);
        if (x == 0.0L)
            return std::nullopt;
        return RoundToCents(x);
    }
    const bool flagged =
        (k == kAgencyContainer && thirdParty) || (k == kDeliveryNoteContainer && deliverynote);
    if (!flagged)
        return std::nullopt;
    // The total is rounded once: prices 1 and 1 at quantity 0.4 give 0 in both containers but 1
    // here.
    long double sum = 0.0L;
    for (int i = 1; i <= kVatContainers; ++i)
        sum += static_cast<long double>(q) * Price(i);
    return RoundToCents(sum);
}

ContainerAmounts TProd::AmountsFor(double q) const
{
    kasse::ContainerAmounts amounts;
    for (int k = 1; k <= kPriceSlots; ++k)
        amounts[static_cast<std::size_t>(k - 1)] = ContainerAmount(k, q);
    return amounts;
}

bool TProd::AmountsFit(double q) const
{
    if (!std::isfinite(q))
        return false;
    long double sum = 0.0L;
    for (int k = 1; k <= kVatContainers; ++k) {
        const long double x = static_cast<long double>(q) * Price(k);
        // Each container is tested alone, since opposite signs could hide a large amount in the
        // sum.
        if (!WithinAmountLimit(x))
            return false;
        sum += x;
    }
    return WithinAmountLimit(sum) && WithinAmountLimit(static_cast<long double>(UnitPrice()) * q);
}

bool TProd::MakeDiscount(double a)
{
    std::array<std::int32_t, kPriceSlots> scaled{};
    for (std::size_t i = 0; i < price.size(); ++i) {
        // For 10 percent, a is 1000: price 1190 at quantity 2 becomes -238. The quantity is then
        // part of the price, hence the 1 below.
        const auto cents = RoundToCents(static_cast<long double>(price[i]) * -0.0001L * quantity * a);
        if (!cents || *cents < INT32_MIN || *cents > INT32_MAX)
            return false;
        scaled[i] = static_cast<std::int32_t>(*cents);
    }
    price = scaled;
    quantity = 1.0;
    discountSurcharge = true;
    return true;
}

} // namespace kasse
