/*
 * Sends a sale's TRANSACTION command to the module, takes the signature out of the answer and,
 * when asked, has the module verify it with a second command built from the same request.
 * SendTransaction keeps both steps in one channel sequence and Exchange runs them, tracing
 * commands and answers. The answer is read in two ways: by position for the values to journal, and
 * strictly by tag for the elements that go into the verify command. The outcome moves from its
 * default to Signed, and with verification on to Verified or VerifyFailed.
 */
#include "signing_exchange.h"

#include "core/amounts.h"
#include "core/base_codec.h"
#include "core/journal_text.h"
#include "core/numbers.h"
#include "journal/record_xml.h"
#include "protocol/big_endian.h"
#include "protocol/hex.h"
#include "protocol/identifier.h"
#include "protocol/tags.h"
#include "protocol/tlv.h"
#include "record_texts.h"

namespace kasse {

namespace {

// The first element with this tag, read strictly from where `elements` stands: tag,
// length and value, or none when one on the way runs past the end.
std::optional<Bytes> FindElement(TlvReader& elements, std::uint8_t wanted)
{
    while (auto e = elements.Next()) {
        if (e->tag != wanted)
            continue;
        Bytes whole;
        AppendTlv(whole, *e);
        return whole;
    }
    return std::nullopt;
}

} // namespace

TransactionResponse ParseTransactionResponse(const Bytes& response)
{
    TransactionResponse r;
    // Elements by position, each with as much of its value as there is.
    TlvReader elements(response, TlvMode::Padded);
    const auto next = [&]() -> std::optional<Bytes> {
        // A missing header ends the reading quietly: the value stays empty, and the signature test
        // below then fails for want of bytes.
        if (!elements.HeaderFits())
            return std::nullopt;
        const auto e = elements.Next();
        return Bytes(e->value.begin(), e->value.begin() + static_cast<std::ptrdiff_t>(e->available));
    };
    if (const auto value = next())
        r.tpId = BytesToChars(*value);
    // A module identity the journal cannot hold makes the whole answer malformed: no
    // signature, so the sale closes as failed and its record stays well formed.
    if (FindControlChar(r.tpId))
        return {};
    if (const auto value = next())
        r.tpIdNo = BigEndianToUnsignedDecimal(*value);
    if (const auto value = next())
        r.seqNoTransaction = BigEndianToUnsignedDecimal(*value);
    // The signature is the 48 bytes after its tag and length byte, whatever that byte says.
    const std::size_t pos = elements.Pos();
    // Too short an answer leaves the signature empty, which Exchange takes as a failure. With the
    // element at offset 20 the answer needs at least 20 + 2 + 48 = 70 bytes.
    if (pos + 2 + kSignatureLength <= response.size()) {
        r.signature = elements.PaddedRange(pos + 2, kSignatureLength);
        // Moves on by the fixed length as well, so the debug hash is looked for right behind the
        // 48 bytes.
        elements.Skip(2 + kSignatureLength);
        if (elements.PeekTag() == tag::kDebugHash) {
            if (const auto value = next())
                r.debugHash = *value;
        }
    }
    return r;
}

std::optional<Bytes> BuildVerifyCommand(const TransactionRequest& request, const Bytes& response)
{
    TlvReader elements(response, TlvMode::Strict);
    const auto sequence = FindElement(elements, tag::kSeqNo);
    if (!sequence)
        return std::nullopt;
    // The search goes on from where the first one stopped, so the signature has to come after the
    // sequence number.
    const auto signature = FindElement(elements, tag::kSignature);
    if (!signature)
        return std::nullopt;

    const Bytes verify = request.Verification();
    const std::size_t verifyEnd = verify.size();
    // A container start of 0 means there are none, and the sequence number then goes behind the
    // last element.
    const std::size_t containerStart = request.ContainerStart() == 0 ? verifyEnd : request.ContainerStart();
    // The 1 is the Le byte. The limit below also keeps the data length within the single byte
    // written at command[4].
    const std::size_t length = verifyEnd + sequence->size() + signature->size() + 1;
    if (length > TransactionRequest::kBufferSize)
        return std::nullopt;

    Bytes command(verify.begin(), verify.begin() + static_cast<long>(containerStart));
    command.insert(command.end(), sequence->begin(), sequence->end());
    command.insert(command.end(), verify.begin() + static_cast<long>(containerStart),
                   verify.begin() + static_cast<long>(verifyEnd));
    command.insert(command.end(), signature->begin(), signature->end());
    // Set before Le is appended, because Lc counts the data alone: at 156 bytes so far it becomes
    // 156 - kDataStart.
    command[4] = static_cast<std::uint8_t>(command.size() - TransactionRequest::kDataStart);
    command.push_back(0x00);
    return command;
}

std::vector<RecordField> TransactionAnswerFields(const TransactionResponse& response, const LangTable& lang)
{
    // Journalled and shown, never sent again.
    const auto answer = [](std::uint8_t tag, const char* element, Cp1252 text, Cp1252 security) {
        RecordField field = ElementField(tag, {}, element, std::move(text));
        field.sent = false;
        field.security = std::move(security);
        return field;
    };
    std::vector<RecordField> fields;
    fields.push_back(
        answer(tag::kTpId, "tpId", response.tpId, lang.LangText(text::kTpId) + ": \t" + response.tpId));
    fields.push_back(answer(tag::kTpIdNo, "tpIdNo", response.tpIdNo,
                            lang.LangText(text::kTpIdNo) + ": " + response.tpIdNo));
    fields.push_back(answer(tag::kSeqNo, "seqNoTransaction", response.seqNoTransaction,
                            lang.LangText(text::kSeqNo) + ": " + response.seqNoTransaction));
    fields.push_back(answer(tag::kSignature, "sig", BytesToHex(response.signature), {}));
    if (!response.debugHash.empty())
        fields.push_back(answer(tag::kDebugHash, "debugHashTransaction", BytesToHex(response.debugHash), {}));
    return fields;
}

SigningExchange::SigningExchange(ApduChannel& channel, const LangTable& lang, FunkMonSink& monitor)
    : m_channel(channel), m_lang(lang), m_monitor(monitor)
{
}

void SigningExchange::Failure()
{
    // Traces the failure and nothing more; the caller sets the outcome or leaves it at its
    // default.
    m_monitor.FunkMonLine("\t" + m_lang.LangText(text::kAnswer) + ": " + m_lang.LangText(text::kFailed));
}

SigningResult SigningExchange::SendTransaction(const TransactionRequest& request, const DebugEditing& debug)
{
    // TRANSACTION and VERIFY SIGNATURE in one go; a TRANSACTION is never sent twice, since
    // the module may have counted and signed it before a reset.
    const ApduChannel::Sequence sequence(m_channel);
    // The sequence has to last until Exchange returns, so it must stay a named local; a temporary
    // would end before the first command.
    return Exchange(request, debug);
}

SigningResult SigningExchange::Exchange(const TransactionRequest& request, const DebugEditing& debug)
{
    SigningResult result;
    Bytes command = request.Command();
    std::string commandText = BytesToHexText(command);
    if (debug.editTransaction && debug.offerForEdit) {
        // Text and bytes are replaced together, so the trace shows the command that is sent.
        // Without an edited text the built command goes out.
        if (auto edited = debug.offerForEdit(commandText)) {
            commandText = std::move(*edited);
            command = ParseHexText(commandText);
        }
    }
    m_monitor.FunkMonLine("\t" + m_lang.LangText(text::kCommand) + ": " + commandText);
    m_channel.Log().CardMonLine("TRANSACTION", CardMonColour::Blue);

    const auto answer = m_channel.Transmit(command, commandText);
    if (!answer || !answer->Ok()) {
        // Two failures meet here: a transmission without an answer passes its error on, while an
        // answer with a bad status leaves result.failure as it was.
        if (!answer)
            result.failure = answer.error();
        Failure();
        return result;
    }
    const Bytes& data = answer->Data();
    m_monitor.FunkMonLine("\t" + m_lang.LangText(text::kAnswer) + ": " + BytesToHex(data));
    result.answer = data;
    result.response = ParseTransactionResponse(data);
    // A 90 00 without a whole signature is no signed sale.
    if (result.response.signature.size() != kSignatureLength) {
        Failure();
        return result;
    }
    // Set before verification. The answer and response stay filled if that fails, so the signature
    // is not lost with the check.
    result.outcome = SigningOutcome::Signed;
    if (!debug.verifyOnModule)
        return result;

    // Can fail for an answer accepted above: the strict search gives up on a signature whose
    // length byte runs past the end, while the 48-byte read ignores that byte.
    auto verifyCommand = BuildVerifyCommand(request, data);
    if (!verifyCommand) {
        Failure();
        result.outcome = SigningOutcome::VerifyFailed;
        return result;
    }
    std::string verifyText = BytesToHex(*verifyCommand);
    if (debug.editVerify && debug.offerForEdit) {
        if (auto edited = debug.offerForEdit(verifyText)) {
            verifyText = std::move(*edited);
            verifyCommand = ParseHexText(verifyText);
        }
        // Called whether or not the text was changed, but not when no edit was offered.
        if (debug.hide)
            debug.hide();
    }
    m_monitor.FunkMonLine("\t" + m_lang.LangText(text::kCommand) + ": " + verifyText);
    m_channel.Log().CardMonLine("VERIFY SIGNATURE", CardMonColour::Blue);
    // The check changes nothing on the module: after a reset it is asked again.
    const auto verified = RunSequence(m_channel, Repeat::AfterReset,
                                      [&] { return m_channel.Transmit(*verifyCommand, verifyText); });
    if (!verified || !verified->Ok()) {
        Failure();
        result.outcome = SigningOutcome::VerifyFailed;
        return result;
    }
    m_monitor.FunkMonLine("\t" + m_lang.LangText(text::kAnswer) + ": " + m_lang.LangText(text::kVerified));
    result.outcome = SigningOutcome::Verified;
    return result;
}

} // namespace kasse
