#include "cash_out.h"

#include "core/base_codec.h"
#include "core/message_texts.h"
#include "record_texts.h"
#include "sale/receipt_format.h"

namespace kasse {

std::string GroupedBase32(const Bytes& bytes, bool breakLines)
{
    const std::string plain = Base32Encode(bytes);
    std::string out;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        out.push_back(plain[i]);
        const std::size_t count = i + 1;
        if (count == plain.size())
            break;
        if (count % 5 == 0)
            out.push_back('-');
        if (breakLines && count % 30 == 0)
            out.push_back('\n');
    }
    return out;
}

void AppendReceiptText(Receipt& receipt, std::string_view text)
{
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        receipt.AppendLine(
            std::string(text.substr(start, end == std::string_view::npos ? end : end - start)));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
}

void DigestReceiptText(Receipt& receipt, const LangTable& lang, const Bytes& digest, bool secText, bool force)
{
    if (!secText && !force)
        return;
    receipt.AppendLine(lang.LangText(text::kDigestShown));
    receipt.AppendLine(GroupedBase32(digest, false));
}

void SignatureReceiptText(Receipt& receipt, const LangTable& lang, const Bytes& signature, bool secText,
                          bool force)
{
    const bool shown = secText || force;
    if (shown)
        receipt.AppendLine(lang.LangText(text::kSignature));
    if (signature.empty()) {
        receipt.AppendLine("\t" + lang.LangText(text::kNoSignature));
        return;
    }
    if (shown)
        AppendReceiptText(receipt, GroupedBase32(signature, true));
}

CashOutFlow::CashOutFlow(Register& reg, ItemList& items, TransactionRequest& request,
                         SigningExchange& signing, RecordJournal& journal, QrPayload& payload,
                         const LangTable& lang)
    : m_register(reg), m_items(items), m_request(request), m_signing(signing), m_journal(journal),
      m_payload(payload), m_lang(lang)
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
    const ContainerAccumulators& containers = m_register.Containers();
    if (const Status fits = m_request.CheckLength(containers, settings); !fits)
        return R::Failure(fits.error(), fits.local());

    Receipt& receipt = m_register.GetReceipt();
    const std::size_t linesBefore = receipt.LineCount();
    receipt.AppendLine(FormatSummaryLine(m_lang.LangText(text::kRate), " " + m_lang.LangText(text::kGross),
                                         " " + m_lang.LangText(text::kNet),
                                         " " + m_lang.LangText(text::kVat)));
    for (int k = 1; k <= kVatContainers; ++k) {
        if (std::string line = FormatVatLine(containers, k, settings.exclusive); !line.empty())
            receipt.AppendLine(std::move(line));
    }
    receipt.AppendLine(" ");

    // The record's envelope in both files; the request and the answer write its fields.
    RecordText record(m_journal);
    record.Write(kJournalS, "<transactionEncoded>");
    record.Write(kJournalL, "<transaction>");
    Status built = m_request.Build(m_items, digester, containers, settings, [&](const Bytes& digest) {
        DigestReceiptText(receipt, m_lang, digest, options.secText, false);
    });
    if (built)
        built = record.Written();
    if (!built) {
        // The sale stays open for another try, which writes these lines afresh.
        m_journal.DiscardRecord();
        receipt.DropLastLines(receipt.LineCount() - linesBefore);
        return R::Failure(built.error(), built.local());
    }
    // The disk can fill up while the pair is open; the room is taken before signing.
    if (const Status room = m_journal.ReserveRecord(kAnswerJournalRoom); !room) {
        m_journal.DiscardRecord();
        receipt.DropLastLines(receipt.LineCount() - linesBefore);
        return R::Failure("The sale cannot be journalled, so it is not signed: " + room.error(),
                          {msg::kNotJournalled, {room.error()}});
    }

    CashOutResult result;
    const SigningResult signing = m_signing.SendTransaction(m_request, debug, [&](const Bytes& signature) {
        SignatureReceiptText(receipt, m_lang, signature, options.secText, false);
    });
    result.outcome = signing.outcome;
    result.response = signing.response;
    result.signingFailure = signing.failure;
    if (signing.outcome == SigningOutcome::Failed || signing.outcome == SigningOutcome::VerifyFailed)
        receipt.SetColour(MemoColour::SigningFailed);
    else if (signing.outcome == SigningOutcome::Verified)
        receipt.SetColour(MemoColour::SignatureVerified);
    record.Write(kJournalS, "</transactionEncoded>");
    record.Write(kJournalL, "</transaction>");
    Status committed = m_journal.CommitRecord();
    if (committed)
        committed = signing.journal;
    if (committed)
        committed = record.Written();
    if (!committed)
        result.journalError = committed.error();

    AppendReceiptText(receipt, m_request.SecurityBlock());
    m_register.ResetAccumulators();
    m_register.CloseSale();
    result.verifyUrl = m_payload.BuildVerifyUrl(verifyAddress);
    result.showQr = options.secQrCode && !result.verifyUrl.empty();
    return result;
}

} // namespace kasse
