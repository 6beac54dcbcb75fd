#include "product_list_reader.h"

#include "core/numbers.h"
#include "core/text_codec.h"
#include "core/xml_text.h"
#include "xml_text.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>

namespace kasse {

namespace {

constexpr std::size_t kWindowSize = std::size_t{256} << 10;
constexpr std::uint64_t kReserveLimit = std::uint64_t{1} << 22; // entries reserved at most before growing
constexpr std::uint32_t kNone = UINT32_MAX;
constexpr std::size_t kQuotedLength = 40; // longer texts are cut in messages

constexpr std::uint8_t KindIndex(ElementKind kind)
{
    return static_cast<std::uint8_t>(kind);
}

constexpr std::uint8_t kPrice1 = KindIndex(ElementKind::Price1);
constexpr std::uint8_t kPrice8 = kPrice1 + kPriceSlots - 1;

std::string Quoted(const std::filesystem::path& path)
{
    return "\"" + path.string() + "\"";
}

// A file text for a message: UTF-8 like the rest of it, and cut when long.
std::string QuotedText(std::string_view text)
{
    // Control characters are shown as \xNN: they must not act on the operator's terminal.
    std::string shown = Cp1252ToUtf8(ShowControlChars(text.substr(0, kQuotedLength)));
    if (text.size() > kQuotedLength)
        shown += "...";
    return "'" + shown + "'";
}

} // namespace

std::unique_ptr<TXML> TXMLList::Element(std::size_t i, const TXMLKindTable& kinds) const
{
    if (i >= Size() || Removed(i))
        return nullptr;
    auto element = kinds.Kind(Kind(i)).Clone();
    element->SetPosition(Start(i), End(i), Depth(i));
    return element;
}

void TXMLList::Reserve(std::size_t entries)
{
    m_spans.reserve(entries);
    m_depths.reserve(entries);
    m_kinds.reserve(entries);
}

void TXMLList::Compact()
{
    std::size_t kept = 0;
    for (std::size_t i = 0; i < m_kinds.size(); ++i) {
        if (m_kinds[i] == kRemoved)
            continue;
        m_spans[kept] = m_spans[i];
        m_depths[kept] = m_depths[i];
        m_kinds[kept] = m_kinds[i];
        ++kept;
    }
    m_spans.resize(kept);
    m_depths.resize(kept);
    m_kinds.resize(kept);
}

void ProductListReader::CloseCurrentFile()
{
    m_file.reset();
    m_window = std::vector<char>();
    m_windowStart = 0;
    m_windowLength = 0;
}

Status ProductListReader::ProductListRead(const std::filesystem::path& file)
{
    CloseCurrentFile();
    m_list = TXMLList();
    m_itemNumber = 0;

    auto opened = ListFile::Open(file);
    if (!opened)
        return Status::FromResult(opened);
    // Positions are held in 32 bits, with the highest value meaning "not closed".
    if (opened.value()->Size() >= kNone) {
        return Status::Failure("Cannot read the product list " + Quoted(file) + ": it is too large (" +
                               std::to_string(opened.value()->Size()) + " bytes)");
    }
    m_file = std::move(opened.value());

    Status status = RecordElements();
    if (status)
        status = RemoveDuplicates();
    if (!status) {
        CloseCurrentFile();
        m_list = TXMLList();
    }
    return status;
}

Status ProductListReader::RecordElements()
{
    // Room for a typical list up front; growing the arrays would copy them over and over.
    // Capacity that stays unused is never touched and so takes no memory.
    m_list.Reserve(static_cast<std::size_t>(std::min<std::uint64_t>(m_file->Size() / 16, kReserveLimit)));
    // The last open entry of each depth. While an entry is open its end holds the open
    // entry of the same depth before it, so a closing tag finds its element at once.
    std::vector<std::uint32_t> openAtDepth(1, kNone);

    const std::size_t maxTag = m_kinds.LongestTag();
    std::string pending; // a tag that runs past the end of a chunk
    bool inTag = false;
    // The text window's buffer serves as the chunk; the window is empty afterwards.
    std::vector<char>& chunk = m_window;
    chunk.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kWindowSize, m_file->Size())));
    m_windowLength = 0;

    std::uint64_t offset = 0;
    while (offset < m_file->Size()) {
        const auto wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), m_file->Size() - offset));
        const auto got = m_file->ReadAt(offset, chunk.data(), wanted);
        if (!got)
            return Status::FromResult(got);
        if (*got == 0)
            break; // the file became shorter meanwhile; what was read counts
        const char* const begin = chunk.data();
        const char* const end = begin + *got;
        const auto positionAfter = [&](const char* close) {
            return static_cast<std::uint32_t>(offset + static_cast<std::uint64_t>(close + 1 - begin));
        };
        const char* p = begin;
        if (inTag) {
            const auto* close =
                static_cast<const char*>(std::memchr(p, '>', static_cast<std::size_t>(end - p)));
            const auto length = static_cast<std::size_t>((close ? close : end) - p);
            // Beyond the longest kind text a tag can match nothing; one byte more marks it.
            if (pending.size() <= maxTag)
                pending.append(p, std::min(length, maxTag + 1 - pending.size()));
            if (!close) {
                offset += *got;
                continue;
            }
            pending.push_back('>');
            RecordTag(pending, positionAfter(close), openAtDepth);
            inTag = false;
            p = close + 1;
        }
        while (p < end) {
            const auto* open =
                static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(end - p)));
            if (!open)
                break;
            const auto* close = static_cast<const char*>(
                std::memchr(open + 1, '>', static_cast<std::size_t>(end - open - 1)));
            if (!close) {
                inTag = true;
                pending.assign(open, std::min(static_cast<std::size_t>(end - open), maxTag + 1));
                break;
            }
            RecordTag(std::string_view(open, static_cast<std::size_t>(close + 1 - open)),
                      positionAfter(close), openAtDepth);
            p = close + 1;
        }
        offset += *got;
    }

    // Entries still open get their "not closed" mark back in place of the link.
    for (std::uint32_t index : openAtDepth) {
        while (index != kNone) {
            const std::uint32_t before = m_list.m_spans[index].end;
            m_list.m_spans[index].end = TXMLList::kOpen;
            index = before;
        }
    }
    return {};
}

