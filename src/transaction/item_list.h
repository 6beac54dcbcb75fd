#pragma once

// The item list of the coming transaction: every booked and cancelled line becomes one
// record, whose elements, journal XML and trace on the function monitor are rendered
// from it. The module never sees the list itself, only its digest.

#include "core/bytes.h"
#include "core/digest.h"
#include "core/funk_monitor.h"
#include "core/journal_sink.h"
#include "core/lang_table.h"
#include "core/record.h"
#include "core/result.h"
#include "protocol/tags.h"
#include "sale/containers.h"
#include "sale/item_encoder.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kasse {

inline constexpr std::size_t kMaxQuantityText = 16;
inline constexpr std::size_t kMaxUnitIdent = 8;

class ItemList final : public ItemEncoder
{
public:
    ItemList(FunkMonSink& monitor, const LangTable& lang);
    ItemList(const ItemList&) = delete;
    ItemList& operator=(const ItemList&) = delete;

    // The quantity as the record writes it at most 16 characters, every sum of the sale
    // within the amount limit, and the request of the sale within its command (the check
    // set by SetRequestCheck).
    Status CheckItem(const ItemData& item, const ContainerAccumulators& containers) const override;
    Status EncodeItem(const ItemData& item, ContainerAccumulators& containers) override;
    void Reset() override;

    // Asked, with the containers as they would be after an item, whether the sale's
    // transaction request would still fit its command.
    void SetRequestCheck(std::function<Status(const ContainerAccumulators&)> check)
    {
        m_requestCheck = std::move(check);
    }

    // Digest of the whole list, traced; the encoded list goes first into the S journal's
    // transaction record. Fails without a digest when the digester or the journal fails.
    Result<Bytes> DigestItemList(ItemListDigester& digester, JournalSink& journal);

    // Set from the module's version text once it is known.
    void SetModuleGeneration(int generation) { m_moduleGeneration = generation; }
    int ModuleGeneration() const { return m_moduleGeneration; }

    const Bytes& Encoded() const { return m_bytes; }
    // The journal elements of the items so far.
    const std::string& Xml() const { return m_xml; }
    // The last digest computed, kept until the next cash-out.
    const Bytes& LastDigest() const { return m_digest; }

    // The quantity as records write it: rounded to 6 decimals, "." as separator.
    // Empty text means 1; none when the text is not a number.
    static std::optional<std::string> RecordQuantityText(std::string_view quantityText,
                                                         char decimalSeparator);

private:
    // The item's fields inside its journal element "item"; refused as CheckItem refuses.
    Result<RecordField> ItemRecord(const ItemData& item) const;
    // The record's quantity text, refused when it is no number or too long.
    Result<std::string> WritableQuantity(const ItemData& item) const;
    // RecordQuantityText of the item, kept for the next call with the same text.
    const std::optional<std::string>& QuantityFor(const ItemData& item) const;

    FunkMonSink& m_monitor;
    const LangTable& m_lang;
    Bytes m_bytes;
    std::string m_xml;
    Bytes m_digest;
    int m_moduleGeneration = 0;
    std::function<Status(const ContainerAccumulators&)> m_requestCheck;
    mutable bool m_quantityValid = false;
    mutable std::string m_quantityIn;
    mutable char m_quantitySeparator = ',';
    mutable std::optional<std::string> m_quantityOut;
};

} // namespace kasse
