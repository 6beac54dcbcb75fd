#pragma once

// The length of a sale's TRANSACTION command counted without building it: a fixed part
// from the sale's shape (header, Lc, Le, date, time, operator, digest, currency and the
// markers the settings decide) and what each container adds from its sums. It counts the
// elements TransactionRequest builds, one by one, so that every booking can be checked
// against the command's 256 bytes with a few additions.

#include "sale/containers.h"
#include "transaction_request.h"

#include <array>
#include <cstddef>

namespace kasse {

// What the length depends on besides the containers.
struct RequestShape
{
    std::size_t dateBytes = 4;     // packed "yyyyMMdd"
    std::size_t timeBytes = 2;     // packed "hhmm"
    std::size_t operatorIdent = 0; // characters of the normalised operator; 0 leaves it out
    bool exclusive = false;
    bool training = false;
    int moduleGeneration = 0;

    bool operator==(const RequestShape&) const = default;
};

RequestShape ShapeOf(const SaleSettings& settings);

// Header, Lc, Le and the elements that stand whatever the containers hold.
std::size_t FixedRequestLength(const RequestShape& shape);

// What container k (1-8) adds: VAT containers their element E1-E6; for generation 1 the
// agency and delivery-note totals their elements E7 and E8, for a later generation the
// delivery-note container the marker D7. 0 when it adds nothing.
std::size_t ContainerRequestLength(int k, const Container& c, int moduleGeneration);

// The whole command.
std::size_t RequestLength(const ContainerAccumulators& containers, const RequestShape& shape);

// The request's length kept through a sale: the fixed part once per shape, and what each
// container adds, updated by the booking that changes the container.
class RequestLengthTally
{
public:
    // Every container empty.
    void Reset();
    // The length the request would have if the containers in `changed` (by number, 1-8)
    // were as in `after`, the others as kept.
    std::size_t LengthWith(const ContainerAccumulators& after, const std::array<bool, kPriceSlots>& changed,
                           const RequestShape& shape) const;
    // Keeps what the changed containers now add.
    void Update(const ContainerAccumulators& now, const std::array<bool, kPriceSlots>& changed,
                int moduleGeneration);

private:
    // What container k adds, its rate's packed digits counted once.
    std::size_t Adds(int k, const Container& c, int moduleGeneration) const;

    std::array<std::size_t, kPriceSlots> m_adds{};
    int m_generation = 0; // of m_adds
    mutable std::array<double, kVatContainers> m_rate{};
    mutable std::array<std::size_t, kVatContainers> m_rateBytes{};
    mutable std::array<bool, kVatContainers> m_rateKnown{};
    mutable RequestShape m_fixedShape;
    mutable std::size_t m_fixed = 0;
    mutable bool m_fixedKnown = false;
};

} // namespace kasse
