#pragma once

// The fixed-width layouts of receipt lines.

#include "containers.h"
#include "core/bytes.h"

#include <string_view>

namespace kasse {

inline constexpr std::size_t kReceiptLineWidth = 42;
// Wide enough for "A  19.00%" whole; the summary heading uses it too.
inline constexpr std::size_t kSummaryLabelWidth = 9;
inline constexpr std::size_t kSummaryColumnWidth = 9;

// Left text in 24 columns, a blank, letters in 7, amount ending in column 41, column 42 blank.
Cp1252 FormatReceiptLine(std::string_view left, std::string_view letters, std::string_view amount);

// Label, then three columns cut or filled to 9, a blank between each (the heading).
Cp1252 FormatSummaryLine(std::string_view label, std::string_view column2, std::string_view column3,
                         std::string_view column4);

// The same layout for money texts, which are filled to 9 but never cut: a longer amount
// pushes the columns after it to the right, one blank between.
Cp1252 FormatSummaryAmounts(std::string_view label, std::string_view gross, std::string_view net,
                            std::string_view vat);

// "A  19.00%  11,90€  10,00€   1,90€" for container k = 1..6; empty when it has no turnover.
Cp1252 FormatVatLine(const ContainerAccumulators& containers, int k, bool exclusive);

} // namespace kasse
