#include "records.h"

#include "core/decimal_digits.h"
#include "protocol/apdu.h"
#include "protocol/big_endian.h"
#include "protocol/element_order.h"
#include "protocol/packed_decimal.h"
#include "protocol/tags.h"

#include <limits>

namespace kasse {

namespace {

// The smallest amount that needs 16 digits. Totals may grow beyond it internally; reports show the
// remainder.
constexpr std::int64_t kFifteenDigits = 1000000000000000; // 10^15

std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b)
{
    std::int64_t sum = 0;
    // A sum can overflow only when both operands have the same sign, so the sign of b tells which
    // limit was passed.
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return sum;
}

std::uint32_t SaturatingIncrement(std::uint32_t count)
{
    // Wrapping to 0 would make a used total look unused, since a count of 0 means that nothing was
    // booked.
    return count == std::numeric_limits<std::uint32_t>::max() ? count : count + 1;
}

Bytes ReportAmount(std::int64_t total)
{
    // The remainder keeps the sign: 1000000000000025 becomes 25 and -1000000000000025 becomes -25.
    return EncodeSignedBcd(total % kFifteenDigits);
}

} // namespace

int MonthDistance(std::uint32_t from, std::uint32_t to)
{
    // Counts months from year 0, so year ends need no special case: from 202311 (24286) to 202402
    // (24289) is 3. The distance is negative when the second month is earlier.
    auto index = [](std::uint32_t yyyymm) {
        return static_cast<int>(yyyymm / 100) * 12 + static_cast<int>(yyyymm % 100) - 1;
    };
    return index(to) - index(from);
}

std::uint16_t ParseTransactionRequest(const Bytes& data, int generation, SaleRequest& out)
{
    out = SaleRequest{};
    auto fields = DecodeTransactionRequest(data, generation, RecordForm::Sent);
    // A broken element weighs more than any other fault, wherever it stands.
    if (!fields)
        return ElementsWhole(data, layout::kTransactionRequest) ? sw::kWrongData : sw::kWrongLength;
    out.month = static_cast<std::uint32_t>(*DecimalDigits(std::string_view(fields->date).substr(0, 6), 6));
    out.fields = std::move(fields).value();
    out.compacted = CompactRequest(*SplitElements(data));
    return sw::kOk;
}

void AddSale(Totals& totals, const SaleRequest& sale, int generation, std::uint32_t seqNo)
{
    if (totals.firstSeqNo == 0)
        totals.firstSeqNo = seqNo;
    totals.lastSeqNo = seqNo;

    const TransactionRequestFields& request = sale.fields;
    std::int64_t turnover = 0;
    for (const VatContainerFields& c : request.containers)
        turnover = SaturatingAdd(turnover, c.turnover);

    if (request.training) {
        totals.training.total = SaturatingAdd(totals.training.total, turnover);
        totals.training.count = SaturatingIncrement(totals.training.count);
        return;
    }

    bool hasThirdParty = false;
    std::int64_t thirdParty = 0;
    for (const VatContainerFields& c : request.containers) {
        ContainerTotals& t = totals.vat[static_cast<std::size_t>(c.number - 1)];
        if (t.count > 0 && t.rate != c.rate)
            t.vatChange = true;
        t.rate = c.rate;
        t.turnover = SaturatingAdd(t.turnover, c.turnover);
        t.turnoverNeg = SaturatingAdd(t.turnoverNeg, c.turnoverNeg.value_or(0));
        t.count = SaturatingIncrement(t.count);
        if (c.thirdParty) {
            hasThirdParty = true;
            thirdParty = SaturatingAdd(thirdParty, *c.thirdParty);
        }
    }

    auto count = [](SpecialTotals& special, std::int64_t amount) {
        special.total = SaturatingAdd(special.total, amount);
        special.count = SaturatingIncrement(special.count);
    };
    if (generation == 1) {
        if (request.agencyTotal)
            count(totals.agency, *request.agencyTotal);
        if (request.deliveryNoteTotal)
            count(totals.deliveryNote, *request.deliveryNoteTotal);
    } else {
        if (hasThirdParty)
            count(totals.agency, thirdParty);
        if (request.deliveryNote)
            count(totals.deliveryNote, turnover);
    }
}

