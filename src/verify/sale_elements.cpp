#include "sale_elements.h"

#include "output/qr_payload.h"
#include "packed_decimal_readers.h"
#include "protocol/tags.h"
#include "protocol/tlv.h"

#include <chrono>

namespace kasse {

namespace {

template <typename T>
Result<T> Fail(const std::string& message)
{
    return Result<T>::Failure(message);
}

std::string At(const TlvElement& e)
{
    return "element " + TagText(e.tag) + " at byte " + std::to_string(e.offset);
}

bool ValidDate(const std::string& digits)
{
    if (digits.size() != 8)
        return false;
    const int y = std::stoi(digits.substr(0, 4));
    const unsigned m = static_cast<unsigned>(std::stoi(digits.substr(4, 2)));
    const unsigned d = static_cast<unsigned>(std::stoi(digits.substr(6, 2)));
    return std::chrono::year_month_day{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}}.ok();
}

bool ValidTime(const std::string& digits)
{
    return digits.size() == 4 && std::stoi(digits.substr(0, 2)) < 24 && std::stoi(digits.substr(2, 2)) < 60;
}

Result<std::string> DateElement(const TlvElement& e)
{
    const auto digits = e.value.size() == 4 ? DecodeBcdDigits(e.value) : std::nullopt;
    if (!digits || !ValidDate(*digits))
        return Fail<std::string>(At(e) + " is no calendar date");
    return *digits;
}

Result<std::string> TimeElement(const TlvElement& e)
{
    const auto digits = e.value.size() == 2 ? DecodeBcdDigits(e.value) : std::nullopt;
    if (!digits || !ValidTime(*digits))
        return Fail<std::string>(At(e) + " is no time of day");
    return *digits;
}

Result<std::int64_t> AmountElement(const TlvElement& e)
{
    const auto amount = DecodeBcdAmount(e.value);
    if (!amount)
        return Fail<std::int64_t>(At(e) + " is no packed amount");
    return *amount;
}

Result<std::uint32_t> NumberElement(const TlvElement& e)
{
    const auto number = DecodeBigEndian(e.value);
    if (!number)
        return Fail<std::uint32_t>(At(e) + " is no number of one to four bytes");
    return *number;
}

bool IsMarker(const TlvElement& e)
{
    return e.value.empty();
}

bool Printable(const Bytes& bytes)
{
    for (const std::uint8_t b : bytes) {
        if (b < 0x20 || b > 0x7E)
            return false;
    }
    return true;
}

// Inner elements of a VAT container of a request: D8, D9, DA, DB, D6 in this order;
// D9, DA (dropped by compaction) and D6 may be missing.
Result<VatContainerFields> DecodeVatContainer(const Bytes& request, const TlvElement& container)
{
    const std::size_t begin = container.offset + 2;
    auto inner = SplitElements(request, begin, begin + container.value.size());
    if (!inner)
        return Fail<VatContainerFields>("inside " + At(container) + ": " + inner.error());
    VatContainerFields c;
    c.number = container.tag - tag::kContainer1 + 1;
    static constexpr std::uint8_t kOrder[] = {tag::kTurnover, tag::kTurnoverNeg, tag::kVat, tag::kVatRate,
                                              tag::kThirdParty};
    std::size_t next = 0;
    bool turnover = false;
    bool rate = false;
    for (const TlvElement& e : *inner) {
        while (next < std::size(kOrder) && kOrder[next] != e.tag)
            ++next;
        if (next == std::size(kOrder))
            return Fail<VatContainerFields>(At(e) + " does not belong there in " + At(container));
        ++next;
        if (e.tag == tag::kVatRate) {
            if (e.value.size() > 2 || !DecodeBcdDigits(e.value))
                return Fail<VatContainerFields>(At(e) + " is no packed rate");
            c.rate = e.value;
            rate = true;
            continue;
        }
        const auto amount = AmountElement(e);
        if (!amount)
            return Fail<VatContainerFields>(amount.error());
        switch (e.tag) {
        case tag::kTurnover:
            c.turnover = *amount;
            turnover = true;
            break;
        case tag::kTurnoverNeg:
            c.turnoverNeg = *amount;
            break;
        case tag::kVat:
            c.vat = *amount;
            break;
        default:
            c.thirdParty = *amount;
            break;
        }
    }
    if (!turnover || !rate)
        return Fail<VatContainerFields>(At(container) + " lacks its turnover or its rate");
    return c;
}

Result<std::int64_t> DecodeSpecialTotal(const Bytes& request, const TlvElement& container)
{
    const std::size_t begin = container.offset + 2;
    auto inner = SplitElements(request, begin, begin + container.value.size());
    if (!inner || inner->size() != 1 || (*inner)[0].tag != tag::kTurnover)
        return Fail<std::int64_t>(At(container) + " does not hold one turnover element");
    return AmountElement((*inner)[0]);
}

// Rank of each request element; elements come in rising rank, VAT containers in rising
// number.
int RequestRank(std::uint8_t t)
{
    switch (t) {
    case tag::kDate:
        return 0;
    case tag::kTime:
        return 1;
    case tag::kOperator:
        return 2;
    case tag::kDigest:
        return 3;
    case tag::kCurrency:
        return 4;
    case tag::kVatAddon:
        return 5;
    case tag::kTraining:
        return 6;
    case tag::kDeliveryNote:
        return 7;
    case tag::kAgency:
        return 20;
    case tag::kDeliveryTotal:
        return 21;
    default:
        return tag::IsVatContainer(t) ? 10 + (t - tag::kContainer1) : -1;
    }
}

} // namespace

