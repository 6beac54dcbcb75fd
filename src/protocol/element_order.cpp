#include "element_order.h"

namespace kasse {

// LayoutCursor keeps a bit a rule.
static_assert(layout::kTransactionRequest.size() <= 32 && layout::kVerifySignature.size() <= 32 &&
              layout::kReportResponse.size() <= 32);

namespace {

// The generation's bit; none for a number that names no generation.
std::uint8_t GenerationBit(int generation)
{
    return generation == 1 ? kGeneration1 : generation == 2 ? kGeneration2 : 0;
}

bool SentBy(const ElementRule& rule, int generation)
{
    return generation == kAnyGeneration || (rule.generations & GenerationBit(generation)) != 0;
}

// Walks a record's elements through its layout, one tag at a time.
class LayoutCursor
{
public:
    LayoutCursor(Layout layout, int generation, RecordForm form);

    enum class Step : std::uint8_t
    {
        Taken,
        Unknown,           // the layout has no place for the tag
        OutOfOrder,        // it stands before an element it belongs behind, or again
        NotThisGeneration, // the module's generation does not send it
    };
    Step Take(std::uint8_t tag);
    // The rule of the element taken last.
    const ElementRule& Rule() const { return m_layout[m_at]; }
    // The first element the record must have and has not; none when it has them all.
    std::optional<std::uint8_t> Missing() const;

private:
    Layout m_layout;
    int m_generation;
    RecordForm m_form;
    std::size_t m_at = 0;
    bool m_started = false;
    std::uint8_t m_lastTag = 0;
    std::uint32_t m_taken = 0; // a bit a rule: no layout has more than 32
};

LayoutCursor::LayoutCursor(Layout layout, int generation, RecordForm form)
    : m_layout(layout), m_generation(generation), m_form(form)
{
}

LayoutCursor::Step LayoutCursor::Take(std::uint8_t tag)
{
    const ElementRule* rule = RuleOf(m_layout, tag);
    if (rule == nullptr)
        return Step::Unknown;
    const auto at = static_cast<std::size_t>(rule - m_layout.data());
    // Behind the rule taken last, or further along its run of tags.
    const bool inOrder =
        !m_started || at > m_at || (at == m_at && rule->lastTag > rule->tag && tag > m_lastTag);
    if (!inOrder)
        return Step::OutOfOrder;
    if (!SentBy(*rule, m_generation))
        return Step::NotThisGeneration;
    m_started = true;
    m_at = at;
    m_lastTag = tag;
    m_taken |= 1u << at;
    return Step::Taken;
}

std::optional<std::uint8_t> LayoutCursor::Missing() const
{
    for (std::size_t i = 0; i < m_layout.size(); ++i) {
        const ElementRule& rule = m_layout[i];
        const bool mayLack = m_form == RecordForm::SentOrSigned && !rule.signedData;
        if (rule.required && SentBy(rule, m_generation) && !mayLack && (m_taken & (1u << i)) == 0)
            return rule.tag;
    }
    return std::nullopt;
}

Status CheckElements(const Bytes& record, std::span<const TlvElement> elements, Layout layout, int generation,
                     RecordForm form, const std::string& where)
{
    return WalkLayout(
        elements, layout,
        [&](const TlvElement& e, const ElementRule& rule) {
            if (!rule.Constructed())
                return Status();
            auto inner = SplitInside(record, e);
            if (!inner)
                return Status::FailureOf(inner);
            return CheckElements(record, *inner, rule.Inner(), generation, form, ElementAt(e));
        },
        generation, form, where);
}

} // namespace

const ElementRule* RuleOf(Layout layout, std::uint8_t tag)
{
    for (const ElementRule& rule : layout) {
        if (rule.Holds(tag))
            return &rule;
    }
    return nullptr;
}

Layout InnerLayout(Layout layout, std::uint8_t tag)
{
    const ElementRule* rule = RuleOf(layout, tag);
    return rule ? rule->Inner() : Layout();
}

bool Allows(Layout layout, std::uint8_t tag)
{
    return RuleOf(layout, tag) != nullptr;
}

Status WalkLayout(std::span<const TlvElement> elements, Layout layout, const ElementVisit& each,
                  int generation, RecordForm form, const std::string& where)
{
    // Only a refusal names the place: every request is read through here.
    const auto in = [&where] { return where.empty() ? std::string() : " in " + where; };
    LayoutCursor cursor(layout, generation, form);
    for (const TlvElement& e : elements) {
        switch (cursor.Take(e.tag)) {
        case LayoutCursor::Step::Taken:
            break;
        case LayoutCursor::Step::Unknown:
            return Status::Failure("unknown " + ElementAt(e) + in());
        case LayoutCursor::Step::OutOfOrder:
            return Status::Failure(ElementAt(e) + " is out of order or repeated" + in());
        case LayoutCursor::Step::NotThisGeneration:
            return Status::Failure(ElementAt(e) + " is not sent by this module generation" + in());
        }
        if (Status visited = each(e, cursor.Rule()); !visited)
            return visited;
    }
    if (const auto missing = cursor.Missing())
        return Status::Failure("element " + TagText(*missing) + " is missing" + in());
    return {};
}

Status ElementsWhole(const Bytes& record, Layout layout)
{
    auto elements = SplitElements(record);
    if (!elements)
        return Status::Failure(elements.error());
    for (const TlvElement& e : *elements) {
        const Layout inner = InnerLayout(layout, e.tag);
        if (inner.empty())
            continue;
        if (auto inside = SplitInside(record, e); !inside)
            return Status::FailureOf(inside);
    }
    return {};
}

Status CheckLayout(const Bytes& record, Layout layout, int generation, RecordForm form)
{
    auto elements = SplitElements(record);
    if (!elements)
        return Status::Failure(elements.error());
    return CheckElements(record, *elements, layout, generation, form, {});
}

Bytes CompactRequest(std::span<const TlvElement> elements)
{
    Bytes out;
    for (const TlvElement& e : elements) {
        const ElementRule* rule = RuleOf(layout::kTransactionRequest, e.tag);
        if (rule && !rule->signedData)
            continue;
        if (!rule || !rule->Constructed()) {
            AppendTlv(out, e);
            continue;
        }
        auto inner = SplitElements(e.value);
        if (!inner) {
            AppendTlv(out, e);
            continue;
        }
        const Layout innerLayout = rule->Inner();
        TlvWriter writer(out);
        const std::size_t opened = writer.Open(e.tag);
        for (const TlvElement& i : *inner) {
            const ElementRule* innerRule = RuleOf(innerLayout, i.tag);
            if (!innerRule || innerRule->signedData)
                AppendTlv(out, i);
        }
        writer.Close(opened);
    }
    return out;
}

bool LeftOutOfSignedData(std::uint8_t tag, bool insideVatContainer)
{
    const ElementRule* rule = RuleOf(
        insideVatContainer ? Layout(layout::kRequestVatContainer) : Layout(layout::kTransactionRequest), tag);
    return rule && !rule->signedData;
}

} // namespace kasse
