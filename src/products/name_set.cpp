/*
 * Keeps a linear-probing table with a power-of-two capacity, so m_mask reduces a hash to a slot.
 * Contains and Place follow the same probe path, which ends because Insert leaves at least half
 * the slots free.
 */
#include "name_set.h"

namespace kasse {

namespace {

constexpr std::size_t kFewest = 16;

// The low bits choose the slot, so the high half better tells apart names that land together.
std::uint32_t Check(std::uint64_t hash)
{
    return static_cast<std::uint32_t>(hash >> 32);
}

} // namespace

NameSet::NameSet(const ListArena& names, std::size_t expected) : m_names(names)
{
    // At most half full, so that probes stay short.
    std::size_t capacity = kFewest;
    while (capacity / 2 < expected)
        capacity *= 2;
    m_slots.Reserve(capacity * sizeof(Slot));
    m_mask = capacity - 1;
}

bool NameSet::Contains(std::string_view name, std::uint64_t hash) const
{
    const Slot* slots = Slots();
    const std::uint32_t check = Check(hash);
    for (std::size_t i = hash & m_mask; slots[i].name != 0; i = (i + 1) & m_mask) {
        if (slots[i].check == check && m_names.Text(slots[i].name - 1) == name)
            return true;
    }
    return false;
}

void NameSet::Insert(ListRef name, std::uint64_t hash)
{
    // With 16 slots the eighth name still fits, and the ninth doubles the table first.
    if (2 * (m_count + 1) > m_mask + 1)
        Grow();
    Place(name, hash);
    ++m_count;
}

void NameSet::Place(ListRef name, std::uint64_t hash)
{
    Slot* slots = Slots();
    std::size_t i = hash & m_mask;
    while (slots[i].name != 0)
        i = (i + 1) & m_mask;
    slots[i] = Slot{Check(hash), name + 1};
}

void NameSet::Grow()
{
    const std::size_t capacity = m_mask + 1;
    PageBuffer old = std::move(m_slots);
    m_slots.Reserve(2 * capacity * sizeof(Slot));
    m_mask = 2 * capacity - 1;
    const auto* oldSlots = reinterpret_cast<const Slot*>(old.Data());
    for (std::size_t i = 0; i < capacity; ++i) {
        // Slots lack the full hash, so it is recomputed; callers must therefore insert with Hash()
        // of the same name.
        if (oldSlots[i].name != 0)
            Place(oldSlots[i].name - 1, Hash(m_names.Text(oldSlots[i].name - 1)));
    }
}

} // namespace kasse
