#pragma once

// The eight container accumulators of an open sale: VAT containers 1-6, the agency
// total (7) and the delivery-note total (8).

#include "core/result.h"
#include "prod.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kasse {

// A container rate as text in percent with two decimals: 0.19 gives "19.00", 0 gives
// "0.00", 0.005 gives "0.50".
std::string VatRateText(double rate);

// A rate as the settings and the rate editor hold it: four digits, in hundredths of a
// percent ("1900" is 19 %).
bool IsRateText(std::string_view text);

// The six configured rates as four-digit texts in hundredths of a percent ("1900").
class VatRates
{
public:
    VatRates();

    // k = 1..6.
    const std::string& Text(int k) const { return m_texts.at(static_cast<std::size_t>(k - 1)); }
    // Accepts four digits (IsRateText); anything else is refused and the old rate stays.
    Status SetText(int k, std::string_view text);
    double Fraction(int k) const;

private:
    std::array<std::string, kVatContainers> m_texts;
};

// A line with an agency total (container amount 7) that is not 0.
bool IsAgencyLine(const ContainerAmounts& amounts);

struct Container
{
    double turnover = 0.0;
    double turnoverNeg = 0.0;
    double vat = 0.0;
    double rate = 0.0;
    double turnoverThirdParty = 0.0;
    bool hasThirdParty = false;
};

class ContainerAccumulators
{
public:
    ContainerAccumulators() = default;

    // Sums to zero; rates of 1-6 from the configured texts, 7 and 8 at 0.
    void Reset(const VatRates& rates);

    // Adds one non-zero container amount of a booked line.
    void Add(int k, std::int64_t amount, bool exclusive, bool agency, int moduleGeneration);
    // Adds every non-zero amount of one booked line; an agency line is one with an agency
    // total (container 7).
    void AddLine(const ContainerAmounts& amounts, bool exclusive, int moduleGeneration);

    // Fails, naming the container, when a sum has grown beyond kAmountLimitCents.
    Status CheckLimits() const;

    // k = 1..8.
    const Container& Read(int k) const { return m_containers.at(static_cast<std::size_t>(k - 1)); }

    // Rounded sum of the turnover of containers 1-6.
    std::int64_t Total() const;

private:
    std::array<Container, kPriceSlots> m_containers{};
};

} // namespace kasse
