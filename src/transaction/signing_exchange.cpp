#include "signing_exchange.h"

#include "card/apdu_text.h"
#include "core/amounts.h"
#include "core/base_codec.h"
#include "core/xml_text.h"

namespace kasse {

namespace {

constexpr int kTextCommand = 31;
constexpr int kTextAnswer = 32;
constexpr int kTextFailed = 33;
constexpr int kTextVerified = 34;
constexpr int kTextTpId = 42;
constexpr int kTextTpIdNo = 43;
constexpr int kTextSequence = 46;

// Tag, length and as much of the value as there is, starting at pos.
struct Element
{
    std::uint8_t tag = 0;
    std::size_t length = 0;
    Bytes value;
};

std::optional<Element> ElementAt(const Bytes& bytes, std::size_t pos)
{
    if (pos + 2 > bytes.size())
        return std::nullopt;
    Element e;
    e.tag = bytes[pos];
    e.length = bytes[pos + 1];
    const std::size_t end = std::min(bytes.size(), pos + 2 + e.length);
    e.value.assign(bytes.begin() + static_cast<long>(pos + 2), bytes.begin() + static_cast<long>(end));
    return e;
}

// Tag, length and value of the first element with this tag, walking from pos; the whole
// element must lie inside the response.
std::optional<Bytes> FindElement(const Bytes& bytes, std::size_t& pos, std::uint8_t tag)
{
    while (pos + 2 <= bytes.size()) {
        const std::size_t size = 2 + std::size_t{bytes[pos + 1]};
        if (pos + size > bytes.size())
            return std::nullopt;
        const std::size_t start = pos;
        pos += size;
        if (bytes[start] == tag)
            return Bytes(bytes.begin() + static_cast<long>(start),
                         bytes.begin() + static_cast<long>(start + size));
    }
    return std::nullopt;
}

// Unsigned big-endian, at most the first four bytes.
std::string UnsignedDecimal(const Bytes& bytes)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < bytes.size() && i < 4; ++i)
        value = (value << 8) | bytes[i];
    return std::to_string(value);
}

std::string SpacedHex(const Bytes& bytes)
{
    return BytesToHexText(bytes);
}

} // namespace

TransactionResponse ParseTransactionResponse(const Bytes& response)
{
    TransactionResponse r;
    std::size_t pos = 0;
    const auto next = [&]() -> std::optional<Element> {
        auto e = ElementAt(response, pos);
        if (e)
            pos += 2 + e->length;
        return e;
    };
    if (const auto e = next())
        r.tpId = BytesToChars(e->value);
    // A module identity the journal cannot hold makes the whole answer malformed: no
    // signature, so the sale closes as failed and its record stays well formed.
    if (FindControlChar(r.tpId))
        return {};
    if (const auto e = next())
        r.tpIdNo = UnsignedDecimal(e->value);
    if (const auto e = next())
        r.seqNoTransaction = UnsignedDecimal(e->value);
    // The signature is the 48 bytes after its tag and length byte, whatever that byte says.
    if (pos + 2 + kSignatureLength <= response.size()) {
        r.signature.assign(response.begin() + static_cast<long>(pos + 2),
                           response.begin() + static_cast<long>(pos + 2 + kSignatureLength));
        pos += 2 + kSignatureLength;
        if (pos < response.size() && response[pos] == 0x9A) {
            if (const auto e = ElementAt(response, pos))
                r.debugHash = e->value;
        }
    }
    return r;
}

std::optional<Bytes> BuildVerifyCommand(const TransactionRequest& request, const Bytes& response)
{
    std::size_t pos = 0;
    const auto sequence = FindElement(response, pos, 0xCB);
    if (!sequence)
        return std::nullopt;
    const auto signature = FindElement(response, pos, 0x9E);
    if (!signature)
        return std::nullopt;

    const auto& verify = request.VerificationBuffer();
    const std::size_t verifyEnd = request.VerificationLength();
    const std::size_t containerStart = request.ContainerStart() == 0 ? verifyEnd : request.ContainerStart();
    const std::size_t length = verifyEnd + sequence->size() + signature->size() + 1;
    if (length > TransactionRequest::kBufferSize)
        return std::nullopt;

    Bytes command(verify.begin(), verify.begin() + static_cast<long>(containerStart));
    command.insert(command.end(), sequence->begin(), sequence->end());
    command.insert(command.end(), verify.begin() + static_cast<long>(containerStart),
                   verify.begin() + static_cast<long>(verifyEnd));
    command.insert(command.end(), signature->begin(), signature->end());
    command[4] = static_cast<std::uint8_t>(command.size() - TransactionRequest::kDataStart);
    command.push_back(0x00);
    return command;
}

