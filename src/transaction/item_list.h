#pragma once

// The item list of the coming transaction: every booked and cancelled line becomes one
// record, whose elements, journal XML and trace on the function monitor are rendered
// from it. The module never sees the list itself, only its digest.

#include "core/bytes.h"
#include "core/digest.h"
#include "core/funk_monitor.h"
#include "core/lang_table.h"
#include "core/record.h"
#include "core/result.h"
#include "protocol/tags.h"
#include "request_length.h"
#include "sale/containers.h"
#include "sale/item_encoder.h"

#include <bit>
#include <cstdint>
#include <functional>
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
    // within the amount limit, and, once SetRequestShape gave the request's shape, the
    // request of the sale within its command.
    Status CheckItem(const ItemData& item, const ContainerAccumulators& containers) const override;
    Status EncodeItem(const ItemData& item, ContainerAccumulators& containers) override;
    void Reset() override;

    // What the sale's request holds besides its containers, asked at every check.
    void SetRequestShape(std::function<RequestShape()> shape) { m_requestShape = std::move(shape); }

    // Digest of the whole list, kept until the next cash-out. Fails without a digest when
    // the digester fails.
    Result<Bytes> DigestItemList(ItemListDigester& digester);

    // Set from the module's version text once it is known.
    void SetModuleGeneration(int generation) { m_moduleGeneration = generation; }
    int ModuleGeneration() const { return m_moduleGeneration; }

    const Bytes& Encoded() const { return m_bytes; }
    // The journal elements of the items so far.
    const std::string& Xml() const { return m_xml; }
    // The last digest computed, kept until the next cash-out.
    const Bytes& LastDigest() const { return m_digest; }

    // The quantity as records write it: to 15 significant digits as the register holds a
    // quantity, then rounded to 6 decimals, "." as separator.
    static std::string RecordQuantityText(double quantity);

private:
    // The item's fields inside its journal element "item" (the record's earlier fields
    // replaced); refused as CheckItem refuses.
    Status FillItemRecord(const ItemData& item, RecordField& record) const;
    // The record's quantity text, refused when it is no number or too long.
    Result<std::string> WritableQuantity(const ItemData& item) const;
    // RecordQuantityText of the item, kept for the next call with the same quantity.
    const std::string& QuantityFor(double quantity) const;

    FunkMonSink& m_monitor;
    const LangTable& m_lang;
    Bytes m_bytes;
    std::string m_xml;
    Bytes m_digest;
    // The record of the item encoded last; its room is used again by the next.
    RecordField m_item;
    int m_moduleGeneration = 0;
    std::function<RequestShape()> m_requestShape;
    RequestLengthTally m_requestLength;
    mutable bool m_quantityValid = false;
    mutable std::uint64_t m_quantityIn = 0; // the bits of the double
    mutable std::string m_quantityOut;
};

} // namespace kasse