Result<TransactionRequestFields> DecodeTransactionRequest(const Bytes& request)
{
    using R = TransactionRequestFields;
    auto elements = SplitElements(request);
    if (!elements)
        return Fail<R>("request: " + elements.error());
    R fields;
    int lastRank = -1;
    bool date = false;
    bool time = false;
    bool digest = false;
    for (const TlvElement& e : *elements) {
        const int rank = RequestRank(e.tag);
        if (rank < 0)
            return Fail<R>("request: unknown " + At(e));
        if (rank <= lastRank)
            return Fail<R>("request: " + At(e) + " is out of order or repeated");
        lastRank = rank;
        switch (e.tag) {
        case tag::kDate: {
            auto d = DateElement(e);
            if (!d)
                return Fail<R>("request: " + d.error());
            fields.date = *d;
            date = true;
            break;
        }
        case tag::kTime: {
            auto t = TimeElement(e);
            if (!t)
                return Fail<R>("request: " + t.error());
            fields.time = *t;
            time = true;
            break;
        }
        case tag::kOperator:
            if (e.value.empty() || e.value.size() > 16 || !Printable(e.value))
                return Fail<R>("request: " + At(e) + " is no operator name of 1 to 16 characters");
            fields.operatorId = std::string(e.value.begin(), e.value.end());
            break;
        case tag::kDigest:
            if (e.value.size() != 20)
                return Fail<R>("request: " + At(e) + " is no 20-byte digest");
            fields.digest = e.value;
            digest = true;
            break;
        case tag::kCurrency:
            if (e.value.size() != 2)
                return Fail<R>("request: " + At(e) + " is no currency");
            fields.currency = e.value;
            break;
        case tag::kVatAddon:
        case tag::kTraining:
        case tag::kDeliveryNote:
            if (!IsMarker(e))
                return Fail<R>("request: " + At(e) + " is a marker and carries no value");
            (e.tag == tag::kVatAddon   ? fields.vatAddon
             : e.tag == tag::kTraining ? fields.training
                                       : fields.deliveryNote) = true;
            break;
        case tag::kAgency:
        case tag::kDeliveryTotal: {
            auto total = DecodeSpecialTotal(request, e);
            if (!total)
                return Fail<R>("request: " + total.error());
            (e.tag == tag::kAgency ? fields.agencyTotal : fields.deliveryNoteTotal) = *total;
            break;
        }
        default: {
            auto c = DecodeVatContainer(request, e);
            if (!c)
                return Fail<R>("request: " + c.error());
            fields.containers.push_back(std::move(c).value());
            break;
        }
        }
    }
    if (!date || !time || !digest)
        return Fail<R>("request: the date, time or digest element is missing");
    return fields;
}

