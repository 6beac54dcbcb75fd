/*
 * Turns an open sale into a signed, journalled and closed receipt. Checks that can refuse the sale
 * come first; then the request goes to the journal, the module is asked to sign it, and its answer
 * is committed to the same record. One TransactionRecord carries the data through these steps, and
 * its writer feeds journal, monitor and receipt from it. The register's accumulators supply the
 * sums and are reset once the receipt is written.
 */
#include "cash_out.h"

#include "core/message_texts.h"
#include "record_texts.h"
#include "sale/receipt_format.h"

namespace kasse {

// Keeps references, so all seven objects must outlive the flow; RegisterSession declares them
// before m_cashOut for this.
CashOutFlow::CashOutFlow(Register& reg, ItemList& items, SigningExchange& signing, RecordJournal& journal,
                         QrPayload& payload, FunkMonSink& monitor, const LangTable& lang)
    : m_register(reg), m_items(items), m_signing(signing), m_journal(journal), m_payload(payload),
      m_monitor(monitor), m_lang(lang)
{
}

Result<CashOutResult> CashOutFlow::CashOut(const SaleSettings& settings, const ReceiptOptions& options,
                                           ItemListDigester& digester, const DebugEditing& debug,
                                           std::string_view verifyAddress)
{
    using R = Result<CashOutResult>;
    if (m_register.ReceiptClosed())
        return R::Failure("There is no open sale to cash out.");
    // What is signed is the sum on the receipt: a sale changed after its Summe needs a new one.
    if (!m_register.Controls().cashEnabled)
        return R::Failure("The receipt's sum is not up to date; press Summe before cashing out.",
                          {msg::kSumNotCurrent, {}});
    // Nothing is signed that the journal cannot keep.
    if (const Status opened = m_journal.Open(); !opened)
        return R::Failure("The sale cannot be journalled, so it is not signed: " + opened.error(),
                          {msg::kNotJournalled, {opened.error()}});
    // A reference to the register's live sums, not a copy: the VAT lines below still read it, so
    // ResetAccumulators has to wait until they are written.
    const ContainerAccumulators& containers = m_register.Containers();

    // The record as a value; its writer renders every view of it.
    TransactionRecord record(m_items, containers, settings, m_lang);
    if (const Status fits = record.request.CheckLength(); !fits)
        return R::FailureOf(fits);
    TransactionRecordWriter writer(m_journal, m_monitor, m_lang);
    writer.TraceItemList(record);
    auto digest = m_items.DigestItemList(digester);
    if (!digest)
        return R::FailureOf(digest);
    record.SetDigest(std::move(digest).value());
    // The sale stays open for another try when the journal cannot take its record.
    if (const Status written = writer.WriteRequest(record); !written)
        return R::FailureOf(written);

    // From here on nothing returns a failure: even an unsigned sale is closed, and what went wrong
    // travels in the result's fields.
    CashOutResult result;
    SigningResult signing = m_signing.SendTransaction(record.request, debug);
    // SetAnswer reads signing.response, so this must precede the move of the response into the
    // result.
    if (signing.answer)
        record.SetAnswer(std::move(*signing.answer), signing.response, m_lang);
    result.outcome = signing.outcome;
    result.response = std::move(signing.response);
    result.signingFailure = std::move(signing.failure);
    // Runs whatever the signing outcome was; a failure is kept in journalError and the receipt is
    // still completed.
    if (const Status committed = writer.Commit(record); !committed)
        result.journalError = committed.error();

    Receipt& receipt = m_register.GetReceipt();
    // Any other outcome leaves the receipt's colour as it was.
    if (result.outcome == SigningOutcome::Failed || result.outcome == SigningOutcome::VerifyFailed)
        receipt.SetColour(MemoColour::SigningFailed);
    else if (result.outcome == SigningOutcome::Verified)
        receipt.SetColour(MemoColour::SignatureVerified);
    receipt.AppendLine(FormatSummaryLine(m_lang.LangText(text::kRate), " " + m_lang.LangText(text::kGross),
                                         " " + m_lang.LangText(text::kNet),
                                         " " + m_lang.LangText(text::kVat)));
    // Containers count from 1; one whose formatted line is empty gets no row.
    for (int k = 1; k <= kVatContainers; ++k) {
        if (std::string line = FormatVatLine(containers, k, settings.exclusive); !line.empty())
            receipt.AppendLine(std::move(line));
    }
    receipt.AppendLine(" ");
    writer.ShowOnReceipt(record, receipt, options);
    m_register.ResetAccumulators();
    m_register.CloseSale();

    if (auto url = writer.VerifyUrl(record, m_payload, verifyAddress))
        result.verifyUrl = std::move(url).value();
    else
        result.verifyUrlFailure = url.error();
    // With the QR option on but no URL built, showQr stays false and verifyUrlFailure holds the
    // reason.
    result.showQr = options.secQrCode && !result.verifyUrl.empty();
    return result;
}

} // namespace kasse
