/*
 * Adds up the bytes each element of the sale's request would take, without encoding the amounts.
 * The fixed part comes from the shape, the rest from the container sums. RequestLength counts
 * everything afresh; RequestLengthTally keeps the share of each container, so LengthWith normally
 * recounts just those a line touches, and Update stores the new counts once the line is booked.
 * The counts must follow the element layout of TransactionRequest, or the length check would pass
 * or refuse wrongly.
 */
#include "request_length.h"

#include "core/amounts.h"
#include "core/digest.h"
#include "protocol/identifier.h"
#include "protocol/packed_decimal.h"

namespace kasse {

namespace {

constexpr std::size_t kHeader = 2; // an element's tag and length byte
// Header and Lc in front of the data, Le after it.
constexpr std::size_t kCommandFrame = TransactionRequest::kDataStart + 1;
constexpr std::size_t kCurrencyBytes = 2;
constexpr std::size_t kOperatorIdentMost = 16;

// Bytes of EncodeSignedBcd(cents): the digits of |cents| and the sign nibble, packed two
// to a byte.
std::size_t PackedCentsBytes(std::int64_t cents)
{
    // Negating in unsigned arithmetic also works for the smallest 64-bit value, which has no
    // positive counterpart. 1234 has 4 digits, with the sign 5 nibbles, so 4 / 2 + 1 = 3 bytes;
    // 123 takes 3 / 2 + 1 = 2.
    std::uint64_t magnitude =
        cents < 0 ? ~static_cast<std::uint64_t>(cents) + 1 : static_cast<std::uint64_t>(cents);
    std::size_t digits = 1;
    while (magnitude >= 10) {
        magnitude /= 10;
        ++digits;
    }
    return digits / 2 + 1;
}

std::size_t AmountElement(double value)
{
    return kHeader + PackedCentsBytes(RequestCents(value));
}

std::size_t RateBytes(double rate)
{
    return EncodeRateBcd(VatRateText(rate)).size();
}

std::size_t VatContainerLength(const Container& c, int moduleGeneration, std::size_t rateBytes)
{
    const std::int64_t turnover = RequestCents(c.turnover);
    const std::int64_t turnoverNeg = RequestCents(c.turnoverNeg);
    if (turnover == 0 && turnoverNeg == 0)
        return 0;
    // The turnover rounded once, for the test above and its element.
    const std::size_t turnoverElement = kHeader + PackedCentsBytes(turnover);
    // Outer header, turnover, VAT and rate: 1190 cents of turnover and 190 cents of VAT give 2 + 5
    // + 4 + 2 = 13 bytes plus the packed rate.
    std::size_t length = kHeader + turnoverElement + AmountElement(c.vat) + kHeader + rateBytes;
    if (turnoverNeg != 0)
        length += kHeader + PackedCentsBytes(turnoverNeg);
    if (moduleGeneration > 1 && c.hasThirdParty)
        length += AmountElement(c.turnoverThirdParty);
    return length;
}

// The agency and delivery-note containers: their totals for generation 1, the delivery
// note's marker after it.
std::size_t TotalLength(int k, const Container& c, int moduleGeneration)
{
    if (moduleGeneration == 1) {
        const std::int64_t total = RequestCents(c.turnover);
        return total == 0 ? 0 : kHeader + kHeader + PackedCentsBytes(total);
    }
    if (k == kDeliveryNoteContainer && moduleGeneration > 1 && (c.turnover != 0.0 || c.turnoverNeg != 0.0))
        return kHeader;
    return 0;
}

} // namespace

RequestShape ShapeOf(const SaleSettings& settings)
{
    RequestShape shape;
    shape.dateBytes = settings.dateText.size() / 2;
    shape.timeBytes = settings.timeText.size() / 2;
    shape.operatorIdent = NormalizeIdent(settings.operatorName).size();
    shape.exclusive = settings.exclusive;
    shape.training = settings.training;
    shape.moduleGeneration = settings.moduleGeneration;
    return shape;
}

std::size_t FixedRequestLength(const RequestShape& shape)
{
    // With a 4-byte date and a 2-byte time the elements take 6 + 4 + 22 + 4 = 36 bytes besides the
    // command frame.
    std::size_t length = kCommandFrame + kHeader + shape.dateBytes + kHeader + shape.timeBytes + kHeader +
                         kDigestLength + kHeader + kCurrencyBytes;
    if (shape.operatorIdent > 0)
        length += kHeader + std::min(shape.operatorIdent, kOperatorIdentMost);
    if (shape.exclusive)
        length += kHeader;
    if (shape.training)
        length += kHeader;
    return length;
}

std::size_t ContainerRequestLength(int k, const Container& c, int moduleGeneration)
{
    if (k < 1 || k > kPriceSlots)
        return 0;
    if (k > kVatContainers)
        return TotalLength(k, c, moduleGeneration);
    return VatContainerLength(c, moduleGeneration, RateBytes(c.rate));
}

std::size_t RequestLength(const ContainerAccumulators& containers, const RequestShape& shape)
{
    std::size_t length = FixedRequestLength(shape);
    for (int k = 1; k <= kPriceSlots; ++k)
        length += ContainerRequestLength(k, containers.Read(k), shape.moduleGeneration);
    return length;
}

void RequestLengthTally::Reset()
{
    // Zero is right for empty containers under every generation, so m_generation can stay. The
    // kept rates are compared by value before use and can stay too.
    m_adds = {};
}

std::size_t RequestLengthTally::Adds(int k, const Container& c, int moduleGeneration) const
{
    if (k > kVatContainers)
        return TotalLength(k, c, moduleGeneration);
    // A container's rate stays through the sale: its packed digits are counted once.
    const auto i = static_cast<std::size_t>(k - 1);
    // The flag is needed because m_rate starts at 0.0, which would match a rate of zero whose
    // bytes were never counted.
    if (!m_rateKnown[i] || m_rate[i] != c.rate) {
        m_rate[i] = c.rate;
        m_rateBytes[i] = RateBytes(c.rate);
        m_rateKnown[i] = true;
    }
    return VatContainerLength(c, moduleGeneration, m_rateBytes[i]);
}

std::size_t RequestLengthTally::LengthWith(const ContainerAccumulators& after,
                                           const std::array<bool, kPriceSlots>& changed,
                                           const RequestShape& shape) const
{
    if (!m_fixedKnown || !(shape == m_fixedShape)) {
        m_fixedShape = shape;
        m_fixed = FixedRequestLength(shape);
        m_fixedKnown = true;
    }
    std::size_t length = m_fixed;
    // What the kept containers add holds for the generation it was counted for.
    const bool all = shape.moduleGeneration != m_generation;
    for (int k = 1; k <= kPriceSlots; ++k) {
        const auto i = static_cast<std::size_t>(k - 1);
        // Nothing is stored in m_adds here, so a line that is checked and then not booked leaves
        // the kept counts unchanged.
        length += all || changed[i] ? Adds(k, after.Read(k), shape.moduleGeneration) : m_adds[i];
    }
    return length;
}

void RequestLengthTally::Update(const ContainerAccumulators& now,
                                const std::array<bool, kPriceSlots>& changed, int moduleGeneration)
{
    // Compared before m_generation is overwritten; afterwards a change would go unnoticed and
    // counts for the old generation would be kept.
    const bool all = moduleGeneration != m_generation;
    m_generation = moduleGeneration;
    for (int k = 1; k <= kPriceSlots; ++k) {
        const auto i = static_cast<std::size_t>(k - 1);
        if (all || changed[i])
            m_adds[i] = Adds(k, now.Read(k), moduleGeneration);
    }
}

} // namespace kasse
