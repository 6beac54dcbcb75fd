/*
 * Forms the tag texts of the element kinds and fills the hash table that maps a complete tag to
 * its kind and role. The constructor creates the kinds first, then enters their texts into slots
 * that Find later probes with the same Slot function. Nothing changes the table after
 * construction.
 */
#include "xml_kinds.h"

#include <algorithm>

namespace kasse {

void TXML::SetName(std::string name, Form form)
{
    m_name = std::move(name);
    if (form == Form::Normal) {
        m_openingText = "<" + m_name + ">";
        m_closingText = "</" + m_name + ">";
    } else {
        // An unfinished tag on its own; only together with the closing text does it equal a
        // complete tag.
        m_openingText = "<" + m_name;
        m_closingText = "/>";
    }
}

TXMLKindTable::TXMLKindTable()
{
    // The position here is the kind number stored with each match, so the order must stay that of
    // ElementKind.
    m_kinds.push_back(std::make_unique<TItemList>());
    m_kinds.push_back(std::make_unique<TItem>());
    m_kinds.push_back(std::make_unique<TName>());
    m_kinds.push_back(std::make_unique<TQnt>());
    m_kinds.push_back(std::make_unique<TUnit>());
    m_kinds.push_back(std::make_unique<TThirt>());
    m_kinds.push_back(std::make_unique<TThirt_Kodierung2>());
    m_kinds.push_back(std::make_unique<TThird_Kodierung>());
    m_kinds.push_back(std::make_unique<TDeliverynote_Kodierung>());
    m_kinds.push_back(std::make_unique<TVoucher>());
    m_kinds.push_back(std::make_unique<TRabatt>());
    for (int n = 1; n <= kPriceKinds; ++n) {
        auto price = std::make_unique<TPrice>();
        price->SetNumber(n);
        m_kinds.push_back(std::move(price));
    }

    const auto add = [this](const std::string& text, std::size_t kind, TagRole role) {
        // Slot reads the second and the second to last byte, which needs two bytes.
        if (text.size() < 2)
            return;
        // An earlier kind with the same text keeps it.
        std::size_t slot = Slot(text);
        // Probing ends at a free slot, and there is one: 22 kinds with three texts each fill at
        // most 66 of 128.
        for (; m_lengths[slot] != 0; slot = (slot + 1) % kSlots) {
            if (std::string_view(m_texts[slot].data(), m_lengths[slot]) == text)
                return;
        }
        // The copy is not bounded: a text must fit the 32 bytes of a slot. The longest now has 25.
        std::copy(text.begin(), text.end(), m_texts[slot].begin());
        m_lengths[slot] = static_cast<std::uint8_t>(text.size());
        m_matches[slot] = {static_cast<std::uint8_t>(kind), role};
        m_longest = std::max(m_longest, text.size());
    };
    for (std::size_t k = 0; k < m_kinds.size(); ++k) {
        const TXML& kind = *m_kinds[k];
        add(kind.OpeningText(), k, TagRole::Opening);
        add(kind.ClosingText(), k, TagRole::Closing);
        add(kind.OpeningText() + kind.ClosingText(), k, TagRole::Empty);
        m_closingLengths[k] = static_cast<std::uint8_t>(kind.ClosingText().size());
    }
}

} // namespace kasse