Result<TransactionResponseFields> DecodeTransactionResponse(const Bytes& response)
{
    using R = TransactionResponseFields;
    auto elements = SplitElements(response);
    if (!elements)
        return Fail<R>("response: " + elements.error());
    static constexpr std::uint8_t kOrder[] = {tag::kTpId, tag::kTpIdNo, tag::kSeqNo, tag::kSignature};
    const auto& e = *elements;
    if (e.size() < 4 || e.size() > 5)
        return Fail<R>("response: " + std::to_string(e.size()) +
                       " elements where the module gives C4, C5, CB, 9E (and 9A)");
    for (std::size_t i = 0; i < 4; ++i) {
        if (e[i].tag != kOrder[i])
            return Fail<R>("response: " + At(e[i]) + " where " + TagText(kOrder[i]) + " belongs");
    }
    if (e.size() == 5 && e[4].tag != tag::kDebugHash)
        return Fail<R>("response: unknown " + At(e[4]) + " after the signature");
    R fields;
    if (e[0].value.empty())
        return Fail<R>("response: " + At(e[0]) + " names no module");
    fields.tpId.assign(e[0].value.begin(), e[0].value.end());
    auto tpIdNo = NumberElement(e[1]);
    auto seqNo = NumberElement(e[2]);
    if (!tpIdNo || !seqNo)
        return Fail<R>("response: " + (tpIdNo ? seqNo.error() : tpIdNo.error()));
    fields.tpIdNoBytes = e[1].value;
    fields.tpIdNo = *tpIdNo;
    fields.seqNoBytes = e[2].value;
    fields.seqNo = *seqNo;
    if (e[3].value.size() != kSignatureSize)
        return Fail<R>("response: " + At(e[3]) + " holds " + std::to_string(e[3].value.size()) +
                       " bytes, a signature has 48");
    fields.signature = e[3].value;
    fields.signatureOffset = e[3].offset;
    if (e.size() == 5)
        fields.debugHash = e[4].value;
    return fields;
}

Bytes TransactionSignedData(const Bytes& request, const Bytes& response,
                            const TransactionResponseFields& answer)
{
    Bytes data = QrPayload::Compact(request);
    const std::size_t end = std::min(answer.signatureOffset, response.size());
    data.insert(data.end(), response.begin(), response.begin() + static_cast<long>(end));
    return data;
}

Result<std::pair<Bytes, Bytes>> SplitReceiptPayload(const Bytes& payload)
{
    using R = std::pair<Bytes, Bytes>;
    auto elements = SplitElements(payload);
    if (!elements)
        return Fail<R>(elements.error());
    for (const TlvElement& e : *elements) {
        if (e.tag == tag::kTpId) {
            const auto split = payload.begin() + static_cast<long>(e.offset);
            return R{Bytes(payload.begin(), split), Bytes(split, payload.end())};
        }
    }
    return Fail<R>("the data carries no answer of the module (no element C4)");
}

