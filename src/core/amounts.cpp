#include "amounts.h"

#include <cmath>

namespace kasse {

namespace {

// Below this, |x| rounds through a 64-bit integer exactly: the integer and every step
// below are exact in long double. Bookings round thousands of amounts a sale, and
// std::trunc on long double switches the x87 rounding mode twice per call.
constexpr long double kIntegerPath = 4611686018427387904.0L; // 2^62

// |x| rounded half away from zero, for 0 <= a < kIntegerPath.
std::int64_t RoundMagnitude(long double a)
{
    // The nearest integer in whatever rounding mode is in force, at most one away from a;
    // made the integer part of a, so that the fraction below is exact.
    std::int64_t whole = std::llrint(a);
    if (static_cast<long double>(whole) > a)
        --whole;
    if (a - static_cast<long double>(whole) >= 0.5L)
        ++whole;
    return whole;
}

long double RoundAnyHalfAway(long double x)
{
    const long double whole = std::trunc(x);
    return whole + std::trunc((x - whole) * 2.0L);
}

} // namespace

long double RoundHalfAway(long double x)
{
    // Zero comes out negative for a negative x, positive for -0, as the general formula gives it.
    if (std::fabs(x) < kIntegerPath) {
        const long double magnitude = static_cast<long double>(RoundMagnitude(std::fabs(x)));
        return x < 0 ? -magnitude : magnitude;
    }
    return RoundAnyHalfAway(x);
}

std::optional<std::int64_t> RoundToCents(long double x)
{
    if (const long double a = std::fabs(x); a < kIntegerPath) {
        const std::int64_t cents = RoundMagnitude(a);
        return x < 0 ? -cents : cents;
    }
    const long double r = RoundAnyHalfAway(x);
    // 2^63 is exact in long double; anything at or beyond it does not fit.
    constexpr long double kLimit = 9223372036854775808.0L;
    if (!std::isfinite(r) || r >= kLimit || r < -kLimit)
        return std::nullopt;
    return static_cast<std::int64_t>(r);
}

Cp1252 AmountLimitText()
{
    // Drops the blank that stands in the sign position of a positive amount.
    return FormatCents(kAmountLimitCents).substr(1);
}

Cp1252 FormatCents(std::int64_t cents)
{
    std::string text = std::to_string(cents);
    if (cents >= 0)
        text.insert(text.begin(), ' ');
    // Four characters are the sign position and three digits. Zeros go in behind the sign: -5
    // becomes "-05", then "-005", and the comma makes it "-0,05".
    while (text.size() < 4)
        text.insert(1, 1, '0');
    text.insert(text.size() - 2, 1, ',');
    text.push_back(kEuroSign);
    return text;
}

} // namespace kasse
