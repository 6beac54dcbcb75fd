/*
 * Packs products into fixed-size records beside one shared arena and unpacks them on demand.
 * Append puts the texts, the non-zero prices and a quantity other than 1 into the arena, and their
 * offsets, a price mask and flag bits into a record. The index operator follows these back to a
 * view of the entry, which Clone turns into an independent product. Append and the index operator
 * must agree on the order of the packed values.
 */
#include "product_entries.h"

#include <bit>
#include <cstring>
#include <utility>

namespace kasse {

namespace {

enum Flag : std::uint8_t
{
    kDiscountSurcharge = 1,
    kVoucher = 2,
    kThirdParty = 4,
    kDeliverynote = 8,
    kOwnQuantity = 16, // a quantity other than 1 follows the prices
};

Status TooLarge()
{
    return Status::Failure("a product list's texts cannot take more than 4 GiB");
}

} // namespace

std::unique_ptr<TProd> ListedProduct::Clone() const
{
    auto prod = std::make_unique<TProd>();
    prod->name = name;
    prod->unit = unit;
    prod->price = price;
    prod->discountSurcharge = discountSurcharge;
    prod->voucher = voucher;
    prod->thirdParty = thirdParty;
    prod->deliverynote = deliverynote;
    prod->quantity = quantity;
    return prod;
}

ProductEntries::ProductEntries(ProductEntries&& other) noexcept
    : m_records(std::move(other.m_records)), m_count(std::exchange(other.m_count, 0)),
      m_texts(std::move(other.m_texts))
{
}

ProductEntries& ProductEntries::operator=(ProductEntries&& other) noexcept
{
    m_records = std::move(other.m_records);
    m_count = std::exchange(other.m_count, 0);
    m_texts = std::move(other.m_texts);
    return *this;
}

ListedProduct ProductEntries::operator[](std::size_t i) const
{
    const Record& record = Records()[i];
    ListedProduct p;
    p.name = m_texts.Text(record.name);
    p.unit = m_texts.Text(record.unit);
    const char* values = m_texts.Bytes(record.values);
    // Takes the lowest set bit each round and then clears it: mask 5 (binary 101) fills price[0],
    // then price[2], from two adjacent values.
    for (unsigned slots = record.prices; slots != 0; slots &= slots - 1) {
        std::memcpy(&p.price[static_cast<std::size_t>(std::countr_zero(slots))], values,
                    sizeof(std::int32_t));
        values += sizeof(std::int32_t);
    }
    p.discountSurcharge = (record.flags & kDiscountSurcharge) != 0;
    p.voucher = (record.flags & kVoucher) != 0;
    p.thirdParty = (record.flags & kThirdParty) != 0;
    p.deliverynote = (record.flags & kDeliverynote) != 0;
    // Without the flag the quantity keeps its default, which has to be 1, the value Append leaves
    // out. By now the pointer stands just past the last price.
    if (record.flags & kOwnQuantity)
        std::memcpy(&p.quantity, values, sizeof(double));
    return p;
}

Status ProductEntries::Append(const TProd& product)
{
    const auto name = m_texts.AddText(product.name);
    if (!name)
        return TooLarge();
    return Append(product, *name);
}

Status ProductEntries::Append(const TProd& product, ListRef name)
{
    Record record{};
    // The name passed in may not be the product's: the loader shares an item's first name, while a
    // product built from several name elements holds the last.
    if (m_texts.Text(name) != product.name) {
        const auto own = m_texts.AddText(product.name);
        if (!own)
            return TooLarge();
        name = *own;
    }
    record.name = name;
    const auto unit = m_texts.AddText(product.unit);
    if (!unit)
        return TooLarge();
    record.unit = *unit;

    // Most products have one or two prices; only those are kept.
    std::array<char, kPriceSlots * sizeof(std::int32_t) + sizeof(double)> values{};
    std::size_t length = 0;
    for (std::size_t k = 0; k < product.price.size(); ++k) {
        if (product.price[k] == 0)
            continue;
        // Bit k stands for price[k], counted from 0. Prices 250, 0, 300 and a quantity of 0.5 give
        // mask 5 and 4 + 4 + 8 = 16 bytes.
        record.prices |= static_cast<std::uint8_t>(1U << k);
        std::memcpy(values.data() + length, &product.price[k], sizeof(std::int32_t));
        length += sizeof(std::int32_t);
    }
    if (product.quantity != 1.0) {
        record.flags |= kOwnQuantity;
        std::memcpy(values.data() + length, &product.quantity, sizeof(double));
        length += sizeof(double);
    }
    // With no prices and a quantity of 1 nothing is stored; the offset stays 0 and is never read
    // from, as neither mask nor flag asks for a value.
    if (length > 0) {
        const auto at = m_texts.AddBytes(values.data(), length);
        if (!at)
            return TooLarge();
        record.values = *at;
    }
    record.flags |= (product.discountSurcharge ? kDiscountSurcharge : 0) | (product.voucher ? kVoucher : 0) |
                    (product.thirdParty ? kThirdParty : 0) | (product.deliverynote ? kDeliverynote : 0);

    // The record is written last, so a failure above leaves the entries as they were, though texts
    // already added stay in the arena. Reserve may move the block, so Records() is called after
    // it.
    m_records.Reserve((m_count + 1) * sizeof(Record));
    Records()[m_count++] = record;
    return {};
}

void ProductEntries::erase(std::size_t i)
{
    Record* records = Records();
    // Needs i < m_count, or the length wraps round. Erasing entry 1 of 5 moves 3 records down;
    // erasing the last moves none.
    std::memmove(records + i, records + i + 1, (m_count - i - 1) * sizeof(Record));
    --m_count;
}

void ProductEntries::reserve(std::size_t products, std::size_t textBytes)
{
    m_records.Reserve(products * sizeof(Record));
    m_texts.Reserve(textBytes);
}

} // namespace kasse
