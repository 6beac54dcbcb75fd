/*
 * Sums the amounts of an open sale per container and turns the configured rate texts into
 * fractions for that. Reset copies the rates in, AddLine then passes the amounts of each booked or
 * cancelled line to Add, and CheckLimits and Total read the sums back. Sums stay unrounded doubles
 * in cents, and Total rounds once at the end, so small fractions are not lost line by line.
 */
#include "containers.h"

#include "core/amounts.h"
#include "core/message_texts.h"

#include <cmath>

namespace kasse {

std::string VatRateText(double rate)
{
    // Hundredths of a percent, at least three digits so that 0.5 % reads "0.50".
    std::string text = std::to_string(static_cast<long long>(std::nearbyint(rate * 10000.0)));
    while (text.size() < 3)
        text.insert(text.begin(), '0');
    text.insert(text.size() - 2, 1, '.');
    return text;
}

VatRates::VatRates() : m_texts{"1900", "0700", "1900", "0000", "1070", "0550"} {}

bool IsRateText(std::string_view text)
{
    bool digits = text.size() == 4;
    for (const char c : text)
        digits = digits && c >= '0' && c <= '9';
    return digits;
}

Status VatRates::SetText(int k, std::string_view text)
{
    if (k < 1 || k > kVatContainers)
        return Status::Failure("VAT container " + std::to_string(k) + " does not exist");
    if (!IsRateText(text))
        return Status::Failure("'" + std::string(text) +
                               "' is not a VAT rate: four digits in hundredths of a percent, such as 1900");
    m_texts.at(static_cast<std::size_t>(k - 1)) = std::string(text);
    return {};
}

double VatRates::Fraction(int k) const
{
    // stoi cannot fail here: the constructor and SetText store nothing but four digits. "0700" is
    // read as decimal and gives 0.07.
    return std::stoi(Text(k)) / 10000.0;
}

void ContainerAccumulators::Reset(const VatRates& rates)
{
    m_containers = {};
    // The rates are copied, so a rate changed during a sale has no effect on these sums until the
    // next Reset.
    for (int k = 1; k <= kVatContainers; ++k)
        m_containers[static_cast<std::size_t>(k - 1)].rate = rates.Fraction(k);
}

void ContainerAccumulators::Add(int k, std::int64_t amount, bool exclusive, bool agency, int moduleGeneration)
{
    if (k < 1 || k > kPriceSlots)
        return;
    Container& c = m_containers[static_cast<std::size_t>(k - 1)];
    const auto x = static_cast<double>(amount);
    // An exclusive amount has the tax added: 1000 at 0.19 gives 190. An inclusive one already
    // contains it: 1190 x (1 - 1/1.19) also gives 190.
    if (c.rate != 0.0)
        c.vat += exclusive ? x * c.rate : x * (1.0 - 1.0 / (c.rate + 1.0));
    c.turnover += x;
    // Negative amounts count twice, signed in turnover and as a magnitude here: -500 lowers
    // turnover by 500 and raises turnoverNeg by 500.
    if (x < 0)
        c.turnoverNeg += -x;
    if (agency) {
        c.turnoverThirdParty += x;
        if (moduleGeneration > 1)
            c.hasThirdParty = true;
    }
}

bool IsAgencyLine(const ContainerAmounts& amounts)
{
    const auto& agencyTotal = amounts[kAgencyContainer - 1];
    return agencyTotal.has_value() && *agencyTotal != 0;
}

void ContainerAccumulators::AddLine(const ContainerAmounts& amounts, bool exclusive, int moduleGeneration)
{
    // Decided once for the whole line, so that an agency total in slot 7 marks the amounts in the
    // other slots as third-party turnover too.
    const bool agency = IsAgencyLine(amounts);
    for (int k = 1; k <= kPriceSlots; ++k) {
        const auto& amount = amounts[static_cast<std::size_t>(k - 1)];
        if (amount && *amount != 0)
            Add(k, *amount, exclusive, agency, moduleGeneration);
    }
}

Status ContainerAccumulators::CheckLimits() const
{
    long double total = 0.0L;
    for (int k = 1; k <= kPriceSlots; ++k) {
        const Container& c = Read(k);
        // Slots 7 and 8 are totals carried beside the VAT containers and stay out of the sum. It
        // needs its own check below: two containers of 600000000000000 cents pass alone, but
        // together have 16 digits.
        if (k <= kVatContainers)
            total += c.turnover;
        if (WithinAmountLimit(c.turnover) && WithinAmountLimit(c.turnoverNeg) && WithinAmountLimit(c.vat) &&
            WithinAmountLimit(c.turnoverThirdParty))
            continue;
        const std::string which = k <= kVatContainers ? "VAT container " + std::string(1, ContainerLetter(k))
                                  : k == kAgencyContainer ? "the agency total"
                                                          : "the delivery-note total";
        return Status::Failure("The amounts of " + which + " would exceed " + AmountLimitText() +
                                   ", the most a sale can carry (15 digits of cents).",
                               {msg::kSaleSumsTooLarge, {AmountLimitText()}});
    }
    if (!WithinAmountLimit(total))
        return Status::Failure("The sum of the sale would exceed " + AmountLimitText() +
                                   ", the most a sale can carry (15 digits of cents).",
                               {msg::kSaleSumsTooLarge, {AmountLimitText()}});
    return {};
}

std::int64_t ContainerAccumulators::Total() const
{
    long double sum = 0.0L;
    for (int k = 1; k <= kVatContainers; ++k)
        sum += Read(k).turnover;
    return RoundToCents(sum).value_or(0);
}

} // namespace kasse