SigningExchange::SigningExchange(ApduChannel& channel, const LangTable& lang, FunkMonSink& monitor,
                                 JournalSink& journal, QrPayload& payload)
    : m_channel(channel), m_lang(lang), m_monitor(monitor), m_journal(journal), m_payload(payload)
{
}

void SigningExchange::Journal(int files, std::string_view text)
{
    // A failing journal was found before signing; what fails now is reported when
    // the record is committed.
    (void)m_journal.JournalWrite(files, text);
}

void SigningExchange::Failure()
{
    m_monitor.FunkMonLine("\t" + m_lang.LangText(kTextAnswer) + ": " + m_lang.LangText(kTextFailed));
}

SigningResult SigningExchange::SendTransaction(TransactionRequest& request, const DebugEditing& debug,
                                               const std::function<void(const Bytes&)>& onSignature)
{
    SigningResult result;
    const Bytes command = request.Command();
    std::string commandText = SpacedHex(command);
    if (debug.editTransaction && debug.offerForEdit) {
        if (auto edited = debug.offerForEdit(commandText))
            commandText = std::move(*edited);
    }
    m_monitor.FunkMonLine("\t" + m_lang.LangText(kTextCommand) + ": " + commandText);
    m_channel.Log().CardMonLine("TRANSACTION", CardMonColour::Blue);

    const ApduResult answer = m_channel.SendApdu(commandText);
    if (!answer.ok) {
        Failure();
        Journal(kJournalS, "</transactionEncoded>");
        Journal(kJournalL, "</transaction>");
        return result;
    }
    const Bytes data = request.Data();
    Journal(kJournalS, "<transactionRequest>" + Base64Encode(data) + "</transactionRequest>");
    m_payload.QrPayloadAppend(data);
    result.response = ReadTransactionResponse(answer.response, request, onSignature);
    // A 90 00 without a whole signature is no signed sale.
    if (result.response.signature.size() != kSignatureLength) {
        Failure();
        return result;
    }
    result.outcome = SigningOutcome::Signed;
    if (!debug.verifyOnModule)
        return result;

    const auto verifyCommand = BuildVerifyCommand(request, ApduTextToBytes(answer.response));
    if (!verifyCommand) {
        Failure();
        result.outcome = SigningOutcome::VerifyFailed;
        return result;
    }
    std::string verifyText = BytesToHex(*verifyCommand);
    if (debug.editVerify && debug.offerForEdit) {
        if (auto edited = debug.offerForEdit(verifyText))
            verifyText = std::move(*edited);
        if (debug.hide)
            debug.hide();
    }
    m_monitor.FunkMonLine("\t" + m_lang.LangText(kTextCommand) + ": " + verifyText);
    m_channel.Log().CardMonLine("VERIFY SIGNATURE", CardMonColour::Blue);
    if (!m_channel.SendApdu(verifyText).ok) {
        Failure();
        result.outcome = SigningOutcome::VerifyFailed;
        return result;
    }
    m_monitor.FunkMonLine("\t" + m_lang.LangText(kTextAnswer) + ": " + m_lang.LangText(kTextVerified));
    result.outcome = SigningOutcome::Verified;
    return result;
}

TransactionResponse
SigningExchange::ReadTransactionResponse(const std::string& responseText, TransactionRequest& request,
                                         const std::function<void(const Bytes&)>& onSignature)
{
    Journal(kJournalS, "<transactionResponse>");
    const std::string digits = RemoveBlanks(responseText);
    m_monitor.FunkMonLine("\t" + m_lang.LangText(kTextAnswer) + ": " + digits);
    const Bytes bytes = ApduTextToBytes(digits);
    m_payload.QrPayloadAppend(bytes);
    Journal(kJournalS, Base64Encode(bytes) + "</transactionResponse></transactionEncoded>");

    TransactionResponse r = ParseTransactionResponse(bytes);
    request.AppendSecurity("\n" + m_lang.LangText(kTextTpId) + ": \t" + r.tpId);
    Journal(kJournalL, "<tpId>" + XmlEscape(r.tpId) + "</tpId>");
    request.AppendSecurity("\n" + m_lang.LangText(kTextTpIdNo) + ": " + r.tpIdNo);
    Journal(kJournalL, "<tpIdNo>" + r.tpIdNo + "</tpIdNo>");
    request.AppendSecurity("\n" + m_lang.LangText(kTextSequence) + ": " + r.seqNoTransaction);
    Journal(kJournalL, "<seqNoTransaction>" + r.seqNoTransaction + "</seqNoTransaction>");
    if (onSignature)
        onSignature(r.signature);
    Journal(kJournalL, "<sig>" + BytesToHex(r.signature) + "</sig>");
    if (!r.debugHash.empty())
        Journal(kJournalL, "<debugHashTransaction>" + BytesToHex(r.debugHash) + "</debugHashTransaction>");
    Journal(kJournalL, "</transaction>");
    return r;
}

} // namespace kasse
