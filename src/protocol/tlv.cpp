/*
 * Turns byte strings into tag, length and value elements and back. TlvReader steps through the
 * bytes by position: NextHead reads the header and moves on, and Next builds on it to add the
 * value. SplitElements checks every header against its own end before letting a strict reader copy
 * the element, and SplitInside applies it to a container's value. TlvWriter appends to a buffer it
 * does not own, so whatever is appended between Open and Close becomes the opened element's value.
 */
#include "tlv.h"

#include "hex.h"

namespace kasse {

std::optional<std::uint8_t> TlvReader::At(std::size_t i) const
{
    if (i < m_bytes.size())
        return m_bytes[i];
    if (m_mode == TlvMode::Padded)
        return std::uint8_t{0};
    return std::nullopt;
}

std::optional<std::uint8_t> TlvReader::PeekTag() const
{
    return At(m_pos);
}

Bytes TlvReader::PaddedRange(std::size_t from, std::size_t count) const
{
    Bytes out(count, 0);
    for (std::size_t i = 0; i < count && from + i < m_bytes.size(); ++i)
        out[i] = m_bytes[from + i];
    return out;
}

std::optional<TlvHead> TlvReader::NextHead()
{
    // On both strict failures the position stays put, so a caller can still ask where reading
    // stopped.
    if (m_mode == TlvMode::Strict) {
        if (m_pos + 2 > m_bytes.size())
            return std::nullopt;
        const std::size_t length = m_bytes[m_pos + 1];
        if (m_pos + 2 + length > m_bytes.size())
            return std::nullopt;
        const TlvHead head{m_bytes[m_pos], 2 + length};
        m_pos += head.size;
        return head;
    }
    // Padded, At always yields a byte, so both dereferences hold. Past the end this gives tag 00
    // with size 2 and still moves on; a loop has to end on Remains, not on a missing element.
    const TlvHead head{*At(m_pos), std::size_t{2} + *At(m_pos + 1)};
    m_pos += head.size;
    return head;
}

std::optional<TlvElement> TlvReader::Next()
{
    const std::size_t start = m_pos;
    const auto head = NextHead();
    if (!head)
        return std::nullopt;
    TlvElement e;
    e.tag = head->tag;
    e.offset = start;
    const std::size_t from = start + 2;
    const std::size_t length = head->size - 2;
    if (m_mode == TlvMode::Strict) {
        e.value.assign(m_bytes.begin() + static_cast<std::ptrdiff_t>(from),
                       m_bytes.begin() + static_cast<std::ptrdiff_t>(from + length));
        e.available = length;
        return e;
    }
    // The value keeps its declared length: C7 05 01 02 gives 01 02 00 00 00 with available 2.
    e.value = PaddedRange(from, length);
    // The comparison comes first because the subtraction is unsigned and would wrap once the value
    // starts past the end.
    e.available = from >= m_bytes.size() ? 0 : std::min(length, m_bytes.size() - from);
    return e;
}

Result<std::vector<TlvElement>> SplitElements(const Bytes& bytes, std::size_t begin, std::size_t end)
{
    using R = Result<std::vector<TlvElement>>;
    std::vector<TlvElement> elements;
    if (end > bytes.size() || begin > end)
        return R::Failure("element bounds outside the data");
    // Read inside [begin, end) only: a copy would cost, so the end is checked here.
    // Every request and answer is split: room for its elements at once, counted by their
    // length bytes (a broken one is refused below).
    std::size_t count = 0;
    for (std::size_t at = begin; at + 2 <= end; at += std::size_t{2} + bytes[at + 1])
        ++count;
    elements.reserve(count);
    std::size_t pos = begin;
    while (pos < end) {
        if (pos + 2 > end)
            return R::Failure("element " + TagText(bytes[pos]) + " at byte " + std::to_string(pos) +
                              " has no length byte");
        const std::size_t length = bytes[pos + 1];
        if (pos + 2 + length > end)
            return R::Failure("element " + TagText(bytes[pos]) + " at byte " + std::to_string(pos) +
                              " needs " + std::to_string(length) + " bytes, " +
                              std::to_string(end - pos - 2) + " remain");
        // The reader's own limit is the end of all the bytes, not `end`; the two checks above make
        // the dereference valid. Starting it at pos in the whole data keeps offsets absolute.
        TlvReader reader(bytes, TlvMode::Strict, pos);
        elements.push_back(*reader.Next());
        pos = reader.Pos();
    }
    return elements;
}

Result<std::vector<TlvElement>> SplitInside(const Bytes& record, const TlvElement& container)
{
    // The container's offset must count from this same record. Inner offsets do too, so a nested
    // container can be split in turn.
    const std::size_t begin = container.offset + 2;
    auto inner = SplitElements(record, begin, begin + container.value.size());
    if (!inner)
        return Result<std::vector<TlvElement>>::Failure("inside " + ElementAt(container) + ": " +
                                                        inner.error());
    return inner;
}

std::string ElementAt(const TlvElement& e)
{
    return "element " + TagText(e.tag) + " at byte " + std::to_string(e.offset);
}

TlvWriter& TlvWriter::Append(std::uint8_t tag, const Bytes& value)
{
    const std::size_t length = std::min<std::size_t>(value.size(), 0xFF);
    m_out.push_back(tag);
    m_out.push_back(static_cast<std::uint8_t>(length));
    m_out.insert(m_out.end(), value.begin(), value.begin() + static_cast<std::ptrdiff_t>(length));
    return *this;
}

TlvWriter& TlvWriter::Append(std::uint8_t tag, std::initializer_list<std::uint8_t> value)
{
    return Append(tag, Bytes(value));
}

std::size_t TlvWriter::Open(std::uint8_t tag)
{
    m_out.push_back(tag);
    m_out.push_back(0);
    // An index, unlike a pointer, stays valid when the buffer grows.
    return m_out.size() - 2;
}

void TlvWriter::Close(std::size_t opened)
{
    // Cut as Append cuts: a length byte that lied would make every element after it unreadable.
    if (m_out.size() - opened - 2 > 0xFF)
        m_out.resize(opened + 2 + 0xFF);
    // The value runs to the buffer's end, so nested elements must be closed innermost first.
    // Opened at 10 with 15 bytes now written, the length is 3.
    m_out[opened + 1] = static_cast<std::uint8_t>(m_out.size() - opened - 2);
}

void AppendTlv(Bytes& out, std::uint8_t tag, const Bytes& value)
{
    TlvWriter(out).Append(tag, value);
}

void AppendTlv(Bytes& out, const Tlv& element)
{
    AppendTlv(out, element.tag, element.value);
}

std::string TagText(std::uint8_t tag)
{
    return HexDigits(tag, 2);
}

} // namespace kasse
