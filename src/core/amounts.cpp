#include "amounts.h"

#include <cmath>

namespace kasse {

long double RoundHalfAway(long double x)
{
    const long double whole = std::trunc(x);
    return whole + std::trunc((x - whole) * 2.0L);
}

std::optional<std::int64_t> RoundToCents(long double x)
{
    const long double r = RoundHalfAway(x);
    // 2^63 is exact in long double; anything at or beyond it does not fit.
    constexpr long double kLimit = 9223372036854775808.0L;
    if (!std::isfinite(r) || r >= kLimit || r < -kLimit)
        return std::nullopt;
    return static_cast<std::int64_t>(r);
}

bool WithinAmountLimit(long double cents)
{
    // Rounded half away from zero, x stays within the limit exactly when |x| is below the
    // limit and a half; NaN compares false. Checked at every booking, so without rounding.
    return std::fabs(cents) < static_cast<long double>(kAmountLimitCents) + 0.5L;
}

Cp1252 AmountLimitText()
{
    return FormatCents(kAmountLimitCents).substr(1);
}

Cp1252 FormatCents(std::int64_t cents)
{
    std::string text = std::to_string(cents);
    if (cents >= 0)
        text.insert(text.begin(), ' ');
    while (text.size() < 4)
        text.insert(1, 1, '0');
    text.insert(text.size() - 2, 1, ',');
    text.push_back(kEuroSign);
    return text;
}

} // namespace kasse
