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
        m_openingText = "<" + m_name;
        m_closingText = "/>";
    }
}

TXMLKindTable::TXMLKindTable()
{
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

    const auto add = [this](std::string text, std::size_t kind, TagRole role) {
        if (text.size() < 2)
            return;
        auto& bucket = m_buckets[Bucket(text)];
        // An earlier kind with the same text keeps it.
        if (std::any_of(bucket.begin(), bucket.end(), [&](const Candidate& c) { return c.text == text; }))
            return;
        m_longest = std::max(m_longest, text.size());
        bucket.push_back({std::move(text), {static_cast<std::uint8_t>(kind), role}});
    };
    for (std::size_t k = 0; k < m_kinds.size(); ++k) {
        const TXML& kind = *m_kinds[k];
        add(kind.OpeningText(), k, TagRole::Opening);
        add(kind.ClosingText(), k, TagRole::Closing);
        add(kind.OpeningText() + kind.ClosingText(), k, TagRole::Empty);
    }
}

std::size_t TXMLKindTable::Bucket(std::string_view tag)
{
    const auto byte = [&](std::size_t i) {
        return static_cast<std::size_t>(static_cast<unsigned char>(tag[i]));
    };
    return (tag.size() * 7 + byte(1) + byte(tag.size() - 2) * 3) & 63;
}

std::optional<TagMatch> TXMLKindTable::Match(std::string_view tag) const
{
    if (tag.size() < 2 || tag.size() > m_longest)
        return std::nullopt;
    for (const Candidate& c : m_buckets[Bucket(tag)]) {
        if (c.text == tag)
            return c.match;
    }
    return std::nullopt;
}

} // namespace kasse
