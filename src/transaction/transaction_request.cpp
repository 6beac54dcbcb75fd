#include "transaction_request.h"

#include "core/amounts.h"
#include "core/message_texts.h"
#include "core/numbers.h"
#include "journal/record_xml.h"
#include "protocol/identifier.h"
#include "protocol/packed_decimal.h"
#include "protocol/record_tlv.h"
#include "protocol/tags.h"
#include "record_texts.h"

namespace kasse {

namespace {

constexpr std::uint8_t kHeader[] = {0x80, 0x40, 0x00, 0x00};
constexpr std::uint8_t kVerifyHeader[] = {0x80, 0x44, 0x00, 0x00};

std::int64_t Rounded(double value)
{
    return RoundToCents(value).value_or(0);
}

// An amount: packed signed digits in the element, cents in the journal.
RecordField AmountField(std::uint8_t tag, std::string xmlName, std::int64_t cents, bool verified)
{
    RecordField field = ElementField(tag, EncodeSignedBcd(cents), std::move(xmlName), std::to_string(cents));
    field.verified = verified;
    return field;
}

// Packed digits, traced as given and shown with separators (none when too short to be read).
RecordField ClockField(const LangTable& lang, std::uint8_t tag, const char* element, int label,
                       const std::string& digits, const std::string& shown)
{
    RecordField field = ElementField(tag, DigitsToBcd(digits), element, digits);
    field.verified = true;
    field.monitor = lang.LangText(label) + ": " + digits;
    if (!shown.empty())
        field.security = lang.LangText(label) + ": \t\t" + shown;
    return field;
}

// Header, Lc, the fields' elements and Le.
std::size_t CommandLength(std::span<const RecordField> fields)
{
    return TransactionRequest::kDataStart + RecordBytes(fields, RecordPart::Command).size() + 1;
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
    m_data.clear();
    m_verification.clear();
    m_containerStart = 0;
    m_security.clear();
    m_payload.QrPayloadReset();
}

RecordField DateField(const LangTable& lang, std::string_view yyyymmdd)
{
    const std::string date(yyyymmdd);
    const std::string shown =
        date.size() >= 8 ? date.substr(0, 4) + "-" + date.substr(4, 2) + "-" + date.substr(6, 2) : "";
    return ClockField(lang, tag::kDate, "date", text::kDate, date, shown);
}

RecordField TimeField(const LangTable& lang, std::string_view hhmm)
{
    const std::string time(hhmm);
    const std::string shown = time.size() >= 4 ? time.substr(0, 2) + ":" + time.substr(2, 2) : "";
    return ClockField(lang, tag::kTime, "time", text::kTime, time, shown);
}

const RecordField& TransactionRequest::RateField(double rate)
{
    for (const auto& [known, field] : m_rateFields) {
        if (known == rate)
            return field;
    }
    if (m_rateFields.size() >= 16)
        m_rateFields.clear();
    Bytes bcd = EncodeRateBcd(VatRateText(rate));
    std::string text = RateBcdToText(bcd);
    RecordField field = ElementField(tag::kVatRate, std::move(bcd), "vatRate", std::move(text));
    field.verified = true;
    m_rateFields.emplace_back(rate, std::move(field));
    return m_rateFields.back().second;
}

RecordField TransactionRequest::ContainerField(int k, const Container& c, int moduleGeneration)
{
    RecordField container = ConstructedField(static_cast<std::uint8_t>(tag::kContainer1 + k - 1),
                                             "containerVat" + std::to_string(k));
    container.verified = true;
    auto& inner = container.inner;
    inner.reserve(5);
    inner.push_back(AmountField(tag::kTurnover, "turnover", Rounded(c.turnover), true));
    if (const std::int64_t turnoverNeg = Rounded(c.turnoverNeg); turnoverNeg != 0)
        inner.push_back(AmountField(tag::kTurnoverNeg, "turnoverNeg", turnoverNeg, true));
    inner.push_back(AmountField(tag::kVat, "vat", Rounded(c.vat), true));
    inner.push_back(RateField(c.rate));
    if (moduleGeneration > 1 && c.hasThirdParty)
        inner.push_back(
            AmountField(tag::kThirdParty, "turnoverthirdparty", Rounded(c.turnoverThirdParty), true));
    return container;
}

std::vector<RecordField> TransactionRequest::RequestFields(const ContainerAccumulators& containers,
                                                           const SaleSettings& settings, const Bytes& digest)
{
    std::vector<RecordField> fields;
    fields.reserve(16);
    fields.push_back(DateField(m_lang, settings.dateText));
    fields.push_back(TimeField(m_lang, settings.timeText));

    if (const std::string op = NormalizeIdent(settings.operatorName); !op.empty()) {
        RecordField& field = fields.emplace_back(
            ElementField(tag::kOperator, ToBytes(op), "operatorId", settings.operatorName));
        field.verified = true;
        field.monitor = m_lang.LangText(text::kOperator) + ": " + op;
        field.security = m_lang.LangText(text::kOperator) + ": \t" + settings.operatorName;
    }
    // Traced with the item list when it is digested.
    fields.emplace_back(ElementField(tag::kDigest, digest, "hashTransactionItems", BytesToHex(digest)))
        .verified = true;
    fields.emplace_back(ElementField(tag::kCurrency, {0x03, 0xD2}, "currency", "0978")).monitor =
        m_lang.LangText(text::kCurrency) + ": 03 D2";

    const Container& deliveryNote = containers.Read(kDeliveryNoteContainer);
    const struct
    {
        bool set;
        std::uint8_t tag;
        const char* element;
        int text;
    } markers[] = {
        {settings.exclusive, tag::kVatAddon, "vatAddon", text::kVatAddon},
        {settings.training, tag::kTraining, "training", text::kTraining},
        {settings.moduleGeneration > 1 && (deliveryNote.turnover != 0.0 || deliveryNote.turnoverNeg != 0.0),
         tag::kDeliveryNote, "deliverynote", text::kDeliveryNote},
    };
    for (const auto& m : markers) {
        if (!m.set)
            continue;
        RecordField& field = fields.emplace_back(MarkerField(m.tag, m.element, XmlForm::Empty));
        field.verified = true;
        field.monitor = m_lang.LangText(m.text);
        field.security = field.monitor + " ";
    }

    for (int k = 1; k <= kVatContainers; ++k) {
        const Container& c = containers.Read(k);
        if (Rounded(c.turnover) != 0 || Rounded(c.turnoverNeg) != 0)
            fields.push_back(ContainerField(k, c, settings.moduleGeneration));
    }
    if (settings.moduleGeneration == 1) {
        // Their totals travel outside the signature.
        const struct
        {
            int container;
            std::uint8_t tag;
            const char* element;
        } totals[] = {
            {kAgencyContainer, tag::kAgency, "containerThirdparty"},
            {kDeliveryNoteContainer, tag::kDeliveryTotal, "containerDeliverynote"},
        };
        for (const auto& t : totals) {
            const std::int64_t total = Rounded(containers.Read(t.container).turnover);
            if (total == 0)
                continue;
            RecordField& field = fields.emplace_back(ConstructedField(t.tag, t.element));
            field.inner.push_back(AmountField(tag::kTurnover, "turnover", total, false));
        }
    }
    return fields;
}

std::size_t TransactionRequest::PlannedLength(const ContainerAccumulators& containers,
                                              const SaleSettings& settings)
{
    return CommandLength(RequestFields(containers, settings, Bytes(kDigestLength, 0)));
}

Status TransactionRequest::TooLong(std::size_t length)
{
    return Status::Failure("The transaction request of this sale would need " + std::to_string(length) +
                               " bytes, more than the " + std::to_string(kBufferSize) +
                               " a command can carry; cancel lines or abort the sale.",
                           {msg::kRequestTooLong, {std::to_string(length), std::to_string(kBufferSize)}});
}

Status TransactionRequest::CheckLength(const ContainerAccumulators& containers, const SaleSettings& settings)
{
    const std::size_t length = PlannedLength(containers, settings);
    return length <= kBufferSize ? Status() : TooLong(length);
}

void TransactionRequest::Place(std::span<const RecordField> fields)
{
    m_data = RecordBytes(fields, RecordPart::Command);
    m_verification = RecordBytes(fields, RecordPart::Verification);
    m_containerStart = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (tag::IsVatContainer(fields[i].tag)) {
            m_containerStart = kDataStart + RecordBytes(fields.first(i), RecordPart::Verification).size();
            break;
        }
    }
}

Status TransactionRequest::Build(ItemList& items, ItemListDigester& digester,
                                 const ContainerAccumulators& containers, const SaleSettings& settings,
                                 const std::function<void(const Bytes&)>& onDigest)
{
    std::vector<RecordField> fields = RequestFields(containers, settings, Bytes(kDigestLength, 0));
    if (const std::size_t length = CommandLength(fields); length > kBufferSize)
        return TooLong(length);

    m_monitor.FunkMonLine(m_lang.LangText(text::kTransaction));
    ResetRequest();
    // The item list is digested between the fields before the digest and the rest, and
    // journalled in front of it.
    const std::size_t digestAt = FieldIndex(fields, tag::kDigest);
    const std::span<const RecordField> head = std::span<const RecordField>(fields).first(digestAt);
    const std::span<const RecordField> tail = std::span<const RecordField>(fields).subspan(digestAt);
    TraceFields(head, TraceLayout::LinePerField, m_monitor);
    RecordText record(m_journal);
    record.Write(kJournalL, RecordXml(head));

    auto digest = items.DigestItemList(digester, m_journal);
    if (!digest)
        return Status::FromResult(digest);
    fields[digestAt].value = *digest;
    fields[digestAt].text = BytesToHex(*digest);
    record.Write(kJournalL, "<itemList>" + items.Xml() + "</itemList>" + RecordXml(tail));
    if (onDigest)
        onDigest(*digest);
    TraceFields(tail, TraceLayout::LinePerField, m_monitor);
    m_security += SecurityLines(fields);
    Place(fields);
    return record.Written();
}

Bytes TransactionRequest::Command() const
{
    Bytes command(std::begin(kHeader), std::end(kHeader));
    command.push_back(static_cast<std::uint8_t>(m_data.size()));
    command.insert(command.end(), m_data.begin(), m_data.end());
    command.push_back(0x00); // Le
    return command;
}

Bytes TransactionRequest::Verification() const
{
    Bytes verification(std::begin(kVerifyHeader), std::end(kVerifyHeader));
    verification.push_back(0x00);
    verification.insert(verification.end(), m_verification.begin(), m_verification.end());
    return verification;
}

} // namespace kasse
