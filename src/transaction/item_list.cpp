/*
 * Turns a booked line into one record and appends it, as element bytes and as journal XML, to a
 * list that is digested as a whole. CheckItem tries a line on a copy of the container sums;
 * EncodeItem then fills the record, extends the list, adds the line to the caller's sums and
 * updates the request length tally. EncodeItem itself refuses only an unwritable quantity, so
 * CheckItem has to come first for the amount and length limits to hold.
 */
#include "item_list.h"

#include "core/amounts.h"
#include "core/base_codec.h"
#include "core/journal_text.h"
#include "core/message_texts.h"
#include "core/numbers.h"
#include "journal/record_xml.h"
#include "protocol/identifier.h"
#include "protocol/packed_decimal.h"
#include "protocol/record_tlv.h"
#include "record_texts.h"

#include <cmath>

namespace kasse {

namespace {

constexpr int kQuantityDigits = 15;

} // namespace

ItemList::ItemList(FunkMonSink& monitor, const LangTable& lang)
    : m_monitor(monitor), m_lang(lang), m_item(ConstructedField(0, "item"))
{
    Reset();
}

void ItemList::Reset()
{
    // m_digest is not cleared, so LastDigest still answers after the list is emptied. The tally
    // goes back to empty containers, so the caller's sums have to start from zero too.
    m_bytes.clear();
    m_xml.clear();
    m_requestLength.Reset();
}

// Empty when the quantity has no 15-digit form, which WritableQuantity turns into a refusal. One
// third is cut to 0.333333333333333, scaled to 333333.333333333, rounded to 333333 and written as
// 0.333333.
std::string ItemList::RecordQuantityText(double quantity)
{
    // The register has shown the quantity with 15 significant digits since it was booked.
    const auto shown = ToSignificantDigits(quantity, kQuantityDigits);
    if (!shown)
        return {};
    // nearbyint rounds ties to even in the default rounding mode.
    const double rounded = std::nearbyint(*shown * 1000000.0) / 1000000.0;
    return FormatGeneral(rounded, kQuantityDigits, '.');
}

const std::string& ItemList::QuantityFor(double quantity) const
{
    // The check before a booking and its encoding ask for the same quantity one after the other.
    const auto bits = std::bit_cast<std::uint64_t>(quantity);
    // Compared by bits, since a NaN never equals itself and 0.0 equals -0.0. A refused quantity is
    // kept too, as an empty text. The returned reference shows the new text once a different
    // quantity is asked for.
    if (!m_quantityValid || m_quantityIn != bits) {
        m_quantityIn = bits;
        m_quantityOut = RecordQuantityText(quantity);
        m_quantityValid = true;
    }
    return m_quantityOut;
}

Result<std::string> ItemList::WritableQuantity(const ItemData& item) const
{
    const std::string& quantity = QuantityFor(item.quantity);
    if (quantity.empty()) {
        const std::string shown = FormatGeneral(item.quantity, kQuantityDigits, item.decimalSeparator);
        return Result<std::string>::Failure("'" + shown + "' is not a quantity.",
                                            {msg::kNotANumber, {shown}});
    }
    // Exactly 16 characters still pass: 123456789.123457 fits, while a minus sign in front makes
    // it 17 and is refused.
    if (quantity.size() > kMaxQuantityText) {
        const std::string shown = FormatGeneral(item.quantity, kQuantityDigits, item.decimalSeparator);
        return Result<std::string>::Failure(
            "The quantity " + shown +
                " is too long for the item record: it is "
                "written as " +
                quantity + " (" + std::to_string(quantity.size()) + " characters), at most " +
                std::to_string(kMaxQuantityText) + " fit.",
            {msg::kQuantityTooLong,
             {shown, quantity, std::to_string(quantity.size()), std::to_string(kMaxQuantityText)}});
    }
    return quantity;
}

namespace {

// The containers a line adds to.
std::array<bool, kPriceSlots> ChangedBy(const ContainerAmounts& amounts)
{
    std::array<bool, kPriceSlots> changed{};
    for (std::size_t i = 0; i < changed.size(); ++i)
        changed[i] = amounts[i] && *amounts[i] != 0;
    return changed;
}

Status RequestTooLong(std::size_t length)
{
    const std::size_t most = TransactionRequest::kBufferSize;
    return Status::Failure("This booking would make the sale's transaction request " +
                               std::to_string(length) + " bytes long, more than the " + std::to_string(most) +
                               " a module command carries; cash out this sale before booking more.",
                           {msg::kRequestTooLong, {std::to_string(length), std::to_string(most)}});
}

} // namespace

Status ItemList::CheckItem(const ItemData& item, const ContainerAccumulators& containers) const
{
    if (const auto quantity = WritableQuantity(item); !quantity)
        return Status::FromResult(quantity);
    ContainerAccumulators after = containers;
    after.AddLine(item.amounts, item.exclusive, m_moduleGeneration);
    if (const Status limits = after.CheckLimits(); !limits)
        return limits;
    if (!m_requestShape)
        return {};
    const std::size_t length = m_requestLength.LengthWith(after, ChangedBy(item.amounts), m_requestShape());
    return length <= TransactionRequest::kBufferSize ? Status() : RequestTooLong(length);
}

Status ItemList::FillItemRecord(const ItemData& item, RecordField& record) const
{
    // Refused before the first field is touched, so a failure leaves the record of the previous
    // item whole.
    const auto quantity = WritableQuantity(item);
    if (!quantity)
        return Status::FromResult(quantity);
    auto& fields = record.inner;
    fields.reserve(3 + 3 + kVatContainers); // quantity, unit, name, markers, prices
    // Each field filled in the place of the last item's: an item is encoded at every booking.
    std::size_t used = 0;
    const auto next = [&fields, &used]() -> RecordField& { return RefillField(fields, used++); };
    const auto element = [&next](std::uint8_t tag, std::string_view value, const char* xmlName,
                                 std::string_view text) -> RecordField& {
        RecordField& field = next();
        field.tag = tag;
        field.value.assign(value.begin(), value.end());
        field.xmlName = xmlName;
        field.text = text;
        return field;
    };

    RecordField& qnt = element(tag::kItemQuantity, *quantity, "qnt", *quantity);
    qnt.monitor = m_lang.LangText(text::kQuantity);
    qnt.monitor += ": ";
    qnt.monitor += *quantity;
    if (item.unit.empty()) {
        qnt.monitor += ' ';
    } else {
        std::string unit = NormalizeIdent(item.unit);
        if (unit.size() > kMaxUnitIdent)
            unit.resize(kMaxUnitIdent);
        RecordField& unitField = element(tag::kItemUnit, unit, "unit", unit);
        unitField.monitor = unit;
        unitField.monitor += '\t';
    }
    // The element and the monitor carry the normalised name, the journal XML the name as it was
    // booked.
    const std::string ident = NormalizeIdent(item.name);
    RecordField& name = element(tag::kItemName, ident, "name", item.name);
    name.monitor = ident;
    name.monitor += '\t';

    const auto marker = [&next](bool set, std::uint8_t tag, const char* xmlName, const char* shown) {
        if (!set)
            return;
        RecordField& field = next();
        field.tag = tag;
        field.xmlName = xmlName;
        field.xmlForm = XmlForm::EmptySpaced;
        field.monitor = shown;
    };
    // The order of the fields is part of the encoded bytes, so moving a marker changes the digest
    // of the list.
    marker(item.discountSurcharge, tag::kItemDiscountSurcharge, "discountSurcharge", "Rabatt\t");
    marker(item.voucher, tag::kItemVoucher, "voucher", "Gutschein\t");
    // The literal is split because a hex escape takes in every hex digit that follows: without the
    // break the "f" of "ft" would become part of the character code.
    marker(IsAgencyLine(item.amounts) && m_moduleGeneration > 1, tag::kItemThirdParty, "thirdParty",
           "Agenturgesch\xE4"
           "ft\t"); // Windows-1252

    static constexpr const char* kPriceNames[] = {"price1", "price2", "price3", "price4", "price5", "price6"};
    // Only the VAT containers get a price element; amounts in later slots are left out here. k = 3
    // gives the tag kItemPrice1 + 2, the element price3 and the monitor text E3.
    for (int k = 1; k <= kVatContainers; ++k) {
        const auto& amount = item.amounts[static_cast<std::size_t>(k - 1)];
        if (!amount || *amount == 0)
            continue;
        RecordField& price = next();
        price.tag = static_cast<std::uint8_t>(tag::kItemPrice1 + k - 1);
        price.value = EncodeSignedBcd(*amount);
        price.xmlName = kPriceNames[k - 1];
        price.text = std::to_string(*amount);
        price.monitor = "E";
        price.monitor += static_cast<char>('0' + k);
        price.monitor += ": ";
        price.monitor += BytesToHex(price.value);
    }
    // The last item may have needed more fields: after one with 7, an item using 4 drops the
    // remaining 3, which would otherwise be encoded with it.
    fields.erase(fields.begin() + static_cast<std::ptrdiff_t>(used), fields.end());
    return {};
}

Status ItemList::EncodeItem(const ItemData& item, ContainerAccumulators& containers)
{
    if (const Status filled = FillItemRecord(item, m_item); !filled)
        return filled;
    m_monitor.FunkMonLine(m_lang.LangText(text::kItem));
    TraceFields(m_item.inner, TraceLayout::OneLine, m_monitor);
    AppendRecordBytes(m_bytes, m_item.inner, RecordPart::Command);
    AppendRecordXml(m_xml, std::span(&m_item, 1));
    containers.AddLine(item.amounts, item.exclusive, m_moduleGeneration);
    // Runs after AddLine because the tally reads the new sums. It takes the generation from the
    // shape when there is one, as CheckItem counts with that generation and would otherwise
    // recount every container at each check.
    m_requestLength.Update(containers, ChangedBy(item.amounts),
                           m_requestShape ? m_requestShape().moduleGeneration : m_moduleGeneration);
    return {};
}

Result<Bytes> ItemList::DigestItemList(ItemListDigester& digester)
{
    auto digest = digester.Digest(m_bytes);
    if (!digest)
        return digest;
    if (digest->size() != kDigestLength)
        return Result<Bytes>::Failure("The item-list digest has " + std::to_string(digest->size()) +
                                      " bytes instead of 20");
    // Stored only after the length check, so a failed attempt leaves the earlier digest in
    // LastDigest.
    m_digest = *digest;
    return digest;
}

} // namespace kasse