void ProductListReader::RecordTag(std::string_view tag, std::uint32_t position,
                                  std::vector<std::uint32_t>& openAtDepth)
{
    const auto match = m_kinds.Match(tag);
    if (!match)
        return;
    TXMLList& list = m_list;
    int& depth = m_list.depth;
    switch (match->role) {
    case TagRole::Opening: {
        ++depth;
        const auto d = static_cast<std::size_t>(depth);
        if (openAtDepth.size() <= d)
            openAtDepth.resize(d + 1, kNone);
        const auto index = static_cast<std::uint32_t>(list.Size());
        list.Append(position, openAtDepth[d], depth, match->kind);
        openAtDepth[d] = index;
        break;
    }
    case TagRole::Empty:
        list.Append(position, position, depth + 1, match->kind);
        break;
    case TagRole::Closing: {
        // Closes the last open entry of the current depth, whatever its kind.
        const auto d = static_cast<std::size_t>(depth);
        if (depth == 0 || openAtDepth[d] == kNone)
            break;
        const std::uint32_t index = openAtDepth[d];
        openAtDepth[d] = list.m_spans[index].end;
        list.m_spans[index].end = position;
        --depth;
        break;
    }
    }
}

std::optional<std::size_t> ProductListReader::ItemNameEntry(std::size_t item) const
{
    // Only inside the item: a nameless item must not borrow the next item's name, which
    // would drop that item as a duplicate of this one.
    const int itemDepth = m_list.Depth(item);
    for (std::size_t j = item + 1; j < m_list.Size(); ++j) {
        if (m_list.Removed(j))
            continue;
        if (m_list.Depth(j) <= itemDepth)
            break;
        if (m_list.Depth(j) == itemDepth + 1 && m_list.Kind(j) == KindIndex(ElementKind::Name))
            return j;
    }
    return std::nullopt;
}

