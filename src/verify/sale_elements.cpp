/*
 * Puts together the bytes a module signature covers, cuts a receipt payload into request and
 * answer, and turns date and time digits into display text or a minute count. The functions share
 * no state and leave their input unchanged. The display helpers return text of an unexpected
 * length as it came, whereas MinuteOf yields no value for a date or time that fails its checks.
 */
#include "sale_elements.h"

#include "output/qr_payload.h"
#include "protocol/packed_decimal.h"
#include "protocol/tags.h"
#include "protocol/tlv.h"

#include <chrono>

namespace kasse {

Bytes TransactionSignedData(const Bytes& request, const Bytes& response,
                            const TransactionResponseFields& answer)
{
    Bytes data = QrPayload::Compact(request);
    // Clamped so that an offset past the end takes the whole response instead of reading beyond
    // it.
    const std::size_t end = std::min(answer.signatureOffset, response.size());
    data.insert(data.end(), response.begin(), response.begin() + static_cast<long>(end));
    return data;
}

Result<std::pair<Bytes, Bytes>> SplitReceiptPayload(const Bytes& payload)
{
    using R = std::pair<Bytes, Bytes>;
    auto elements = SplitElements(payload);
    if (!elements)
        return Result<R>::Failure(elements.error());
    for (const TlvElement& e : *elements) {
        if (e.tag == tag::kTpId) {
            // The first match decides: its tag byte opens the second half.
            const auto split = payload.begin() + static_cast<long>(e.offset);
            return R{Bytes(payload.begin(), split), Bytes(split, payload.end())};
        }
    }
    return Result<R>::Failure("the data carries no answer of the module (no element C4)");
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
    if (!IsCalendarDate(yyyymmdd) || !IsTimeOfDay(hhmm))
        return std::nullopt;
    using namespace std::chrono;
    const year_month_day day{year{std::stoi(yyyymmdd.substr(0, 4))},
                             month{static_cast<unsigned>(std::stoi(yyyymmdd.substr(4, 2)))},
                             std::chrono::day{static_cast<unsigned>(std::stoi(yyyymmdd.substr(6, 2)))}};
    const std::int64_t days = sys_days{day}.time_since_epoch().count();
    // No time zone is applied: 19700102 with 0130 gives 1 * 1440 + 60 + 30 = 1530.
    return days * 1440 + std::stoi(hhmm.substr(0, 2)) * 60 + std::stoi(hhmm.substr(2, 2));
}

} // namespace kasse
