#pragma once

// The element kinds of a product-list file. The reader knows no XML beyond these:
// a tag is recognised only when its whole text equals a kind's opening or closing
// text, so "<voucher/>" matches and "<voucher />" does not.

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kasse {

class TXML
{
public:
    static constexpr std::int64_t kNotSet = -1;

    virtual ~TXML() = default;
    virtual std::unique_ptr<TXML> Clone() const = 0;

    const std::string& Name() const { return m_name; }
    const std::string& OpeningText() const { return m_openingText; }
    const std::string& ClosingText() const { return m_closingText; }

    // Offset just after the opening tag, and just after the closing tag (kNotSet while open).
    std::int64_t Start() const { return m_start; }
    std::int64_t End() const { return m_end; }
    // Nesting among the recognised elements; the first one opened has depth 1.
    int Depth() const { return m_depth; }
    void SetPosition(std::int64_t start, std::int64_t end, int depth)
    {
        m_start = start;
        m_end = end;
        m_depth = depth;
    }

protected:
    enum class Form
    {
        Normal, // <name> ... </name>
        Empty,  // only the complete <name/>
    };

    TXML(std::string name, Form form) { SetName(std::move(name), form); }
    TXML(const TXML&) = default;
    TXML& operator=(const TXML&) = default;

    void SetName(std::string name, Form form);

private:
    std::string m_name;
    std::string m_openingText;
    std::string m_closingText;
    std::int64_t m_start = kNotSet;
    std::int64_t m_end = kNotSet;
    int m_depth = 0;
};

class TItemList : public TXML
{
public:
    TItemList() : TXML("itemList", Form::Normal) {}
    std::unique_ptr<TXML> Clone() const override { return std::make_unique<TItemList>(*this); }
};

class TItem : public TXML
{
public:
    TItem() : TXML("item", Form::Normal) {}
    std::unique_ptr<TXML> Clone() const override { return std::make_unique<TItem>(*this); }
};

class TName : public TXML
{
public:
    TName() : TXML("name", Form::Normal) {}
    std::unique_ptr<TXML> Clone() const override { return std::make_unique<TName>(*this); }
};

class TQnt : public TXML
{
public:
    TQnt() : TXML("qnt", Form::Normal) {}
    std::unique_ptr<TXML> Clone() const override { return std::make_unique<TQnt>(*this); }
};

class TUnit : public TXML
{
public:
    TUnit() : TXML("unit", Form::Normal) {}
    std::unique_ptr<TXML> Clone() const override { return std::make_unique<TUnit>(*this); }
};

// The agency flag, in the misspelt empty form older lists carry.
class TThirt : public TXML
{
public:
    TThirt() : TXML("thirtparty", Form::Empty) {}
    std::unique_ptr<TXML> Clone() const override { return std::make_unique<TThirt>(*this); }

protected:
    TThirt(std::string name, Form form) : TXML(std::move(name), form) {}
};

class TThirt_Kodierung2 : public TThirt
{
public:
    TThirt_Kodierung2() : TThirt("thirtparty", Form::Normal) {}
    std::unique_ptr<TXML> Clone() const override { return std::make_unique<TThirt_Kodierung2>(*this); }
};

class TThird_Kodierung : public TThirt
{
public:
    TThird_Kodierung() : TThirt("thirdparty", Form::Empty) {}
    std::unique_ptr<TXML> Clone() const override { return std::make_unique<TThird_Kodierung>(*this); }
};

class TDeliverynote_Kodierung : public TThirt
{
public:
    TDeliverynote_Kodierung() : TThirt("deliverynote", Form::Empty) {}
    std::unique_ptr<TXML> Clone() const override { return std::make_unique<TDeliverynote_Kodierung>(*this); }
};

class TVoucher : public TThirt
{
public:
    TVoucher() : TThirt("voucher", Form::Empty) {}
    std::unique_ptr<TXML> Clone() const override { return std::make_unique<TVoucher>(*this); }
};

class TRabatt : public TThirt
{
public:
    TRabatt() : TThirt("discountSurcharge", Form::Empty) {}
    std::unique_ptr<TXML> Clone() const override { return std::make_unique<TRabatt>(*this); }
};

class TPrice : public TXML
{
public:
    TPrice() : TXML("price", Form::Normal) {}
    std::unique_ptr<TXML> Clone() const override { return std::make_unique<TPrice>(*this); }

    // Becomes "price" + n, with the tag texts formed from that name.
    void SetNumber(int n) { SetName("price" + std::to_string(n), Form::Normal); }
};

// Positions in the kind table; the order decides which kind takes a tag when two could.
enum class ElementKind : std::uint8_t
{
    ItemList,
    Item,
    Name,
    Qnt,
    Unit,
    Thirtparty,
    ThirtpartyPair,
    Thirdparty,
    Deliverynote,
    Voucher,
    DiscountSurcharge,
    Price1,
    // Price2 .. Price11 follow Price1.
};

inline constexpr int kPriceKinds = 11;
inline constexpr std::size_t kKindCount = static_cast<std::size_t>(ElementKind::Price1) + kPriceKinds;

enum class TagRole : std::uint8_t
{
    Opening,
    Closing,
    Empty, // the opening text followed by the closing text, e.g. "<voucher/>"
};

struct TagMatch
{
    std::uint8_t kind; // index into the kind table
    TagRole role;
};

// One object of each kind, made once; answers which kind a complete tag text belongs to.
class TXMLKindTable
{
public:
    TXMLKindTable();
    TXMLKindTable(const TXMLKindTable&) = delete;
    TXMLKindTable& operator=(const TXMLKindTable&) = delete;

    std::size_t Size() const { return m_kinds.size(); }
    const TXML& Kind(std::size_t index) const { return *m_kinds[index]; }

    // The first kind in table order whose text equals the whole tag ("<" through ">").
    std::optional<TagMatch> Match(std::string_view tag) const
    {
        const TagMatch match = Find(tag);
        return match.kind == kNoKind ? std::nullopt : std::optional<TagMatch>(match);
    }
    // The same with kNoKind for none: a plain value, as a million tags are matched in a
    // list of 100,000 products.
    static constexpr std::uint8_t kNoKind = UINT8_MAX;
    TagMatch Find(std::string_view tag) const
    {
        if (tag.size() < 2 || tag.size() > m_longest)
            return {kNoKind, TagRole::Opening};
        for (std::size_t slot = Slot(tag); m_lengths[slot] != 0; slot = (slot + 1) % kSlots) {
            if (m_lengths[slot] == tag.size() && SameText(tag.data(), m_texts[slot].data(), tag.size()))
                return m_matches[slot];
        }
        return {kNoKind, TagRole::Opening};
    }
    // Longer tags match nothing, so the reader need not collect more of them.
    std::size_t LongestTag() const { return m_longest; }
    // Kind(index).ClosingText().size(), at hand for every text the reader takes.
    std::size_t ClosingLength(std::size_t index) const { return m_closingLengths[index]; }

private:
    static constexpr std::size_t kSlots = 128;

    static std::size_t Slot(std::string_view tag)
    {
        const auto byte = [&](std::size_t i) {
            return static_cast<std::size_t>(static_cast<unsigned char>(tag[i]));
        };
        return (tag.size() * 7 + byte(1) + byte(tag.size() - 2) * 3) % kSlots;
    }

    // Whether `length` bytes of `tag` equal a text of the table, which is padded with zeros
    // so that both can be read in whole words.
    static bool SameText(const char* tag, const char* text, std::size_t length)
    {
        const auto word = [](const char* p) {
            std::uint64_t v;
            std::memcpy(&v, p, sizeof v);
            return v;
        };
        const auto half = [](const char* p) {
            std::uint32_t v;
            std::memcpy(&v, p, sizeof v);
            return v;
        };
        if (length < 4)
            return std::memcmp(tag, text, length) == 0;
        if (length < 8)
            return half(tag) == half(text) && half(tag + length - 4) == half(text + length - 4);
        for (std::size_t i = 0; i + 8 < length; i += 8) {
            if (word(tag + i) != word(text + i))
                return false;
        }
        return word(tag + length - 8) == word(text + length - 8);
    }

    std::vector<std::unique_ptr<TXML>> m_kinds;
    // The texts to match by slot; a length of 0 marks a free slot.
    std::array<std::uint8_t, kSlots> m_lengths{};
    std::array<TagMatch, kSlots> m_matches{};
    std::array<std::array<char, 32>, kSlots> m_texts{};
    std::array<std::uint8_t, kKindCount> m_closingLengths{};
    std::size_t m_longest = 0;
};

} // namespace kasse
