#pragma once

// One-byte tag, one-byte length elements as the module exchanges them. Every byte is
// bounds checked: the strict reading refuses an element that runs past the end; the
// padded one reads the bytes past the end as 00, as the register has always read the
// answers it decodes for the receipt.

#include "core/bytes.h"
#include "core/result.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kasse {

struct TlvElement
{
    std::uint8_t tag = 0;
    std::size_t offset = 0; // of the tag byte
    Bytes value;
    std::size_t available = 0; // value bytes really there; less than value.size() only when padded

    std::size_t Size() const { return 2 + value.size(); }
    std::size_t End() const { return offset + Size(); }
};
using Tlv = TlvElement;

// An element's tag and size (header and value) without its value.
struct TlvHead
{
    std::uint8_t tag = 0;
    std::size_t size = 0;
};

enum class TlvMode
{
    Strict,
    Padded,
};

// Reads elements one after another from a start position.
class TlvReader
{
public:
    TlvReader(const Bytes& bytes, TlvMode mode, std::size_t start = 0)
        : m_bytes(bytes), m_mode(mode), m_pos(start)
    {
    }

    std::size_t Pos() const { return m_pos; }
    void Skip(std::size_t n) { m_pos += n; }
    // Some byte is left at the position.
    bool Remains() const { return m_pos < m_bytes.size(); }
    // Tag and length byte are both there.
    bool HeaderFits() const { return m_pos + 2 <= m_bytes.size(); }
    // The tag at the position; none past the end (padded: 00).
    std::optional<std::uint8_t> PeekTag() const;
    // The byte at `i`; padded: 00 past the end, strict: none.
    std::optional<std::uint8_t> At(std::size_t i) const;
    // `count` bytes from `from`, padded with 00 past the end whatever the mode.
    Bytes PaddedRange(std::size_t from, std::size_t count) const;

    // The element at the position, and the position past it. Strict: none, and the
    // position unchanged, when it does not lie whole inside the bytes.
    std::optional<TlvElement> Next();
    // As Next, without copying the value: for walks that only step over elements.
    std::optional<TlvHead> NextHead();

private:
    const Bytes& m_bytes;
    TlvMode m_mode;
    std::size_t m_pos;
};

// The elements of bytes[begin, end), strictly; fails saying which element runs past `end`.
Result<std::vector<TlvElement>> SplitElements(const Bytes& bytes, std::size_t begin, std::size_t end);
inline Result<std::vector<TlvElement>> SplitElements(const Bytes& bytes)
{
    return SplitElements(bytes, 0, bytes.size());
}
// The elements inside a container that stands in `record`, offsets counted from the
// record's start; fails saying which container.
Result<std::vector<TlvElement>> SplitInside(const Bytes& record, const TlvElement& container);

// "element C7 at byte 12", as failures name an element.
std::string ElementAt(const TlvElement& e);

// Writes elements; a value longer than 255 bytes does not fit one length byte and is
// the caller's mistake, so it is cut to 255 rather than written with a wrong length,
// also when an opened element is closed.
class TlvWriter
{
public:
    explicit TlvWriter(Bytes& out) : m_out(out) {}
    TlvWriter& Append(std::uint8_t tag, const Bytes& value);
    TlvWriter& Append(std::uint8_t tag, std::initializer_list<std::uint8_t> value);
    // An element whose value is appended later: its length byte is set by Close.
    std::size_t Open(std::uint8_t tag);
    void Close(std::size_t opened);

private:
    Bytes& m_out;
};

void AppendTlv(Bytes& out, std::uint8_t tag, const Bytes& value);
void AppendTlv(Bytes& out, const Tlv& element);

// "C7" for 0xC7.
std::string TagText(std::uint8_t tag);

} // namespace kasse