void ProductListReader::RemoveItem(std::size_t item)
{
    const std::int64_t itemEnd = m_list.End(item);
    m_list.m_kinds[item] = TXMLList::kRemoved;
    for (std::size_t j = item + 1; j < m_list.Size() && m_list.End(j) <= itemEnd; ++j)
        m_list.m_kinds[j] = TXMLList::kRemoved;
}

Status ProductListReader::RemoveDuplicates()
{
    const std::size_t items = ItemCount();
    if (items < 2)
        return {};

    // Open addressing over the names kept so far: the high half of the hash and where the
    // name is, so the rare equal hash is settled by reading both names again.
    struct Slot
    {
        std::uint32_t check;
        std::uint32_t nameEntry;
    };
    std::size_t capacity = 16;
    while (capacity < 2 * items)
        capacity *= 2;
    std::vector<Slot> seen(capacity, Slot{0, kNone});
    const std::size_t mask = capacity - 1;

    struct Named
    {
        std::uint64_t hash;
        std::size_t item;
        std::size_t nameEntry;
    };
    Cp1252 name;
    Cp1252 raw;
    Cp1252 earlier;
    const auto settle = [&](const Named& current) -> Status {
        if (m_list.Removed(current.item))
            return {}; // inside an item dropped before
        const auto check = static_cast<std::uint32_t>(current.hash >> 32);
        auto slot = static_cast<std::size_t>(current.hash) & mask;
        bool haveName = false;
        for (; seen[slot].nameEntry != kNone; slot = (slot + 1) & mask) {
            if (seen[slot].check != check)
                continue;
            if (!haveName) {
                if (const Status read = TextCopy(current.nameEntry, raw); !read)
                    return read;
                DecodeEntities(raw, name);
                haveName = true;
            }
            if (const Status read = TextCopy(seen[slot].nameEntry, raw); !read)
                return read;
            DecodeEntities(raw, earlier);
            if (earlier == name) {
                RemoveItem(current.item);
                return {};
            }
        }
        seen[slot] = Slot{check, static_cast<std::uint32_t>(current.nameEntry)};
        return {};
    };

    // The names are hashed a few items ahead of their turn so that their slots, which lie
    // all over the table, are on their way into the cache meanwhile. An item's name lies
    // after it, and nothing after an item still present is removed before its turn, so the
    // name found early is the name found in turn.
    constexpr std::size_t kAhead = 8;
    std::array<Named, kAhead> pending{};
    std::size_t first = 0;
    std::size_t waiting = 0;
    for (std::size_t i = 0; i < m_list.Size(); ++i) {
        if (m_list.Removed(i) || m_list.Kind(i) != KindIndex(ElementKind::Item))
            continue;
        const auto nameEntry = ItemNameEntry(i);
        if (!nameEntry)
            continue;
        const auto text = Text(*nameEntry);
        if (!text)
            return Status::FromResult(text);
        DecodeEntities(*text, name);
        const Named next{std::hash<std::string_view>{}(name), i, *nameEntry};
        __builtin_prefetch(&seen[static_cast<std::size_t>(next.hash) & mask]);
        if (waiting == kAhead) {
            if (Status settled = settle(pending[first]); !settled)
                return settled;
            pending[first] = next;
            first = (first + 1) % kAhead;
        } else {
            pending[(first + waiting++) % kAhead] = next;
        }
    }
    for (; waiting > 0; --waiting, first = (first + 1) % kAhead) {
        if (Status settled = settle(pending[first]); !settled)
            return settled;
    }
    return {};
}

