#include "receipt_format.h"

#include "core/amounts.h"

#include <algorithm>
#include <string>

namespace kasse {

namespace {

std::string Fit(std::string_view text, std::size_t width)
{
    std::string out(text.substr(0, width));
    out.resize(width, ' ');
    return out;
}

// Filled to the width, never cut: an amount always shows whole with its euro sign.
std::string Pad(std::string_view text, std::size_t width)
{
    std::string out(text);
    if (out.size() < width)
        out.resize(width, ' ');
    return out;
}

} // namespace

Cp1252 FormatReceiptLine(std::string_view left, std::string_view letters, std::string_view amount)
{
    // Text (24 columns), a blank, the letters (7), the amount at the end: written into one
    // line of blanks, as every booking writes one or two.
    std::string line(kReceiptLineWidth, ' ');
    line.replace(0, std::min<std::size_t>(left.size(), 24), left.substr(0, 24));
    line.replace(25, std::min<std::size_t>(letters.size(), 7), letters.substr(0, 7));
    // The amount ends in column 41 and may run into the letters field; a longer one
    // than the line keeps its last 41 characters.
    if (amount.size() > kReceiptLineWidth - 1)
        amount = amount.substr(amount.size() - (kReceiptLineWidth - 1));
    line.replace(kReceiptLineWidth - 1 - amount.size(), amount.size(), amount);
    return line;
}

Cp1252 FormatSummaryLine(std::string_view label, std::string_view column2, std::string_view column3,
                         std::string_view column4)
{
    return Fit(label, kSummaryLabelWidth) + ' ' + Fit(column2, kSummaryColumnWidth) + ' ' +
           Fit(column3, kSummaryColumnWidth) + ' ' + Fit(column4, kSummaryColumnWidth);
}

Cp1252 FormatSummaryAmounts(std::string_view label, std::string_view gross, std::string_view net,
                            std::string_view vat)
{
    return Fit(label, kSummaryLabelWidth) + ' ' + Pad(gross, kSummaryColumnWidth) + ' ' +
           Pad(net, kSummaryColumnWidth) + ' ' + Pad(vat, kSummaryColumnWidth);
}

Cp1252 FormatVatLine(const ContainerAccumulators& containers, int k, bool exclusive)
{
    if (k < 1 || k > kVatContainers)
        return {};
    const Container& c = containers.Read(k);
    // Whole cents cancel exactly in a double, so a container booked and fully cancelled gives no
    // line.
    if (c.turnover == 0.0)
        return {};

    const std::string label = std::string(1, ContainerLetter(k)) + "  " + VatRateText(c.rate) + "%";

    // Turnover and VAT are rounded first and the third figure is derived from them, so the printed
    // net and VAT add up to the gross: 1190 and 190 give 1000.
    const std::int64_t turnover = RoundToCents(c.turnover).value_or(0);
    const std::int64_t vat = RoundToCents(c.vat).value_or(0);
    const std::int64_t gross = exclusive ? turnover + vat : turnover;
    const std::int64_t net = exclusive ? turnover : turnover - vat;
    return FormatSummaryAmounts(label, FormatCents(gross), FormatCents(net), FormatCents(vat));
}

} // namespace kasse