Result<ReportRequestFields> DecodeReportRequest(const Bytes& request)
{
    using R = ReportRequestFields;
    auto elements = SplitElements(request);
    if (!elements)
        return Fail<R>("report request: " + elements.error());
    const auto& e = *elements;
    if ((e.size() != 2 && e.size() != 4) || e[0].tag != tag::kDate || e[1].tag != tag::kTime)
        return Fail<R>("report request: not date, time and optionally the two months");
    R fields;
    auto date = DateElement(e[0]);
    auto time = TimeElement(e[1]);
    if (!date || !time)
        return Fail<R>("report request: " + (date ? time.error() : date.error()));
    fields.date = *date;
    fields.time = *time;
    if (e.size() == 4) {
        const auto first = e[2].value.size() == 3 ? DecodeBcdDigits(e[2].value) : std::nullopt;
        const auto last = e[3].value.size() == 3 ? DecodeBcdDigits(e[3].value) : std::nullopt;
        if (e[2].tag != tag::kFirstMonth || e[3].tag != tag::kLastMonth || !first || !last)
            return Fail<R>("report request: the months of a span are not D0 and D1 of three packed bytes");
        fields.firstMonth = *first;
        fields.lastMonth = *last;
    }
    return fields;
}

namespace {

Result<ReportContainerFields> DecodeReportContainer(const Bytes& response, const TlvElement& container)
{
    using R = ReportContainerFields;
    const std::size_t begin = container.offset + 2;
    auto inner = SplitElements(response, begin, begin + container.value.size());
    if (!inner)
        return Fail<R>("inside " + At(container) + ": " + inner.error());
    const bool vat = container.tag <= tag::kContainer6;
    // VAT: D8 [D9] DB [DD] [DE]; special: D8 DC [DD].
    const std::vector<std::uint8_t> order =
        vat ? std::vector<std::uint8_t>{tag::kTurnover, tag::kTurnoverNeg, tag::kVatRate, tag::kOverflow,
                                        tag::kVatChange}
            : std::vector<std::uint8_t>{tag::kTurnover, tag::kCount, tag::kOverflow};
    R c;
    c.tag = container.tag;
    std::size_t next = 0;
    bool needed[2] = {false, false};
    for (const TlvElement& e : *inner) {
        while (next < order.size() && order[next] != e.tag)
            ++next;
        if (next == order.size() || (e.tag == tag::kVatChange && container.tag == tag::kDeliveryTotal) ||
            (e.tag == tag::kOverflow && container.tag == tag::kDeliveryTotal))
            return Fail<R>(At(e) + " does not belong there in " + At(container));
        ++next;
        switch (e.tag) {
        case tag::kTurnover:
            if (!DecodeBcdAmount(e.value))
                return Fail<R>(At(e) + " is no packed amount");
            c.turnover = e.value;
            needed[0] = true;
            break;
        case tag::kTurnoverNeg:
            if (!DecodeBcdAmount(e.value))
                return Fail<R>(At(e) + " is no packed amount");
            c.turnoverNeg = e.value;
            break;
        case tag::kVatRate:
            if (e.value.size() > 2 || !DecodeBcdDigits(e.value))
                return Fail<R>(At(e) + " is no packed rate");
            c.rate = e.value;
            needed[1] = true;
            break;
        case tag::kCount:
            if (!DecodeBigEndian(e.value))
                return Fail<R>(At(e) + " is no count");
            c.count = e.value;
            needed[1] = true;
            break;
        default:
            if (!e.value.empty())
                return Fail<R>(At(e) + " is a flag and carries no value");
            (e.tag == tag::kOverflow ? c.overflow : c.vatChange) = true;
            break;
        }
    }
    if (!needed[0] || !needed[1])
        return Fail<R>(At(container) + " lacks its turnover, rate or count");
    return c;
}

} // namespace

