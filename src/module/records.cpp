#include "records.h"

#include "big_endian.h"
#include "core/amounts.h"
#include "protocol/apdu.h"
#include "protocol/tags.h"

#include <limits>

namespace kasse {

namespace {

constexpr std::int64_t kFifteenDigits = 1000000000000000; // 10^15

bool IsDigitNibble(unsigned nibble)
{
    return nibble <= 9;
}

bool AllDigits(const Bytes& packed)
{
    for (const std::uint8_t byte : packed) {
        if (!IsDigitNibble(byte >> 4u) || !IsDigitNibble(byte & 0x0Fu))
            return false;
    }
    return true;
}

unsigned PackedValue(std::uint8_t byte)
{
    return (byte >> 4u) * 10u + (byte & 0x0Fu);
}

bool IsLeapYear(unsigned year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

unsigned DaysInMonth(unsigned year, unsigned month)
{
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b)
{
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return sum;
}

std::uint32_t SaturatingIncrement(std::uint32_t count)
{
    return count == std::numeric_limits<std::uint32_t>::max() ? count : count + 1;
}

Bytes ReportAmount(std::int64_t total)
{
    return EncodeSignedBcd(total % kFifteenDigits);
}

bool IsPrintableAscii(const Bytes& value)
{
    for (const std::uint8_t byte : value) {
        if (byte < 0x21 || byte > 0x7E)
            return false;
    }
    return true;
}

// Position of each tag in the request layout; the elements must come in rising order,
// which also rules out repeats.
int RequestRank(std::uint8_t tag)
{
    switch (tag) {
    case tag::kDate:
        return 1;
    case tag::kTime:
        return 2;
    case tag::kOperator:
        return 3;
    case tag::kDigest:
        return 4;
    case tag::kCurrency:
        return 5;
    case tag::kVatAddon:
        return 6;
    case tag::kTraining:
        return 7;
    case tag::kDeliveryNote:
        return 8;
    case tag::kAgency:
        return 20;
    case tag::kDeliveryTotal:
        return 21;
    default:
        if (tag >= tag::kContainer1 && tag < tag::kContainer1 + kVatContainers)
            return 10 + (tag - tag::kContainer1);
        return 0;
    }
}

int ContainerRank(std::uint8_t tag)
{
    switch (tag) {
    case tag::kTurnover:
        return 1;
    case tag::kTurnoverNeg:
        return 2;
    case tag::kVat:
        return 3;
    case tag::kVatRate:
        return 4;
    case tag::kThirdParty:
        return 5;
    default:
        return 0;
    }
}

std::uint16_t ParseContainer(const Tlv& element, int generation, SaleContainer& out)
{
    auto splitInner = SplitElements(element.value);
    if (!splitInner)
        return sw::kWrongLength;
    const std::vector<Tlv>& inner = *splitInner;
    out = SaleContainer{};
    out.index = static_cast<std::size_t>(element.tag - tag::kContainer1);
    int lastRank = 0;
    bool turnover = false;
    bool vat = false;
    bool rate = false;
    for (const Tlv& e : inner) {
        const int rank = ContainerRank(e.tag);
        if (rank == 0 || rank <= lastRank)
            return sw::kWrongData;
        lastRank = rank;
        if (e.tag == tag::kVatRate) {
            if (e.value.size() > 2 || !AllDigits(e.value))
                return sw::kWrongData;
            out.rate = e.value;
            rate = true;
            continue;
        }
        const std::optional<std::int64_t> amount = ParseSignedBcd(e.value);
        if (!amount)
            return sw::kWrongData;
        switch (e.tag) {
        case tag::kTurnover:
            out.turnover = *amount;
            turnover = true;
            break;
        case tag::kTurnoverNeg:
            if (*amount < 0)
                return sw::kWrongData;
            out.turnoverNeg = *amount;
            break;
        case tag::kVat:
            vat = true;
            break;
        case tag::kThirdParty:
            if (generation < 2)
                return sw::kWrongData;
            out.thirdParty = *amount;
            break;
        default:
            return sw::kWrongData;
        }
    }
    return turnover && vat && rate ? sw::kOk : sw::kWrongData;
}

// E7 and E8 of a generation-1 request: one turnover element.
std::uint16_t ParseSpecialContainer(const Tlv& element, std::optional<std::int64_t>& out)
{
    auto splitInner = SplitElements(element.value);
    if (!splitInner)
        return sw::kWrongLength;
    const std::vector<Tlv>& inner = *splitInner;
    if (inner.size() != 1 || inner[0].tag != tag::kTurnover)
        return sw::kWrongData;
    out = ParseSignedBcd(inner[0].value);
    return out ? sw::kOk : sw::kWrongData;
}

} // namespace

std::optional<std::int64_t> ParseSignedBcd(const Bytes& bcd)
{
    if (bcd.empty() || bcd.size() > 9)
        return std::nullopt;
    std::int64_t value = 0;
    for (std::size_t i = 0; i < bcd.size(); ++i) {
        const unsigned high = bcd[i] >> 4u;
        const unsigned low = bcd[i] & 0x0Fu;
        if (!IsDigitNibble(high))
            return std::nullopt;
        value = value * 10 + high;
        if (i + 1 < bcd.size()) {
            if (!IsDigitNibble(low))
                return std::nullopt;
            value = value * 10 + low;
        } else if (low == 0x0D) {
            value = -value;
        } else if (low != 0x0C) {
            return std::nullopt;
        }
    }
    return value;
}

std::optional<std::uint32_t> ParsePackedDateMonth(const Bytes& date)
{
    if (date.size() != 4 || !AllDigits(date))
        return std::nullopt;
    const unsigned year = PackedValue(date[0]) * 100 + PackedValue(date[1]);
    const unsigned month = PackedValue(date[2]);
    const unsigned day = PackedValue(date[3]);
    if (year == 0 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        return std::nullopt;
    return year * 100 + month;
}

bool IsPackedTime(const Bytes& time)
{
    return time.size() == 2 && AllDigits(time) && PackedValue(time[0]) <= 23 && PackedValue(time[1]) <= 59;
}

std::optional<std::uint32_t> ParsePackedMonth(const Bytes& month)
{
    if (month.size() != 3 || !AllDigits(month))
        return std::nullopt;
    const unsigned year = PackedValue(month[0]) * 100 + PackedValue(month[1]);
    const unsigned m = PackedValue(month[2]);
    if (year == 0 || m < 1 || m > 12)
        return std::nullopt;
    return year * 100 + m;
}

Bytes PackMonth(std::uint32_t yyyymm)
{
    auto packed = [](std::uint32_t twoDigits) {
        return static_cast<std::uint8_t>((twoDigits / 10) << 4 | (twoDigits % 10));
    };
    const std::uint32_t year = yyyymm / 100;
    return Bytes{packed(year / 100 % 100), packed(year % 100), packed(yyyymm % 100)};
}

int MonthDistance(std::uint32_t from, std::uint32_t to)
{
    auto index = [](std::uint32_t yyyymm) {
        return static_cast<int>(yyyymm / 100) * 12 + static_cast<int>(yyyymm % 100) - 1;
    };
    return index(to) - index(from);
}

std::uint16_t ParseTransactionRequest(const Bytes& data, int generation, SaleRequest& out)
{
    out = SaleRequest{};
    auto splitElements = SplitElements(data);
    if (!splitElements)
        return sw::kWrongLength;
    const std::vector<Tlv>& elements = *splitElements;

    int lastRank = 0;
    bool date = false;
    bool time = false;
    bool digest = false;
    bool currency = false;
    for (const Tlv& e : elements) {
        const int rank = RequestRank(e.tag);
        if (rank == 0 || rank <= lastRank)
            return sw::kWrongData;
        lastRank = rank;
        switch (e.tag) {
        case tag::kDate: {
            const std::optional<std::uint32_t> month = ParsePackedDateMonth(e.value);
            if (!month)
                return sw::kWrongData;
            out.month = *month;
            date = true;
            break;
        }
        case tag::kTime:
            if (!IsPackedTime(e.value))
                return sw::kWrongData;
            time = true;
            break;
        case tag::kOperator:
            if (e.value.empty() || e.value.size() > 16 || !IsPrintableAscii(e.value))
                return sw::kWrongData;
            break;
        case tag::kDigest:
            if (e.value.size() != kRequestDigestLength)
                return sw::kWrongData;
            digest = true;
            break;
        case tag::kCurrency:
            if (e.value.size() != 2)
                return sw::kWrongData;
            currency = true;
            break;
        case tag::kVatAddon:
        case tag::kTraining:
        case tag::kDeliveryNote:
            if (!e.value.empty() || (e.tag == tag::kDeliveryNote && generation < 2))
                return sw::kWrongData;
            out.training = out.training || e.tag == tag::kTraining;
            out.deliveryNoteMarker = out.deliveryNoteMarker || e.tag == tag::kDeliveryNote;
            break;
        case tag::kAgency:
        case tag::kDeliveryTotal: {
            if (generation != 1)
                return sw::kWrongData;
            std::optional<std::int64_t>& total = e.tag == tag::kAgency ? out.agency : out.deliveryNote;
            const std::uint16_t status = ParseSpecialContainer(e, total);
            if (status != sw::kOk)
                return status;
            break;
        }
        default: {
            SaleContainer container;
            const std::uint16_t status = ParseContainer(e, generation, container);
            if (status != sw::kOk)
                return status;
            out.containers.push_back(std::move(container));
            break;
        }
        }
    }
    if (!date || !time || !digest || !currency)
        return sw::kWrongData;
    out.compacted = CompactRequest(elements);
    return sw::kOk;
}

Bytes CompactRequest(const std::vector<Tlv>& elements)
{
    Bytes out;
    for (const Tlv& e : elements) {
        if (e.tag == tag::kCurrency || e.tag == tag::kAgency || e.tag == tag::kDeliveryTotal)
            continue;
        if (e.tag < tag::kContainer1 || e.tag >= tag::kContainer1 + kVatContainers) {
            AppendTlv(out, e);
            continue;
        }
        auto splitInner = SplitElements(e.value);
        if (!splitInner) {
            AppendTlv(out, e);
            continue;
        }
        const std::vector<Tlv>& inner = *splitInner;
        Bytes kept;
        for (const Tlv& i : inner) {
            if (i.tag != tag::kTurnoverNeg && i.tag != tag::kVat)
                AppendTlv(kept, i);
        }
        AppendTlv(out, e.tag, kept);
    }
    return out;
}

void AddSale(Totals& totals, const SaleRequest& sale, int generation, std::uint32_t seqNo)
{
    if (totals.firstSeqNo == 0)
        totals.firstSeqNo = seqNo;
    totals.lastSeqNo = seqNo;

    std::int64_t turnover = 0;
    for (const SaleContainer& c : sale.containers)
        turnover = SaturatingAdd(turnover, c.turnover);

    if (sale.training) {
        totals.training.total = SaturatingAdd(totals.training.total, turnover);
        totals.training.count = SaturatingIncrement(totals.training.count);
        return;
    }

    bool hasThirdParty = false;
    std::int64_t thirdParty = 0;
    for (const SaleContainer& c : sale.containers) {
        ContainerTotals& t = totals.vat[c.index];
        if (t.count > 0 && t.rate != c.rate)
            t.vatChange = true;
        t.rate = c.rate;
        t.turnover = SaturatingAdd(t.turnover, c.turnover);
        t.turnoverNeg = SaturatingAdd(t.turnoverNeg, c.turnoverNeg);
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
        if (sale.agency)
            count(totals.agency, *sale.agency);
        if (sale.deliveryNote)
            count(totals.deliveryNote, *sale.deliveryNote);
    } else {
        if (hasThirdParty)
            count(totals.agency, thirdParty);
        if (sale.deliveryNoteMarker)
            count(totals.deliveryNote, turnover);
    }
}

void MergeTotals(Totals& into, const Totals& later)
{
    for (std::size_t k = 0; k < kVatContainers; ++k) {
        ContainerTotals& a = into.vat[k];
        const ContainerTotals& b = later.vat[k];
        if (b.count == 0)
            continue;
        a.vatChange = a.vatChange || b.vatChange || (a.count > 0 && a.rate != b.rate);
        a.rate = b.rate;
        a.turnover = SaturatingAdd(a.turnover, b.turnover);
        a.turnoverNeg = SaturatingAdd(a.turnoverNeg, b.turnoverNeg);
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

    auto special = [&out](std::uint8_t tag, const SpecialTotals& s, bool withOverflow) {
        if (s.count == 0)
            return;
        Bytes inner;
        AppendTlv(inner, tag::kTurnover, ReportAmount(s.total));
        AppendTlv(inner, tag::kCount, BigEndian32(s.count));
        if (withOverflow && Overflows(s.total))
            AppendTlv(inner, tag::kOverflow, {});
        AppendTlv(out, tag, inner);
    };
    special(tag::kAgency, totals.agency, true);
    special(tag::kDeliveryTotal, totals.deliveryNote, false);
    special(tag::kTrainingTotal, totals.training, true);
    return out;
}

} // namespace kasse
