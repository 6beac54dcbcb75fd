#include "product_list_reader.h"

#include "core/journal_text.h"
#include "core/message_texts.h"
#include "core/numbers.h"
#include "core/text_codec.h"
#include "name_set.h"
#include "product_text.h"
#include "tag_scanner.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>

namespace kasse {

namespace {

constexpr std::size_t kWindowSize = std::size_t{256} << 10;
constexpr std::uint64_t kReserveLimit = std::uint64_t{1} << 22; // entries reserved at most before growing
constexpr std::uint32_t kNone = UINT32_MAX;
constexpr std::uint32_t kUnrecorded = UINT32_MAX - 1;
constexpr std::size_t kQuotedLength = 40;    // longer texts are cut in messages
constexpr std::uint64_t kBytesPerName = 128; // a list's bytes per item, to size the set of names
constexpr std::size_t kBatch = 32;           // items gathered before they are built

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

std::string TooLarge(const std::filesystem::path& path)
{
    return "Cannot read the product list " + Quoted(path) + ": its texts take more than 4 GiB";
}

void Reset(TProd& prod)
{
    prod.name.clear();
    prod.unit.clear();
    prod.price.fill(0);
    prod.discountSurcharge = prod.voucher = prod.thirdParty = prod.deliverynote = false;
    prod.quantity = 1.0;
}

} // namespace

// The state of one ProductListLoad.
struct ProductListReader::Load
{
    LoadedProducts& out;
    NameSet seen;
    TProd scratch;
    std::vector<Kept> kept;
    Status read; // failed when the load must stop as a whole
};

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
    const auto first = std::find(m_kinds.begin(), m_kinds.end(), kRemoved);
    auto kept = static_cast<std::size_t>(first - m_kinds.begin());
    for (std::size_t i = kept; i < m_kinds.size(); ++i) {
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

void TXMLList::Clear()
{
    m_spans.clear();
    m_depths.clear();
    m_kinds.clear();
    cursor = 0;
}

void ProductListReader::CloseCurrentFile()
{
    m_file.reset();
    m_window = std::vector<char>();
    m_windowStart = 0;
    m_windowLength = 0;
}

Status ProductListReader::Open(const std::filesystem::path& file)
{
    CloseCurrentFile();
    m_list = TXMLList();
    m_open.assign(1, kNone);
    m_openedAt.assign(1, 0);
    m_gatherDepth = 0;
    m_gathered = 0;
    m_firstGatherEnd = kNone;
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
    return {};
}

Status ProductListReader::ProductListRead(const std::filesystem::path& file)
{
    Status status = Open(file);
    if (status)
        status = RecordElements();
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
    TagScanner scanner(*m_file, m_kinds.LongestTag());
    return scanner.Run([this](std::string_view tag, std::uint32_t position) {
        RecordTag(tag, position, true);
        return true;
    });
}

Status ProductListReader::ProductListLoad(const std::filesystem::path& file, LoadedProducts& out)
{
    out = LoadedProducts();
    if (Status opened = Open(file); !opened)
        return opened;
    // The texts of a typical list take about a third of its bytes, its records a sixth.
    const std::uint64_t size = m_file->Size();
    out.products.reserve(static_cast<std::size_t>(size / 96), static_cast<std::size_t>(size / 3));
    TagScanner scanner(*m_file, m_kinds.LongestTag());
    Load load{out, NameSet(out.products.Texts(), static_cast<std::size_t>(size / kBytesPerName)), {}, {}, {}};
    m_scanner = &scanner;
    Status status = scanner.Run([&](std::string_view tag, std::uint32_t position) {
        // Items are built in batches, so that the names of a batch are hashed ahead of
        // their duplicate check.
        return !RecordTag(tag, position, false) || ++m_gathered < kBatch || BuildGathered(load);
    });
    m_scanner = nullptr;
    if (status && load.read) {
        // An element left open after the first item may take part in the duplicate
        // removal and the building of the items before it (an item dropped takes the open
        // elements after it, and what it leaves joins the item before): such a list is
        // read in two passes.
        const int depth = m_list.depth;
        if (depth > 0 && m_firstGatherEnd != kNone &&
            m_openedAt[static_cast<std::size_t>(depth)] > m_firstGatherEnd)
            status = LoadTwoPass(load);
        else if (m_list.Size() > 0 && !BuildGathered(load))
            status = load.read;
    }
    if (status)
        status = load.read;
    m_list = TXMLList();
    if (!status) {
        CloseCurrentFile();
        out = LoadedProducts();
    }
    return status;
}

Status ProductListReader::LoadTwoPass(Load& load)
{
    const std::filesystem::path file = m_file->Path();
    load.out = LoadedProducts();
    if (Status read = ProductListRead(file); !read)
        return read;
    ProductListRewind();
    for (;;) {
        const auto built = BuildNext(load.scratch);
        if (!built) {
            load.out.built = Status::FromResult(built);
            return {};
        }
        if (!built.value())
            return {};
        if (const Status appended = load.out.products.Append(load.scratch); !appended)
            return Status::Failure(TooLarge(file));
    }
}

bool ProductListReader::BuildGathered(Load& load)
{
    m_gathered = 0;
    if (m_scanner)
        m_scanner->KeepNothing();
    load.kept.clear();
    if (Status removed = RemoveDuplicates(load.seen, load.out.products.Texts(), &load.kept); !removed) {
        load.read = removed;
        return false;
    }
    if (load.out.built) {
        m_list.Compact();
        m_list.cursor = 0;
        auto kept = load.kept.cbegin();
        for (;;) {
            const auto built = BuildNext(load.scratch);
            if (!built) {
                load.out.built = Status::FromResult(built);
                break;
            }
            if (!built.value())
                break;
            // The name kept for the duplicate check serves the product too, when it is the same.
            const auto start = static_cast<std::uint32_t>(m_list.Start(*built.value()));
            while (kept != load.kept.cend() && kept->itemStart < start)
                ++kept;
            const ListRef name =
                kept != load.kept.cend() && kept->itemStart == start ? kept->name : kEmptyText;
            if (const Status appended = load.out.products.Append(load.scratch, name); !appended) {
                load.read = Status::Failure(TooLarge(m_file->Path()));
                return false;
            }
        }
    }
    m_list.Clear();
    return true;
}

bool ProductListReader::RecordTag(std::string_view tag, std::uint32_t position, bool everything)
{
    const TagMatch match = m_kinds.Find(tag);
    if (match.kind == TXMLKindTable::kNoKind)
        return false;
    TXMLList& list = m_list;
    int& depth = m_list.depth;
    // ProductListLoad records the items and what lies inside them, nothing outside items.
    const bool gathering = !everything && m_gatherDepth == 0;
    const bool record = everything || m_gatherDepth != 0 || match.kind == KindIndex(ElementKind::Item);
    if (record && gathering && match.role != TagRole::Closing) {
        if (list.Size() == 0) {
            // The texts of the batch are taken from the bytes read, so those stay at hand.
            m_scanner->KeepFrom(position);
        } else {
            // Between two items of a batch stands what lies between them in the file, which is
            // not recorded: an entry that ends every run over the list (depth 0, ends last).
            list.Append(0, TXMLList::kOpen - 1, 0, KindIndex(ElementKind::ItemList));
        }
    }
    switch (match.role) {
    case TagRole::Opening: {
        ++depth;
        const auto d = static_cast<std::size_t>(depth);
        if (m_open.size() <= d) {
            m_open.resize(d + 1, kNone);
            m_openedAt.resize(d + 1, 0);
        }
        m_openedAt[d] = position;
        if (!record) {
            m_open[d] = kUnrecorded;
            return false;
        }
        if (gathering)
            m_gatherDepth = depth;
        m_open[d] = static_cast<std::uint32_t>(list.Size());
        list.Append(position, TXMLList::kOpen, depth, match.kind);
        return false;
    }
    case TagRole::Empty:
        if (!record)
            return false;
        list.Append(position, position, depth + 1, match.kind);
        // An item complete in one tag is gathered whole at once.
        return gathering && EndGather(position);
    case TagRole::Closing: {
        // Closes the open entry of the current depth, whatever its kind.
        if (depth == 0)
            return false;
        const auto d = static_cast<std::size_t>(depth);
        const std::uint32_t index = m_open[d];
        m_open[d] = kNone;
        --depth;
        if (index == kUnrecorded)
            return false;
        list.m_spans[index].end = position;
        return !everything && depth + 1 == m_gatherDepth && EndGather(position);
    }
    }
    return false;
}

bool ProductListReader::EndGather(std::uint32_t position)
{
    m_gatherDepth = 0;
    if (m_firstGatherEnd == kNone)
        m_firstGatherEnd = position;
    return true;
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
    ListArena names;
    NameSet seen(names, items);
    return RemoveDuplicates(seen, names, nullptr);
}

Status ProductListReader::RemoveDuplicates(NameSet& seen, ListArena& names, std::vector<Kept>* kept)
{
    struct Named
    {
        std::uint64_t hash;
        std::size_t item;
    };
    const auto settle = [&](const Named& current, const Cp1252& name) -> Status {
        if (m_list.Removed(current.item))
            return {}; // inside an item dropped before
        if (seen.Contains(name, current.hash)) {
            RemoveItem(current.item);
            return {};
        }
        const auto ref = names.AddText(name);
        if (!ref)
            return Status::Failure(TooLarge(m_file->Path()));
        seen.Insert(*ref, current.hash);
        if (kept)
            kept->push_back({static_cast<std::uint32_t>(m_list.Start(current.item)), *ref});
        return {};
    };

    // The names are hashed a few items ahead of their turn so that their slots, which lie
    // all over the table, are on their way into the cache meanwhile. An item's name lies
    // after it, and nothing after an item still present is removed before its turn, so the
    // name found early is the name found in turn.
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
        Cp1252& name = m_names[kAhead];
        DecodeEntities(*text, name);
        const Named next{NameSet::Hash(name), i};
        seen.Prefetch(next.hash);
        std::size_t slot = (first + waiting) % kAhead;
        if (waiting == kAhead) {
            if (Status settled = settle(pending[first], m_names[first]); !settled)
                return settled;
            slot = first;
            first = (first + 1) % kAhead;
        } else {
            ++waiting;
        }
        pending[slot] = next;
        std::swap(m_names[slot], name);
    }
    for (; waiting > 0; --waiting, first = (first + 1) % kAhead) {
        if (Status settled = settle(pending[first], m_names[first]); !settled)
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
    const auto closing = static_cast<std::int64_t>(m_kinds.ClosingLength(m_list.Kind(i)));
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
    if (m_scanner) {
        // While a load runs, the item's bytes are mostly still at hand.
        const std::uint64_t from = m_scanner->WindowStart();
        const std::string_view window = m_scanner->Window();
        if (start >= from && start + length <= from + window.size())
            return window.substr(static_cast<std::size_t>(start - from), static_cast<std::size_t>(length));
    }
    if (start < m_windowStart || start + length > m_windowStart + m_windowLength) {
        const std::uint64_t fileSize = m_file->Size();
        const auto wanted = static_cast<std::size_t>(
            std::min(std::max<std::uint64_t>(kWindowSize, length), fileSize - start));
        if (m_window.size() < wanted)
            m_window.resize(wanted);
        m_windowLength = 0;
        const auto got = m_file->ReadAt(start, m_window.data(), wanted);
        if (!got)
            return R::FailureOf(got);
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

Status ProductListReader::ElementFailure(std::size_t item, std::size_t element, const std::string& why,
                                         int number, std::vector<std::string> args)
{
    const int childDepth = m_list.Depth(item) + 1;
    std::string itemText = std::to_string(m_itemNumber);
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
    const std::string elementName(m_kinds.Kind(m_list.Kind(element)).Name());
    LocalText local;
    if (number != 0) {
        local.number = number;
        local.args = {path, itemText, elementName};
        local.args.insert(local.args.end(), std::make_move_iterator(args.begin()),
                          std::make_move_iterator(args.end()));
    }
    return Status::Failure("Product list " + path + ", item " + itemText + ", element " + elementName + ": " +
                               why,
                           std::move(local));
}

Result<std::unique_ptr<TProd>> ProductListReader::ProductListNext()
{
    using R = Result<std::unique_ptr<TProd>>;
    auto prod = std::make_unique<TProd>();
    const auto built = BuildNext(*prod);
    if (!built)
        return R::Failure(built.error(), built.local());
    if (!built.value())
        return std::unique_ptr<TProd>();
    return prod;
}

Result<std::optional<std::size_t>> ProductListReader::BuildNext(TProd& product)
{
    using R = Result<std::optional<std::size_t>>;
    const auto Failed = [](const Status& failure) { return R::Failure(failure.error(), failure.local()); };
    std::size_t& cursor = m_list.cursor;
    const std::size_t count = m_list.Size();
    while (cursor < count && (m_list.Removed(cursor) || m_list.Kind(cursor) != KindIndex(ElementKind::Item)))
        ++cursor;
    if (cursor >= count)
        return std::optional<std::size_t>();

    const std::size_t item = cursor++;
    const int childDepth = m_list.Depth(item) + 1;
    ++m_itemNumber;
    Reset(product);
    TProd* const prod = &product;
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
            return Failed(ElementFailure(item, child, text.error()));
        }
        if (kind == KindIndex(ElementKind::Name) || kind == KindIndex(ElementKind::Unit)) {
            Cp1252& field = kind == KindIndex(ElementKind::Name) ? prod->name : prod->unit;
            DecodeEntities(*text, field);
            // Names and units go into the journal, which cannot hold control characters.
            if (HasControlChar(field)) {
                ++cursor;
                return Failed(ElementFailure(item, child,
                                             QuotedText(field) +
                                                 " holds a control character, which the "
                                                 "journal cannot keep; use printable characters only",
                                             msg::kListControlCharacter, {QuotedText(field)}));
            }
        } else if (kind == KindIndex(ElementKind::Qnt)) {
            const auto parsed = ParseDecimal(*text, '.');
            if (!parsed) {
                ++cursor;
                return Failed(ElementFailure(item, child, QuotedText(*text) + " is not a valid number",
                                             msg::kListNotANumber, {QuotedText(*text)}));
            }
            q = *parsed;
            qntEntry = child;
        } else {
            const auto parsed = ParseInt32(*text);
            if (!parsed) {
                ++cursor;
                return Failed(ElementFailure(item, child, QuotedText(*text) + " is not a valid integer value",
                                             msg::kListNotAWholeNumber, {QuotedText(*text)}));
            }
            prod->SetPrice(kind - kPrice1 + 1, *parsed);
        }
    }

    // The file's prices are for the quantity q; the product holds the price of one unit,
    // rounded half to even (the default rounding mode of rint); divided by 1 it is itself.
    if (q != 0.0 && q != 1.0) {
        for (int k = 1; k <= kPriceSlots; ++k) {
            const double unitPrice = std::rint(static_cast<double>(prod->Price(k)) / q);
            if (!(unitPrice >= INT32_MIN && unitPrice <= INT32_MAX)) {
                return Failed(ElementFailure(item, qntEntry,
                                             "price" + std::to_string(k) + " divided by the quantity " +
                                                 FormatGeneral(q, 15, '.') + " is too large",
                                             msg::kListPriceTooLarge,
                                             {std::to_string(k), FormatGeneral(q, 15, '.')}));
            }
            prod->SetPrice(k, static_cast<std::int32_t>(unitPrice));
        }
    }
    return std::optional<std::size_t>(item);
}

} // namespace kasse
