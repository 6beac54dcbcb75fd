#pragma once

// The products of a list, stored densely: one array of 16-byte records and one arena
// for their texts and prices, instead of a TProd of 128 bytes and a name block on the
// heap for each. An entry reads like the TProd it was made from (entries[i]->name);
// the register books a TProd of its own, made by Clone().

#include "core/result.h"
#include "list_arena.h"
#include "page_buffer.h"
#include "sale/prod.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

namespace kasse {

// A text of a list: a view into the list that also converts to a string of its own.
class ListText : public std::string_view
{
public:
    ListText() = default;
    ListText(std::string_view text) : std::string_view(text) {} // NOLINT(google-explicit-constructor)
    operator std::string() const { return std::string(data(), size()); } // NOLINT
};

// One entry as stored. The texts are views into the list, valid until the list changes.
class ListedProduct : public ProductFields<ListText>
{
public:
    // The entry as a product of its own, as the register books it.
    std::unique_ptr<TProd> Clone() const;

    // Entries were pointers to products once; this keeps entry->name working.
    const ListedProduct* operator->() const { return this; }
};

class ProductEntries
{
public:
    class const_iterator;

    ProductEntries() = default;
    ProductEntries(ProductEntries&& other) noexcept;
    ProductEntries& operator=(ProductEntries&& other) noexcept;
    ProductEntries(const ProductEntries&) = delete;
    ProductEntries& operator=(const ProductEntries&) = delete;

    std::size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    // Unchecked, like a vector's.
    ListedProduct operator[](std::size_t i) const;
    ListedProduct back() const { return (*this)[m_count - 1]; }
    const_iterator begin() const;
    const_iterator end() const;

    // Appends a copy of `product`; fails only when the list's texts would pass 4 GiB.
    Status Append(const TProd& product);
    // The same, sharing `name` for the product's name when the product has that name.
    Status Append(const TProd& product, ListRef name);

    // Removes entry i (checked by the caller); its texts stay until the list is replaced.
    void erase(std::size_t i);
    void clear() { *this = ProductEntries(); }
    // Room for `products` entries with `textBytes` of texts and prices, taken at once.
    void reserve(std::size_t products, std::size_t textBytes = 0);

    // Where the loader keeps names it must compare against, so that a product whose name
    // is one of them shares it.
    ListArena& Texts() { return m_texts; }

private:
    struct Record
    {
        ListRef name;
        ListRef unit;
        ListRef values;      // the prices of the slots in `prices`, then the quantity if stored
        std::uint8_t prices; // bit k - 1 set: slot k holds a price other than 0
        std::uint8_t flags;
    };
    static_assert(sizeof(Record) == 16);

    Record* Records() { return reinterpret_cast<Record*>(m_records.Data()); }
    const Record* Records() const { return reinterpret_cast<const Record*>(m_records.Data()); }

    PageBuffer m_records;
    std::size_t m_count = 0;
    ListArena m_texts;
};

// Reads the entries in order, each as a ListedProduct made on the spot.
class ProductEntries::const_iterator
{
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = ListedProduct;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = ListedProduct;

    const_iterator() = default;
    const_iterator(const ProductEntries* entries, std::size_t i) : m_entries(entries), m_i(i) {}

    ListedProduct operator*() const { return (*m_entries)[m_i]; }
    const_iterator& operator++()
    {
        ++m_i;
        return *this;
    }
    const_iterator operator++(int)
    {
        const_iterator before = *this;
        ++m_i;
        return before;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.m_i == b.m_i; }

private:
    const ProductEntries* m_entries = nullptr;
    std::size_t m_i = 0;
};

inline ProductEntries::const_iterator ProductEntries::begin() const
{
    return const_iterator(this, 0);
}

inline ProductEntries::const_iterator ProductEntries::end() const
{
    return const_iterator(this, m_count);
}

} // namespace kasse