Result<ReportResponseFields> DecodeReportResponse(const Bytes& response)
{
    using R = ReportResponseFields;
    auto elements = SplitElements(response);
    if (!elements)
        return Fail<R>("report response: " + elements.error());
    const auto& e = *elements;
    if (e.size() < 4 || e[0].tag != tag::kStatus || e[0].value.size() != 1 || e[1].tag != tag::kTpId ||
        e[2].tag != tag::kTpIdNo || e[3].tag != tag::kReportNo)
        return Fail<R>("report response: does not begin with F1, C4, C5 and D5");
    R fields;
    fields.lifecycle = e[0].value[0];
    fields.tpId.assign(e[1].value.begin(), e[1].value.end());
    auto tpIdNo = NumberElement(e[2]);
    auto reportNo = NumberElement(e[3]);
    if (!tpIdNo || !reportNo)
        return Fail<R>("report response: " + (tpIdNo ? reportNo.error() : tpIdNo.error()));
    fields.tpIdNoBytes = e[2].value;
    fields.tpIdNo = *tpIdNo;
    fields.reportNoBytes = e[3].value;
    fields.reportNo = *reportNo;

    std::size_t i = 4;
    auto number = [&](std::uint8_t wanted, std::optional<Bytes>& raw,
                      std::optional<std::uint32_t>& value) -> Result<bool> {
        if (i >= e.size() || e[i].tag != wanted)
            return false;
        auto n = NumberElement(e[i]);
        if (!n)
            return Fail<bool>("report response: " + n.error());
        raw = e[i].value;
        value = *n;
        ++i;
        return true;
    };
    for (auto got : {number(tag::kFirstSeqNo, fields.firstBytes, fields.first),
                     number(tag::kLastSeqNo, fields.lastBytes, fields.last),
                     number(tag::kSeqNo, fields.currentBytes, fields.current)}) {
        if (!got)
            return Fail<R>(got.error());
    }
    if (fields.first.has_value() != fields.last.has_value())
        return Fail<R>("report response: only one of the covered sequence numbers D2 and D3");

    std::uint8_t lastContainer = 0;
    for (; i < e.size() && e[i].tag >= tag::kContainer1 && e[i].tag <= tag::kTrainingTotal; ++i) {
        if (e[i].tag <= lastContainer)
            return Fail<R>("report response: " + At(e[i]) + " is out of order or repeated");
        lastContainer = e[i].tag;
        auto c = DecodeReportContainer(response, e[i]);
        if (!c)
            return Fail<R>("report response: " + c.error());
        fields.containers.push_back(std::move(c).value());
    }
    if (i < e.size() && e[i].tag == tag::kSignature) {
        if (e[i].value.size() != kSignatureSize)
            return Fail<R>("report response: " + At(e[i]) + " holds " + std::to_string(e[i].value.size()) +
                           " bytes, a signature has 48");
        fields.signature = e[i].value;
        fields.signatureOffset = e[i].offset;
        ++i;
    }
    if (i < e.size())
        return Fail<R>("report response: unknown " + At(e[i]));
    return fields;
}

std::string DateDisplay(const std::string& yyyymmdd)
{
    if (yyyymmdd.size() != 8)
        return yyyymmdd;
    return yyyymmdd.substr(0, 4) + "-" + yyyymmdd.substr(4, 2) + "-" + yyyymmdd.substr(6, 2);
}

std::string TimeDisplay(const std::string& hhmm)
{
    if (hhmm.size() != 4)
        return hhmm;
    return hhmm.substr(0, 2) + ":" + hhmm.substr(2, 2);
}

std::optional<std::int64_t> MinuteOf(const std::string& yyyymmdd, const std::string& hhmm)
{
    const auto digits = [](const std::string& text) {
        for (const char c : text) {
            if (c < '0' || c > '9')
                return false;
        }
        return true;
    };
    if (yyyymmdd.size() != 8 || hhmm.size() != 4 || !digits(yyyymmdd) || !digits(hhmm) ||
        !ValidDate(yyyymmdd) || !ValidTime(hhmm))
        return std::nullopt;
    using namespace std::chrono;
    const year_month_day day{year{std::stoi(yyyymmdd.substr(0, 4))},
                             month{static_cast<unsigned>(std::stoi(yyyymmdd.substr(4, 2)))},
                             std::chrono::day{static_cast<unsigned>(std::stoi(yyyymmdd.substr(6, 2)))}};
    const std::int64_t days = sys_days{day}.time_since_epoch().count();
    return days * 1440 + std::stoi(hhmm.substr(0, 2)) * 60 + std::stoi(hhmm.substr(2, 2));
}

} // namespace kasse