std::uint64_t ProductListReader::TextLength(std::size_t i) const
{
    const std::int64_t start = m_list.Start(i);
    const std::int64_t end = m_list.End(i);
    if (end == TXML::kNotSet)
        return 0;
    // The closing tag that ended the element may be another kind's and shorter than its own.
    const auto closing = static_cast<std::int64_t>(m_kinds.Kind(m_list.Kind(i)).ClosingText().size());
    const std::int64_t length = end - closing - start;
    return length > 0 ? static_cast<std::uint64_t>(length) : 0;
}

Result<std::string_view> ProductListReader::Text(std::size_t i)
{
    using R = Result<std::string_view>;
    if (!m_file)
        return R::Failure("No product list file is open to read from");
    const std::uint64_t length = TextLength(i);
    if (length == 0)
        return std::string_view();
    const auto start = static_cast<std::uint64_t>(m_list.Start(i));
    if (start < m_windowStart || start + length > m_windowStart + m_windowLength) {
        const std::uint64_t fileSize = m_file->Size();
        const auto wanted = static_cast<std::size_t>(
            std::min(std::max<std::uint64_t>(kWindowSize, length), fileSize - start));
        if (m_window.size() < wanted)
            m_window.resize(wanted);
        m_windowLength = 0;
        const auto got = m_file->ReadAt(start, m_window.data(), wanted);
        if (!got)
            return R::Failure(got.error());
        m_windowStart = start;
        m_windowLength = *got;
        if (*got < length)
            return R::Failure("Cannot read the product list " + Quoted(m_file->Path()) +
                              ": it was changed by another program while open");
    }
    return std::string_view(m_window.data() + (start - m_windowStart), static_cast<std::size_t>(length));
}

Status ProductListReader::TextCopy(std::size_t i, std::string& out) const
{
    out.clear();
    const std::uint64_t length = TextLength(i);
    if (length == 0)
        return {};
    if (!m_file)
        return Status::Failure("No product list file is open to read from");
    out.resize(static_cast<std::size_t>(length));
    const auto got = m_file->ReadAt(static_cast<std::uint64_t>(m_list.Start(i)), out.data(), out.size());
    if (!got)
        return Status::FromResult(got);
    if (*got < length)
        return Status::Failure("Cannot read the product list " + Quoted(m_file->Path()) +
                               ": it was changed by another program while open");
    return {};
}

std::size_t ProductListReader::ItemCount() const
{
    return static_cast<std::size_t>(
        std::count(m_list.m_kinds.begin(), m_list.m_kinds.end(), KindIndex(ElementKind::Item)));
}

void ProductListReader::ProductListRewind()
{
    m_list.Compact();
    m_list.cursor = 0;
    m_itemNumber = 0;
}

std::string ProductListReader::ElementFailure(std::size_t item, std::size_t element, const std::string& why)
{
    const int childDepth = m_list.Depth(item) + 1;
    std::string itemText = "item " + std::to_string(m_itemNumber);
    std::string name;
    for (std::size_t j = item + 1; j < m_list.Size() && m_list.Depth(j) == childDepth; ++j) {
        if (m_list.Kind(j) == KindIndex(ElementKind::Name) && TextCopy(j, name)) {
            Cp1252 decoded;
            DecodeEntities(name, decoded);
            itemText += " (" + QuotedText(decoded) + ")";
            break;
        }
    }
    // The rest of the item is skipped, so a further call goes on with the next one.
    while (m_list.cursor < m_list.Size() &&
           (m_list.Removed(m_list.cursor) || m_list.Depth(m_list.cursor) == childDepth))
        ++m_list.cursor;
    const std::string path = m_file ? Quoted(m_file->Path()) : std::string("(closed)");
    return "Product list " + path + ", " + itemText + ", element " +
           m_kinds.Kind(m_list.Kind(element)).Name() + ": " + why;
}

