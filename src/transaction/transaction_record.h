#pragma once

// One sale's transaction record as a value, and its one writer. The cash-out builds the
// record step by step (the item list, the request, the digest, the module's answer); the
// writer renders every view from it: the S and L journal records, the trace on the
// function monitor, the receipt's digest, signature and security block, and the payload
// of the verification URL.

#include "core/bytes.h"
#include "core/funk_monitor.h"
#include "core/lang_table.h"
#include "core/record.h"
#include "core/result.h"
#include "journal/record_journal.h"
#include "output/qr_payload.h"
#include "sale/receipt.h"
#include "signing_exchange.h"
#include "transaction_request.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kasse {

class ItemList;

// The receipt options of the "Beleg" menu.
struct ReceiptOptions
{
    bool secText = false;  // digest and signature as text
    bool secQrCode = true; // the QR code under the receipt
};

struct TransactionRecord
{
    // The sale's item list and request, the digest not yet in it.
    TransactionRecord(const ItemList& items, const ContainerAccumulators& containers,
                      const SaleSettings& settings, const LangTable& lang);

    void SetDigest(Bytes itemListDigest);
    // What the module answered to TRANSACTION with 90 00, read into the answer's fields.
    void SetAnswer(Bytes answerData, TransactionResponse response, const LangTable& lang);

    Bytes itemList;      // the encoded items the digest covers
    std::string itemXml; // their journal elements
    Bytes digest;        // empty until digested
    TransactionRequest request;
    // None when TRANSACTION got no answer.
    std::optional<Bytes> answer;
    TransactionResponse response;
    std::vector<RecordField> answerFields;
};

// The views of a record, each rendered from the value alone.
// The S record: the encoded item list, then the request and the answer as sent and received.
std::string EncodedRequestPart(const TransactionRecord& record);
std::string EncodedAnswerPart(const TransactionRecord& record);
// The L record: the request's fields with the item list and its digest, then the answer's.
std::string PlainRequestPart(const TransactionRecord& record);
std::string PlainAnswerPart(const TransactionRecord& record);
// The receipt's security block: lines separated by "\n", each beginning with its break.
Cp1252 SecurityBlock(const TransactionRecord& record);
// What the verification URL carries: the request's data and the answer, when there is one.
Bytes UrlPayload(const TransactionRecord& record);

// A record of both journal files written in two parts: the part known before the module
// is asked, with room reserved for its answer, and the rest with the commit.
class JournalRecordWriter
{
public:
    explicit JournalRecordWriter(RecordJournal& journal) : m_journal(journal) {}

    // Refused, with nothing of the record left in the journal, when the journal refuses
    // the part or has no room for the record.
    Status Begin(std::string_view sPart, std::string_view lPart);
    // The rest, and both files made durable.
    Status Commit(std::string_view sPart, std::string_view lPart);

private:
    RecordJournal& m_journal;
};

// The one writer of a transaction record.
class TransactionRecordWriter
{
public:
    TransactionRecordWriter(RecordJournal& journal, FunkMonSink& monitor, const LangTable& lang);

    // The request's fields before the digest and the item list, on the monitor; before the
    // item list is digested.
    void TraceItemList(const TransactionRecord& record);
    // The digest and the rest of the request on the monitor, and the request's part of the
    // record in both journal files, with room for the answer. Refused, with nothing written,
    // when the journal cannot take it: the sale is then not signed.
    Status WriteRequest(const TransactionRecord& record);
    // The answer's part, and the record made durable.
    Status Commit(const TransactionRecord& record);
    // The digest and the signature as text when the options ask for them, and the security
    // block, under the receipt's VAT summary.
    void ShowOnReceipt(const TransactionRecord& record, Receipt& receipt, const ReceiptOptions& options);
    // The verification URL of the record, remembered by the payload; empty without an
    // answer, and refused (empty too) when the payload does not fit the code's buffer.
    Result<std::string> VerifyUrl(const TransactionRecord& record, QrPayload& payload,
                                  std::string_view verifyAddress);

private:
    JournalRecordWriter m_journal;
    FunkMonSink& m_monitor;
    const LangTable& m_lang;
};

} // namespace kasse
