#include "transaction_request.h"

#include "core/amounts.h"
#include "core/message_texts.h"
#include "core/xml_text.h"
#include "journal/module_parameters.h"
#include "protocol/tags.h"

namespace kasse {

namespace {

constexpr std::uint8_t kHeader[] = {0x80, 0x40, 0x00, 0x00};
constexpr std::uint8_t kVerifyHeader[] = {0x80, 0x44, 0x00, 0x00};

constexpr int kTextRequest = 35;
constexpr int kTextDate = 25;
constexpr int kTextTime = 26;
constexpr int kTextOperator = 27;
constexpr int kTextCurrency = 28;
constexpr int kTextVatAddon = 29;
constexpr int kTextTraining = 30;
constexpr int kTextDeliveryNote = 82;

std::int64_t Rounded(double value)
{
    return RoundToCents(value).value_or(0);
}

} // namespace

TransactionRequest::TransactionRequest(const LangTable& lang, FunkMonSink& monitor, JournalSink& journal,
                                       QrPayload& payload)
    : m_lang(lang), m_monitor(monitor), m_journal(journal), m_payload(payload)
{
    ResetRequest();
}

void TransactionRequest::ResetRequest()
{
    m_request.fill(0);
    m_verify.fill(0);
    std::copy(std::begin(kHeader), std::end(kHeader), m_request.begin());
    std::copy(std::begin(kVerifyHeader), std::end(kVerifyHeader), m_verify.begin());
    m_requestPos = kDataStart;
    m_verifyPos = kDataStart;
    m_containerStart = 0;
    m_security.clear();
    m_payload.QrPayloadReset();
}

void TransactionRequest::PutRaw(std::uint8_t byte, bool inVerification)
{
    if (m_dryRun) {
        ++m_plannedLength;
        return;
    }
    // One byte stays free for Le; positions never wrap.
    if (m_requestPos < kBufferSize - 1)
        m_request[m_requestPos++] = byte;
    if (inVerification && m_verifyPos < kBufferSize - 1)
        m_verify[m_verifyPos++] = byte;
}

void TransactionRequest::Put(std::uint8_t tag, const Bytes& value, bool inVerification)
{
    PutRaw(tag, inVerification);
    PutRaw(static_cast<std::uint8_t>(value.size()), inVerification);
    for (const std::uint8_t byte : value)
        PutRaw(byte, inVerification);
}

void TransactionRequest::Journal(std::string_view text)
{
    if (!m_dryRun && m_journalStatus)
        m_journalStatus = m_journal.JournalWrite(kJournalL, text);
}

void TransactionRequest::Trace(std::string_view text)
{
    if (!m_dryRun)
        m_monitor.FunkMonLine(text);
}

void TransactionRequest::Security(std::string_view text)
{
    if (!m_dryRun)
        m_security += text;
}

void TransactionRequest::AppendDate(std::string_view yyyymmdd)
{
    const std::string date(yyyymmdd);
    Put(tag::kDate, DigitsToBcd(date), true);
    if (m_dryRun)
        return;
    Trace("\t" + m_lang.LangText(kTextDate) + ": " + date);
    if (date.size() >= 8)
        Security("\n" + m_lang.LangText(kTextDate) + ": \t\t" + date.substr(0, 4) + "-" + date.substr(4, 2) +
                 "-" + date.substr(6, 2));
    Journal("<date>" + date + "</date>");
}

void TransactionRequest::AppendTime(std::string_view hhmm)
{
    const std::string time(hhmm);
    Put(tag::kTime, DigitsToBcd(time), true);
    if (m_dryRun)
        return;
    Trace("\t" + m_lang.LangText(kTextTime) + ": " + time);
    if (time.size() >= 4)
        Security("\n" + m_lang.LangText(kTextTime) + ": \t\t" + time.substr(0, 2) + ":" + time.substr(2, 2));
    Journal("<time>" + time + "</time>");
}

const Bytes& TransactionRequest::RateBcd(double rate)
{
    for (const auto& [known, bcd] : m_rateBcd) {
        if (known == rate)
            return bcd;
    }
    if (m_rateBcd.size() >= 16)
        m_rateBcd.clear();
    m_rateBcd.emplace_back(rate, EncodeRateBcd(VatRateText(rate)));
    return m_rateBcd.back().second;
}

void TransactionRequest::WriteContainer(int k, const Container& c, int moduleGeneration)
{
    const std::string index = std::to_string(k);
    const std::int64_t turnover = Rounded(c.turnover);
    const std::int64_t turnoverNeg = Rounded(c.turnoverNeg);
    const std::int64_t vat = Rounded(c.vat);
    const Bytes& rate = RateBcd(c.rate);

    if (!m_dryRun) {
        Journal("<containerVat" + index + ">");
        if (m_containerStart == 0)
            m_containerStart = m_verifyPos;
    }
    const std::size_t requestLength = m_requestPos + 1;
    const std::size_t verifyLength = m_verifyPos + 1;
    PutRaw(static_cast<std::uint8_t>(tag::kContainer1 + k - 1), true);
    PutRaw(0, true); // length, filled below
    const std::size_t requestInner = m_requestPos;
    const std::size_t verifyInner = m_verifyPos;

    Put(tag::kTurnover, EncodeSignedBcd(turnover), true);
    if (turnoverNeg != 0)
        Put(tag::kTurnoverNeg, EncodeSignedBcd(turnoverNeg), true);
    Put(tag::kVat, EncodeSignedBcd(vat), true);
    Put(tag::kVatRate, rate, true);
    const bool thirdParty = moduleGeneration > 1 && c.hasThirdParty;
    const std::int64_t thirdPartyTurnover = thirdParty ? Rounded(c.turnoverThirdParty) : 0;
    if (thirdParty)
        Put(tag::kThirdParty, EncodeSignedBcd(thirdPartyTurnover), true);
    if (m_dryRun)
        return;
    if (requestLength < kBufferSize)
        m_request[requestLength] = static_cast<std::uint8_t>(m_requestPos - requestInner);
    if (verifyLength < kBufferSize)
        m_verify[verifyLength] = static_cast<std::uint8_t>(m_verifyPos - verifyInner);
    Journal("<turnover>" + std::to_string(turnover) + "</turnover>");
    if (turnoverNeg != 0)
        Journal("<turnoverNeg>" + std::to_string(turnoverNeg) + "</turnoverNeg>");
    Journal("<vat>" + std::to_string(vat) + "</vat>");
    Journal("<vatRate>" + RateBcdToText(rate) + "</vatRate>");
    if (thirdParty)
        Journal("<turnoverthirdparty>" + std::to_string(thirdPartyTurnover) + "</turnoverthirdparty>");
    Journal("</containerVat" + index + ">");
}

void TransactionRequest::Run(ItemList* items, ItemListDigester* digester,
                             const ContainerAccumulators& containers, const SaleSettings& settings,
                             const std::function<void(const Bytes&)>* onDigest, Status& status)
{
    AppendDate(settings.dateText);
    AppendTime(settings.timeText);

    const std::string op = NormalizeIdent(settings.operatorName);
    if (!op.empty()) {
        Put(tag::kOperator, ToBytes(op), true);
        if (!m_dryRun) {
            Trace("\t" + m_lang.LangText(kTextOperator) + ": " + op);
            Security("\n" + m_lang.LangText(kTextOperator) + ": \t" + settings.operatorName);
            Journal("<operatorId>" + XmlEscape(settings.operatorName) + "</operatorId>");
        }
    }

    Bytes digest(kDigestLength, 0);
    if (!m_dryRun) {
        auto digested = items->DigestItemList(*digester, m_journal);
        if (!digested) {
            status = Status::Failure(digested.error());
            return;
        }
        digest = std::move(digested).value();
        if (m_journalStatus)
            m_journalStatus = WriteItemListDigest(m_journal, items->Xml(), digest);
        if (*onDigest)
            (*onDigest)(digest);
    }
    Put(tag::kDigest, digest, true);

    Put(tag::kCurrency, {0x03, 0xD2}, false);
    if (!m_dryRun) {
        Trace("\t" + m_lang.LangText(kTextCurrency) + ": 03 D2");
        Journal("<currency>0978</currency>");
    }

    if (settings.exclusive) {
        Put(tag::kVatAddon, {}, true);
        if (!m_dryRun) {
            Trace("\t" + m_lang.LangText(kTextVatAddon));
            Security("\n" + m_lang.LangText(kTextVatAddon) + " ");
            Journal("<vatAddon/>");
        }
    }
    if (settings.training) {
        Put(tag::kTraining, {}, true);
        if (!m_dryRun) {
            Trace("\t" + m_lang.LangText(kTextTraining));
            Security("\n" + m_lang.LangText(kTextTraining) + " ");
            Journal("<training/>");
        }
    }
    const Container& deliveryNote = containers.Read(kDeliveryNoteContainer);
    if (settings.moduleGeneration > 1 && (deliveryNote.turnover != 0.0 || deliveryNote.turnoverNeg != 0.0)) {
        Put(tag::kDeliveryNote, {}, true);
        if (!m_dryRun) {
            Trace("\t" + m_lang.LangText(kTextDeliveryNote));
            Security("\n" + m_lang.LangText(kTextDeliveryNote) + " ");
            Journal("<deliverynote/>");
        }
    }
    for (int k = 1; k <= kVatContainers; ++k) {
        const Container& c = containers.Read(k);
        if (Rounded(c.turnover) != 0 || Rounded(c.turnoverNeg) != 0)
            WriteContainer(k, c, settings.moduleGeneration);
    }
    if (settings.moduleGeneration == 1) {
        const std::int64_t agency = Rounded(containers.Read(kAgencyContainer).turnover);
        if (agency != 0) {
            const Bytes value = EncodeSignedBcd(agency);
            PutRaw(tag::kAgency, false);
            PutRaw(static_cast<std::uint8_t>(2 + value.size()), false);
            Put(tag::kTurnover, value, false);
            if (!m_dryRun) {
                Journal("<containerThirdparty><turnover>" + std::to_string(agency) +
                        "</turnover></containerThirdparty>");
            }
        }
        const std::int64_t delivery = Rounded(deliveryNote.turnover);
        if (delivery != 0) {
            const Bytes value = EncodeSignedBcd(delivery);
            PutRaw(tag::kDeliveryTotal, false);
            PutRaw(static_cast<std::uint8_t>(2 + value.size()), false);
            Put(tag::kTurnover, value, false);
            if (!m_dryRun) {
                Journal("<containerDeliverynote><turnover>" + std::to_string(delivery) +
                        "</turnover></containerDeliverynote>");
            }
        }
    }
}

std::size_t TransactionRequest::PlannedLength(const ContainerAccumulators& containers,
                                              const SaleSettings& settings)
{
    m_dryRun = true;
    m_plannedLength = kDataStart;
    Status ignored;
    Run(nullptr, nullptr, containers, settings, nullptr, ignored);
    m_dryRun = false;
    return m_plannedLength + 1; // Le
}

Status TransactionRequest::CheckLength(const ContainerAccumulators& containers, const SaleSettings& settings)
{
    const std::size_t length = PlannedLength(containers, settings);
    if (length <= kBufferSize)
        return {};
    return Status::Failure("The transaction request of this sale would need " + std::to_string(length) +
                               " bytes, more than the " + std::to_string(kBufferSize) +
                               " a command can carry; cancel lines or abort the sale.",
                           {msg::kRequestTooLong, {std::to_string(length), std::to_string(kBufferSize)}});
}

Status TransactionRequest::Build(ItemList& items, ItemListDigester& digester,
                                 const ContainerAccumulators& containers, const SaleSettings& settings,
                                 const std::function<void(const Bytes&)>& onDigest)
{
    if (const Status fits = CheckLength(containers, settings); !fits)
        return fits;

    items.CloseXml();
    m_monitor.FunkMonLine(m_lang.LangText(kTextRequest));
    ResetRequest();
    m_journalStatus = m_journal.JournalWrite(kJournalL, "<transaction>");
    Status status;
    Run(&items, &digester, containers, settings, &onDigest, status);
    if (!status)
        return status;
    if (!m_journalStatus)
        return m_journalStatus;
    FinishRequest();
    return {};
}

void TransactionRequest::FinishRequest()
{
    m_request[4] = static_cast<std::uint8_t>(m_requestPos - kDataStart);
}

Bytes TransactionRequest::Command() const
{
    Bytes command(m_request.begin(), m_request.begin() + static_cast<long>(m_requestPos));
    command.push_back(0x00);
    return command;
}

Bytes TransactionRequest::Data() const
{
    return Bytes(m_request.begin() + static_cast<long>(kDataStart),
                 m_request.begin() + static_cast<long>(m_requestPos));
}

} // namespace kasse
