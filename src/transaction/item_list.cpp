#include "item_list.h"

#include "core/amounts.h"
#include "core/base_codec.h"
#include "core/message_texts.h"
#include "core/numbers.h"
#include "core/xml_text.h"
#include "protocol/tlv.h"

#include <cmath>

namespace kasse {

namespace {

constexpr int kTextItem = 39;
constexpr int kTextQuantity = 20;
constexpr int kTextItemList = 40;
constexpr int kTextDigest = 41;

constexpr int kQuantityDigits = 15;

} // namespace

ItemList::ItemList(FunkMonSink& monitor, const LangTable& lang) : m_monitor(monitor), m_lang(lang)
{
    Reset();
}

void ItemList::Reset()
{
    m_bytes.clear();
    m_xml = "<itemList>";
}

bool ItemList::AppendTlv(std::uint8_t tag, const Bytes& value)
{
    if (value.size() > 0xFF)
        return false;
    TlvWriter(m_bytes).Append(tag, value);
    return true;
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

Status ItemList::CheckItem(const ItemData& item, const ContainerAccumulators& containers) const
{
    const auto& quantity = QuantityFor(item);
    if (!quantity)
        return Status::Failure("'" + item.quantityText + "' is not a quantity.",
                               {msg::kNotANumber, {item.quantityText}});
    if (quantity->size() > kMaxQuantityText)
        return Status::Failure("The quantity " + item.quantityText +
                                   " is too long for the item record: it is "
                                   "written as " +
                                   *quantity + " (" + std::to_string(quantity->size()) +
                                   " characters), at most " + std::to_string(kMaxQuantityText) + " fit.",
                               {msg::kQuantityTooLong,
                                {item.quantityText, *quantity, std::to_string(quantity->size()),
                                 std::to_string(kMaxQuantityText)}});
    ContainerAccumulators after = containers;
    after.AddLine(item.amounts, item.exclusive, m_moduleGeneration);
    if (const Status limits = after.CheckLimits(); !limits)
        return limits;
    return m_requestCheck ? m_requestCheck(after) : Status();
}

int ItemList::EncodeItem(const ItemData& item, ContainerAccumulators& containers)
{
    m_monitor.FunkMonLine(m_lang.LangText(kTextItem));
    m_monitor.FunkMonLine("\t");
    m_xml += "<item>";

    const auto& quantity = QuantityFor(item);
    if (!quantity || quantity->size() > kMaxQuantityText) {
        m_xml += "</item>";
        return -1;
    }
    m_xml += "<qnt>" + *quantity + "</qnt>";
    m_monitor.FunkMonAppend(m_lang.LangText(kTextQuantity) + ": " + *quantity);
    AppendTlv(tag::kItemQuantity, ToBytes(*quantity));

    if (!item.unit.empty()) {
        const std::string unit = NormalizeIdent(item.unit).substr(0, kMaxUnitIdent);
        m_xml += "<unit>" + XmlEscape(unit) + "</unit>";
        m_monitor.FunkMonAppend(unit + "\t");
        AppendTlv(tag::kItemUnit, ToBytes(unit));
    } else {
        m_monitor.FunkMonAppend(" ");
    }

    m_xml += "<name>" + XmlEscape(item.name) + "</name>";
    const std::string name = NormalizeIdent(item.name);
    m_monitor.FunkMonAppend(name + "\t");
    AppendTlv(tag::kItemName, ToBytes(name));

    if (item.discountSurcharge) {
        m_xml += "<discountSurcharge />";
        m_monitor.FunkMonAppend("Rabatt\t");
        AppendTlv(tag::kItemDiscountSurcharge, {});
    }
    if (item.voucher) {
        m_xml += "<voucher />";
        m_monitor.FunkMonAppend("Gutschein\t");
        AppendTlv(tag::kItemVoucher, {});
    }
    if (IsAgencyLine(item.amounts) && m_moduleGeneration > 1) {
        m_xml += "<thirdParty />";
        m_monitor.FunkMonAppend("Agenturgesch\xE4"
                                "ft\t"); // Windows-1252
        AppendTlv(tag::kItemThirdParty, {});
    }

    for (int k = 1; k <= kVatContainers; ++k) {
        const auto& amount = item.amounts[static_cast<std::size_t>(k - 1)];
        if (!amount || *amount == 0)
            continue;
        const std::string index = std::to_string(k);
        const std::string cents = std::to_string(*amount);
        m_xml += "<price" + index + ">" + cents + "</price" + index + ">";
        const Bytes bcd = EncodeSignedBcd(*amount);
        m_monitor.FunkMonAppend("E" + index + ": " + BytesToHex(bcd));
        AppendTlv(static_cast<std::uint8_t>(tag::kItemPrice1 + k - 1), bcd);
    }
    containers.AddLine(item.amounts, item.exclusive, m_moduleGeneration);

    m_xml += "</item>";
    return 0;
}

Result<Bytes> ItemList::DigestItemList(ItemListDigester& digester, JournalSink& journal)
{
    m_monitor.FunkMonLine("\t" + m_lang.LangText(kTextItemList) + ": " + BytesToHexText(m_bytes));
    auto digest = digester.Digest(m_bytes);
    if (!digest)
        return digest;
    if (digest->size() != kDigestLength)
        return Result<Bytes>::Failure("The item-list digest has " + std::to_string(digest->size()) +
                                      " bytes instead of 20");
    m_monitor.FunkMonLine("\t" + m_lang.LangText(kTextDigest) + ": " + BytesToHexText(*digest));

    const Status written = journal.JournalWrite(kJournalS, "<transactionEncoded><itemListEncoded>" +
                                                               Base64Encode(m_bytes) + "</itemListEncoded>");
    if (!written)
        return Result<Bytes>::Failure(written.error());
    m_digest = *digest;
    return digest;
}

} // namespace kasse