Result<std::unique_ptr<TProd>> ProductListReader::ProductListNext()
{
    using R = Result<std::unique_ptr<TProd>>;
    std::size_t& cursor = m_list.cursor;
    const std::size_t count = m_list.Size();
    while (cursor < count && (m_list.Removed(cursor) || m_list.Kind(cursor) != KindIndex(ElementKind::Item)))
        ++cursor;
    if (cursor >= count)
        return std::unique_ptr<TProd>();

    const std::size_t item = cursor++;
    const int childDepth = m_list.Depth(item) + 1;
    ++m_itemNumber;
    auto prod = std::make_unique<TProd>();
    double q = 1.0;
    std::size_t qntEntry = 0;

    for (; cursor < count; ++cursor) {
        if (m_list.Removed(cursor))
            continue; // only until the next rewind
        if (m_list.Depth(cursor) != childDepth)
            break;
        const std::size_t child = cursor;
        const std::uint8_t kind = m_list.Kind(child);
        const bool hasText = kind == KindIndex(ElementKind::Name) || kind == KindIndex(ElementKind::Unit) ||
                             kind == KindIndex(ElementKind::Qnt) || (kind >= kPrice1 && kind <= kPrice8);
        if (!hasText) {
            switch (static_cast<ElementKind>(kind)) {
            case ElementKind::Thirtparty:
            case ElementKind::ThirtpartyPair:
            case ElementKind::Thirdparty:
                prod->thirdParty = true;
                break;
            case ElementKind::Deliverynote:
                prod->deliverynote = true;
                break;
            case ElementKind::Voucher:
                prod->voucher = true;
                break;
            case ElementKind::DiscountSurcharge:
                prod->discountSurcharge = true;
                break;
            default:
                break; // itemList, item, price9 to price11
            }
            continue;
        }
        const auto text = Text(child);
        if (!text) {
            ++cursor;
            return R::Failure(ElementFailure(item, child, text.error()));
        }
        if (kind == KindIndex(ElementKind::Name) || kind == KindIndex(ElementKind::Unit)) {
            Cp1252& field = kind == KindIndex(ElementKind::Name) ? prod->name : prod->unit;
            DecodeEntities(*text, field);
            // Names and units go into the journal, which cannot hold control characters.
            if (const Status plain = CheckJournalText(field, "text"); !plain) {
                ++cursor;
                return R::Failure(ElementFailure(item, child,
                                                 QuotedText(field) + " holds a control character, which the "
                                                                     "journal cannot keep; use printable "
                                                                     "characters only"));
            }
        } else if (kind == KindIndex(ElementKind::Qnt)) {
            const auto parsed = ParseDecimal(*text, '.');
            if (!parsed) {
                ++cursor;
                return R::Failure(ElementFailure(item, child, QuotedText(*text) + " is not a valid number"));
            }
            q = *parsed;
            qntEntry = child;
        } else {
            const auto parsed = ParseInt32(*text);
            if (!parsed) {
                ++cursor;
                return R::Failure(
                    ElementFailure(item, child, QuotedText(*text) + " is not a valid integer value"));
            }
            prod->SetPrice(kind - kPrice1 + 1, *parsed);
        }
    }

    // The file's prices are for the quantity q; the product holds the price of one unit,
    // rounded half to even (the default rounding mode of rint).
    if (q != 0.0) {
        for (int k = 1; k <= kPriceSlots; ++k) {
            const double unitPrice = std::rint(static_cast<double>(prod->Price(k)) / q);
            if (!(unitPrice >= INT32_MIN && unitPrice <= INT32_MAX)) {
                return R::Failure(ElementFailure(item, qntEntry,
                                                 "price" + std::to_string(k) + " divided by the quantity " +
                                                     FormatGeneral(q, 15, '.') + " is too large"));
            }
            prod->SetPrice(k, static_cast<std::int32_t>(unitPrice));
        }
    }
    return prod;
}

} // namespace kasse
