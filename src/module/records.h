#pragma once

// The module's view of the records it signs and the totals it keeps: the transaction
// request as protocol's rulebook reads it, with the signed data built from it, and the
// per-period and per-month totals that the reports give back.

#include "core/bytes.h"
#include "protocol/record_readers.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kasse {

inline constexpr std::size_t kVatContainers = 6;
inline constexpr std::size_t kMaxMonths = 255;

// Months from one yyyymm to another (negative when `to` is earlier).
int MonthDistance(std::uint32_t from, std::uint32_t to);

struct SaleRequest
{
    std::uint32_t month = 0; // yyyymm of the date element
    TransactionRequestFields fields;
    Bytes compacted; // the request as the signed data holds it
};

// Checks a TRANSACTION data field against the request layout of the module's generation
// (protocol/record_readers.h). Returns the status word: kOk and `out` filled,
// kWrongLength when an element, also one inside a container, does not lie whole in its
// bytes, kWrongData for anything else the module does not accept.
std::uint16_t ParseTransactionRequest(const Bytes& data, int generation, SaleRequest& out);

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
