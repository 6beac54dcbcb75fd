/*
 * Turns a sale's containers and settings into one ordered list of fields and renders that list
 * twice, as the command's data and as the signed fields for verification. The order of the list is
 * the order of the bytes and also of the journal, which splits it at the digest. Construction
 * renders with a placeholder digest; SetDigest later overwrites it at the offsets Place has noted.
 * CheckLength belongs before Command, because the command's length field is a single byte.
 */
#include "transaction_request.h"

#include "core/amounts.h"
#include "core/digest.h"
#include "core/message_texts.h"
#include "core/numbers.h"
#include "journal/record_xml.h"
#include "protocol/identifier.h"
#include "protocol/packed_decimal.h"
#include "protocol/record_tlv.h"
#include "protocol/tags.h"
#include "record_texts.h"

#include <algorithm>

namespace kasse {

namespace {

// Four bytes each; with the length byte after them the data begins at offset 5, which is
// kDataStart.
constexpr std::uint8_t kHeader[] = {0x80, 0x40, 0x00, 0x00};
constexpr std::uint8_t kVerifyHeader[] = {0x80, 0x44, 0x00, 0x00};

// An amount: packed signed digits in the element, cents in the journal.
RecordField AmountField(std::uint8_t tag, std::string xmlName, std::int64_t cents, bool verified)
{
    RecordField field = ElementField(tag, EncodeSignedBcd(cents), std::move(xmlName), std::to_string(cents));
    // Marks whether the signature covers the amount; the separate totals of generation 1 pass
    // false.
    field.verified = verified;
    return field;
}

// Packed digits, traced as given and shown with separators (none when too short to be read).
RecordField ClockField(const LangTable& lang, std::uint8_t tag, const char* element, int label,
                       const std::string& digits, const std::string& shown)
{
    // For the time "0930" the element holds the bytes 09 30, the journal and monitor get 0930, and
    // the security text gets 09:30.
    RecordField field = ElementField(tag, DigitsToBcd(digits), element, digits);
    field.verified = true;
    field.monitor = lang.LangText(label) + ": " + digits;
    if (!shown.empty())
        field.security = lang.LangText(label) + ": \t\t" + shown;
    return field;
}

RecordField RateField(double rate)
{
    Bytes bcd = EncodeRateBcd(VatRateText(rate));
    // The text is read back from the packed bytes, so the journal shows the rate as sent and not
    // the unrounded double. It must be made before bcd is moved into the field.
    std::string text = RateBcdToText(bcd);
    RecordField field = ElementField(tag::kVatRate, std::move(bcd), "vatRate", std::move(text));
    field.verified = true;
    return field;
}

RecordField ContainerField(int k, const Container& c, int moduleGeneration)
{
    // The container tags are consecutive: k = 1 gives kContainer1 and k = 3 gives kContainer1 + 2.
    RecordField container = ConstructedField(static_cast<std::uint8_t>(tag::kContainer1 + k - 1),
                                             "containerVat" + std::to_string(k));
    container.verified = true;
    auto& inner = container.inner;
    inner.reserve(5);
    // Written even when zero, as for a container that holds only negative turnover; the negative
    // sum below is left out when it rounds to zero.
    inner.push_back(AmountField(tag::kTurnover, "turnover", RequestCents(c.turnover), true));
    if (const std::int64_t turnoverNeg = RequestCents(c.turnoverNeg); turnoverNeg != 0)
        inner.push_back(AmountField(tag::kTurnoverNeg, "turnoverNeg", turnoverNeg, true));
    inner.push_back(AmountField(tag::kVat, "vat", RequestCents(c.vat), true));
    inner.push_back(RateField(c.rate));
    // Decided by the flag and not by the amount, so a third-party sum of 0 is still sent when the
    // flag is set.
    if (moduleGeneration > 1 && c.hasThirdParty)
        inner.push_back(
            AmountField(tag::kThirdParty, "turnoverthirdparty", RequestCents(c.turnoverThirdParty), true));
    return container;
}

std::vector<RecordField> RequestFields(const ContainerAccumulators& containers, const SaleSettings& settings,
                                       const LangTable& lang)
{
    std::vector<RecordField> fields;
    // Only a first guess at the size. The references taken below are used before the next field is
    // added, so growing beyond 16 leaves none of them dangling in use.
    fields.reserve(16);
    fields.push_back(DateField(lang, settings.dateText));
    fields.push_back(TimeField(lang, settings.timeText));

    // A name that normalizes to nothing yields no operator element. Otherwise the element and the
    // monitor carry the normalized name, while the journal and the receipt show it as typed.
    if (const std::string op = NormalizeIdent(settings.operatorName); !op.empty()) {
        RecordField& field = fields.emplace_back(
            ElementField(tag::kOperator, ToBytes(op), "operatorId", settings.operatorName));
        field.verified = true;
        field.monitor = lang.LangText(text::kOperator) + ": " + op;
        field.security = lang.LangText(text::kOperator) + ": \t" + settings.operatorName;
    }
    // Traced with the item list when it is digested.
    const Bytes noDigest(kDigestLength, 0);
    // The placeholder already has the digest's final length, so the command length can be checked
    // and the offsets noted before the digest is known.
    fields.emplace_back(ElementField(tag::kDigest, noDigest, "hashTransactionItems", BytesToHex(noDigest)))
        .verified = true;
    // The element holds the currency number in binary: 0x03D2 is 3 * 256 + 210 = 978, which the
    // journal writes as 0978. Unlike its neighbours, this field is not marked verified.
    fields.emplace_back(ElementField(tag::kCurrency, {0x03, 0xD2}, "currency", "0978")).monitor =
        lang.LangText(text::kCurrency) + ": 03 D2";

    const Container& deliveryNote = containers.Read(kDeliveryNoteContainer);
    // The rows stand in the order in which the markers are sent. The delivery note marker needs a
    // generation above 1; generation 1 gets a total at the end of the request instead.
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
        field.monitor = lang.LangText(m.text);
        field.security = field.monitor + " ";
    }