// The second argument must be the later period, because its rate replaces the earlier one.
// Swapping the two would leave the sums alone but report the older rate.
void MergeTotals(Totals& into, const Totals& later)
{
    for (std::size_t k = 0; k < kVatContainers; ++k) {
        ContainerTotals& a = into.vat[k];
        const ContainerTotals& b = later.vat[k];
        // An unused container has no meaningful rate, so it must not overwrite the existing one or
        // raise the change mark.
        if (b.count == 0)
            continue;
        a.vatChange = a.vatChange || b.vatChange || (a.count > 0 && a.rate != b.rate);
        a.rate = b.rate;
        a.turnover = SaturatingAdd(a.turnover, b.turnover);
        a.turnoverNeg = SaturatingAdd(a.turnoverNeg, b.turnoverNeg);
        // The room left is tested before adding: with a count of 4294967290 and 10 more, the limit
        // less 10 is 4294967285, so the result stays at the maximum.
        a.count = a.count > std::numeric_limits<std::uint32_t>::max() - b.count
                      ? std::numeric_limits<std::uint32_t>::max()
                      : a.count + b.count;
    }
    auto merge = [](SpecialTotals& a, const SpecialTotals& b) {
        a.total = SaturatingAdd(a.total, b.total);
        a.count = a.count > std::numeric_limits<std::uint32_t>::max() - b.count
                      ? std::numeric_limits<std::uint32_t>::max()
                      : a.count + b.count;
    };
    merge(into.agency, later.agency);
    merge(into.deliveryNote, later.deliveryNote);
    merge(into.training, later.training);
    if (!later.Empty()) {
        // Empty totals have no valid first number, and comparing against 0 would keep that 0; so
        // the later value is taken outright. Otherwise the range is widened on either side.
        if (into.Empty() || later.firstSeqNo < into.firstSeqNo)
            into.firstSeqNo = later.firstSeqNo;
        if (later.lastSeqNo > into.lastSeqNo)
            into.lastSeqNo = later.lastSeqNo;
    }
}

bool Overflows(std::int64_t total)
{
    return total >= kFifteenDigits || total <= -kFifteenDigits;
}

Bytes EncodeReportTotals(const Totals& totals, std::uint32_t currentSeqNo)
{
    Bytes out;
    if (!totals.Empty()) {
        AppendTlv(out, tag::kFirstSeqNo, BigEndian32(totals.firstSeqNo));
        AppendTlv(out, tag::kLastSeqNo, BigEndian32(totals.lastSeqNo));
    }
    AppendTlv(out, tag::kSeqNo, BigEndian32(currentSeqNo));

    for (std::size_t k = 0; k < kVatContainers; ++k) {
        const ContainerTotals& c = totals.vat[k];
        if (c.count == 0)
            continue;
        Bytes inner;
        AppendTlv(inner, tag::kTurnover, ReportAmount(c.turnover));
        if (c.turnoverNeg != 0)
            AppendTlv(inner, tag::kTurnoverNeg, ReportAmount(c.turnoverNeg));
        AppendTlv(inner, tag::kVatRate, c.rate);
        if (Overflows(c.turnover) || Overflows(c.turnoverNeg))
            AppendTlv(inner, tag::kOverflow, {});
        if (c.vatChange)
            AppendTlv(inner, tag::kVatChange, {});
        AppendTlv(out, static_cast<std::uint8_t>(tag::kContainer1 + k), inner);
    }

    auto special = [&out](std::uint8_t container, const SpecialTotals& s) {
        if (s.count == 0)
            return;
        Bytes inner;
        AppendTlv(inner, tag::kTurnover, ReportAmount(s.total));
        AppendTlv(inner, tag::kCount, BigEndian32(s.count));
        // The delivery-note total has no place for the flag.
        if (Allows(InnerLayout(layout::kReportResponse, container), tag::kOverflow) && Overflows(s.total))
            AppendTlv(inner, tag::kOverflow, {});
        AppendTlv(out, container, inner);
    };
    special(tag::kAgency, totals.agency);
    special(tag::kDeliveryTotal, totals.deliveryNote);
    special(tag::kTrainingTotal, totals.training);
    return out;
}

} // namespace kasse
