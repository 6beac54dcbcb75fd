#pragma once

// The seam between booking and the item list of the coming transaction: every booked
// or cancelled line is handed here, which also adds its amounts into the containers.

#include "containers.h"
#include "core/result.h"
#include "prod.h"

#include <string_view>

namespace kasse {

struct ItemData
{
    double quantity = 1.0;       // as booked
    char decimalSeparator = ','; // the workstation's, for the quantity in messages
    // Views of the booked record's texts (Windows-1252), which outlive the call.
    std::string_view unit;
    std::string_view name;
    ContainerAmounts amounts; // containers 1-6, agency total, delivery-note total
    bool exclusive = false;
    bool voucher = false;
    bool discountSurcharge = false;
};

class ItemEncoder
{
public:
    virtual ~ItemEncoder() = default;
    // Refuses an item the record or the coming transaction request could not carry, given
    // the containers as they are before it; called before anything of it is written.
    [[nodiscard]] virtual Status CheckItem(const ItemData& item,
                                           const ContainerAccumulators& containers) const = 0;
    // Appends the item's record and adds its amounts. Refused, with nothing of the item
    // written or added, for an item CheckItem refuses.
    [[nodiscard]] virtual Status EncodeItem(const ItemData& item, ContainerAccumulators& containers) = 0;
    // Empties the item list; always together with the accumulators.
    virtual void Reset() = 0;
};

} // namespace kasse
