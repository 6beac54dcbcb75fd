#pragma once

// The names of the items kept so far while a product list is read, to drop later items of
// the same name. Open addressing over texts of a ListArena: a slot holds half of the
// name's hash and where the name is, so the rare equal half is settled by comparing the
// names themselves.

#include "list_arena.h"
#include "page_buffer.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace kasse {

class NameSet
{
public:
    // `names` holds every name inserted and must outlive the set.
    NameSet(const ListArena& names, std::size_t expected);

    static std::uint64_t Hash(std::string_view name) { return std::hash<std::string_view>{}(name); }
    // Starts loading the slot of `hash` into the cache while other work goes on.
    void Prefetch(std::uint64_t hash) const { __builtin_prefetch(&Slots()[hash & m_mask]); }
    bool Contains(std::string_view name, std::uint64_t hash) const;
    // `name` is a text of the arena that the set does not hold yet.
    void Insert(ListRef name, std::uint64_t hash);
    std::size_t Size() const { return m_count; }

private:
    struct Slot
    {
        std::uint32_t check;
        std::uint32_t name; // the arena offset + 1; 0 marks a free slot, as fresh pages are
    };
    Slot* Slots() { return reinterpret_cast<Slot*>(m_slots.Data()); }
    const Slot* Slots() const { return reinterpret_cast<const Slot*>(m_slots.Data()); }
    void Place(ListRef name, std::uint64_t hash);
    void Grow();

    const ListArena& m_names;
    PageBuffer m_slots;
    std::size_t m_mask = 0;
    std::size_t m_count = 0;
};

} // namespace kasse
