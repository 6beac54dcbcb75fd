#pragma once

// Money as the sale holds it: whole cents, rounded half away from zero, the limit of any
// amount and the receipt's money text. Pure functions without state; the forms the
// module's elements carry are protocol's (packed_decimal.h).

#include "bytes.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

namespace kasse {

// Integral value nearest to x, halves away from zero. The only rounding rule for money.
long double RoundHalfAway(long double x);

// RoundHalfAway as whole cents; none when the value does not fit a signed 64-bit integer
// (or is not finite).
std::optional<std::int64_t> RoundToCents(long double x);

// The most any amount of a sale may reach, in cents, either sign: a line, a container's
// turnover, negative turnover, VAT and agency total, the sum. 15 digits is what the module's
// totals count before they overflow, and container sums held as doubles stay exact far above.
inline constexpr std::int64_t kAmountLimitCents = 999'999'999'999'999;

// Whether a rounded or unrounded amount in cents stays within kAmountLimitCents.
inline bool WithinAmountLimit(long double cents)
{
    // Rounded half away from zero, x stays within the limit exactly when |x| is below the
    // limit and a half; NaN compares false. Checked for every container at every booking,
    // so without rounding and in line.
    return std::fabs(cents) < static_cast<long double>(kAmountLimitCents) + 0.5L;
}
// The limit as messages name it: "9999999999999,99€".
Cp1252 AmountLimitText();

// Money text: sign position, at least one euro digit, "," and two cent digits, euro sign.
// 150 gives " 1,50\x80", -5 gives "-0,05\x80".
Cp1252 FormatCents(std::int64_t cents);

} // namespace kasse
