#pragma once

// The elements of a transaction request, a transaction response, a report request and a
// report response, decoded strictly in the order the module takes and gives them, and
// the bytes the module signs. Every failure names the element and its byte offset.

#include "core/bytes.h"
#include "core/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kasse {

inline constexpr std::size_t kSignatureSize = 48;

struct VatContainerFields
{
    int number = 0; // 1..6
    std::int64_t turnover = 0;
    std::optional<std::int64_t> turnoverNeg;
    std::optional<std::int64_t> vat;
    Bytes rate; // packed, 0 to 2 bytes
    std::optional<std::int64_t> thirdParty;
};

struct TransactionRequestFields
{
    std::string date; // yyyyMMdd
    std::string time; // hhmm
    std::optional<std::string> operatorId;
    Bytes digest;
    std::optional<Bytes> currency; // absent once compacted
    bool vatAddon = false;
    bool training = false;
    bool deliveryNote = false;
    std::vector<VatContainerFields> containers;
    std::optional<std::int64_t> agencyTotal;       // E7, generation 1
    std::optional<std::int64_t> deliveryNoteTotal; // E8, generation 1
};

struct TransactionResponseFields
{
    std::string tpId;
    Bytes tpIdNoBytes;
    std::uint32_t tpIdNo = 0;
    Bytes seqNoBytes;
    std::uint32_t seqNo = 0;
    Bytes signature;
    std::optional<Bytes> debugHash;
    std::size_t signatureOffset = 0; // where 9E starts: the signed part ends here
};

// The request as sent (with C8, D9, DA, E7, E8) or as compacted for the receipt.
Result<TransactionRequestFields> DecodeTransactionRequest(const Bytes& request);
Result<TransactionResponseFields> DecodeTransactionResponse(const Bytes& response);
// The request compacted as the receipt's payload compacts it, followed by the response
// up to its signature (C4, C5, CB): the bytes the module signed.
Bytes TransactionSignedData(const Bytes& request, const Bytes& response,
                            const TransactionResponseFields& answer);
// Splits a receipt payload where the module's answer (C4) begins.
Result<std::pair<Bytes, Bytes>> SplitReceiptPayload(const Bytes& payload);

struct ReportRequestFields
{
    std::string date;                      // yyyyMMdd
    std::string time;                      // hhmm
    std::optional<std::string> firstMonth; // yyyymm, span reports only
    std::optional<std::string> lastMonth;
};

struct ReportContainerFields
{
    std::uint8_t tag = 0; // E1..E6 VAT, E7 agency, E8 delivery note, E9 training
    Bytes turnover;
    std::optional<Bytes> turnoverNeg;
    Bytes rate;  // VAT containers
    Bytes count; // special containers
    bool overflow = false;
    bool vatChange = false;
};

struct ReportResponseFields
{
    std::uint8_t lifecycle = 0;
    std::string tpId;
    Bytes tpIdNoBytes;
    std::uint32_t tpIdNo = 0;
    Bytes reportNoBytes;
    std::uint32_t reportNo = 0;
    std::optional<Bytes> firstBytes; // D2
    std::optional<Bytes> lastBytes;  // D3
    std::optional<std::uint32_t> first;
    std::optional<std::uint32_t> last;
    std::optional<Bytes> currentBytes; // CB
    std::optional<std::uint32_t> current;
    std::vector<ReportContainerFields> containers;
    std::optional<Bytes> signature;
    std::size_t signatureOffset = 0; // signed reports: everything before it is signed
};

Result<ReportRequestFields> DecodeReportRequest(const Bytes& request);
Result<ReportResponseFields> DecodeReportResponse(const Bytes& response);

// "2026-12-15" and "09:05" from the element texts.
std::string DateDisplay(const std::string& yyyymmdd);
std::string TimeDisplay(const std::string& hhmm);
// Minutes since 1970 of a date and time element; none when they name no real moment.
std::optional<std::int64_t> MinuteOf(const std::string& yyyymmdd, const std::string& hhmm);

} // namespace kasse
