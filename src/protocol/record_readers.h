#pragma once

// The module's requests and answers read strictly: each element in the place its layout
// (element_order.h) gives it and with a value of its form (packed_decimal.h,
// big_endian.h, identifier.h). The module reads the commands it is sent with them, the
// verifier the records and receipts it is shown. Every failure names the element and its
// byte offset.

#include "core/bytes.h"
#include "core/result.h"
#include "element_order.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kasse {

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

// TRANSACTION's data field as the module of `generation` takes it (kAnyGeneration: either
// module's), as sent or also as compacted for the receipt.
Result<TransactionRequestFields> DecodeTransactionRequest(const Bytes& request,
                                                          int generation = kAnyGeneration,
                                                          RecordForm form = RecordForm::SentOrSigned);
Result<TransactionResponseFields> DecodeTransactionResponse(const Bytes& response);

struct ReportRequestFields
{
    std::string date;                      // yyyyMMdd
    std::string time;                      // hhmm
    std::optional<std::string> firstMonth; // yyyymm, span reports only
    std::optional<std::string> lastMonth;
    std::optional<Bytes> pin; // the activation's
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

// REPORT's data field in one of the report request layouts.
Result<ReportRequestFields> DecodeReportRequest(const Bytes& request, Layout layout);
// As the S journal keeps it: a daily closing's or a span's (an activation's PIN is never
// journalled).
Result<ReportRequestFields> DecodeReportRequest(const Bytes& request);
Result<ReportResponseFields> DecodeReportResponse(const Bytes& response);

} // namespace kasse
