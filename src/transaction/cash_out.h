#pragma once

// Kassieren: the VAT summary, the signed and journalled transaction, digest and signature
// as text, the security block, the closed receipt and the verification URL.

#include "core/digest.h"
#include "core/lang_table.h"
#include "journal/record_journal.h"
#include "sale/register.h"
#include "signing_exchange.h"
#include "transaction_request.h"

#include <string>

namespace kasse {

// The receipt options of the "Beleg" menu.
struct ReceiptOptions
{
    bool secText = false;  // digest and signature as text
    bool secQrCode = true; // the QR code under the receipt
};

// Base32 in groups of five joined by "-"; with breakLines a line break after every
// 30 characters (after the "-" that follows them).
std::string GroupedBase32(const Bytes& bytes, bool breakLines);

// Appends the digest lines when the option or force asks for them.
void DigestReceiptText(Receipt& receipt, const LangTable& lang, const Bytes& digest, bool secText,
                       bool force);
// Appends the signature lines; a missing signature always gets its line.
void SignatureReceiptText(Receipt& receipt, const LangTable& lang, const Bytes& signature, bool secText,
                          bool force);
// Appends a text whose "\n" separate receipt lines.
void AppendReceiptText(Receipt& receipt, std::string_view text);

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
};

class CashOutFlow
{
public:
    CashOutFlow(Register& reg, ItemList& items, TransactionRequest& request, SigningExchange& signing,
                RecordJournal& journal, QrPayload& payload, const LangTable& lang);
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
    TransactionRequest& m_request;
    SigningExchange& m_signing;
    RecordJournal& m_journal;
    QrPayload& m_payload;
    const LangTable& m_lang;
};

} // namespace kasse