    for (int k = 1; k <= kVatContainers; ++k) {
        const Container& c = containers.Read(k);
        // The two sums are tested separately, not added, so a sale and a return that cancel each
        // other still produce a container. Amounts that round to zero cents, such as 0.004, do
        // not.
        if (RequestCents(c.turnover) != 0 || RequestCents(c.turnoverNeg) != 0)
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
            // Only the turnover is looked at and sent here, and a total of zero cents adds no
            // element.
            const std::int64_t total = RequestCents(containers.Read(t.container).turnover);
            if (total == 0)
                continue;
            RecordField& field = fields.emplace_back(ConstructedField(t.tag, t.element));
            field.inner.push_back(AmountField(tag::kTurnover, "turnover", total, false));
        }
    }
    return fields;
}

} // namespace

std::int64_t RequestCents(double value)
{
    // 0.125 becomes 13 cents and -0.125 becomes -13. A value for which RoundToCents has no result
    // is carried as 0.
    return RoundToCents(value).value_or(0);
}

RecordField DateField(const LangTable& lang, std::string_view yyyymmdd)
{
    const std::string date(yyyymmdd);
    // "20240131" is shown as 2024-01-31. The size test also protects substr, which throws when its
    // start lies beyond the end of the text.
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

// FieldIndex reads m_fields, so m_fields must stay declared before m_digestAt: members are
// initialized in the order of declaration.
TransactionRequest::TransactionRequest(const ContainerAccumulators& containers, const SaleSettings& settings,
                                       const LangTable& lang)
    : m_fields(RequestFields(containers, settings, lang)), m_digestAt(FieldIndex(m_fields, tag::kDigest))
{
    Place();
}

void TransactionRequest::SetDigest(const Bytes& digest)
{
    // Also covers a default-constructed request, which has no fields: both values are 0 and
    // nothing is written.
    if (m_digestAt >= m_fields.size())
        return;
    RecordField& field = m_fields[m_digestAt];
    // The element keeps its length, so the rendered command takes the new bytes in place.
    if (digest.size() != field.value.size()) {
        // A digest of another length moves every byte after it, so both buffers are rendered again
        // and the offsets noted anew.
        field.value = digest;
        field.text = BytesToHex(digest);
        Place();
        return;
    }
    // The field is updated along with the buffers, since the journal is rendered from the fields
    // and the command from m_data.
    field.value = digest;
    field.text = BytesToHex(digest);
    std::copy(digest.begin(), digest.end(), m_data.begin() + static_cast<std::ptrdiff_t>(m_digestInData));
    std::copy(digest.begin(), digest.end(),
              m_verification.begin() + static_cast<std::ptrdiff_t>(m_digestInVerification));
}

std::span<const RecordField> TransactionRequest::Head() const
{
    // With no fields m_digestAt is 0, so Head and Tail are both empty.
    return std::span<const RecordField>(m_fields).first(m_digestAt);
}

std::span<const RecordField> TransactionRequest::Tail() const
{
    return std::span<const RecordField>(m_fields).subspan(m_digestAt);
}

Status TransactionRequest::TooLong(std::size_t length)
{
    return Status::Failure("The transaction request of this sale would need " + std::to_string(length) +
                               " bytes, more than the " + std::to_string(kBufferSize) +
                               " a command can carry; cancel lines or abort the sale.",
                           {msg::kRequestTooLong, {std::to_string(length), std::to_string(kBufferSize)}});
}

Status TransactionRequest::CheckLength() const
{
    const std::size_t length = CommandLength();
    // The limit itself is allowed: 250 bytes of data make 5 + 250 + 1 = 256 and pass, 251 are
    // refused.
    return length <= kBufferSize ? Status() : TooLong(length);
}

void TransactionRequest::Place()
{
    // Place may run again after a digest of another length, so the buffers and the container start
    // begin afresh.
    m_data.clear();
    m_verification.clear();
    // Both fit a command (CheckLength refuses a longer request): their room taken at once.
    m_data.reserve(kBufferSize);
    m_verification.reserve(kBufferSize);
    m_containerStart = 0;
    for (std::size_t i = 0; i < m_fields.size(); ++i) {
        const std::span<const RecordField> field(&m_fields[i], 1);
        // The digest is sent and signed: where its value stands in both.
        if (i == m_digestAt) {
            // Skips the tag and length bytes, one each. With date (2 + 4 bytes) and time (2 + 2)
            // in front and no operator, the element starts at 10 and its value at 12. This must be
            // noted before the field is appended below.
            m_digestInData = m_data.size() + 2;
            m_digestInVerification = m_verification.size() + 2;
        }
        // Only the first container sets this. Zero can mean "none yet" because a real position is
        // at least kDataStart, the header being counted in.
        if (m_containerStart == 0 && tag::IsVatContainer(m_fields[i].tag))
            m_containerStart = kDataStart + m_verification.size();
        AppendRecordBytes(m_data, field, RecordPart::Command);
        AppendRecordBytes(m_verification, field, RecordPart::Verification);
    }
}

Bytes TransactionRequest::Command() const
{
    Bytes command;
    command.reserve(CommandLength());
    command.assign(std::begin(kHeader), std::end(kHeader));
    // One byte holds the length only up to 255; a request that passed CheckLength has at most 250,
    // sent as FA.
    command.push_back(static_cast<std::uint8_t>(m_data.size()));
    command.insert(command.end(), m_data.begin(), m_data.end());
    command.push_back(0x00); // Le
    return command;
}

Bytes TransactionRequest::Verification() const
{
    Bytes verification;
    verification.reserve(kDataStart + m_verification.size());
    verification.assign(std::begin(kVerifyHeader), std::end(kVerifyHeader));
    // Keeps the place of the length byte, so that ContainerStart fits this buffer; the final
    // length depends on the answer's elements, which are added later.
    verification.push_back(0x00);
    verification.insert(verification.end(), m_verification.begin(), m_verification.end());
    return verification;
}

} // namespace kasse
