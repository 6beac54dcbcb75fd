#pragma once

// Kassieren: the VAT summary, the signed and journalled transaction, digest and signature
// as text, the security block, the closed receipt and the verification URL.

#include "core/digest.h"
#include "core/funk_monitor.h"
#include "core/lang_table.h"
#include "item_list.h"
#include "journal/record_journal.h"
#include "output/qr_payload.h"
#include "receipt_text.h"
#include "sale/register.h"
#include "signing_exchange.h"
#include "transaction_record.h"
#include "transaction_request.h"

#include <string>

namespace kasse {

struct CashOutResult
{
    SigningOutcome outcome = SigningOutcome::Failed;
    TransactionResponse response;
    std::string verifyUrl;
    bool showQr = false;
    // Set when the signed record could not be made durable: the sale is signed but
    // its journal record may be missing, which the operator must be told at once.
    std::string journalError;
    // Why the module gave no answer at all (the reader's reason), else empty.
    std::string signingFailure;
    // Why the receipt carries no verification URL although the module answered.
    std::string verifyUrlFailure;
};

class CashOutFlow
{
public:
    CashOutFlow(Register& reg, ItemList& items, SigningExchange& signing, RecordJournal& journal,
                QrPayload& payload, FunkMonSink& monitor, const LangTable& lang);
    CashOutFlow(const CashOutFlow&) = delete;
    CashOutFlow& operator=(const CashOutFlow&) = delete;

    // Refused, with the sale still open and nothing sent or written, when no sale is
    // open, the journal cannot take the record or the request would not fit.
    Result<CashOutResult> CashOut(const SaleSettings& settings, const ReceiptOptions& options,
                                  ItemListDigester& digester, const DebugEditing& debug,
                                  std::string_view verifyAddress);

private:
    Register& m_register;
    ItemList& m_items;
    SigningExchange& m_signing;
    RecordJournal& m_journal;
    QrPayload& m_payload;
    FunkMonSink& m_monitor;
    const LangTable& m_lang;
};

} // namespace kasse
