#pragma once

// The module's view of the records it signs and the totals it keeps: the transaction
// request checked element by element, the signed data built from it, and the
// per-period and per-month totals that the reports give back.

#include "core/bytes.h"
#include "protocol/tlv.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kasse {

inline constexpr std::size_t kVatContainers = 6;
inline constexpr std::size_t kMaxMonths = 255;
inline constexpr std::size_t kSignatureLength = 48;
inline constexpr std::size_t kRequestDigestLength = 20;

// Signed packed decimal with at most 17 digits; none when a nibble is not a digit
// or the sign nibble is neither C nor D.
std::optional<std::int64_t> ParseSignedBcd(const Bytes& bcd);

// yyyyMMdd packed into four bytes (a real calendar day); yyyymm as a number or none.
std::optional<std::uint32_t> ParsePackedDateMonth(const Bytes& date);
bool IsPackedTime(const Bytes& time);
// yyyymm packed into three bytes, as the span report and the month list carry it.
std::optional<std::uint32_t> ParsePackedMonth(const Bytes& month);
Bytes PackMonth(std::uint32_t yyyymm);
// Months from one yyyymm to another (negative when `to` is earlier).
int MonthDistance(std::uint32_t from, std::uint32_t to);

struct SaleContainer
{
    std::size_t index = 0; // 0..5 for E1..E6
    std::int64_t turnover = 0;
    std::int64_t turnoverNeg = 0;
    Bytes rate;
    std::optional<std::int64_t> thirdParty;
};

struct SaleRequest
{
    std::uint32_t month = 0; // yyyymm of the date element
    bool training = false;
    bool deliveryNoteMarker = false;
    std::vector<SaleContainer> containers;
    std::optional<std::int64_t> agency;       // E7, generation 1
    std::optional<std::int64_t> deliveryNote; // E8, generation 1
    Bytes compacted;                          // the request as the signed data holds it
};

// Checks a TRANSACTION data field against the request layout of the module's
// generation. Returns the status word: kOk and `out` filled, kWrongLength for a broken
// element, kWrongData for anything else the module does not accept.
std::uint16_t ParseTransactionRequest(const Bytes& data, int generation, SaleRequest& out);

// The request elements as the receipt's verification payload carries them: C8, E7 and E8
// dropped, D9 and DA dropped inside E1 to E6 with the container lengths shrunk.
Bytes CompactRequest(const std::vector<Tlv>& elements);

struct ContainerTotals
{
    std::int64_t turnover = 0;
    std::int64_t turnoverNeg = 0;
    Bytes rate; // the last rate booked
    bool vatChange = false;
    std::uint32_t count = 0; // sales that booked into the container
};

struct SpecialTotals
{
    std::int64_t total = 0;
    std::uint32_t count = 0;
};

struct Totals
{
    std::array<ContainerTotals, kVatContainers> vat;
    SpecialTotals agency;
    SpecialTotals deliveryNote;
    SpecialTotals training;
    std::uint32_t firstSeqNo = 0; // 0: no sale covered
    std::uint32_t lastSeqNo = 0;

    bool Empty() const { return firstSeqNo == 0; }
};

// Counts one answered sale into a period or a month.
void AddSale(Totals& totals, const SaleRequest& sale, int generation, std::uint32_t seqNo);
// Adds a later period onto an earlier one (months of a span report, in month order).
void MergeTotals(Totals& into, const Totals& later);

// A total needs more than 15 digits: the report shows its low 15 digits and the flag.
bool Overflows(std::int64_t total);

// The report elements from D2 on: D2 and D3 when a sale is covered, CB, E1..E9.
Bytes EncodeReportTotals(const Totals& totals, std::uint32_t currentSeqNo);

} // namespace kasse
