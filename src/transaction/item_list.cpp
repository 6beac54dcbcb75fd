#include "item_list.h"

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

ItemList::ItemList(FunkMonSink& monitor, const LangTable& lang) : m_monitor(monitor), m_lang(lang)
{
    Reset();
}

void ItemList::Reset()
{
    m_bytes.clear();
    m_xml.clear();
}

std::optional<std::string> ItemList::RecordQuantityText(std::string_view quantityText, char decimalSeparator)
{
    if (quantityText.empty())
        return std::string("1");
    const auto quantity = ParseDecimal(quantityText, decimalSeparator);
    if (!quantity)
        return std::nullopt;
    // nearbyint rounds ties to even in the default rounding mode.
    const double rounded = std::nearbyint(*quantity * 1000000.0) / 1000000.0;
    return FormatGeneral(rounded, kQuantityDigits, '.');
}

const std::optional<std::string>& ItemList::QuantityFor(const ItemData& item) const
{
    // The check before a booking and its encoding ask for the same text one after the other.
    if (!m_quantityValid || m_quantityIn != item.quantityText ||
        m_quantitySeparator != item.decimalSeparator) {
        m_quantityIn = item.quantityText;
        m_quantitySeparator = item.decimalSeparator;
        m_quantityOut = RecordQuantityText(item.quantityText, item.decimalSeparator);
        m_quantityValid = true;
    }
    return m_quantityOut;
}

Result<std::string> ItemList::WritableQuantity(const ItemData& item) const
{
    const auto& quantity = QuantityFor(item);
    if (!quantity)
        return Result<std::string>::Failure("'" + item.quantityText + "' is not a quantity.",
                                            {msg::kNotANumber, {item.quantityText}});
    if (quantity->size() > kMaxQuantityText)
        return Result<std::string>::Failure("The quantity " + item.quantityText +
                                                " is too long for the item record: it is "
                                                "written as " +
                                                *quantity + " (" + std::to_string(quantity->size()) +
                                                " characters), at most " + std::to_string(kMaxQuantityText) +
                                                " fit.",
                                            {msg::kQuantityTooLong,
                                             {item.quantityText, *quantity, std::to_string(quantity->size()),
                                              std::to_string(kMaxQuantityText)}});
    return *quantity;
}

Status ItemList::CheckItem(const ItemData& item, const ContainerAccumulators& containers) const
{
    if (const auto quantity = WritableQuantity(item); !quantity)
        return Status::FromResult(quantity);
    ContainerAccumulators after = containers;
    after.AddLine(item.amounts, item.exclusive, m_moduleGeneration);
    if (const Status limits = after.CheckLimits(); !limits)
        return limits;
    return m_requestCheck ? m_requestCheck(after) : Status();
}

Result<RecordField> ItemList::ItemRecord(const ItemData& item) const
{
    const auto quantity = WritableQuantity(item);
    if (!quantity)
        return Result<RecordField>::Failure(quantity.error(), quantity.local());
    RecordField record = ConstructedField(0, "item");
    auto& fields = record.inner;
    fields.reserve(3 + 3 + kVatContainers); // quantity, unit, name, markers, prices

    fields.emplace_back(ElementField(tag::kItemQuantity, ToBytes(*quantity), "qnt", *quantity)).monitor =
        m_lang.LangText(text::kQuantity) + ": " + *quantity + (item.unit.empty() ? " " : "");
    if (!item.unit.empty()) {
        const std::string unit = NormalizeIdent(item.unit).substr(0, kMaxUnitIdent);
        fields.emplace_back(ElementField(tag::kItemUnit, ToBytes(unit), "unit", unit)).monitor = unit + "\t";
    }
    const std::string ident = NormalizeIdent(item.name);
    fields.emplace_back(ElementField(tag::kItemName, ToBytes(ident), "name", item.name)).monitor =
        ident + "\t";

    const auto marker = [&fields](bool set, std::uint8_t tag, const char* element, const char* shown) {
        if (set)
            fields.emplace_back(MarkerField(tag, element, XmlForm::EmptySpaced)).monitor = shown;
    };
    marker(item.discountSurcharge, tag::kItemDiscountSurcharge, "discountSurcharge", "Rabatt\t");
    marker(item.voucher, tag::kItemVoucher, "voucher", "Gutschein\t");
    marker(IsAgencyLine(item.amounts) && m_moduleGeneration > 1, tag::kItemThirdParty, "thirdParty",
           "Agenturgesch\xE4"
           "ft\t"); // Windows-1252

    for (int k = 1; k <= kVatContainers; ++k) {
        const auto& amount = item.amounts[static_cast<std::size_t>(k - 1)];
        if (!amount || *amount == 0)
            continue;
        const std::string index = std::to_string(k);
        Bytes bcd = EncodeSignedBcd(*amount);
        std::string shown = "E" + index + ": " + BytesToHex(bcd);
        fields
            .emplace_back(ElementField(static_cast<std::uint8_t>(tag::kItemPrice1 + k - 1), std::move(bcd),
                                       "price" + index, std::to_string(*amount)))
            .monitor = std::move(shown);
    }
    return record;
}

Status ItemList::EncodeItem(const ItemData& item, ContainerAccumulators& containers)
{
    const auto record = ItemRecord(item);
    if (!record)
        return Status::FromResult(record);
    m_monitor.FunkMonLine(m_lang.LangText(text::kItem));
    TraceFields(record->inner, TraceLayout::OneLine, m_monitor);
    AppendRecordBytes(m_bytes, record->inner, RecordPart::Command);
    AppendRecordXml(m_xml, std::span(&*record, 1));
    containers.AddLine(item.amounts, item.exclusive, m_moduleGeneration);
    return {};
}

Result<Bytes> ItemList::DigestItemList(ItemListDigester& digester, JournalSink& journal)
{
    m_monitor.FunkMonLine("\t" + m_lang.LangText(text::kItemList) + ": " + BytesToHexText(m_bytes));
    auto digest = digester.Digest(m_bytes);
    if (!digest)
        return digest;
    if (digest->size() != kDigestLength)
        return Result<Bytes>::Failure("The item-list digest has " + std::to_string(digest->size()) +
                                      " bytes instead of 20");
    m_monitor.FunkMonLine("\t" + m_lang.LangText(text::kItemListDigest) + ": " + BytesToHexText(*digest));

    const Status written =
        journal.JournalWrite(kJournalS, "<itemListEncoded>" + Base64Encode(m_bytes) + "</itemListEncoded>");
    if (!written)
        return Result<Bytes>::Failure(written.error());
    m_digest = *digest;
    return digest;
}

} // namespace kasse
